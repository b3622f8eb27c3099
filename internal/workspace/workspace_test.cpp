/*
 * Runs the workspace code against real files in a temporary directory, and the porcelain and
 * numstat parsers against hand-built strings. The fixture opens a Workspace on its own directory,
 * and the tests then create files below it and compare exact results, error texts included.
 * Several tests loop over a table and stream the case's name into the assertion, so a failure says
 * which row broke. Links, pipes, sparse files and over-deep trees are made with direct POSIX
 * calls.
 */
#include "internal/workspace/workspace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "testing/temp_dir.h"

namespace nadro::workspace {
namespace {

// gtest builds a new fixture object for each test, so neither files nor the line cache inside ws
// carry over from one test to the next.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = Open(dir.path().string());
    // A fatal failure in SetUp makes gtest skip the test body, so the bodies use ws without
    // checking it.
    ASSERT_TRUE(w.ok()) << w.error().Message();
    ws = *w;
  }
  // The target is stored as written and need not exist, which lets tests make broken links. A
  // relative target is resolved from the link's own folder: "real.txt" at "links/rel" means
  // links/real.txt. A failed assertion leaves only this helper; the calling test runs on, marked
  // as failed.
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), dir.Path(rel).c_str()), 0) << rel;
  }
  testkit::TempDir dir{"ws"};
  Workspace ws;
};

TEST_F(WorkspaceTest, OpenRootAndName) {
  EXPECT_EQ(ws.Root, dir.path().string());
  EXPECT_EQ(ws.Name, dir.path().filename().string());
  dir.MakeDir("sub/inner");
  // The doubled slash, the "." element and the trailing slash must all vanish, because Name is
  // taken from the last element of the cleaned Root.
  auto w = Open(dir.path().string() + "//sub/./inner/");
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->Root, dir.path().string() + "/sub/inner");
  EXPECT_EQ(w->Name, "inner");

  dir.WriteFile("file.txt", "x");
  auto file = Open(dir.Path("file.txt").string());
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().Message(), "workspace is not a directory: " + dir.Path("file.txt").string());

  std::string missing = dir.Path("missing").string();
  auto gone = Open(missing);
  ASSERT_FALSE(gone.ok());
  // Open passes the error of Stat on unchanged, so both its kind and its text, path included, must
  // reach the caller.
  EXPECT_TRUE(base::Is(gone.error(), base::os::ErrNotExist));
  EXPECT_EQ(gone.error().Message(), "stat " + missing + ": no such file or directory");
}

// Each accepted path is the joined one with its dots resolved. In "a/..b/../c" the element "..b"
// is an ordinary name that the following ".." removes, which leaves "a/c".
TEST_F(WorkspaceTest, AbsKeepsInsideTheRoot) {
  const std::string root = dir.path().string();
  struct Case {
    std::string rel;
    std::string want;  // empty: refused
  } cases[] = {
      {"", root},
      {".", root},
      {"a/b", root + "/a/b"},
      {"a/../b", root + "/b"},
      {"a/..", root},
      {"/etc/passwd", root + "/etc/passwd"},  // joined under the root
      {"..foo", root + "/..foo"},             // a name that begins with dots
      {"a/..b/../c", root + "/a/c"},
      {"..", ""},
      {"../x", ""},
      {"a/../../x", ""},
      {"../" + dir.path().filename().string() + "/x", root + "/x"},  // judged after cleaning
  };
  for (const Case& c : cases) {
    auto got = ws.Abs(c.rel);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.rel;
      // The message quotes the path as the caller wrote it, not its cleaned form.
      EXPECT_EQ(got.error().Message(), "path outside workspace: " + c.rel);
    } else {
      ASSERT_TRUE(got.ok()) << c.rel << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.rel;
    }
  }
}

