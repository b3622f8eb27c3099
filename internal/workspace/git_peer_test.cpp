// The git operations against real repositories made by the git executable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "base/unicode.h"
#include "internal/workspace/workspace.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::workspace {
namespace {

using testkit::ScopedEnv;

// Runs Workspace's status, log, diff and show calls on repositories that the real git executable
// builds in a temporary folder, and compares the results with literal values or with git's own
// output. GitTest owns that folder and the environment overrides: its Git helper does the setup,
// while Ws opens the workspace under test, whose git children drop GIT_CONFIG_* and so read the
// temporary home. ArmedRepoTest adds repositories whose configuration names marker-writing
// scripts, so the files left behind show which programs git ran.
class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops git's upward search for a repository at the temporary folder. Otherwise a folder
    // without a repository could be taken for part of one that happens to lie above it.
    ceiling_.emplace("GIT_CEILING_DIRECTORIES", dir.path().c_str());
    // The workspace's git drops GIT_CONFIG_*, so the user's own files are
    // kept out through an empty home instead.
    home_.emplace("HOME", dir.MakeDir("home").c_str());
    xdg_.emplace("XDG_CONFIG_HOME", dir.MakeDir("home/.config").c_str());
  }

  // Runs git in dir/rel (the test's own setup), failing the test on error.
  std::string Git(const std::string& rel, std::vector<std::string> args) {
    base::os::Cmd cmd("git", std::move(args));
    // An empty rel means the temporary root itself, where init and clone create the repository
    // folders.
    cmd.dir = rel.empty() ? dir.path().string() : dir.Path(rel).string();
    base::os::CmdOutput out = cmd.Output();
    // EXPECT rather than ASSERT, because gtest's fatal checks only work in functions returning
    // void. After a failure the caller still goes on with whatever output there was.
    EXPECT_TRUE(out.ok()) << cmd.args[1] << ": " << out.err.Message();
    return out.output;
  }
  void CommitAll(const std::string& rel, const std::string& message, const char* when) {
    // A commit carries two dates, and Log reads the committer's (%ct). Pinning both makes the
    // times the tests compare exact.
    ScopedEnv date("GIT_COMMITTER_DATE", when), author_date("GIT_AUTHOR_DATE", when);
    Git(rel, {"add", "-A"});
    Git(rel, {"commit", "-q", "-m", message});
  }
  Workspace Ws(const std::string& rel) {
    auto w = Open(dir.Path(rel).string());
    EXPECT_TRUE(w.ok());
    // On failure a default Workspace is returned, so the test goes on with a recorded failure
    // instead of reading the value of an error.
    return w.value_or(Workspace{});
  }

  // Nothing of the user's or the machine's git configuration applies.
  ScopedEnv global_{"GIT_CONFIG_GLOBAL", "/dev/null"}, system_{"GIT_CONFIG_NOSYSTEM", "1"};
  // With no configuration to name a user, git takes the identity for commits from these variables.
  // The log and show tests compare against this name.
  ScopedEnv an_{"GIT_AUTHOR_NAME", "Ada Lovelace"}, ae_{"GIT_AUTHOR_EMAIL", "ada@example.com"};
  ScopedEnv cn_{"GIT_COMMITTER_NAME", "Ada Lovelace"}, ce_{"GIT_COMMITTER_EMAIL", "ada@example.com"};
  testkit::TempDir dir{"ws-git"};
  // Optional because their values are paths inside dir, filled in by SetUp. Declared after dir,
  // they are destroyed first, so the variables are restored before the folder object goes.
  std::optional<ScopedEnv> ceiling_, home_, xdg_;
  base::Context ctx;
};

