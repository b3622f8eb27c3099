/*
 * Checks the App without drawing a frame: tests build one from Options, drive it through its
 * actions, setters and stores, and read the state back. Without Options::Update, App::post runs
 * its work at once, so a preference change shows on the next line; with a Posts queue that work
 * waits for Drain. Stores, sessions and flags handed over by pointer or reference are declared
 * before the App so that they outlive it. The font scale is shared by the whole process, so tests
 * that change it put the app font size back to 13.
 */
#include "internal/app/app.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/app/app_test_fixture.h"
#include "internal/logic/memkv_test.h"
#include "internal/store/fonts.h"
#include "internal/theme/fonts.h"
#include "testing/temp_dir.h"
#include "testing/ui_queue.h"

namespace nadro::app {
namespace {

using logic::testkv::MapStorage;

// What the App hands to Update waits here; the test runs it as the UI
// thread would, and counts the redraw requests.
using Posts = testkit::UiQueue;

// Options with the given settings (none: absent) and posts (none: no
// Update).
Options withSettings(logic::Storage* kv, Posts* posts = nullptr) {
  Options o;
  o.Settings = kv;
  if (posts) o.Update = posts->Update();
  return o;
}

// The theme hook appends the id of the theme it is given, in call order. It holds a reference to
// told, so the vector has to outlive the App made from these options.
Options telling(std::vector<std::string>& told) {
  Options o;
  o.OnTheme = [&told](const theme::Theme& t) { told.push_back(t.ID); };
  return o;
}

Options themed(std::string id) {
  Options o;
  o.Theme = std::move(id);
  return o;
}

// The name is cut at its first dot and lowered; when nothing is left, the answer is "localhost".
// "Studio-7.example.com" gives "studio-7", while ".hidden" is cut at position 0, leaves an empty
// name and takes the fallback as "" does.
TEST(Hostname, CutAndLowered) {
  struct {
    const char* system;
    const char* want;
  } cases[] = {
      {"Studio-7.example.com", "studio-7"}, {"BOX", "box"}, {"", "localhost"}, {".hidden", "localhost"},
      {"a.b.c", "a"},
  };
  for (const auto& tc : cases) EXPECT_EQ(hostnameOf(tc.system), tc.want) << tc.system;
  EXPECT_FALSE(hostname().empty());
}

// One App goes through the rows in order, so "x" is added, replaced and then removed. Do reports
// whether the id was registered, and a second Handle replaces the first action instead of adding
// to it.
TEST(Registry, HandleAndDo) {
  auto a = testapp::New({});
  std::vector<std::string> ran;
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* id;
    bool exists;
    std::vector<std::string> ran;
  };
  const Step steps[] = {
      {"unknown id", [] {}, "nothing", false, {}},
      {"registered", [&] { a->Handle("x", [&] { ran.push_back("first"); }); }, "x", true, {"first"}},
      {"registered again: only the later runs",
       [&] { a->Handle("x", [&] { ran.push_back("second"); }); },
       "x",
       true,
       {"second"}},
      {"null removes", [&] { a->Handle("x", nullptr); }, "x", false, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    // Cleared after act and before Do, so the comparison sees just what this Do ran.
    ran.clear();
    EXPECT_EQ(a->Do(s.id), s.exists);
    EXPECT_EQ(ran, s.ran);
  }
}

// The action drops its own registry entry from inside its call, so Do has to keep the function
// alive until it returns, or the captures of a running function would be destroyed. The second Do
// finds no entry, returns false and leaves n at 1.
TEST(Registry, ActionMayRemoveItselfWhileRunning) {
  auto a = testapp::New({});
  int n = 0;
  a->Handle("once", [&] {
    ++n;
    a->Handle("once", nullptr);
  });
  EXPECT_TRUE(a->Do("once"));
  EXPECT_FALSE(a->Do("once"));
  EXPECT_EQ(n, 1);
}

// The layout actions the construction registers.
TEST(Registry, LayoutActions) {
  // The rows build on one another: a row lists the state after the actions above it and its own.
  // The last one expands the rail, which also ends the maximised state.
  auto a = testapp::New({});
  struct {
    const char* id;
    bool sidebarHidden, railCollapsed, maxd;
  } steps[] = {
      {"toggleSidebar", true, false, false}, {"toggleRail", true, true, false}, {"maximize", true, true, true},
      // Leaving the maximised state shows the sidebar and keeps the rail.
      {"toggleSidebar", false, true, false}, {"maximize", false, true, true},
      {"toggleRail", false, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.id);
    EXPECT_TRUE(a->Do(s.id));
    EXPECT_EQ(a->sidebarHidden(), s.sidebarHidden);
    EXPECT_EQ(a->railCollapsed(), s.railCollapsed);
    EXPECT_EQ(a->maximized(), s.maxd);
    EXPECT_EQ(a->settle(), 3);
  }
}

// Counts Close calls in an int owned by the test. The App owns the pane, so a counter inside it
// could not be read once the App is gone.
class countingPane final : public WebPane {
 public:
  explicit countingPane(int& closes) : closes_(closes) {}
  void Close() override { ++closes_; }
  void LoadFile(const std::string&) override {}
  void LoadHTML(const std::string&) override {}
  void LoadVideo(const std::string&) override {}
  void SetBackground(ui::Color) override {}
  ui::Element View(ui::Context&) override { return {}; }

