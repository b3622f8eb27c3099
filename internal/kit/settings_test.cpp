/*
 * Builds settings widgets in test windows and checks what they report and how they are laid out.
 * The callbacks given to show read captured variables, so a test changes a variable, runs more
 * frames and then looks at the accessibility nodes for states, texts and bounds. Clicks are sent
 * to a node found by role and label, and their outcome comes back through the widget's return
 * value during a build. Tests therefore gather results inside the callback, where the changed flag
 * is set. Menus and glyphs are read from the window's host instead.
 */
#include "internal/kit/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/icons/icons.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/theme/fonts.h"

namespace nadro::kit {
namespace {

using ::testing::ElementsAre;

// The row returns the new value and whether it changed. The test never writes the result back to
// on, so the switch stays true throughout.
TEST(SettingsSwitchRow, TogglesAndDisabled) {
  Win w(400, 200);
  bool on = true, disabled = false;
  std::vector<std::pair<bool, bool>> results;
  w.show([&](Context& c) {
    auto r = SettingsSwitchRow(c, "Sounds", "Play a sound when done", on, disabled);
    // The callback runs again for later builds, and those without a click must not add results.
    if (r.second) results.push_back(r);
  });
  auto row = w.node(ui::RoleSwitch, "Sounds");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->States & platform::AccessChecked);
  EXPECT_EQ(row->Description, "Play a sound when done") << "the hint is told with the switch";
  w.clickNode(ui::RoleSwitch, "Sounds");
  // The click on a switch that is on reports the opposite value, false, with the changed flag
  // true.
  EXPECT_THAT(results, ElementsAre(std::make_pair(false, true)));
  // Disabled: no click, dimmed to 40 %.
  disabled = true;
  // The callback holds disabled by reference, so a new build has to run before the node shows the
  // new state.
  w.settle();
  EXPECT_TRUE(w.node(ui::RoleSwitch, "Sounds")->States & platform::AccessDisabled);
  w.clickNode(ui::RoleSwitch, "Sounds");
  // The one result is still that of the first click, so the click on the disabled row reported
  // nothing.
  EXPECT_EQ(results.size(), 1u);
}

TEST(NavItem, TheDotIsToldByItsHint) {
  Win w(300, 100);
  bool dot = false;
  w.show([&](Context& c) { NavItem(c, nullptr, "Update", false, dot, "needs update"); });
  ASSERT_TRUE(w.node(ui::RoleButton, "Update"));
  // The hint is passed from the start, yet it must stay out of the description while the dot is
  // off.
  EXPECT_EQ(w.node(ui::RoleButton, "Update")->Description, "");
  dot = true;
  w.settle();
  w.t->Frame();
  w.settle();
  EXPECT_EQ(w.node(ui::RoleButton, "Update")->Description, "needs update");
}

TEST(NavItem, OnlyTheActiveRowIsSelected) {
  Win w(300, 200);
  std::string active = "General";
  // The comparison is between a std::string and a C string, so it goes by content and not by
  // pointer.
  w.show([&](Context& c) {
    ui::Column(c).Children([&] {
      for (const char* label : {"General", "Hosts", "Shortcuts"}) NavItem(c, nullptr, label, active == label, false);
    });
  });
  // The cases run in order in one window, so a row selected by an earlier case must also lose its
  // state. The last case matches no label and must leave all three rows unselected.
  struct {
    const char* active;
    bool general, hosts, shortcuts;
  } cases[] = {
      {"General", true, false, false},
      {"Shortcuts", false, false, true},
      {"", false, false, false},
  };
  for (const auto& k : cases) {
    active = k.active;
    w.t->Frame();
    w.settle();
    // EXPECT_TRUE records a missing node but does not stop the test, so the return tests n again
    // before it reads the states.
    auto selected = [&](const char* label) {
      auto n = w.node(ui::RoleButton, label);
      EXPECT_TRUE(n) << label;
      return n && (n->States & platform::AccessChecked);
    };
    EXPECT_EQ(selected("General"), k.general) << "active " << k.active;
    EXPECT_EQ(selected("Hosts"), k.hosts) << "active " << k.active;
    EXPECT_EQ(selected("Shortcuts"), k.shortcuts) << "active " << k.active;
  }
}

// The navigation column keeps its width whatever the body holds; the body
// takes the rest, its title on top in the role asked for, the page under
// the title's rule, padded and spaced by the gap.
TEST(SheetFrame, ColumnsTitleAndPage) {
  // An automatic title role must show up as plain text in the accessibility tree. The two gaps, 16
  // and 0, show which distances depend on the gap.
  struct {
    ui::Role titleRole, seenAs;
    float gap;
  } cases[] = {
      {ui::RoleHeading, ui::RoleHeading, 16},
      {ui::RoleAuto, ui::RoleText, 0},
  };
  for (const auto& k : cases) {
    Win w(640, 420);
    ui::ScrollState scroll;
    w.show([&](Context& c) {
      SheetFrame(
          c, [&] { NavItem(c, nullptr, "General", true, false); }, "Title", k.titleRole, &scroll, k.gap,
          [&] {
            ui::Text(c, "first");
            ui::Text(c, "second");
          });
    });
    // Failures below carry the gap, which is enough to tell the two cases apart.
    SCOPED_TRACE(k.gap);
    auto nav = w.node(ui::RoleButton, "General");
    auto title = w.node(k.seenAs, "Title");
    auto first = w.node(ui::RoleText, "first");
    auto second = w.node(ui::RoleText, "second");
    ASSERT_TRUE(nav && title && first && second);
    EXPECT_EQ(nav->Bounds.X, 10);
    // The column is 168 wide; less 10 of padding on both sides and 1 for the rule, the row gets
    // 147.
    EXPECT_EQ(nav->Bounds.W, 168 - 2 * 10 - 1) << "the rule on the right is inside the column";
    EXPECT_EQ(title->Bounds.X, 168);
    EXPECT_EQ(title->Bounds.Y, 0);
    // The title fills what the column leaves of the window, 640 - 168 = 472.
    EXPECT_EQ(title->Bounds.W, 640 - 168);
    EXPECT_EQ(first->Bounds.X, 168 + 20);
    // The 16 under the title is fixed: it is expected with a gap of 0 as well. The gap counts
    // between the page's own children, as the check on the second text shows.
    EXPECT_EQ(first->Bounds.Y, title->Bounds.Y + title->Bounds.H + 16);
    EXPECT_EQ(second->Bounds.Y, first->Bounds.Y + first->Bounds.H + k.gap);
  }
}

// Upper-casing must work on whole characters and may change their number: the one letter ß becomes
// two.
TEST(Caption, UpperCasesBeyondASCII) {
  EXPECT_EQ(upperCase("général"), "GÉNÉRAL");
  EXPECT_EQ(upperCase("straße"), "STRASSE");
  Win w(300, 100);
  w.show([&](Context& c) { Caption(c, "général"); });
  bool found = false;
  // The search goes by label alone, so it holds whatever role the caption's text has.
  for (const auto& n : w.host().access->Nodes) found = found || n.Label == "GÉNÉRAL";
  EXPECT_TRUE(found);
}

TEST(SettingGroup, EmptyTitleAndHintBuildOnlyTheContent) {
  Win w(300, 200);
  int children = -1;
  w.show([&](Context& c) {
    Element g = SettingGroup(c, "", "", [&] { ui::Box(c).Size(10, 10); });
    (void)g;
  });
  // Only the content's box: no text nodes in the tree.
  children = 0;
  // A box without text may still have a node, so just the nodes with a label are counted as texts.
  for (const auto& n : w.host().access->Nodes)
    if (!n.Label.empty()) children++;
  EXPECT_EQ(children, 0);
}

TEST(SegmentedControl, SelectionAndClicks) {
  Win w(400, 100);
  // This matches neither choice ID, so the control starts with nothing selected.
  std::string selected = "none-of-these";
  std::vector<std::string> picks;
  std::vector<Choice> choices(2);
  choices[0].ID = "light";
  choices[0].Label = "Light";
  choices[1].ID = "dark";
  choices[1].Label = "Dark";
  // A width is set on the second choice alone; the first keeps the default.
  choices[1].Width = 80;
  w.show([&](Context& c) {
    ui::Row(c).AlignItems(ui::AlignStart).Children([&] {
      auto [id, changed] = SegmentedControl(c, choices, selected, Color(1, 2, 3, 255));
      if (changed) picks.push_back(id);
    });
  });
  // No choice is selected for an unknown id; each segment is one to choose.
  for (const auto& n : w.host().access->Nodes) {
    // Being selectable and being selected are separate states: the segments must have the first
    // even while no node has the second.
    EXPECT_FALSE(n.States & platform::AccessChecked) << n.Label;
    if (n.Label == "Light" || n.Label == "Dark") { EXPECT_TRUE(n.States & platform::AccessSelectable) << n.Label; }
  }
  // The segment takes the 80 asked for in its choice, whatever its label would need.
  EXPECT_FLOAT_EQ(float(w.nodes(ui::RoleButton, "Dark").front().Bounds.W), 80);
  w.clickNode(ui::RoleButton, "Light");
  EXPECT_THAT(picks, ElementsAre("light"));
}

TEST(Select, GroupsAndPick) {
  Win w(400, 200);
  std::vector<Choice> choices(5);
  const char* ids[] = {"a", "b", "c", "d", "e"};
  // Neighbours with the same group form one section of the menu. The empty group comes first and
  // gets no heading.
  const char* groups[] = {"", "", "Dark", "Dark", "Light"};
  for (int i = 0; i < 5; i++) {
    choices[size_t(i)].ID = ids[i];
    choices[size_t(i)].Label = std::string("Theme ") + ids[i];
    choices[size_t(i)].Group = groups[i];
  }
  std::string selected = "c";
  std::vector<std::string> picks;
  std::string shownLabel;
  w.show([&](Context& c) {
    auto [id, changed] = Select(c, "Theme", choices, selected);
    if (changed) picks.push_back(id);
  });
  // The node is copied out of the list, so it does not depend on the host's nodes staying in
  // place.
  std::optional<platform::AccessNode> button;
  for (const auto& n : w.host().access->Nodes)
    if (n.Label == "Theme") button = n;
  ASSERT_TRUE(button);
  // A click on the button opens its menu.
  w.click(float(button->Bounds.X + 5), float(button->Bounds.Y + 5));
  std::vector<std::string> listed;
  // Each menu entry becomes one string: "-" for a separator, a leading "!" for a disabled entry
  // and "*" for a checked one. Order, headings and state can then be compared in one go.
  for (const auto& it : w.host().menu.Items) {
    if (it->Type == platform::MenuItemType::Separator)
      listed.push_back("-");
    else
      listed.push_back(std::string(it->Enabled ? "" : "!") + (it->Checked ? "*" : "") + it->Label);
  }
  // A group heading is a disabled entry after a separator, and the check mark sits on the choice
  // whose ID is selected.
  EXPECT_THAT(listed, ElementsAre("Theme a", "Theme b", "-", "!Dark", "*Theme c",
                                  "Theme d", "-", "!Light", "Theme e"));
  // The host's callback takes a position counted from 1 that includes separators and headings:
  // Theme a is 1, Theme b 2, the separator 3, Dark 4, Theme c 5 and Theme d 6.
  ASSERT_TRUE(w.host().chosen);
  // Pick "Theme d" (the sixth entry): reported in the next build.
  w.host().chosen(6);
  w.settle();
  EXPECT_THAT(picks, ElementsAre("d"));
}

// The glyphs of the last frame.
size_t glyphs(Win& w) { return w.host().last ? w.host().last->Glyphs.size() : 0; }

// The button shows the label of the last choice with the selected ID, and
// the ID itself when no choice has it; its chevron is one more glyph.
TEST(Select, ShownLabel) {
  std::vector<Choice> choices(3);
  choices[0] = {"a", "One", {}, 0, ""};
  // This choice shares its ID with the next one, so the case for "b" shows which of the two labels
  // wins.
  choices[1] = {"b", "Two", {}, 0, ""};
  choices[2] = {"b", "Second two", {}, 0, ""};
  struct Case {
    const char* selected;
    const char* shown;
  } cases[] = {{"a", "One"}, {"b", "Second two"}, {"zzz", "zzz"}, {"", ""}};
  // The expected number of glyphs comes from a second window that draws the text and a chevron by
  // themselves. Since numbers are compared, position and colour play no part.
  for (const Case& k : cases) {
    Win alone(400, 100), w(400, 100);
    alone.show([&](Context& c) {
      ui::Text(c, k.shown).FontSize(theme::FS(12));
      Icon(c, icons::ChevronDown, 10, theme::Of(c).InkDim);
    });
    w.show([&](Context& c) { Select(c, "Pick", choices, k.selected); });
    EXPECT_EQ(glyphs(w), glyphs(alone)) << k.selected;
  }
}

TEST(Stepper, ClampsAndShows) {
  struct Case {
    const char* name;
    // Traced: 5 + 10 = 15 is cut to 8, and 3 - 10 = -7 is raised to 0. 2147483600 + 100 does not
    // fit in 32 bits and must end at the max. In the last case the min of 10 is above the max of
    // 8, and 8 is expected.
    int value, min, max, step;
    const char* press;
    std::pair<int, bool> want;
  } cases[] = {
      {"increase clamps to max", 5, 0, 8, 10, "More", {8, true}},
      {"decrease clamps to min", 3, 0, 100, 10, "Less", {0, true}},
      {"no 32-bit overflow", 2147483600, 0, 2147483647, 100, "More", {2147483647, true}},
      {"max wins over min", 5, 10, 8, 1, "More", {8, true}},
  };
  for (const Case& k : cases) {
    Win w(300, 100);
    std::vector<std::pair<int, bool>> got;
    w.show([&](Context& c) {
      auto r = Stepper(c, k.value, k.min, k.max, k.step, " px", "Less", "More");
      if (r.second) got.push_back(r);
    });
    w.clickNode(ui::RoleButton, k.press);
    EXPECT_THAT(got, ElementsAre(k.want)) << k.name;
  }
  // At min the decrease button is disabled; texts with their suffix and sign.
  Win w(300, 100);
  // The first stepper stands at its min, 12, which must block Less but not More. The second has
  // other button names, so lookups by name find the right stepper.
  w.show([&](Context& c) {
    ui::Column(c).Children([&] {
      Stepper(c, 12, 12, 20, 1, " px", "Less", "More");
      Stepper(c, -3, -10, 20, 1, "", "Fewer", "Further");
    });
  });
  EXPECT_TRUE(w.node(ui::RoleButton, "Less")->States & platform::AccessDisabled);
  EXPECT_FALSE(w.node(ui::RoleButton, "More")->States & platform::AccessDisabled);
  std::vector<std::string> texts;
  for (const auto& n : w.host().access->Nodes)
    if (n.Label == "12 px" || n.Label == "-3") texts.push_back(n.Label);
  // The suffix follows the number directly, and a negative value keeps its sign.
  EXPECT_THAT(texts, ElementsAre("12 px", "-3"));
}

TEST(KeyChips, EmptyRow) {
  Win w(300, 100);
  // The width starts at 1, so the 0 expected below has to come from the row itself.
  ui::Rect r{1, 1, 1, 1};
  w.show([&](Context& c) { ui::Row(c).Children([&] { r = KeyChips(c, {}, false).Bounds(); }); });
  w.t->Frame();
  EXPECT_EQ(r.W, 0);
}

// The buttons report a click in the frame of the click, never while
// disabled; AccentButton keeps its own width in a stretching column.
TEST(SettingsButtons, ClicksDisabledAndWidth) {
  Win w(400, 300);
  bool pill = false, pillOff = false, accent = false, accentOff = false, nav = false, navActive = false;
  auto view = [&](Context& c) {
    ui::Column(c).Width(300).Children([&] {
      pill = Pill(c, "Pill", false);
      pillOff = Pill(c, "Pill off", true);
      accent = AccentButton(c, "Accent", false);
      accentOff = AccentButton(c, "Accent off", true);
      nav = NavItem(c, nullptr, "Nav", false, false);
      navActive = NavItem(c, nullptr, "Nav active", true, true);
    });
  };
  w.show(view);
  struct Case {
    const char* name;
    // Points at the variable that the view fills in at every build.
    bool* got;
    bool want;
  } cases[] = {{"Pill", &pill, true},     {"Pill off", &pillOff, false}, {"Accent", &accent, true},
               {"Accent off", &accentOff, false}, {"Nav", &nav, true},        {"Nav active", &navActive, true}};
  for (auto& k : cases) {
    auto n = w.node(ui::RoleButton, k.name);
    ASSERT_TRUE(n) << k.name;
    int seen = 0;
    // The view is wrapped for one click to count the builds that report it. Reading the variable
    // afterwards could miss it, since a later build overwrites it with false. The plain view is
    // put back because the wrapper refers to seen, which ends with this pass of the loop.
    w.view = [&](Context& c) {
      view(c);
      seen += *k.got;
    };
    w.click(float(n->Bounds.X + 5), float(n->Bounds.Y + 5));
    // Exactly one build may report the click, and none for a disabled button.
    EXPECT_EQ(seen, k.want ? 1 : 0) << k.name;
    w.view = view;
  }
  // The column is 300 wide: the accent button must stay under half of that, while the navigation
  // row fills it.
  EXPECT_LT(w.node(ui::RoleButton, "Accent")->Bounds.W, 150);
  EXPECT_FLOAT_EQ(float(w.node(ui::RoleButton, "Nav")->Bounds.W), 300);
}

// A key cap is at least 22 wide and grows with its text.
TEST(Kbd, MinimumWidth) {
  Win w(400, 100);
  w.show([&](Context& c) {
    ui::Row(c).AlignItems(ui::AlignStart).Gap(4).Children([&] {
      // The labels give the caps names by which their nodes are found.
      Kbd(c, "i", Color(0, 0, 0, 255)).Label("narrow");
      Kbd(c, "Backspace", Color(0, 0, 0, 255)).Label("wide");
    });
  });
  auto narrow = w.node(ui::RoleGroup, "narrow"), wide = w.node(ui::RoleGroup, "wide");
  ASSERT_TRUE(narrow && wide);
  EXPECT_FLOAT_EQ(float(narrow->Bounds.W), 22);
  EXPECT_GT(wide->Bounds.W, 40);
}

}  // namespace
}  // namespace nadro::kit
