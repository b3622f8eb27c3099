// The palette's view of the App: its general commands, the accelerators
// they show, the wrapping of workspace commands and the jumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "internal/logic/memkv_test.h"
#include "internal/logic/surface_memory.h"
#include "testing/daemon/daemon.h"
#include "testing/notification.h"
#include "testing/ui_queue.h"

namespace nadro::app {
namespace {

using logic::testkv::MapStorage;
using testkit::daemon::Reply;

const screens::palette::Command* find(const std::vector<screens::palette::Command>& cmds, const std::string& key) {
  for (const auto& c : cmds)
    if (c.Item.Key == key) return &c;
  return nullptr;
}

TEST(PaletteCommands, GeneralCommands) {
  MapStorage kv;
  Options o;
  o.Settings = &kv;
  o.Empty = true;
  auto a = testapp::New(o);
  auto cmds = a->paletteCommands();
  std::vector<std::string> ids;
  for (const auto& c : cmds) {
    ids.push_back(c.Item.Key);
    EXPECT_EQ(c.Section, "general");
  }
  // In menu order; no "commands", no numbered tabs, no font sizes, and
  // nothing whose action is not registered (no sidebar rows without a
  // navigation sidebar).
  EXPECT_EQ(ids, (std::vector<std::string>{"toggleSidebar", "toggleSidebarMode", "collapseTree", "expandTree",
                                           "toggleRail", "railWeb", "railFiles", "railDiff", "toggleView",
                                           "togglePreview", "maximize", "jump", "focusInput", "back", "forward",
                                           "newTab", "closeTab", "tabPrevInGroup", "tabNextInGroup", "settings",
                                           "checkForUpdates"}));

  struct Case {
    const char* key;
    const char* label;
    std::vector<std::string> keys;
  } cases[] = {
      {"settings", "Settings", {"Ctrl", ","}},
      {"jump", "Jump To", {"Ctrl", "K"}},
      {"toggleSidebar", "Toggle Sidebar", {"Ctrl", "Alt", "B"}},
      {"newTab", "New Tab", {"Ctrl", "T"}},
      {"railFiles", "Show Files", {"Ctrl", "Alt", "2"}},
      {"togglePreview", "Toggle Preview", {"Ctrl", "Alt", "P"}},
      {"checkForUpdates", "Check for Updates", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.key);
    auto* c = find(cmds, tc.key);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Item.Label, tc.label);
    EXPECT_EQ(c->Keys, tc.keys);
  }

  // The rail's tabs and the preview toggle run on the App's own panels.
  find(cmds, "railFiles")->Item.Do();
  EXPECT_EQ(a->Rail().Tab(), "files");
  find(cmds, "railDiff")->Item.Do();
  EXPECT_EQ(a->Rail().Tab(), "diff");
  a->openRailEmbed("web", "Dev server", "http://127.0.0.1:3000/", "", "");
  find(cmds, "togglePreview")->Item.Do();
  EXPECT_FALSE(a->Embeds().Current());
  find(cmds, "togglePreview")->Item.Do();
  ASSERT_TRUE(a->Embeds().Current());
  EXPECT_EQ(a->Embeds().Current()->URL, "http://127.0.0.1:3000/");

  // A user's binding replaces the default chips.
  a->Shortcuts()->SetBinding("jump", logic::Chord{.Mod = true, .Shift = true, .Key = "o"});
  auto rebound = a->paletteCommands();
  ASSERT_NE(find(rebound, "jump"), nullptr);
  EXPECT_EQ(find(rebound, "jump")->Keys, (std::vector<std::string>{"Ctrl", "Shift", "O"}));

