// The palette's jumps in the running app, against the test daemon on the
// fixed port: Enter on an agent of this machine focuses its window on the
// host and shows it; on an agent of another machine (listed on the All tab)
// it focuses the window there and shows the agent; on a forwarded port it
// opens the forward's page in the preview. The menu bar's Tabs menu
// switches to the tab picked by its title.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/atspi/atspi.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two agents in the tmux session "backend"; the first has the focus.
constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[)"
    R"({"id":"backend","label":"backend","focused":true,"children":[)"
    R"({"id":"backend:1","label":"claude","focused":true,"agent":"claude","agentStatus":"working","sessionId":"s1",)"
    R"("title":"Tidy the parser","cwd":"/src/api","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","agentStatus":"working",)"
    R"("sessionId":"s1"}]},)"
    R"({"id":"backend:2","label":"codex","agent":"codex","agentStatus":"idle","sessionId":"s2",)"
    R"("title":"Ship the header","cwd":"/src/web","paneCount":1,)"
    R"("panes":[{"id":"%2","label":"codex","agent":"codex","agentStatus":"idle","sessionId":"s2"}]}]}]}})";

// The other machine's one agent, in its tmux session "review".
constexpr char kRemoteTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[)"
    R"({"id":"review","label":"review","focused":true,"children":[)"
    R"({"id":"review:3","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"r3",)"
    R"("title":"Read the remote branch","cwd":"/srv/repo","paneCount":1,)"
    R"("panes":[{"id":"%7","label":"claude","focused":true,"agent":"claude","agentStatus":"idle",)"
    R"("sessionId":"r3"}]}]}]}})";

constexpr char kRemote[] = "nobody@127.0.0.9";
constexpr char kPaletteField[] = "Jump to workspace, tab, or pane\u2026";

// How many elements of that role and name the tree holds.
size_t count(App& app, const std::string& role, const std::string& name) {
  const std::string tree = app.Tree(), line = role + ": " + name + "\n";
  size_t n = 0;
  for (size_t at = tree.find(line); at != std::string::npos; at = tree.find(line, at + 1)) n++;
  return n;
}

// The strip's tab drawn as the active one; empty when none is.
std::string activeTab(App& app) {
  for (auto& r : atspi::All(app.Pid(), [](AtspiAccessible* a) {
         return atspi::RoleName(a) == "page tab" && atspi::Name(a).find(" \u00b7 ") != std::string::npos &&
                atspi::HasState(a, ATSPI_STATE_SELECTED);
       }))
    return atspi::Name(r.get());
  return "";
}

class JumpRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  static void Prepare(PortDaemon& d) {
    d.Events().Greeting({kGateway, kTree});
    d.Events().GreetingFor(kRemote, {kGateway, kRemoteTree});
    d.Scripts().Script("/v1/workspaces/focus", daemon::Reply::Json(200, R"({"ok":true})"));
  }
  // Opens the palette off the terminal (a click on the sidebar's Spaces tab,
  // which every tab shows) and types what to find; false when
  // the palette did not list it.
  static bool find(App& app, const std::string& what) {
    return app.WaitFor("page tab", "Spaces") && app.Click("page tab", "Spaces") && app.Key("ctrl+k") &&
           app.WaitFor("", kPaletteField) && app.Type(what) && app.WaitFor("push button", what);
  }
  void quit(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
  Home home;
  fs::path data = home.Path("data");
};

// Enter on the second agent closes the palette, asks this machine's daemon
// to focus its window and shows the agent under its title.
TEST_F(JumpRunning, ToAnAgentOfThisMachine) {
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted, .Prepare = Prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Ship the header")) << app.Tree();
  ASSERT_EQ(count(app, "label", "Ship the header"), 1u) << app.Tree();
  ASSERT_TRUE(find(app, "Ship the header")) << app.Tree();
  app.Screenshot("jump-node-palette");
  ASSERT_TRUE(app.Key("Return"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find(kPaletteField) == std::string::npos; })) << app.Tree();
  auto& d = app.Daemon()->Scripts();
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/workspaces/focus").empty(); })) << app.Tree();
  auto focus = d.Requests("/v1/workspaces/focus");
  EXPECT_EQ(focus[0].body, R"({"session":"backend","window":"2","paneId":"%2","allowParentFallback":true})");
  EXPECT_EQ(focus[0].host, "");
  // The header names the agent beside its sidebar row.
  EXPECT_TRUE(Eventually([&] { return count(app, "label", "Ship the header") == 2; })) << app.Tree();
  app.Screenshot("jump-node-shown");
  quit(app);
}

