// The git operations against real repositories made by the git executable.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/os/exec.h"
#include "base/unicode.h"
#include "internal/workspace/workspace.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::workspace {
namespace {

using testkit::ScopedEnv;

class GitTest : public ::testing::Test {
 protected:
  void SetUp() override { ceiling_.emplace("GIT_CEILING_DIRECTORIES", dir.path().c_str()); }

  // Runs git in dir/rel (the test's own setup), failing the test on error.
  std::string Git(const std::string& rel, std::vector<std::string> args) {
    base::os::Cmd cmd("git", std::move(args));
    cmd.dir = rel.empty() ? dir.path().string() : dir.Path(rel).string();
    base::os::CmdOutput out = cmd.Output();
    EXPECT_TRUE(out.ok()) << cmd.args[1] << ": " << out.err.Message();
    return out.output;
  }
  void CommitAll(const std::string& rel, const std::string& message, const char* when) {
    ScopedEnv date("GIT_COMMITTER_DATE", when), author_date("GIT_AUTHOR_DATE", when);
    Git(rel, {"add", "-A"});
    Git(rel, {"commit", "-q", "-m", message});
  }
  Workspace Ws(const std::string& rel) {
    auto w = Open(dir.Path(rel).string());
    EXPECT_TRUE(w.ok());
    return w.value_or(Workspace{});
  }

  // Nothing of the user's or the machine's git configuration applies.
  ScopedEnv global_{"GIT_CONFIG_GLOBAL", "/dev/null"}, system_{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv an_{"GIT_AUTHOR_NAME", "Ada Lovelace"}, ae_{"GIT_AUTHOR_EMAIL", "ada@example.com"};
  ScopedEnv cn_{"GIT_COMMITTER_NAME", "Ada Lovelace"}, ce_{"GIT_COMMITTER_EMAIL", "ada@example.com"};
  testkit::TempDir dir{"ws-git"};
  std::optional<ScopedEnv> ceiling_;
  base::Context ctx;
};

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
  EXPECT_TRUE(log.error().Message().starts_with("git log: fatal: not a git repository")) << log.error().Message();

  Git("", {"init", "-q", "-b", "main", "repo"});
  dir.WriteFile("repo/a.txt", "a\n");
  ScopedEnv no_path("PATH", dir.MakeDir("empty-bin").c_str());
  auto missing = Ws("repo").Status(ctx);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->Repo);
  auto log_missing = Ws("repo").Log(ctx, 5);
  ASSERT_FALSE(log_missing.ok());
  EXPECT_EQ(log_missing.error().Message(), "git log: exec: \"git\": executable file not found in $PATH");
  EXPECT_TRUE(base::Is(log_missing.error(), base::os::ErrNotFound));
}

TEST_F(GitTest, EndedContext) {
  Git("", {"init", "-q", "-b", "main", "repo"});
  Workspace ws = Ws("repo");
  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  auto st = ws.Status(cancelled);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(base::Is(st.error(), base::Canceled)) << st.error().Message();
  EXPECT_TRUE(st.error().Message().starts_with("git status: ")) << st.error().Message();
  // A passed deadline is not a cancellation: the status is only empty.
  auto [late, stop] = base::WithTimeout(ctx, std::chrono::nanoseconds(0));
  auto timed_out = ws.Status(late);
  ASSERT_TRUE(timed_out.ok());
  EXPECT_FALSE(timed_out->Repo);
  stop();
}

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
  EXPECT_EQ(*all, Git("repo", {"diff", "--cached"}) + ws.UntrackedDiff("u.txt").text);
}

