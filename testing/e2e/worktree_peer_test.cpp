// Creating things on the host from the running app, against the test daemon
// on the fixed port: a space's "New worktree…" opens the worktree dialog
// over the daemon's suggestion, "Create and open" posts the worktree byte
// for byte and shows the daemon's refusal in the dialog; a host without
// workspaces offers "New workspace" in the session screen, which makes one,
// and the terminal is dialled again once the host shows it.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One herdr space, "work", with a shell tab.
constexpr char kWorkTree[] =
    R"({"workspaces":{"kind":"herdr","groups":[{"id":"w1","label":"work","focused":true,)"
    R"("children":[{"id":"t1","label":"shell-tab","focused":true,"cwd":"/src/app","paneCount":1}]}]}})";
// A herdr host without a space, and the same host once it has one.
constexpr char kNoSpaces[] = R"({"workspaces":{"kind":"herdr","groups":[]}})";
constexpr char kFirstSpace[] =
    R"({"workspaces":{"kind":"herdr","groups":[{"id":"w7","label":"first-space","focused":true,)"
    R"("children":[{"id":"t7","label":"first-tab","focused":true,"paneCount":1}]}]}})";

constexpr char kRefusal[] = "fatal: a branch named 'wt/login' already exists";

class WorktreeRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    // The host's multiplexer is herdr.
    home.Seed("data/settings.json", R"({"nadro.activeMux": "herdr", "nadro.desktop.sidebarQuietAfter": "0"})");
  }
  Options options(std::function<void(PortDaemon&)> prepare) {
    Options o;
    o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}};
    o.Daemon = DaemonChoice::Scripted;
    o.Prepare = std::move(prepare);
    return o;
  }
  // The text of the editable field of that name, from the app's field list.
  static bool fieldHolds(App& app, const std::string& name, const std::string& text) {
    return app.Fields().find(name + " = \"" + text + "\"") != std::string::npos;
  }
  Home home;
};

TEST_F(WorktreeRunning, TheSpacesMenuCreatesAWorktreeAndShowsTheRefusal) {
  App app(home, options([](PortDaemon& d) {
    d.Events().Greeting({kGateway, kWorkTree});
    d.Scripts().Script("/v1/workspaces/worktree/prepare",
                       daemon::Reply::Json(200, R"({"ok":true,"kind":"git","repoName":"app","repoRoot":"/src/app",)"
                                                R"("root":"/src/wt","branch":"wt/login","path":"/src/wt/app/wt-login"})"));
    d.Scripts().ScriptSequence("/v1/workspaces/worktree/create",
                               {daemon::Reply::Error(409, kRefusal), daemon::Reply::Json(200, R"({"ok":true})")});
  }));
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();

  ASSERT_TRUE(app.WaitFor("table row", "work")) << app.Tree();
  ASSERT_TRUE(app.Click("table row", "work", 3));
  ASSERT_TRUE(app.WaitFor("menu item", "New worktree…")) << app.Tree();
  app.Screenshot("worktree-menu");
  ASSERT_TRUE(app.Click("menu item", "New worktree…"));
  ASSERT_TRUE(app.WaitFor("dialog", "New worktree")) << app.Tree();

  // The daemon's suggestion fills the fields.
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/workspaces/worktree/prepare").empty(); })) << app.Tree();
  auto prepare = d.Requests("/v1/workspaces/worktree/prepare");
  ASSERT_EQ(prepare.size(), 1u);
  EXPECT_EQ(prepare[0].method, "POST");
  EXPECT_EQ(prepare[0].Query("mux"), "herdr");
  EXPECT_EQ(prepare[0].body, R"({"workspaceId":"w1"})");
  ASSERT_TRUE(Eventually([&] { return fieldHolds(app, "worktree/my-branch", "wt/login"); })) << app.Fields();
  EXPECT_TRUE(fieldHolds(app, "Checkout path", "/src/wt/app/wt-login")) << app.Fields();
  EXPECT_TRUE(app.WaitFor("", "app")) << "the title names the repository\n" << app.Tree();
  app.Screenshot("worktree-dialog");

  // The daemon refuses the first creation: its reason shows in the dialog,
  // which stays open.
  ASSERT_TRUE(app.Click("push button", "Create and open"));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/workspaces/worktree/create").empty(); })) << app.Tree();
  auto create = d.Requests("/v1/workspaces/worktree/create");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].method, "POST");
  EXPECT_EQ(create[0].path, "/v1/workspaces/worktree/create");
  EXPECT_EQ(create[0].Query("mux"), "herdr");
  EXPECT_EQ(create[0].body, R"({"workspaceId":"w1","branch":"wt/login","path":"/src/wt/app/wt-login"})");
  ASSERT_TRUE(app.WaitFor("", kRefusal)) << app.Tree();
  EXPECT_TRUE(app.WaitFor("dialog", "New worktree")) << app.Tree();
  app.Screenshot("worktree-refused");

  // Another branch: the suggested path follows it, and the second creation
  // closes the dialog.
  ASSERT_TRUE(app.Click("entry", "worktree/my-branch"));
  ASSERT_TRUE(app.Key("ctrl+a"));
  ASSERT_TRUE(app.Type("wt/signup"));
  ASSERT_TRUE(Eventually([&] { return fieldHolds(app, "Checkout path", "/src/wt/app/wt-signup"); })) << app.Fields();
  EXPECT_TRUE(Eventually([&] { return app.Tree().find(kRefusal) == std::string::npos; }))
      << "an edit clears the error\n" << app.Tree();
  ASSERT_TRUE(app.Key("Return"));
  ASSERT_TRUE(Eventually([&] { return d.Requests("/v1/workspaces/worktree/create").size() == 2; })) << app.Tree();
  EXPECT_EQ(d.Requests("/v1/workspaces/worktree/create")[1].body,
            R"({"workspaceId":"w1","branch":"wt/signup","path":"/src/wt/app/wt-signup"})");
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("dialog: New worktree") == std::string::npos; })) << app.Tree();

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

