#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testkit {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, MadeUnderTmpdirAndRemovedWithContents) {
  fs::path where;
  {
    TempDir dir("tk");
    where = dir.path();
    EXPECT_TRUE(where.is_absolute());
    EXPECT_TRUE(fs::is_directory(where));
    EXPECT_EQ(where.filename().string().rfind("tk-", 0), 0u) << where;
    EXPECT_EQ((fs::status(where).permissions() & fs::perms::all), fs::perms::owner_all);
    dir.WriteFile("a/b/c.txt", "deep");
    dir.MakeDir("empty/inner");
    fs::create_symlink("/", dir.Path("root-link"));  // must not be followed
    EXPECT_TRUE(dir.Exists("root-link"));
  }
  EXPECT_FALSE(fs::exists(where));
  EXPECT_TRUE(fs::exists("/bin"));
}

TEST(TempDir, HonoursTmpdir) {
  TempDir outer;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", outer.path().c_str(), 1);
  fs::path inner_path;
  {
    TempDir inner;
    inner_path = inner.path();
  }
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(inner_path.parent_path(), outer.path());
}

TEST(TempDir, WriteAndReadBytes) {
  TempDir dir;
  const std::string bytes("line\r\n\0\xff end", 12);
  fs::path p = dir.WriteFile("f.bin", bytes);
  EXPECT_EQ(p, dir.path() / "f.bin");
  EXPECT_EQ(fs::file_size(p), bytes.size());
  auto got = dir.ReadFile("f.bin");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, bytes);
  dir.WriteFile("f.bin", "short");  // truncates
  EXPECT_EQ(dir.ReadFile("f.bin").value(), "short");

  auto missing = dir.ReadFile("nope.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("nope.txt"), std::string::npos);
  EXPECT_FALSE(dir.Exists("nope.txt"));
}

TEST(TempDir, RejectsPathsOutsideTheFolder) {
  TempDir dir;
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(dir.Path(bad), std::invalid_argument);
  }
  EXPECT_EQ(dir.Path("a/./b"), dir.path() / "a/./b");
}

TEST(TempDir, RemovesUnwritableFolders) {
  fs::path where;
  {
    TempDir dir;
    where = dir.path();
    dir.WriteFile("locked/inner/f", "x");
    ::chmod(dir.Path("locked/inner").c_str(), 0);
    ::chmod(dir.Path("locked").c_str(), 0500);
  }
  EXPECT_FALSE(fs::exists(where));
}

TEST(TempDir, MoveTransfersOwnership) {
  TempDir a;
  fs::path where = a.path();
  TempDir b(std::move(a));
  EXPECT_TRUE(a.path().empty());
  EXPECT_EQ(b.path(), where);
  TempDir c;
  fs::path c_old = c.path();
  c = std::move(b);
  EXPECT_FALSE(fs::exists(c_old));  // the replaced folder is removed
  EXPECT_TRUE(fs::exists(where));
  c.Remove();
  EXPECT_FALSE(fs::exists(where));
  c.Remove();
}

}  // namespace
}  // namespace testkit
