// The strip drawn in a headless window over the real live store: tabs,
// groups and buttons are found by accessible role and name.
#include <gtest/gtest.h>

#include <cmath>

#include "internal/kit/menu.h"
#include "internal/screens/chrome/strip_test.h"
#include "internal/theme/theme.h"

namespace nadro::screens::chrome {
namespace {

using namespace test;
namespace platform = ruvo::platform;

// States is a bit mask, so a node may carry other flags beside this one; a nonzero AND converts to
// true.
bool checked(const platform::AccessNode& n) { return n.States & platform::AccessChecked; }

class DrawTest : public DrawnStripTest {
 protected:
  DrawTest() : DrawnStripTest(1200, 300) {}
  // The draw function is kept by the window and run again for later frames, so adjust is copied
  // into it and Env is built afresh on each draw. Whatever adjust captures by reference must stay
  // alive for as long as frames are drawn with it.
  void Show(std::function<void(Env&)> adjust = nullptr) {
    w.show([this, adjust](ui::Context& c) {
      Env e = env();
      if (adjust) adjust(e);
      strip->View(c, e);
    });
    Frame();
  }
  // Reads the drawn nodes, not the store, so tabs hidden in a folded group are absent from the
  // result.
  std::vector<std::string> TabNames() {
    std::vector<std::string> out;
    for (const auto& n : w.nodes(ui::RoleTab)) out.push_back(n.Label);
    return out;
  }
  // Ends each name with ";" so that two highlighted tabs at once give a longer string and fail the
  // comparison; no highlight gives an empty string.
  std::string Checked() {
    std::string out;
    for (const auto& n : w.nodes(ui::RoleTab))
      if (checked(n)) out += n.Label + ";";
    return out;
  }
};

TEST(StripDraw, TabWidth) {
  kit::Win w;
  w.show([&](ui::Context& c) {
    const float one = Strip::tabWidth(c, "tmux", {}, false);
    // Widths come out as whole points, which lets the checks below compare differences exactly.
    EXPECT_EQ(one, std::ceil(one));
    // A close button makes a tab 12 points wider.
    EXPECT_EQ(Strip::tabWidth(c, "tmux", {}, true) - one, 12);
    // Text is capped at 140 points.
    EXPECT_EQ(Strip::tabWidth(c, std::string(300, 'x'), {}, false), 26 + 140 + 9 + 4);
    // Below the cap the width follows the text: ten letters take more room than the four of
    // "tmux".
    EXPECT_GT(Strip::tabWidth(c, std::string(10, 'x'), {}, false), one);
    // Working agents and zero counts add no badge.
    EXPECT_EQ(Strip::tabWidth(c, "tmux", {.Working = 4}, false), one);
    struct Row {
      AttentionCounts counts, same;  // same: the counts that show the same badge
    };
    // Three blocked and fifty done measure the same as three blocked alone, so the badge shows the
    // blocked count first and neither the two-digit 50 nor a sum of 53. With nothing blocked, the
    // done count takes its place: 7 done is as wide as 7 blocked.
    for (const Row& r : std::vector<Row>{
             {{.Blocked = 3, .Done = 50}, {.Blocked = 3}},
             {{.Done = 7}, {.Blocked = 7}},
         }) {
      float w1 = Strip::tabWidth(c, "tmux", r.counts, false);
      // A lower bound only, since the width of the digit itself depends on the font.
      EXPECT_GT(w1, one + 17);
      EXPECT_EQ(w1, Strip::tabWidth(c, "tmux", r.same, false));
    }
    // Two digits are wider than one.
    EXPECT_GT(Strip::tabWidth(c, "tmux", {.Blocked = 12}, false), Strip::tabWidth(c, "tmux", {.Blocked = 3}, false));
  });
}

TEST(StripDraw, CoverOpacityCurve) {
  const kit::Time since = kit::Time{} + 10s;
  // Gives the opacity a time d after the switch began; still is the flag that turns the animation
  // off.
  auto at = [&](auto d, bool still = false) { return Strip::coverOpacity({since + d, still}, since); };
  EXPECT_EQ(at(0ms), 0);
  // The cover stays invisible for the first 150 ms and then fades in over 200 ms, reaching 1 at
  // 350 ms. With still set there is neither delay nor fade: it is 1 already at 0 ms.
  EXPECT_EQ(at(150ms), 0);
  EXPECT_EQ(at(0ms, true), 1);
  EXPECT_EQ(at(350ms), 1);
  EXPECT_EQ(at(5s), 1);
  // Eased out: past the middle of the curve at half the time.
  float mid = at(250ms);
  // 250 ms is (250 - 150) / 200 = 0.5 of the fade. A straight line would give exactly 0.5, so a
  // larger value shows the curve rises quickly first.
  EXPECT_GT(mid, 0.5f);
  EXPECT_LT(mid, 1);
  EXPECT_LT(at(200ms), mid);
}

TEST_F(DrawTest, LeftPaddingLeavesRoomForWindowButtonsOnlyWhenReported) {
  struct Row {
    float inset;
    bool menu;
    float back;  // the Back button's left edge
  };
  // Three rows are the inset plus 10: 0 gives 10, 70 with a menu gives 80, 100 gives 110. The two
  // rows with inset 70 differ only in the menu, and without it Back sits at 88, 8 points further
  // right.
  for (const Row& r : std::vector<Row>{{0, false, 10}, {70, false, 88}, {70, true, 80}, {100, false, 110}}) {
    w.host().bar = ui::TitleBar{40, r.inset, 0, 0};
    Show([&](Env& e) {
      if (r.menu) e.OpenMenu = [](int, int) {};
      // Fixed well to the right of the widest left padding, so the tab list's place can be checked
      // apart from the Back button's.
      e.BlockLeft = 400;
    });
    auto back = w.node(ui::RoleButton, "Back");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Bounds.X, r.back) << r.inset << r.menu;
    EXPECT_EQ(w.node(ui::RoleButton, "More actions").has_value(), r.menu);
    // The tab list starts at the centre block's left edge.
    auto all = w.node(ui::RoleButton, "Open the All hosts tab");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->Bounds.X, 400);
  }
}