  // A command runs the action registered at the time of the click.
  bool ran = false;
  a->Handle("maximize", [&] { ran = true; });
  find(rebound, "maximize")->Item.Do();
  EXPECT_TRUE(ran);
  a->Handle("maximize", nullptr);
  find(rebound, "maximize")->Item.Do();  // unregistered since: nothing
}

TEST(PaletteCommands, AcceleratorChord) {
  struct Case {
    const char* accel;
    std::optional<logic::Chord> want;
  } cases[] = {
      {"CmdOrCtrl+K", logic::Chord{.Mod = true, .Key = "K"}},
      {"CmdOrCtrl+Alt+Shift+ArrowUp", logic::Chord{.Mod = true, .Alt = true, .Shift = true, .Key = "ArrowUp"}},
      {"CmdOrCtrl+Shift+Alt+ArrowUp", logic::Chord{.Mod = true, .Alt = true, .Shift = true, .Key = "ArrowUp"}},
      {"CmdOrCtrl+Shift+[", logic::Chord{.Mod = true, .Shift = true, .Key = "["}},
      {"CmdOrCtrl", std::nullopt},
      {"Alt+K", std::nullopt},
      {"K", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& tc : cases) EXPECT_EQ(acceleratorChord(tc.accel), tc.want) << tc.accel;
}

// Workspace commands show the sidebar before they run, passing their
// arguments and results through.
TEST(PaletteCommands, RevealingSidebar) {
  auto a = testapp::New({});
  std::vector<std::string> ran;
  kit::MenuItem parent;
  parent.Label = "Move";
  kit::MenuItem child;
  child.Label = "Rename";
  child.Run = [&](const std::string& text, std::function<void(bool)> finish) {
    ran.push_back("run " + text);
    finish(true);
  };
  parent.Children = {child};
  kit::MenuItem plain;
  plain.Label = "Close";
  plain.Do = [&] { ran.push_back("do"); };
  kit::MenuItem none;
  none.Label = "Nothing";

  auto out = a->revealingSidebar({parent, plain, none});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[2].Do || out[2].Run || out[2].Try);

  ASSERT_TRUE(a->Do("toggleSidebar"));
  ASSERT_TRUE(a->Do("maximize"));
  bool finished = false;
  out[0].Children.at(0).Run("new", [&](bool ok) { finished = ok; });
  EXPECT_TRUE(finished);
  EXPECT_FALSE(a->sidebarHidden());
  EXPECT_FALSE(a->maximized());
  EXPECT_EQ(a->settle(), 3);

  ASSERT_TRUE(a->Do("toggleSidebar"));
  out[1].Do();
  EXPECT_FALSE(a->sidebarHidden());
  EXPECT_EQ(ran, (std::vector<std::string>{"run new", "do"}));
}

// Jumps over a live store: a host tab is activated without a visit or a
// report; an agent on the active host is a visit and a report.
class PaletteJump : public ::testing::Test {
 protected:
  PaletteJump() {
    for (const char* host : {"", "build"}) hub.SetHealthFor(host, "tmux", live::SocketHealth::Connected);
    store = std::make_unique<live::Store>(live::fixtures::TestDeps("127.0.0.1:1", &hub, &kv));
    store->Start();
    auto gate = store->Tabs().OpenTabAndActivate({"", "tmux"});
    EXPECT_TRUE(gate.OK);
    Options o;
    o.Live = store.get();
    o.Settings = &kv;
    o.Empty = true;
    o.Update = ui.Update();
    o.OnJump = [this](const screens::palette::Target& t) { jumps.push_back(t); };
    gateway::Client c;
    c.Addr = daemon.addr();
    o.Client = c;
    app = testapp::New(o);
  }
  ~PaletteJump() override {
    app->Close();
    store->Close();
  }


