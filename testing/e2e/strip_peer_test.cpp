// The title bar's tab strip and the palette in the running app, against the
// test daemon on the fixed port: Ctrl+T opens the machine picker; the
// group's "+" lists the daemon's other multiplexers and adds a tab for one;
// Ctrl+K lists the daemon's agents, and the other tab under its machine's
// name, Enter on which switches to it; the palette's command mode runs
// "Toggle Right Panel"; an xdotool drag swaps the two tabs and the order
// survives a restart. A typed host refused as outdated shows the blocked
// panel, then once accepted its tab comes after the connecting cover.
// Screenshots of the strip, the picker and the palette in the dark and the
// light theme. The View menu and the layout keys write their flags.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "base/json/json.h"
#include "testing/atspi/atspi.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[)"
    R"({"id":"backend","label":"backend","focused":true,"children":[)"
    R"({"id":"backend:1","label":"claude","focused":true,"agent":"claude","agentStatus":"working","sessionId":"s1",)"
    R"("title":"Tidy the parser","cwd":"/src/api","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","agentStatus":"working",)"
    R"("sessionId":"s1"}]},)"
    R"({"id":"backend:2","label":"codex","agent":"codex","agentStatus":"done","sessionId":"s2",)"
    R"("title":"Ship the header","cwd":"/src/web","paneCount":1,)"
    R"("panes":[{"id":"%2","label":"codex","agent":"codex","agentStatus":"done","sessionId":"s2"}]}]}]}})";

// The palette's field, shown while it is open.
constexpr char kPaletteField[] = "Jump to workspace, tab, or pane";
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StripRunning : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  static void Prepare(PortDaemon& d) {
    d.Events().Greeting({kGateway, kTree});
    d.Scripts().Script("/v1/muxes", daemon::Reply::Json(200, R"({"muxes":[{"id":"tmux","kind":"tmux","running":true,"active":true},)"
                                                               R"({"id":"tmux:review","kind":"tmux","running":true,"active":false}]})"));
    d.Scripts().Script("/v1/workspaces/focus", daemon::Reply::Json(200, R"({"ok":true})"));
  }
  std::string shot(const std::string& what) const {
    return "strip-" + what + "-" + (std::string(GetParam()) == "nadro" ? "dark" : "light");
  }
  // The strip's tabs ("machine · multiplexer"; the rail's tabs have no dot).
  static std::vector<std::string> StripTabs(App& app) {
    std::vector<std::string> out;
    const std::string tree = app.Tree(), role = "page tab: ";
    for (size_t at = tree.find(role); at != std::string::npos; at = tree.find(role, at + 1)) {
      size_t from = at + role.size(), to = tree.find('\n', from);
      std::string name = tree.substr(from, to == std::string::npos ? std::string::npos : to - from);
      if (name.find(" · ") != std::string::npos) out.push_back(name);
    }
    return out;
  }
  // The strip's tab drawn as the active one (a screen reader reads it as
  // selected); empty when none is.
  static std::string ActiveTab(App& app) {
    for (auto& r : atspi::All(app.Pid(), [](AtspiAccessible* a) {
           return atspi::RoleName(a) == "page tab" && atspi::Name(a).find(" \u00b7 ") != std::string::npos &&
                  atspi::HasState(a, ATSPI_STATE_SELECTED);
         }))
      return atspi::Name(r.get());
    return "";
  }
  // The names of the strip's tabs, in order on screen (left to right).
  static std::vector<std::string> TabsInOrder(App& app, const std::vector<std::string>& names) {
    std::vector<std::pair<int, std::string>> at;
    for (const auto& n : names)
      if (auto b = app.Bounds("page tab", n)) at.push_back({(*b)[0], n});
    std::sort(at.begin(), at.end());
    std::vector<std::string> out;
    for (auto& [x, n] : at) out.push_back(n);
    return out;
  }
  Home home;
};