 private:
  int& closes_;
};

TEST(Close, RunsOnceAndEndsSubscriptions) {
  MapStorage kv;
  auto a = testapp::New(withSettings(&kv));
  int closes = 0;
  a->AttachWeb(std::make_unique<countingPane>(closes));
  // No Update is set, so the change is applied before Set returns: 10 / 13, about 0.77.
  a->TerminalPrefs()->Set([](logic::TerminalPrefs& p) { p.AppFontSize = 10; });
  EXPECT_FLOAT_EQ(theme::FontScale(), 10.0f / 13.0f);
  a->Close();
  a->Close();
  EXPECT_EQ(closes, 1);
  // Closed: a change of the preferences no longer reaches the App.
  a->TerminalPrefs()->Set([](logic::TerminalPrefs& p) { p.AppFontSize = 20; });
  EXPECT_FLOAT_EQ(theme::FontScale(), 10.0f / 13.0f);
  // Destroying a closed App must not close its pane again; closes lives in the test and can still
  // be read.
  a.reset();
  EXPECT_EQ(closes, 1);
  theme::SetAppFontSize(13);
}

// Layout flags: read once at construction, written every frame only when
// they differ and never by creating a key to hold "0".
TEST(Layout, Keys) {
  // One row is a load, at most one action and a save. No value in stored or saved means the key is
  // absent. "1" loads as true; "yes" loads as false, and since it differs from "0" it is then
  // overwritten with "0". An absent key with a false flag stays absent.
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    const char* key;
    const char* action;  // run once after loading; empty: none
    bool loaded;
    std::optional<std::string> saved;
  };
  const Case cases[] = {
      {"absent, shown: nothing written", std::nullopt, "nadro.sidebar.hidden", "", false, std::nullopt},
      {"absent, hidden: 1", std::nullopt, "nadro.sidebar.hidden", "toggleSidebar", false, "1"},
      {"0 kept in step", "0", "nadro.sidebar.hidden", "", false, "0"},
      {"1 loaded, shown again: 0", "1", "nadro.sidebar.hidden", "toggleSidebar", true, "0"},
      {"other text is shown", "yes", "nadro.sidebar.hidden", "", false, "0"},
      {"rail absent, expanded", std::nullopt, "nadro.rail.collapsed", "", false, std::nullopt},
      {"rail collapsed: 1", std::nullopt, "nadro.rail.collapsed", "toggleRail", false, "1"},
      {"rail 1 loaded", "1", "nadro.rail.collapsed", "", true, "1"},
      {"rail 1 expanded: 0", "1", "nadro.rail.collapsed", "toggleRail", true, "0"},
      // Maximising changes neither flag.
      {"maximised, absent", std::nullopt, "nadro.sidebar.hidden", "maximize", false, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    MapStorage kv;
    if (tc.stored) kv.m[tc.key] = *tc.stored;
    auto a = testapp::New(withSettings(&kv));
    bool rail = std::string(tc.key) == "nadro.rail.collapsed";
    EXPECT_EQ(rail ? a->railCollapsed() : a->sidebarHidden(), tc.loaded);
    if (*tc.action) a->Do(tc.action);
    a->saveLayout();
    auto [v, ok] = kv.Get(tc.key);
    EXPECT_EQ(ok, tc.saved.has_value());
    if (tc.saved) {
      EXPECT_EQ(v, *tc.saved);
    }
    // Saving again writes nothing more.
    int sets = kv.sets;
    a->saveLayout();
    EXPECT_EQ(kv.sets, sets);
  }
}

// With Settings null both flags start false and a toggle lives in memory alone; saveLayout leaves
// it as it is.
TEST(Layout, NoSettingsNoFlags) {
  auto a = testapp::New({});
  EXPECT_FALSE(a->sidebarHidden());
  EXPECT_FALSE(a->railCollapsed());
  a->Do("toggleSidebar");
  a->saveLayout();  // nothing to save to
  EXPECT_TRUE(a->sidebarHidden());
}

// The hook fires on a change of theme and not on each call. From "nadro": "nord" is told, the
// second "nord" is not, "no-such-theme" resolves to "nadro" and is told under that id, and the
// final "nadro" is no change. Four calls, two entries.
TEST(Theme, SetThemeTellsOncePerChange) {
  std::vector<std::string> told;
  auto a = testapp::New(telling(told));
  EXPECT_EQ(a->Theme().ID, "nadro");
  a->SetTheme("nord");
  a->SetTheme("nord");
  // An unknown id is the "nadro" theme.
  a->SetTheme("no-such-theme");
  a->SetTheme("nadro");
  EXPECT_EQ(told, (std::vector<std::string>{"nord", "nadro"}));
  // Addresses are compared: Theme() refers to the object Lookup returns and not to a copy. The
  // glass test relies on this to tell a plain theme from its glass form.
  EXPECT_EQ(&a->Theme(), &theme::Lookup("nadro"));
}

TEST(Theme, OptionOverridesTheStart) {
  auto a = testapp::New(themed("gruvbox"));
  EXPECT_EQ(a->Theme().ID, "gruvbox");
}

// Steps 0 and 1 hide and show the sidebar, 2 and 3 collapse and expand the rail, 4 goes to the
// next theme and 5 leaves both flags and the theme alone. One App takes all six, and the theme
// hook fires once, at step 4.
TEST(Demo, SixStepsFromZero) {
  std::vector<std::string> told;
  auto a = testapp::New(telling(told));
  struct {
    bool sidebarHidden, railCollapsed;
    const char* theme;
  } want[] = {
      {true, false, "nadro"},  {false, false, "nadro"}, {false, true, "nadro"},
      {false, false, "nadro"}, {false, false, "dracula"}, {false, false, "dracula"},
  };
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    a->DemoStep(n);
    EXPECT_EQ(a->sidebarHidden(), want[n].sidebarHidden);
    EXPECT_EQ(a->railCollapsed(), want[n].railCollapsed);
    EXPECT_EQ(a->Theme().ID, want[n].theme);
    EXPECT_EQ(a->settle(), 3);
  }
  EXPECT_EQ(told, (std::vector<std::string>{"dracula"}));
}

TEST(Demo, ThemeStepWrapsAndNegativeStepsOnlyTakeTheLast) {
  const auto& defs = theme::BuiltinDefinitions();
  auto a = testapp::New(themed(defs.back().ID));
  a->DemoStep(10);  // 10 % 6 == 4
  EXPECT_EQ(a->Theme().ID, defs.front().ID);
  // 4 + 42 is 46, and 46 % 6 is 4 again: the theme step, now from the first theme to the second.
  a->DemoStep(4 + 6 * 7);
  EXPECT_EQ(a->Theme().ID, defs[1].ID);
  // Negative numbers are not wrapped into the six steps. Wrapped, -2 would be step 4 and change
  // the theme; here the theme stays at defs[1] and both flags stay false.
  for (int n : {-1, -2, -5}) {
    a->DemoStep(n);
    EXPECT_FALSE(a->sidebarHidden()) << n;
    EXPECT_FALSE(a->railCollapsed()) << n;
    EXPECT_EQ(a->Theme().ID, defs[1].ID) << n;
  }
}

// The sixth step, and every negative one, moves the rail to its next tab:
// web, files, diff and round again; a tab outside the cycle goes to web.
TEST(Demo, TheLastStepTurnsTheRailToItsNextTab) {
  auto a = testapp::New(themed(theme::BuiltinDefinitions().front().ID));
  const std::pair<std::string, std::string> cases[] = {
      {"web", "files"}, {"files", "diff"}, {"diff", "web"}, {"simulators", "web"}, {"", "web"}};
  for (int64_t n : {int64_t(5), int64_t(-1)})
    for (const auto& [from, to] : cases) {
      // Setting the tab before the step makes the rows independent of their order.
      a->Rail().SetTab(from);
      a->DemoStep(n);
      EXPECT_EQ(a->Rail().Tab(), to) << from << " at step " << n;
    }
}

TEST(Appearance, FontScaleFromTheAppFontSize) {
  struct {
    int64_t size;
    float scale;
  } cases[] = {{13, 1.0f}, {10, 0.7692308f}, {8, 8.0f / 13.0f}, {24, 24.0f / 13.0f}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.size);
    MapStorage kv;
    kv.m["nadro.terminal.prefs"] = R"({"appFontSize":)" + std::to_string(tc.size) + "}";
    // Resets the global scale to 1, so that the value read afterwards comes from this App's
    // construction and not from the row before.
    theme::SetAppFontSize(13);
    auto a = testapp::New(withSettings(&kv));
    EXPECT_EQ(theme::FontScale(), tc.scale);
  }
  theme::SetAppFontSize(13);
}

