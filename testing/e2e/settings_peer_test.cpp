// The settings sheet in the running app, against the test daemon on the
// fixed port: every section drawn in the dark and the light theme, the
// controls a user changes written to settings.json at once (font size,
// terminal and sidebar switches, Herdr's control mode fixing the Herdr
// sidebar row), a theme and a language applied at once (the chrome's
// pixels, the relabelled window), a theme payload pasted from the
// clipboard (refused while damaged, then listed with its swatch, chosen
// and kept across a restart), a shortcut recorded with
// real keys (Escape cancels, the menu bar's accelerator follows, Ctrl+Q
// while recording is refused and does not quit, the old chord stops
// working, the new one survives a restart), the speech service's key
// sent as a bearer token to a loopback service and kept out of the
// settings file across a restart, and a settings file cut in half set
// aside with its readable keys kept. Screenshots go to
// NADRO_SCREENSHOT_DIR for a person to look at.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "base/ascii.h"
#include "base/json/json.h"
#include "base/os/file.h"
#include "internal/i18n/i18n.h"
#include "internal/theme/custom.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "testing/atspi/atspi.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/e2e/keyring.h"
#include "testing/sshd/sshd.h"
#include "testing/window/x11.h"

namespace testkit::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) { return base::os::ReadFile(p.string()).value_or(""); }

// An English catalog text, and a German one.
std::string tr(const std::string& key) { return nadro::i18n::Translate("en", key, nullptr); }
std::string de(const std::string& key) { return nadro::i18n::Translate("de", key, nullptr); }

// Whether a window pixel (0xRRGGBB) is that colour, give or take a little
// for dithering.
bool near(long px, const ruvo::ui::Color& c) {
  if (px < 0) return false;
  return std::abs(int((px >> 16) & 0xff) - c.R) <= 4 && std::abs(int((px >> 8) & 0xff) - c.G) <= 4 &&
         std::abs(int(px & 0xff) - c.B) <= 4;
}

constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";

constexpr char kJump[] = "Jump to workspace, tab, pane, or machine";
// The palette's field, shown while it is open.
constexpr char kPalette[] = "Jump to workspace, tab, or pane";
constexpr char kKey[] = "sk-e2e-7Qx2mVh9";

// The remote host's daemon: its own space and agent.
constexpr char kRemoteTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"backend","label":"backend","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s9",)"
    R"("title":"Tidy the parser","cwd":"/src/api","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s9"}]}]}]}})";
constexpr char kRemoteVersion[] =
    R"({"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"],"hostname":"devbox.example.com"})";

// The second remote host's daemon.
constexpr char kOtherTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"tools","label":"tools","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s7",)"
    R"("title":"Sort the imports","cwd":"/src/tools","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s7"}]}]}]}})";
constexpr char kOtherVersion[] =
    R"({"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"],"hostname":"tools.example.com"})";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

void prepare(PortDaemon& d) {
  d.Events().Greeting({kGateway, kTree});
  // The speech service: any bytes do, the test reads the request.
  d.Scripts().Script("/v1/audio/speech", daemon::Reply::Text(200, std::string(64, '\0'), "audio/mpeg"));
}

class SettingsRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    fs::create_directories(data);
  }
  std::unique_ptr<App> start(const std::string& theme = "nadro", std::map<std::string, std::string> env = {}) {
    env.insert({{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", theme}, {"LANG", "C.UTF-8"}, {"LC_ALL", ""},
                {"LC_MESSAGES", ""}, {"LANGUAGE", ""}});
    auto app = std::make_unique<App>(home, Options{.Env = env, .Daemon = DaemonChoice::Scripted, .Prepare = prepare});
    EXPECT_EQ(app->StartError(), "");
    EXPECT_NE(app->WaitWindow(), 0u) << app->Stderr();
    EXPECT_TRUE(app->WaitFor("table row", "Fix the login bug")) << app->Tree();
    EXPECT_TRUE(app->WaitFor("status bar", "attached")) << app->Tree();
    return app;
  }
  void quit(App& app) {
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(), 0) << app.Stderr();
  }
  std::string settings() const { return readFile(data / "settings.json"); }
  // A stored value: the settings file holds every value as a string.
  std::string stored(const std::string& key) const {
    auto top = json::Parse(settings());
    if (!top.ok()) return "";
    const json::Value* v = top->Find(key);
    return v && v->is_string() ? v->string() : "";
  }
  // A member of a value stored as a JSON object, as its JSON text.
  std::string storedMember(const std::string& key, const std::string& member) const {
    auto obj = json::Parse(stored(key));
    if (!obj.ok()) return "";
    const json::Value* v = obj->Find(member);
    if (!v) return "";
    if (v->is_bool()) return v->bool_value() ? "true" : "false";
    if (v->is_number()) return v->number_text();
    if (v->is_string()) return v->string();
    return "?";
  }
  // Opens the sheet (the terminal has the keys, so the app's chord takes
  // Shift) on its first section.
  static void openSheet(App& app) {
    ASSERT_TRUE(app.WaitTerminalFocused());
    ASSERT_TRUE(app.Key("ctrl+shift+comma"));
    ASSERT_TRUE(app.WaitFor("", tr("settings.themeImport"))) << app.Tree();
  }
  // Opens the sheet from the sidebar's search field, where the app's
  // chords go without Shift.
  static void openSheetFromSearch(App& app) {
    ASSERT_TRUE(app.Click("entry", tr("sidebar.searchPlaceholder"))) << app.Tree();
    ASSERT_TRUE(app.Key("ctrl+comma"));
    ASSERT_TRUE(app.WaitFor("", tr("settings.themeImport"))) << app.Tree();
  }
  // Clicks the last shown element of that role and name: the sheet is
  // drawn over the window, so its elements come after the window's own.
  static bool clickLast(App& app, const std::string& role, const std::string& name, bool prefix = false) {
    auto all = shown(app, role, name, prefix);
    return !all.empty() && click(all.back());
  }
  // The shown elements of that role with that name (or a name starting
  // with it), in tree order.
  static std::vector<atspi::Box> shown(App& app, const std::string& role, const std::string& name,
                                       bool prefix = false) {
    return shownWhere(app, role, [&](const std::string& n) { return prefix ? n.rfind(name, 0) == 0 : n == name; });
  }
  static std::vector<atspi::Box> shownWhere(App& app, const std::string& role,
                                            const std::function<bool(const std::string&)>& named) {
    std::vector<atspi::Box> out;
    for (auto& r : atspi::All(app.Pid(), [&](AtspiAccessible* a) {
           if (!role.empty() && atspi::RoleName(a) != role) return false;
           return named(atspi::Name(a));
         })) {
      atspi::Box b = atspi::Extents(r.get());
      if (b.found()) out.push_back(b);
    }
    return out;
  }
  static bool click(const atspi::Box& box) {
    return testkit::display::Shared().Run("xdotool mousemove " + std::to_string(box.cx()) + " " +
                                          std::to_string(box.cy()) + " click 1") == 0;
  }
  // Turns the wheel over the sheet's body until the last such element lies
  // inside it (between the top of the section list and its last row at the
  // sheet's bottom); false when it is not there.
  static bool reveal(App& app, const std::string& role, const std::string& name) {
    return revealWhere(app, role, [&](const std::string& n) { return n == name; });
  }
  static bool revealWhere(App& app, const std::string& role, const std::function<bool(const std::string&)>& named) {
    auto first = shown(app, "push button", tr("settings.appearanceGroupLabel"));
    auto last = shown(app, "push button", tr("settings.sectionWhatsNew"));
    if (first.empty() || last.empty()) return false;
    const int top = first.back().y, bottom = last.back().y + last.back().h;
    const int x = last.back().x + last.back().w + 200, y = (top + bottom) / 2;
    for (int turn = 0; turn < 40; turn++) {
      auto el = shownWhere(app, role, named);
      if (el.empty()) return false;
      atspi::Box b = el.back();
      if (b.y >= top && b.y + b.h <= bottom) return true;
      std::string wheel = b.y + b.h > bottom ? "5" : "4";
      if (testkit::display::Shared().Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                                         " click " + wheel) != 0)
        return false;
      // The next frame moves it.
      Eventually([&] {
        auto now = shownWhere(app, role, named);
        return now.empty() || now.back().y != b.y;
      }, 5s);
    }
    return false;
  }
  // Scrolls the row whose label the anchor matches into view and clicks
  // the element of that role and name level with it.
  static bool clickLevelWith(App& app, const std::string& role, const std::string& name,
                             const std::function<bool(const std::string&)>& anchor) {
    if (!revealWhere(app, "label", anchor)) return false;
    auto row = shownWhere(app, "label", anchor);
    auto all = shown(app, role, name);
    if (row.empty() || all.empty()) return false;
    const int y = row.back().cy();
    auto it = std::min_element(all.begin(), all.end(), [&](const atspi::Box& a, const atspi::Box& b) {
      return std::abs(a.cy() - y) < std::abs(b.cy() - y);
    });
    return std::abs(it->cy() - y) < 20 && click(*it);
  }
  // Whether the last such element (the sheet's, drawn after the window's
  // own) has that state.
  static bool hasState(App& app, const std::string& role, const std::string& name, AtspiStateType state) {
    auto all = atspi::All(app.Pid(), [&](AtspiAccessible* a) { return atspi::RoleName(a) == role && atspi::Name(a) == name; });
    return !all.empty() && atspi::HasState(all.back().get(), state);
  }
  // The theme swatches a screen reader hears as selected, and how many of
  // them it hears as choices (selectable).
  struct SwatchChoice {
    std::vector<std::string> selected;
    size_t selectable = 0;
  };
  static SwatchChoice swatchChoice(App& app) {
    std::set<std::string> themes;
    for (const auto& d : nadro::theme::BuiltinDefinitions()) themes.insert(d.Name);
    SwatchChoice out;
    for (auto& r : atspi::All(app.Pid(), [&](AtspiAccessible* a) {
           return atspi::RoleName(a) == "push button" && themes.count(atspi::Name(a)) > 0;
         })) {
      if (atspi::HasState(r.get(), ATSPI_STATE_SELECTABLE)) out.selectable++;
      if (atspi::HasState(r.get(), ATSPI_STATE_SELECTED)) out.selected.push_back(atspi::Name(r.get()));
    }
    return out;
  }
  static std::string describe(const SwatchChoice& c) {
    std::string s = "selected:";
    for (const auto& n : c.selected) s += " " + n;
    return s + "; selectable: " + std::to_string(c.selectable);
  }
  // Clicks an element of the sheet's body once it is scrolled into view.
  static bool clickIn(App& app, const std::string& role, const std::string& name) {
    return reveal(app, role, name) && clickLast(app, role, name);
  }
  static void section(App& app, const std::string& labelKey) {
    ASSERT_TRUE(clickLast(app, "push button", tr(labelKey))) << labelKey << "\n" << app.Tree();
    // The pointer moves off the section list, as a user's hand does.
    ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove_relative 300 0"), 0);
  }
  // The accelerator the menu bar's item offers a screen reader (the last
  // of GTK's "mnemonic;path;accelerator").
  static std::string menuBinding(App& app, const std::string& item) {
    atspi::Ref r = atspi::First(app.Pid(), atspi::Named(item, ATSPI_ROLE_MENU_ITEM));
    if (!r) return "<no item>";
    AtspiAction* action = atspi_accessible_get_action_iface(r.get());
    if (!action) return "<no action>";
    gchar* b = atspi_action_get_key_binding(action, 0, nullptr);
    g_object_unref(action);
    std::string out = b ? b : "";
    g_free(b);
    return out.substr(out.rfind(';') + 1);
  }
  // The text of the first text field of that name; empty when none.
  static std::string fieldText(App& app, const std::string& name) {
    atspi::Ref r = atspi::First(app.Pid(), atspi::Named(name, ATSPI_ROLE_ENTRY));
    if (!r) return "";
    AtspiText* text = atspi_accessible_get_text_iface(r.get());
    if (!text) return "";
    gchar* t = atspi_text_get_text(text, 0, -1, nullptr);
    std::string out = t ? t : "";
    g_free(t);
    g_object_unref(text);
    return out;
  }

  Home home;
  fs::path data = home.Path("data");
};