TEST_F(GitTest, StatusOfAWorkingTree) {
  Git("", {"init", "-q", "-b", "main", "repo"});
  dir.WriteFile("repo/mod.c", "1\n2\n3\n");
  dir.WriteFile("repo/both.c", "a\n");
  dir.WriteFile("repo/old name.txt", "same\ncontent\nhere\n");
  dir.WriteFile("repo/gone.txt", "g\nh\n");
  dir.WriteFile("repo/-dash.txt", "d\n");
  dir.WriteFile("repo/img.bin", std::string("\x89PNG\0\0\1", 7));
  dir.WriteFile("repo/space dir/f.txt", "s\n");
  dir.WriteFile("repo/ünï.txt", "u\n");
  CommitAll("repo", "first\n\nbody text", "@1700000000 +0000");
  dir.WriteFile("repo/mod.c", "1\n2\n3\n4\n");
  CommitAll("repo", "second", "@1700003600 +0000");

  dir.WriteFile("repo/mod.c", "1\nX\n3\n4\n");
  dir.WriteFile("repo/both.c", "a\nb\n");
  Git("repo", {"add", "both.c"});
  dir.WriteFile("repo/both.c", "a\nb\nc\n");
  Git("repo", {"mv", "old name.txt", "new name.txt"});
  std::filesystem::remove(dir.Path("repo/gone.txt"));
  dir.WriteFile("repo/-dash.txt", "d\ne\n");
  dir.WriteFile("repo/img.bin", std::string("\x89PNG\0\0\2", 7));
  dir.WriteFile("repo/space dir/f.txt", "");
  dir.WriteFile("repo/ünï.txt", "u\nv\n");
  dir.WriteFile("repo/newdir/a.txt", "1\n2\n");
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
  const Commit& head = st->Commits[0];
  EXPECT_EQ(head.Hash, base::TrimSpace(Git("repo", {"rev-parse", "HEAD"})));
  EXPECT_EQ(head.Short, base::TrimSpace(Git("repo", {"rev-parse", "--short", "HEAD"})));
  EXPECT_EQ(head.Subject, "second");
  EXPECT_EQ(head.Author, "Ada Lovelace");
  EXPECT_EQ(head.When, base::Time::Unix(1700003600, 0));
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
  EXPECT_NE(shown.text.find("\n\n    subject line\n    \n    body text\n"), std::string::npos) << shown.text;
  EXPECT_NE(shown.text.find("+++ b/a.txt\n@@ -0,0 +1 @@\n+a\n"), std::string::npos) << shown.text;

  Text bad = ws.Show(ctx, "no-such-rev");
  EXPECT_TRUE(bad.err.Message().starts_with("git show: fatal: ambiguous argument 'no-such-rev'"))
      << bad.err.Message();
  // A revision is never taken as an option.
  std::string target = dir.Path("written").string();
  Text option = ws.Show(ctx, "--output=" + target);
  EXPECT_FALSE(option.err.ok());
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(GitTest, BranchAgainstUpstream) {
  Git("", {"init", "-q", "-b", "main", "up"});
  dir.WriteFile("up/a.txt", "a\n");
  CommitAll("up", "base", "@1700000000 +0000");
  Git("", {"clone", "-q", "up", "down"});
  dir.WriteFile("down/b.txt", "b\n");
  CommitAll("down", "local 1", "@1700000100 +0000");
  dir.WriteFile("down/c.txt", "c\n");
  CommitAll("down", "local 2", "@1700000200 +0000");
  dir.WriteFile("up/d.txt", "d\n");
  CommitAll("up", "remote", "@1700000300 +0000");
  Git("down", {"fetch", "-q"});

  Workspace ws = Ws("down");
  auto st = ws.Status(ctx);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Branch, "main");
  EXPECT_EQ(st->Ahead, 2);
  EXPECT_EQ(st->Behind, 1);
  EXPECT_FALSE(st->Dirty());
  EXPECT_EQ(st->Commits.size(), 3u);

  Git("down", {"checkout", "-q", "--detach"});
  st = ws.Status(ctx);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Branch, "HEAD");
  EXPECT_EQ(st->Ahead, 0);
  EXPECT_EQ(st->Behind, 0);
}

}  // namespace
}  // namespace nadro::workspace
