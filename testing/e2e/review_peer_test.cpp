// A diff review in the running app, against the test daemon on the fixed
// port serving a real git repository's diff viewer: the rail's Diff tab
// lists the changed file, a click opens its review in the preview panel, a
// drag of the comment button over three lines, typing and Ctrl+Enter give
// card "1", and the next prompt typed in the composer reaches the daemon as
// the comment quoted above the prompt. Escape then closes the review.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/json/json.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/comments.h"
#include "internal/logic/quotes.h"
#include "testing/daemon/gitdiff.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/temp_dir.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using namespace std::chrono_literals;

// One tmux window running claude in session s1, in the repository's folder.
std::string tree(const std::string& cwd) {
  return R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
         R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
         R"("title":"Fix the login bug","cwd":")" +
         cwd +
         R"(","paneCount":1,)"
         R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";
}

std::string numbered(int n, int changed) {
  std::string s;
  for (int i = 1; i <= n; i++) s += (i == changed ? "CHANGED " : "line ") + std::to_string(i) + "\n";
  return s;
}

bool xdo(const std::string& args) { return testkit::display::Shared().Run("xdotool " + args) == 0; }
std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

class ReviewRunning : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    // The repository: a.txt committed with 60 lines, then line 30 changed
    // in the working tree.
    const std::string q = ShellQuote(repo.path().string());
    auto git = [&](const std::string& args) {
      return std::system(("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C " + q + " " + args).c_str());
    };
    ASSERT_EQ(git("init -q"), 0);
    ASSERT_EQ(git("config user.email t@example.com"), 0);
    ASSERT_EQ(git("config user.name T"), 0);
    repo.WriteFile("a.txt", numbered(60, 0));
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git("commit -qm one"), 0);
    repo.WriteFile("a.txt", numbered(60, 30));
  }
  static std::string ShellQuote(const std::string& s) { return testkit::daemon::ShellQuote(s); }

  Home home;
  TempDir repo{"e2e-review-repo"};
  // Serves the repository where the test daemon's diff viewer lives; made
  // once the daemon is, kept for the test.
  std::unique_ptr<testkit::daemon::GitDiff> viewer;
};

