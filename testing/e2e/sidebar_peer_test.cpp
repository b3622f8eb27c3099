// The sidebar in the running app, against the test daemon on the fixed
// port: a screen reader reads the Spaces heading, each space and the agent
// rows by name; a click on an agent row sends the focus request byte for
// byte and the session screen shows that agent; Ctrl+E turns to the inbox
// of agents by status with counts; an agent row's context menu closes its
// window after the confirmation. Screenshots in the dark and the light theme.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two tmux sessions: "backend" with a working claude, a waiting codex and a
// plain shell; "frontend" with a finished claude.
constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[)"
    R"({"id":"backend","label":"backend","focused":true,"children":[)"
    R"({"id":"backend:1","label":"claude","focused":true,"agent":"claude","agentStatus":"working","sessionId":"s1",)"
    R"("title":"Tidy the parser","cwd":"/src/api","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","agentStatus":"working",)"
    R"("sessionId":"s1"}]},)"
    R"({"id":"backend:2","label":"codex","agent":"codex","agentStatus":"blocked","sessionId":"s2",)"
    R"("title":"Approve the migration","cwd":"/src/api","paneCount":1,)"
    R"("panes":[{"id":"%2","label":"codex","agent":"codex","agentStatus":"blocked","sessionId":"s2"}]},)"
    R"({"id":"backend:3","label":"zsh","cwd":"/src/api","paneCount":1,)"
    R"("panes":[{"id":"%3","label":"zsh"}]}]},)"
    R"({"id":"frontend","label":"frontend","children":[)"
    R"({"id":"frontend:1","label":"claude","agent":"claude","agentStatus":"done","sessionId":"s3",)"
    R"("title":"Ship the header","cwd":"/src/web","paneCount":1,)"
    R"("panes":[{"id":"%4","label":"claude","agent":"claude","agentStatus":"done","sessionId":"s3"}]}]}]}})";

class SidebarRunning : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  static void Prepare(PortDaemon& d) {
    d.Events().Greeting({kGateway, kTree});
    d.Scripts().Script("/v1/workspaces/focus", daemon::Reply::Json(200, R"({"ok":true})"));
    d.Scripts().Script("/v1/workspaces/close", daemon::Reply::Json(200, R"({"ok":true})"));
  }
  std::string shot(const std::string& what) const {
    return "sidebar-" + what + "-" + (std::string(GetParam()) == "nadro" ? "dark" : "light");
  }
  Home home;
};

