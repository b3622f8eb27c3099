// The navigation sidebar inside the App: its requests reach a loopback
// daemon byte for byte, its picks move the App (switching host tab first
// when the pick lies on another host), its width and row stepping follow
// the App.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/screens/session/block.h"
#include "internal/logic/memkv_test.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "internal/logic/surface_memory.h"
#include "testing/daemon/daemon.h"
#include "testing/ui_queue.h"

namespace nadro::app {
namespace {

using namespace std::chrono_literals;
namespace sidebar = screens::sidebar;
using DReply = testkit::daemon::Reply;
namespace gw = live::gw;

gw::WorkspaceChild tab(std::string id, std::string label, std::string agent = "", std::string session = "") {
  gw::WorkspaceChild t;
  t.ID = std::move(id);
  t.Label = std::move(label);
  t.Agent = std::move(agent);
  t.SessionID = std::move(session);
  t.PaneCount = 1;
  return t;
}

live::TreePtr tmuxTree(std::vector<gw::WorkspaceChild> tabs) {
  gw::WorkspaceGroup g;
  g.ID = "dev";
  g.Label = "dev";
  g.Children = std::move(tabs);
  auto t = std::make_shared<gw::WorkspaceTree>();
  t->Kind = "tmux";
  t->Groups = std::vector{g};
  return t;
}

// The App in a headless window over a live store fed by a scripted hub,
// its sidebar's requests going to a loopback daemon. Work posted from
// other threads waits in a queue the test runs on its own (UI) thread.
class SidebarApp : public ::testing::Test {
 protected:
  void make(std::function<void(Options&)> adjust = nullptr) {
    for (const char* host : {"", "build"}) {
      hub.SetHealthFor(host, "tmux", live::SocketHealth::Connected);
      hub.SetMuxFor(host, "tmux");
    }
    // Shell rows are never folded away as quiet.
    kv.Set("nadro.desktop.sidebarQuietAfter", "0");
    // The store's own requests go to a closed port: any probe fails at once.
    store = std::make_unique<live::Store>(live::fixtures::TestDeps("127.0.0.1:1", &hub, &kv));
    store->Start();
    auto gate = store->Tabs().OpenTabAndActivate({"", "tmux"});
    ASSERT_TRUE(gate.OK) << gate.Reason;
    Options o;
    o.Live = store.get();
    o.Settings = &kv;
    o.Sessions = &sessions;
    o.Empty = true;
    gateway::Client c;
    c.Addr = daemon.addr();
    o.Client = c;
    o.Update = [post = ui.Update(), self = std::this_thread::get_id()](std::function<void()> f) {
      if (std::this_thread::get_id() == self) {
        if (f) f();
        return;
      }
      post(std::move(f));
    };
    o.OnSelect = [this](const sidebar::Selection& s) { picks.push_back(s); };
    if (adjust) adjust(o);
    app = testapp::New(o);
    w.show([this](ui::Context& c) { app->View(c); });
  }
  void TearDown() override {
    if (app) app->Close();
    if (store) store->Close();
    app.reset();
  }
  void feed(live::TreePtr t) {
    hub.Tree("", t);
    store->WaitIdle();
    w.settle();
  }
  // Runs posted work on this thread until `done` holds.
  bool until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ui.Drain();
      bool posted;
      {
        std::lock_guard l(w.host().postedMu);
        posted = !w.host().posted.empty();
      }
      if (posted) w.host().runPosted();
      w.settle();
      std::this_thread::sleep_for(1ms);  // a poll step, not a wait for the result
    }
    return true;
  }
  std::optional<ruvo::platform::AccessNode> labelled(const std::string& label) {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == label) return n;
    return std::nullopt;
  }
  void clickLabel(const std::string& label) {
    auto n = labelled(label);
    ASSERT_TRUE(n) << "nothing labelled " << label;
    w.click(float(n->Bounds.X + n->Bounds.W / 2), float(n->Bounds.Y + n->Bounds.H / 2));
  }

  // First: the App and the store may post while they are destroyed.
  testkit::UiQueue ui;
  testkit::daemon::Daemon daemon;
  live::testhub::FakeHub hub;
  live::fixtures::LockedStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  std::unique_ptr<live::Store> store;
  testapp::Made app;
  kit::Win w{1200, 800};
  std::vector<sidebar::Selection> picks;
};