TEST_P(StripRunning, PickerPaletteAndDrag) {
  fs::path data = home.Path("data");
  const std::map<std::string, std::string> env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", GetParam()}};
  std::vector<std::string> order;
  {
    App app(home, {.Env = env, .Daemon = DaemonChoice::Scripted, .Prepare = Prepare});
    ASSERT_EQ(app.StartError(), "");
    ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
    ASSERT_TRUE(app.WaitFor("heading", "Spaces")) << app.Tree();
    ASSERT_TRUE(app.WaitFor("table row", "Tidy the parser")) << app.Tree();
    ASSERT_TRUE(app.WaitFor("push button", "Add a machine")) << app.Tree();
    std::vector<std::string> tabs;
    ASSERT_TRUE(Eventually([&] { return (tabs = StripTabs(app)).size() == 1; })) << app.Tree();
    app.Screenshot(shot("strip"));
    // Take the keyboard from the terminal: the app's own chords.
    ASSERT_TRUE(app.Click("heading", "Spaces"));

    // Ctrl+T: the machine picker with its host field; Escape closes it.
    ASSERT_TRUE(app.Key("ctrl+t"));
    ASSERT_TRUE(app.WaitFor("", "user@host / ssh alias…")) << app.Tree();
    app.Screenshot(shot("picker"));
    ASSERT_TRUE(app.Key("Escape"));
    EXPECT_TRUE(Eventually([&] { return app.Tree().find("user@host / ssh alias…") == std::string::npos; }))
        << app.Tree();

    // The group's "+" lists the machine's other multiplexers from the
    // daemon; picking one adds its tab.
    ASSERT_TRUE(app.Hover("page tab", tabs[0]));
    ASSERT_TRUE(app.WaitFor("push button", "Add a multiplexer")) << app.Tree();
    ASSERT_TRUE(app.Click("push button", "Add a multiplexer"));
    ASSERT_TRUE(app.WaitFor("push button", "tmux:review")) << app.Tree();
    app.Screenshot(shot("picker-muxes"));
    ASSERT_TRUE(app.Click("push button", "tmux:review"));
    ASSERT_TRUE(Eventually([&] { return (tabs = StripTabs(app)).size() == 2; })) << app.Tree();
    EXPECT_TRUE(Eventually([&] { return !app.Daemon()->Scripts().Requests("/v1/muxes").empty(); }));
    app.Screenshot(shot("two-tabs"));

    // Ctrl+K: the palette lists the daemon's agents.
    ASSERT_TRUE(app.Click("heading", "Spaces"));
    ASSERT_TRUE(app.Key("ctrl+k"));
    ASSERT_TRUE(app.WaitFor("push button", "Ship the header")) << app.Tree();
    ASSERT_TRUE(app.WaitFor("push button", "Tidy the parser")) << app.Tree();
    app.Screenshot(shot("palette"));
    ASSERT_TRUE(app.Key("Escape"));
    EXPECT_TRUE(Eventually([&] { return app.Tree().find("push button: Ship the header") == std::string::npos; }))
        << app.Tree();

    // The palette lists the tab not shown under its machine's name; Enter
    // on that row switches to it and closes the palette.
    const std::string shownTab = ActiveTab(app);
    ASSERT_NE(shownTab, "") << app.Tree();
    const std::string machine = shownTab.substr(0, shownTab.find(" \u00b7 "));
    ASSERT_TRUE(app.Click("heading", "Spaces"));
    ASSERT_TRUE(app.Key("ctrl+k"));
    ASSERT_TRUE(app.WaitFor("push button", "Ship the header")) << app.Tree();
    ASSERT_TRUE(app.Type(machine));
    ASSERT_TRUE(Eventually([&] { return app.Tree().find("push button: Ship the header") == std::string::npos; }))
        << app.Tree();
    ASSERT_TRUE(app.WaitFor("push button", machine)) << app.Tree();
    app.Screenshot(shot("palette-host-tab"));
    ASSERT_TRUE(app.Key("Return"));
    EXPECT_TRUE(Eventually([&] {
      std::string now = ActiveTab(app);
      return !now.empty() && now != shownTab;
    })) << app.Tree();
    // The palette's field is gone with it (the strip keeps its own button
    // named after the machine).
    EXPECT_TRUE(Eventually([&] { return app.Tree().find(kPaletteField) == std::string::npos; })) << app.Tree();
    app.Screenshot(shot("palette-switched"));

    // Command mode: "Toggle Right Panel" collapses the rail to its strip.
    ASSERT_TRUE(app.WaitFor("page tab", "Files")) << app.Tree();
    ASSERT_TRUE(app.Key("ctrl+shift+p"));
    ASSERT_TRUE(app.Type("toggle right"));
    ASSERT_TRUE(app.WaitFor("push button", "Toggle Right Panel")) << app.Tree();
    app.Screenshot(shot("palette-commands"));
    ASSERT_TRUE(app.Key("Return"));
    EXPECT_TRUE(Eventually([&] { return app.Tree().find("page tab: Files") == std::string::npos; })) << app.Tree();

    // A drag of the first tab from its start to the second's end swaps them.
    const std::vector<std::string> before = TabsInOrder(app, tabs);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_TRUE(app.Drag("page tab", before[0], "page tab", before[1]));
    ASSERT_TRUE(Eventually([&] { return TabsInOrder(app, tabs) == std::vector<std::string>{before[1], before[0]}; }))
        << app.Tree();
    order = TabsInOrder(app, tabs);
    app.Screenshot(shot("dragged"));
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
  // The order survives a restart.
  App again(home, {.Env = env, .Daemon = DaemonChoice::Scripted, .Prepare = Prepare});
  ASSERT_EQ(again.StartError(), "");
  ASSERT_NE(again.WaitWindow(), 0u) << again.Stderr();
  EXPECT_TRUE(Eventually([&] { return TabsInOrder(again, order) == order; })) << again.Tree();
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0) << again.Stderr();
}

