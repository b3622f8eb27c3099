// The parser against git's and GNU diff's output, and the text diff applied
// by patch and git apply and counted against GNU diff --minimal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "internal/screens/codeview/diff.h"
#include "testing/temp_dir.h"

namespace nadro::codeview {
namespace {

// Runs argv in dir without a shell; returns its standard output and sets
// *status to its exit status.
std::string run(const std::filesystem::path& dir, std::vector<std::string> argv, int* status = nullptr) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    // Standard output is already a copy of the write end, so the child needs neither original
    // descriptor.
    close(out[0]);
    close(out[1]);
    // _exit ends the child at once; returning would run the rest of the tests a second time in it.
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Keeps the machine's system git configuration and the user's ~/.gitconfig from changing the
    // output.
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("HOME", dir.c_str(), 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  // read reports the end only when every write end is closed, so the parent's own copy has to go
  // first.
  close(out[1]);
  std::string s;
  char buf[65536];
  // Drained before waitpid: a child with more output than the pipe holds would block on writing
  // while the parent waited for it.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal has no exit status and reads -1.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return s;
}

void git(const testkit::TempDir& d, std::vector<std::string> args) {
  // Nine words go in front, so args[9] below is the subcommand. The identity lets commit work
  // without any configuration, and autocrlf=false stores the bytes of crlf.txt as written.
  args.insert(args.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@t", "-c", "core.autocrlf=false", "-c", "core.quotepath=true"});
  int st = 0;
  run(d.path(), args, &st);
  // A failed ASSERT returns from this helper only; the calling test runs on.
  ASSERT_EQ(st, 0) << args[9];
}

// Puts a file diff on one line, so a mismatch in status, names, counts or missing final newlines
// shows up in a plain string comparison.
std::string record(const FileDiff& f) {
  std::string s = std::string(String(f.Status)) + " " + f.OldName + " -> " + f.NewName;
  if (f.Binary) s += " binary";
  s += " +" + std::to_string(f.Added) + " -" + std::to_string(f.Deleted);
  for (const Hunk& h : f.Hunks) {
    for (const HunkLine& l : h.Lines) {
      if (l.NoNewline) s += " nonl:" + std::string(1, l.Kind) + l.Text;
    }
  }
  return s;
}

TEST(GitDiff, Records) {
  testkit::TempDir d("codeview-git");
  git(d, {"init", "-q", "."});
  std::string body;
  for (int i = 0; i < 20; i++) body += "line " + std::to_string(i) + "\n";
  d.WriteFile("moved.txt", body);
  d.WriteFile("gone.txt", "bye\n");
  d.WriteFile("mode.sh", "echo\n");
  // The explicit length is needed because the literal starts with a NUL, which is also what makes
  // git treat the file as binary.
  d.WriteFile("img.bin", std::string("\0\1\2\3", 4));
  d.WriteFile("eol.txt", "a\nb");
  d.WriteFile("crlf.txt", "x\r\ny\r\n");
  d.WriteFile("with space.txt", "1\n");
  // Git quotes this name and the non-ASCII one below, with \t and octal escapes, which exercises
  // quotedAt.
  d.WriteFile("t\tab.txt", "1\n");
  d.WriteFile("\xc3\xa4.txt", "1\n");
  git(d, {"add", "-A"});
  git(d, {"commit", "-qm", "one"});
  git(d, {"mv", "moved.txt", "renamed.txt"});
  git(d, {"rm", "-q", "gone.txt"});
  // Changes only the mode, so the patch has a header without hunks and the record shows no added
  // or deleted lines.
  std::filesystem::permissions(d.Path("mode.sh"), std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  d.WriteFile("img.bin", std::string("\0\1\2\4", 4));
  d.WriteFile("eol.txt", "a\nc");
  d.WriteFile("crlf.txt", "x\r\nz\r\n");
  d.WriteFile("with space.txt", "2\n");
  d.WriteFile("t\tab.txt", "2\n");
  d.WriteFile("\xc3\xa4.txt", "2\n");
  d.WriteFile("new.txt", "n1\nn2\n");
  // Stages new.txt too; the cached diff would not show an untracked file.
  git(d, {"add", "-A"});
  std::string patch = run(d.path(), {"git", "diff", "--cached", "-M", "--no-color", "--no-ext-diff"});
  std::vector<std::string> got;
  for (const FileDiff& f : ParseUnified(patch)) got.push_back(record(f));
  // Both lists are sorted, so the order of files in the patch does not matter.
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {
      "added new.txt -> new.txt +2 -0",
      "deleted gone.txt -> gone.txt +0 -1",
      "modified crlf.txt -> crlf.txt +1 -1",
      "modified eol.txt -> eol.txt +1 -1 nonl:-b nonl:+c",
      "modified img.bin -> img.bin binary +0 -0",
      "modified mode.sh -> mode.sh +0 -0",
      "modified t\tab.txt -> t\tab.txt +1 -1",
      "modified with space.txt -> with space.txt +1 -1",
      "modified \xc3\xa4.txt -> \xc3\xa4.txt +1 -1",
      "renamed moved.txt -> renamed.txt +0 -0",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << patch;
}

TEST(GNUDiff, Unified) {
  testkit::TempDir d("codeview-diff");
  d.WriteFile("a", "1\n2\n3\n");
  d.WriteFile("b", "1\n3\n4\n");
  auto f = ParseUnified(run(d.path(), {"diff", "-u", "a", "b"}));
  ASSERT_EQ(f.size(), 1u);
  // There is no "diff --git" line here, so the "---" line starts the file. The time stamps after
  // the tabs are cut, and the differing names a and b make it a rename.
  EXPECT_EQ(record(f[0]), "renamed a -> b +1 -1");
}

// A test-only writer: the hunks of a file diff as a unified patch.
std::string writePatch(const FileDiff& f) {
  // The prefixes match the one path component that patch -p1 and git apply strip.
  std::string s = "--- a/" + f.OldName + "\n+++ b/" + f.NewName + "\n";
  for (const Hunk& h : f.Hunks) {
    s += "@@ -" + std::to_string(h.OldStart) + "," + std::to_string(h.OldCount) + " +" +
         std::to_string(h.NewStart) + "," + std::to_string(h.NewCount) + " @@\n";
    for (const HunkLine& l : h.Lines) s += l.Kind + l.Text + "\n";
  }
  return s;
}

// Few distinct lines mean many repeats, and so many possible alignments for the diff to choose
// from. Every line ends in a newline.
std::string randomText(std::mt19937& rng, int lines, int alphabet) {
  std::string s;
  for (int i = 0; i < lines; i++) s += "l" + std::to_string(rng() % unsigned(alphabet)) + "\n";
  return s;
}

TEST(DiffFromFiles, AppliesAndCountsLikeGNUDiff) {
  testkit::TempDir d("codeview-roundtrip");
  // A fixed seed gives the same texts on each run, so a failing round number can be reproduced.
  std::mt19937 rng(11);
  for (int round = 0; round < 40; round++) {
    std::string a = randomText(rng, int(rng() % 60), 6);
    std::string b = a;
    // Scattered edits of the old text.
    std::vector<std::string> lines;
    // Relies on the final newline of randomText: without one, find would give npos and p would
    // wrap to 0.
    for (size_t p = 0; p < b.size();) {
      size_t nl = b.find('\n', p);
      lines.push_back(b.substr(p, nl - p));
      p = nl + 1;
    }
    for (int e = int(rng() % 6); e > 0; e--) {
      // May be one past the last line, which is a valid place to insert; the erase and replace
      // cases skip it.
      size_t at = lines.empty() ? 0 : rng() % (lines.size() + 1);
      switch (rng() % 3) {
        case 0: lines.insert(lines.begin() + long(at), "n" + std::to_string(rng() % 9)); break;
        case 1: if (at < lines.size()) lines.erase(lines.begin() + long(at)); break;
        default: if (at < lines.size()) lines[at] = "c" + std::to_string(rng() % 9);
      }
    }
    b.clear();
    for (auto& l : lines) b += l + "\n";
    d.WriteFile("old", a);
    d.WriteFile("new", b);
    FileDiff f = DiffFromFiles("f", a, b);
    d.WriteFile("f.patch", writePatch(f));

    if (a == b) {
      EXPECT_TRUE(f.Hunks.empty());
    }
    for (const char* tool : {"patch", "git"}) {
      if (a == b) break;  // an empty patch is nothing to apply
      // Restored for each tool, since both change the file in place.
      d.WriteFile("f", a);
      int st = 0;
      if (std::string(tool) == "patch") {
        run(d.path(), {"patch", "-s", "-p1", "-i", "f.patch"}, &st);
      } else {
        run(d.path(), {"git", "apply", "--unsafe-paths", "f.patch"}, &st);
      }
      EXPECT_EQ(st, 0) << tool << " round " << round << "\n" << a << "--\n" << b << "--\n" << writePatch(f);
      // Exit status 0 is not enough, as patch also reports success when it applies a hunk at an
      // offset; the content must match.
      EXPECT_EQ(*d.ReadFile("f"), b) << tool << " round " << round;
    }
    int st = 0;
    // Both scripts are minimal, so their edit counts must agree even where they pick different
    // lines. The texts stay far below the size at which myers gives up: at most 59 old and 64 new
    // lines.
    std::string gnu = run(d.path(), {"diff", "--minimal", "old", "new"}, &st);
    int count = 0;
    for (size_t p = 0; p < gnu.size();) {
      // In the default format each deleted line starts with '<' and each added one with '>'; the
      // position lines and "---" separators start with neither.
      if (gnu[p] == '<' || gnu[p] == '>') count++;
      size_t nl = gnu.find('\n', p);
      if (nl == std::string::npos) break;
      p = nl + 1;
    }
    EXPECT_EQ(f.Added + f.Deleted, count) << "round " << round;
  }
}

}  // namespace
}  // namespace nadro::codeview