// The two calls treat a git failure differently: Status turns it into an empty status with Repo
// false, while Log hands the error to its caller.
TEST_F(GitTest, NotARepositoryOrNoGitIsNoRepo) {
  dir.WriteFile("plain/a.txt", "a\n");
  Workspace ws = Ws("plain");
  auto st = ws.Status(ctx);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  EXPECT_FALSE(st->Repo);
  EXPECT_TRUE(st->Changes.empty());
  EXPECT_FALSE(st->HasHead);

  auto log = ws.Log(ctx, 5);
  ASSERT_FALSE(log.ok());
  // The text after "git log: " is git's own error output, which GitError prefers over the exit
  // status.
  EXPECT_TRUE(log.error().Message().starts_with("git log: fatal: not a git repository")) << log.error().Message();

  Git("", {"init", "-q", "-b", "main", "repo"});
  dir.WriteFile("repo/a.txt", "a\n");
  // Must come after the init above, which needs git on PATH itself. From here on git cannot be
  // started at all.
  ScopedEnv no_path("PATH", dir.MakeDir("empty-bin").c_str());
  auto missing = Ws("repo").Status(ctx);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->Repo);
  auto log_missing = Ws("repo").Log(ctx, 5);
  ASSERT_FALSE(log_missing.ok());
  // Nothing was printed to the error output, so the message is built from the run error, which
  // also stays attached as the cause for the Is check below. The start that fails is the filter
  // listing in Git's constructor; Run reports it as the log command's failure.
  EXPECT_EQ(log_missing.error().Message(), "git log: exec: \"git\": executable file not found in $PATH");
  EXPECT_TRUE(base::Is(log_missing.error(), base::os::ErrNotFound));
}

// Cancellation is the one case in which a failed git status comes back as an error, so a caller
// can tell "stopped" from "no repository".
TEST_F(GitTest, EndedContext) {
  Git("", {"init", "-q", "-b", "main", "repo"});
  Workspace ws = Ws("repo");
  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  auto st = ws.Status(cancelled);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(base::Is(st.error(), base::Canceled)) << st.error().Message();
  // With the context already ended, the filter listing fails first, yet the error carries the name
  // of the command that was asked for.
  EXPECT_TRUE(st.error().Message().starts_with("git status: ")) << st.error().Message();
  // A passed deadline is not a cancellation: the status is only empty.
  auto [late, stop] = base::WithTimeout(ctx, std::chrono::nanoseconds(0));
  auto timed_out = ws.Status(late);
  ASSERT_TRUE(timed_out.ok());
  EXPECT_FALSE(timed_out->Repo);
  stop();
}

// The processes whose working folder lies under `under`, as "pid comm".
std::vector<std::string> ProcessesIn(const std::filesystem::path& under) {
  std::vector<std::string> out;
  // The path is made canonical because the cwd links in /proc hold resolved paths. The slash at
  // the end keeps a sibling out: "/tmp/t1/" is no prefix of "/tmp/t10/".
  const std::string prefix = std::filesystem::canonical(under).string() + "/";
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    // Only the entries of /proc with all-digit names are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    std::string cwd = std::filesystem::read_symlink(e.path() / "cwd", ec).string();
    // A process that has ended meanwhile, or whose link may not be read, is passed over. The added
    // slash lets the folder itself match as well as those below it.
    if (ec || !(cwd + "/").starts_with(prefix)) continue;
    // The process may end between the two reads; it is then listed with "?" as its name.
    std::string comm = base::os::ReadFile((e.path() / "comm").string()).value_or("?");
    out.push_back(pid + " " + std::string(base::TrimSpace(comm)));
  }
  return out;
}

// Cancelling a status ends git and what git started in turn: here the
// user's own clean filter, which git runs while it hashes a file again and
// which would sleep on (its error output closed, so nothing of ours waits
// for it) after git itself was killed.
TEST_F(GitTest, ACancelledStatusLeavesNoProcess) {
  // Created by the filter as its first visible act, this file tells the canceller that git has
  // really got as far as running it.
  std::string started = dir.Path("filter-started").string();
  // The final exec turns the shell into the sleep, so the filter is a single process that would
  // long outlast the test unless it is killed.
  std::string filter =
      dir.WriteFile("bin/slow-clean", "#!/bin/sh\nexec 2>/dev/null\ntouch '" + started + "'\nexec sleep 600\n").string();
  ASSERT_EQ(::chmod(filter.c_str(), 0755), 0);
  // The user's config, which the workspace's git reads and the fixture's
  // own commands do not.
  dir.WriteFile("home/.gitconfig", "[filter \"slow\"]\n\tclean = " + filter + "\n");
  Git("", {"init", "-q", "-b", "main", "repo"});
  dir.WriteFile("repo/a.slow", "a\n");
  CommitAll("repo", "base", "@1700000000 +0000");
  // Written inside .git rather than as a .gitattributes file, so the work tree gains no untracked
  // file.
  dir.WriteFile("repo/.git/info/attributes", "*.slow filter=slow\n");
  // The same content with a new time: status hashes it again, through the
  // filter.
  struct timespec times[2] = {{1800000000, 0}, {1800000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.Path("repo/a.slow").c_str(), times, 0), 0);

  Workspace ws = Ws("repo");
  auto [running, cancel] = base::WithCancel(ctx);
  std::thread canceller([&, cancel = cancel] {
    // Cancelling before the marker exists could end git before any filter had started, and the
    // test would show nothing. If the wait runs out, cancel is still called, so Status does not
    // sit through the filter's sleep.
    EXPECT_TRUE(testkit::Eventually([&] { return std::filesystem::exists(started); })) << "the filter never ran";
    cancel();
  });
  auto st = ws.Status(running);
  // Join before any ASSERT: a fatal check returns from the test, and destroying a thread that is
  // still joinable ends the whole program.
  canceller.join();
  // git was killed: the status fails with git's end.
  ASSERT_FALSE(st.ok());
  // A killed git leaves no message of its own, so GitError falls back on the run error, which
  // names the signal.
  EXPECT_EQ(st.error().Message(), "git status: signal: killed");
  std::vector<std::string> left;
  // Killed processes take a moment to vanish from /proc, hence the polling. The last listing stays
  // in left, for the failure message and the clean-up below.
  EXPECT_TRUE(testkit::Eventually([&] { return (left = ProcessesIn(dir.path())).empty(); }))
      << "still running: " << testing::PrintToString(left);
  // Whatever stayed goes now.
  for (const std::string& p : left) ::kill(std::stoi(p), SIGKILL);
}