// A host typed into the machine picker whose daemon is too old: the picker
// shows the blocked panel and stays open; once the daemon answers with a
// current version, Enter again covers the centre with "connecting…" while
// the answer is held, then adds the host's tab. The host is taken literally
// everywhere it shows: the strip, the panel and the GTK menu bar's Tabs
// menu (no mnemonic, no markup).
TEST_P(StripRunning, ATypedHostRefusedAsOutdatedThenAccepted) {
  const std::string host = "_dev@<b>box</b>";
  // What the host's daemon says of its version: 0 too old, 1 current but
  // held until released.
  auto stage = std::make_shared<std::atomic<int>>(0);
  auto prepare = [stage, host](PortDaemon& d) {
    Prepare(d);
    d.Scripts().Handle("/v1/version", [stage, host](const daemon::Request& r) {
      if (r.host != host)
        return daemon::Reply::Json(200, R"({"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"],)"
                                        R"("hostname":"devbox.example.com"})");
      daemon::Reply old = daemon::Reply::Json(200, R"({"version":"0.2.0","protocolVersion":1})");
      if (stage->load() == 0) return old;
      daemon::Reply current = daemon::Reply::Json(200, R"({"version":"0.9.0","protocolVersion":2,"hostname":"box"})");
      current.hold = true;
      return current;
    });
  };
  App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"NADRO_THEME", GetParam()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = prepare});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("heading", "Spaces")) << app.Tree();
  ASSERT_TRUE(Eventually([&] { return StripTabs(app).size() == 1; })) << app.Tree();
  auto& d = app.Daemon()->Scripts();
  auto asked = [&] {
    size_t n = 0;
    for (const auto& r : d.Requests("/v1/version")) n += r.host == host;
    return n;
  };
  ASSERT_TRUE(app.Click("heading", "Spaces"));

  // Refused: the blocked panel names the host and its version; the picker
  // stays open with the typed text.
  const std::string field = "user@host / ssh alias…";
  ASSERT_TRUE(app.Key("ctrl+t"));
  ASSERT_TRUE(app.WaitFor("", field)) << app.Tree();
  ASSERT_TRUE(app.Click("", field));
  ASSERT_TRUE(app.Type("  " + host + " "));
  ASSERT_TRUE(app.Key("Return"));
  const std::string panel =
      host + " runs nadro-hook 0.2.0 — run `nadro-hook update` there, restart `nadro serve`, then retry.";
  ASSERT_TRUE(app.WaitFor("", panel)) << app.Tree();
  EXPECT_EQ(asked(), 1u) << "the typed host is trimmed before it is asked";
  EXPECT_EQ(StripTabs(app).size(), 1u) << app.Tree();
  app.Screenshot(shot("picker-blocked"));

  // Accepted: Enter again; the cover names the host while its daemon holds
  // the answer, then the host has its tab and the picker is gone.
  stage->store(1);
  ASSERT_TRUE(app.Click("", field));
  ASSERT_TRUE(app.Key("Return"));
  ASSERT_TRUE(Eventually([&] { return asked() == 2; })) << app.Tree();
  // The cover names the host over the centre, well within the switch's
  // 16 s guard, which would end the held pick; the picker's row for the
  // typed host pends.
  EXPECT_TRUE(app.WaitFor("", host + " · connecting…", 10s)) << app.Tree();
  EXPECT_TRUE(internal::Find(app.Pid(), "push button", host)) << app.Tree();
  EXPECT_EQ(app.Tree().find(panel), std::string::npos) << "a new pick clears the panel";
  app.Screenshot(shot("picker-connecting"));
  d.Release();
  std::vector<std::string> tabs;
  ASSERT_TRUE(Eventually([&] { return (tabs = StripTabs(app)).size() == 2; })) << app.Tree();
  EXPECT_TRUE(std::any_of(tabs.begin(), tabs.end(), [&](const std::string& t) { return t.rfind(host + " · ", 0) == 0; }))
      << app.Tree();
  EXPECT_TRUE(Eventually([&] { return app.Tree().find(field) == std::string::npos; })) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("connecting…") == std::string::npos; })) << app.Tree();
  app.Screenshot(shot("picker-accepted"));

  // The menu bar's Tabs menu lists the host as typed.
  ASSERT_TRUE(app.Click("menu", "Tabs")) << app.Tree();
  EXPECT_TRUE(Eventually([&] {
    const std::string t = app.Tree();
    return t.find("menu item: " + host + " · ") != std::string::npos;
  })) << app.Tree();
  app.Screenshot(shot("window-menu-tabs"));
  ASSERT_TRUE(app.Key("Escape"));
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// The accelerator a menu bar item offers a screen reader (the last of GTK's
// "mnemonic;path;accelerator"), which its label shows as "Ctrl+Alt+B".
std::string menuBinding(pid_t pid, const std::string& item) {
  atspi::Ref r = atspi::First(pid, atspi::Named(item, ATSPI_ROLE_MENU_ITEM));
  if (!r) return "<no item>";
  AtspiAction* action = atspi_accessible_get_action_iface(r.get());
  if (!action) return "<no action>";
  gchar* b = atspi_action_get_key_binding(action, 0, nullptr);
  g_object_unref(action);
  std::string out = b ? b : "";
  g_free(b);
  return out.substr(out.rfind(';') + 1);
}