// A tab is one accessible object (its children are not exposed), so its
// close button is found where it sits: 16 wide, 4 from the tab's right end.
TEST_F(DrawTest, CloseButtonsOnlyWithManyTabs) {
  Show();
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"devbox · "}));
  // Width of the local tab while it is the only one and so has no close button; the same tab is
  // measured again below once a second one exists.
  const double alone = w.node(ui::RoleTab, "devbox · ")->Bounds.W;
  Open("alpha", "tmux:a");
  Frame();
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"devbox · ", "alpha · tmux:a"}));
  auto local = *w.node(ui::RoleTab, "devbox · ");
  // The label has not changed, so the whole difference is the 12 points that tabWidth adds for the
  // close button.
  EXPECT_EQ(local.Bounds.W - alone, 12);
  // A click on the local tab's close button closes it, without a jump.
  ClickAt(float(local.Bounds.X + local.Bounds.W - 12), float(local.Bounds.Y + local.Bounds.H / 2));
  // Tab IDs are the host and the target joined by "|", as in "alpha|a"; the local tab has both
  // empty, which leaves "|". The close is still pending here, so the store is read only after
  // Finish.
  EXPECT_EQ(strip->pendingID(), "|");  // not active: the closed tab itself
  Finish();
  EXPECT_EQ(logic::FindTab(*store->Tabs().State(), "|"), nullptr);
}

