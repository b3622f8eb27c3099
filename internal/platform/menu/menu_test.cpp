/*
 * Exercises the native menu bar by starting a Sync on in-memory shortcuts and recording the item
 * lists it hands to its apply callback. The tests change bindings, host tabs or the suspend
 * switch, then count the installs and read the newest list, flattened to text or one submenu at a
 * time. An install made by a change is already recorded when that change returns; only the
 * ordering test adds threads, with a callback of its own that blocks. The last test skips Sync and
 * checks Validate, Build, NativeAccelerator and ValidID directly.
 */
#include "internal/platform/menu/menu.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "internal/logic/memkv_test.h"
#include "ruvo/internal/accelerator/accelerator.h"

namespace nadro::platform::menu {
namespace {

using logic::AppMenuEntry;
using logic::Chord;

// The English texts of the menu's translation keys.
std::string English(std::string_view key) {
  // A function static is initialised once even if several threads call in together, and
  // std::less<> lets find take the string_view without building a string first.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"menu.about", "About Nadro"},
      {"menu.services", "Services"},
      {"menu.hide", "Hide Nadro"},
      {"menu.hideOthers", "Hide Others"},
      {"menu.showAll", "Show All"},
      {"menu.quit", "Quit Nadro"},
      {"menu.edit", "Edit"},
      {"menu.undo", "Undo"},
      {"menu.redo", "Redo"},
      {"menu.cut", "Cut"},
      {"menu.copy", "Copy"},
      {"menu.paste", "Paste"},
      {"menu.selectAll", "Select All"},
      {"menu.window", "Window"},
      {"menu.minimize", "Minimize"},
      {"menu.zoom", "Zoom"},
      {"menu.fullScreen", "Toggle Full Screen"},
      {"menu.view", "View"},
      {"menu.go", "Go"},
      {"menu.settings", "Settings…"},
      {"menu.jump", "Jump To…"},
      {"menu.commands", "Command Palette…"},
      {"menu.focusInput", "Focus Input"},
      {"menu.back", "Back"},
      {"menu.forward", "Forward"},
      {"menu.tabs", "Tabs"},
      {"menu.newTab", "New Tab"},
      {"menu.closeTab", "Close Tab"},
      {"menu.toggleSidebar", "Toggle Sidebar"},
      {"menu.toggleSidebarMode", "Switch Sidebar Mode"},
      {"menu.collapseTree", "Collapse All"},
      {"menu.expandTree", "Expand All"},
      {"menu.toggleRail", "Toggle Right Panel"},
      {"menu.railWeb", "Show Web Preview"},
      {"menu.railFiles", "Show Files"},
      {"menu.railDiff", "Show Diff"},
      {"menu.toggleView", "Switch Terminal / Chat"},
      {"menu.togglePreview", "Toggle Preview"},
      {"menu.maximize", "Maximize Center Panel"},
      {"menu.fontBigger", "Increase Font Size"},
      {"menu.fontSmaller", "Decrease Font Size"},
      {"menu.fontReset", "Reset Font Size"},
      {"desktopSidebar.prevRow", "Previous Session in Sidebar"},
      {"desktopSidebar.nextRow", "Next Session in Sidebar"},
      {"desktopTabs.prevInGroup", "Previous Tab on This Machine"},
      {"desktopTabs.nextInGroup", "Next Tab on This Machine"},
      {"desktopUpdate.menuItem", "Check for Updates…"},
  };
  auto it = table.find(key);
  // An untranslated key comes back as itself, so a gap in the table shows as the raw key in a
  // listing instead of as an empty label, which Validate refuses.
  return it == table.end() ? std::string(key) : it->second;
}

// One line per item: "label [accelerator] id", a separator as "-", a
// submenu's items indented below it.
void dump(const std::vector<ruvo::MenuItemPtr>& items, std::string indent, std::vector<std::string>& out) {
  for (const auto& it : items) {
    if (it->Type == "separator") {
      out.push_back(indent + "-");
      continue;
    }
    std::string line = indent + it->Label;
    // Role, accelerator and ID are added only when set, so "Undo (undo)" in a listing also shows
    // that the item carries no accelerator and no ID.
    if (!it->Role.empty()) line += " (" + it->Role + ")";
    if (!it->Accelerator.empty()) line += " [" + it->Accelerator + "]";
    if (!it->ID.empty()) line += " " + it->ID;
    out.push_back(line);
    // The parent's line is already out, so the listing runs depth first, two spaces deeper per
    // level.
    if (it->Submenu) dump(*it->Submenu, indent + "  ", out);
  }
}

// Starts without indent, so a submenu dumped by itself has its items at the left edge.
std::vector<std::string> dump(const std::vector<ruvo::MenuItemPtr>& items) {
  std::vector<std::string> out;
  dump(items, "", out);
  return out;
}

std::vector<std::string> titles(const std::vector<ruvo::MenuItemPtr>& items) {
  std::vector<std::string> out;
  for (auto& it : items) out.push_back(it->Label);
  return out;
}

// Returns a copy because callers pass the temporary from last(). A matching title has to be that
// of an item with a submenu.
std::vector<ruvo::MenuItemPtr> submenu(const std::vector<ruvo::MenuItemPtr>& top, const std::string& title) {
  for (auto& it : top)
    if (it->Label == title) return *it->Submenu;
  // The ASSERT macros return void and cannot be used in this function, so the failure is recorded
  // and the caller gets an empty list.
  ADD_FAILURE() << "no menu " << title;
  return {};
}

// Gives each test fresh shortcuts and its own record of installed menus. A Sync made by start()
// refers to shortcuts and its callback uses this fixture, so it has to be gone before the fixture
// is; as a local of the test body it is.
class MenuTest : public ::testing::Test {
 protected:
  std::unique_ptr<Sync> start(Options o = {}) {
    if (o.AppName.empty()) o.AppName = "Nadro";
    // Appends instead of replacing, so a test can tell an install that repeated the same menu from
    // no install at all.
    return StartSync(*shortcuts, English, std::move(o), [this](std::vector<ruvo::MenuItemPtr> items) {
      std::lock_guard lock(mu);
      installed.push_back(std::move(items));
    });
  }
  std::vector<ruvo::MenuItemPtr> last() {
    std::lock_guard lock(mu);
    // Before the first install the result is an empty list, not an error.
    return installed.empty() ? std::vector<ruvo::MenuItemPtr>{} : installed.back();
  }
  size_t installs() {
    std::lock_guard lock(mu);
    return installed.size();
  }
  // Declared before shortcuts, which is built on it and so is destroyed first.
  logic::testkv::MapStorage kv;
  std::unique_ptr<logic::Shortcuts> shortcuts = logic::NewShortcuts(kv);
  std::mutex mu;
  std::vector<std::vector<ruvo::MenuItemPtr>> installed;
};

TEST_F(MenuTest, WholeMenuBarBeforeAndAfterHostTabs) {
  auto update = ruvo::Item({.ID = "update", .Label = English("desktopUpdate.menuItem")});
  // The extra item keeps its plain ID "update", without the "nadro." prefix of the menu's own
  // actions, and lands below Settings.
  auto sync = start({.AppItems = {update}});
  ASSERT_EQ(installs(), 1u);
  // No host tabs have been set yet, which leaves out the Tabs menu and the Back and Forward
  // entries of Go.
  EXPECT_EQ(dump(last()), (std::vector<std::string>{
                              "Nadro",
                              "  About Nadro (about)",
                              "  -",
                              "  Settings… [CmdOrCtrl+,] nadro.settings",
                              "  Check for Updates… update",
                              "  -",
                              "  Services (services)",
                              "  -",
                              "  Hide Nadro (hide)",
                              "  Hide Others (hideOthers)",
                              "  Show All (unhide)",
                              "  -",
                              "  Quit Nadro (quit)",
                              "Edit",
                              "  Undo (undo)",
                              "  Redo (redo)",
                              "  -",
                              "  Cut (cut)",
                              "  Copy (copy)",
                              "  Paste (paste)",
                              "  Select All (selectAll)",
                              "View",
                              "  Toggle Sidebar [CmdOrCtrl+Alt+b] nadro.toggleSidebar",
                              "  Switch Sidebar Mode [CmdOrCtrl+e] nadro.toggleSidebarMode",
                              "  Collapse All [CmdOrCtrl+Alt+Shift+Up] nadro.collapseTree",
                              "  Expand All [CmdOrCtrl+Alt+Shift+Down] nadro.expandTree",
                              "  Previous Session in Sidebar [CmdOrCtrl+Alt+Up] nadro.sidebarPrevRow",
                              "  Next Session in Sidebar [CmdOrCtrl+Alt+Down] nadro.sidebarNextRow",
                              "  -",
                              "  Toggle Right Panel [CmdOrCtrl+b] nadro.toggleRail",
                              "  Show Web Preview [CmdOrCtrl+Alt+1] nadro.railWeb",
                              "  Show Files [CmdOrCtrl+Alt+2] nadro.railFiles",
                              "  Show Diff [CmdOrCtrl+Alt+3] nadro.railDiff",
                              "  -",
                              "  Switch Terminal / Chat [CmdOrCtrl+j] nadro.toggleView",
                              "  Toggle Preview [CmdOrCtrl+Alt+p] nadro.togglePreview",
                              "  Maximize Center Panel [CmdOrCtrl+Shift+Enter] nadro.maximize",
                              "  -",
                              "  Increase Font Size [CmdOrCtrl+=] nadro.fontBigger",
                              "  Decrease Font Size [CmdOrCtrl+-] nadro.fontSmaller",
                              "  Reset Font Size [CmdOrCtrl+0] nadro.fontReset",
                              "  -",
                              "  Toggle Full Screen (togglefullscreen)",
                              "Go",
                              "  Jump To… [CmdOrCtrl+k] nadro.jump",
                              "  Command Palette… [CmdOrCtrl+Shift+p] nadro.commands",
                              "  Focus Input [CmdOrCtrl+i] nadro.focusInput",
                              "Window (window)",
                              "  Minimize (minimize)",
                              "  Zoom (zoom)",
                          }));
  // An empty list is not the same as none: it brings the Tabs menu, with its four fixed entries
  // and no separator after them.
  sync->SetHostTabs(std::vector<std::string>{});
  ASSERT_EQ(installs(), 2u);
  EXPECT_EQ(titles(last()), (std::vector<std::string>{"Nadro", "Edit", "View", "Go", "Tabs", "Window"}));
  // In "[CmdOrCtrl+[]" the outer brackets are added by dump and the accelerator is "CmdOrCtrl+[".
  EXPECT_EQ(dump(submenu(last(), "Go")), (std::vector<std::string>{
                                             "Jump To… [CmdOrCtrl+k] nadro.jump",
                                             "Command Palette… [CmdOrCtrl+Shift+p] nadro.commands",
                                             "Focus Input [CmdOrCtrl+i] nadro.focusInput",
                                             "-",
                                             "Back [CmdOrCtrl+[] nadro.back",
                                             "Forward [CmdOrCtrl+]] nadro.forward",
                                         }));
  EXPECT_EQ(dump(submenu(last(), "Tabs")), (std::vector<std::string>{
                                               "New Tab [CmdOrCtrl+t] nadro.newTab",
                                               "Close Tab [CmdOrCtrl+w] nadro.closeTab",
                                               "Previous Tab on This Machine [CmdOrCtrl+Alt+Left] nadro.tabPrevInGroup",
                                               "Next Tab on This Machine [CmdOrCtrl+Alt+Right] nadro.tabNextInGroup",
                                           }));
}

// Titles are cut to 60 code points with the ellipsis counted, and at most nine tabs get an item.
TEST_F(MenuTest, HostTabTitles) {
  auto sync = start();
  std::vector<std::string> tabs;
  for (int i = 1; i <= 12; i++) tabs.push_back("host " + std::to_string(i));
  tabs[0] = std::string(61, 'x');
  tabs[1] = std::string(60, 'y');
  tabs[2] = "日本語" + std::string(58, 'z');  // 61 code points
  tabs[3] = "_dev & <b>prod</b> %s \\";         // shown literally
  sync->SetHostTabs(tabs);
  auto items = submenu(last(), "Tabs");
  // Four fixed entries, one separator and nine tabs make 14; hosts 10 to 12 get no item.
  ASSERT_EQ(items.size(), 14u);
  EXPECT_EQ(items[4]->Type, "separator");
  EXPECT_EQ(items[5]->Label, std::string(59, 'x') + "…");
  EXPECT_EQ(items[6]->Label, std::string(60, 'y'));
  // 3 + 56 characters and the ellipsis make 60. A count in bytes would cut this title sooner, as
  // its first three characters take nine bytes.
  EXPECT_EQ(items[7]->Label, "日本語" + std::string(56, 'z') + "…");
  // Tab i sits at index 4 + i, after the fixed entries and the separator: tab 1 is items[5] and
  // tab 9 is items[13].
  for (int i = 1; i <= 9; i++) {
    EXPECT_EQ(items[size_t(4 + i)]->ID, "nadro.tab" + std::to_string(i));
    EXPECT_EQ(items[size_t(4 + i)]->Accelerator, "CmdOrCtrl+" + std::to_string(i));
  }
  EXPECT_EQ(items[8]->Label, "_dev & <b>prod</b> %s \\");
  EXPECT_EQ(items[13]->Label, "host 9");
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Labels are limited to 160 bytes: a title that is longer in bytes than that
// (a wide script) is cut between code points so that it fits with its
// ellipsis, and the menu is still installed and still follows other changes.
TEST_F(MenuTest, HostTabTitlesOfAnyByteLengthFitTheMenu) {
  // Two limits meet here, 60 code points and 160 bytes, and the tighter one decides. "中" and "…"
  // take 3 bytes each: at 161 bytes, 53 characters plus the ellipsis would need 162, so 52 stay
  // and give 159. "😀" takes 4, so 41 of them (164 bytes) are cut to 39, which is 156 + 3 = 159.
  // Sixty-one "é" are only 122 bytes but exceed the code point limit, so 59 stay. An invalid byte
  // counts as one code point.
  const struct {
    std::string name, title, want;
  } cases[] = {
      {"159 bytes", repeat("中", 53), repeat("中", 53)},
      {"160 bytes", repeat("中", 53) + "a", repeat("中", 53) + "a"},
      {"160 bytes of four-byte runes", repeat("😀", 40), repeat("😀", 40)},
      {"161 bytes", repeat("中", 53) + "ab", repeat("中", 52) + "…"},
      {"60 runes, 180 bytes", repeat("中", 60), repeat("中", 52) + "…"},
      {"byte limit inside a rune", "a" + repeat("中", 60), "a" + repeat("中", 52) + "…"},
      {"four-byte runes at the cut", repeat("😀", 41), repeat("😀", 39) + "…"},
      {"two-byte runes, 61 of them", repeat("é", 61), repeat("é", 59) + "…"},
      {"1000 bytes", std::string(1000, 'x'), std::string(59, 'x') + "…"},
      {"1000 bytes, wide", repeat("中", 333) + "a", repeat("中", 52) + "…"},
      {"invalid bytes", std::string(200, '\xff'), std::string(59, '\xff') + "…"},
      {"100000 bytes", std::string(100000, 'x'), std::string(59, 'x') + "…"},
      {"100000 bytes, wide, cut inside a rune", "a" + repeat("中", 33333), "a" + repeat("中", 52) + "…"},
      {"100000 bytes of four-byte runes", repeat("😀", 25000), repeat("😀", 39) + "…"},
      {"100000 bytes of two-byte runes", repeat("é", 50000), repeat("é", 59) + "…"},
  };
  auto sync = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.title.size(), 0u);
    size_t before = installs();
    // The cases "161 bytes" and "60 runes, 180 bytes" are cut to the same label; the case name in
    // the second tab keeps their menus different.
    sync->SetHostTabs(std::vector<std::string>{c.title, "other " + c.name});
    // If no new menu were installed, the comparisons below would read the items of the previous
    // case.
    ASSERT_EQ(installs(), before + 1) << "the menu was not replaced";
    auto items = submenu(last(), "Tabs");
    // Four fixed entries, the separator and the two tabs.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[5]->Label, c.want);
    // The ellipsis counts towards the limit: "a", 52 characters of 3 bytes and the ellipsis are 1
    // + 156 + 3 = 160.
    EXPECT_LE(items[5]->Label.size(), 160u);
    EXPECT_EQ(items[6]->Label, "other " + c.name);
  }
  // With a cut wide title in place, the menu still follows the bindings.
  shortcuts->SetBinding("jump", Chord{true, false, false, "u"});
  EXPECT_EQ(submenu(last(), "Go")[0]->Accelerator, "CmdOrCtrl+u");
}