class SettingsSections : public SettingsRunning, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string shot(const std::string& what) const {
    return "settings-" + what + "-" + (std::string(GetParam()) == "nadro" ? "dark" : "light");
  }
};

// Each section in this theme, with the changes a user makes written at
// once: a bigger font sets both sizes, the terminal's switches and
// choices store their keys.
TEST_P(SettingsSections, EverySectionAndItsControls) {
  auto app = start(GetParam());
  openSheet(*app);
  app->Screenshot(shot("appearance"));

  // Font size: one step up sets the app's and the terminal's size.
  ASSERT_TRUE(clickIn(*app, "push button", tr("settings.fontSizeBigger"))) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return storedMember("nadro.terminal.prefs", "appFontSize") == "14"; }, 30s))
      << settings();
  EXPECT_EQ(storedMember("nadro.terminal.prefs", "fontSize"), "14") << settings();

  section(*app, "settings.sectionGeneral");
  ASSERT_TRUE(app->WaitFor("push button", tr("settings.sectionLanguage"))) << app->Tree();
  ASSERT_TRUE(app->WaitFor("", tr("settings.languageAutoHint"))) << app->Tree();
  app->Screenshot(shot("general"));

  section(*app, "settings.sidebarGroupLabel");
  ASSERT_TRUE(app->WaitFor("toggle button", tr("settings.sidebarFlattenPanesTitle"))) << app->Tree();
  app->Screenshot(shot("sidebar"));
  // Panes are flat at first, so sorting agents can change; with flat
  // panes off it is off and cannot change, its stored value kept. A click
  // where a switch is reported changes the switch drawn there.
  const std::string flat = tr("settings.sidebarFlattenPanesTitle"), sort = tr("settings.sidebarAutoSortAgentsTitle");
  auto enabled = [&](const std::string& name) { return hasState(*app, "toggle button", name, ATSPI_STATE_ENABLED); };
  auto sidebarSwitches = [&](const std::string& sortWas) {
    ASSERT_TRUE(app->WaitFor("toggle button", sort)) << app->Tree();
    EXPECT_TRUE(enabled(sort)) << app->Tree();
    const std::string sortNow = sortWas == "true" ? "false" : "true";
    ASSERT_TRUE(clickIn(*app, "toggle button", sort));
    EXPECT_TRUE(Eventually([&] { return storedMember("nadro.sidebar.prefs", "autoSortAgents") == sortNow; }, 30s))
        << settings() << app->Tree();
    ASSERT_TRUE(clickIn(*app, "toggle button", flat));
    EXPECT_TRUE(Eventually([&] { return storedMember("nadro.sidebar.prefs", "flattenPanes") == "false"; }, 30s))
        << settings() << app->Tree();
    EXPECT_TRUE(Eventually([&] { return !enabled(sort); }, 30s)) << app->Tree();
    app->Screenshot(shot("sidebar-nested"));
    ASSERT_TRUE(clickIn(*app, "toggle button", sort));
    ASSERT_TRUE(clickIn(*app, "toggle button", flat));
    EXPECT_TRUE(Eventually([&] { return storedMember("nadro.sidebar.prefs", "flattenPanes") == "true"; }, 30s))
        << settings();
    EXPECT_EQ(storedMember("nadro.sidebar.prefs", "autoSortAgents"), sortNow) << settings();
    EXPECT_TRUE(Eventually([&] { return enabled(sort); }, 30s)) << app->Tree();
  };
  sidebarSwitches("");

  // Terminal: the bar cursor and Vez's pane streams.
  section(*app, "settings.terminalGroupLabel");
  ASSERT_TRUE(app->WaitFor("push button", tr("settings.terminalCursorBar"))) << app->Tree();
  // Alt is the terminal's Meta key here, as on the platform the sheet was
  // made for.
  EXPECT_TRUE(app->WaitFor("toggle button", tr("settings.terminalOptionMetaTitle"))) << app->Tree();
  ASSERT_TRUE(clickIn(*app, "push button", tr("settings.terminalCursorBar")));
  EXPECT_TRUE(Eventually([&] { return storedMember("nadro.terminal.prefs", "cursorStyle") == "bar"; }, 30s))
      << settings();
  EXPECT_EQ(storedMember("nadro.terminal.prefs", "appFontSize"), "14") << settings();
  std::string vez = tr("desktopTerminal.vezPaneStreamsTitle");
  ASSERT_TRUE(app->WaitFor("toggle button", vez)) << app->Tree();
  ASSERT_TRUE(clickIn(*app, "toggle button", vez));
  EXPECT_TRUE(Eventually([&] { return stored("nadro.desktop.vezPaneStreams") != ""; }, 30s)) << settings();
  app->Screenshot(shot("terminal"));
  ASSERT_TRUE(clickIn(*app, "toggle button", vez));
  EXPECT_TRUE(Eventually([&] { return settings().find("nadro.desktop.vezPaneStreams") == std::string::npos; }, 30s))
      << settings();

  // Herdr's control mode shows one pane, so hiding Herdr's sidebar means
  // nothing then: that row is off and takes no click, and the stored choice
  // comes back when control mode is off again.
  const std::string control = tr("settings.herdrPaneStreamsTitle"), herdrSidebar = tr("settings.hideHerdrSidebarTitle");
  auto herdr = [&](const std::string& member) { return storedMember("nadro.terminal.prefs", member); };
  auto checked = [&](const std::string& name) { return hasState(*app, "toggle button", name, ATSPI_STATE_CHECKED); };
  ASSERT_TRUE(clickIn(*app, "toggle button", herdrSidebar)) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return herdr("hideHerdrSidebar") == "true"; }, 30s)) << settings();
  EXPECT_TRUE(Eventually([&] { return checked(herdrSidebar); }, 30s)) << app->Tree();
  ASSERT_TRUE(clickIn(*app, "toggle button", control)) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return herdr("herdrPaneStreams") == "true"; }, 30s)) << settings();
  EXPECT_TRUE(Eventually([&] { return !enabled(herdrSidebar) && !checked(herdrSidebar); }, 30s)) << app->Tree();
  app->Screenshot(shot("terminal-herdr-control"));
  ASSERT_TRUE(clickIn(*app, "toggle button", herdrSidebar));
  ASSERT_TRUE(clickIn(*app, "toggle button", control));
  EXPECT_TRUE(Eventually([&] { return herdr("herdrPaneStreams") == "false"; }, 30s)) << settings();
  EXPECT_EQ(herdr("hideHerdrSidebar"), "true") << "a click on the row that was off changed it";
  EXPECT_TRUE(Eventually([&] { return enabled(herdrSidebar) && checked(herdrSidebar); }, 30s)) << app->Tree();

  section(*app, "desktopConnections.section");
  // This machine's row, named after the daemon's host name.
  ASSERT_TRUE(app->WaitFor("", "devbox (local)")) << app->Tree();
  EXPECT_TRUE(app->WaitFor("", "v0.9.0")) << app->Tree();
  app->Screenshot(shot("connections"));

  section(*app, "settings.sectionShortcuts");
  ASSERT_TRUE(app->WaitFor("", tr("settings.shortcutEditHint"))) << app->Tree();
  app->Screenshot(shot("shortcuts"));

  section(*app, "settings.sectionWhatsNew");
  ASSERT_TRUE(app->WaitFor("push button", tr("settings.sectionWhatsNew"))) << app->Tree();
  // No desktop feed in this build: the releases are the installed
  // metainfo's, this version the latest, with its notes.
  EXPECT_TRUE(app->WaitFor("", "Nadro Desktop " NADRO_DESK_VERSION " is the latest release.", 30s)) << app->Tree();
  EXPECT_TRUE(app->WaitFor("", "The first release of Nadro Desk for Linux.")) << app->Tree();
  app->Screenshot(shot("whatsnew"));

  // Back to the sidebar from the last section: its switches are still
  // where they are drawn.
  section(*app, "settings.sidebarGroupLabel");
  sidebarSwitches("true");

  // The changes were applied to the running app and kept.
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return app->Tree().find(tr("settings.themeImport")) == std::string::npos; }))
      << app->Tree();
  EXPECT_TRUE(app->Running());
  quit(*app);
  EXPECT_EQ(storedMember("nadro.terminal.prefs", "cursorStyle"), "bar") << settings();
}