// With no HEAD to compare with, Status adds up two numstat runs: the index against nothing, then
// the work tree against the index. Both rows of a.txt look up the same path in the summed counts,
// so each shows 2 + 1 = 3.
TEST_F(GitTest, RepositoryWithoutCommits) {
  Git("", {"init", "-q", "-b", "trunk", "repo"});
  dir.WriteFile("repo/a.txt", "1\n2\n");
  Git("repo", {"add", "a.txt"});
  dir.WriteFile("repo/a.txt", "1\n2\n3\n");
  dir.WriteFile("repo/u.txt", "u\n");
  Workspace ws = Ws("repo");
  auto st = ws.Status(ctx);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->Repo);
  // Before the first commit the header reads "No commits yet on trunk", which the parser handles
  // apart from the usual form.
  EXPECT_EQ(st->Branch, "trunk");
  EXPECT_FALSE(st->HasHead);
  EXPECT_TRUE(st->Commits.empty());
  // Staged (2 lines) and unstaged (1 line) counts are added together.
  EXPECT_EQ(st->Changes, (std::vector<Change>{{"a.txt", kStaged, 'A', 3, 0, false},
                                               {"a.txt", kChanged, 'M', 3, 0, false},
                                               {"u.txt", kUntracked, '?', 1, 0, false}}));

  // Without a commit both sections diff the index.
  for (const Change& c : st->Changes) {
    Text d = ws.Diff(ctx, c, st->HasHead);
    EXPECT_TRUE(d.err.ok()) << d.err.Message();
    if (c.Kind == '?') {
      EXPECT_EQ(d.text, ws.UntrackedDiff("u.txt").text);
    } else {
      EXPECT_NE(d.text.find("+2\n"), std::string::npos) << d.text;
      EXPECT_EQ(d.text.find("+3\n"), std::string::npos) << d.text;
    }
  }
  auto all = ws.WorkingTreeDiff(ctx, *st);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  // The tracked diff comes first, then each untracked file in the order of the status.
  EXPECT_EQ(*all, Git("repo", {"diff", "--cached"}) + ws.UntrackedDiff("u.txt").text);
}