// The install count is followed step by step: 1 at the start, 2 and 3 for the two rebindings, 4
// for suspending, 5 for resuming. A step that must not rebuild leaves it unchanged.
TEST_F(MenuTest, BindingsSuspendAndChoosing) {
  std::vector<std::string> chosen;
  auto sync = start({.OnAction = [&](const std::string& id) { chosen.push_back(id); }});
  ASSERT_EQ(installs(), 1u);
  // A plain key: no accelerator.
  shortcuts->SetBinding("jump", Chord{false, false, false, "k"});
  ASSERT_EQ(installs(), 2u);
  EXPECT_EQ(submenu(last(), "Go")[0]->Accelerator, "");
  shortcuts->SetBinding("commands", Chord{true, false, false, " "});
  EXPECT_EQ(submenu(last(), "Go")[1]->Accelerator, "CmdOrCtrl+Space");
  // A change that leaves the bindings as they are builds nothing.
  shortcuts->SetBinding("commands", Chord{true, false, false, " "});
  EXPECT_EQ(installs(), 3u);

  sync->Suspend(true);
  ASSERT_EQ(installs(), 4u);
  std::vector<ruvo::MenuItemPtr> all;
  // Held in a std::function because a lambda cannot call itself by name. It gathers only leaves,
  // so submenu headings and separators are not held to the suspended accelerator.
  std::function<void(const std::vector<ruvo::MenuItemPtr>&)> walk = [&](auto& items) {
    for (auto& it : items) {
      if (it->Submenu) walk(*it->Submenu);
      else if (it->Type != "separator") all.push_back(it);
    }
  };
  walk(last());
  // Guards against a walk that finds next to nothing, which would let the loop below pass without
  // checking much. The bar without host tabs lists 35 such entries.
  ASSERT_GT(all.size(), 30u);
  for (auto& it : all) {
    // "None" does not parse as an accelerator, and it differs from the empty string: an empty one
    // on a role item leaves the role its own key, so Undo would still answer while suspended.
    EXPECT_EQ(it->Accelerator, "None") << it->Label;
    EXPECT_FALSE(ruvo::accelerator::Parse(it->Accelerator, "darwin").ok());
  }
  // The switch is not counted: a second Suspend(true) installs nothing, and the single
  // Suspend(false) below undoes both.
  sync->Suspend(true);
  EXPECT_EQ(installs(), 4u);
  sync->Suspend(false);
  ASSERT_EQ(installs(), 5u);
  EXPECT_EQ(submenu(last(), "View")[0]->Accelerator, "CmdOrCtrl+Alt+b");
  EXPECT_EQ(submenu(last(), "Edit")[0]->Accelerator, "");  // the role's own key

  auto view = submenu(last(), "View");
  auto diff = std::find_if(view.begin(), view.end(), [](auto& it) { return it->ID == "nadro.railDiff"; });
  ASSERT_NE(diff, view.end());
  (*diff)->Click(**diff, nullptr);
  // The same handler is given an item whose ID has a hyphen. It works from the item passed to it:
  // "nadro.railDiff" reaches OnAction as "railDiff", without the prefix, while "nadro.rail-diff"
  // is not passed on.
  auto odd = ruvo::Item({.ID = "nadro.rail-diff", .Click = (*diff)->Click});
  odd->Click(*odd, nullptr);
  EXPECT_EQ(chosen, std::vector<std::string>{"railDiff"});

  sync->Stop();
  // Changing this binding brought a new install earlier in the test; after Stop the count stays at
  // 5.
  shortcuts->SetBinding("jump", std::nullopt);
  EXPECT_EQ(installs(), 5u);
}