TEST_F(WorkspaceTest, ListFoldersFirstSkippingNoise) {
  for (const char* d : {"beta", "Alpha", ".git/objects", "node_modules/x", "zeta/deeper"}) dir.MakeDir(d);
  for (const char* f : {"b.txt", "A.txt", ".DS_Store", ".env", "zeta/deeper/z.txt", "zeta/y.txt"})
    dir.WriteFile(f, "x");
  Link("beta", "linkdir");
  Link("nowhere", "broken");
  Link("b.txt", "linkfile");

  auto root = ws.List("");
  ASSERT_TRUE(root.ok()) << root.error().Message();
  // Among the files ".env" leads because '.' sorts below the letters, and "b.txt" comes before
  // "broken" for the same reason at the second character. "linkdir" stands with the folders
  // because its target is one, while "broken" has no target to ask and stays a file.
  std::vector<Entry> want = {
      {"Alpha", "Alpha", true},     {"beta", "beta", true},         {"linkdir", "linkdir", true},
      {"zeta", "zeta", true},       {".env", ".env", false},        {"A.txt", "A.txt", false},
      {"b.txt", "b.txt", false},    {"broken", "broken", false},    {"linkfile", "linkfile", false},
  };
  EXPECT_EQ(*root, want);
  auto dot = ws.List(".");
  ASSERT_TRUE(dot.ok());
  EXPECT_EQ(*dot, want);

  auto sub = ws.List("zeta");
  ASSERT_TRUE(sub.ok());
  // Only direct children are listed, so zeta/deeper/z.txt is absent, and each Path carries the
  // listed folder in front.
  EXPECT_EQ(*sub, (std::vector<Entry>{{"deeper", "zeta/deeper", true}, {"y.txt", "zeta/y.txt", false}}));

  auto out = ws.List("../");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().Message(), "path outside workspace: ../");
  auto missing = ws.List("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), base::os::ErrNotExist));
}