INSTANTIATE_TEST_SUITE_P(Themes, SettingsSections, ::testing::Values("nadro", "nadro-light"),
                         [](const auto& i) { return std::string(i.param) == "nadro" ? "Dark" : "Light"; });

// "Dracula" recolours the window at once: a blank part of the sidebar
// takes the theme's chrome colour, and the choice is stored; a screen
// reader hears the swatches as choices and the chosen one as selected.
// "Deutsch" relabels the sheet and the window without a restart and is
// stored.
TEST_F(SettingsRunning, DraculaRecoloursAndDeutschRelabelsAtOnce) {
  auto app = start();
  const auto& nadro = nadro::theme::Lookup("nadro");
  const auto& dracula = nadro::theme::Lookup("dracula");
  // The two chromes differ, so the pixel tells which is drawn.
  ASSERT_FALSE(near((long(nadro.Chrome.R) << 16) | (long(nadro.Chrome.G) << 8) | nadro.Chrome.B, dracula.Chrome));
  // Low in the sidebar, below its rows and above its footer.
  const int x = 120, y = 640;
  ASSERT_TRUE(Eventually([&] { return near(app->Pixel(x, y), nadro.Chrome); }, 30s))
      << std::hex << app->Pixel(x, y);
  openSheet(*app);
  // Every swatch is a choice, and one is selected: the stored theme's (with
  // nothing stored, the default for the display's appearance), not Dracula.
  const size_t themes = nadro::theme::BuiltinDefinitions().size();
  EXPECT_TRUE(Eventually([&] {
    SwatchChoice c = swatchChoice(*app);
    return c.selectable == themes && c.selected.size() == 1 && c.selected[0] != "Dracula";
  })) << describe(swatchChoice(*app)) << "\n" << app->Tree();
  ASSERT_TRUE(clickIn(*app, "push button", "Dracula")) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return stored("nadro.theme") == "dracula"; }, 30s)) << settings();
  // The selected state moved to the chosen swatch.
  EXPECT_TRUE(Eventually([&] {
    SwatchChoice c = swatchChoice(*app);
    return c.selectable == themes && c.selected == std::vector<std::string>{"Dracula"};
  })) << describe(swatchChoice(*app));
  app->Screenshot("settings-appearance-dracula");
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return app->Tree().find(tr("settings.themeImport")) == std::string::npos; }))
      << app->Tree();
  EXPECT_TRUE(Eventually([&] { return near(app->Pixel(x, y), dracula.Chrome); }, 30s))
      << std::hex << app->Pixel(x, y);
  app->Screenshot("settings-window-dracula");

  openSheet(*app);
  section(*app, "settings.sectionGeneral");
  const std::string language = tr("settings.sectionLanguage");
  ASSERT_TRUE(app->WaitFor("push button", language)) << app->Tree();
  ASSERT_TRUE(clickIn(*app, "push button", language)) << app->Tree();
  ASSERT_TRUE(app->WaitFor("menu item", "Deutsch")) << app->Tree();
  ASSERT_TRUE(clickLast(*app, "menu item", "Deutsch"));
  EXPECT_TRUE(Eventually([&] { return stored("nadro.language") == "de"; }, 30s)) << settings();
  // The sheet's sections and the window's own texts, in German now.
  EXPECT_TRUE(app->WaitFor("push button", de("settings.sectionGeneral"))) << app->Tree();
  EXPECT_TRUE(shown(*app, "push button", tr("settings.sectionGeneral")).empty()) << app->Tree();
  app->Screenshot("settings-general-german");
  ASSERT_TRUE(clickLast(*app, "push button", de("settings.appearanceGroupLabel"))) << app->Tree();
  ASSERT_TRUE(app->WaitFor("", de("settings.themeImport"))) << app->Tree();
  app->Screenshot("settings-appearance-german");
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return app->Tree().find(de("settings.themeImport")) == std::string::npos; }))
      << app->Tree();
  EXPECT_TRUE(app->WaitFor("entry", de("sidebar.searchPlaceholder"))) << app->Tree();
  app->Screenshot("settings-window-german");
  EXPECT_TRUE(app->Running());
  quit(*app);
  EXPECT_EQ(stored("nadro.theme"), "dracula") << settings();
  EXPECT_EQ(stored("nadro.language"), "de") << settings();
}