TEST_F(DrawTest, CollapsedGroupShowsItsActiveTabAndACount) {
  Open("alpha", "a");
  Open("alpha", "b");
  Open("alpha", "c");
  // The active tab stays visible in a folded group, so the local tab is made active first to let
  // the fold hide all three of alpha's.
  ASSERT_TRUE(store->Tabs().ActivateTab("|").OK);
  Show();
  Click(ui::RoleButton, "alpha");  // three tabs: the label folds the group
  Frame();
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"devbox · "}));
  ASSERT_TRUE(w.node(ui::RoleButton, "Expand group"));
  // Changes the store directly, without unfolding the group: only b joins the strip, and a and c
  // stay hidden.
  ASSERT_TRUE(store->Tabs().ActivateTab("alpha|b").OK);
  Frame();
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"devbox · ", "alpha · b"}));
  Click(ui::RoleButton, "Expand group");
  Frame();
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"devbox · ", "alpha · a", "alpha · b", "alpha · c"}));
  // Folded again, then closed down to one tab: drawn open.
  Click(ui::RoleButton, "alpha");
  ASSERT_TRUE(store->Tabs().CloseTabAndActivate("alpha|a").OK);
  ASSERT_TRUE(store->Tabs().CloseTabAndActivate("alpha|c").OK);
  // Makes the local tab active again, so that b being drawn below is due to the group having a
  // single tab and not to b being the active one.
  ASSERT_TRUE(store->Tabs().ActivateTab("|").OK);
  Frame();
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"devbox · ", "alpha · b"}));
  EXPECT_FALSE(w.node(ui::RoleButton, "Expand group"));
}

TEST_F(DrawTest, PendingTabIsHighlightedAtOnce) {
  Open("alpha", "a");
  ASSERT_TRUE(store->Tabs().ActivateTab("|").OK);
  Show();
  EXPECT_EQ(Checked(), "devbox · ;");
  // Holding the version reply keeps the switch from ending, which gives the test time to look at
  // the pending state. It must be set up before the click that asks for it.
  Version("alpha", Held(Reply::Json(200, R"({"version":"0.9.0"})")));
  Click(ui::RoleTab, "alpha · a");
  ASSERT_EQ(strip->pendingID(), "alpha|a");
  Frame();
  // Only the clicked tab is highlighted while the switch is still pending: the mark moves over at
  // once and is never on both tabs.
  EXPECT_EQ(Checked(), "alpha · a;");
  FinishReleasing();
  Frame();
  EXPECT_EQ(Active(), "alpha|a");
  EXPECT_EQ(Checked(), "alpha · a;");
}

// The same click folds a group of three tabs; with one tab there is nothing to fold, so it
// switches instead.
TEST_F(DrawTest, GroupLabelOfASingleTabJumpsToIt) {
  Open("alpha", "a");
  ASSERT_TRUE(store->Tabs().ActivateTab("|").OK);
  Show();
  Click(ui::RoleButton, "alpha");
  Finish();
  EXPECT_EQ(Active(), "alpha|a");
}

TEST_F(DrawTest, CoverNamesTheMachineWhileTheSwitchRuns) {
  Open("beta", "tmux");
  ASSERT_TRUE(store->Tabs().ActivateTab("|").OK);
  Version("beta", Held(Reply::Json(200, R"({"version":"0.9.0"})")));
  store->SetHostNickname("beta", "Build box");
  // Without animation the cover has full opacity from 0 ms, so the test need not wait out the 150
  // ms delay.
  bool still = true;
  w.show([&](ui::Context& c) {
    Env e = env();
    e.Frame.Still = still;
    strip->Cover(c, e);
  });
  // Searches every node by its text, whatever its role, and returns an empty string when no cover
  // is drawn.
  auto cover = [&] {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label.find("connecting") != std::string::npos) return n.Label;
    return std::string();
  };
  EXPECT_EQ(cover(), "");
  // Called directly because this window draws only the cover and has no tab to click.
  strip->Activate(env(), "beta|tmux");
  ASSERT_TRUE(strip->Switching());
  // A frame before the switch's end is handed back (the end may already be
  // posted: the guard can answer from what the store knows).
  w.t->Frame();
  w.settle();
  EXPECT_EQ(cover(), "Build box · connecting…");
  FinishReleasing();
  Frame();
  EXPECT_EQ(cover(), "");
}