// Each file stands for one case: changed, staged and changed again, renamed, deleted, binary,
// emptied, or with a name that is easily misread. The second half of the setup edits them after
// two commits.
TEST_F(GitTest, StatusOfAWorkingTree) {
  Git("", {"init", "-q", "-b", "main", "repo"});
  dir.WriteFile("repo/mod.c", "1\n2\n3\n");
  dir.WriteFile("repo/both.c", "a\n");
  dir.WriteFile("repo/old name.txt", "same\ncontent\nhere\n");
  dir.WriteFile("repo/gone.txt", "g\nh\n");
  dir.WriteFile("repo/-dash.txt", "d\n");
  // The explicit length keeps the zero bytes, where a plain C string would stop at the first.
  // Those bytes are what makes the file binary.
  dir.WriteFile("repo/img.bin", std::string("\x89PNG\0\0\1", 7));
  dir.WriteFile("repo/space dir/f.txt", "s\n");
  dir.WriteFile("repo/ünï.txt", "u\n");
  CommitAll("repo", "first\n\nbody text", "@1700000000 +0000");
  dir.WriteFile("repo/mod.c", "1\n2\n3\n4\n");
  CommitAll("repo", "second", "@1700003600 +0000");

  dir.WriteFile("repo/mod.c", "1\nX\n3\n4\n");
  // Three versions of both.c now arise: "a" in HEAD, "a b" in the index and "a b c" in the work
  // tree. Counts are taken against HEAD, so its staged row shows 2 added lines too, not 1.
  dir.WriteFile("repo/both.c", "a\nb\n");
  Git("repo", {"add", "both.c"});
  dir.WriteFile("repo/both.c", "a\nb\nc\n");
  // A rename puts the old path in a record of its own after the new one, in both the status and
  // the numstat output. Parsers that failed to skip it would take it for another entry.
  Git("repo", {"mv", "old name.txt", "new name.txt"});
  std::filesystem::remove(dir.Path("repo/gone.txt"));
  dir.WriteFile("repo/-dash.txt", "d\ne\n");
  dir.WriteFile("repo/img.bin", std::string("\x89PNG\0\0\2", 7));
  dir.WriteFile("repo/space dir/f.txt", "");
  dir.WriteFile("repo/ünï.txt", "u\nv\n");
  dir.WriteFile("repo/newdir/a.txt", "1\n2\n");
  // git reports the new folder as the single entry "newdir/", and its count is the sum over the
  // files below: 2 for a.txt plus 1 here, as a last line without a newline still counts.
  dir.WriteFile("repo/newdir/sub/b.txt", "no newline");
  dir.WriteFile("repo/-lead.txt", "x\ny");
  dir.WriteFile("repo/Zeta.bin", std::string("z\0", 2));

  Workspace ws = Ws("repo");
  auto st = ws.Status(ctx);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->Repo);
  EXPECT_EQ(st->Branch, "main");
  EXPECT_EQ(st->Ahead, 0);
  EXPECT_TRUE(st->HasHead);
  // Sections come in the order staged, changed, untracked. Within one, folders lead, so "newdir/"
  // stands before "-lead.txt", and the rest sort by lower-cased path. A tracked binary file has -1
  // for both counts because numstat prints dashes for it; an untracked one stays at 0 with the
  // flag set.
  std::vector<Change> want = {
      {"both.c", kStaged, 'M', 2, 0, false},
      {"new name.txt", kStaged, 'R', 0, 0, false},
      {"-dash.txt", kChanged, 'M', 1, 0, false},
      {"both.c", kChanged, 'M', 2, 0, false},
      {"gone.txt", kChanged, 'D', 0, 2, false},
      {"img.bin", kChanged, 'M', -1, -1, true},
      {"mod.c", kChanged, 'M', 1, 1, false},
      {"space dir/f.txt", kChanged, 'M', 0, 1, false},
      {"ünï.txt", kChanged, 'M', 1, 0, false},
      {"newdir/", kUntracked, '?', 3, 0, false},
      {"-lead.txt", kUntracked, '?', 2, 0, false},
      {"Zeta.bin", kUntracked, '?', 0, 0, true},
  };
  EXPECT_EQ(st->Changes, want);
  EXPECT_EQ(st->Sections(), (std::vector<Section>{kStaged, kChanged, kUntracked}));

  ASSERT_EQ(st->Commits.size(), 2u);
  // A reference into st, which must therefore not be reassigned while head is in use.
  const Commit& head = st->Commits[0];
  EXPECT_EQ(head.Hash, base::TrimSpace(Git("repo", {"rev-parse", "HEAD"})));
  EXPECT_EQ(head.Short, base::TrimSpace(Git("repo", {"rev-parse", "--short", "HEAD"})));
  EXPECT_EQ(head.Subject, "second");
  EXPECT_EQ(head.Author, "Ada Lovelace");
  EXPECT_EQ(head.When, base::Time::Unix(1700003600, 0));
  // The first commit also has a body; only its subject line is read.
  EXPECT_EQ(st->Commits[1].Subject, "first");
  EXPECT_EQ(st->Commits[1].When, base::Time::Unix(1700000000, 0));
  auto one = ws.Log(ctx, 1);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Hash, head.Hash);

  // The staged change diffs the index, the changed one the working tree
  // against HEAD; a path that looks like an option is still a path.
  struct DiffCase {
    Change change;
    // Text the diff must contain, and text it must not. The two both.c rows differ just here: the
    // staged one lacks "+c", the changed one has it.
    std::vector<std::string> has, lacks;
  } diffs[] = {
      {want[0], {"+b\n"}, {"+c\n"}},
      {want[3], {"+b\n", "+c\n"}, {}},
      {want[2], {"--- a/-dash.txt", "+e\n"}, {}},
      {want[7], {"--- a/space dir/f.txt", "-s\n"}, {}},
      {want[10], {"+++ b/-lead.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n"}, {}},
  };
  for (const DiffCase& c : diffs) {
    Text d = ws.Diff(ctx, c.change, true);
    EXPECT_TRUE(d.err.ok()) << d.err.Message();
    for (const auto& s : c.has) EXPECT_NE(d.text.find(s), std::string::npos) << c.change.Path << "\n" << d.text;
    for (const auto& s : c.lacks) EXPECT_EQ(d.text.find(s), std::string::npos) << c.change.Path << "\n" << d.text;
  }

  auto all = ws.WorkingTreeDiff(ctx, *st);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  // Without quotepath=off this git would print ünï.txt with escaped bytes, and the two texts would
  // differ. The untracked parts follow in status order, the folder first.
  EXPECT_EQ(*all, Git("repo", {"-c", "core.quotepath=off", "diff", "HEAD"}) + ws.UntrackedDiff("newdir/").text +
                      ws.UntrackedDiff("-lead.txt").text + ws.UntrackedDiff("Zeta.bin").text);
}