// A theme shared as a "nadro-theme:" payload (standard Base64 with "+",
// "/" and padding), pasted from the clipboard into the import field as a
// user does. A copy that lost its end is refused and kept in the field;
// the whole payload, pasted over it, adds a swatch drawn in the theme's
// background and blue, is chosen and stored, recolours the window, and is
// all back after a restart.
TEST_F(SettingsRunning, APastedThemePayloadAddsItsSwatchAndRecolours) {
  const std::string json =
      R"({"v":1,"name":"Tidewater Dusk","mode":"dark","note":"dusk >>> tide???","colors":{"background":"#2b1d3a",)"
      R"("foreground":"#efe6d8","blue":"#f2a541","red":"#ff6b6b","green":"#7bd389"}})";
  const std::string payload = "nadro-theme:" + nadro::theme::encodeBase64(json);
  ASSERT_NE(payload.find('+'), std::string::npos);
  ASSERT_NE(payload.find('/'), std::string::npos);
  ASSERT_TRUE(payload.ends_with('='));
  const std::string cut = payload.substr(0, payload.size() - 7);
  auto def = nadro::theme::ParseThemePayload(payload);
  ASSERT_TRUE(def);
  ASSERT_EQ(def->ID, "custom:tidewater-dusk");
  const auto& th = nadro::theme::FromDefinition(def->ID, def->Name, def->Mode, def->Colors);
  const auto& before = nadro::theme::Lookup("nadro");
  ASSERT_FALSE(near((long(before.Chrome.R) << 16) | (long(before.Chrome.G) << 8) | before.Chrome.B, th.Chrome));
  const std::string field = tr("settings.themeImport"), import = tr("settings.themeImportButton");
  const std::string invalid = tr("settings.themeImportInvalid"), name = def->Name;
  auto copy = [&](const std::string& text) {
    fs::path clip = home.Path("clip.txt");
    std::ofstream(clip, std::ios::trunc) << text;
    return testkit::display::Shared().Run("xclip -selection clipboard -i '" + clip.string() + "'") == 0;
  };
  // Low in the sidebar, below its rows and above its footer.
  const int x = 120, y = 640;
  auto app = start();
  openSheet(*app);

  ASSERT_TRUE(copy(cut));
  ASSERT_TRUE(clickIn(*app, "entry", field)) << app->Tree();
  ASSERT_TRUE(app->Key("ctrl+v"));
  ASSERT_TRUE(Eventually([&] { return fieldText(*app, field) == cut; })) << fieldText(*app, field);
  ASSERT_TRUE(clickLast(*app, "push button", import)) << app->Tree();
  EXPECT_TRUE(app->WaitFor("", invalid)) << app->Tree();
  EXPECT_EQ(fieldText(*app, field), cut);
  EXPECT_TRUE(shown(*app, "push button", name).empty()) << app->Tree();
  app->Screenshot("settings-theme-payload-refused");

  // The whole payload over the damaged one: the edit clears the refusal.
  ASSERT_TRUE(copy(payload));
  ASSERT_TRUE(clickLast(*app, "entry", field)) << app->Tree();
  ASSERT_TRUE(app->Key("ctrl+a ctrl+v"));
  ASSERT_TRUE(Eventually([&] { return fieldText(*app, field) == payload; })) << fieldText(*app, field);
  EXPECT_TRUE(Eventually([&] { return app->Tree().find(invalid) == std::string::npos; })) << app->Tree();
  ASSERT_TRUE(clickLast(*app, "push button", import)) << app->Tree();
  ASSERT_TRUE(app->WaitFor("push button", name)) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return stored("nadro.theme") == def->ID; }, 30s)) << settings();
  EXPECT_NE(stored("nadro.theme.custom").find(name), std::string::npos) << settings();
  EXPECT_EQ(fieldText(*app, field), "");
  ASSERT_TRUE(reveal(*app, "push button", name)) << app->Tree();
  // The swatch's chip sits in the button's left padding, centred: its
  // upper left half is the background, its lower right half the blue.
  auto swatchAt = [&](App& a) {
    auto b = a.Bounds("push button", name);
    if (!b) return std::pair<long, long>{-1, -1};
    const int cx = (*b)[0] + 17, cy = (*b)[1] + (*b)[3] / 2;
    return std::pair<long, long>{a.Pixel(cx - 3, cy - 3), a.Pixel(cx + 4, cy + 4)};
  };
  const auto bg = nadro::theme::ParseColor(def->Colors->Background);
  const auto blue = nadro::theme::ParseColor(def->Colors->Blue);
  EXPECT_TRUE(Eventually([&] {
    auto [upper, lower] = swatchAt(*app);
    return near(upper, bg) && near(lower, blue);
  })) << std::hex << swatchAt(*app).first << " " << swatchAt(*app).second;
  app->Screenshot("settings-theme-payload-listed");
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return app->Tree().find(field) == std::string::npos; })) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return near(app->Pixel(x, y), th.Chrome); }, 30s)) << std::hex << app->Pixel(x, y);
  app->Screenshot("settings-window-tidewater-dusk");
  quit(*app);
  app.reset();  // its daemon frees the port for the next start

  // Without a theme from the environment the stored choice applies.
  app = start("");
  EXPECT_TRUE(Eventually([&] { return near(app->Pixel(x, y), th.Chrome); }, 30s)) << std::hex << app->Pixel(x, y);
  openSheet(*app);
  ASSERT_TRUE(reveal(*app, "push button", name)) << app->Tree();
  EXPECT_TRUE(Eventually([&] {
    auto [upper, lower] = swatchAt(*app);
    return near(upper, bg) && near(lower, blue);
  })) << std::hex << swatchAt(*app).first << " " << swatchAt(*app).second;
  app->Screenshot("settings-theme-payload-restarted");
  quit(*app);
  EXPECT_EQ(stored("nadro.theme"), def->ID) << settings();
}