// ---- Menus ----

std::vector<std::string> Keys(const std::vector<kit::MenuItem>& items) {
  // Keeps the menu's order, so comparing the result checks the order of the items as well as their
  // presence.
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.key());
  return out;
}

// Looks at one level only, so entries of a submenu are found by passing its Children. The pointer
// leads into the given vector and is good only while that menu lives; an unknown key gives
// nullptr.
const kit::MenuItem* Find(const std::vector<kit::MenuItem>& items, std::string_view key) {
  for (const auto& i : items)
    if (i.key() == key) return &i;
  return nullptr;
}

TEST_F(DrawTest, GroupMenu) {
  const theme::Theme& th = theme::Default();
  // Reads the store anew on each call, so changes made by a menu action show up. Index 1 stands
  // for any named host, which holds only while the test has a single machine besides the local
  // one.
  auto groupOf = [&](const std::string& host) { return *logic::GroupAt(*store->Tabs().State(), host.empty() ? 0 : 1); };
  // The only machine: closing it would change nothing.
  {
    kit::Menu m;
    strip->groupMenu(m, env(), groupOf(""), th);
    EXPECT_EQ(Keys(m.Items()), (std::vector<std::string>{"color", "add-mux"}));
  }
  Open("alpha", "a");
  Open("alpha", "b");
  kit::Menu m;
  strip->groupMenu(m, env(), groupOf("alpha"), th);
  EXPECT_EQ(Keys(m.Items()), (std::vector<std::string>{"color", "add-mux", "collapse", "close-machine"}));
  EXPECT_EQ(Find(m.Items(), "collapse")->Label, "Collapse group");
  const auto& colours = Find(m.Items(), "color")->Children;
  EXPECT_EQ(Keys(colours), (std::vector<std::string>{"none", "red", "orange", "yellow", "green", "teal", "cyan", "blue",
                                                     "indigo", "purple", "pink", "slate"}));
  EXPECT_EQ(Find(colours, "teal")->Label, "Teal");
  EXPECT_EQ(Find(colours, "teal")->Swatch, th.SyntaxTeal);
  EXPECT_TRUE(Find(colours, "none")->Checked);
  Find(colours, "teal")->Do();
  // A colour belongs to the tabs, not to the group, so choosing one has to write it to each tab of
  // the machine.
  for (const auto& t : groupOf("alpha").Tabs) EXPECT_EQ(t->Color, "teal");

  // Check marks and labels are fixed when a menu is built, so each change is checked on a newly
  // built one.
  kit::Menu again;
  strip->groupMenu(again, env(), groupOf("alpha"), th);
  const auto& now = Find(again.Items(), "color")->Children;
  EXPECT_FALSE(Find(now, "none")->Checked);
  EXPECT_TRUE(Find(now, "teal")->Checked);
  EXPECT_FALSE(Find(now, "red")->Checked);
  Find(again.Items(), "collapse")->Do();
  EXPECT_TRUE(strip->collapsed(groupOf("alpha")));
  kit::Menu folded;
  strip->groupMenu(folded, env(), groupOf("alpha"), th);
  EXPECT_EQ(Find(folded.Items(), "collapse")->Label, "Expand group");
  Find(now, "none")->Do();
  for (const auto& t : groupOf("alpha").Tabs) EXPECT_EQ(t->Color, "");

  Find(folded.Items(), "add-mux")->Do();
  EXPECT_TRUE(strip->PickerOpen());
  EXPECT_EQ(strip->pickerState().host, "alpha");

  Find(folded.Items(), "close-machine")->Do();
  Finish();
  // Index 1 is now past the end: with alpha's tabs closed, its group is gone and only the local
  // one is left.
  EXPECT_EQ(logic::GroupAt(*store->Tabs().State(), 1), std::nullopt);
}