// On the All tab, beside the two machines' tabs, the palette lists the
// other machine's agent; Enter asks that machine's daemon to focus its
// window and shows the agent, the All tab staying.
TEST_F(JumpRunning, ToAnAgentOfAnotherMachine) {
  home.Seed("data/settings.json",
            std::string(R"({"nadro.hostTabs": "{\"tabs\":[{\"host\":\"\",\"mux\":\"tmux\"},)") +
                R"({\"host\":\")" + kRemote + R"(\",\"mux\":\"tmux\"},{\"kind\":\"all\",\"host\":\"\",\"mux\":\"\"}],)"
                R"(\"activeId\":\"all\"}"})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted, .Prepare = Prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Read the remote branch")) << app.Tree();
  const std::string allTab = activeTab(app);
  ASSERT_EQ(allTab.find("127.0.0.9"), std::string::npos) << allTab << "\n" << app.Tree();
  ASSERT_EQ(count(app, "label", "Read the remote branch"), 1u) << app.Tree();
  ASSERT_TRUE(find(app, "Read the remote branch")) << app.Tree();
  app.Screenshot("jump-foreign-palette");
  ASSERT_TRUE(app.Key("Return"));
  auto& d = app.Daemon()->Scripts();
  auto remoteFocus = [&] {
    std::vector<daemon::Request> out;
    for (auto& r : d.Requests("/v1/workspaces/focus"))
      if (r.host == kRemote) out.push_back(r);
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return !remoteFocus().empty(); })) << app.Tree();
  EXPECT_EQ(remoteFocus()[0].body, R"({"session":"review","window":"3","paneId":"%7","allowParentFallback":true})");
  // The header names the agent and its folder beside its row; the All tab
  // stays, showing the other machine's agent in place.
  EXPECT_TRUE(Eventually([&] { return count(app, "label", "Read the remote branch") == 2; })) << app.Tree();
  EXPECT_TRUE(app.WaitFor("label", "/srv/repo")) << app.Tree();
  EXPECT_EQ(activeTab(app), allTab) << app.Tree();
  app.Screenshot("jump-foreign-shown");
  quit(app);
}


// A port forwarded from another machine is listed by the palette; Enter
// opens the forward's page in the preview.
TEST_F(JumpRunning, ToAForwardedPort) {
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) {
                   Prepare(d);
                   d.Scripts().Script("/v1/hosts/forwards",
                                      daemon::Reply::Json(200, R"({"forwards":[{"host":"devbox","port":8080}]})"));
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Ship the header")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("push button", "devbox")) << app.Tree();
  ASSERT_FALSE(internal::Find(app.Pid(), "push button", "Close embed")) << app.Tree();
  ASSERT_TRUE(find(app, "devbox")) << app.Tree();
  app.Screenshot("jump-forward-palette");
  ASSERT_TRUE(app.Key("Return"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find(kPaletteField) == std::string::npos; })) << app.Tree();
  // The preview's bar names the forward and offers its close.
  EXPECT_TRUE(app.WaitFor("label", "devbox :8080")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("push button", "Close embed")) << app.Tree();
  app.Screenshot("jump-forward-shown");
  quit(app);
}


// The menu bar's Tabs menu lists the open machines' tabs by title; picking
// the other machine's switches to its tab, where its agent shows.
TEST_F(JumpRunning, TheTabsMenuSwitchesToThePickedTab) {
  home.Seed("data/settings.json",
            std::string(R"({"nadro.hostTabs": "{\"tabs\":[{\"host\":\"\",\"mux\":\"tmux\"},)") +
                R"({\"host\":\")" + kRemote + R"(\",\"mux\":\"tmux\"}],\"activeId\":\"|tmux\"}"})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}}, .Daemon = DaemonChoice::Scripted, .Prepare = Prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "Ship the header")) << app.Tree();
  ASSERT_EQ(activeTab(app).find("127.0.0.9"), std::string::npos) << activeTab(app) << "\n" << app.Tree();
  ASSERT_TRUE(app.Click("heading", "Spaces"));
  ASSERT_TRUE(app.Click("menu", "Tabs")) << app.Tree();
  // The other machine's item, by its title.
  std::string item;
  ASSERT_TRUE(Eventually([&] {
    const std::string tree = app.Tree(), role = "menu item: ";
    for (size_t at = tree.find(role); at != std::string::npos; at = tree.find(role, at + 1)) {
      size_t from = at + role.size(), to = tree.find('\n', from);
      std::string name = tree.substr(from, to - from);
      if (name.find("127.0.0.9") != std::string::npos) item = name;
    }
    return !item.empty();
  })) << app.Tree();
  app.Screenshot("jump-tabs-menu");
  ASSERT_TRUE(app.Click("menu item", item));
  EXPECT_TRUE(Eventually([&] { return activeTab(app).find("127.0.0.9") != std::string::npos; }))
      << activeTab(app) << "\n" << app.Tree();
  EXPECT_TRUE(app.WaitFor("table row", "Read the remote branch")) << app.Tree();
  app.Screenshot("jump-tabs-menu-picked");
  quit(app);
}

}  // namespace
}  // namespace testkit::e2e
