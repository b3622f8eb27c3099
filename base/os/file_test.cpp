/*
 * Runs the file functions against a real file system and checks contents, modes, inode identities
 * and exact error texts. Each fixture test builds its paths with P inside its own temporary
 * folder, and List reads that folder back to find leftover files. Two tests fork a child, one to
 * make a write fail and one to kill a writer half-way, and the parent then inspects what is left
 * on disk. Umask, working folder and PWD belong to the whole process, so the tests that change
 * them put them back before their later checks and must not run beside others in threads.
 */
#include "base/os/file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "testing/scoped_env.h"

namespace base::os {
namespace {

// A fresh folder, removed with its contents at the end of the test.
class FileTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but gtest still calls TearDown. dir_ is then still
  // empty, and RemoveAll accepts an empty path as nothing to do.
  void SetUp() override {
    auto d = MkdirTemp("", "ostest-*");
    ASSERT_TRUE(d.ok()) << d.error().Message();
    dir_ = *d;
  }
  void TearDown() override { EXPECT_TRUE(RemoveAll(dir_).ok()); }

  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }

  // Goes through opendir rather than ReadDir, so the leftover checks don't depend on the code
  // under test. Names that start with a dot are kept, since the temporary files of AtomicFile have
  // such names. The result is sorted because readdir gives no order. A folder that can't be opened
  // gives an empty list, not a failure.
  std::vector<std::string> List(const std::string& d) const {
    std::vector<std::string> names;
    DIR* dp = opendir(d.c_str());
    if (!dp) return names;
    while (dirent* e = readdir(dp)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dp);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

TEST_F(FileTest, ErrorsReadLikeGo) {
  auto r = ReadFile(P("missing"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "open " + P("missing") + ": no such file or directory");
  EXPECT_TRUE(base::Is(r.error(), ErrNotExist));
  EXPECT_FALSE(base::Is(r.error(), ErrExist));
  // The payloads sit beside the text, so callers can get the operation, the path and the code
  // without parsing the message.
  const PathError* pe = base::As<PathError>(r.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->op, "open");
  EXPECT_EQ(pe->path, P("missing"));
  const Errno* en = base::As<Errno>(r.error());
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(en->code, ENOENT);

  auto st = Stat(P("missing/x"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "stat " + P("missing/x") + ": no such file or directory");

  // Errno texts are Go's, lower-case, whatever the locale.
  EXPECT_EQ(ErrnoError(EACCES).Message(), "permission denied");
  EXPECT_TRUE(base::Is(ErrnoError(EACCES), ErrPermission));
  // Several codes share one sentinel: EPERM and EACCES are both ErrPermission, and below ENOTEMPTY
  // counts as ErrExist just like EEXIST.
  EXPECT_TRUE(base::Is(ErrnoError(EPERM), ErrPermission));
  EXPECT_EQ(ErrnoError(EEXIST).Message(), "file exists");
  EXPECT_TRUE(base::Is(ErrnoError(ENOTEMPTY), ErrExist));
  EXPECT_EQ(ErrnoError(ENOTDIR).Message(), "not a directory");
  EXPECT_EQ(ErrnoError(EXDEV).Message(), "invalid cross-device link");
  EXPECT_EQ(ErrnoError(EIO).Message(), "input/output error");
  // A number without a known text falls back to "errno N".
  EXPECT_EQ(ErrnoError(4000).Message(), "errno 4000");
  EXPECT_EQ(NewLinkError("rename", "a", "b", ENOENT).Message(),
            "rename a b: no such file or directory");
}

TEST_F(FileTest, WriteReadStat) {
  // The explicit length is needed because a plain literal would stop at the embedded NUL. The nine
  // characters written plus the literal's own terminator make 10, so the data also ends in a zero
  // byte.
  const std::string data("bin\0ary\n\xff", 10);
  ASSERT_TRUE(WriteFile(P("f"), data, 0640).ok());
  auto r = ReadFile(P("f"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, data);
  // Rewriting truncates.
  ASSERT_TRUE(WriteFile(P("f"), "xy").ok());
  EXPECT_EQ(ReadFile(P("f")).value_or("?"), "xy");

  auto st = Stat(P("f"));
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->name, "f");
  EXPECT_EQ(st->size, 2);
  EXPECT_TRUE(st->IsRegular());
  EXPECT_FALSE(st->IsDir());
  // The second WriteFile asked for the default 0666, but the file keeps the mode from its
  // creation. Masking out 0022 allows for the usual umasks: 0640 stays 0640, while a file created
  // anew under umask 022 would show 0644 and fail here.
  EXPECT_EQ(st->Perm() & ~0022u, 0640u & ~0022u);

  ASSERT_EQ(symlink(P("f").c_str(), P("link").c_str()), 0);
  auto ls = Lstat(P("link"));
  ASSERT_TRUE(ls.ok());
  EXPECT_TRUE(ls->IsSymlink());
  EXPECT_TRUE(Stat(P("link"))->IsRegular());

  // The identity: a hard link shares it, a link's own entry and another
  // file do not.
  ASSERT_EQ(link(P("f").c_str(), P("hard").c_str()), 0);
  ASSERT_TRUE(WriteFile(P("other"), "xy").ok());
  struct stat raw;
  ASSERT_EQ(::stat(P("f").c_str(), &raw), 0);
  EXPECT_EQ(st->dev, uint64_t(raw.st_dev));
  EXPECT_EQ(st->ino, uint64_t(raw.st_ino));
  auto hard = Stat(P("hard"));
  EXPECT_EQ(hard->dev, st->dev);
  EXPECT_EQ(hard->ino, st->ino);
  EXPECT_EQ(Stat(P("link"))->ino, st->ino);
  // ls came from Lstat and so holds the link's own inode; Stat on the same path, one line up,
  // reports that of f.
  EXPECT_NE(ls->ino, st->ino);
  EXPECT_NE(Stat(P("other"))->ino, st->ino);

  // A trailing slash on a folder is accepted.
  auto d = Stat(dir_ + "/");
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d->IsDir());

  auto e = WriteFile(P("nodir/f"), "x");
  EXPECT_EQ(e.Message(), "open " + P("nodir/f") + ": no such file or directory");
  // Reading a folder fails on read, as in Go.
  auto rd = ReadFile(dir_);
  ASSERT_FALSE(rd.ok());
  EXPECT_EQ(rd.error().Message(), "read " + dir_ + ": is a directory");
}

TEST_F(FileTest, MkdirAllAndRemove) {
  ASSERT_TRUE(MkdirAll(P("a/b/c"), 0755).ok());
  EXPECT_TRUE(Stat(P("a/b/c"))->IsDir());
  // Existing folders, trailing slashes and dots are fine.
  EXPECT_TRUE(MkdirAll(P("a/b/c")).ok());
  EXPECT_TRUE(MkdirAll(P("a/b/c/")).ok());
  EXPECT_TRUE(MkdirAll(P("a/b/./d/.")).ok());
  EXPECT_TRUE(Stat(P("a/b/d"))->IsDir());

  ASSERT_TRUE(WriteFile(P("a/file"), "x").ok());
  EXPECT_EQ(MkdirAll(P("a/file")).Message(), "mkdir " + P("a/file") + ": not a directory");
  // The error names the element that is in the way, a/file, and not the whole path that was asked
  // for.
  EXPECT_EQ(MkdirAll(P("a/file/sub")).Message(), "mkdir " + P("a/file") + ": not a directory");

  base::Error e = Mkdir(P("a"));
  EXPECT_EQ(e.Message(), "mkdir " + P("a") + ": file exists");
  EXPECT_TRUE(base::Is(e, ErrExist));

  e = Remove(P("a"));
  EXPECT_EQ(e.Message(), "remove " + P("a") + ": directory not empty");
  EXPECT_TRUE(Remove(P("a/file")).ok());
  EXPECT_TRUE(Remove(P("a/b/d")).ok());
  e = Remove(P("a/file"));
  EXPECT_EQ(e.Message(), "remove " + P("a/file") + ": no such file or directory");

  ASSERT_TRUE(WriteFile(P("r1"), "1").ok());
  EXPECT_TRUE(Rename(P("r1"), P("r2")).ok());
  // The first Rename moved r1 away, so the same call now finds no source. Both paths appear in the
  // text.
  EXPECT_EQ(Rename(P("r1"), P("r2")).Message(),
            "rename " + P("r1") + " " + P("r2") + ": no such file or directory");
}

TEST_F(FileTest, RemoveAllDoesNotFollowLinks) {
  ASSERT_TRUE(MkdirAll(P("tree/x/y/z")).ok());
  ASSERT_TRUE(WriteFile(P("tree/x/f1"), "1").ok());
  ASSERT_TRUE(WriteFile(P("tree/x/y/z/f2"), "2").ok());
  ASSERT_TRUE(MkdirAll(P("outside")).ok());
  ASSERT_TRUE(WriteFile(P("outside/keep"), "k").ok());
  ASSERT_EQ(symlink(P("outside").c_str(), P("tree/x/link").c_str()), 0);
  // A read-only folder inside is still removed.
  ASSERT_EQ(chmod(P("tree/x/y").c_str(), 0555), 0);

  // Removing z needs write permission on y, which 0555 takes from an ordinary user, so RemoveAll
  // has to deal with the mode before it can empty y.
  EXPECT_TRUE(RemoveAll(P("tree")).ok());
  // Lstat rather than Stat, so that even a dangling link left at this path would be noticed.
  EXPECT_TRUE(base::Is(Lstat(P("tree")).error(), ErrNotExist));
  EXPECT_EQ(ReadFile(P("outside/keep")).value_or(""), "k");

  // A link itself is removed, not what it points to.
  ASSERT_EQ(symlink(P("outside").c_str(), P("l2").c_str()), 0);
  EXPECT_TRUE(RemoveAll(P("l2")).ok());
  EXPECT_EQ(ReadFile(P("outside/keep")).value_or(""), "k");

  // Missing paths are fine; dot paths are refused.
  EXPECT_TRUE(RemoveAll(P("nope/nothing")).ok());
  EXPECT_TRUE(RemoveAll("").ok());
  EXPECT_EQ(RemoveAll(P("outside/.")).Message(),
            "RemoveAll " + P("outside/.") + ": invalid argument");
  EXPECT_EQ(RemoveAll(".").Message(), "RemoveAll .: invalid argument");
  EXPECT_EQ(RemoveAll(P("outside/..")).Message(),
            "RemoveAll " + P("outside/..") + ": invalid argument");
  EXPECT_EQ(ReadFile(P("outside/keep")).value_or(""), "k");
}

TEST_F(FileTest, AtomicReplace) {
  ASSERT_TRUE(WriteFile(P("cfg"), "old").ok());
  ASSERT_TRUE(WriteFileAtomic(P("cfg"), "new content", 0640).ok());
  EXPECT_EQ(ReadFile(P("cfg")).value_or(""), "new content");
  // The mode is exactly the one asked for, whatever the umask.
  mode_t old_mask = umask(0077);
  // Under umask 0077 a mode given only at creation would come out as 0600, not 0664. EXPECT rather
  // than ASSERT lets the test go on to restore the umask after a failure.
  EXPECT_TRUE(WriteFileAtomic(P("cfg"), "again", 0664).ok());
  umask(old_mask);
  EXPECT_EQ(Stat(P("cfg"))->Perm(), 0664u);
  EXPECT_EQ(ReadFile(P("cfg")).value_or(""), "again");
  // A new file, and a bare name in the working folder.
  EXPECT_TRUE(WriteFileAtomic(P("fresh"), "").ok());
  EXPECT_EQ(Stat(P("fresh"))->size, 0);
  auto wd = Getwd();
  ASSERT_TRUE(wd.ok());
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The result is kept and checked only after the chdir back; a fatal check in between would leave
  // the process in a folder that TearDown removes.
  base::Error rel = WriteFileAtomic("rel", "r");
  ASSERT_EQ(chdir(wd->c_str()), 0);
  EXPECT_TRUE(rel.ok()) << rel.Message();
  EXPECT_EQ(ReadFile(P("rel")).value_or(""), "r");
  // No temporary file stays behind.
  EXPECT_EQ(List(dir_), (std::vector<std::string>{"cfg", "fresh", "rel"}));
}

TEST_F(FileTest, AtomicTemporaryFileIsPrivateAndUnpredictable) {
  auto a = AtomicFile::Create(P("t"), 0644);
  auto b = AtomicFile::Create(P("t"), 0644);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // A reference into the AtomicFile, valid as long as a owns the object.
  const std::string& ta = (*a)->TempPath();
  EXPECT_NE(ta, (*b)->TempPath());
  EXPECT_EQ(ta.rfind(dir_ + "/.t.", 0), 0u) << ta;
  EXPECT_EQ(ta.substr(ta.size() - 4), ".tmp");
  // The 0644 passed to Create isn't applied before Commit; until then only the owner can read the
  // data.
  EXPECT_EQ(Stat(ta)->Perm(), 0600u);
  ASSERT_TRUE((*a)->Write("A").ok());
  // Dropping an uncommitted file removes it and leaves the target alone.
  b->reset();
  // The one entry is the temporary file of a; t itself doesn't exist before Commit.
  EXPECT_EQ(List(dir_).size(), 1u);
  ASSERT_TRUE((*a)->Commit().ok());
  EXPECT_EQ(ReadFile(P("t")).value_or(""), "A");
  EXPECT_EQ(Stat(P("t"))->Perm(), 0644u);
  EXPECT_EQ(List(dir_), (std::vector<std::string>{"t"}));
  // A second Commit is refused.
  EXPECT_FALSE((*a)->Commit().ok());
}

TEST_F(FileTest, AtomicFailuresLeaveOldFile) {
  // The folder does not exist: creating the temporary file fails.
  base::Error e = WriteFileAtomic(P("nodir/f"), "x");
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(base::Is(e, ErrNotExist));
  // The path in the error is that of the temporary file, a dot, the target's name and a dot, then
  // the varying part.
  EXPECT_EQ(e.Message().rfind("open " + P("nodir/.f."), 0), 0u) << e.Message();

  // The rename fails (a folder is in the way): the temporary file goes.
  ASSERT_TRUE(MkdirAll(P("busy/inner")).ok());
  e = WriteFileAtomic(P("busy"), "x");
  ASSERT_FALSE(e.ok());
  // A LinkError carries two paths, which shows that the failure came from the rename and not from
  // an earlier step.
  EXPECT_NE(base::As<LinkError>(e), nullptr);
  EXPECT_TRUE(Stat(P("busy/inner"))->IsDir());
  EXPECT_EQ(List(dir_), (std::vector<std::string>{"busy"}));
}

TEST_F(FileTest, AtomicWriteErrorKeepsOldFile) {
  ASSERT_TRUE(WriteFile(P("data"), "old and whole").ok());
  // In a child limited to small files, a large write fails with EFBIG.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Resource limits belong to a process, so the small limit is set in a child and the test runner
  // keeps its own.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // By default SIGXFSZ kills the process. With it ignored, write returns EFBIG and the error
    // path can run.
    signal(SIGXFSZ, SIG_IGN);
    // 100000 bytes can't fit in 4096. The kernel may first accept a short write up to the limit,
    // and the error then comes from the write that follows.
    struct rlimit rl {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &rl);
    base::Error err = WriteFileAtomic(P("data"), std::string(100000, 'n'));
    std::string msg = err.Message();
    (void)!write(fds[1], msg.data(), msg.size());
    // _exit keeps the child from returning into gtest, whose TearDown would delete the folder the
    // parent still checks. Status 0 means that the write failed as expected.
    _exit(err ? 0 : 1);
  }
  // The read loop below ends only when no write end is open, so the parent has to close its own
  // copy first.
  close(fds[1]);
  std::string msg;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << msg;
  EXPECT_NE(msg.find(": file too large"), std::string::npos) << msg;
  EXPECT_EQ(msg.rfind("write " + P(".data."), 0), 0u) << msg;
  EXPECT_EQ(ReadFile(P("data")).value_or(""), "old and whole");
  EXPECT_EQ(List(dir_), (std::vector<std::string>{"data"}));
}

TEST_F(FileTest, AtomicWriterKilledMidWriteLeavesOldFile) {
  ASSERT_TRUE(WriteFile(P("state"), "the old state").ok());
  // ready tells the parent that the data is written; hold keeps the child blocked, as nothing is
  // ever written to it.
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    // Without this close the child would itself hold a write end, and its read below could never
    // see end of file if the parent went away.
    close(hold[1]);
    auto f = AtomicFile::Create(P("state"), 0644);
    if (!f.ok()) _exit(2);
    if ((*f)->Write(std::string(1 << 20, 'N'))) _exit(3);
    // Half-way through: tell the parent, then wait to be killed.
    (void)!write(ready[1], "w", 1);
    char c;
    (void)!read(hold[0], &c, 1);
    _exit(4);
  }
  // If the child exits early, the read below now returns 0 and the test fails instead of hanging.
  close(ready[1]);
  close(hold[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // SIGKILL can't be caught, so no destructor runs in the child and the temporary file stays.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(ready[0]);
  close(hold[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(P("state")).value_or(""), "the old state");
  // The half-written temporary file is left (nobody could clean it), private.
  auto names = List(dir_);
  ASSERT_EQ(names.size(), 2u);
  // '.' sorts before letters, so the temporary file is names[0] and the target names[1].
  EXPECT_EQ(names[1], "state");
  EXPECT_EQ(names[0].rfind(".state.", 0), 0u);
  EXPECT_EQ(Stat(P(names[0]))->Perm(), 0600u);
  // All 1048576 bytes are in the file although Commit was never called, so Write doesn't hold data
  // back until then.
  EXPECT_EQ(Stat(P(names[0]))->size, 1 << 20);
}

TEST_F(FileTest, GetwdKeepsTheLogicalNameOfPWD) {
  ASSERT_TRUE(Mkdir(P("real")).ok());
  ASSERT_EQ(symlink(P("real").c_str(), P("link").c_str()), 0);
  auto wd = Getwd();
  ASSERT_TRUE(wd.ok());
  const char* old_pwd = getenv("PWD");
  // A copy, because the setenv calls below may invalidate the pointer from getenv.
  std::string saved = old_pwd ? old_pwd : "";
  ASSERT_EQ(chdir(P("link").c_str()), 0);
  // chdir doesn't touch PWD, so the test sets it as a shell would. It names the current folder
  // through the link, and Getwd returns that spelling.
  setenv("PWD", P("link").c_str(), 1);
  auto logical = Getwd();
  // PWD now names another folder, so Getwd must ignore it and report the physical path.
  setenv("PWD", "/", 1);
  auto physical = Getwd();
  ASSERT_EQ(chdir(wd->c_str()), 0);
  if (old_pwd) {
    setenv("PWD", saved.c_str(), 1);
  } else {
    unsetenv("PWD");
  }
  EXPECT_EQ(logical.value_or(""), P("link"));
  // realpath, since the temporary folder itself may lie behind a symbolic link. It allocates the
  // result, which is freed below.
  char* real = realpath(P("real").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(physical.value_or(""), std::string(real));
  free(real);
}

TEST_F(FileTest, MkdirTemp) {
  auto a = MkdirTemp(dir_, "x-*-y");
  auto b = MkdirTemp(dir_, "x-*-y");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->rfind(dir_ + "/x-", 0), 0u);
  EXPECT_EQ(a->substr(a->size() - 2), "-y");
  EXPECT_EQ(Stat(*a)->Perm(), 0700u);
  auto bad = MkdirTemp(dir_, "a/b*");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "mkdirtemp a/b*: pattern contains path separator");
  auto missing = MkdirTemp(P("none"), "z");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), ErrNotExist));
}

}  // namespace
}  // namespace base::os