// Runs the accelerators of a full menu through the framework's own parser for both platforms, to
// catch a key name that it does not know.
TEST_F(MenuTest, EveryAcceleratorParses) {
  auto sync = start();
  sync->SetHostTabs(std::vector<std::string>(12, "t"));
  // The three bindings cover a function key with all modifiers, a punctuation key and a named key.
  shortcuts->SetBinding("settings", Chord{true, true, true, "F5"});
  shortcuts->SetBinding("jump", Chord{true, false, false, "/"});
  shortcuts->SetBinding("focusInput", Chord{true, false, true, "Tab"});
  size_t accelerators = 0;
  std::function<void(const std::vector<ruvo::MenuItemPtr>&)> walk = [&](auto& items) {
    for (auto& it : items) {
      // There is no else here, unlike the walk in the previous test, so a submenu heading with an
      // accelerator would be parsed too.
      if (it->Submenu) walk(*it->Submenu);
      if (it->Accelerator.empty()) continue;
      accelerators++;
      for (auto platform : {"darwin", "linux"}) {
        auto a = ruvo::accelerator::Parse(it->Accelerator, platform);
        // The message after << is evaluated only on failure, so error() is not asked of a result
        // that parsed.
        EXPECT_TRUE(a.ok()) << it->Accelerator << ": " << a.error().Message();
      }
    }
  };
  walk(last());
  EXPECT_GE(accelerators, 3u) << "the three bound above at least";
  auto go = submenu(last(), "Go");
  EXPECT_EQ(ruvo::accelerator::Parse(go[0]->Accelerator, "darwin")->Key, "/");
}

