// Folder archives made by Info-ZIP's zip unpack as unzip unpacks them;
// hostile ones, written with python3's zipfile, fail and leave nothing.
#include "internal/screens/rail/unzip.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace nadro::screens::rail {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so comparing with the expected content also proves that
// the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below root: its kind and mode, and its bytes or link target.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    std::string rel = it->path().lexically_relative(root).string();
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 0777));
    if (S_ISLNK(st.st_mode)) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      // Folder modes are left out, so the comparison covers only that the folder exists.
      out[rel] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string("file ") + mode + " " +
                 std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

// Unpacks one archive twice, with unzip and with unpackFolderZip, and compares the trees. The
// source has an empty folder, a nested one, two links and two files with different modes.
TEST(UnpackFolderZip, MatchesUnzipOnAnInfoZipArchive) {
  testkit::TempDir dir{"rail-zip"};
  dir.MakeDir("src/empty");
  dir.MakeDir("src/lib/deep");
  dir.WriteFile("src/a.txt", "alpha\n");
  // 300003 bytes is more than four of readEntry's 64 KiB buffers, so the inflate loop has to go
  // round several times.
  dir.WriteFile("src/lib/deep/b.bin", std::string(300000, 'b') + "end");
  dir.WriteFile("src/run.sh", "#!/bin/sh\n");
  fs::permissions(dir.Path("src/run.sh"), fs::perms(0755));
  fs::permissions(dir.Path("src/a.txt"), fs::perms(0640));
  fs::create_symlink("lib/deep/b.bin", dir.Path("src/link"));
  // The target has a ".." but stays inside: from lib it leads to a.txt in the top folder, so it
  // must be accepted.
  fs::create_symlink("../a.txt", dir.Path("src/lib/up"));
  std::string d = dir.path().string();
  // --symlinks stores the links themselves; without it zip would store the files they point to.
  testkit::ShellOutput("cd '" + d + "' && zip -qr --symlinks src.zip src && mkdir theirs && cd theirs && unzip -q ../src.zip");
  ASSERT_TRUE(fs::exists(dir.Path("theirs/src/a.txt")));
  base::Error err = unpackFolderZip(dir.Path("src.zip").string(), dir.Path("ours").string());
  ASSERT_FALSE(err) << err.Message();
  auto ours = tree(dir.Path("ours"));
  // Compared with theirs/src and not theirs, because unpackFolderZip drops the top folder's name.
  EXPECT_EQ(ours, tree(dir.Path("theirs/src")));
  EXPECT_EQ(ours["link"], "link lib/deep/b.bin");
  EXPECT_EQ(ours["run.sh"], "file 755 #!/bin/sh\n");
  // An existing destination is not touched.
  err = unpackFolderZip(dir.Path("src.zip").string(), dir.Path("ours").string());
  EXPECT_TRUE(err);
  EXPECT_EQ(tree(dir.Path("ours")), ours);
}

// Writes an archive with python3's zipfile: each entry is (name, kind,
// mode, data), kind "f" file, "d" folder, "l" link.
void writeZip(const fs::path& path, const std::vector<std::tuple<std::string, char, int, std::string>>& entries) {
  std::string py = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
  for (const auto& [name, kind, mode, data] : entries) {
    int type = kind == 'd' ? 0040000 : kind == 'l' ? 0120000 : 0100000;
    // create_system 3 makes readDirectory treat the entry as Unix, and the shift by 16 puts type
    // and mode where it looks for them. A file with mode 0644 gets 33188<<16, which is 0100644 in
    // octal.
    py += "i=zipfile.ZipInfo(" + std::string("'") + name + "')\ni.create_system=3\ni.external_attr=(" +
          std::to_string(type | mode) + "<<16)" + (kind == 'd' ? "|0x10" : "") + "\nz.writestr(i,'" + data + "')\n";
  }
  py += "z.close()\n";
  fs::path script = path.parent_path() / "make.py";
  std::ofstream(script) << py;
  testkit::ShellOutput("python3 '" + script.string() + "' '" + path.string() + "'");
}