TEST_F(DrawTest, TabMenuRenamesAndCloses) {
  Open("alpha", "a");
  // Looks the tab up by ID each time, as renaming changes Name but leaves the ID as it was.
  auto tab = [&] { return *logic::FindTab(*store->Tabs().State(), "alpha|a"); };
  kit::Menu m;
  strip->tabMenu(m, env(), tab(), true);
  EXPECT_EQ(Keys(m.Items()), (std::vector<std::string>{"rename", "close"}));
  const kit::MenuItem& rename = *Find(m.Items(), "rename");
  EXPECT_TRUE(rename.Input);
  EXPECT_EQ(rename.Placeholder, "a");
  struct Row {
    std::string typed, name;
  };
  // Typed text is trimmed at both ends, and a name of blanks only becomes empty, which here also
  // clears the name set by the row before.
  for (const Row& r : std::vector<Row>{{"  build box  ", "build box"}, {"   ", ""}}) {
    // Starts as false so that a callback that is never called fails the test too.
    bool ok = false;
    rename.Run(r.typed, [&](bool v) { ok = v; });
    EXPECT_TRUE(ok);
    EXPECT_EQ(tab().Name, r.name) << r.typed;
  }
  kit::Menu one;
  strip->tabMenu(one, env(), tab(), false);
  EXPECT_EQ(Keys(one.Items()), (std::vector<std::string>{"rename"}));

  Find(m.Items(), "close")->Do();
  Finish();
  EXPECT_EQ(logic::FindTab(*store->Tabs().State(), "alpha|a"), nullptr);
}

// ---- Dragging ----

class DragTest : public DrawTest {
 protected:
  DragTest() {
    Open("alpha", "a");
    Open("alpha", "b");
    Open("alpha", "c");
    Show();
    Frame();  // the widths of the first frame's paint are known now
  }
  // Uses EXPECT because ASSERT macros can't be used in a function that returns a value; a missing
  // tab is reported and an empty rectangle returned.
  platform::RectF At(const std::string& name) {
    auto n = w.node(ui::RoleTab, name);
    EXPECT_TRUE(n) << name;
    return n ? n->Bounds : platform::RectF{};
  }
  // Presses the middle of a tab and moves the pointer by each step.
  float Press(const std::string& name, std::vector<float> steps) {
    auto r = At(name);
    float x = float(r.X + r.W / 2), y = float(r.Y + r.H / 2);
    w.press(x, y);
    for (float s : steps) {
      x += s;
      w.move(x, y);
    }
    // The pointer's last position, which the caller needs to release the button in the same place.
    return x;
  }
  std::vector<std::string> Order() {
    std::vector<std::string> out;
    auto g = logic::GroupAt(*store->Tabs().State(), 1);
    for (const auto& t : g->Tabs) out.push_back(t->ID);
    return out;
  }
  const std::vector<std::string> start{"alpha|a", "alpha|b", "alpha|c"};
};

TEST_F(DragTest, ShortMoveIsAClick) {
  // Another tab is made active first, so that the jump to a can be seen.
  ASSERT_TRUE(store->Tabs().ActivateTab("alpha|b").OK);
  Frame();
  // The pointer travels 4 points in all, too little to start a drag.
  float x = Press("alpha · a", {2, 2});
  w.release(x, float(At("alpha · a").Y + 5));
  Finish();
  EXPECT_EQ(Active(), "alpha|a");
  EXPECT_EQ(Order(), start);
}

TEST_F(DragTest, DropCommitsTheOrderAndPersistsIt) {
  const float b = float(At("alpha · b").W);
  // Past b's middle and the gap, in small steps as a pointer moves.
  std::vector<float> steps(12, (b / 2 + 2) / 10);
  float x = Press("alpha · a", steps);
  Frame();
  w.release(x, float(At("alpha · b").Y + 5));
  Frame();
  EXPECT_EQ(Order(), (std::vector<std::string>{"alpha|b", "alpha|a", "alpha|c"}));
  EXPECT_NE(Active(), "alpha|a");  // the click that ended the drag did not jump
  EXPECT_NE(kv.Get(logic::kHostTabsKey).first.find(R"("alpha|b")"), std::string::npos);
  // In the saved text b now comes before a, so the new order reached storage and not just the
  // state in memory.
  EXPECT_LT(kv.Get(logic::kHostTabsKey).first.find(R"("alpha|b")"),
            kv.Get(logic::kHostTabsKey).first.find(R"("alpha|a")"));
}