namespace base::os {
namespace {

TEST_F(FileTest, ReadDirSortedWithTypes) {
  ASSERT_TRUE(WriteFile(P("b"), "").ok());
  ASSERT_TRUE(Mkdir(P("a")).ok());
  ASSERT_TRUE(WriteFile(P("C"), "").ok());
  ASSERT_EQ(symlink(P("a").c_str(), P("link").c_str()), 0);
  auto r = ReadDir(dir_);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->size(), 4u);
  // The order is by byte value, not alphabetical: 'C' (0x43) comes before 'a' (0x61).
  EXPECT_EQ((*r)[0].name, "C");
  EXPECT_TRUE((*r)[0].IsRegular());
  EXPECT_EQ((*r)[1].name, "a");
  EXPECT_TRUE((*r)[1].IsDir());
  EXPECT_EQ((*r)[2].name, "b");
  EXPECT_EQ((*r)[3].name, "link");
  EXPECT_TRUE((*r)[3].IsSymlink());
  // The link points to a folder, yet the entry is described as itself, so code that walks a tree
  // by IsDir doesn't descend through links.
  EXPECT_FALSE((*r)[3].IsDir());

  auto missing = ReadDir(P("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open " + P("none") + ": no such file or directory");
  // A regular file can be opened, so the failure comes only when entries are read, hence
  // "readdirent" here and "open" for the missing path.
  auto file = ReadDir(P("b"));
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().Message(), "readdirent " + P("b") + ": not a directory");
  EXPECT_TRUE(ReadDir(P("a"))->empty());
}

TEST(UserDirs, FromEnvironment) {
  {
    testkit::ScopedEnv home("HOME", "/home/u");
    testkit::ScopedEnv cfg("XDG_CONFIG_HOME", nullptr);
    testkit::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/u");
    EXPECT_EQ(UserHomeDir().value_or(""), "/home/u");
    // The fallback appends .config to HOME, while a set XDG variable, as in the next check, is
    // returned as it stands.
    EXPECT_EQ(UserConfigDir().value_or(""), "/home/u/.config");
    EXPECT_EQ(UserCacheDir().value_or(""), "/var/cache/u");
  }
  {
    testkit::ScopedEnv home("HOME", "");
    testkit::ScopedEnv cfg("XDG_CONFIG_HOME", nullptr);
    testkit::ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    // An empty HOME counts as not defined. The two functions below then name both variables they
    // tried.
    EXPECT_EQ(UserHomeDir().error().Message(), "$HOME is not defined");
    EXPECT_EQ(UserConfigDir().error().Message(),
              "neither $XDG_CONFIG_HOME nor $HOME are defined");
    EXPECT_EQ(UserCacheDir().error().Message(), "neither $XDG_CACHE_HOME nor $HOME are defined");
  }
}

}  // namespace
}  // namespace base::os