TEST_F(GitTest, Show) {
  Git("", {"init", "-q", "-b", "main", "repo"});
  dir.WriteFile("repo/a.txt", "a\n");
  CommitAll("repo", "subject line\n\nbody text", "@1700000000 +0000");
  Workspace ws = Ws("repo");
  std::string hash(base::TrimSpace(Git("repo", {"rev-parse", "HEAD"})));
  Text shown = ws.Show(ctx, hash);
  ASSERT_TRUE(shown.err.ok()) << shown.err.Message();
  EXPECT_TRUE(shown.text.starts_with("commit " + hash + "\nAuthor: Ada Lovelace\nDate:   ")) << shown.text;
  // The message is indented by four spaces, its empty middle line included, as the format's
  // %w(0,4,4) asks.
  EXPECT_NE(shown.text.find("\n\n    subject line\n    \n    body text\n"), std::string::npos) << shown.text;
  // git leaves out a line count of 1 in a hunk header, so this reads "+1", where UntrackedDiff
  // would write "+1,1".
  EXPECT_NE(shown.text.find("+++ b/a.txt\n@@ -0,0 +1 @@\n+a\n"), std::string::npos) << shown.text;

  Text bad = ws.Show(ctx, "no-such-rev");
  EXPECT_TRUE(bad.err.Message().starts_with("git show: fatal: ambiguous argument 'no-such-rev'"))
      << bad.err.Message();
  // A revision is never taken as an option.
  std::string target = dir.Path("written").string();
  // Show puts --end-of-options before the revision, so git looks for a revision of this odd name,
  // fails, and writes no file.
  Text option = ws.Show(ctx, "--output=" + target);
  EXPECT_TRUE(option.err.Message().starts_with("git show: fatal: ")) << option.err.Message();
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("repo/written")));
}

TEST_F(GitTest, BranchAgainstUpstream) {
  // The upstream is a bare repository, as a server holds it; another
  // clone pushes the commit the workspace is behind by.
  Git("", {"init", "-q", "-b", "main", "first"});
  dir.WriteFile("first/a.txt", "a\n");
  CommitAll("first", "base", "@1700000000 +0000");
  Git("", {"clone", "-q", "--bare", "first", "upstream.git"});
  Git("", {"clone", "-q", "upstream.git", "down"});
  Git("", {"clone", "-q", "upstream.git", "other"});
  dir.WriteFile("down/b.txt", "b\n");
  CommitAll("down", "local 1", "@1700000100 +0000");
  dir.WriteFile("down/c.txt", "c\n");
  CommitAll("down", "local 2", "@1700000200 +0000");
  dir.WriteFile("other/d.txt", "d\n");
  CommitAll("other", "remote", "@1700000300 +0000");
  Git("other", {"push", "-q", "origin", "main"});
  // Fetch moves only the remote-tracking branch. The local one stays put, which is what leaves it
  // behind by one.
  Git("down", {"fetch", "-q"});

  Workspace ws = Ws("down");
  auto st = ws.Status(ctx);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Branch, "main");
  // Read from a header of the form "main...origin/main [ahead 2, behind 1]": the branch name ends
  // at the three dots, and the bracketed parts give the two numbers.
  EXPECT_EQ(st->Ahead, 2);
  EXPECT_EQ(st->Behind, 1);
  EXPECT_FALSE(st->Dirty());
  // The shared base and the two local commits. The remote one has been fetched but is not
  // reachable from HEAD, so the log leaves it out.
  EXPECT_EQ(st->Commits.size(), 3u);

  Git("down", {"checkout", "-q", "--detach"});
  st = ws.Status(ctx);
  ASSERT_TRUE(st.ok());
  // A detached header reads "HEAD (no branch)". The parser takes the first word as the branch and
  // finds no counts in the rest.
  EXPECT_EQ(st->Branch, "HEAD");
  EXPECT_EQ(st->Ahead, 0);
  EXPECT_EQ(st->Behind, 0);
}