TEST_F(SidebarApp, ClickOnAnAgentRowFocusesItAndMarksIt) {
  make();
  ASSERT_NE(app->Side(), nullptr);
  feed(tmuxTree({tab("dev:1", "zsh"), tab("dev:3", "reviewer", "claude", "s3")}));
  ASSERT_TRUE(labelled("dev")) << "the space is listed";
  clickLabel("reviewer");
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].SessionID, "s3");
  ASSERT_TRUE(until([&] { return !daemon.Requests("/v1/workspaces/focus").empty(); }));
  auto focus = daemon.Requests("/v1/workspaces/focus");
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].target, "/v1/workspaces/focus?mux=tmux");
  EXPECT_EQ(focus[0].body, R"({"session":"dev","window":"3","allowParentFallback":true})");

  // Same host and multiplexer: the target is shown at once, and the
  // sidebar was drawn with the pick's keys.
  ASSERT_TRUE(app->shown());
  EXPECT_EQ(app->shown()->SessionID, "s3");
  EXPECT_EQ(app->activeKeys(), picks[0].ActiveKeys());
  EXPECT_EQ(app->sidebarInput(app->activeKeys()).Active.SessionID, "s3");
}

// With the sidebar drawn, one click on the centre's Maximize toggles it once
// (the toolkit once reported it to two build passes of the frame).
// The session screen's empty state makes the first workspace through the
// sidebar: one create request for the host with an empty body, and the new
// space opens once the tree shows it.
TEST_F(SidebarApp, TheCentresNewWorkspaceGoesThroughTheSidebar) {
  daemon.Script("/v1/workspaces/create", DReply::Json(200, R"({"ok":true})"));
  screens::session::Block block({});
  make([&](Options& o) { o.Session = &block; });
  auto empty = std::make_shared<gw::WorkspaceTree>();
  empty->Kind = "tmux";
  empty->Groups.emplace();
  feed(empty);
  ASSERT_TRUE(labelled("No workspaces open"));
  // The sidebar's heading has a "New workspace" button too; the centre's is
  // the one right of the sidebar.
  auto buttons = w.nodes(ui::RoleButton, "New workspace");
  ASSERT_EQ(buttons.size(), 2u);
  auto centre = std::max_element(buttons.begin(), buttons.end(),
                                 [](const auto& a, const auto& b) { return a.Bounds.X < b.Bounds.X; });
  ASSERT_GT(centre->Bounds.X, app->Side()->Width());
  w.click(float(centre->Bounds.X + centre->Bounds.W / 2), float(centre->Bounds.Y + centre->Bounds.H / 2));
  ASSERT_TRUE(until([&] { return !daemon.Requests("/v1/workspaces/create").empty(); }));
  ASSERT_TRUE(until([&] { return !app->Side()->CreatingWorkspace("", "tmux"); }));
  auto sent = daemon.Requests("/v1/workspaces/create");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/workspaces/create?mux=tmux");
  EXPECT_EQ(sent[0].body, "{}");

  feed(tmuxTree({tab("dev:1", "zsh")}));
  ASSERT_EQ(picks.size(), 1u) << "the new space opens when it shows up";
  EXPECT_EQ(picks[0].NodeID, "dev:1");
  EXPECT_FALSE(labelled("No workspaces open"));
  // The block goes before the fixture's App.
  app->Close();
  app.reset();
}

TEST_F(SidebarApp, MaximizeTogglesOnceBesideTheSidebar) {
  make();
  feed(tmuxTree({tab("dev:1", "zsh"), tab("dev:3", "reviewer", "claude", "s3")}));
  ASSERT_TRUE(labelled("dev"));
  clickLabel("Maximize");
  EXPECT_TRUE(app->maximized());
  ASSERT_TRUE(labelled("Restore panels"));
  clickLabel("Restore panels");
  EXPECT_FALSE(app->maximized());
}