TEST_F(WorkspaceTest, ReadFileRefusesEscapesLargeAndBinary) {
  // The workspace is a subfolder here, so a file beside it is outside.
  dir.WriteFile("outside.txt", "secret");
  // The cases go through inner, rooted at "w". The fixture's own ws is rooted one level higher,
  // where outside.txt would count as inside.
  auto inner = Open(dir.MakeDir("w").string());
  ASSERT_TRUE(inner.ok());
  testkit::TempDir& top = dir;
  auto write = [&](const std::string& rel, const std::string& data) { top.WriteFile("w/" + rel, data); };
  // ReadFile refuses only sizes greater than the limit, so this one passes and the extra byte in
  // over.log tips it.
  std::string at_limit(kMaxPreviewBytes, 'a');
  std::string zero_late(kBinarySniffBytes, 'a');
  zero_late += '\0';  // just past the sniffed prefix
  // The zero sits at index 7999, the last byte the sniff looks at. In zero_late it sits at index
  // 8000, so that content is accepted as text.
  std::string zero_last = std::string(kBinarySniffBytes - 1, 'a') + '\0';
  write("text.md", "# title\n");
  write("limit.txt", at_limit);
  write("big.log", std::string(5 << 20, 'a'));
  // The message drops the fraction: 4194305 / 1048576 gives 4, so a file one byte over the limit
  // is reported as 4 MB.
  write("over.log", at_limit + "a");
  write("late.bin", zero_late);
  write("early.bin", zero_last);
  struct Case {
    std::string rel;
    std::string text;  // expected contents when err is empty
    std::string err;
  } cases[] = {
      {"text.md", "# title\n", ""},
      {"limit.txt", at_limit, ""},
      {"late.bin", zero_late, ""},
      {"big.log", "", "big.log is too large to preview (5 MB)"},
      {"over.log", "", "over.log is too large to preview (4 MB)"},
      {"early.bin", "", "binary file"},
      {"../outside.txt", "", "path outside workspace: ../outside.txt"},
      {"sub/../../outside.txt", "", "path outside workspace: sub/../../outside.txt"},
  };
  for (const Case& c : cases) {
    auto got = inner->ReadFile(c.rel);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.rel << ": " << got.error().Message();
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch, and
      // one of them is 4 MiB long.
      EXPECT_TRUE(*got == c.text) << c.rel;
    } else {
      ASSERT_FALSE(got.ok()) << c.rel;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(PorcelainTest, BranchHeader) {
  struct Case {
    std::string header;
    std::string branch;
    int ahead, behind;
  } cases[] = {
      {"main...origin/main [ahead 2, behind 1]", "main", 2, 1},
      {"main...origin/main [behind 7]", "main", 0, 7},
      {"feature/x...origin/feature/x [gone]", "feature/x", 0, 0},
      {"main...origin/main [ahead x]", "main", 0, 0},
      {"main", "main", 0, 0},
      {"HEAD (no branch)", "HEAD", 0, 0},
      {"No commits yet on trunk", "trunk", 0, 0},
      {"No commits yet on trunk...origin/trunk", "trunk...origin/trunk", 0, 0},
  };
  // Either count may be missing and then stays 0, as in "[behind 7]". "[gone]" and the unreadable
  // "[ahead x]" also leave both at 0 without losing the branch name.
  for (const Case& c : cases) {
    // The terminator is added as a one-character string, since a plain "\0" literal would be taken
    // as an empty C string and add nothing.
    std::string out = "## " + c.header + std::string(1, '\0');
    detail::Porcelain p = detail::ParsePorcelain(out);
    EXPECT_EQ(p.Branch, c.branch) << c.header;
    EXPECT_EQ(p.Ahead, c.ahead) << c.header;
    EXPECT_EQ(p.Behind, c.behind) << c.header;
    EXPECT_TRUE(p.Changes.empty());
  }
}

TEST(PorcelainTest, RecordsBecomeSortedChanges) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zeros; as plain C strings these literals would end at the
  // first one.
  std::string out =
      "## main\0"s
      "?? zz.txt\0"s
      "MM both.c\0"s
      "R  new name.c\0old name.c\0"s  // the old path is not a change
      "C  copy.c\0M source.c\0"s       // even when it looks like a record
      " D gone.c\0"s
      "A  Added.c\0"s
      "?? Dir/\0"s
      "?? a.txt\0"s
      "UU conflict.c\0"s
      "x\0"s;  // too short to be a record
  // A record starts with two status columns, and a letter in each gives a change of its own: "MM
  // both.c" appears under Staged and under Changed, " D gone.c" under Changed alone. The order is
  // by section, then by path in byte order, which puts "Dir/" before "a.txt".
  std::vector<Change> want = {
      {"Added.c", kStaged, 'A'},  {"both.c", kStaged, 'M'},   {"conflict.c", kStaged, 'U'},
      {"copy.c", kStaged, 'C'},   {"new name.c", kStaged, 'R'}, {"both.c", kChanged, 'M'},
      {"conflict.c", kChanged, 'U'}, {"gone.c", kChanged, 'D'}, {"Dir/", kUntracked, '?'},
      {"a.txt", kUntracked, '?'}, {"zz.txt", kUntracked, '?'},
  };
  EXPECT_EQ(detail::ParsePorcelain(out).Changes, want);
}

TEST(NumstatTest, CountsAddUpAcrossRuns) {
  using namespace std::string_literals;
  std::map<std::string, detail::LineCount> counts;
  // With -z a rename leaves the path field empty and puts the old and new names in the next two
  // fields; its counts go to the new name. Only the first two tabs separate fields, so a later one
  // belongs to the path.
  detail::AddNumstat("3\t1\ta.c\0"s "-\t-\timg.png\0"s "2\t0\t\0old.c\0new.c\0"s "1\t1\tpath\twith tab\0"s, counts);
  // The same map is passed again, so a.c ends at 3 + 4 = 7 added and 1 + 0 = 1 deleted. "junk" has
  // no tabs and must add no entry, which keeps the size at four.
  detail::AddNumstat("4\t0\ta.c\0"s "5\t5\timg.png\0"s "junk\0"s, counts);
  ASSERT_EQ(counts.size(), 4u);
  auto check = [&](const std::string& path, int added, int deleted, bool binary) {
    // Looked up before indexing, because counts[path] would insert a zero entry for a missing path
    // and blur the failure.
    ASSERT_TRUE(counts.count(path)) << path;
    EXPECT_EQ(counts[path].Added, added) << path;
    EXPECT_EQ(counts[path].Deleted, deleted) << path;
    EXPECT_EQ(counts[path].Binary, binary) << path;
  };
  check("a.c", 7, 1, false);
  check("img.png", 4, 4, true);  // a binary mark from one run sticks
  check("new.c", 2, 0, false);
  check("path\twith tab", 1, 1, false);
}

TEST_F(WorkspaceTest, CountLines) {
  dir.WriteFile("three.txt", "a\nb\nc\n");
  dir.WriteFile("open.txt", "a\nb\nc");
  dir.WriteFile("empty.txt", "");
  dir.WriteFile("blank.txt", "\n");
  // The length is given because the constructor from a C string would stop at the zero and store
  // just "ab".
  dir.WriteFile("bin.dat", std::string("ab\0cd\n", 6));
  dir.WriteFile("tree/one.txt", "1\n2\n");
  dir.WriteFile("tree/deep/two.txt", "1\n2\n3");
  dir.WriteFile("tree/deep/bin.dat", std::string("\0", 1));
  Link("three.txt", "tree/link.txt");  // links are not followed
  Link("three.txt", "link.txt");
  // Opening a pipe for reading blocks until a writer appears, so code that tried it would hang
  // this test.
  ASSERT_EQ(::mkfifo(dir.Path("tree/pipe").c_str(), 0644), 0);  // never opened
  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0644), 0);
  struct Case {
    std::string rel;
    int lines;
    bool binary;
  } cases[] = {
      {"three.txt", 3, false}, {"open.txt", 3, false}, {"empty.txt", 0, false}, {"blank.txt", 1, false},
      {"bin.dat", 0, true},    {"tree", 5, false},     {"link.txt", 0, false},  {"missing", 0, false},
      {"pipe", 0, false},
  };
  // A last line without a newline still counts, so open.txt has 3. For "tree" the sum is 2 from
  // one.txt and 3 from deep/two.txt; the binary file below it adds no lines and does not mark the
  // folder as binary. A missing path gives zeros, as LineCount has no room for an error.
  for (const Case& c : cases) {
    detail::LineCount got = detail::CountLines(dir.Path(c.rel).string());
    EXPECT_EQ(got.Added, c.lines) << c.rel;
    EXPECT_EQ(got.Binary, c.binary) << c.rel;
    EXPECT_EQ(got.Deleted, 0) << c.rel;
  }
}