// A change of the terminal preferences is applied on the UI thread, through
// Update.
TEST(Appearance, PreferenceChangesArePostedToTheUIThread) {
  MapStorage kv;
  Posts posts;
  theme::SetAppFontSize(13);
  auto a = testapp::New(withSettings(&kv, &posts));
  a->TerminalPrefs()->Set([](logic::TerminalPrefs& p) { p.AppFontSize = 10; });
  // The store already holds 10, but the handler that applies it is still queued.
  EXPECT_EQ(theme::FontScale(), 1.0f);
  ASSERT_EQ(posts.Pending(), 1u);
  posts.Drain();
  EXPECT_EQ(theme::FontScale(), 0.7692308f);
  theme::SetAppFontSize(13);
}

// One call of the glass hook. The defaulted comparison lets whole lists be compared, so number,
// order and arguments of the calls are checked together.
struct glassCall {
  bool enabled;
  std::string style;
  int64_t transparency;
  bool operator==(const glassCall&) const = default;
};

TEST(Appearance, FrameThemeFollowsGlassAndTheTheme) {
  MapStorage kv;
  Posts posts;
  std::vector<glassCall> applied;
  std::vector<std::string> told;
  Options o = telling(told);
  o.Update = posts.Update();
  o.Settings = &kv;
  o.Extras.ApplyGlass = [&](bool on, const std::string& style, int64_t tr) { applied.push_back({on, style, tr}); };
  auto a = testapp::New(o);
  EXPECT_EQ(&a->frameTheme(), &a->Theme());

  // A patch changes the fields it carries. Style is left out here and arrives as "sidebar"; the
  // later patch carries Enabled alone, and the transparency of 30 survives it.
  logic::WindowGlassPatch on;
  on.Enabled = true;
  on.Transparency = 30;
  a->Glass()->Set(on);
  EXPECT_TRUE(applied.empty());  // only on the UI thread
  posts.Drain();
  EXPECT_EQ(applied, (std::vector<glassCall>{{true, "sidebar", 30}}));
  // The address check needs theme::Glass to return the same object for the same theme and
  // transparency, so the frame keeps one theme object as long as neither changes.
  EXPECT_EQ(&a->frameTheme(), &theme::Glass(theme::Lookup("nadro"), 30));

  // A new theme: the window is told, and the frame is the new theme's glass.
  a->SetTheme("nord");
  EXPECT_EQ(told, (std::vector<std::string>{"nord"}));
  EXPECT_EQ(&a->frameTheme(), &theme::Glass(theme::Lookup("nord"), 30));
  EXPECT_NE(&a->frameTheme(), &a->Theme());

  logic::WindowGlassPatch off;
  off.Enabled = false;
  a->Glass()->Set(off);
  posts.Drain();
  EXPECT_EQ(applied.back(), (glassCall{false, "sidebar", 30}));
  EXPECT_EQ(&a->frameTheme(), &theme::Lookup("nord"));
}