TEST_F(WorktreeRunning, AnEmptyHostOffersItsFirstWorkspaceAndTheTerminalRedials) {
  App app(home, options([](PortDaemon& d) {
    d.Events().Greeting({kGateway, kNoSpaces});
    // A multiplexer without a workspace has nothing to stream.
    d.Pty().Refuse(daemon::Reply::Error(409, "no herdr workspace to attach"));
    d.Scripts().Script("/v1/workspaces/create", daemon::Reply::Json(200, R"({"ok":true})"));
  }));
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();

  ASSERT_TRUE(app.WaitFor("", "No workspaces open")) << app.Tree();
  // The terminal was dialled once, and refused.
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/pty").empty(); })) << app.Tree();
  // The sidebar's heading has a "New workspace" button too: the session
  // screen's is the one right of it.
  auto centre = [&]() -> std::optional<internal::Rect> {
    auto all = internal::AllShown(app.Pid(), "push button", "New workspace");
    if (all.size() < 2) return std::nullopt;
    return *std::max_element(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
  };
  std::optional<internal::Rect> button;
  ASSERT_TRUE(Eventually([&] { return bool(button = centre()); })) << app.Tree();
  app.Screenshot("worktree-empty-host");
  const size_t dialled = d.Requests("/v1/pty").size();
  EXPECT_EQ(app.Daemon()->Pty().Accepted(), 0);

  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove " + std::to_string(button->x + button->w / 2) + " " +
                                           std::to_string(button->y + button->h / 2) + " click 1"),
            0);
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/workspaces/create").empty(); })) << app.Tree();
  auto create = d.Requests("/v1/workspaces/create");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].method, "POST");
  EXPECT_EQ(create[0].Query("mux"), "herdr");
  EXPECT_EQ(create[0].body, "{}");

  // The host made the space and now streams it: the tree shows it, and the
  // terminal is dialled again.
  app.Daemon()->Pty().Refuse(std::nullopt);
  EXPECT_GE(app.Daemon()->Events().Push(kFirstSpace), 1);
  ASSERT_TRUE(app.WaitFor("table row", "first-space")) << app.Tree();
  ASSERT_TRUE(app.Daemon()->Pty().WaitAccepted(1, 30s)) << app.Stderr();
  EXPECT_GT(d.Requests("/v1/pty").size(), dialled);
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("No workspaces open") == std::string::npos; })) << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "attached")) << app.Tree();
  app.Screenshot("worktree-first-workspace");

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

}  // namespace
}  // namespace testkit::e2e