// Thread a is held inside its install while b and c change the binding and the tabs, then all are
// let go. Builds are numbered in the order they are made, so whichever of b and c builds last has
// seen both changes, and its menu must be the final one.
TEST_F(MenuTest, AnOlderBuildNeverReplacesANewerOne) {
  // The first install blocks until the second build is waiting to install.
  std::mutex m;
  std::condition_variable cv;
  bool firstEntered = false, release = false;
  std::vector<std::string> order;
  Options o{.AppName = "Nadro"};
  std::atomic<int> calls{0};
  auto sync = StartSync(*shortcuts, English, o, [&](std::vector<ruvo::MenuItemPtr> items) {
    // Call 0 is the initial menu, installed by StartSync on the main thread before the other
    // threads exist; blocking it would hang the test. Call 1 is thread a's install and is the one
    // held.
    int n = calls++;
    std::unique_lock lock(m);
    if (n == 1) {
      firstEntered = true;
      cv.notify_all();
      // Waiting gives up m, so the main thread can see firstEntered and later set release.
      cv.wait(lock, [&] { return release; });
    }
    // Six top-level menus mean that Tabs is there; without host tabs there are five.
    bool tabs = titles(items).size() == 6;
    order.push_back(submenu(items, "Go")[0]->Accelerator + (tabs ? " tabs" : ""));
  });
  std::thread a([&] { shortcuts->SetBinding("jump", Chord{true, false, false, "1"}); });
  {
    std::unique_lock lock(m);
    // b and c must not start before this, or one of them could make call 1 and be held in place of
    // a.
    cv.wait(lock, [&] { return firstEntered; });
  }
  std::thread b([&] { shortcuts->SetBinding("jump", Chord{true, false, false, "2"}); });
  std::thread c([&] { sync->SetHostTabs(std::vector<std::string>{"h"}); });
  // The sleep only makes the race likely; the final menu is the same if one of the threads arrives
  // late.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let b and c reach their installs
  {
    std::lock_guard lock(m);
    // Set under m, so the waiting callback cannot test the flag and then miss the notification.
    release = true;
  }
  cv.notify_all();
  // Once all three threads are joined, order is no longer written and can be read without m.
  a.join();
  b.join();
  c.join();
  // Whatever the interleaving, the last menu installed is the newest build:
  // jump on 2 and the Tabs menu present.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.back(), "CmdOrCtrl+2 tabs");
  // The held install is completed, not cancelled: order[0] is the initial menu and order[1] is the
  // one from a, ahead of anything from b and c.
  EXPECT_EQ(order[1], "CmdOrCtrl+1");
}

