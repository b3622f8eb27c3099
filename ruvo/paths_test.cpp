/*
 * Checks the folders that Application::Path reports, plus resourcesDir and readAppFile, against
 * real folders and environment variables. The fixture gives each test a fresh root under /tmp with
 * its own HOME and no XDG or TMPDIR settings, then puts the caller's environment back. Tests
 * change variables between calls on the same app, so they also rely on Path looking at the
 * environment anew rather than remembering an earlier answer. Within a test the order of calls
 * matters, because asking for some names creates folders on disk.
 */
#include "ruvo/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "ruvo/application.h"
#include "testing/platform/recording.h"

namespace ruvo {
namespace {

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/ruvo-paths-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
      const char* old = std::getenv(v);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. An
      // empty optional records that the variable was not set, so TearDown unsets it instead of
      // leaving it set to nothing.
      saved[v] = old ? std::optional<std::string>(old) : std::nullopt;
      ::unsetenv(v);
    }
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::mkdir((root + "/home").c_str(), 0755);
    app.SetName("TestApp");
  }
  void TearDown() override {
    for (const auto& [k, v] : saved) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
    std::system(("rm -rf '" + root + "'").c_str());
  }

  // Path of the test's own folder, without a trailing slash; tests append parts that start with
  // one.
  std::string root;
  std::map<std::string, std::optional<std::string>> saved;
  testkit::platform::RecordingBackend be;
  // Declaration order matters from here: app is built from loop and clock, so both must be
  // declared before it and are destroyed after it.
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::FakeClock clock;
  Application app{loop, clock, {}};
};

TEST_F(PathsTest, UserDataIsCreatedUnlessOverridden) {
  const std::string home = root + "/home";
  auto p = app.Path("userData");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(p.value(), home + "/.config/TestApp");
  EXPECT_TRUE(isDir(p.value()));
  struct stat st;
  ASSERT_EQ(::stat(p.value().c_str(), &st), 0);
  // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
  // 077 the expected mode is 0755 & ~077 = 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(mask));

  app.SetPath("userData", root + "/custom/data");
  EXPECT_EQ(app.Path("userData").value(), root + "/custom/data");
  EXPECT_FALSE(isDir(root + "/custom"));  // returned as set, nothing created
  app.SetPath("userData", "");
  EXPECT_EQ(app.Path("userData").value(), home + "/.config/TestApp");
}

TEST_F(PathsTest, XDGBaseDirectories) {
  ::setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  // Asked before userData, whose folder lies inside this one: creating cfg/TestApp would also
  // create cfg and spoil the next check.
  EXPECT_EQ(app.Path("appData").value(), root + "/cfg");
  EXPECT_FALSE(isDir(root + "/cfg"));  // not one of the created folders
  EXPECT_EQ(app.Path("userData").value(), root + "/cfg/TestApp");
  EXPECT_EQ(app.Path("cache").value(), root + "/cache/TestApp");
  EXPECT_TRUE(isDir(root + "/cache/TestApp"));
  EXPECT_EQ(app.Path("logs").value(), root + "/state/TestApp/logs");
  EXPECT_TRUE(isDir(root + "/state/TestApp/logs"));

  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  // A relative value is an error; it does not fall back to the folder under HOME, which is still
  // set here.
  auto bad = app.Path("cache");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "path in $XDG_CACHE_HOME is relative");
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  bad = app.Path("cache");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "neither $XDG_CACHE_HOME nor $HOME are defined");
}

TEST_F(PathsTest, UserFoldersFollowUserDirsFile) {
  const std::string home = root + "/home";
  EXPECT_EQ(app.Path("videos").value(), home + "/Videos");
  EXPECT_EQ(app.Path("downloads").value(), home + "/Downloads");
  EXPECT_EQ(app.Path("home").value(), home);
  ::mkdir((home + "/.config").c_str(), 0755);
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before Path reads it.
  std::ofstream(home + "/.config/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\n"
      << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n"
      << "XDG_MUSIC_DIR=\"/srv/music\"\n"
      << "XDG_PICTURES_DIR=\"relative\"\n";
  EXPECT_EQ(app.Path("videos").value(), home + "/Filme");
  EXPECT_EQ(app.Path("music").value(), "/srv/music");
  // A relative entry is ignored and the default folder name is used.
  EXPECT_EQ(app.Path("pictures").value(), home + "/Pictures");
  EXPECT_FALSE(isDir(home + "/Filme"));
}

TEST_F(PathsTest, TempExeAndUnknownNames) {
  EXPECT_EQ(app.Path("temp").value(), "/tmp");
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(app.Path("temp").value(), "/var/tmp/x");
  auto exe = app.Path("exe");
  ASSERT_TRUE(exe.ok());
  // Ties the test to the name of its binary: renaming ruvo_test breaks this line.
  EXPECT_EQ(exe.value().substr(exe.value().rfind('/') + 1), "ruvo_test");
  // The newline shows that the message quotes the name with escapes, keeping it on one line.
  auto bad = app.Path("nope\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "ruvo: unknown path \"nope\\n\"");
}

TEST_F(PathsTest, ResourcesFolder) {
  auto mk = [&](const std::string& p) { return std::system(("mkdir -p '" + root + p + "'").c_str()); };
  auto touch = [&](const std::string& p) { std::ofstream(root + p) << "#!"; };
  mk("/prefix/bin");
  mk("/prefix/share/tool");
  touch("/prefix/bin/tool");
  // An executable in a bin folder finds share/<its file name> beside that bin.
  EXPECT_EQ(resourcesDir(root + "/prefix/bin/tool", "/wd"), root + "/prefix/share/tool");
  // Reached through a symbolic link, the installed layout still counts.
  ASSERT_EQ(::symlink((root + "/prefix/bin/tool").c_str(), (root + "/tool-link").c_str()), 0);
  EXPECT_EQ(resourcesDir(root + "/tool-link", "/wd"), root + "/prefix/share/tool");
  // A bin folder without a share folder for the program: the executable's folder.
  mk("/other/bin");
  touch("/other/bin/tool");
  EXPECT_EQ(resourcesDir(root + "/other/bin/tool", "/wd"), root + "/other/bin");
  // A development run from a build folder.
  mk("/build-dev/app/sub");
  touch("/build-dev/app/sub/tool");
  EXPECT_EQ(resourcesDir(root + "/build-dev/app/sub/tool", "/wd"), "/wd/resources");
  mk("/plain/dir");
  touch("/plain/dir/tool");
  EXPECT_EQ(resourcesDir(root + "/plain/dir/tool", "/wd"), root + "/plain/dir");
}

TEST_F(PathsTest, ReadAppFile) {
  // The explicit length keeps the NUL byte and what follows it, so the test notices a reader that
  // treats contents as a C string.
  std::ofstream(root + "/f", std::ios::binary) << std::string("a\0b", 3);
  auto r = readAppFile(root + "/f");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), std::string("a\0b", 3));
  EXPECT_FALSE(readAppFile(root + "/missing").ok());
}

}  // namespace
}  // namespace ruvo