// A repository whose configuration names a program at every point where git
// can run one, each leaving a marker file when it runs.
class ArmedRepoTest : public GitTest {
 protected:
  // All adding and committing is done before the programs are configured, so the setup leaves no
  // markers. The marker and script folders lie beside the repository, where they cannot turn up as
  // untracked files.
  void Arm(const std::string& rel) {
    std::string markers = dir.MakeDir(rel + "-markers").string();
    Git("", {"init", "-q", "-b", "main", rel});
    dir.WriteFile(rel + "/same.txt", "same\n");
    dir.WriteFile(rel + "/mod.txt", "1\n2\n");
    dir.WriteFile(rel + "/staged.txt", "s\n");
    CommitAll(rel, "base", "@1700000000 +0000");
    dir.WriteFile(rel + "/mod.txt", "1\n2\n3\n");
    dir.WriteFile(rel + "/staged.txt", "s\nt\n");
    Git(rel, {"add", "staged.txt"});
    dir.WriteFile(rel + "/new.txt", "n\n");

    // Each script touches a marker bearing its own name, then copies its input to its output, so
    // that as a clean filter it leaves the content unchanged.
    auto script = [&](const std::string& name) {
      std::string path = dir.WriteFile(rel + "-bin/" + name, "#!/bin/sh\ntouch '" + markers + "/" + name +
                                                                 "'\ncat\n").string();
      ::chmod(path.c_str(), 0755);
      return path;
    };
    Git(rel, {"config", "core.fsmonitor", script("fsmonitor")});
    Git(rel, {"config", "filter.mark.clean", script("clean")});
    Git(rel, {"config", "filter.mark.smudge", script("smudge")});
    // For a required filter git treats a missing command as an error. Emptying the commands is
    // therefore not enough, and the workspace's git must also set this to false or its diffs would
    // fail.
    Git(rel, {"config", "filter.mark.required", "true"});
    // A second driver, defined by process alone, so more than one name has to be overridden. The
    // files made here all end in .txt, so it applies to none of them.
    Git(rel, {"config", "filter.other.process", script("process")});
    Git(rel, {"config", "diff.mark.textconv", script("textconv")});
    Git(rel, {"config", "diff.mark.command", script("diffcommand")});
    Git(rel, {"config", "diff.external", script("external")});
    Git(rel, {"config", "log.showSignature", "true"});
    Git(rel, {"config", "gpg.program", script("gpg")});
    dir.WriteFile(rel + "/.git/info/attributes", "*.txt filter=mark diff=mark\n*.dat filter=other\n");
    std::string hook = dir.WriteFile(rel + "/.git/hooks/post-index-change", "#!/bin/sh\ntouch '" + markers +
                                                                               "/post-index-change'\n").string();
    ::chmod(hook.c_str(), 0755);
    // same.txt keeps its content with a new time, so a status has to hash
    // it again (through the clean filter, were it run).
    struct timespec times[2] = {{1800000000, 0}, {1800000000, 0}};
    ::utimensat(AT_FDCWD, dir.Path(rel + "/same.txt").c_str(), times, 0);
  }
  std::vector<std::string> Markers(const std::string& rel) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path(rel + "-markers")))
      out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ArmedRepoTest, RunsNothingTheRepositoryNames) {
  // The fixture is armed: git's own commands run the programs.
  Arm("plain");
  // Without this check on a twin repository, the empty marker list at the end would prove nothing,
  // as the scripts might not work at all.
  Git("plain", {"status", "--porcelain"});
  // An external diff command would take the place of the built-in diff and its textconv step.
  // Shutting it out here lets textconv run; the next command lets the external one run.
  Git("plain", {"diff", "--no-ext-diff", "HEAD"});
  Git("plain", {"diff", "HEAD"});
  std::vector<std::string> fired = Markers("plain");
  for (const char* m : {"clean", "fsmonitor", "post-index-change", "textconv", "diffcommand"})
    EXPECT_NE(std::find(fired.begin(), fired.end(), m), fired.end()) << m;

  Arm("repo");
  Workspace ws = Ws("repo");
  // Inherited settings would hide the untracked file and point git at
  // another repository; both are dropped.
  ScopedEnv params("GIT_CONFIG_PARAMETERS", "'status.showuntrackedfiles'='no'");
  // These are set only after Arm, because the fixture's own git inherits them and would have
  // worked on the other repository.
  ScopedEnv git_dir("GIT_DIR", dir.Path("plain/.git").c_str());
  ScopedEnv index("GIT_INDEX_FILE", dir.Path("plain/.git/index").c_str());
  ScopedEnv work_tree("GIT_WORK_TREE", dir.Path("plain").c_str());
  // Two rounds, so that nothing the first leaves behind may alter the second.
  for (int round = 0; round < 2; ++round) {
    auto st = ws.Status(ctx);
    ASSERT_TRUE(st.ok()) << st.error().Message();
    EXPECT_EQ(st->Changes, (std::vector<Change>{{"staged.txt", kStaged, 'M', 1, 0, false},
                                                 {"mod.txt", kChanged, 'M', 1, 0, false},
                                                 {"new.txt", kUntracked, '?', 1, 0, false}}));
    ASSERT_EQ(st->Commits.size(), 1u);
    for (const Change& c : st->Changes) {
      Text d = ws.Diff(ctx, c, true);
      EXPECT_TRUE(d.err.ok()) << c.Path << ": " << d.err.Message();
      // Holds for all three rows, since UntrackedDiff writes the same kind of header for new.txt
      // as git does for tracked files.
      EXPECT_NE(d.text.find("+++ b/" + c.Path), std::string::npos) << d.text;
    }
    auto all = ws.WorkingTreeDiff(ctx, *st);
    ASSERT_TRUE(all.ok()) << all.error().Message();
    EXPECT_NE(all->find("+3\n"), std::string::npos) << *all;
    Text shown = ws.Show(ctx, st->Commits[0].Hash);
    EXPECT_TRUE(shown.err.ok()) << shown.err.Message();
    EXPECT_NE(shown.text.find("+++ b/same.txt"), std::string::npos) << shown.text;
    auto log = ws.Log(ctx, 5);
    EXPECT_TRUE(log.ok());
  }
  // One check covers every status, diff, show and log call above; a single marker would name the
  // program that ran.
  EXPECT_EQ(Markers("repo"), std::vector<std::string>{});
}