TEST_F(WorkspaceTest, UntrackedDiff) {
  // What every added file starts with. For an empty file it is the whole diff; the other cases
  // append a hunk or the line that replaces one.
  auto header = [](const std::string& p) {
    return "diff --git a/" + p + " b/" + p + "\nnew file\n--- /dev/null\n+++ b/" + p + "\n";
  };
  dir.WriteFile("empty.txt", "");
  dir.WriteFile("nl.txt", "\n");
  dir.WriteFile("three.txt", "one\ntwo\nthree\n");
  dir.WriteFile("gaps.txt", "a\n\nb\n\n");
  dir.WriteFile("bin.dat", std::string("x\0y", 3));
  dir.WriteFile("limit.txt", std::string(kMaxUntrackedDiffBytes, 'a'));
  dir.WriteFile("over.txt", std::string(kMaxUntrackedDiffBytes + 1, 'a'));
  // Created before a/z.txt, yet expected after it: the diff follows the order of names, not of
  // creation.
  dir.WriteFile("new dir/b.txt", "b");
  dir.WriteFile("new dir/a/z.txt", "z\n");
  // Links show the text of their target; what they point at is never read.
  testkit::TempDir elsewhere{"ws-outside"};
  std::string secret = elsewhere.WriteFile("passwd", "root:x:0:0:root:/root:/bin/bash\n").string();
  Link(secret, "secret-link");
  Link(elsewhere.path().string(), "folder-link");
  dir.WriteFile("links/real.txt", "r\n");
  Link("real.txt", "links/rel");
  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0644), 0);
  struct Case {
    std::string rel;
    std::string want;
  } cases[] = {
      {"empty.txt", header("empty.txt")},
      {"nl.txt", header("nl.txt")},
      {"three.txt", header("three.txt") + "@@ -0,0 +1,3 @@\n+one\n+two\n+three\n"},
      {"gaps.txt", header("gaps.txt") + "@@ -0,0 +1,4 @@\n+a\n+\n+b\n+\n"},
      {"bin.dat", header("bin.dat") + "Binary or large file not shown\n"},
      {"limit.txt", header("limit.txt") + "@@ -0,0 +1,1 @@\n+" + std::string(kMaxUntrackedDiffBytes, 'a') + "\n"},
      {"over.txt", header("over.txt") + "Binary or large file not shown\n"},
      {"new dir/", header("new dir/a/z.txt") + "@@ -0,0 +1,1 @@\n+z\n" + header("new dir/b.txt") +
                       "@@ -0,0 +1,1 @@\n+b\n"},
      {"secret-link", header("secret-link") + "@@ -0,0 +1,1 @@\n+" + secret + "\n"},
      {"folder-link", header("folder-link") + "@@ -0,0 +1,1 @@\n+" + elsewhere.path().string() + "\n"},
      {"links/", header("links/real.txt") + "@@ -0,0 +1,1 @@\n+r\n" + header("links/rel") + "@@ -0,0 +1,1 @@\n+real.txt\n"},
      {"pipe", header("pipe") + "Binary or large file not shown\n"},
  };
  // In gaps.txt the final newline ends the fourth line and starts no fifth, so the hunk says +1,4
  // and closes with a bare "+". Content without a final newline, such as "b", still yields a
  // complete "+b" line.
  for (const Case& c : cases) {
    Text got = ws.UntrackedDiff(c.rel);
    EXPECT_TRUE(got.err.ok()) << c.rel << ": " << got.err.Message();
    // The output is cut to 300 characters because the diff of limit.txt runs to about 2 MiB.
    EXPECT_TRUE(got.text == c.want) << c.rel << "\n" << got.text.substr(0, 300);
  }

  Text outside = ws.UntrackedDiff("../x");
  EXPECT_EQ(outside.err.Message(), "path outside workspace: ../x");
  // A broken link is its target's text too.
  Link("nowhere", "broken");
  EXPECT_EQ(ws.UntrackedDiff("broken").text, header("broken") + "@@ -0,0 +1,1 @@\n+nowhere\n");

  // An entry that cannot be read (a folder whose path is longer than the
  // system takes) stops the walk after what came before.
  dir.WriteFile("walk/a.txt", "a\n");
  dir.WriteFile("walk/c.txt", "c\n");
  // "b" sorts between a.txt and c.txt, so the walk meets the failing folder with one file done and
  // one still to come.
  int fd = ::open(dir.MakeDir("walk/b").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Twenty names of 250 characters with their slashes make over 5000 bytes, more than the 4096 of
  // PATH_MAX on Linux. Each mkdirat names only one level relative to fd, so the tree can grow
  // deeper than a single path can reach.
  for (int depth = 0; depth < 20; ++depth) {
    std::string name(250, static_cast<char>('a' + depth));
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    // The child must be opened before its parent's descriptor is closed, since openat resolves the
    // name from the parent.
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  Text walked = ws.UntrackedDiff("walk");
  // Both halves of Text are filled here: err reports the folder, and text keeps the diff of a.txt
  // without anything from c.txt.
  EXPECT_FALSE(walked.err.ok());
  EXPECT_EQ(walked.text, header("walk/a.txt") + "@@ -0,0 +1,1 @@\n+a\n");
  // rm removes a tree deeper than a path can name.
  base::os::Cmd rm("rm", {"-rf", dir.Path("walk").string()});
  EXPECT_TRUE(rm.Run().ok());
}

// The peak resident memory of this process, in bytes.
int64_t PeakRss() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in kilobytes.
  return static_cast<int64_t>(ru.ru_maxrss) * 1024;
}