// Recording the jump shortcut with real keys: while recording, the menu
// bar's accelerators are off, so Ctrl+Q and Ctrl+W reach the recorder and
// are refused instead of quitting or closing a tab; Ctrl+Shift+K is taken,
// the menu item carries it, and it is back after a restart.
TEST_F(SettingsRunning, AShortcutRecordedWithRealKeysReachesTheMenuAndSurvivesARestart) {
  auto app = start();
  ASSERT_TRUE(app->WaitFor("menu item", "Jump To…")) << app->Tree();
  std::string before = base::ToLowerASCII(menuBinding(*app, "Jump To…"));
  EXPECT_NE(before.find('k'), std::string::npos) << before;
  EXPECT_EQ(before.find("shift"), std::string::npos) << before;
  // Before: Ctrl+K from the sidebar's search field opens the palette.
  ASSERT_TRUE(app->Click("entry", tr("sidebar.searchPlaceholder"))) << app->Tree();
  ASSERT_TRUE(app->Key("ctrl+k"));
  EXPECT_TRUE(Eventually([&] { return app->Tree().find(kPalette) != std::string::npos; }, 30s)) << app->Tree();
  ASSERT_TRUE(app->Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return app->Tree().find(kPalette) == std::string::npos; }, 30s)) << app->Tree();

  openSheetFromSearch(*app);
  section(*app, "settings.sectionShortcuts");
  ASSERT_TRUE(app->WaitFor("", tr("settings.shortcutEditHint"))) << app->Tree();
  ASSERT_TRUE(clickLast(*app, "push button", std::string(kJump) + ": ", true)) << app->Tree();
  ASSERT_TRUE(app->WaitFor("", tr("settings.shortcutRecordHint"))) << app->Tree();

  struct {
    std::string keys, problem;
  } refused[] = {
      {"ctrl+q", "Already used by: the app or the terminal"},
      {"ctrl+w", "Already used by: Close host tab"},
      {"ctrl+b", "Already used by: Show / hide the right panel"},
      {"k", "Include Ctrl — bare keys would type into the terminal."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.keys);
    ASSERT_TRUE(app->Key(r.keys));
    EXPECT_TRUE(app->WaitFor("", r.problem, 30s)) << app->Tree();
    EXPECT_TRUE(app->Running()) << app->Stderr();
  }
  app->Screenshot("settings-shortcuts-refused");

  // Escape ends the recording, leaves the binding and keeps the sheet open;
  // the chord button records again when clicked.
  const std::string jumpButton = std::string(kJump) + ": CtrlK";
  auto listening = [&] {
    return internal::Description(app->Pid(), "push button", jumpButton) == tr("settings.shortcutRecording");
  };
  ASSERT_TRUE(Eventually(listening, 30s)) << app->Tree();
  ASSERT_TRUE(app->Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return !listening(); }, 30s)) << app->Tree();
  EXPECT_FALSE(shown(*app, "push button", tr("settings.sectionShortcuts")).empty()) << "the sheet closed";
  EXPECT_TRUE(app->WaitFor("push button", jumpButton)) << app->Tree();
  EXPECT_EQ(stored("nadro.shortcuts").find("jump"), std::string::npos) << settings();
  ASSERT_TRUE(clickLast(*app, "push button", std::string(kJump) + ": ", true)) << app->Tree();
  ASSERT_TRUE(Eventually(listening, 30s)) << app->Tree();

  ASSERT_TRUE(app->Key("ctrl+shift+k"));
  EXPECT_TRUE(app->WaitFor("push button", std::string(kJump) + ": CtrlShiftK")) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return stored("nadro.shortcuts").find("jump") != std::string::npos; }, 30s))
      << settings();
  std::string after;
  EXPECT_TRUE(Eventually([&] {
    after = base::ToLowerASCII(menuBinding(*app, "Jump To…"));
    return after.find("shift") != std::string::npos && after.find('k') != std::string::npos;
  }, 30s)) << after;
  app->Screenshot("settings-shortcuts-recorded");
  ASSERT_TRUE(app->Key("Escape"));
  ASSERT_TRUE(Eventually([&] { return app->Tree().find(tr("settings.shortcutEditHint")) == std::string::npos; }))
      << app->Tree();
  EXPECT_TRUE(app->Running());
  quit(*app);
  std::string kept = stored("nadro.shortcuts");
  EXPECT_NE(kept.find("jump"), std::string::npos) << settings();
  app.reset();  // its daemon frees the port for the next start

  auto again = start();
  ASSERT_TRUE(again->WaitFor("menu item", "Jump To…")) << again->Tree();
  EXPECT_EQ(base::ToLowerASCII(menuBinding(*again, "Jump To…")), after);
  // Ctrl+K outside the terminal no longer opens the palette: the letters
  // typed after it land in the sidebar's search field, and the palette
  // never showed. The new chord opens it.
  ASSERT_TRUE(again->Click("entry", tr("sidebar.searchPlaceholder"))) << again->Tree();
  ASSERT_TRUE(again->Key("ctrl+k"));
  ASSERT_TRUE(again->Type("zq"));
  EXPECT_TRUE(Eventually([&] { return fieldText(*again, tr("sidebar.searchPlaceholder")) == "zq"; }, 30s))
      << again->Tree();
  EXPECT_EQ(again->Tree().find(kPalette), std::string::npos) << again->Tree();
  ASSERT_TRUE(again->Key("ctrl+shift+k"));
  EXPECT_TRUE(Eventually([&] { return again->Tree().find(kPalette) != std::string::npos; }, 30s)) << again->Tree();
  again->Screenshot("settings-shortcuts-new-chord-palette");
  ASSERT_TRUE(again->Key("Escape"));
  EXPECT_TRUE(Eventually([&] { return again->Tree().find(kPalette) == std::string::npos; }, 30s)) << again->Tree();
  openSheetFromSearch(*again);
  section(*again, "settings.sectionShortcuts");
  EXPECT_TRUE(again->WaitFor("push button", std::string(kJump) + ": CtrlShiftK")) << again->Tree();
  quit(*again);
  EXPECT_EQ(stored("nadro.shortcuts"), kept);
}

// The speech service on this computer (the test daemon): the typed key goes
// with "Test" as a bearer token, into the desktop's keyring (secret-tool
// finds it), never into the settings file or the log, and comes back after
// a restart from the keyring.
TEST_F(SettingsRunning, TheSpeechKeyIsSentToTheServiceAndKeptInTheKeyring) {
  Keyring keyring(home);
  ASSERT_TRUE(keyring.Ok()) << "gnome-keyring-daemon did not start";
  auto app = start();
  openSheet(*app);
  section(*app, "settings.sectionGeneral");
  ASSERT_TRUE(app->WaitFor("push button", "OpenAI")) << app->Tree();
  ASSERT_TRUE(clickIn(*app, "push button", "OpenAI"));
  std::string endpoint = tr("settings.speechBaseUrlLabel");
  ASSERT_TRUE(app->WaitFor("", endpoint)) << app->Tree();
  ASSERT_TRUE(clickIn(*app, "entry", endpoint)) << app->Tree();
  ASSERT_TRUE(app->Key("ctrl+a"));
  ASSERT_TRUE(app->Type("http://127.0.0.1:24543/v1"));
  ASSERT_TRUE(app->Key("Return"));
  EXPECT_TRUE(Eventually([&] { return stored("nadro.speech").find("127.0.0.1:24543") != std::string::npos; }, 30s))
      << settings();
  std::string keyLabel = tr("settings.speechApiKeyLabel");
  ASSERT_TRUE(clickIn(*app, "password text", keyLabel)) << app->Tree();
  ASSERT_TRUE(app->Type(kKey));
  ASSERT_TRUE(app->Key("Return"));
  app->Screenshot("settings-speech-service");

  std::string test = tr("settings.speechTestButton");
  ASSERT_TRUE(app->WaitFor("push button", test)) << app->Tree();
  EXPECT_EQ(internal::Enabled(app->Pid(), "push button", test), true);
  ASSERT_TRUE(clickIn(*app, "push button", test));
  auto& daemon = app->Daemon()->Scripts();
  ASSERT_TRUE(Eventually([&] { return !daemon.Requests("/v1/audio/speech").empty(); }, 30s));
  EXPECT_EQ(daemon.Requests("/v1/audio/speech").at(0).Header("Authorization"), std::string("Bearer ") + kKey);
  // Nothing the user can read holds the key.
  EXPECT_EQ(app->Tree().find(kKey), std::string::npos);
  quit(*app);
  EXPECT_EQ(settings().find(kKey), std::string::npos) << settings();
  EXPECT_EQ(app->Stderr().find(kKey), std::string::npos);
  EXPECT_NE(stored("nadro.speech").find("openai"), std::string::npos) << settings();
  // The app's stderr says why a write did not reach the keyring.
  EXPECT_NE(keyring.Items().find(kKey), std::string::npos) << keyring.Items() << "\napp stderr:\n" << app->Stderr();
  // No file of the home holds it but the secret store's own: the secret
  // service's keyrings or, without one, the private secrets file.
  for (const auto& e : fs::recursive_directory_iterator(home.Root())) {
    std::string path = e.path().string();
    if (!e.is_regular_file() || path.find("/ruvo/secrets/") != std::string::npos ||
        path.find("/keyrings/") != std::string::npos)
      continue;
    EXPECT_EQ(readFile(e.path()).find(kKey), std::string::npos) << path;
  }

  // After a restart the key is back: "Test" sends it again.
  app.reset();
  auto again = start();
  openSheet(*again);
  section(*again, "settings.sectionGeneral");
  ASSERT_TRUE(again->WaitFor("push button", test)) << again->Tree();
  ASSERT_TRUE(clickIn(*again, "push button", test));
  auto& second = again->Daemon()->Scripts();
  ASSERT_TRUE(Eventually([&] { return !second.Requests("/v1/audio/speech").empty(); }, 30s)) << again->Stderr();
  EXPECT_EQ(second.Requests("/v1/audio/speech").at(0).Header("Authorization"), std::string("Bearer ") + kKey)
      << keyring.Items() << "\napp stderr:\n"
      << again->Stderr();
  quit(*again);
  EXPECT_EQ(settings().find(kKey), std::string::npos) << settings();
}