  // First: the App and the store may post while they are destroyed.
  testkit::UiQueue ui;
  testkit::daemon::Daemon daemon;
  live::testhub::FakeHub hub;
  live::fixtures::LockedStorage kv;
  std::unique_ptr<live::Store> store;
  testapp::Made app;
  std::vector<screens::palette::Target> jumps;
};

TEST_F(PaletteJump, HostTabAndLocalNode) {
  ASSERT_TRUE(store->Tabs().OpenTabAndActivate({"build", "tmux"}).OK);
  std::string buildTab = store->Tabs().State()->ActiveID;
  ASSERT_FALSE(buildTab.empty());
  ASSERT_TRUE(store->Tabs().OpenTabAndActivate({"", "tmux"}).OK);
  ASSERT_NE(store->Tabs().State()->ActiveID, buildTab);
  store->WaitIdle();
  app->SetLiveView(store->Snapshot());

  screens::palette::Target tab;
  tab.TabID = buildTab;
  tab.Entry.Kind = screens::palette::KindHostTab;
  app->jump(tab);
  ASSERT_TRUE(ui.RunUntil([&] { return !app->switching() && store->Tabs().State()->ActiveID == buildTab; }));
  EXPECT_EQ(store->Tabs().State()->ActiveID, buildTab);
  EXPECT_TRUE(logic::RecentVisits(kv).empty());
  EXPECT_TRUE(jumps.empty());

  store->WaitIdle();
  app->SetLiveView(store->Snapshot());
  ASSERT_EQ(app->Live().ActiveHost, "build");
  screens::palette::Target node;
  node.Entry.Kind = screens::palette::KindNode;
  node.Entry.SessionID = "s1";
  node.Host = "build";
  node.Mux = "tmux";
  node.PaneID = "%3";
  node.Params = {{"view", "chat"}, {"node", "n1"}, {"source", "codex"}, {"session", "s1"}};
  app->jump(node);
  EXPECT_EQ(logic::RecentVisits(kv), std::vector<std::string>{"s1"});
  ASSERT_EQ(jumps.size(), 1u);
  ASSERT_TRUE(app->shown());
  EXPECT_EQ(app->shown()->SessionID, "s1");
  EXPECT_EQ(app->shown()->PaneID, "%3");
  EXPECT_EQ(app->shown()->View, "chat");

  // A file without an address opens nothing and reports nothing.
  screens::palette::Target file;
  file.FilePath = "src/a.cpp";
  app->jump(file);
  EXPECT_EQ(jumps.size(), 1u);
}

// An agent on another host: its workspace is focused on that host first,
// and the App goes there only once the request has ended; no visit is
// recorded, and the report comes before the navigation.
TEST_F(PaletteJump, ForeignAgentFocusesFirst) {
  store->WaitIdle();
  app->SetLiveView(store->Snapshot());
  // The request wakes the test's UI loop, then waits at the daemon.
  daemon.Handle("/v1/workspaces/focus", [this](const testkit::daemon::Request&) {
    ui.Update()([] {});
    return Reply::Hold();
  });
  screens::palette::Target t;
  t.Entry.Kind = screens::palette::KindNode;
  t.Entry.SessionID = "s9";
  t.Foreign = true;
  t.Host = "build";
  t.Mux = "tmux";
  t.Params = {{"view", "term"}, {"session", "s9"}};
  t.Focus = logic::WorkspaceFocusBody{.WorkspaceID = "w1", .PaneID = "%9"};
  app->jump(t);
  EXPECT_EQ(jumps.size(), 1u);
  EXPECT_TRUE(logic::RecentVisits(kv).empty());

  // Held at the daemon: nothing has moved yet.
  auto asked = [&] { return !daemon.Requests("/v1/workspaces/focus").empty(); };
  ASSERT_TRUE(ui.RunUntil(asked));
  auto req = daemon.Requests("/v1/workspaces/focus").at(0);
  EXPECT_EQ(req.host, "build");
  EXPECT_NE(req.body.find("\"w1\""), std::string::npos) << req.body;
  EXPECT_FALSE(app->shown());
  EXPECT_EQ(store->Tabs().State()->ActiveID, "|tmux");

  daemon.Release();
  ASSERT_TRUE(ui.RunUntil([&] { return app->shown().has_value(); }));
  EXPECT_EQ(store->Tabs().State()->ActiveID, "build|tmux");
  EXPECT_EQ(app->shown()->SessionID, "s9");
  EXPECT_EQ(app->shown()->View, "term");
}


// A foreign agent whose host never answers the focus request: the App goes
// there once the request's 4 s are up.
TEST_F(PaletteJump, ForeignAgentGoesThereWhenTheFocusRequestTimesOut) {
  store->WaitIdle();
  app->SetLiveView(store->Snapshot());
  daemon.Script("/v1/workspaces/focus", Reply::Hold());
  screens::palette::Target t;
  t.Entry.Kind = screens::palette::KindNode;
  t.Entry.SessionID = "s9";
  t.Foreign = true;
  t.Host = "build";
  t.Mux = "tmux";
  t.Params = {{"view", "term"}, {"session", "s9"}};
  t.Focus = logic::WorkspaceFocusBody{.WorkspaceID = "w1", .PaneID = "%9"};
  app->jump(t);
  ASSERT_TRUE(ui.RunUntil([&] { return !daemon.Requests("/v1/workspaces/focus").empty(); }));
  EXPECT_FALSE(app->shown());
  ASSERT_TRUE(ui.RunUntil([&] { return app->shown().has_value(); }));
  EXPECT_EQ(app->shown()->SessionID, "s9");
  EXPECT_EQ(store->Tabs().State()->ActiveID, "build|tmux");
  daemon.Release();
}

// Previews and files open in the preview host as the rail's own requests:
// a web preview at once, one on another machine after its ports were
// forwarded (a failed forward opens nothing), a file with its address; a
// jump to an agent closes the open preview.
TEST_F(PaletteJump, PreviewsAndFilesOpenInThePreviewHost) {
  store->WaitIdle();
  app->SetLiveView(store->Snapshot());
  auto web = [](const std::string& url, std::vector<int64_t> ports = {}, const std::string& from = "") {
    screens::palette::Target t;
    t.Embed = std::make_shared<const screens::palette::Embed>(screens::palette::Embed{"web", "Dev server", url});
    t.Ports = std::move(ports);
    t.SourceHost = from;
    return t;
  };
  auto file = [](const std::string& path, const std::string& url) {
    screens::palette::Target t;
    t.FilePath = path;
    t.FileURL = url;
    return t;
  };
  struct Case {
    const char* name;
    screens::palette::Target target;
    std::optional<Reply> forward;  // the daemon's answer to the forward, when one is asked
    std::string want;              // the open preview's visit key; empty: none
  } cases[] = {
      {"a local server opens at once", web("http://127.0.0.1:3000/"), std::nullopt, "embed:web:http://127.0.0.1:3000/"},
      {"a remote port is forwarded first", web("http://127.0.0.1:8080/", {8080}, "build"),
       Reply::Json(200, R"({"ok":true})"), "embed:web:http://127.0.0.1:8080/"},
      {"a failed forward opens nothing", web("http://127.0.0.1:9090/", {9090}, "build"),
       Reply::Error(500, "no route"), ""},
      {"a file with its address", file("src/a.cpp", "files://repo"), std::nullopt, "embed:file:files://repo"},
      {"a file without an address", file("src/a.cpp", ""), std::nullopt, ""},
  };
  auto open = [&] { return app->Embeds().Current() ? app->Embeds().Current()->VisitKey() : std::string(); };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    app->closeEmbed();
    ASSERT_EQ(open(), "");
    const size_t forwards = daemon.Requests("/v1/hosts/forward").size();
    if (tc.forward) daemon.Script("/v1/hosts/forward", *tc.forward);
    app->jump(tc.target);
    if (tc.forward) {
      ASSERT_TRUE(ui.RunUntil([&] { return daemon.Requests("/v1/hosts/forward").size() == forwards + 1; }));
      const auto req = daemon.Requests("/v1/hosts/forward").back();
      EXPECT_NE(req.body.find("\"build\""), std::string::npos) << req.body;
      EXPECT_NE(req.body.find(std::to_string(tc.target.Ports[0])), std::string::npos) << req.body;
    } else {
      EXPECT_EQ(daemon.Requests("/v1/hosts/forward").size(), forwards);
    }
    if (tc.want.empty()) {
      // Nothing can tell that no opening is posted: give one the time.
      EXPECT_FALSE(ui.RunUntil([&] { return !open().empty(); }, std::chrono::milliseconds(300))) << open();
    } else {
      EXPECT_TRUE(ui.RunUntil([&] { return open() == tc.want; })) << open();
    }
    EXPECT_TRUE(jumps.empty()) << "previews and files are not reported as jumps";
  }

