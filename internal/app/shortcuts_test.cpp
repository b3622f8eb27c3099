// The frame's shortcut dispatch and the App's default actions, on the
// headless host with real key events.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/logic/app_menu.h"

namespace nadro::app {
namespace {

namespace keys = ui::keys;

// The toolkit key of a letter.
constexpr ui::KeyboardKey letter(char ch) { return ui::KeyboardKey(keys::A + (ch - 'a')); }

using testapp::Fixture;

// Each chord changes the layout, and the frame after writes the flags.
TEST(Shortcuts, LayoutKeysWriteTheFlags) {
  struct Case {
    const char* what;
    ui::Modifiers mods;
    ui::KeyboardKey key;
    bool sidebarHidden, railCollapsed, maximized;
  } cases[] = {
      {"Ctrl+B: the rail", ui::ModCommand, letter('b'), false, true, false},
      {"Ctrl+Alt+B: the sidebar", ui::ModCommand | ui::ModOption, letter('b'), true, false, false},
      {"Ctrl+Shift+Enter: maximise", ui::ModCommand | ui::ModShift, keys::Enter, false, false, true},
      {"B alone: nothing", 0, letter('b'), false, false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Fixture f;
    f.w.key(tc.key, tc.mods);
    f.w.settle();
    EXPECT_EQ(f.app->sidebarHidden(), tc.sidebarHidden);
    EXPECT_EQ(f.app->railCollapsed(), tc.railCollapsed);
    EXPECT_EQ(f.app->maximized(), tc.maximized);
    EXPECT_EQ(f.stored(kSidebarHiddenKey), tc.sidebarHidden ? "1" : "");
    EXPECT_EQ(f.stored(kRailCollapsedKey), tc.railCollapsed ? "1" : "");
  }
}

// The dialog keys open the palette and the sheet in the App's window.
TEST(Shortcuts, DialogKeys) {
  struct Case {
    const char* what;
    ui::Modifiers mods;
    ui::KeyboardKey key;
    bool palette, commands, settings;
  } cases[] = {
      {"Ctrl+K: the palette", ui::ModCommand, letter('k'), true, false, false},
      {"Ctrl+Shift+P: its commands", ui::ModCommand | ui::ModShift, letter('p'), true, true, false},
      {"Ctrl+,: the settings", ui::ModCommand, keys::Comma, false, false, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Fixture f;
    f.w.key(tc.key, tc.mods);
    f.w.settle();
    EXPECT_EQ(f.app->Palette().IsOpen(), tc.palette);
    EXPECT_EQ(f.app->Palette().IsOpen() && f.app->Palette().InCommands(), tc.commands);
    EXPECT_EQ(f.app->Settings().IsOpen(), tc.settings);
  }
}

// Rebinding moves the chord: the old one does nothing, the new one acts,
// and the menu built from the same bindings shows the new accelerator.
TEST(Shortcuts, RebindingMovesTheChord) {
  Fixture f;
  f.app->Shortcuts()->SetBinding("toggleRail", logic::Chord{.Mod = true, .Shift = true, .Key = "r"});
  f.w.key(letter('b'), ui::ModCommand);
  EXPECT_FALSE(f.app->railCollapsed());
  f.w.key(letter('r'), ui::ModCommand | ui::ModShift);
  EXPECT_TRUE(f.app->railCollapsed());

  auto menuLayout = logic::BuildAppMenuSpec(*f.app->bindings(), [](std::string_view k) { return std::string(k); }, {});
  std::string accel;
  for (const auto& s : menuLayout.Sections)
    for (const auto& e : s.Items)
      if (e && e->ID == "toggleRail") accel = e->Accelerator;
  EXPECT_EQ(accel, "CmdOrCtrl+Shift+r");
}

// The dispatch takes the rebindable ids in the registry's order, then the
// fixed keys; a chord two of them share runs only the first.
TEST(Shortcuts, DispatchOrder) {
  struct Case {
    const char* what;
    const char* id;
    logic::Chord chord;
    ui::Modifiers mods;
    ui::KeyboardKey key;
    bool railCollapsed, sidebarHidden, palette, commands;
    int64_t fontSize;
  } cases[] = {
      {"toggleRail comes before toggleSidebar", "toggleSidebar", {.Mod = true, .Key = "b"}, ui::ModCommand,
       letter('b'), true, false, false, false, 20},
      {"jump comes before commands", "jump", {.Mod = true, .Shift = true, .Key = "p"}, ui::ModCommand | ui::ModShift,
       letter('p'), false, false, true, false, 20},
      {"a rebindable chord comes before the fixed font keys", "toggleRail", {.Mod = true, .Key = "0"}, ui::ModCommand,
       keys::Digit0, true, false, false, false, 20},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Fixture f;
    f.app->TerminalPrefs()->Set([](logic::TerminalPrefs& p) { p.AppFontSize = p.FontSize = 20; });
    f.app->Shortcuts()->SetBinding(tc.id, tc.chord);
    f.w.key(tc.key, tc.mods);
    f.w.settle();
    EXPECT_EQ(f.app->railCollapsed(), tc.railCollapsed);
    EXPECT_EQ(f.app->sidebarHidden(), tc.sidebarHidden);
    EXPECT_EQ(f.app->Palette().IsOpen(), tc.palette);
    EXPECT_EQ(f.app->Palette().IsOpen() && f.app->Palette().InCommands(), tc.commands);
    EXPECT_EQ(f.app->TerminalPrefs()->Get().AppFontSize, tc.fontSize);
  }
}

// Every id of the App's action registry is there after construction. The
// sidebar's row steps are left out without a navigation sidebar (nothing to
// step; menus and the palette leave them out too), and "connect" is the
// shell router's.
TEST(Shortcuts, TheRegistryAfterConstruction) {
  struct Case {
    std::string id;
    bool registered;
  } cases[] = {
      {"toggleSidebar", true},   {"toggleRail", true},      {"newTab", true},          {"closeTab", true},
      {"back", true},            {"forward", true},         {"tabPrevInGroup", true},  {"tabNextInGroup", true},
      {"tab1", true},            {"tab9", true},            {"maximize", true},        {"railWeb", true},
      {"railFiles", true},       {"railDiff", true},        {"settings", true},        {"toggleView", true},
      {"toggleSidebarMode", true}, {"collapseTree", true},  {"expandTree", true},      {"focusInput", true},
      {"fontBigger", true},      {"fontSmaller", true},     {"fontReset", true},       {"togglePreview", true},
      {"openPalette", true},     {"jump", true},            {"commands", true},        {"openSettings", true},
      {"openHostSheet", true},   {"checkForUpdates", true}, {"sidebarPrevRow", false}, {"sidebarNextRow", false},
      {"connect", false},        {"tab10", false},
  };
  Fixture f;
  const std::size_t sessions = f.sessions.List().size();
  for (const auto& tc : cases) EXPECT_EQ(f.app->Do(tc.id), tc.registered) << tc.id;
  // "newTab" without a live store opened a local terminal; "focusInput"
  // without a session block asks the local terminal to take the focus.
  EXPECT_EQ(f.sessions.List().size(), sessions + 1);
  EXPECT_TRUE(f.app->focusTerm());
}

TEST(Shortcuts, FontKeysSetBothSizes) {
  struct Case {
    const char* what;
    int64_t from;
    ui::Modifiers mods;
    ui::KeyboardKey key;
    int64_t want;
  } cases[] = {
      {"Ctrl+=", 13, ui::ModCommand, keys::Equals, 14},
      {"Ctrl+Shift+=", 13, ui::ModCommand | ui::ModShift, keys::Equals, 14},
      {"Ctrl+-", 13, ui::ModCommand, keys::Minus, 12},
      {"Ctrl+Shift+-", 8, ui::ModCommand | ui::ModShift, keys::Minus, 8},
      {"Ctrl+0", 20, ui::ModCommand, keys::Digit0, 13},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Fixture f;
    f.app->TerminalPrefs()->Set([&](logic::TerminalPrefs& p) { p.AppFontSize = p.FontSize = tc.from; });
    f.w.key(tc.key, tc.mods);
    auto p = f.app->TerminalPrefs()->Get();
    EXPECT_EQ(p.AppFontSize, tc.want);
    EXPECT_EQ(p.FontSize, tc.want);
  }
}

TEST(Shortcuts, FontBiggerStopsAt24) {
  Fixture f;
  f.app->TerminalPrefs()->Set([](logic::TerminalPrefs& p) { p.AppFontSize = 22; });
  std::vector<int64_t> got;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.app->Do("fontBigger"));
    got.push_back(f.app->TerminalPrefs()->Get().AppFontSize);
  }
  EXPECT_EQ(got, (std::vector<int64_t>{23, 24, 24}));
}

// Toggling a panel while maximised leaves the maximised state in one step
// and shows that panel; the other panel's flag is kept.
TEST(Shortcuts, PanelTogglesLeaveMaximised) {
  struct Case {
    const char* id;
    bool sidebarHidden, railCollapsed;
  } cases[] = {
      {"toggleSidebar", false, true},
      {"toggleRail", true, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.id);
    Fixture f;
    ASSERT_TRUE(f.app->Do("toggleSidebar"));
    ASSERT_TRUE(f.app->Do("toggleRail"));
    ASSERT_TRUE(f.app->Do("maximize"));
    ASSERT_TRUE(f.app->Do(tc.id));
    EXPECT_FALSE(f.app->maximized());
    EXPECT_EQ(f.app->sidebarHidden(), tc.sidebarHidden);
    EXPECT_EQ(f.app->railCollapsed(), tc.railCollapsed);
    EXPECT_EQ(f.app->settle(), 3);
  }
}

// While a modal dialog is open, the frame's shortcuts do not fire.
TEST(Shortcuts, NoneUnderAModalDialog) {
  Fixture f;
  ASSERT_TRUE(f.app->Do("openSettings"));
  f.w.settle();
  ASSERT_TRUE(f.app->Settings().IsOpen());
  f.w.key(letter('b'), ui::ModCommand);
  f.w.key(keys::Equals, ui::ModCommand);
  EXPECT_FALSE(f.app->railCollapsed());
  EXPECT_EQ(f.app->TerminalPrefs()->Get().AppFontSize, 13);
}

// Without a navigation sidebar the local sidebar's state changes; the
// mode switch shows the sidebar first.
TEST(Shortcuts, LocalSidebarActions) {
  Fixture f;
  ASSERT_TRUE(f.app->Do("toggleSidebar"));
  ASSERT_TRUE(f.app->Do("toggleSidebarMode"));
  EXPECT_FALSE(f.app->sidebarHidden());
  EXPECT_EQ(f.app->sidebarMode(), 1);
  ASSERT_TRUE(f.app->Do("toggleSidebarMode"));
  EXPECT_EQ(f.app->sidebarMode(), 0);
  ASSERT_TRUE(f.app->Do("collapseTree"));
  EXPECT_EQ(f.app->collapsedRoots().size(), 1u);
  ASSERT_TRUE(f.app->Do("expandTree"));
  EXPECT_TRUE(f.app->collapsedRoots().empty());
  // "settings" reaches "openSettings".
  ASSERT_TRUE(f.app->Do("settings"));
  EXPECT_TRUE(f.app->Settings().IsOpen());
}

}  // namespace
}  // namespace nadro::app