// A plain-http speech service on another machine: the request goes through
// the configured proxy (the test daemon, which records it) without the key,
// and the endpoint row says why while a key is stored.
TEST_F(SettingsRunning, APlainHttpServiceElsewhereGetsNoKey) {
  auto app = start("nadro", {{"HTTP_PROXY", "http://127.0.0.1:24543"}, {"http_proxy", "http://127.0.0.1:24543"},
                             {"NO_PROXY", ""}, {"no_proxy", ""}});
  openSheet(*app);
  section(*app, "settings.sectionGeneral");
  ASSERT_TRUE(app->WaitFor("push button", "OpenAI")) << app->Tree();
  ASSERT_TRUE(clickIn(*app, "push button", "OpenAI"));
  std::string endpoint = tr("settings.speechBaseUrlLabel");
  ASSERT_TRUE(app->WaitFor("", endpoint)) << app->Tree();
  ASSERT_TRUE(clickIn(*app, "entry", endpoint)) << app->Tree();
  ASSERT_TRUE(app->Key("ctrl+a"));
  ASSERT_TRUE(app->Type("http://speech.example/v1"));
  ASSERT_TRUE(app->Key("Return"));
  EXPECT_TRUE(Eventually([&] { return stored("nadro.speech").find("speech.example") != std::string::npos; }, 30s))
      << settings();
  const std::string note = nadro::i18n::Translate("en", "desktopSpeech.keyLocalOnly", nullptr);
  EXPECT_EQ(app->Tree().find(note), std::string::npos) << "the note shows before a key is stored";
  std::string keyLabel = tr("settings.speechApiKeyLabel");
  ASSERT_TRUE(clickIn(*app, "password text", keyLabel)) << app->Tree();
  ASSERT_TRUE(app->Type(kKey));
  ASSERT_TRUE(app->Key("Return"));
  EXPECT_TRUE(app->WaitFor("", note)) << app->Tree();
  app->Screenshot("settings-speech-plain-http");

  std::string test = tr("settings.speechTestButton");
  ASSERT_TRUE(clickIn(*app, "push button", test));
  auto& scripts = app->Daemon()->Scripts();
  auto proxied = [&] {
    std::vector<testkit::daemon::Request> out;
    for (auto& r : scripts.Requests())
      if (r.target.find("speech.example") != std::string::npos) out.push_back(r);
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return !proxied().empty(); }, 60s)) << app->Stderr();
  testkit::daemon::Request r = proxied().at(0);
  EXPECT_EQ(r.target, "http://speech.example/v1/audio/speech");
  EXPECT_EQ(r.method, "POST");
  EXPECT_FALSE(r.HasHeader("Authorization")) << r.Header("Authorization");
  for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(kKey), std::string::npos) << name;
  EXPECT_EQ(r.body.find(kKey), std::string::npos);
  quit(*app);
}

// The glass switch is offered only while a compositing manager runs:
// without one Appearance has no glass rows; under xcompmgr it has, and
// the switch stores its choice.
TEST_F(SettingsRunning, GlassIsOfferedOnlyUnderACompositor) {
  const auto& display = testkit::display::Shared();
  ASSERT_EQ(display.Run("command -v xcompmgr >/dev/null"), 0) << "xcompmgr is not installed";
  const std::string glass = tr("settings.windowGlassTitle");
  {
    auto app = start();
    openSheet(*app);
    EXPECT_EQ(app->Tree().find(glass), std::string::npos) << app->Tree();
    quit(*app);
  }
  const std::string pid = display.Output("xcompmgr >/dev/null 2>&1 & echo $!");
  ASSERT_FALSE(pid.empty());
  struct Stop {
    std::string pid;
    ~Stop() { testkit::display::Shared().Run("kill " + pid); }
  } stop{pid.substr(0, pid.find_first_not_of("0123456789"))};
  // xcompmgr names the window that owns the screen's compositing selection.
  ASSERT_TRUE(Eventually([&] { return display.Run("xdotool search --limit 1 --name '^xcompmgr$' >/dev/null 2>&1") == 0; },
                         30s));
  auto app = start();
  openSheet(*app);
  ASSERT_TRUE(Eventually([&] { return app->Tree().find(glass) != std::string::npos; }, 30s)) << app->Tree();
  ASSERT_TRUE(clickIn(*app, "toggle button", glass)) << app->Tree();
  EXPECT_TRUE(Eventually([&] { return stored("nadro.windowGlass") == "on"; }, 30s)) << settings();
  EXPECT_TRUE(app->WaitFor("", tr("settings.windowGlassStyleLabel"))) << app->Tree();
  app->Screenshot("settings-glass-under-xcompmgr");
  quit(*app);
}