// The stored setting reads as enabled, but without an ApplyGlass hook frameTheme keeps to the
// plain theme.
TEST(Appearance, GlassWithoutApplyKeepsThePlainTheme) {
  MapStorage kv;
  kv.m["nadro.windowGlass"] = "on";
  auto a = testapp::New(withSettings(&kv));
  ASSERT_TRUE(a->Glass()->Get().Enabled);
  EXPECT_EQ(&a->frameTheme(), &a->Theme());
}

// The UI family: an imported font first, then the built-in choice of that
// name, else the first built-in family; a change of the imported fonts
// wakes the window.
TEST(Appearance, UIFamily) {
  // A font the system carries (fonts-dejavu-core).
  std::string file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  testkit::TempDir dir("app-fonts");
  auto fonts = store::OpenImportedFonts(dir.Path("fonts").string(), [](std::string_view, std::string_view) {
    return base::Error();
  });
  ASSERT_TRUE(fonts.ok());
  MapStorage kv;
  Posts posts;
  Options o = withSettings(&kv, &posts);
  o.Extras.Fonts = fonts->get();
  auto a = testapp::New(o);

  auto id = (*fonts)->Import(file);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  // The import alone wakes the window. The preference changes below go through the queue as posted
  // work and add no redraw, so the removal at the end brings the count to 2.
  EXPECT_EQ(posts.Redraws(), 1);
  // An imported font is named by its canonical family, with the first built-in family after it as
  // a fallback.
  struct {
    std::string font;
    std::string family;
  } cases[] = {
      {*id, (*fonts)->Canonical(*id) + ", Space Grotesk"},
      {"jetbrains", "JetBrains Mono"},
      {"", "Space Grotesk"},
      {"no-such-font", "Space Grotesk"},
  };
  for (const auto& tc : cases) {
    // No Drain is needed: uiFamily follows the preference in the store and does not wait for the
    // posted handler.
    a->TerminalPrefs()->Set([&](logic::TerminalPrefs& p) { p.UIFont = tc.font; });
    EXPECT_EQ(a->uiFamily(), tc.family) << tc.font;
  }
  // The preference keeps the id of the font after its removal; the id then names nothing and falls
  // back like "no-such-font".
  a->TerminalPrefs()->Set([&](logic::TerminalPrefs& p) { p.UIFont = *id; });
  ASSERT_FALSE((*fonts)->Remove(*id));
  EXPECT_EQ(posts.Redraws(), 2);
  EXPECT_EQ(a->uiFamily(), "Space Grotesk");
}