TEST(Menu, ValidateAndNativeAccelerator) {
  logic::testkv::MapStorage kv;
  // One host tab is passed so that the spec also has the Tabs section, which makes three sections;
  // the case that adds two more reaches five.
  auto good = logic::BuildAppMenuSpec(logic::ResolveBindings({}), English, std::vector<std::string>{"a"});
  // An unset Error means valid. Each case below makes its change to a spec known to be accepted,
  // so a message can be put down to that change.
  ASSERT_FALSE(Validate(good));
  struct Case {
    std::string name;
    std::function<void(logic::AppMenuSpec&)> change;
    std::string want;
  };
  // Several limits are tested from both sides: 160 bytes pass and 161 fail for a label, 40 and 41
  // for an ID, 32 and 33 for the items of a section. resize fills up with empty entries, and 32
  // passing shows that those are accepted. The settings entry is checked together with the labels,
  // hence the labels message for its bad ID.
  const Case cases[] = {
      {"missing label", [](auto& s) { s.Labels.erase("zoom"); }, "Invalid menu labels"},
      {"empty label", [](auto& s) { s.Labels["quit"] = ""; }, "Invalid menu labels"},
      {"label of 161 bytes", [](auto& s) { s.Labels["quit"] = std::string(161, 'q'); }, "Invalid menu labels"},
      {"label of 160 bytes", [](auto& s) { s.Labels["quit"] = std::string(160, 'q'); }, ""},
      {"bad settings id", [](auto& s) { s.Settings.ID = "set-tings"; }, "Invalid menu labels"},
      {"five sections", [](auto& s) { s.Sections.push_back(s.Sections[0]); s.Sections.push_back(s.Sections[0]); },
       "Too many menu sections"},
      {"33 items", [](auto& s) { s.Sections[0].Items.resize(33); }, "Invalid menu section"},
      {"32 items", [](auto& s) { s.Sections[0].Items.resize(32); }, ""},
      {"id of 41", [](auto& s) { s.Sections[1].Items[0]->ID = std::string(41, 'a'); }, "Invalid menu section"},
      {"id of 40", [](auto& s) { s.Sections[1].Items[0]->ID = std::string(40, 'a'); }, ""},
      {"accelerator of 65", [](auto& s) { s.Sections[1].Items[0]->Accelerator = std::string(65, 'a'); },
       "Invalid menu section"},
      {"empty title", [](auto& s) { s.Sections[2].Title = ""; }, "Invalid menu section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so the changes of earlier cases do not add up.
    auto bar = good;
    c.change(bar);
    base::Error e = Validate(bar);
    EXPECT_EQ(e ? e.Message() : "", c.want);
    auto built = Build(bar, {});
    // Build has to refuse the same specs as Validate, so a bar over a limit gives an error and no
    // items.
    EXPECT_EQ(built.ok(), c.want.empty());
  }
  // The key is what follows the last joining "+". In "CmdOrCtrl++" that key is itself "+" and
  // becomes Plus, while a lone "+" joins nothing and is left as it is.
  const std::pair<std::string, std::string> accels[] = {
      {"", ""},
      {"CmdOrCtrl+Alt+ArrowUp", "CmdOrCtrl+Alt+Up"},
      {"CmdOrCtrl+ArrowDown", "CmdOrCtrl+Down"},
      {"CmdOrCtrl+Alt+ArrowLeft", "CmdOrCtrl+Alt+Left"},
      {"CmdOrCtrl+ArrowRight", "CmdOrCtrl+Right"},
      {"CmdOrCtrl++", "CmdOrCtrl+Plus"},
      {"CmdOrCtrl+Shift++", "CmdOrCtrl+Shift+Plus"},
      {"+", "+"},  // no key after the last "+"
      {"ArrowUp", "Up"},
      {"CmdOrCtrl+=", "CmdOrCtrl+="},
  };
  for (auto& [in, want] : accels) EXPECT_EQ(NativeAccelerator(in), want) << in;
  EXPECT_TRUE(ValidID("tab9"));
  // Letters and digits are accepted, an underscore is not, and an ID needs at least one character.
  EXPECT_FALSE(ValidID("tab_9"));
  EXPECT_FALSE(ValidID(""));
}

}  // namespace
}  // namespace nadro::platform::menu