// The Connections section with no daemon here, two saved hosts behind the
// real sshd and one behind a closed port, started on the first remote
// host: both daemons show their version and a round trip in ms, the closed
// host "unreachable" with ssh's own words as its tooltip. A host added with
// Save is listed, renamed and removed from its menu; Connect on the second
// remote host switches to it and closes the sheet.
TEST_F(SettingsRunning, ConnectionsProbeSwitchAddRenameAndRemove) {
  if (!testkit::sshd::Available()) GTEST_SKIP() << "no sshd";
  testkit::sshd::Server sshd;
  testkit::daemon::Daemon remote;
  testkit::daemon::EventsEndpoint events(remote);
  events.Greeting({kGateway, kRemoteTree});
  remote.Script("/v1/version", testkit::daemon::Reply::Json(200, kRemoteVersion));
  testkit::daemon::Daemon other;
  testkit::daemon::EventsEndpoint otherEvents(other);
  otherEvents.Greeting({kGateway, kOtherTree});
  other.Script("/v1/version", testkit::daemon::Reply::Json(200, kOtherVersion));
  const std::string target = sshd.Target(remote.port());
  const std::string second = sshd.Target(other.port());
  const std::string closed = "127.0.0.1:1";
  home.Seed("data/settings.json",
            R"({"nadro.recentHosts":"[\")" + target + R"(\",\")" + second + R"(\",\")" + closed + R"(\"]"})");
  std::string path = sshd.wrapper().substr(0, sshd.wrapper().rfind('/')) + ":/usr/bin:/bin";
  App app(home, Options{.Env = {{"NADRO_DATA_DIR", data.string()}, {"NADRO_THEME", "nadro"}, {"PATH", path}},
                        .Daemon = DaemonChoice::None});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  // The machines screen first (nothing answers here): its saved row
  // connects to the first remote host.
  ASSERT_TRUE(app.WaitFor("push button", target)) << app.Tree();
  ASSERT_TRUE(app.Click("push button", target));
  ASSERT_TRUE(app.WaitFor("table row", "Tidy the parser")) << app.Tree() << app.Stderr();

  openSheet(app);
  section(app, "desktopConnections.section");
  ASSERT_TRUE(app.WaitFor("", tr("desktopConnections.refresh"))) << app.Tree();
  // Both remote daemons answer with their version and a round trip.
  EXPECT_TRUE(Eventually([&] { return count(app.Tree(), ": v0.9.0\n") == 2; }, 60s)) << app.Tree();
  EXPECT_TRUE(Eventually([&] {
    static const std::regex ms(R"(: \d+ ms\n)");
    std::string tree = app.Tree();
    return std::distance(std::sregex_iterator(tree.begin(), tree.end(), ms), std::sregex_iterator()) == 2;
  }, 60s)) << app.Tree();
  EXPECT_TRUE(app.WaitFor("", "unreachable", 60s)) << app.Tree();
  app.Screenshot("settings-connections-probed");
  // ssh's own words about the closed port (the last row), as the status's
  // tooltip.
  auto bad = shown(app, "", "unreachable");
  ASSERT_FALSE(bad.empty());
  ASSERT_EQ(testkit::display::Shared().Run("xdotool mousemove " + std::to_string(bad.back().cx()) + " " +
                                           std::to_string(bad.back().cy())),
            0);
  EXPECT_TRUE(Eventually([&] { return app.Tree().find("Connection refused") != std::string::npos; }, 30s))
      << app.Tree();
  app.Screenshot("settings-connections-unreachable-tip");

  // A host typed in the form and saved joins the list: one more row menu.
  const size_t menus = shown(app, "push button", tr("sidebar.nodeMenu")).size();
  ASSERT_TRUE(clickIn(app, "entry", tr("connect.hostPlaceholder"))) << app.Tree();
  ASSERT_TRUE(app.Type("spare@127.0.0.1:2"));
  ASSERT_TRUE(clickIn(app, "push button", tr("desktopConnections.save"))) << app.Tree();
  EXPECT_TRUE(Eventually([&] { return stored("nadro.recentHosts").find("spare@127.0.0.1:2") != std::string::npos; },
                         30s))
      << settings();
  EXPECT_TRUE(Eventually([&] { return shown(app, "push button", tr("sidebar.nodeMenu")).size() == menus + 1; }, 30s))
      << app.Tree();
  app.Screenshot("settings-connections-added");

  // Its row's menu renames it, then removes it.
  auto spare = [](const std::string& n) {
    return n.size() >= 11 && n.compare(n.size() - 11, 11, "127.0.0.1:2") == 0;
  };
  ASSERT_TRUE(clickLevelWith(app, "push button", tr("sidebar.nodeMenu"), spare)) << app.Tree();
  ASSERT_TRUE(app.WaitFor("menu item", tr("connect.renameHost"))) << app.Tree();
  ASSERT_TRUE(clickLast(app, "menu item", tr("connect.renameHost")));
  ASSERT_TRUE(app.WaitFor("entry", tr("connect.renameHost"))) << app.Tree();
  ASSERT_TRUE(app.Type("sparebox"));
  ASSERT_TRUE(app.Key("Return"));
  EXPECT_TRUE(Eventually([&] { return settings().find("sparebox") != std::string::npos; }, 30s)) << settings();
  app.Screenshot("settings-connections-renamed");
  ASSERT_TRUE(clickLevelWith(app, "push button", tr("sidebar.nodeMenu"),
                             [&](const std::string& n) { return spare(n) || n.rfind("sparebox", 0) == 0; }))
      << app.Tree();
  ASSERT_TRUE(app.WaitFor("menu item", tr("connect.removeHost"))) << app.Tree();
  ASSERT_TRUE(clickLast(app, "menu item", tr("connect.removeHost")));
  EXPECT_TRUE(Eventually([&] {
    std::string s = settings();
    return s.find("spare@127.0.0.1:2") == std::string::npos && s.find("sparebox") == std::string::npos;
  }, 30s)) << settings();
  EXPECT_NE(stored("nadro.recentHosts").find(target), std::string::npos) << settings();
  EXPECT_NE(stored("nadro.recentHosts").find(closed), std::string::npos) << settings();

  // Connect on the second host's row (the button level with its daemon
  // port; the active host has none): the sheet closes on its sidebar.
  const std::string otherPort = std::to_string(other.port());
  ASSERT_TRUE(clickLevelWith(app, "push button", tr("desktopConnections.connect"),
                             [&](const std::string& n) { return n == otherPort; }))
      << app.Tree();
  EXPECT_TRUE(app.WaitFor("table row", "Sort the imports")) << app.Tree() << app.Stderr();
  EXPECT_TRUE(Eventually([&] { return app.Tree().find(tr("desktopConnections.refresh")) == std::string::npos; }))
      << app.Tree();
  EXPECT_GE(otherEvents.Accepted(), 1);
  app.Screenshot("settings-connections-switched");
  quit(app);
}

// A font imported through the desktop's file chooser joins the font lists
// and, picked, becomes the UI font.
TEST_F(SettingsRunning, AFontImportedThroughTheChooserBecomesTheUIFont) {
  const std::string file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
  auto app = start();
  openSheet(*app);
  ASSERT_TRUE(clickIn(*app, "push button", tr("settings.fontImport"))) << app->Tree();
  ASSERT_TRUE(app->WaitFor("", "Import font")) << app->Tree();
  ASSERT_TRUE(app->ChooseFile("Import font", file));
  std::string remove = tr("settings.fontRemove") + " DejaVu Sans";
  ASSERT_TRUE(app->WaitFor("push button", remove)) << app->Tree() << app->Stderr();
  app->Screenshot("settings-font-imported");

  std::string ui = tr("settings.uiFont");
  ASSERT_TRUE(clickIn(*app, "push button", ui)) << app->Tree();
  // The choice opens a menu over the sheet; the family is its item.
  ASSERT_TRUE(Eventually([&] { return !shown(*app, "menu item", "DejaVu Sans").empty(); }, 30s)) << app->Tree();
  ASSERT_TRUE(clickLast(*app, "menu item", "DejaVu Sans"));
  std::string chosen;
  EXPECT_TRUE(Eventually([&] { return !(chosen = storedMember("nadro.terminal.prefs", "uiFont")).empty(); }, 30s))
      << settings();
  EXPECT_EQ(storedMember("nadro.terminal.prefs", "terminalFont"), "") << settings();
  app->Screenshot("settings-font-ui-dejavu");
  ASSERT_TRUE(app->Key("Escape"));
  quit(*app);
  // The imported face stays for the next start, and the setting with it.
  EXPECT_EQ(storedMember("nadro.terminal.prefs", "uiFont"), chosen) << settings();
}

// Picks several files at once in the desktop's file chooser as a hand does:
// Home in the places, then each file's row with Ctrl held, then Open.
// Saves the chooser with its picks as chooser-<shot>.png.
bool chooseSeveral(App& app, const std::string& title, const std::vector<std::string>& names,
                   const std::string& shot) {
  auto& display = testkit::display::Shared();
  auto fail = [&](const std::string& step) {
    ADD_FAILURE() << "choosing in \"" << title << "\": " << step << "\n" << app.Tree();
    return false;
  };
  if (!app.WaitFor("", "Recent")) return fail("the chooser did not open");
  if (display.Run("xdotool search --sync --name '^" + title + "$' windowactivate --sync") != 0)
    return fail("the chooser could not be raised");
  auto clickAt = [&](const internal::Rect& r, const std::string& keys) {
    std::string held = keys.empty() ? "" : " keydown " + keys;
    std::string let = keys.empty() ? "" : " keyup " + keys;
    return display.Run("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) +
                       held + " click 1" + let) == 0;
  };
  // The places list's rows are named by their labels.
  auto home = internal::AllShown(app.Pid(), "label", "Home");
  if (home.empty() || !clickAt(home.front(), "")) return fail("no Home in the places");
  // The file list's rows: a cell named after each file.
  auto cell = [&](const std::string& name) { return internal::AllShown(app.Pid(), "table cell", name); };
  if (!Eventually([&] { return !cell(names.back()).empty(); }, 30s)) return fail("the files are not listed");
  for (size_t i = 0; i < names.size(); i++) {
    auto c = cell(names[i]);
    if (c.empty() || !clickAt(c.front(), i ? "ctrl" : "")) return fail("no row for " + names[i]);
  }
  // Every pick's row is selected.
  auto selected = [&](const std::string& name) {
    auto all = atspi::All(app.Pid(), [&](AtspiAccessible* a) {
      return atspi::RoleName(a) == "table cell" && atspi::Name(a) == name;
    });
    return !all.empty() && atspi::HasState(all.front().get(), ATSPI_STATE_SELECTED);
  };
  if (!Eventually([&] { return std::all_of(names.begin(), names.end(), selected); }, 30s))
    return fail("the rows were not all selected");
  if (const char* dir = std::getenv("NADRO_SCREENSHOT_DIR"); dir && *dir) {
    std::string id = display.Output("xdotool search --name '^" + title + "$' | head -n 1");
    if (!id.empty()) testkit::window::SavePNG(std::stoul(id), std::string(dir) + "/chooser-" + shot + ".png");
  }
  auto open = internal::AllShown(app.Pid(), "push button", "Open");
  if (open.empty() || !clickAt(open.back(), "")) return fail("no Open button");
  return true;
}