  // A jump to an agent closes the open preview.
  app->jump(web("http://127.0.0.1:3000/"));
  ASSERT_EQ(open(), "embed:web:http://127.0.0.1:3000/");
  screens::palette::Target node;
  node.Entry.Kind = screens::palette::KindNode;
  node.Entry.SessionID = "s1";
  node.Mux = "tmux";
  node.PaneID = "%3";
  node.Params = {{"view", "chat"}, {"session", "s1"}};
  app->jump(node);
  EXPECT_EQ(open(), "");
  EXPECT_EQ(jumps.size(), 1u);
}

// While a preview is open its commands lead the command mode, in a section
// named after it: a file's relative path, a web page's address; none
// without a preview.
TEST_F(PaletteJump, PreviewCommandsLeadWhileAPreviewIsOpen) {
  struct Case {
    const char* name;
    std::function<void()> open;
    std::string section;             // empty: no preview section
    std::vector<std::string> first;  // the section's first keys
    bool copyURL;
  } cases[] = {
      {"none", [] {}, "", {}, false},
      {"a file", [&] { app->openRailEmbed("file", "", "files://repo", "src/a.cpp", ""); }, "preview \u00b7 a.cpp",
       {"copy-relative"}, false},
      {"a web page", [&] { app->openRailEmbed("web", "Dev server", "http://127.0.0.1:3000/", "", ""); },
       "preview \u00b7 Dev server", {"copy-url"}, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    app->closeEmbed();
    tc.open();
    auto cmds = app->paletteCommands();
    std::vector<std::string> keys;
    for (const auto& c : cmds)
      if (c.Section == tc.section) keys.push_back(c.Item.Key);
    if (tc.section.empty()) {
      for (const auto& c : cmds) EXPECT_EQ(c.Section.rfind("preview", 0), std::string::npos) << c.Section;
      continue;
    }
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.front().Section, tc.section);
    ASSERT_GE(keys.size(), tc.first.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + long(tc.first.size())), tc.first);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "copy-url"), tc.copyURL ? 1 : 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "reveal-files"), 0) << "not a file of the rail's folder";
  }
}