// Only the repository's own drivers are switched off, including one from a
// file its config includes; a driver of the user's global config keeps
// running, as it does for the user's own git.
TEST_F(ArmedRepoTest, TheUsersOwnFiltersStay) {
  std::string markers = dir.MakeDir("markers").string();
  auto script = [&](const std::string& name) {
    std::string path = dir.WriteFile("bin/" + name, "#!/bin/sh\ntouch '" + markers + "/" + name + "'\ncat\n").string();
    ::chmod(path.c_str(), 0755);
    return path;
  };
  // The user's config in the home folder (the fixture's own git commands
  // read none; the workspace's git reads it).
  dir.WriteFile("home/.gitconfig", "[filter \"mine\"]\n\tclean = " + script("global-clean") + "\n");
  Git("", {"init", "-q", "-b", "main", "repo"});
  dir.WriteFile("repo/a.mine", "a\n");
  dir.WriteFile("repo/b.inc", "b\n");
  CommitAll("repo", "base", "@1700000000 +0000");
  dir.WriteFile("repo/.git/extra.cfg", "[filter \"inc\"]\n\tclean = " + script("included-clean") + "\n");
  // The path is relative to the config file holding it, so it points to .git/extra.cfg. Included
  // settings keep the scope of the including file, which is how the filter listing knows this
  // driver for the repository's own.
  Git("repo", {"config", "include.path", "extra.cfg"});
  dir.WriteFile("repo/.git/info/attributes", "*.mine filter=mine\n*.inc filter=inc\n");
  struct timespec times[2] = {{1800000000, 0}, {1800000000, 0}};
  // New times with unchanged content make status hash both files, so each driver gets its chance
  // to run.
  for (const char* f : {"repo/a.mine", "repo/b.inc"}) ::utimensat(AT_FDCWD, dir.Path(f).c_str(), times, 0);
  auto st = Ws("repo").Status(ctx);
  ASSERT_TRUE(st.ok()) << st.error().Message();
  std::vector<std::string> fired;
  for (const auto& e : std::filesystem::directory_iterator(markers)) fired.push_back(e.path().filename().string());
  EXPECT_EQ(fired, std::vector<std::string>{"global-clean"});
}