TEST_F(DragTest, ReleaseInTheStartingPlaceOrEscapeCommitsNothing) {
  const float b = float(At("alpha · b").W);
  std::vector<float> there(12, (b / 2 + 2) / 10);
  std::vector<float> back = there;
  for (float& s : back) s = -s;
  std::vector<float> both = there;
  // The steps out and back cancel, so the pointer crosses b's middle and then returns to where it
  // was pressed.
  both.insert(both.end(), back.begin(), back.end());
  float x = Press("alpha · a", both);
  w.release(x, float(At("alpha · a").Y + 5));
  Frame();
  EXPECT_EQ(Order(), start);

  x = Press("alpha · a", there);
  // The pointer is still past b's middle at the release, where the previous test's drop did change
  // the order; only the key press makes the difference.
  w.key(ui::keys::Escape);
  w.release(x, float(At("alpha · a").Y + 5));
  Frame();
  EXPECT_EQ(Order(), start);
}

// Machine groups are dragged by their label: the drop moves the group and
// the store keeps the new order; a short move or Escape keeps it.
class GroupDragTest : public DrawTest {
 protected:
  GroupDragTest() {
    Open("alpha", "a");
    Open("alpha", "b");
    Open("beta", "x");
    Show();
    Frame();
  }
  std::vector<std::string> Hosts() {
    std::vector<std::string> out;
    const auto s = store->Tabs().State();
    // Stops at the first index without a group. The state is fetched once, so all groups come from
    // the same snapshot.
    for (int i = 0; auto g = logic::GroupAt(*s, i); ++i) out.push_back(g->Host);
    return out;
  }
  platform::RectF Label(const std::string& host) {
    auto n = w.node(ui::RoleButton, host);
    EXPECT_TRUE(n) << host;
    return n ? n->Bounds : platform::RectF{};
  }
};

TEST_F(GroupDragTest, DropMovesTheGroupAndPersistsIt) {
  const std::vector<std::string> start{"", "alpha", "beta"};
  ASSERT_EQ(Hosts(), start);
  struct Case {
    const char* name;
    float by;      // the move, in points
    bool escape;   // Escape before the release
    std::vector<std::string> want;
  } cases[] = {
      {"a short move is a click", 3, false, start},
      {"past the next group", 400, false, {"", "beta", "alpha"}},
      {"Escape cancels", 400, true, start},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Puts alpha back in the middle, since an earlier case may have moved it to the end and each
    // case expects to begin from the same order.
    store->Tabs().MoveGroupTo("alpha", 1);
    Frame();
    auto r = Label("alpha");
    float x = float(r.X + r.W / 2), y = float(r.Y + r.H / 2);
    w.press(x, y);
    // Forty equal steps, as a pointer moves: 10 points each for a move of 400, and 0.075 each for
    // one of 3.
    for (int i = 0; i < 40; i++) {
      x += tc.by / 40;
      w.move(x, y);
    }
    if (tc.escape) w.key(ui::keys::Escape);
    w.release(x, y);
    Frame();
    Finish();
    EXPECT_EQ(Hosts(), tc.want);
    const std::string saved = kv.Get(logic::kHostTabsKey).first;
    // Covers both outcomes in one check: beta's tab must be saved ahead of alpha's exactly when
    // the case expects beta as the second group.
    EXPECT_EQ(saved.find(R"("beta|x")") < saved.find(R"("alpha|a")"), tc.want[1] == "beta") << saved;
  }
}

}  // namespace
}  // namespace nadro::screens::chrome