// Three fonts picked at once, the second a damaged ".ttf": the first is
// imported, the import stops at the second and says why, and the third is
// not imported.
TEST_F(SettingsRunning, ThreeFontsPickedAtOnceStopAtTheDamagedSecond) {
  const std::string dir = "/usr/share/fonts/truetype/dejavu/";
  if (!fs::exists(dir + "DejaVuSans.ttf") || !fs::exists(dir + "DejaVuSansMono.ttf"))
    GTEST_SKIP() << "no DejaVu Sans and Sans Mono";
  // In the chooser's order (by name): a font, the damaged file, a font.
  const std::vector<std::string> names = {"1-DejaVuSans.ttf", "2-damaged.ttf", "3-DejaVuSansMono.ttf"};
  fs::copy_file(dir + "DejaVuSans.ttf", home.Path(names[0]));
  // A TrueType version tag and then no font tables.
  constexpr std::string_view damaged("\x00\x01\x00\x00 no tables follow", 21);
  std::ofstream(home.Path(names[1]), std::ios::binary) << damaged;
  fs::copy_file(dir + "DejaVuSansMono.ttf", home.Path(names[2]));
  auto app = start();
  openSheet(*app);
  ASSERT_TRUE(clickIn(*app, "push button", tr("settings.fontImport"))) << app->Tree();
  ASSERT_TRUE(app->WaitFor("", "Import font")) << app->Tree();
  ASSERT_TRUE(chooseSeveral(*app, "Import font", names, "three-fonts"));
  const std::string error = tr("settings.fontImportError") + " This file could not be read as an OTF or TTF font.";
  ASSERT_TRUE(Eventually([&] { return !shown(*app, "label", error).empty(); }, 60s)) << app->Tree() << app->Stderr();
  // The error comes once the whole import has ended.
  const std::string remove = tr("settings.fontRemove") + " ";
  EXPECT_FALSE(shown(*app, "push button", remove + "DejaVu Sans").empty()) << app->Tree();
  EXPECT_TRUE(shown(*app, "push button", remove + "DejaVu Sans Mono").empty()) << app->Tree();
  EXPECT_TRUE(shown(*app, "push button", tr("settings.fontImport")).size() > 0) << "the button is not back";
  EXPECT_TRUE(reveal(*app, "label", error)) << app->Tree();
  app->Screenshot("settings-fonts-damaged-second");
  ASSERT_TRUE(app->Key("Escape"));
  quit(*app);
  app.reset();  // its daemon frees the port for the next start
  // One font file is kept: the first.
  auto again = start();
  openSheet(*again);
  EXPECT_TRUE(reveal(*again, "push button", remove + "DejaVu Sans")) << again->Tree();
  EXPECT_TRUE(shown(*again, "push button", remove + "DejaVu Sans Mono").empty()) << again->Tree();
  ASSERT_TRUE(again->Key("Escape"));
  quit(*again);
}

// At start-up a font setting that names another face of an imported family
// is brought to the family's own font: the UI font stored as DejaVu Sans
// Bold's id comes back as DejaVu Sans's, which leads the family.
TEST_F(SettingsRunning, AFontSettingNamingAnotherFaceOfItsFamilyIsCanonicalAtStart) {
  const std::string dir = "/usr/share/fonts/truetype/dejavu/";
  const std::string sans = dir + "DejaVuSans.ttf", bold = dir + "DejaVuSans-Bold.ttf";
  if (!fs::exists(sans) || !fs::exists(bold)) GTEST_SKIP() << "no DejaVu Sans faces";
  auto id = [](const std::string& file) {
    std::string sum = testkit::display::Shared().Output("sha256sum '" + file + "'");
    return "imported-" + sum.substr(0, sum.find(' '));
  };
  const std::string sansID = id(sans), boldID = id(bold);
  ASSERT_EQ(sansID.size(), 9u + 64u) << sansID;
  auto app = start();
  openSheet(*app);
  // The family's row lists the faces imported: first the book face, then
  // both.
  const std::pair<std::string, std::string> imports[] = {{sans, "DejaVu Sans · Book\n"},
                                                         {bold, "DejaVu Sans · Book, Bold\n"}};
  for (const auto& [file, row] : imports) {
    ASSERT_TRUE(clickIn(*app, "push button", tr("settings.fontImport"))) << app->Tree();
    ASSERT_TRUE(app->WaitFor("", "Import font")) << app->Tree();
    ASSERT_TRUE(app->ChooseFile("Import font", file));
    ASSERT_TRUE(Eventually([&] { return app->Tree().find(row) != std::string::npos; }, 60s))
        << app->Tree() << app->Stderr();
  }
  ASSERT_TRUE(clickIn(*app, "push button", tr("settings.uiFont"))) << app->Tree();
  ASSERT_TRUE(Eventually([&] { return !shown(*app, "menu item", "DejaVu Sans").empty(); }, 30s)) << app->Tree();
  ASSERT_TRUE(clickLast(*app, "menu item", "DejaVu Sans"));
  ASSERT_TRUE(Eventually([&] { return storedMember("nadro.terminal.prefs", "uiFont") == sansID; }, 30s))
      << settings();
  ASSERT_TRUE(app->Key("Escape"));
  quit(*app);
  app.reset();  // its daemon frees the port for the next start

  // The bold face's id in place of the family's, as an older build wrote it.
  std::string text = settings();
  ASSERT_NE(text.find(sansID), std::string::npos);
  text.replace(text.find(sansID), sansID.size(), boldID);
  std::ofstream(data / "settings.json", std::ios::trunc) << text;
  ASSERT_EQ(storedMember("nadro.terminal.prefs", "uiFont"), boldID) << settings();
  auto again = start();
  EXPECT_TRUE(Eventually([&] { return storedMember("nadro.terminal.prefs", "uiFont") == sansID; }, 30s))
      << settings();
  quit(*again);
  EXPECT_EQ(storedMember("nadro.terminal.prefs", "uiFont"), sansID) << settings();
}

// A settings file cut in half by a crash: the app starts, the file is set
// aside beside it, and the readable keys before the cut are kept.
TEST_F(SettingsRunning, ASettingsFileCutInHalfIsSetAsideWithItsReadableKeys) {
  std::string whole =
      R"({"nadro.theme": "dracula", "nadro.language": "en", "nadro.sidebar.prefs": "{\"flattenPanes\":true,\"muxNames\":false}"})";
  // Cut inside the sidebar's value: the theme and the language are whole.
  std::ofstream(data / "settings.json") << whole.substr(0, whole.find("muxNames"));
  auto app = start("");
  bool aside = false;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().rfind("settings.json.damaged-", 0) == 0) aside = true;
  EXPECT_TRUE(aside);
  EXPECT_EQ(stored("nadro.theme"), "dracula") << settings();
  EXPECT_EQ(stored("nadro.language"), "en") << settings();
  EXPECT_NE(app->Stderr().find("is damaged"), std::string::npos) << app->Stderr();
  openSheet(*app);
  app->Screenshot("settings-after-damaged-file");
  ASSERT_TRUE(app->Key("Escape"));
  quit(*app);
  EXPECT_EQ(stored("nadro.theme"), "dracula") << settings();
}

}  // namespace
}  // namespace testkit::e2e