TEST_F(SidebarApp, PickOnAnotherHostSwitchesTabBeforeShowing) {
  // The tree appears to belong to host "build" while "" is active.
  make([](Options& o) {
    o.SidebarInput = [](const live::View& v, const sidebar::ActiveKeys& k) {
      auto in = sidebar::FromLive(k, v);
      in.Host = "build";
      return in;
    };
  });
  feed(tmuxTree({tab("dev:1", "zsh"), tab("dev:2", "logs")}));
  ASSERT_EQ(store->Snapshot().ActiveHost, "");
  clickLabel("logs");
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_FALSE(app->shown()) << "shown only after the switch";
  ASSERT_TRUE(until([&] { return app->shown().has_value(); }));
  EXPECT_EQ(store->Snapshot().ActiveHost, "build") << "the host tab switched before the target was shown";
  EXPECT_EQ(app->shown()->NodeID, "dev:2");
  EXPECT_EQ(app->activeKeys(), picks[0].ActiveKeys());
}

TEST_F(SidebarApp, RowSteppingThroughTheActionsWraps) {
  make();
  feed(tmuxTree({tab("dev:1", "one"), tab("dev:2", "two"), tab("dev:3", "three")}));
  clickLabel("two");
  struct Step {
    std::string action, node;
  } steps[] = {{"sidebarNextRow", "dev:3"}, {"sidebarNextRow", "dev:1"}, {"sidebarPrevRow", "dev:3"}};
  for (const auto& s : steps) {
    w.settle();
    ASSERT_TRUE(app->Do(s.action));
    ASSERT_TRUE(app->picked());
    EXPECT_EQ(app->picked()->NodeID, s.node) << s.action;
  }
}

// The row steps have fixed keys that GNOME keeps for itself (Ctrl+Alt+Up
// and Down move between workspaces), so they are reached from the palette
// too, with their keys named.
TEST_F(SidebarApp, TheRowStepsAreInThePalette) {
  make();
  feed(tmuxTree({tab("dev:1", "one"), tab("dev:2", "two"), tab("dev:3", "three")}));
  clickLabel("two");
  struct Step {
    std::string id, label;
    std::vector<std::string> keys;
    std::string node;
  } steps[] = {{"sidebarNextRow", "Next Session in Sidebar", {"Ctrl", "Alt", "↓"}, "dev:3"},
               {"sidebarPrevRow", "Previous Session in Sidebar", {"Ctrl", "Alt", "↑"}, "dev:2"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id);
    w.settle();
    auto cmds = app->paletteCommands();
    auto it = std::find_if(cmds.begin(), cmds.end(), [&](const auto& c) { return c.Item.Key == s.id; });
    ASSERT_NE(it, cmds.end());
    EXPECT_EQ(it->Item.Label, s.label);
    EXPECT_EQ(it->Keys, s.keys);
    it->Item.Do();
    ASSERT_TRUE(app->picked());
    EXPECT_EQ(app->picked()->NodeID, s.node);
  }
}

TEST_F(SidebarApp, WidthFollowsTheStoreAndTheDrag) {
  struct Case {
    std::optional<std::string> stored;
    float start;
    float dx;
    float after;
  } cases[] = {{"199", 260, 300, 420}, {"x", 260, 40, 300}, {"300", 300, -150, 200}};
  for (const auto& k : cases) {
    if (k.stored) kv.Set("nadro.sidebar.width", *k.stored);
    make();
    EXPECT_FLOAT_EQ(app->sidebarWidth(), k.start) << k.stored.value_or("");
    float x = k.start - 1, y = 450;
    w.press(x, y);
    w.move(x + k.dx / 2, y);
    w.move(x + k.dx, y);
    w.release(x + k.dx, y);
    w.settle();
    EXPECT_FLOAT_EQ(app->sidebarWidth(), k.after) << k.stored.value_or("");
    TearDown();
  }
}

TEST(AppSidebar, NoneWithoutALiveStore) {
  session::Manager sessions{"/tmp", nullptr, nullptr};
  Options o;
  o.Sessions = &sessions;
  o.Empty = true;
  auto app = testapp::New(o);
  EXPECT_EQ(app->Side(), nullptr);
  EXPECT_FALSE(app->Do("sidebarNextRow"));
}