TEST(UnpackFolderZip, HostileArchivesFailAndLeaveNoFolder) {
  struct row {
    std::string what;
    std::vector<std::tuple<std::string, char, int, std::string>> entries;
    std::string error;  // empty: it unpacks
    std::string landed;  // where the file lands under the destination when it unpacks
  };
  // The rows that unpack show how the name is cut at its first slash: "../x" leaves "x", and
  // "/etc/x" has an empty top folder and leaves "etc/x". In the "file under a link" row, the file
  // comes first and makes l a real folder, so creating the link afterwards fails.
  const row rows[] = {
      {"climbs out", {{"top/../x", 'f', 0644, "x"}}, "zip entry outside the folder: top/../x", ""},
      {"climbs out late", {{"top/a/../../x", 'f', 0644, "x"}}, "zip entry outside the folder: top/a/../../x", ""},
      // The first component names the archive's top folder, whatever it is.
      {"a parent as the top folder stays inside", {{"../x", 'f', 0644, "x"}}, "", "x"},
      {"an absolute name stays inside", {{"/etc/x", 'f', 0644, "x"}}, "", "etc/x"},
      {"absolute inside the top folder stays inside", {{"top//etc/x", 'f', 0644, "x"}}, "", "etc/x"},
      {"link to an absolute path", {{"top/l", 'l', 0777, "/etc"}}, "zip entry outside the folder: top/l", ""},
      {"link climbing out", {{"top/sub/l", 'l', 0777, "../.."}}, "zip entry outside the folder: top/sub/l", ""},
      {"link climbing out and back", {{"top/l", 'l', 0777, "x/../../top"}}, "zip entry outside the folder: top/l", ""},
      {"file under a link",
       {{"top/l/x", 'f', 0644, "x"}, {"top/l", 'l', 0777, "sub"}},
       "create top/l: File exists",
       ""},
      {"duplicate names", {{"top/x", 'f', 0644, "1"}, {"top/x", 'f', 0644, "2"}}, "create top/x: File exists", ""},
  };
  for (const auto& r : rows) {
    testkit::TempDir dir{"rail-zip"};
    writeZip(dir.Path("a.zip"), r.entries);
    base::Error err = unpackFolderZip(dir.Path("a.zip").string(), dir.Path("out").string());
    if (r.error.empty()) {
      EXPECT_FALSE(err) << r.what << ": " << err.Message();
      EXPECT_EQ(slurp(dir.Path("out") / r.landed), "x") << r.what;
      // This path is next to out, where "../x" would land if it were followed from the
      // destination.
      EXPECT_FALSE(fs::exists(dir.Path("x"))) << r.what;
      continue;
    }
    ASSERT_TRUE(err) << r.what;
    EXPECT_EQ(err.Message(), r.error) << r.what;
    EXPECT_FALSE(fs::exists(dir.Path("out"))) << r.what;
    EXPECT_FALSE(fs::exists(dir.Path("x"))) << r.what;
  }
}

// 04755 loses its set-id bit and gives 755; 01444 loses the sticky bit and gains owner write,
// giving 644; 0 gains owner read and write, giving 600.
TEST(UnpackFolderZip, KeepsOnlyPermissionBitsPlusOwnerReadWrite) {
  testkit::TempDir dir{"rail-zip"};
  writeZip(dir.Path("a.zip"), {{"top/suid", 'f', 04755, "s"}, {"top/sticky", 'f', 01444, "t"}, {"top/none", 'f', 0, "n"}});
  ASSERT_FALSE(unpackFolderZip(dir.Path("a.zip").string(), dir.Path("out").string()));
  auto t = tree(dir.Path("out"));
  EXPECT_EQ(t["suid"], "file 755 s");
  EXPECT_EQ(t["sticky"], "file 644 t");
  EXPECT_EQ(t["none"], "file 600 n");
}

TEST(UnpackFolderZip, ADamagedEntryFailsAndRemovesTheFolder) {
  testkit::TempDir dir{"rail-zip"};
  writeZip(dir.Path("a.zip"), {{"top/a", 'f', 0644, std::string(2000, 'a')}, {"top/b", 'f', 0644, "b"}});
  // Flip a byte of the first entry's compressed data.
  std::fstream f(dir.Path("a.zip"), std::ios::in | std::ios::out | std::ios::binary);
  // 30 bytes of local header and 5 of the name "top/a" come first, so this is the fifth byte of
  // the entry's data. Renaming the entry would move it.
  f.seekp(30 + 5 + 4);
  f.put('\x55');
  f.close();
  // The damage lies in the data and not in the directory, so the destination has already been
  // created when the error turns up, and it has to be removed again.
  base::Error err = unpackFolderZip(dir.Path("a.zip").string(), dir.Path("out").string());
  EXPECT_TRUE(err);
  EXPECT_FALSE(fs::exists(dir.Path("out")));
}

// A write that fails part way fails the unpack and removes the folder; the
// file-size limit stands in for a full disk.
TEST(UnpackFolderZip, AFailedWriteFailsAndRemovesTheFolder) {
  testkit::TempDir dir{"rail-zip"};
  // The archive is written before the limit is set, since it is itself larger than 65536 bytes.
  // The small file comes first, so something has already been unpacked when the big one fails.
  writeZip(dir.Path("a.zip"), {{"top/small", 'f', 0644, "s"}, {"top/big", 'f', 0644, std::string(200000, 'b')}});
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limit = old;
  // Only the soft limit is lowered, so the old value can be put back without privileges. One
  // 65536-byte piece of the big file fits and the next write fails.
  limit.rlim_cur = 65536;
  // By default SIGXFSZ ends the process; when it is ignored, write returns an error that unpack
  // can report.
  auto handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  base::Error err = unpackFolderZip(dir.Path("a.zip").string(), dir.Path("out").string());
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler are both restored before the assertions, so a failed one cannot leave them
  // in place for later tests.
  std::signal(SIGXFSZ, handler);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("write top/big: ")) << err.Message();
  EXPECT_FALSE(fs::exists(dir.Path("out")));
}

}  // namespace
}  // namespace nadro::screens::rail