// A member of the terminal preferences in the settings file (a JSON object
// stored as a string), as its JSON text.
std::string terminalPref(const std::string& settings, const std::string& member) {
  auto top = base::json::Parse(settings);
  const base::json::Value* v = top.ok() ? top->Find("nadro.terminal.prefs") : nullptr;
  if (!v || !v->is_string()) return "";
  auto prefs = base::json::Parse(v->string());
  const base::json::Value* m = prefs.ok() ? prefs->Find(member) : nullptr;
  return m && m->is_number() ? m->number_text() : "";
}

// The View menu of the GTK menu bar, reached through AT-SPI as a screen
// reader user would, and the layout keys: each writes its flag to the
// settings file. The menu names the Linux keys; the sidebar's row steps,
// whose Ctrl+Alt+Up/Down GNOME keeps for its workspaces, are items there.
// Ctrl+= sets both font sizes.
TEST(LayoutRunning, ViewMenuAndKeysWriteTheLayoutFlags) {
  if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  Home home;
  fs::path data = home.Path("data");
  App app(home, {.Env = {{"NADRO_DATA_DIR", data.string()}},
                 .Daemon = DaemonChoice::Scripted,
                 .Prepare = [](PortDaemon& d) { d.Events().Greeting({kGateway, kTree}); }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(app.WaitFor("heading", "Spaces")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("page tab", "Files")) << app.Tree();
  // Off the terminal: the app's own chords.
  ASSERT_TRUE(app.Click("heading", "Spaces"));
  auto settings = [&] { return readFile(data / "settings.json"); };
  // The settings file holds the flags as "1" and "0".
  auto flag = [&](const std::string& key, bool on) {
    return settings().find("\"" + key + "\": \"" + (on ? "1" : "0") + "\"") != std::string::npos;
  };

  // View ▸ Toggle Right Panel collapses the rail and stores it.
  ASSERT_TRUE(app.Click("menu", "View"));
  ASSERT_TRUE(app.WaitFor("menu item", "Toggle Right Panel")) << app.Tree();
  struct {
    const char* item;
    const char* binding;
  } bindings[] = {{"Toggle Sidebar", "<Primary><Alt>b"},
                  {"Toggle Right Panel", "<Primary>b"},
                  {"Previous Session in Sidebar", "<Primary><Alt>Up"},
                  {"Next Session in Sidebar", "<Primary><Alt>Down"},
                  {"Bigger Font", "<Primary>equal"}};
  for (const auto& b : bindings) EXPECT_EQ(menuBinding(app.Pid(), b.item), b.binding) << b.item << "\n" << app.Tree();
  app.Screenshot("layout-view-menu");
  ASSERT_TRUE(app.Click("menu item", "Toggle Right Panel"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("page tab: Files") == std::string::npos; })) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return flag("nadro.rail.collapsed", true); })) << settings();

  // View ▸ Toggle Sidebar hides the sidebar and stores it.
  ASSERT_TRUE(app.Click("menu", "View"));
  ASSERT_TRUE(app.WaitFor("menu item", "Toggle Sidebar")) << app.Tree();
  ASSERT_TRUE(app.Click("menu item", "Toggle Sidebar"));
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("heading: Spaces") == std::string::npos; })) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return flag("nadro.sidebar.hidden", true); })) << settings();

  // The keys bring both back: Ctrl+Alt+B the sidebar, Ctrl+B the rail.
  ASSERT_TRUE(app.Key("ctrl+alt+b"));
  EXPECT_TRUE(app.WaitFor("heading", "Spaces")) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return flag("nadro.sidebar.hidden", false); })) << settings();
  ASSERT_TRUE(app.Click("heading", "Spaces"));
  ASSERT_TRUE(app.Key("ctrl+b"));
  EXPECT_TRUE(app.WaitFor("page tab", "Files")) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return flag("nadro.rail.collapsed", false); })) << settings();

  // Ctrl+= makes the app's and the terminal's text one size bigger.
  ASSERT_TRUE(app.Key("ctrl+equal"));
  EXPECT_TRUE(Eventually([&] { return terminalPref(settings(), "appFontSize") == "14"; })) << settings();
  EXPECT_EQ(terminalPref(settings(), "fontSize"), "14") << settings();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Themes, StripRunning, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "dark" : "light"; });

}  // namespace
}  // namespace testkit::e2e