// The rail's folder: the terminal context's, then the shown node's (the
// pane's when the keys name a pane, else its tab's; a chat's keys name no
// node), then the watched agent's; in empty mode nothing else.
TEST_F(SidebarApp, RailFolderOfTheShownNode) {
  // These agents were last seen in their terminals; the reviewer opens its chat.
  logic::SurfaceMemoryStore surfaces(kv);
  for (const char* id : {"dev:4", "%5", "%6"}) surfaces.RememberSurface("", "tmux", {id}, "term");
  make();
  auto withCwd = [](gw::WorkspaceChild t, std::string cwd) {
    t.Cwd = std::move(cwd);
    return t;
  };
  auto pane = [](std::string id, std::string label, std::string agent, std::string session, std::string cwd) {
    gw::WorkspacePane p;
    p.ID = std::move(id);
    p.Label = std::move(label);
    p.Agent = std::move(agent);
    p.SessionID = std::move(session);
    p.Cwd = std::move(cwd);
    return p;
  };
  // Tabs of two panes, each pane a row of its own.
  auto twoPanes = [&](std::string id, std::string label, gw::WorkspacePane agent, std::string cwd) {
    auto t = withCwd(tab(std::move(id), std::move(label)), std::move(cwd));
    t.PaneCount = 2;
    auto shell = pane(agent.ID + "s", "shell of " + t.Label, "", "", "");
    t.Panes = std::vector{std::move(agent), std::move(shell)};
    return t;
  };
  feed(tmuxTree({withCwd(tab("dev:1", "zsh"), "/src/zsh"), withCwd(tab("dev:3", "reviewer", "claude", "s3"), "/src/rev"),
                 withCwd(tab("dev:4", "coder", "claude", "s4"), "/src/coder"),
                 twoPanes("dev:5", "work", pane("%5", "helper", "claude", "s5", "/src/work/helper"), "/src/work"),
                 twoPanes("dev:6", "play", pane("%6", "scout", "claude", "s6", ""), "/src/play")}));
  EXPECT_EQ(app->shownNodeCwd(), "") << "nothing shown yet";
  struct Case {
    const char* what;
    const char* row;
    const char* view;
    const char* node;   // the node id of the active keys
    const char* term;   // the terminal context's folder
    const char* agent;  // the watched agent's
    const char* shown;  // shownNodeCwd
    const char* want;   // railCwd
  } cases[] = {
      {"a chat: the agent's status", "reviewer", "chat", "", "", "/agent", "", "/agent"},
      {"a chat: the terminal context first", "reviewer", "chat", "", "/term", "/agent", "", "/term"},
      {"a chat with neither", "reviewer", "chat", "", "", "", "", ""},
      {"an agent's terminal: its tab before the agent", "coder", "term", "dev:4", "", "/agent", "/src/coder",
       "/src/coder"},
      {"an agent's terminal: the terminal context first", "coder", "term", "dev:4", "/term", "/agent", "/src/coder",
       "/term"},
      {"a pane: its own folder, not its tab's", "helper", "term", "%5", "", "/agent", "/src/work/helper",
       "/src/work/helper"},
      {"a pane without a folder: the agent's", "scout", "term", "%6", "", "/agent", "", "/agent"},
      {"a plain tab: its folder before the agent", "zsh", "term", "dev:1", "", "/agent", "/src/zsh", "/src/zsh"},
      {"a plain tab: the terminal context first", "zsh", "term", "dev:1", "/term", "/agent", "/src/zsh", "/term"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    clickLabel(k.row);
    ASSERT_TRUE(app->shown());
    ASSERT_EQ(app->shown()->View, k.view);
    ASSERT_EQ(app->activeKeys().NodeID, k.node);
    live::View v = app->Live();
    v.TerminalContext.reset();
    if (*k.term) {
      auto term = std::make_shared<gw::TerminalContext>();
      term->Cwd = k.term;
      v.TerminalContext = term;
    }
    v.Agent.reset();
    if (*k.agent) {
      auto agent = std::make_shared<live::AgentView>();
      agent->Status.Cwd = k.agent;
      v.Agent = agent;
    }
    app->SetLiveView(v);
    EXPECT_EQ(app->shownNodeCwd(), k.shown);
    EXPECT_EQ(app->railCwd(), k.want);
    EXPECT_EQ(app->railProps().Cwd, k.want);
  }
}


// A terminal that reports a fixed title and folder.
struct NamedTerminal final : session::Terminal {
  std::string title, dir;
  NamedTerminal(std::string t, std::string d) : title(std::move(t)), dir(std::move(d)) {}
  std::string Title() const override { return title; }
  std::string Dir() const override { return dir; }
  void Close() override {}
  base::Context Done() const override { return base::Context::Background(); }
};

// The App without a live store: its own local sidebar over local sessions
// whose terminals report the titles and folders given, in order.
class LocalSidebar : public ::testing::Test {
 protected:
  void make(std::vector<std::pair<std::string, std::string>> terms, std::string version = "1.4.2") {
    pending.assign(terms.begin(), terms.end());
    sessions = std::make_unique<session::Manager>(
        ws.Root,
        [this](const std::string&) -> base::Result<std::shared_ptr<session::Terminal>> {
          auto next = pending.front();
          pending.pop_front();
          return std::shared_ptr<session::Terminal>(std::make_shared<NamedTerminal>(next.first, next.second));
        },
        nullptr);
    Options o;
    o.Settings = &kv;
    o.Sessions = sessions.get();
    o.Workspace = &ws;
    o.Version = std::move(version);
    app = testapp::New(o);
    while (!pending.empty()) app->newSession();
    w.show([this](ui::Context& c) { app->View(c); });
  }
  void TearDown() override {
    if (app) app->Close();
  }
  std::optional<ruvo::platform::AccessNode> labelled(const std::string& label) {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == label) return n;
    return std::nullopt;
  }
  // A session row (the centre's header also shows the active title).
  bool row(const std::string& title) { return w.node(ui::RoleListItem, title).has_value(); }
  void search(const std::string& text) {
    w.clickNode(ui::RoleTextBox, "Search sessions");
    w.type(text);
    w.settle();
  }

  workspace::Workspace ws{.Root = "/home/u/proj", .Name = "proj"};
  logic::testkv::MapStorage kv;
  std::deque<std::pair<std::string, std::string>> pending;
  std::unique_ptr<session::Manager> sessions;
  testapp::Made app;
  kit::Win w{1200, 800};
};