// Without the imported fonts (their folder could not be opened) the
// built-in families still answer.
TEST(Appearance, UIFamilyWithoutImportedFonts) {
  MapStorage kv;
  Posts posts;
  auto a = testapp::New(withSettings(&kv, &posts));
  for (auto [font, family] : {std::pair<std::string, std::string>{"jetbrains", "JetBrains Mono"},
                              {"", "Space Grotesk"},
                              {"no-such-font", "Space Grotesk"}}) {
    a->TerminalPrefs()->Set([&](logic::TerminalPrefs& p) { p.UIFont = font; });
    EXPECT_EQ(a->uiFamily(), family) << font;
  }
}

TEST(Theme, SystemAppearanceChange) {
  struct {
    const char* name;
    bool follow;
    const char* after;
    std::vector<std::string> told;
  } cases[] = {
      {"following the system", true, "nadro-light", {"nadro-light"}},
      {"an explicit choice stays", false, "nadro", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    MapStorage kv;
    if (tc.follow) kv.m["nadro.theme"] = "system";
    bool dark = true;
    std::vector<std::string> told;
    Options o = telling(told);
    o.Settings = &kv;
    // The App asks through this hook, and SystemAppearanceChanged has to ask again instead of
    // reusing the answer from construction.
    o.SystemDark = [&dark] { return dark; };
    auto a = testapp::New(o);
    EXPECT_EQ(a->Theme().ID, "nadro");
    dark = false;
    a->SystemAppearanceChanged();
    EXPECT_EQ(a->Theme().ID, tc.after);
    EXPECT_EQ(told, tc.told);
  }
}

// The stored theme choice and the imported themes reach the App.
TEST(Theme, FromTheStore) {
  MapStorage kv;
  kv.m["nadro.theme"] = "nord";
  auto a = testapp::New(withSettings(&kv));
  EXPECT_EQ(a->Theme().ID, "nord");
}

// Without settings the stores keep their values in memory.
TEST(Stores, MemoryWithoutSettings) {
  auto a = testapp::New({});
  a->Prefs().Set("k", "v");
  EXPECT_EQ(a->Prefs().Get("k"), std::make_pair(std::string("v"), true));
  a->TerminalPrefs()->Set([](logic::TerminalPrefs& p) { p.AppFontSize = 10; });
  EXPECT_EQ(theme::FontScale(), 0.7692308f);
  theme::SetAppFontSize(13);
}

// A session route needs one non-empty segment after /session/: "a/b" has two, and an empty one
// names nothing. The segment may be escaped: "%251" decodes to "%1".
TEST(Routes, ShowRoute) {
  struct {
    const char* route;
    bool ok;
  } cases[] = {
      {"/session/main?view=chat", true}, {"/session/%251?view=term&source=codex", true},
      {"/session/a/b?view=chat", false}, {"/session/?view=chat", false}, {"/machines", false}, {"", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(testapp::New({})->ShowRoute(tc.route), tc.ok) << tc.route;
}

// The rail's folder without a shown node: the terminal's, the watched
// agent's, then the local workspace root for the local host outside empty
// mode, else none.
TEST(Rail, FolderOrder) {
  workspace::Workspace ws;
  ws.Root = "/home/u/project";
  ws.Name = "project";
  struct {
    const char* what;
    const char* term;
    const char* agent;
    const char* host;
    bool empty;
    const char* want;
  } cases[] = {
      {"the terminal first", "/term", "/agent", "", false, "/term"},
      {"then the watched agent", "", "/agent", "", false, "/agent"},
      {"then the local root", "", "", "", false, "/home/u/project"},
      {"not in empty mode", "", "", "", true, ""},
      {"not for a remote host", "", "", "build", false, ""},
      {"a remote agent's folder", "", "/agent", "build", false, "/agent"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Options o;
    o.Workspace = &ws;
    o.Empty = tc.empty;
    auto a = testapp::New(o);
    live::View v;
    v.ActiveHost = tc.host;
    // Both contexts are present in all rows, with an empty Cwd for no folder, so the choice
    // depends on the text and not on a null pointer.
    auto term = std::make_shared<live::gw::TerminalContext>();
    term->Cwd = tc.term;
    v.TerminalContext = term;
    auto agent = std::make_shared<live::AgentView>();
    agent->Status.Cwd = tc.agent;
    v.Agent = agent;
    a->SetLiveView(v);
    EXPECT_EQ(a->railCwd(), tc.want);
    EXPECT_EQ(a->railProps().Cwd, tc.want);
  }
}

// Expanding the rail ends the maximised centre; collapsing keeps it.
TEST(Rail, CollapseAndMaximize) {
  // State carries over from row to row: the second starts from the maximised, collapsed centre the
  // first left. The rail is set and not toggled, so the third row can expand a rail that is
  // expanded already.
  auto a = testapp::New({});
  struct {
    const char* what;
    bool maximize, collapse, wantMaxd;
  } steps[] = {
      {"collapsing a maximised centre keeps it", true, true, true},
      {"expanding ends it", false, false, false},
      {"expanding a plain centre", false, false, false},
      {"collapsing a plain centre", false, true, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.maximize && !a->maximized()) a->Do("maximize");
    a->setRailCollapsed(s.collapse);
    EXPECT_EQ(a->railCollapsed(), s.collapse);
    EXPECT_EQ(a->maximized(), s.wantMaxd);
    EXPECT_EQ(a->settle(), 3);
  }
}

// The rail's frame input: the active host's servers, simulators and
// forwards, the local label, and the preview it asked for while it is open.
TEST(Rail, PropsOfTheLiveView) {
  Options o;
  o.Host = "studio";
  auto a = testapp::New(o);
  live::View v;
  v.ActiveHost = "build";
  v.ActiveMux = "tmux";
  live::HostServer srv;
  srv.Port = 5173;
  srv.SourceHost = "build";
  v.Servers = std::make_shared<std::vector<live::HostServer>>(std::vector{srv});
  v.Simulators = std::make_shared<std::vector<live::HostSimulator>>(1);
  a->SetLiveView(v);
  a->openRailEmbed("file", "", "", "src/main.cpp", "");
  auto p = a->railProps();
  EXPECT_EQ(p.Host, "build");
  EXPECT_EQ(p.Mux, "tmux");
  EXPECT_EQ(p.LocalLabel, "studio");
  ASSERT_EQ(p.Servers.size(), 1u);
  EXPECT_EQ(p.Servers[0].Port, 5173);
  EXPECT_EQ(p.Simulators.size(), 1u);
  EXPECT_TRUE(p.Forwards.empty());
  EXPECT_FALSE(p.AllTab);
  EXPECT_FALSE(p.Suspended);
  ASSERT_TRUE(p.Embed) << "its preview is open";
  ASSERT_TRUE(a->railEmbed());
  EXPECT_EQ(a->railEmbed()->Path, "src/main.cpp");
}


// A given title wins; without one the title is the path's text after the last slash. A path
// without a slash is used whole, and "dir/" gives an empty title because nothing follows the
// slash.
TEST(Previews, EmbedOfTitles) {
  struct {
    const char* title;
    const char* path;
    const char* want;
  } cases[] = {
      {"", "src/app/main.cpp", "main.cpp"}, {"", "README.md", "README.md"}, {"", "dir/", ""},
      {"Named", "src/x.cpp", "Named"},      {"", "", ""},
  };
  for (const auto& tc : cases) {
    auto e = embedOf("file", tc.title, "http://u", tc.path, "abc");
    EXPECT_EQ(e.Title, tc.want) << tc.path;
    EXPECT_EQ(e.Kind, "file");
    EXPECT_EQ(e.URL, "http://u");
    EXPECT_EQ(e.Path, tc.path);
    EXPECT_EQ(e.Ref, "abc");
    EXPECT_EQ(e.Doc, "");
  }
}

// The rail is given the preview it asked for only while that preview is
// the open one.
TEST(Previews, RailGetsItsEmbedOnlyWhileOpen) {
  // The rail's own request is remembered while other previews come and go. In the third step the
  // reopened preview carries the title "a.cpp" from embedOf while the rail's has none, so the two
  // are matched without regard to the title.
  auto a = testapp::New({});
  screens::embed::Embed chat{"markdown", "notes", "", "notes.md", "", "# hi"};
  struct Step {
    const char* what;
    std::function<void()> act;
    bool railHas;
  } steps[] = {
      {"the rail opens a file", [&] { a->openRailEmbed("file", "", "", "src/a.cpp", ""); }, true},
      {"another preview opens", [&] { a->OpenEmbed(chat); }, false},
      {"the rail's preview reopens", [&] { a->OpenEmbed(embedOf("file", "", "", "src/a.cpp", "")); }, true},
      {"the preview closes", [&] { a->closeEmbed(); }, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    auto p = a->railProps();
    EXPECT_EQ(p.Embed.has_value(), s.railHas);
    if (p.Embed) { EXPECT_EQ(p.Embed->Path, "src/a.cpp"); }
  }
  // Still remembered after the close, so whether the rail gets it depends on the open preview and
  // not on this value being cleared.
  ASSERT_TRUE(a->railEmbed());
  EXPECT_EQ(a->railEmbed()->Title, "") << "the rail's own form is kept as given";
}

// Closing the last preview hands the keyboard to the terminal, clears the
// error line and records the location once; closing when none is open does
// nothing.
TEST(Previews, ClosingTheLastPreview) {
  MapStorage kv;
  auto a = testapp::New(withSettings(&kv));
  a->OpenEmbed({"file", "a.cpp", "", "a.cpp", "", ""});
  ASSERT_TRUE(a->Embeds().Current());
  EXPECT_EQ(a->Embeds().Current()->Title, "a.cpp");
  a->SetError("boom");
  // Taken after the preview opened, so that the closing alone may add an entry, and at most one.
  size_t before = a->history().stack().size();
  a->closeEmbed();
  EXPECT_FALSE(a->Embeds().Current());
  EXPECT_TRUE(a->focusTerm());
  EXPECT_EQ(a->Error(), "");
  EXPECT_EQ(a->settle(), 3);
  ASSERT_NE(a->history().current(), nullptr);
  EXPECT_EQ(*a->history().current(), a->location());
  EXPECT_LE(a->history().stack().size(), before + 1);
  // With no preview open, closeEmbed has to return before it clears the error line.
  a->SetError("kept");
  a->closeEmbed();
  EXPECT_EQ(a->Error(), "kept") << "nothing was open";
  // Opening records a visit under the preview's kind and address.
  a->OpenEmbed({"web", "page", "http://127.0.0.1:5173/", "", "", ""});
  EXPECT_NE(kv.Get(logic::kRecentVisitsKey).first.find("embed:web:http://127.0.0.1:5173/"), std::string::npos)
      << kv.Get(logic::kRecentVisitsKey).first;
}

// A new session becomes the shown one, so the key moves from "1" to "2". The manager is declared
// first because Options holds a pointer to it.
TEST(Previews, SurfaceKeyIsTheLocalSession) {
  session::Manager sessions{"/tmp", nullptr, nullptr};
  Options o;
  o.Sessions = &sessions;
  auto a = testapp::New(o);
  EXPECT_EQ(a->surfaceKey(), "1");
  a->newSession();
  EXPECT_EQ(a->surfaceKey(), "2");
}

}  // namespace
}  // namespace nadro::app