TEST_P(ReviewRunning, ACommentOnAChangedFileGoesQuotedWithThePrompt) {
  const std::string theme = GetParam();
  fs::path data = home.Path("data");
  home.Seed("data/settings.json", R"({"nadro.theme": ")" + theme + R"("})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [this](PortDaemon& d) {
                   d.Events().Greeting({kGateway, tree(repo.path().string())});
                   d.Transcripts().SetRows(
                       "s1", {R"({"kind":"agent-text","id":"a1","createdAt":1700000001000,"text":"I changed line 30."})"});
                   d.Scripts().Script("/v1/prompt", daemon::Reply::Json(200, "{}"));
                   viewer = std::make_unique<testkit::daemon::GitDiff>(d.Scripts(), "/diff/1/", repo.path().string());
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();

  // The agent's conversation, so comments have a composer to go to.
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Fix the login bug"));
  ASSERT_TRUE(app.WaitFor("entry", "Message")) << app.Tree();

  // The rail's Diff tab lists the changed file; a click opens its review.
  ASSERT_TRUE(app.WaitFor("page tab", "Diff")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Diff"));
  ASSERT_TRUE(app.WaitFor("", "a.txt")) << app.Tree();
  app.Screenshot("review-rail-diff-tab-" + theme);
  ASSERT_TRUE(app.Click("", "a.txt"));
  // The preview is titled by the file.
  EXPECT_TRUE(app.WaitFor("", "diff · a.txt")) << app.Tree();
  // Side by side with the conversation, so the composer stays in view.
  const std::string sideBySide = nadro::i18n::Translate("en", "embed.sideBySide", nullptr);
  ASSERT_TRUE(app.WaitFor("push button", sideBySide)) << app.Tree();
  ASSERT_TRUE(app.Click("push button", sideBySide));
  ASSERT_TRUE(Eventually([&] { return internal::FindShown(app.Pid(), "entry", "Message").has_value(); }))
      << app.Tree();
  std::optional<internal::Rect> list;
  ASSERT_TRUE(Eventually([&] {
    list = internal::FindShown(app.Pid(), "", "Diff");
    // The tab is small; the review's list fills the panel.
    return list && list->w > 300;
  })) << app.Tree();
  EXPECT_FALSE(d.Requests("/diff/1/api/state").empty());
  ASSERT_TRUE(viewer->WaitListeners(1)) << "the review never listened for changes";
  app.Screenshot("review-diff-open-" + theme);

  // The file's header (34), the collapsed first gap (32), then new lines
  // 27, 28 and 29 at 18 points each. Hovering shows the line's comment
  // button (one per side when split: the rightmost is the new side's); the
  // drag goes down over three lines.
  auto rowY = [&](int k) { return list->y + 34 + 32 + 18 * k + 9; };
  const int hx = list->x + list->w * 3 / 4;
  ASSERT_TRUE(xdo("mousemove " + at(hx, rowY(0))));
  std::optional<internal::Rect> btn;
  ASSERT_TRUE(Eventually([&] {
    for (const internal::Rect& r : internal::AllShown(app.Pid(), "push button", "Comment"))
      if (!btn || r.x > btn->x) btn = r;
    return btn.has_value();
  })) << "hovering a line shows no comment button\n"
      << app.Tree();
  const int bx = btn->x + btn->w / 2;
  ASSERT_TRUE(xdo("mousemove " + at(bx, rowY(0)) + " mousedown 1 sleep 0.05 mousemove " + at(bx, rowY(1)) +
                  " sleep 0.05 mousemove " + at(bx, rowY(2)) + " sleep 0.05 mouseup 1"));
  ASSERT_TRUE(app.WaitFor("", "Add a comment…")) << "no editor after the drag\n" << app.Tree();
  ASSERT_TRUE(app.Type("three lines"));
  // Ctrl+Return saves what the editor holds: it waits for the last key.
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& t : internal::FocusedFieldTexts(app.Pid()))
      if (t == "three lines") return true;
    return false;
  })) << app.Tree();
  ASSERT_TRUE(app.Key("ctrl+Return"));
  ASSERT_TRUE(app.WaitFor("", "three lines")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "1")) << "the card is not numbered 1\n" << app.Tree();
  app.Screenshot("review-diff-card-" + theme);

  // The agent edits line 10 too and the daemon sends "change": the open
  // review refetches and shows the second hunk in place. The gaps above
  // the hunks (lines 1–6 and 14–26) are short enough to show whole, so the
  // collapsed 26 lines are gone; the trailing 27 stay collapsed, and the
  // card stays.
  ASSERT_TRUE(app.WaitFor("", "26 unmodified lines")) << app.Tree();
  const size_t fetched = d.Requests("/diff/1/api/state").size();
  std::string edited = numbered(60, 30);
  edited.replace(edited.find("line 10\n"), 7, "EDITED 10");
  repo.WriteFile("a.txt", edited);
  viewer->Push("change");
  ASSERT_TRUE(Eventually([&] { return d.Requests("/diff/1/api/state").size() > fetched; }))
      << "the change event brought no new fetch";
  ASSERT_TRUE(app.WaitFor("table row", "10 EDITED 10")) << "the review does not show the edit\n" << app.Tree();
  EXPECT_TRUE(app.WaitFor("table row", "10 line 10")) << "the old line 10 is not shown deleted\n" << app.Tree();
  EXPECT_FALSE(internal::Find(app.Pid(), "", "26 unmodified lines").has_value()) << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "27 unmodified lines")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "three lines")) << "the card did not survive the reload\n" << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "1")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("table", "Diff")) << "the review was replaced\n" << app.Tree();
  app.Screenshot("review-diff-after-change-" + theme);

  // The prompt goes with the comment quoted above it.
  ASSERT_TRUE(app.Click("entry", "Message"));
  ASSERT_TRUE(app.Type("please fix these"));
  app.Screenshot("review-composer-with-comment-" + theme);
  ASSERT_TRUE(app.Key("Return"));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/prompt").empty(); })) << app.Tree();
  auto sent = d.Requests("/v1/prompt");
  ASSERT_EQ(sent.size(), 1u);
  struct prompt {
    std::string Text;
    static constexpr auto JsonMembers() { return json::Fields("prompt", json::Field("text", &prompt::Text)); }
  } p;
  ASSERT_FALSE(json::Unmarshal(sent[0].body, p)) << sent[0].body;
  nadro::logic::QuoteComment q;
  q.Quote = "File: a.txt:27-29\nDiff: unstaged changes\n```diff\n line 27\n line 28\n line 29\n```";
  q.Comment = "three lines";
  q.Code = nadro::logic::CodeLocation{"/diff/1/", "a.txt", "", "unstaged", {"additions", 27}, {"additions", 29}};
  EXPECT_EQ(p.Text, nadro::logic::FormatQuotedMessage({q}, "please fix these")) << sent[0].body;
  app.Screenshot("review-prompt-sent-" + theme);

  // Once a click on the rail took the focus from the composer, Escape
  // closes the review and leaves the rail.
  ASSERT_TRUE(app.Click("page tab", "Diff"));
  ASSERT_TRUE(internal::Find(app.Pid(), "table", "Diff").has_value()) << app.Tree();
  ASSERT_TRUE(app.Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return !internal::Find(app.Pid(), "table", "Diff").has_value(); }))
      << "Escape did not close the review\n"
      << app.Tree();
  EXPECT_TRUE(app.WaitFor("page tab", "Diff")) << "the rail went with the review\n" << app.Tree();
  app.Screenshot("review-closed-" + theme);
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A comment's chip in the composer opens the place it is anchored at: with
// the review closed, a click on the chip of the comment on lines 27 to 29
// opens the file's review again, beside the conversation, instead of the
// quote's card.
TEST_P(ReviewRunning, ACommentsChipReopensItsReview) {
  const std::string theme = GetParam();
  home.Seed("data/settings.json", R"({"nadro.theme": ")" + theme + R"("})");
  Options o;
  o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}};
  o.Daemon = DaemonChoice::Scripted;
  o.Prepare = [this](PortDaemon& d) {
    d.Events().Greeting({kGateway, tree(repo.path().string())});
    viewer = std::make_unique<testkit::daemon::GitDiff>(d.Scripts(), "/diff/1/", repo.path().string());
  };
  App app(home, o);
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(PickChat(app, "Fix the login bug"));
  ASSERT_TRUE(app.WaitFor("entry", "Message")) << app.Tree();

  // The review of a.txt beside the conversation; a comment on lines 27 to
  // 29 (the drag of the hovered line's comment button, as a user makes one).
  ASSERT_TRUE(app.WaitFor("page tab", "Diff")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Diff"));
  ASSERT_TRUE(app.WaitFor("", "a.txt")) << app.Tree();
  ASSERT_TRUE(app.Click("", "a.txt"));
  const std::string sideBySide = nadro::i18n::Translate("en", "embed.sideBySide", nullptr);
  ASSERT_TRUE(app.WaitFor("push button", sideBySide)) << app.Tree();
  ASSERT_TRUE(app.Click("push button", sideBySide));
  std::optional<internal::Rect> list;
  ASSERT_TRUE(Eventually([&] {
    list = internal::FindShown(app.Pid(), "", "Diff");
    return list && list->w > 300;
  })) << app.Tree();
  ASSERT_TRUE(app.WaitFor("", "26 unmodified lines")) << app.Tree();
  auto rowY = [&](int k) { return list->y + 34 + 32 + 18 * k + 9; };
  ASSERT_TRUE(xdo("mousemove " + at(list->x + list->w * 3 / 4, rowY(0))));
  std::optional<internal::Rect> btn;
  ASSERT_TRUE(Eventually([&] {
    for (const internal::Rect& r : internal::AllShown(app.Pid(), "push button", "Comment"))
      if (!btn || r.x > btn->x) btn = r;
    return btn.has_value();
  })) << app.Tree();
  const int bx = btn->x + btn->w / 2;
  ASSERT_TRUE(xdo("mousemove " + at(bx, rowY(0)) + " mousedown 1 sleep 0.05 mousemove " + at(bx, rowY(1)) +
                  " sleep 0.05 mousemove " + at(bx, rowY(2)) + " sleep 0.05 mouseup 1"));
  ASSERT_TRUE(app.WaitFor("", "Add a comment…")) << app.Tree();
  ASSERT_TRUE(app.Type("three lines"));
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& t : internal::FocusedFieldTexts(app.Pid()))
      if (t == "three lines") return true;
    return false;
  })) << app.Tree();
  ASSERT_TRUE(app.Key("ctrl+Return"));
  ASSERT_TRUE(app.WaitFor("", "three lines")) << app.Tree();

  // The review closed, the chip stays under the conversation.
  ASSERT_TRUE(app.Click("page tab", "Diff"));
  ASSERT_TRUE(app.Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return !internal::Find(app.Pid(), "table", "Diff").has_value(); })) << app.Tree();
  const std::string chip = nadro::logic::CodeLocationLabel("a.txt", "additions", 27, "additions", 29);
  ASSERT_TRUE(app.WaitFor("", chip)) << app.Tree();
  app.Screenshot("review-chip-" + theme);

  ASSERT_TRUE(app.Click("", chip));
  EXPECT_TRUE(app.WaitFor("", "diff · a.txt")) << "the chip opened no review\n" << app.Tree();
  EXPECT_TRUE(app.WaitFor("table", "Diff")) << app.Tree();
  EXPECT_TRUE(internal::FindShown(app.Pid(), "entry", "Message").has_value()) << "the review is not beside the chat\n"
                                                                              << app.Tree();
  app.Screenshot("review-chip-opened-" + theme);
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// The Diff tab over a repository with history: a merge of a feature
// branch, an upstream (a bare clone) two commits behind and one ahead, and
// an edit in the working tree. The branch row reads "main ↑2 ↓1 *", the
// history shows the commits with their graph, a click on a commit lists
// its files under "In commit" and its short hash, and a commit's menu
// copies its hash.
TEST_P(ReviewRunning, TheDiffTabShowsTheBranchHistoryAndACommitsFiles) {
  const std::string theme = GetParam();
  const std::string q = ShellQuote(repo.path().string());
  TempDir upstream{"e2e-review-upstream"};
  auto git = [&](const std::string& args) {
    return std::system(("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.com "
                        "GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com git -C " +
                        q + " " + args + " >/dev/null 2>&1")
                           .c_str());
  };
  // SetUp committed "one" on the default branch and left a.txt edited.
  ASSERT_EQ(git("stash -q"), 0);
  ASSERT_EQ(git("branch -M main"), 0);
  ASSERT_EQ(git("checkout -q -b feature"), 0);
  repo.WriteFile("f.txt", "feature\n");
  ASSERT_EQ(git("add f.txt"), 0);
  ASSERT_EQ(git("commit -qm 'feature work'"), 0);
  ASSERT_EQ(git("checkout -q main"), 0);
  repo.WriteFile("b.txt", "two\n");
  ASSERT_EQ(git("add b.txt"), 0);
  ASSERT_EQ(git("commit -qm two"), 0);
  ASSERT_EQ(git("merge -q --no-ff -m 'merge feature' feature"), 0);
  ASSERT_EQ(git("init -q --bare " + ShellQuote(upstream.path().string())), 0);
  ASSERT_EQ(git("remote add origin " + ShellQuote(upstream.path().string())), 0);
  repo.WriteFile("u.txt", "upstream\n");
  ASSERT_EQ(git("add u.txt"), 0);
  ASSERT_EQ(git("commit -qm 'upstream only'"), 0);
  ASSERT_EQ(git("push -q -u origin main"), 0);
  ASSERT_EQ(git("reset -q --hard HEAD~1"), 0);
  repo.WriteFile("c.txt", "three\n");
  ASSERT_EQ(git("add c.txt"), 0);
  ASSERT_EQ(git("commit -qm three"), 0);
  repo.WriteFile("d.txt", "four\n");
  repo.WriteFile("e.txt", "four too\n");
  ASSERT_EQ(git("add d.txt e.txt"), 0);
  ASSERT_EQ(git("commit -qm four"), 0);
  ASSERT_EQ(git("stash pop -q"), 0);

  home.Seed("data/settings.json", R"({"nadro.theme": ")" + theme + R"("})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [this](PortDaemon& d) {
                   d.Events().Greeting({kGateway, tree(repo.path().string())});
                   viewer = std::make_unique<testkit::daemon::GitDiff>(d.Scripts(), "/diff/1/", repo.path().string());
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(app.Click("table row", "Fix the login bug"));
  ASSERT_TRUE(app.WaitFor("page tab", "Diff")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Diff"));

  // The branch row, the working tree's file and the history.
  for (const char* text : {"main", "↑2", "↓1", "*", "a.txt", "four", "three", "merge feature", "feature work", "one"})
    EXPECT_TRUE(app.WaitFor("", text)) << text << "\n" << app.Tree();
  EXPECT_FALSE(internal::Find(app.Pid(), "", "upstream only").has_value()) << app.Tree();
  app.Screenshot("rail-diff-graph-" + theme);

  // A click on a commit lists its files under its short hash.
  std::string hash = viewer->Git("rev-parse HEAD");
  ASSERT_GE(hash.size(), 7u);
  const nadro::i18n::Vars ref{{"ref", hash.substr(0, 7)}};
  const std::string inCommit = nadro::i18n::Translate("en", "diff.inCommit", &ref);
  ASSERT_NE(inCommit.find(hash.substr(0, 7)), std::string::npos) << inCommit;
  ASSERT_TRUE(app.Click("", "four"));
  ASSERT_TRUE(app.WaitFor("", inCommit)) << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "d.txt")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "e.txt")) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return !internal::Find(app.Pid(), "", "a.txt").has_value(); }))
      << "the working tree's file is still listed\n" << app.Tree();
  app.Screenshot("rail-diff-commit-" + theme);

  // The commit's menu copies its whole hash to the clipboard (read back
  // with xclip).
  const std::string copyHash = nadro::i18n::Translate("en", "diff.copyCommitHash", nullptr);
  ASSERT_TRUE(app.Click("", "three", 3));
  ASSERT_TRUE(app.WaitFor("menu item", copyHash)) << app.Tree();
  ASSERT_TRUE(app.Click("menu item", copyHash));
  std::string three = viewer->Git("rev-parse HEAD~1");
  while (!three.empty() && three.back() == '\n') three.pop_back();
  ASSERT_EQ(three.size(), 40u) << three;
  EXPECT_TRUE(Eventually([&] { return app.Clipboard() == three; })) << app.Clipboard();

  // A file of the selected commit opens its diff, titled by 8 characters of
  // the commit's hash.
  ASSERT_TRUE(app.Click("", "d.txt"));
  EXPECT_TRUE(app.WaitFor("", hash.substr(0, 8) + " · d.txt")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("table row", "1 four")) << "the commit's diff did not load\n" << app.Tree();
  app.Screenshot("rail-diff-commit-file-" + theme);
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Themes, ReviewRunning, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

}  // namespace
}  // namespace testkit::e2e