TEST_F(LocalSidebar, DrawnWithoutALiveStore) {
  make({{"server", "/home/u/proj"}});
  ASSERT_EQ(app->Side(), nullptr);
  for (const char* label : {"Nadro", "Search sessions", "SPACES", "proj", "New terminal", "New workspace", "Usage",
                            "No usage yet", "Integrations", "Settings"})
    EXPECT_TRUE(labelled(label)) << label;
  EXPECT_TRUE(row("server"));
  EXPECT_TRUE(labelled("Ctrl+K")) << "the jump chord's parts joined by +";
  auto usage = labelled("Usage");
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->Description, "Nadro Desk 1.4.2") << "the app and its version, no terminal credit";
}

TEST_F(LocalSidebar, SearchFindsSessionsByTitleOrFolder) {
  struct Case {
    std::string what, query;
    std::vector<std::string> shown, hidden;
    bool newTerminal;
  } cases[] = {
      {"no search lists every session", "", {"server", "notes", "Build log"}, {}, true},
      {"by folder, and by title in any case", "build", {"server", "Build log"}, {"notes"}, true},
      {"trimmed and lower-cased", "  LOG ", {"Build log"}, {"server", "notes"}, true},
      {"the folder of a terminal that reports none is the root", "proj", {"notes"}, {"server", "Build log"}, true},
      {"no match", "zzz", {}, {"server", "notes", "Build log"}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The second terminal reports no folder.
    make({{"server", "/src/build-tools"}, {"notes", ""}, {"Build log", "/tmp"}});
    if (!k.query.empty()) search(k.query);
    for (const auto& r : k.shown) EXPECT_TRUE(row(r)) << r;
    for (const auto& r : k.hidden) EXPECT_FALSE(row(r)) << r;
    EXPECT_EQ(labelled("New terminal").has_value(), k.newTerminal);
    EXPECT_EQ(labelled("No matches").has_value(), !k.newTerminal);
    TearDown();
    app.reset();
  }
}

TEST_F(LocalSidebar, ClearingTheSearchListsEverySessionAgain) {
  make({{"server", "/src"}, {"notes", "/docs"}});
  struct Step {
    std::string what;
    std::function<void()> act;
    bool serverShown;
  } steps[] = {
      {"typed", [&] { search("notes"); }, false},
      {"the clear button", [&] { w.clickNode(ui::RoleButton, "Clear search"); }, true},
      {"typed again", [&] { search("notes"); }, false},
      {"Escape in the field", [&] { w.key(ui::keys::Escape); }, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    w.settle();
    EXPECT_EQ(row("server"), s.serverShown);
    EXPECT_TRUE(row("notes"));
  }
}

TEST_F(LocalSidebar, RowsSelectCollapseAndOpen) {
  make({{"server", "/src"}, {"notes", "/docs"}});
  ASSERT_EQ(app->active(), 2);
  w.clickNode(ui::RoleListItem, "server");
  EXPECT_EQ(app->active(), 1) << "a click selects the session";
  w.clickNode(ui::RoleButton, "proj");
  EXPECT_FALSE(row("server")) << "the folder folded";
  EXPECT_FALSE(labelled("New terminal"));
  w.clickNode(ui::RoleButton, "proj");
  EXPECT_TRUE(row("server")) << "and open again";
  pending.push_back({"third", "/x"});
  w.clickNode(ui::RoleButton, "New terminal");
  EXPECT_EQ(app->active(), 3);
  w.settle();
  EXPECT_TRUE(row("third"));
  pending.push_back({"fourth", "/y"});
  w.clickNode(ui::RoleButton, "New workspace");
  EXPECT_EQ(app->active(), 4);
}

TEST_F(LocalSidebar, CloseButtonOnlyWhileHoveredWithMoreThanOneSession) {
  make({{"server", "/src"}, {"notes", "/docs"}});
  EXPECT_FALSE(labelled("Close terminal")) << "not hovered";
  w.hoverNode(ui::RoleListItem, "server");
  w.settle();
  ASSERT_TRUE(labelled("Close terminal"));
  w.clickNode(ui::RoleButton, "Close terminal");
  w.settle();
  EXPECT_FALSE(row("server"));
  ASSERT_EQ(sessions->List().size(), 1u);
  w.hoverNode(ui::RoleListItem, "notes");
  w.settle();
  EXPECT_FALSE(labelled("Close terminal")) << "the last session";
}

TEST_F(LocalSidebar, TheHandleDragStopsAtTheBounds) {
  struct Case {
    float dx, want;
  } cases[] = {{300, 420}, {-100, 200}, {50, 310}};
  for (const auto& k : cases) {
    make({{"server", "/src"}});
    ASSERT_FLOAT_EQ(app->sidebarWidth(), 260);
    float x = 259, y = 450;
    w.press(x, y);
    w.move(x + k.dx / 2, y);
    w.move(x + k.dx, y);
    w.release(x + k.dx, y);
    w.settle();
    EXPECT_FLOAT_EQ(app->sidebarWidth(), k.want) << k.dx;
    TearDown();
    app.reset();
  }
}

TEST_F(LocalSidebar, ModeSwitchFollowsAClickAndTheAction) {
  make({{"server", "/src"}});
  EXPECT_EQ(app->sidebarMode(), 0);
  w.clickNode(ui::RoleTab, "Agents");
  EXPECT_EQ(app->sidebarMode(), 1);
  ASSERT_TRUE(app->Do("toggleSidebarMode"));
  w.settle();
  EXPECT_EQ(app->sidebarMode(), 0);
}

TEST(LocalSessionMatches, Table) {
  struct Case {
    std::string query, title, folder;
    bool want;
  } cases[] = {
      {"", "a", "/b", true},     {"   ", "a", "/b", true},        {"build", "zsh", "/src/build", true},
      {"BUILD", "Build", "/", true}, {"zsh /src", "zsh", "/src", true}, {"x", "zsh", "/src", false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(localSessionMatches(k.query, k.title, k.folder), k.want) << "'" << k.query << "'";
}

}  // namespace
}  // namespace nadro::app