// A transport that ignores its context: a request stays until released.
class StuckTransport final : public gateway::HttpClient {
 public:
  base::Result<gateway::HttpResponse> Do(const base::Context& ctx, const gateway::HttpRequest&, uint64_t) override {
    {
      std::lock_guard lk(mu);
      seen = ctx;
    }
    entered.Notify();
    released.WaitFor(std::chrono::minutes(5));
    gateway::HttpResponse r;
    r.status = 200;
    r.body = "{}";
    return r;
  }
  base::Context Seen() {
    std::lock_guard lk(mu);
    return seen;
  }
  std::mutex mu;
  base::Context seen;
  testkit::Notification entered, released;
};

// A focus request stuck in a transport that ignores the cancel: closing the
// App cancels the request's context and goes on at once; the App's end
// waits for the task, which ends once its request returns.
TEST_F(PaletteJump, CloseLeavesAStuckFocusRequest) {
  store->WaitIdle();
  app->SetLiveView(store->Snapshot());
  auto transport = std::make_shared<StuckTransport>();
  Options o;
  o.Live = store.get();
  o.Settings = &kv;
  o.Empty = true;
  o.Update = ui.Update();
  gateway::Client c;
  c.Addr = daemon.addr();
  c.HTTP = transport;
  o.Client = c;
  auto stuck = testapp::New(o);
  stuck->SetLiveView(store->Snapshot());
  screens::palette::Target t;
  t.Entry.Kind = screens::palette::KindNode;
  t.Entry.SessionID = "s9";
  t.Mux = "tmux";
  t.Params = {{"view", "term"}, {"session", "s9"}};
  t.Focus = logic::WorkspaceFocusBody{.WorkspaceID = "w1", .PaneID = "%9"};
  stuck->jump(t);
  ASSERT_TRUE(transport->entered.WaitFor());

  auto closed = std::async(std::launch::async, [&] { stuck->Close(); });
  bool ended = closed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the close waited for a task that ignores the cancel";
  EXPECT_TRUE(transport->Seen().Done()) << "the close did not cancel the request";
  transport->released.Notify();
  closed.wait();
  stuck.reset();
}

}  // namespace
}  // namespace nadro::app