TEST_F(WorkspaceTest, HugeFilesCostNoMemory) {
  // A sparse 3 GB log: text at the start and the end, a hole between.
  std::string head;
  // 2000 lines of 5 bytes make 10000 bytes, more than the 8000 that are sniffed, so the zeros of
  // the hole lie too late to make the file binary.
  for (int i = 0; i < 2000; ++i) head += "line\n";
  dir.WriteFile("huge.log", head);
  constexpr int64_t kSize = int64_t{3} << 30;
  // Growing a file with truncate adds zeros that need no disk blocks. Stopping 4 bytes short
  // leaves room for "end\n", which O_APPEND puts at the new end to reach exactly kSize.
  ASSERT_EQ(::truncate(dir.Path("huge.log").c_str(), kSize - 4), 0);
  {
    int fd = ::open(dir.Path("huge.log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "end\n", 4), 4);
    ::close(fd);
  }
  auto info = base::os::Stat(dir.Path("huge.log").string());
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(info->size, kSize);

  // The peak never falls during the life of the process, so the later difference is what the two
  // calls below add above everything that ran earlier.
  int64_t before = PeakRss();
  Text diff = ws.UntrackedDiff("huge.log");
  EXPECT_TRUE(diff.err.ok()) << diff.err.Message();
  EXPECT_TRUE(diff.text.ends_with("+++ b/huge.log\nBinary or large file not shown\n")) << diff.text;
  detail::LineCount lines = detail::CountLines(dir.Path("huge.log").string());
  // 2000 newlines from the head and one after "end". The hole contains no newline, so its zeros
  // merely belong to that last line.
  EXPECT_EQ(lines.Added, 2001);
  EXPECT_FALSE(lines.Binary);
  // Reading in pieces keeps the peak far below the file's size.
  EXPECT_LT(PeakRss() - before, int64_t{64} << 20);

  // A file that ends in a hole ends with a zero byte, not a newline; a hole
  // within the first 8000 bytes is binary content.
  std::string text;
  // 10000 bytes of text again fill the sniffed prefix. The zeros after them form one unterminated
  // line, hence 5000 + 1 lines.
  for (int i = 0; i < 5000; ++i) text += "a\n";
  dir.WriteFile("tail-hole.log", text);
  ASSERT_EQ(::truncate(dir.Path("tail-hole.log").c_str(), 1 << 20), 0);
  dir.WriteFile("front-hole.log", "");
  ASSERT_EQ(::truncate(dir.Path("front-hole.log").c_str(), 1 << 20), 0);
  struct Case {
    std::string rel;
    int lines;
    bool binary;
  } cases[] = {{"tail-hole.log", 5001, false}, {"front-hole.log", 0, true}};
  for (const Case& c : cases) {
    detail::LineCount got = detail::CountLines(dir.Path(c.rel).string());
    EXPECT_EQ(got.Added, c.lines) << c.rel;
    EXPECT_EQ(got.Binary, c.binary) << c.rel;
  }
}

TEST_F(WorkspaceTest, LineCacheRereadsOnlyChangedFiles) {
  dir.WriteFile("a.txt", "1\n2\n");
  dir.WriteFile("b.txt", "1\n");
  dir.WriteFile("tree/c.txt", "1\n2\n3\n");
  detail::LineCache cache;
  // All counts share one cache, so FilesRead rises only when a file is new to it or its key has
  // changed.
  auto count = [&](const std::string& rel) { return detail::CountLines(dir.Path(rel).string(), &cache).Added; };
  EXPECT_EQ(count("a.txt"), 2);
  EXPECT_EQ(count("b.txt"), 1);
  EXPECT_EQ(count("tree"), 3);
  EXPECT_EQ(cache.FilesRead(), 3);

  auto set_mtime = [&](const std::string& rel, time_t sec, long nsec) {
    // utimensat takes the access time first and the modification time second; only the latter is
    // part of the cache key.
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.Path(rel).c_str(), times, 0), 0);
  };
  struct Step {
    std::string what;
    std::function<void()> change;
    std::string rel;
    int lines;
    int64_t reads;  // files read after the step, in total
  } steps[] = {
      {"unchanged", [] {}, "a.txt", 2, 3},
      {"unchanged folder", [] {}, "tree", 3, 3},
      {"new size", [&] { dir.WriteFile("a.txt", "1\n2\n3\n4\n"); }, "a.txt", 4, 4},
      {"same size, new time",
       [&] {
         dir.WriteFile("b.txt", "1\n2");
         set_mtime("b.txt", 1700000000, 5);
       },
       "b.txt", 2, 5},
      {"only the time moves", [&] { set_mtime("b.txt", 1700000000, 6); }, "b.txt", 2, 6},
      {"same size and time, new inode",
       [&] {
         // Three newlines take the same 3 bytes as "1\n2", and the time is set to match. The
         // rename brings along the inode of new.txt, so that alone tells the two files apart.
         dir.WriteFile("new.txt", "\n\n\n");
         set_mtime("new.txt", 1700000000, 6);
         std::filesystem::rename(dir.Path("new.txt"), dir.Path("b.txt"));
       },
       "b.txt", 3, 7},
      {"a file in the folder changes", [&] { dir.WriteFile("tree/c.txt", "1\n"); }, "tree", 1, 8},
      {"unchanged again", [] {}, "b.txt", 3, 8},
  };
  // The steps depend on their order, because files and cache carry over. The total starts at 3,
  // stays there for the unchanged steps, and then grows by one with each change up to 8; a change
  // inside "tree" costs one read, not a reset of the cache.
  for (const Step& s : steps) {
    s.change();
    EXPECT_EQ(count(s.rel), s.lines) << s.what;
    EXPECT_EQ(cache.FilesRead(), s.reads) << s.what;
  }

  // A sweep keeps what was counted since the previous one and drops the rest.
  cache.Sweep();
  // The items are a.txt, b.txt and tree/c.txt; new.txt was not counted under its first name. All
  // three were used since the start, so this sweep keeps them but clears their marks, and the
  // single count that follows saves a.txt alone from the next one.
  EXPECT_EQ(cache.Size(), 3u);
  count("a.txt");
  cache.Sweep();
  EXPECT_EQ(cache.Size(), 1u);
  // a.txt is still known and costs no read, while b.txt was dropped and must be read again, which
  // takes the total from 8 to 9.
  EXPECT_EQ(count("a.txt"), 4);
  EXPECT_EQ(count("b.txt"), 3);
  EXPECT_EQ(cache.FilesRead(), 9);
}

TEST(StatusTest, SectionsAndDirty) {
  Status s;
  EXPECT_FALSE(s.Dirty());
  EXPECT_TRUE(s.Sections().empty());
  // The untracked entries stand on both sides of the staged one, so the result shows that Sections
  // names a section once and follows section order rather than order of appearance.
  s.Changes = {{"u", kUntracked, '?'}, {"s", kStaged, 'A'}, {"u2", kUntracked, '?'}};
  EXPECT_TRUE(s.Dirty());
  EXPECT_EQ(s.Sections(), (std::vector<Section>{kStaged, kUntracked}));
  // Appended last, yet kChanged must come out in the middle.
  s.Changes.push_back({"c", kChanged, 'M'});
  EXPECT_EQ(s.Sections(), (std::vector<Section>{kStaged, kChanged, kUntracked}));
}

}  // namespace
}  // namespace nadro::workspace