TEST_P(SidebarRunning, TreeInboxAndMenus) {
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", GetParam()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = Prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();

  // The tree as a screen reader reads it.
  ASSERT_TRUE(app.WaitFor("heading", "Spaces")) << app.Tree();
  for (const char* space : {"backend", "frontend"}) EXPECT_TRUE(app.WaitFor("", space)) << space << app.Tree();
  for (const char* agent : {"Tidy the parser", "Approve the migration"})
    EXPECT_TRUE(app.WaitFor("table row", agent)) << agent << app.Tree();
  app.Screenshot(shot("tree"));

  // A click on the waiting agent focuses its window in tmux and shows it.
  ASSERT_TRUE(app.Click("table row", "Approve the migration"));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/workspaces/focus").empty(); })) << app.Tree();
  auto focus = d.Requests("/v1/workspaces/focus");
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].body, R"({"session":"backend","window":"2","allowParentFallback":true})");
  // The session screen's header names the picked agent too.
  EXPECT_TRUE(Eventually([&] {
    std::string tree = app.Tree();
    size_t first = tree.find("Approve the migration");
    return first != std::string::npos && tree.find("Approve the migration", first + 1) != std::string::npos;
  })) << app.Tree();
  app.Screenshot(shot("picked"));

  // The inbox: agents by status, each heading with its count.
  ASSERT_TRUE(app.Click("heading", "Spaces"));
  ASSERT_TRUE(app.Key("ctrl+e"));
  ASSERT_TRUE(app.WaitFor("heading", "Waiting")) << app.Tree();
  for (const char* heading : {"Done", "Working"}) EXPECT_TRUE(app.WaitFor("heading", heading)) << app.Tree();
  std::string tree = app.Tree();
  for (const char* heading : {"Waiting", "Done", "Working"}) {
    std::regex counted(std::string("heading: ") + heading + R"(\n\s*[a-z ]+: 1\n)");
    EXPECT_TRUE(std::regex_search(tree, counted)) << heading << "\n" << tree;
  }
  app.Screenshot(shot("inbox"));
  ASSERT_TRUE(app.Key("ctrl+e"));
  ASSERT_TRUE(app.WaitFor("heading", "Spaces")) << app.Tree();

  // The finished agent's menu closes its window once confirmed.
  ASSERT_TRUE(app.Click("table row", "Ship the header", 3));
  ASSERT_TRUE(app.WaitFor("menu item", "Close agent")) << app.Tree();
  app.Screenshot(shot("menu"));
  ASSERT_TRUE(app.Click("menu item", "Close agent"));
  ASSERT_TRUE(app.WaitFor("menu item", "Confirm close")) << app.Tree();
  EXPECT_TRUE(d.Requests("/v1/workspaces/close").empty()) << "closed before the confirmation";
  ASSERT_TRUE(app.Click("menu item", "Confirm close"));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/workspaces/close").empty(); })) << app.Tree();
  auto close = d.Requests("/v1/workspaces/close");
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].body, R"({"session":"frontend","window":"1"})");
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// The All tab over the daemon's machine and a second machine reached through
// it: a section per machine with its spaces and agents, a click on an agent
// of the machine shown focuses it, and the inbox counts the agents of both.
TEST_P(SidebarRunning, TheAllTabListsEveryHost) {
  fs::path data = home.Path("data");
  home.Seed("data/settings.json",
            R"({"nadro.hostTabs": "{\"tabs\":[{\"host\":\"\",\"mux\":\"tmux\"},)"
            R"({\"host\":\"nobody@127.0.0.9\",\"mux\":\"tmux\"},{\"kind\":\"all\",\"host\":\"\",\"mux\":\"\"}],)"
            R"(\"activeId\":\"all\"}"})");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", GetParam()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = Prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();
  ASSERT_TRUE(app.WaitFor("table row", "127.0.0.9")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("table row", "backend")) << app.Tree();
  EXPECT_TRUE(app.WaitFor("table row", "Approve the migration")) << app.Tree();
  // Both machines list the daemon's two spaces.
  EXPECT_TRUE(Eventually([&] {
    std::string tree = app.Tree();
    size_t first = tree.find("table row: frontend");
    return first != std::string::npos && tree.find("table row: frontend", first + 1) != std::string::npos;
  })) << app.Tree();
  app.Screenshot(shot("all"));

  ASSERT_TRUE(app.Click("table row", "Approve the migration"));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/workspaces/focus").empty(); })) << app.Tree();
  auto focus = d.Requests("/v1/workspaces/focus");
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].body, R"({"session":"backend","window":"2","allowParentFallback":true})");

  // The inbox of every machine: each status once per machine.
  ASSERT_TRUE(app.Click("page tab", "Inbox"));
  ASSERT_TRUE(app.WaitFor("heading", "Waiting")) << app.Tree();
  std::string tree = app.Tree();
  for (const char* heading : {"Waiting", "Done", "Working"}) {
    std::regex counted(std::string("heading: ") + heading + R"(\n\s*[a-z ]+: 2\n)");
    EXPECT_TRUE(std::regex_search(tree, counted)) << heading << "\n" << tree;
  }
  app.Screenshot(shot("all-inbox"));
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// The same two machines, the second one's event socket refused by the
// daemon that bridges to it: once its connection gives up it is offline, and
// its section and rows are dimmed with "… is unavailable".
TEST_P(SidebarRunning, TheAllTabDimsAnOfflineHost) {
  fs::path data = home.Path("data");
  home.Seed("data/settings.json",
            R"({"nadro.hostTabs": "{\"tabs\":[{\"host\":\"\",\"mux\":\"tmux\"},)"
            R"({\"host\":\"nobody@127.0.0.9\",\"mux\":\"tmux\"},{\"kind\":\"all\",\"host\":\"\",\"mux\":\"\"}],)"
            R"(\"activeId\":\"all\"}"})");
  auto prepare = [](PortDaemon& d) {
    Prepare(d);
    // This machine's events as the daemon sends them; the other machine's
    // socket is refused as by a bridge that cannot reach it.
    d.Scripts().HandleWS("/events", [](daemon::WsPeer& p) {
      if (p.request().host == "nobody@127.0.0.9") {
        p.Refuse(daemon::Reply::Json(502, R"({"error":"ssh: connect to host 127.0.0.9 port 22: Connection refused"})"));
        return;
      }
      if (!p.Accept()) return;
      if (p.request().Query("doctor") != "refresh") {
        p.Send(kGateway);
        p.Send(kTree);
      }
      while (p.Read()) {
      }
    });
  };
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", GetParam()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("table row", "127.0.0.9")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("table row", "Approve the migration")) << app.Tree();
  EXPECT_TRUE(Eventually(
      [&] {
        return internal::Description(app.Pid(), "table row", "127.0.0.9").value_or("") == "127.0.0.9 is unavailable";
      },
      60s))
      << internal::Description(app.Pid(), "table row", "127.0.0.9").value_or("(none)") << "\n"
      << app.Tree();
  app.Screenshot(shot("all-offline"));
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// A herdr workspace's tab dragged below its last tab: the new order shows at
// once and the move goes to the daemon; then a shell tab's "Close tab".
TEST_P(SidebarRunning, ADraggedHerdrTabIsMovedOnTheHost) {
  fs::path data = home.Path("data");
  home.Seed("data/settings.json", R"({"nadro.desktop.sidebarQuietAfter": "0"})");
  auto prepare = [](PortDaemon& d) {
    d.Events().Greeting({kGateway,
                         R"({"workspaces":{"kind":"herdr","groups":[{"id":"w1","label":"work","focused":true,)"
                         R"("children":[{"id":"t1","label":"first-tab","focused":true,"paneCount":1},)"
                         R"({"id":"t2","label":"second-tab","paneCount":1},)"
                         R"({"id":"t3","label":"third-tab","paneCount":1}]}]}})"});
    d.Scripts().Script("/v1/workspaces/move", daemon::Reply::Json(200, R"({"ok":true})"));
    d.Scripts().Script("/v1/workspaces/close", daemon::Reply::Json(200, R"({"ok":true})"));
    d.Scripts().Script("/v1/integrations",
                       daemon::Reply::Json(200, R"({"integrations":[{"target":"claude","status":"current"},)"
                                                R"({"target":"codex","status":"current"}]})"));
  };
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", GetParam()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  auto& d = app.Daemon()->Scripts();
  ASSERT_TRUE(app.WaitFor("table row", "third-tab")) << app.Tree();

  // The space's "Agent…" opens the agent dialog over the host's integrations.
  ASSERT_TRUE(app.Click("table row", "work", 3));
  ASSERT_TRUE(app.WaitFor("menu item", "Agent…")) << app.Tree();
  ASSERT_TRUE(app.Click("menu item", "Agent…"));
  ASSERT_TRUE(app.WaitFor("dialog", "New agent")) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return !d.Requests("/v1/integrations").empty(); })) << app.Tree();
  app.Screenshot(shot("agent-dialog"));
  ASSERT_TRUE(app.Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("dialog: New agent") == std::string::npos; })) << app.Tree();

  // The first tab dragged onto the last one: released at the middle height
  // of its row, which lies in the row's upper half, so the tab goes before
  // it (and clear of the sidebar's resize handle over the rows' right end).
  ASSERT_TRUE(app.Drag("table row", "first-tab", "table row", "third-tab"));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/workspaces/move").empty(); })) << app.Tree();
  auto moves = d.Requests("/v1/workspaces/move");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].body, R"({"tabId":"t1","index":2})");
  // Drawn in the new order before the host's tree says so.
  std::string tree = app.Tree();
  size_t second = tree.find("table row: second-tab"), first = tree.find("table row: first-tab");
  EXPECT_TRUE(second != std::string::npos && first != std::string::npos && second < first) << tree;
  app.Screenshot(shot("herdr-dragged"));

  // A shell tab's menu closes it once the close is confirmed.
  ASSERT_TRUE(app.Click("table row", "second-tab", 3));
  ASSERT_TRUE(app.WaitFor("menu item", "Close tab")) << app.Tree();
  ASSERT_TRUE(app.Click("menu item", "Close tab"));
  ASSERT_TRUE(app.WaitFor("menu item", "Confirm close")) << app.Tree();
  EXPECT_TRUE(d.Requests("/v1/workspaces/close").empty()) << "closed before the confirmation";
  ASSERT_TRUE(app.Click("menu item", "Confirm close"));
  ASSERT_TRUE(Eventually([&] { return !d.Requests("/v1/workspaces/close").empty(); })) << app.Tree();
  auto close = d.Requests("/v1/workspaces/close");
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].body, R"({"tabId":"t2"})");
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Themes, SidebarRunning, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

}  // namespace
}  // namespace testkit::e2e