// Rests on GIT_OPTIONAL_LOCKS=0 in the workspace's environment. Without it, a status that
// refreshes the index could hold index.lock just when a commit wants it, and that commit would
// fail.
TEST_F(GitTest, StatusNeverMeetsTheUsersIndexLock) {
  Git("", {"init", "-q", "-b", "main", "repo"});
  dir.WriteFile("repo/a.txt", "0\n");
  dir.WriteFile("repo/u.txt", "u\n");
  Git("repo", {"add", "a.txt"});
  Git("repo", {"commit", "-q", "-m", "0"});
  Workspace ws = Ws("repo");
  std::atomic<bool> done{false};
  std::atomic<int> statuses{0};
  // Each Status copies the process environment, so the environment must not change while this
  // thread runs. That rules out CommitAll in the loop below, as it sets variables.
  std::thread ticker([&] {
    while (!done) {
      auto st = ws.Status(ctx);
      EXPECT_TRUE(st.ok() && st->Repo);
      ++statuses;
    }
  });
  // The user's own commits, each taking index.lock, beside the statuses.
  std::vector<std::string> failures;
  for (int i = 1; i <= 25; ++i) {
    dir.WriteFile("repo/a.txt", std::to_string(i) + "\n");
    // Run directly rather than through the Git helper, so that both output streams of a failed
    // commit are kept for the check at the end.
    base::os::Cmd commit("git", {"commit", "-q", "-a", "-m", std::to_string(i)});
    commit.dir = dir.Path("repo").string();
    base::os::CmdOutput out = commit.CombinedOutput();
    if (!out.ok()) failures.push_back(out.output);
  }
  // Let at least one status overlap before stopping.
  while (statuses.load() < 2) std::this_thread::yield();
  // Must be set before the join, or the ticker would loop for good.
  done = true;
  ticker.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  // The initial commit plus the 25 from the loop.
  EXPECT_EQ(base::TrimSpace(Git("repo", {"rev-list", "--count", "HEAD"})), "26");
}

TEST_F(GitTest, UntrackedLineCountsAreKeptBetweenStatuses) {
  Git("", {"init", "-q", "-b", "main", "repo"});
  dir.WriteFile("repo/a.txt", "a\n");
  CommitAll("repo", "base", "@1700000000 +0000");
  dir.WriteFile("repo/u1.txt", "1\n2\n");
  dir.WriteFile("repo/u2.txt", "1\n");
  dir.WriteFile("repo/dir/x.txt", "1\n2\n3\n");
  Workspace ws = Ws("repo");
  // Status also works without a cache, counting afresh each time, so a null pointer here would
  // leave nothing to test.
  ASSERT_TRUE(ws.Lines);
  auto first = ws.Status(ctx);
  ASSERT_TRUE(first.ok());
  // One read each for u1.txt, u2.txt and dir/x.txt.
  EXPECT_EQ(ws.Lines->FilesRead(), 3);
  auto again = ws.Status(ctx);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Changes, first->Changes);
  // Size, device, inode and modification time are unchanged, so all three counts come from the
  // cache.
  EXPECT_EQ(ws.Lines->FilesRead(), 3);

  // The file grows from 2 to 8 bytes, so its key differs even if the clock has not moved on
  // between the two writes.
  dir.WriteFile("repo/u2.txt", "1\n2\n3\n4\n");
  std::filesystem::remove(dir.Path("repo/u1.txt"));
  auto changed = ws.Status(ctx);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->Changes, (std::vector<Change>{{"dir/", kUntracked, '?', 3, 0, false},
                                                    {"u2.txt", kUntracked, '?', 4, 0, false}}));
  // Only u2.txt is read again: 3 + 1 = 4.
  EXPECT_EQ(ws.Lines->FilesRead(), 4);
  // The file that left is forgotten.
  EXPECT_EQ(ws.Lines->Size(), 2u);
}

}  // namespace
}  // namespace nadro::workspace
