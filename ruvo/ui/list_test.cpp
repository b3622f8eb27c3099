// Virtualised lists: heights, the rows built, anchoring across data
// changes and scrolling, following the end, pinned headers, selection,
// navigation and type-ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/list.h"
#include "ruvo/ui/list_internal.h"

namespace ruvo::ui {
namespace {

using namespace std::chrono_literals;
using K = platform::SurfaceEventKind;
namespace keys = platform::keys;

TEST(ListHeights, TopAndRowAtOverBlocks) {
  listHeights h;
  h.def = 32;
  h.resize(1000);
  EXPECT_EQ(h.top(10, 0), 320);  // nothing measured: the default
  h.set(0, 10);
  h.set(1, 30);  // measured average 20
  h.set(130, 50);
  EXPECT_EQ(h.ids, (std::vector<int64_t>{0, 2}));
  // 130 rows before row 130: 0 and 1 measured (40), 128 at the estimate 30.
  EXPECT_EQ(h.estimate(), 30);
  EXPECT_EQ(h.top(130, 0), 40 + 128 * 30);
  EXPECT_EQ(h.top(131, 2), 40 + 128 * 30 + 50 + 131 * 2);
  struct Case {
    double y;
    int64_t row;
  } cases[] = {{0, 0}, {9.9, 0}, {10, 1}, {39.9, 1}, {40, 2}, {40 + 128 * 30, 130}, {40 + 128 * 30 + 49, 130},
               {40 + 128 * 30 + 50, 131}, {1e12, 999}};
  for (const Case& c : cases) EXPECT_EQ(h.rowAt(c.y, 0), c.row) << c.y;
  // Shrinking drops the rows beyond; shifting moves measured rows.
  h.resize(100);
  EXPECT_EQ(h.ids, (std::vector<int64_t>{0}));
  h.shift(64);
  EXPECT_EQ(h.ids, (std::vector<int64_t>{1}));
  EXPECT_EQ(h.height(64), 10);
  EXPECT_EQ(h.height(65), 30);
  h.set(99, 5);
  h.set(100, 7);  // out of range: ignored
  EXPECT_EQ(h.height(99), 5);
  h.resize(99);
  EXPECT_EQ(h.height(99), h.estimate());
}

// A list of rows 20 points high in a 200 × 100 window.
struct Fixture {
  Window w{200, 100};
  ListState s;
  int64_t n = 1000;
  std::vector<int64_t> built;
  std::vector<int64_t> keys;  // row keys when set
  std::function<std::string(int64_t)> label;
  std::unordered_map<int64_t, uint64_t> rowIDs;  // row index → row element id
  uint64_t list = 0;
  bool editable = false;  // rows report editable cells, as table builders do
  std::function<float(int64_t)> heightOf;  // row heights when set, else 20
  base::FakeClock now{Time{} + 1000s};

  Fixture() {
    w.peer().clock(&now);
  }
  void view(Context& c) {
    if (w.rt().pass == 0) built.clear(), rowIDs.clear();
    Element l = List(c, &s, n, {[&](int64_t i) {
                       built.push_back(i);
                       rowIDs[i] = nodeOf(Box(c).Size(100, heightOf ? heightOf(i) : 20))->parent->id;
                     }})
                    .Size(200, 100);
    list = l.ID();
    if (editable) s.editablesNow = true;
  }
  void frame() {
    w.frame([this](Context& c) { view(c); });
  }
  state* st(uint64_t id) { return w.rt().states.find(id); }
  void event(K kind, float x, float y, double dy = 0, platform::Modifiers m = 0, int64_t button = 0) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.X = x, e.Y = y, e.DY = dy, e.Mods = m, e.Button = button, e.Precise = true, e.Clicks = 1;
    w.t->Event(e);
  }
  void click(float y, platform::Modifiers m = 0) {
    event(K::PointerPress, 50, y, 0, m);
    event(K::PointerRelease, 50, y, 0, m);
    frame();
  }
  void key(platform::Key k, platform::Modifiers m = 0) {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Key = k;
    e.Mods = m;
    w.t->Event(e);
    frame();
  }
};

TEST(List, AMillionRowsBuildOnlyTheViewportAndTwoEachSide) {
  Fixture f;
  f.n = 1'000'000;
  f.frame();
  f.frame();
  EXPECT_EQ(f.built, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.s.Visible(), (std::pair<int64_t, int64_t>{0, 4}));
  EXPECT_EQ(f.st(f.list)->contentH, 20e6);
  // A jump far away is served in one frame, building only its rows.
  f.s.ScrollTo(500'000, 0);
  f.frame();
  EXPECT_EQ(f.s.Visible(), (std::pair<int64_t, int64_t>{500'000, 500'004}));
  EXPECT_EQ(f.st(f.list)->scrollY, 500'000 * 20.0);
  // A viewport above (a row can be aligned anywhere) and one below, two more each side.
  std::vector<int64_t> want;
  for (int64_t i = 499'993; i < 500'007; i++) want.push_back(i);
  EXPECT_EQ(f.built, want);
  // Heights are kept in blocks only where rows were seen.
  EXPECT_EQ(f.s.heights.ids.size(), 2u);
}

TEST(ListHeights, ShapedHeightsGoWithShapesAndKinds) {
  listHeights h;
  h.def = 32;
  // Rows 0..9: shapes 1 and 2 of kind 1 alternate; row 9 is of kind 2.
  auto shape = [](int64_t r) -> uint64_t { return r == 9 ? uint64_t(2) << 56 | 7 : uint64_t(1) << 56 | uint64_t(r % 2 + 1); };
  h.reshape(10, shape);
  EXPECT_EQ(h.top(10, 0), 320) << "nothing measured: the default";
  h.set(0, 10);
  // Shape 1 is measured; shape 2, of the same kind, takes its kind's height.
  EXPECT_EQ(h.height(2), 10);
  EXPECT_EQ(h.height(1), 10);
  EXPECT_EQ(h.height(9), 10) << "another kind: the average of the measured shapes";
  h.set(1, 30);
  h.set(9, 5);
  EXPECT_EQ(h.height(3), 30);
  EXPECT_EQ(h.height(4), 10);
  EXPECT_EQ(h.top(9, 2), 5 * 10 + 4 * 30 + 9 * 2);
  struct Case {
    double y;
    int64_t row;
  } cases[] = {{0, 0}, {9.9, 0}, {10, 1}, {39.9, 1}, {40, 2}, {169.9, 8}, {170, 9}, {1e12, 9}};
  for (const Case& c : cases) EXPECT_EQ(h.rowAt(c.y, 0), c.row) << c.y;
  // Heights follow the shapes when rows move: shifting does nothing, a new
  // order of shapes gives new tops.
  h.shift(3);
  EXPECT_EQ(h.height(0), 10);
  h.reshape(10, [&](int64_t r) { return shape(9 - r); });
  EXPECT_EQ(h.height(0), 5);
  EXPECT_EQ(h.height(1), 10);
  EXPECT_EQ(h.top(10, 0), 5 + 5 * 10 + 4 * 30);
  // A table grown past twice the rows keeps only the shapes there are.
  h.reshape(200, [](int64_t r) { return uint64_t(3) << 56 | uint64_t(r); });
  h.reshape(2, shape);
  EXPECT_EQ(h.shapeIds.size(), 2u);
  EXPECT_EQ(h.height(0), 10) << "a kept shape keeps its height";
  EXPECT_EQ(h.height(1), 30);
}

TEST(List, ShapedRowsArePlacedWithoutBeingBuilt) {
  // 10,000 rows of two shapes, 20 and 40 points high, in a 100-point view.
  Window w{200, 100};
  ListState s;
  const int64_t n = 10'000;
  s.Shape = [](int64_t i) { return uint64_t(1) << 56 | uint64_t(i % 2); };
  std::vector<int64_t> built;
  auto frame = [&] {
    built.clear();
    w.frame([&](Context& c) {
      List(c, &s, n, {[&](int64_t i) {
             built.push_back(i);
             Box(c).Size(100, i % 2 ? 40 : 20);
           }})
          .Size(200, 100);
    });
  };
  frame();
  frame();
  EXPECT_LE(built.size(), 10u) << "the rows in view and a few more";
  EXPECT_EQ(s.RowsHeight(n), 5000 * 20 + 5000 * 40) << "every row's height known from two built ones";
  // The end and a row far down come into view built and where their shapes put them.
  s.ScrollToEnd();
  frame();
  EXPECT_EQ(s.Visible().second, n - 1);
  EXPECT_NE(std::find(built.begin(), built.end(), n - 1), built.end());
  EXPECT_LE(built.size(), 16u);
  s.ScrollTo(5001, 0);
  frame();
  EXPECT_EQ(s.Visible().first, 5001);
  EXPECT_EQ(s.heights.top(5001, 0), 2501 * 20 + 2500 * 40);
  EXPECT_LE(s.Built(), 16u) << "a view above and one below, and two more each side";
}

TEST(List, PlainRowsLeaveTheRowsElementsToAssistiveTechnology) {
  for (bool plain : {false, true}) {
    Window w{200, 100};
    ListState s;
    s.PlainRows = plain;
    uint64_t list = 0;
    w.peer().accessibilityOn();
    auto view = [&](Context& c) {
      list = List(c, &s, 3, {[&](int64_t i) { Box(c).Size(100, 20).Role(RoleButton).Label("row " + std::to_string(i)); }})
                 .Size(200, 100)
                 .ID();
    };
    w.frame(view);
    w.frame(view);
    const auto& t = *w.host().access;
    // The list item made around a row takes the row's name: two records of
    // that name, or the row's own alone.
    int named = 0;
    for (const auto& r : t.Nodes) named += r.Label == "row 1";
    EXPECT_EQ(named, plain ? 1 : 2);
    EXPECT_NE(list, 0u);
  }
}

// Gives the fixture's n rows the keys 1000, 1001, ...
void keyRows(Fixture& f, int64_t n) {
  f.n = n;
  for (int64_t i = 0; i < n; i++) f.keys.push_back(i + 1000);
  f.s.Key = [&f](int64_t i) { return ui::Key(f.keys[size_t(i)]); };
}

TEST(List, InsertsAboveTheAnchorKeepTheRowByKeyOrTheIndexWithKeepOffset) {
  for (bool keep : {false, true}) {
    Fixture f;
    keyRows(f, 100);
    f.s.KeepOffset = keep;
    f.frame();
    f.s.ScrollTo(50, 0);
    f.frame();
    ASSERT_EQ(f.s.Visible().first, 50);
    f.keys.insert(f.keys.begin(), {1, 2, 3});
    f.n = 103;
    f.frame();
    EXPECT_EQ(f.s.Visible().first, keep ? 50 : 53) << keep;
    EXPECT_EQ(f.st(f.list)->scrollY, (keep ? 50 : 53) * 20.0) << keep;
  }
}

// n rows of 20 px but row 10, of *tall px, shown from its top and then
// scrolled past it by past px.
void showRow10(Fixture& f, int64_t n, const float* tall, double past) {
  f.n = n;
  f.heightOf = [tall](int64_t i) { return i == 10 ? *tall : 20.0f; };
  f.frame();
  f.s.ScrollTo(10, 0);
  f.frame();
  if (past > 0) f.event(K::Scroll, 50, 50, past);
  f.frame();
}

// Row 10 (300 px) has its top above the 100 px view and its last 50 px in
// it, row 11 below them. Held from below as row 10 grows, row 11 keeps its
// place on screen; not held, row 10's top keeps its place and the rows
// after it are pushed out of view.
TEST(List, HoldBelowLetsTheRowAboveGrowUpwards) {
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold);
    Fixture f;
    float tall = 300;
    showRow10(f, 50, &tall, 250);
    auto top11 = [&] { return 200 + double(tall) - f.st(f.list)->scrollY; };
    ASSERT_EQ(f.s.Visible().first, 10);
    ASSERT_EQ(top11(), 50);
    if (hold) {
      EXPECT_TRUE(f.s.HoldBelow(10, 100));
    }
    tall = 3000;
    f.frame();
    f.frame();
    EXPECT_EQ(top11(), hold ? 50 : 2750);
    using rows = std::pair<int64_t, int64_t>;
    EXPECT_EQ(f.s.Visible(), (hold ? rows{10, 13} : rows{10, 10}));
  }
}

// When the view is not so, nothing is held.
TEST(List, HoldBelowHoldsOnlyARowCutByTheViewsTopWithTheNextRowInView) {
  struct Case {
    const char* name;
    double scrolledPastRowTop;  // into row 10 (300 px)
    int64_t row;
    bool pending;  // a scroll request waits
    bool want;
  };
  const Case cases[] = {
      {"the row's top at the view's top", 0, 10, false, false},
      {"the next row below the view", 100, 10, false, false},
      {"the next row's top at the view's end", 200, 10, false, false},
      {"not the first row in view", 250, 9, false, false},
      {"a scroll request waits", 250, 10, true, false},
      {"cut by the top, the next row in view", 250, 10, false, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    const float tall = 300;
    showRow10(f, 50, &tall, tc.scrolledPastRowTop);
    if (tc.pending) f.s.ScrollTo(30, 0);
    const double y = f.st(f.list)->scrollY;
    EXPECT_EQ(f.s.HoldBelow(tc.row, 100), tc.want);
    f.frame();
    if (!tc.pending) {
      EXPECT_EQ(f.st(f.list)->scrollY, y) << "a hold moves nothing by itself";
    }
  }
  // The last row has no row after it.
  Fixture f;
  const float tall = 300;
  showRow10(f, 11, &tall, 250);
  ASSERT_EQ(f.s.Visible().first, 10);
  EXPECT_FALSE(f.s.HoldBelow(10, 100));
}

// A row asked for with its key is found by the key when the list serves
// the request: rows put above before then move it with them. Asked for by
// index alone, the index is served.
TEST(List, ARowAskedForByKeyIsServedByItAfterInsertsAbove) {
  for (bool byKey : {false, true}) {
    Fixture f;
    keyRows(f, 100);
    auto ask = [&](int64_t row) {
      if (byKey)
        f.s.ScrollTo(row, 0, ui::Key(f.keys[size_t(row)]));
      else
        f.s.ScrollTo(row, 0);
    };
    f.frame();
    ask(50);
    f.keys.insert(f.keys.begin(), {1, 2, 3});
    f.n = 103;
    f.frame();
    EXPECT_EQ(f.s.Visible().first, byKey ? 53 : 50) << byKey;
    // Rows taken away above.
    ask(60);
    f.keys.erase(f.keys.begin(), f.keys.begin() + 5);
    f.n = 98;
    f.frame();
    EXPECT_EQ(f.s.Visible().first, byKey ? 55 : 60) << byKey;
  }
}

TEST(List, UserScrollsSlideTheAnchorOrJump) {
  Fixture f;
  f.frame();
  f.event(K::Scroll, 50, 50, 30);  // under two viewports: the inset moves
  f.frame();
  EXPECT_EQ(f.s.Visible(), (std::pair<int64_t, int64_t>{1, 6}));
  EXPECT_EQ(f.s.inset, 10);
  f.event(K::Scroll, 50, 50, 1000);  // a jump: an offset request
  f.frame();
  EXPECT_EQ(f.s.Visible().first, 51);
  EXPECT_EQ(f.st(f.list)->scrollY, 1030);
  // To the end: following starts.
  f.event(K::Scroll, 50, 50, 1e9);
  f.frame();
  EXPECT_TRUE(f.s.AtEnd());
  EXPECT_TRUE(f.s.following);
}

TEST(List, ScrollIntoViewMovesOnlyWhenNeeded) {
  struct Case {
    int64_t row;
    int64_t first;  // visible first row afterwards, from row 10 at the top
  } cases[] = {{12, 10}, {20, 16}, {5, 5}, {999, 995}};
  for (const Case& c : cases) {
    Fixture f;
    f.frame();
    f.s.ScrollTo(10, 0);
    f.frame();
    f.s.ScrollIntoView(c.row);
    f.frame();
    EXPECT_EQ(f.s.Visible().first, c.first) << c.row;
  }
  // Centred near the end leaves no empty space below the last row.
  Fixture f;
  f.frame();
  f.s.ScrollTo(998, 1);
  f.frame();
  EXPECT_EQ(f.s.Visible(), (std::pair<int64_t, int64_t>{995, 999}));
  EXPECT_TRUE(f.s.AtEnd());
}

TEST(List, FollowingTheEndGlidesOrJumpsWithReducedMotion) {
  for (bool reduced : {false, true}) {
    Fixture f;
    f.n = 10;
    f.s.FollowEnd = true;
    auto a = std::make_shared<Animation>();
    a->Duration = 100ms;
    f.s.FollowAnimation = a;
    f.w.host().prefs.ReduceMotion = reduced;
    f.w.peer().forgetPreferences();
    f.frame();
    f.frame();
    EXPECT_EQ(f.s.Visible().second, 9);
    f.n = 12;
    f.frame();
    // The appended rows start displaced by their height and glide in.
    EXPECT_EQ(f.s.followLag.value, reduced ? 0 : 40) << reduced;
    EXPECT_EQ(f.s.Visible().second, reduced ? 11 : 9) << reduced;
    f.now.Advance(50ms);
    f.frame();
    if (!reduced) {
      EXPECT_GT(f.s.followLag.value, 0);
    }
    f.now.Advance(60ms);
    f.frame();
    EXPECT_EQ(f.s.followLag.value, 0);
    EXPECT_TRUE(f.s.AtEnd());
    EXPECT_EQ(f.st(f.rowIDs[11])->y, 80);
  }
}

TEST(List, SectionHeadersPinAndArePushedUp) {
  Fixture f;
  f.s.Header = [](int64_t i) { return i % 10 == 0; };
  f.frame();
  f.s.ScrollTo(13, 0);  // row 13 comes to rest below the pinned header 10
  f.frame();
  ASSERT_TRUE(f.rowIDs.count(10));
  EXPECT_EQ(f.st(f.rowIDs[10])->y, 0);
  EXPECT_EQ(f.st(f.rowIDs[13])->y, 20);
  // Header 20 comes within 20 points of the top: it pushes 10 up.
  f.s.ScrollTo(19, 0);
  f.frame();
  EXPECT_EQ(f.st(f.rowIDs[20])->y, 40);
  f.event(K::Scroll, 50, 50, 30);
  f.frame();
  EXPECT_EQ(f.st(f.rowIDs[20])->y, 10);
  EXPECT_EQ(f.st(f.rowIDs[10])->y, -10);
  // The pinned header is hit over the row beneath it.
  std::vector<uint64_t> chain;
  f.s.ScrollTo(13, 0);
  f.frame();
  ASSERT_EQ(f.st(f.rowIDs[12])->y, 0);  // row 12 lies under the header
  f.w.peer().hitChain(chain, 50, 15);
  ASSERT_FALSE(chain.empty());
  EXPECT_NE(std::find(chain.begin(), chain.end(), f.rowIDs[10]), chain.end());
  EXPECT_EQ(std::find(chain.begin(), chain.end(), f.rowIDs[12]), chain.end());
}

TEST(List, AnElementInsideARowIsRevealedThroughTheList) {
  Fixture f;
  bool ask = false;
  f.frame();
  f.s.ScrollTo(40, 0);
  f.frame();
  // Row 42 is built (it is on screen); revealing a box inside it with
  // ScrollStart brings row 42 to the top.
  auto view = [&](Context& c) {
    List(c, &f.s, f.n, {[&](int64_t i) {
      Element b = Box(c).Size(100, 20);
      if (ask && i == 42) b.ScrollIntoView(ScrollIntoViewOptions{ScrollStart, ScrollNearest, nullptr});
    }}).Size(200, 100);
  };
  ask = true;
  f.w.frame(view);
  EXPECT_EQ(f.s.Visible().first, 42);
}


struct Selecting : Fixture {
  std::shared_ptr<KeySet> sel = std::make_shared<KeySet>();
  Selecting() {
    n = 100;
    s.Key = [](int64_t i) { return ui::Key(std::to_string(i)); };
    s.Selection = sel;
    frame();
    frame();
  }
  float rowY(int64_t i) { return float(i) * 20 + 10; }
};

// A selected row shows the accent while the window is active and the
// theme's inactive accent (its own, else derived) while it is not; a theme
// whose two accents are equal never asks the window.
TEST(ListSelection, SelectedRowsTakeTheInactiveAccentInAnInactiveWindow) {
  Theme light = LightTheme(), own = LightTheme(), same = LightTheme(), dark = DarkTheme();
  own.InactiveAccent = Color{9, 9, 9, 255};
  same.InactiveAccent = same.Accent;
  struct Case {
    const char* name;
    const Theme* th;
    bool inactive;
    Color want;
    bool asks;
  } cases[] = {
      {"active", &light, false, light.Accent, true},
      {"derived", &light, true, Color{115, 115, 115, 255}, true},
      {"dark derived", &dark, true, Color{115, 115, 115, 255}, true},
      {"own", &own, true, Color{9, 9, 9, 255}, true},
      {"equal accents", &same, true, same.Accent, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Selecting f;
    f.sel->keys = {2};
    f.w.host().inactive = k.inactive;
    f.w.frame([&](Context& c) {
      c.SetTheme(k.th);
      f.view(c);
    });
    EXPECT_EQ(f.w.rt().activeRead, k.asks);
    // The row background, drawn under row 2 only.
    std::vector<scene::Color> rowFills;
    for (const scene::Op& op : f.w.rt().scene.Ops)
      if (op.Kind == scene::KindFill && op.Rect.H == 20 && op.Rect.W >= 100) rowFills.push_back(op.Color);
    ASSERT_EQ(rowFills.size(), 1u);
    EXPECT_EQ(rowFills[0], scene::Color(k.want));
  }
}

TEST(ListSelection, ShiftAndCommandRanges) {
  Selecting f;
  const platform::Modifiers shift = platform::ModShift, cmd = platform::ModCommand;
  f.click(f.rowY(2));
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{2}));
  f.click(f.rowY(4), cmd);
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{2, 4}));
  f.click(f.rowY(1), shift);  // the pivot is 4
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{1, 2, 3, 4}));
  f.click(f.rowY(3), shift);  // replaces the range 1 … 4 by 3 … 4; 2 was in it
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{3, 4}));
  f.click(f.rowY(0));
  f.click(f.rowY(2), cmd);
  f.click(f.rowY(4), shift);
  f.click(f.rowY(3), shift);  // toggled 0 stays, 4 leaves
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{0, 2, 3}));
}

TEST(ListSelection, KeysPageDownAndSelectAll) {
  Selecting f;
  f.w.peer().focus(f.list);
  f.click(f.rowY(1));
  f.w.peer().focus(f.list);
  f.key(keys::Down);
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{2}));
  f.key(keys::Down, platform::ModShift);
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{2, 3}));
  f.key(keys::PageDown);  // to the last visible row
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{4}));
  f.frame();
  f.key(keys::PageDown);  // a viewport further
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{9}));
  f.key(keys::End);
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{99}));
  f.key(keys::A, platform::ModCommand);
  EXPECT_EQ(f.sel->keys.size(), 100u);
}

TEST(ListSelection, RightClickSelectsUnlessTheMenuKeepsTheSelection) {
  for (bool keepSel : {false, true}) {
    Selecting f;
    f.s.MenuKeepsSelection = keepSel;
    f.click(f.rowY(1));
    f.event(K::PointerPress, 50, f.rowY(3), 0, 0, 1);
    f.event(K::PointerRelease, 50, f.rowY(3), 0, 0, 1);
    f.frame();
    EXPECT_EQ(f.sel->keys, keepSel ? std::set<int64_t>{1} : std::set<int64_t>{3}) << keepSel;
  }
}

// The row under a secondary press is chosen only when the press reaches
// the menu handling: an element's input handler that takes the press keeps
// the selection, one that declines it does not; a disabled row inside a
// row is passed over for the row around it.
TEST(ListSelection, ASecondaryPressChoosesTheRowOnlyWhenNoHandlerTakesIt) {
  struct Case {
    const char* name;
    int64_t row;
    bool take;
    std::set<int64_t> want;
  } cases[] = {
      {"handler takes the press", 3, true, {1}},
      {"handler declines", 3, false, {3}},
      {"disabled inner row", 4, false, {4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Selecting f;
    ListState inner;
    int handled = 0;
    auto view = [&](Context& c) {
      List(c, &f.s, f.n, {[&](int64_t i) {
             if (i == 3) {
               Box(c).Size(100, 20).HandleInput([&](const InputEvent& e) {
                 if (e.Kind != InputPointerDown || e.Button != 1) return false;
                 handled++;
                 return k.take;
               });
             } else if (i == 4) {
               List(c, &inner, 1, {[&](int64_t) { Box(c).Size(100, 20); }}).Size(100, 20).Disabled(true);
             } else {
               Box(c).Size(100, 20);
             }
           }}).Size(200, 100);
    };
    f.w.frame(view);
    f.w.frame(view);
    f.event(K::PointerPress, 50, f.rowY(1));
    f.event(K::PointerRelease, 50, f.rowY(1));
    f.w.frame(view);
    ASSERT_EQ(f.sel->keys, (std::set<int64_t>{1}));
    f.event(K::PointerPress, 50, f.rowY(k.row), 0, 0, 1);
    f.event(K::PointerRelease, 50, f.rowY(k.row), 0, 0, 1);
    f.w.frame(view);
    EXPECT_EQ(f.sel->keys, k.want);
    EXPECT_EQ(handled, k.row == 3 ? 1 : 0);
  }
}

TEST(ListSelection, TypeAheadComparesCodePointsFolded) {
  Fixture f;
  int64_t sel = -1;
  f.n = 5;
  std::vector<std::string> labels = {"Éclair", "apple", "éclat", "Banana", "ÖL"};
  f.s.Selected = &sel;
  f.s.Label = [&](int64_t i) { return labels[size_t(i)]; };
  f.frame();
  f.frame();
  f.w.peer().focus(f.list);
  struct Step {
    std::string typed;
    int64_t want;
  } steps[] = {{"éé", 0}, {"éé", 2}, {"éé", 0}, {"écla", 0}, {"éclat", 2}, {"b", 3}, {"ö", 4}, {"x", 4}};
  for (const Step& s : steps) {
    state* st = f.st(f.list);
    st->typeAhead = s.typed;
    st->typeAheadNew = true;
    f.frame();
    EXPECT_EQ(sel, s.want) << s.typed;
  }
  // Typed keys are gathered, and a pause of a second starts again.
  f.key(keys::A + ('b' - 'a'));
  EXPECT_EQ(sel, 3);
  f.now.Advance(2s);
  f.key(keys::A);
  EXPECT_EQ(sel, 1);
}

TEST(ListSelection, DragSelectsAndScrollsAtMost32PointsAFrame) {
  Selecting f;
  f.s.DragSelect = true;
  f.s.ScrollTo(20, 0);
  f.frame();
  ASSERT_EQ(f.s.Visible().first, 20);
  f.event(K::PointerPress, 50, 50);  // row 22
  f.event(K::PointerMove, 50, 52);
  f.event(K::PointerMove, 50, 90);  // row 24
  f.frame();
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{22, 23, 24}));
  EXPECT_TRUE(f.s.DragSelecting());
  // Held in the top band: half the depth, at most 32 points a frame.
  f.event(K::PointerMove, 50, 12);
  double y0 = f.st(f.list)->scrollY;
  f.frame();
  EXPECT_EQ(f.st(f.list)->scrollY, y0 - 10);
  f.event(K::PointerMove, 50, -300);
  for (int i = 0; i < 3; i++) {
    y0 = f.st(f.list)->scrollY;
    f.frame();
    EXPECT_EQ(f.st(f.list)->scrollY, y0 - 32);
  }
  int64_t top = f.s.Visible().first;
  f.frame();
  EXPECT_TRUE(f.sel->has(ui::Key(std::to_string(top))));
  EXPECT_TRUE(f.sel->has(ui::Key("22")));
  // Releasing ends it without a click on the start row.
  f.event(K::PointerRelease, 50, -300);
  f.frame();
  f.frame();
  EXPECT_FALSE(f.s.DragSelecting());
  EXPECT_GT(f.sel->keys.size(), 3u);
}

TEST(ListSelection, ADropBesideItselfCallsNoReorder) {
  Fixture f;
  std::vector<std::pair<std::vector<int64_t>, int64_t>> calls;
  f.s.Reorder = [&](const std::vector<int64_t>& rows, int64_t at) { calls.push_back({rows, at}); };
  f.frame();
  f.frame();
  struct Case {
    float y;
    bool called;
    int64_t at;
  } cases[] = {{65, false, 3}, {75, false, 4}, {95, true, 5}, {45, true, 2}};
  for (const Case& k : cases) {
    calls.clear();
    ASSERT_TRUE(f.w.peer().dropValue(f.st(f.list), std::any(rowDrag{&f.s, {3}}), 10, k.y));
    f.frame();
    ASSERT_EQ(calls.size(), k.called ? 1u : 0u) << k.y;
    if (k.called) {
      EXPECT_EQ(calls[0], (std::pair<std::vector<int64_t>, int64_t>{{3}, k.at})) << k.y;
    }
  }
  // A drop of another list's rows is not taken.
  ListState other;
  calls.clear();
  f.w.peer().dropValue(f.st(f.list), std::any(rowDrag{&other, {3}}), 10, 95);
  f.frame();
  EXPECT_TRUE(calls.empty());
}

TEST(ListSelection, ARowDragOverTheListShowsWhereItWouldLand) {
  Fixture f;
  f.s.Reorder = [](const std::vector<int64_t>&, int64_t) {};
  f.frame();
  f.frame();
  auto accentFills = [&] {
    std::vector<scene::Rect> out;
    const scene::Scene& sc = f.w.rt().scene;
    for (const scene::Op& op : sc.Ops)
      if (op.Kind == scene::KindFill && op.Rect.H <= 8) out.push_back(op.Rect);
    return out;
  };
  EXPECT_TRUE(accentFills().empty());
  f.event(K::PointerMove, 50, 95);  // row 5's upper half: lands before row 5
  valueDrag& d = f.w.peer().drag();
  d.active = true;
  d.value = rowDrag{&f.s, {3}};
  d.over = f.list;
  f.frame();
  std::vector<scene::Rect> bars = accentFills();
  ASSERT_EQ(bars.size(), 2u);
  // The pointer near the bottom edge scrolls the list on: the bar follows
  // row 5's top where the frame draws it, not where the last frame had it.
  float top = float(f.st(f.rowIDs[5])->y);
  EXPECT_LT(top, 100);
  EXPECT_NEAR(bars[0].Y, top - 1, 0.5);  // a 2-point bar centred on row 5's top
  EXPECT_EQ(bars[0].H, 2);
  EXPECT_NEAR(bars[1].Y, top - 4, 0.5);  // and the 8-point dot
  d.active = false;
}

TEST(ListSelection, CellBlocksMoveInReadingOrderRightToLeft) {
  for (bool rtl : {false, true}) {
    Window w{200, 100};
    ListState s;
    auto sel = std::make_shared<KeySet>();
    s.Key = [](int64_t i) { return ui::Key(std::to_string(i)); };
    s.Selection = sel;
    s.CellSelect = true;
    s.tableCols = {{"name", 0, true, 0}, {"a", 1, false, 0}, {"b", 2, false, 0}, {"c", 3, false, 0}};
    s.Cells = {"a", "a", false};
    uint64_t list = 0;
    auto view = [&](Context& c) {
      context* ic = enginePeer::build(c);
      node* l = ic->newElement(kindBox);
      l->flags |= flagHover | flagScrollY;
      l->Size(200, 100);
      if (rtl) l->Direction(ui::Direction::RightToLeft);
      buildList(ic, l, l, &s, 10, [&](int64_t) { Box(c).Size(100, 20); }, 1);
      list = l->id;
    };
    w.frame(view);
    s.Choose(0);
    sel->set(ui::Key("2"), true);
    w.frame(view);
    w.peer().focus(list);
    auto key = [&](platform::Key k, platform::Modifiers m) {
      platform::SurfaceEvent e;
      e.Kind = K::KeyDown;
      e.Key = k;
      e.Mods = m;
      w.t->Event(e);
      w.frame(view);
    };
    // Left goes on in reading order when right to left.
    key(keys::Left, platform::ModShift);
    EXPECT_EQ(s.Cells, (ColumnRange{rtl ? "b" : "a", "a", false})) << rtl;
    std::vector<std::string> cols = rtl ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"};
    EXPECT_EQ(s.SelectedColumns(), cols);
    EXPECT_EQ(s.CellSelected(2, 2), rtl) << rtl;
    EXPECT_FALSE(s.CellSelected(2, 0));
    EXPECT_FALSE(s.CellSelected(3, 1));
    // A plain move collapses the block and the rows.
    key(rtl ? keys::Left : keys::Right, 0);
    std::string next = rtl ? "c" : "b";
    EXPECT_EQ(s.Cells, (ColumnRange{next, next, false})) << rtl;
    EXPECT_EQ(sel->keys.size(), 1u);
  }
}

TEST(ListSelection, RowsGetTheListRowAndEnterOrADoubleClickSubmits) {
  Window w{200, 100};
  ListState s;
  int64_t sel = 1;
  s.Selected = &sel;
  std::vector<std::pair<int64_t, bool>> seen;
  bool submitted = false;
  uint64_t list = 0;
  auto view = [&](Context& c) {
    if (w.rt().pass == 0) seen.clear();
    Element l = List(c, &s, 5).Size(200, 100);
    l.Rows([&](ListRow& r) {
      seen.push_back({r.Index, r.Selected()});
      Box(c).Size(100, 20);
    });
    list = l.ID();
    if (l.Submitted()) submitted = true;
  };
  w.frame(view);
  w.frame(view);
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, bool>>{{0, false}, {1, true}, {2, false}, {3, false}, {4, false}}));
  w.peer().focus(list);
  platform::SurfaceEvent e;
  e.Kind = K::KeyDown;
  e.Key = keys::Enter;
  w.t->Event(e);
  w.frame(view);
  EXPECT_TRUE(submitted);
  submitted = false;
  w.frame(view);
  EXPECT_FALSE(submitted);
  platform::SurfaceEvent p;
  p.X = 50, p.Y = 70;
  for (int64_t clicks : {1, 2}) {
    p.Clicks = clicks;
    p.Kind = K::PointerPress;
    w.t->Event(p);
    p.Kind = K::PointerRelease;
    w.t->Event(p);
    w.frame(view);
    EXPECT_EQ(submitted, clicks == 2) << clicks;
  }
  EXPECT_TRUE(submitted);
  EXPECT_EQ(sel, 3);
}

TEST(List, WithoutRowsItIsAPlainBox) {
  Window w{200, 100};
  ListState s;
  int64_t built = 0;
  w.frame([&](Context& c) { List(c, &s, 3).Size(200, 100); });
  EXPECT_EQ(s.Visible(), (std::pair<int64_t, int64_t>{0, -1}));
  w.frame([&](Context& c) { List(c, &s, 0, {[&](int64_t) { built++; }}).Size(200, 100); });
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(s.AtEnd());
}

TEST(ListSelection, AStateOutlivingItsWindowAnswersSafely) {
  ListState s;
  auto sel = std::make_shared<KeySet>();
  s.Selection = sel;
  s.Key = [](int64_t i) { return ui::Key(std::to_string(i)); };
  {
    Window w{200, 100};
    w.frame([&](Context& c) { List(c, &s, 5, {[&](int64_t) { Box(c).Size(100, 20); }}).Size(200, 100); });
    s.ExtendTo(2);
    EXPECT_EQ(sel->keys, (std::set<int64_t>{2}));
  }
  s.ExtendTo(3);
  EXPECT_FALSE(s.DragSelecting());
  EXPECT_EQ(sel->keys, (std::set<int64_t>{2}));
}

TEST(ListSelection, EnterOrF2AskToEditWhenRowsHaveEditableCells) {
  for (platform::Key k : {keys::Enter, platform::Key(17)}) {
    Fixture f;
    int64_t sel = 40;
    f.s.Selected = &sel;
    f.frame();
    f.frame();
    f.editable = true;
    f.frame();
    f.frame();
    f.w.peer().focus(f.list);
    f.key(k);
    EXPECT_TRUE(f.s.editAsked) << k;
    EXPECT_EQ(f.s.editKey, ui::Key(int64_t(40))) << k;
    EXPECT_EQ(f.s.Visible().second, 40) << "scrolled into view";
  }
}

TEST(ListSelection, DragSelectListsChooseAtThePress) {
  Selecting f;
  f.s.DragSelect = true;
  f.frame();
  const platform::Modifiers cmd = platform::ModCommand;
  // A press shows the row selected before the release; the release's click
  // does not toggle it again.
  f.event(K::PointerPress, 50, f.rowY(2));
  f.frame();
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{2}));
  f.event(K::PointerRelease, 50, f.rowY(2));
  f.frame();
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{2}));
  // Command on an unselected row adds it at the press, once.
  f.event(K::PointerPress, 50, f.rowY(4), 0, cmd);
  f.frame();
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{2, 4}));
  f.event(K::PointerRelease, 50, f.rowY(4), 0, cmd);
  f.frame();
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{2, 4}));
  // On a selected row the press keeps it; the click toggles it off.
  f.event(K::PointerPress, 50, f.rowY(2), 0, cmd);
  f.frame();
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{2, 4}));
  f.event(K::PointerRelease, 50, f.rowY(2), 0, cmd);
  f.frame();
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{4}));
  // Without drag selection a press alone selects nothing.
  Selecting g;
  g.event(K::PointerPress, 50, g.rowY(3));
  g.frame();
  EXPECT_TRUE(g.sel->keys.empty());
  g.event(K::PointerRelease, 50, g.rowY(3));
  g.frame();
  EXPECT_EQ(g.sel->keys, (std::set<int64_t>{3}));
}

TEST(ListSelection, ClicksFocusTheListEvenWithoutAPointer) {
  Selecting f;
  ASSERT_NE(f.w.rt().focus.focused, f.list);
  // An accessibility press: a click with no pointer over the row.
  f.st(f.rowIDs.at(1))->clicks = 1;
  f.frame();
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{1}));
  EXPECT_EQ(f.w.rt().focus.focused, f.list);
}

// A flat list with cell selection and the hooks a table builder would set:
// the cell block covers x below 100 of a selected row.
struct Cells : Selecting {
  std::vector<std::tuple<int64_t, platform::Modifiers, float, float>> clicked;
  Cells() {
    s.CellSelect = true;
    s.cellInBlock = [](ListState&, int64_t, float x, float) { return x < 100; };
    s.cellClick = [this](ListState&, int64_t row, platform::Modifiers m, float x, float y) {
      clicked.push_back({row, m, x, y});
    };
    listFrame();
    listFrame();
  }
  void listFrame() {
    w.frame([this](Context& c) {
      context* ic = enginePeer::build(c);
      node* l = ic->newElement(kindBox);
      l->flags |= flagHover | flagScrollY;
      l->Size(200, 100);
      buildList(ic, l, l, &s, n, [&](int64_t i) { rowIDs[i] = nodeOf(Box(c).Size(100, 20))->parent->id; }, 1);
      list = l->id;
    });
  }
};

TEST(ListSelection, CellHooksDecideTheMenuRowAndSeeClicks) {
  Cells f;
  const platform::Modifiers cmd = platform::ModCommand;
  f.event(K::PointerPress, 50, f.rowY(2), 0, cmd);
  f.listFrame();
  f.event(K::PointerRelease, 50, f.rowY(2), 0, cmd);
  f.listFrame();
  EXPECT_EQ(f.sel->keys, (std::set<int64_t>{2}));
  // The press chose (Command toggles row 2 in), at the press point.
  ASSERT_EQ(f.clicked.size(), 1u);
  EXPECT_EQ(f.clicked[0], std::make_tuple(int64_t(2), cmd, 50.0f, f.rowY(2)));
  f.clicked.clear();
  struct Case {
    float x;
    bool clicks;
  } cases[] = {{50, false}, {150, true}};
  for (const Case& k : cases) {
    // A secondary press on the selected row: inside the block the selection
    // stays; outside, the row is clicked at the point before the menu.
    f.clicked.clear();
    f.event(K::PointerPress, k.x, f.rowY(2), 0, 0, 1);
    f.event(K::PointerRelease, k.x, f.rowY(2), 0, 0, 1);
    f.listFrame();
    ASSERT_EQ(f.clicked.size(), k.clicks ? 1u : 0u) << k.x;
    if (k.clicks) {
      EXPECT_EQ(f.clicked[0], std::make_tuple(int64_t(2), platform::Modifiers(0), k.x, f.rowY(2)));
    }
  }
}

TEST(ListSelection, TableRowsTakeTheCellColoursAndSelectColumns) {
  Cells f;
  const Color row{10, 20, 30, 255}, stripe{40, 50, 60, 255};
  f.s.CellsStyle.Row = row;
  f.s.CellsStyle.Stripe = stripe;
  f.s.tableCols = {{"name", 0, true, 0}, {"a", 1, false, 0}, {"b", 2, false, 0}};
  f.sel->keys = {1};
  f.listFrame();
  // The fill drawn over each of rows 0 … 3 (y 0, 20, 40, 60).
  auto fills = [&] {
    std::vector<scene::Op> out(4);
    for (const scene::Op& op : f.w.rt().scene.Ops)
      if (op.Kind == scene::KindFill && op.Rect.W == 200 && op.Rect.H == 20 && op.Rect.Y >= 0 && op.Rect.Y < 80)
        out[size_t(op.Rect.Y / 20)] = op;
    return out;
  };
  std::vector<scene::Op> got = fills();
  EXPECT_EQ(got[1].Color, row);      // selected, odd
  EXPECT_EQ(got[3].Color, stripe);   // unselected, odd
  EXPECT_EQ(got[2].Color, Color{});  // unselected, even: nothing drawn
  EXPECT_EQ(got[1].Radii, (std::array<float, 4>{}));
  // RoundRows gives table rows the theme's corners.
  float r = f.s.frame.theme->Radius;
  ASSERT_GT(r, 0);
  f.s.RoundRows = true;
  f.listFrame();
  got = fills();
  EXPECT_EQ(got[3].Radii, (std::array<float, 4>{r, r, r, r}));
  // Selecting columns selects every row and sets the block.
  f.s.SelectColumns("a", "b");
  EXPECT_EQ(f.sel->keys.size(), size_t(f.n));
  EXPECT_EQ(f.s.Cells, (ColumnRange{"b", "a", false}));
  EXPECT_EQ(f.s.SelectedColumns(), (std::vector<std::string>{"a", "b"}));
  // Not on a plain list.
  Selecting p;
  p.s.CellSelect = true;
  p.s.SelectColumns("a", "b");
  EXPECT_TRUE(p.sel->keys.empty());
}

TEST(ListSelection, RowDragsCarryTheRowCount) {
  for (bool custom : {false, true}) {
    Selecting f;
    f.s.Reorder = [](const std::vector<int64_t>&, int64_t) {};
    if (custom) {
      f.s.Reorder = nullptr;
      f.s.DragRows = [](const std::vector<int64_t>& rows) { return std::any(std::string(rows.size(), 'r')); };
    }
    for (int64_t i : {1, 2, 4}) f.sel->keys.insert(i);
    f.frame();
    f.event(K::PointerPress, 50, f.rowY(2));
    f.frame();
    f.event(K::PointerMove, 50, f.rowY(2) + 10);
    f.frame();
    valueDrag& d = f.w.peer().drag();
    ASSERT_TRUE(d.active) << custom;
    EXPECT_EQ(d.count, 3) << custom;
    if (custom) {
      EXPECT_EQ(std::any_cast<std::string>(d.value), "rrr");
    } else {
      const rowDrag* rd = std::any_cast<rowDrag>(&d.value);
      ASSERT_NE(rd, nullptr);
      EXPECT_EQ(rd->rows, (std::vector<int64_t>{1, 2, 4}));
    }
    f.event(K::PointerRelease, 50, f.rowY(2) + 10);
    f.frame();
  }
}

TEST(List, AGridFitAsksForAFrameWhenTheColumnCountChanges) {
  struct Case {
    int cols;
    float minW, gap;
    bool asks;
  } cases[] = {
      {4, 45, 5, false},  // (200 + 5) / 50: four columns fit
      {3, 45, 5, true},   {1, 300, 0, false}, {1, 0, 0, true},  // no width: without bound
  };
  for (const Case& k : cases) {
    Window w{200, 100};
    ListState s;
    gridFit fit{k.cols, k.minW, k.gap};
    auto view = [&](Context& c) {
      context* ic = enginePeer::build(c);
      node* l = ic->newElement(kindBox);
      l->flags |= flagScrollY;
      l->Size(200, 100);
      buildList(ic, l, l, &s, 10, [&](int64_t) { Box(c).Size(40, 20); }, 4);
      s.frame.fit = &fit;
    };
    w.frame(view);
    w.frame(view);
    EXPECT_EQ(w.rt().animating, k.asks) << k.cols << " " << k.minW;
  }
}

TEST(ListSelection, TheMenuKeyOpensTheMenuNearestTheChosenRow) {
  struct Case {
    const char* name;
    bool outer, list, row, cell;
    std::string want;
  } cases[] = {
      {"above the list's owner", true, false, false, false, "outer"},
      {"the list's", true, true, false, false, "list"},
      {"the row's over the list's", false, true, true, false, "row"},
      {"a cell's own", false, false, false, true, "cell"},
      {"the row's over a cell's", false, false, true, true, "row"},
  };
  for (const Case& k : cases) {
    Window w{200, 100};
    ListState s;
    int64_t chosen = 2;
    s.Selected = &chosen;
    uint64_t list = 0;
    auto menu = [](const char* name) { return [name](Menu& m) { m.Item(name); }; };
    w.view = [&](Context& c) {
      Element outer = Box(c).Size(200, 100);
      if (k.outer) outer.ContextMenu(menu("outer"));
      outer.Children([&] {
        Element l = List(c, &s, 5).Size(200, 100);
        if (k.list) l.ContextMenu(menu("list"));
        l.Rows([&](ListRow& r) {
          if (k.row) r.row->ContextMenu(menu("row"));
          Element cell = Box(c).Size(100, 20);
          if (k.cell) cell.ContextMenu(menu("cell"));
        });
        list = l.ID();
      });
    };
    w.t->Frame();
    w.t->Frame();
    w.peer().focus(list);
    w.t->Frame();
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Key = keys::ContextMenu;
    w.t->Event(e);
    w.t->Frame();
    w.t->Frame();
    ASSERT_EQ(w.host().menu.Items.size(), 1u) << k.name;
    EXPECT_EQ(w.host().menu.Items[0]->Label, k.want) << k.name;
    EXPECT_EQ(w.host().menuAt[1], 60) << k.name;  // below the third row
  }
}

TEST(List, NonFiniteOffsetsWrittenByTheApplicationAreIgnored) {
  Window w{200, 100};
  ListState s;
  ScrollState ss;
  std::unordered_map<int64_t, uint64_t> rows;
  auto view = [&](Context& c) {
    List(c, &s, 1000, {[&](int64_t i) { rows[i] = nodeOf(Box(c).Size(100, 20))->parent->id; }})
        .Size(200, 100)
        .TrackScroll(&ss);
  };
  w.frame(view);
  ss.Y = 400;
  w.frame(view);
  ASSERT_EQ(s.Visible().first, 20);
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    ss.Y = bad;
    w.frame(view);
    EXPECT_EQ(s.Visible().first, 20) << bad;
    EXPECT_EQ(ss.Y, 400) << bad;
    state* r = w.rt().states.find(rows.at(21));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->y, 20) << bad;
  }
}

// An offset written into the tracked state is taken before the rows are
// built when the list tracks it between List and Rows: one build pass, and
// the list lands where the row-function form lands after its second pass.
TEST(List, AnOffsetTrackedBeforeRowsTakesOnePass) {
  struct Case {
    const char* name;
    float from, to;
  } cases[] = {
      {"a small step down", 100, 130}, {"a small step up", 400, 385},  {"far down", 0, 5000},
      {"far up", 5000, 260},           {"past the end", 100, 1e6},      {"above the top", 300, -50},
      {"to the top", 45, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    struct Side {
      Window w{200, 100};
      ListState s;
      ScrollState ss;
      int passes = 0;
      int64_t top = -1;  // the first row built in the last pass
      bool rowsLater = false;
      // Rows may be built after the view returns, while the list lays out.
      void row(Context& c, int64_t i) {
        if (top < 0) top = i;
        Box(c).Size(100, 20);
      }
      void view(Context& c) {
        ++passes;
        top = -1;
        if (rowsLater) {
          Element l = List(c, &s, 1000).Size(200, 100).TrackScroll(&ss);
          l.Rows([this, &c](ListRow& r) { row(c, r.Index); });
        } else {
          List(c, &s, 1000, {[this, &c](int64_t i) { row(c, i); }}).Size(200, 100).TrackScroll(&ss);
        }
      }
      void frame() {
        passes = 0;
        w.frame([this](Context& c) { view(c); });
      }
    } before, later;
    later.rowsLater = true;
    for (Side* d : {&before, &later}) {
      d->frame();
      d->ss.Y = k.from;
      d->frame();
      d->frame();
      d->ss.Y = k.to;
      d->frame();
    }
    EXPECT_EQ(before.passes, 2) << "the row-function form builds its rows before it tracks";
    EXPECT_EQ(later.passes, 1);
    EXPECT_EQ(later.ss.Y, before.ss.Y);
    EXPECT_EQ(later.s.Visible(), before.s.Visible());
    EXPECT_EQ(later.top, before.top);
    EXPECT_EQ(later.ss.Y, std::clamp(k.to, 0.0f, later.ss.MaxY));
  }
}

// The row holding keyboard focus stays built when the list scrolls far
// away from it, also after rows were inserted above it.
TEST(List, AFocusedRowScrolledFarAwayIsStillBuilt) {
  Fixture f;
  keyRows(f, 1000);
  std::unordered_map<int64_t, uint64_t> stops;
  auto view = [&](Context& c) {
    if (f.w.rt().pass == 0) f.built.clear();
    List(c, &f.s, f.n, {[&](int64_t i) {
           f.built.push_back(i);
           stops[f.keys[size_t(i)]] = Box(c).Size(100, 20).Focusable().ID();
         }})
        .Size(200, 100);
  };
  f.w.frame(view);
  f.event(K::PointerPress, 50, 65);
  f.event(K::PointerRelease, 50, 65);
  f.w.frame(view);
  ASSERT_EQ(f.w.rt().focus.focused, stops.at(1003));
  f.s.ScrollTo(600, 0);
  f.w.frame(view);
  ASSERT_EQ(f.s.Visible().first, 600);
  EXPECT_NE(std::find(f.built.begin(), f.built.end(), 3), f.built.end());
  EXPECT_EQ(f.w.rt().focus.focused, stops.at(1003));
  f.keys.insert(f.keys.begin(), {1, 2});
  f.n = 1002;
  f.w.frame(view);
  f.w.frame(view);
  EXPECT_NE(std::find(f.built.begin(), f.built.end(), 5), f.built.end());
  EXPECT_EQ(f.w.rt().focus.focused, stops.at(1003));
}

// The selected row is found again by its key after a data change: it moves
// with its row, becomes -1 when its key is gone, and an index the
// application chose since the last layout is left as it is.
TEST(ListSelection, TheSelectedRowFollowsItsKey) {
  struct Case {
    const char* name;
    std::vector<int64_t> keys;  // the rows' keys after the change
    bool chosen;                // the application chose row 6 before the change
    int64_t want;
  } cases[] = {
      {"two rows inserted above", {1, 2, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}, false, 5},
      {"one row removed above", {1000, 1001, 1003, 1004, 1005, 1006, 1007}, false, 2},
      {"the selected row removed", {1000, 1001, 1002, 1004, 1005, 1006, 1007}, false, -1},
      {"every row replaced", {1, 2, 3, 4, 5}, false, -1},
      {"chosen by the application", {1, 2, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    int64_t sel = -1;
    f.s.Selected = &sel;
    f.keys = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};
    f.n = int64_t(f.keys.size());
    f.s.Key = [&](int64_t i) { return ui::Key(f.keys[size_t(i)]); };
    f.frame();
    f.click(70);  // row 3, key 1003
    ASSERT_EQ(sel, 3);
    if (c.chosen) f.s.Choose(6);
    f.keys = c.keys;
    f.n = int64_t(f.keys.size());
    f.frame();
    EXPECT_EQ(sel, c.want);
    // The next layout remembers the new row, so a later change finds it again.
    if (c.want >= 0) {
      f.keys.insert(f.keys.begin(), 7);
      f.n++;
      f.frame();
      EXPECT_EQ(sel, c.want + 1);
    }
  }
}

// Rows built late, during layout (shorter than the heights estimated for
// them), show the hover of a resting pointer on the frame they first
// appear, after a jump and after a wheel scroll alike.
TEST(ListSelection, RowsBuiltDuringLayoutShowHoverOnTheirFirstFrame) {
  enum How { jump, wheel };
  for (How how : {jump, wheel}) {
    SCOPED_TRACE(how == jump ? "jump" : "wheel");
    Fixture f;
    f.s.Key = [](int64_t i) { return ui::Key(std::to_string(i)); };
    f.s.Selection = std::make_shared<KeySet>();
    Theme light = LightTheme();
    bool inView = false;
    std::set<int64_t> late;  // rows built outside the view function
    auto view = [&](Context& c) {
      c.SetTheme(&light);
      f.rowIDs.clear();
      inView = true;
      List(c, &f.s, f.n, {[&](int64_t i) {
             if (!inView) late.insert(i);
             f.rowIDs[i] = nodeOf(Box(c).Size(100, i < 100 ? 20 : 4))->parent->id;
           }})
          .Size(200, 100);
      inView = false;
    };
    f.w.frame(view);
    f.w.frame(view);
    f.event(K::PointerMove, 50, 90);
    f.w.frame(view);
    late.clear();
    if (how == jump)
      f.s.ScrollTo(500, 0);
    else
      f.event(K::Scroll, 50, 90, 1e4);
    f.w.frame(view);
    // The row under the pointer was built late.
    int64_t under = -1;
    for (auto [i, id] : f.rowIDs)
      if (std::find(f.w.rt().input.hover.begin(), f.w.rt().input.hover.end(), id) != f.w.rt().input.hover.end())
        under = i;
    ASSERT_GE(under, 100);
    ASSERT_TRUE(late.count(under)) << under;
    // It is painted hovered, and it alone.
    std::vector<scene::Op> hovered;
    for (const scene::Op& op : f.w.rt().scene.Ops)
      if (op.Kind == scene::KindFill && op.Color == scene::Color(light.SurfaceHover)) hovered.push_back(op);
    ASSERT_EQ(hovered.size(), 1u);
    EXPECT_EQ(hovered[0].Rect.H, 4);
    EXPECT_LE(hovered[0].Rect.Y, 90);
    EXPECT_GT(hovered[0].Rect.Y + hovered[0].Rect.H, 90);
  }
}

// A popover opened by a row built late, during layout, is laid out at its
// anchor and drawn on the frame the row first appears, also when that row
// made the window's first overlay.
TEST(List, APopoverOfARowBuiltDuringLayoutShowsOnItsFirstFrame) {
  enum How { jump, wheel };
  struct Case {
    const char* name;
    How how;
    bool otherOpen;  // a popover outside the list is open throughout
  } cases[] = {
      {"a jump, the first overlay", jump, false},
      {"a jump, beside an open overlay", jump, true},
      {"a wheel scroll, the first overlay", wheel, false},
  };
  const Color red{255, 0, 0, 255};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    f.s.Key = [](int64_t i) { return ui::Key(std::to_string(i)); };
    bool inView = false, open = true, otherOpen = k.otherOpen;
    std::set<int64_t> late;  // rows built outside the view function
    std::map<int64_t, std::pair<uint64_t, uint64_t>> popped;  // row → anchor and panel ids
    auto view = [&](Context& c) {
      popped.clear();
      inView = true;
      Element side = Box(c).Size(10, 10).Absolute().Top(0).Left(190);
      PopoverBase(c, side, &otherOpen, [&](Element) { Box(c).Size(5, 5); });
      List(c, &f.s, f.n, {[&](int64_t i) {
             if (!inView) late.insert(i);
             Element a = Box(c).Size(100, i < 100 ? 20 : 4);
             // Rows 15 past a hundred open a popover: rows 515 and 915
             // are built late after this test's scrolls.
             if (i >= 100 && i % 100 == 15) {
               Element p = PopoverBase(c, a, &open, [&](Element) { Box(c).Size(30, 10).Background(red); });
               popped[i] = {a.ID(), p.ID()};
             }
           }})
          .Size(200, 100);
      inView = false;
    };
    f.w.frame(view);
    f.w.frame(view);
    late.clear();
    if (k.how == jump)
      f.s.ScrollTo(500, 0);
    else
      f.event(K::Scroll, 50, 90, 1e4);
    f.w.frame(view);
    ASSERT_EQ(popped.size(), 1u);
    auto [row, ids] = *popped.begin();
    ASSERT_TRUE(late.count(row)) << row;
    state* a = f.st(ids.first);
    state* p = f.st(ids.second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(p, nullptr);
    // The panel hangs below its anchor, is drawn there and takes the pointer.
    Rect at = transformRect(a->world, {0, 0, a->w, a->h});
    Rect panel = transformRect(p->world, {0, 0, p->w, p->h});
    EXPECT_EQ(panel.W, 30);
    EXPECT_EQ(panel.H, 10);
    EXPECT_EQ(panel.Y, at.Y + at.H);
    std::vector<scene::Op> drawn;
    for (const scene::Op& op : f.w.rt().scene.Ops)
      if (op.Kind == scene::KindFill && op.Color == scene::Color(red)) drawn.push_back(op);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].Rect.X, panel.X);
    EXPECT_EQ(drawn[0].Rect.Y, panel.Y);
    EXPECT_TRUE(std::any_of(f.w.rt().hits.begin(), f.w.rt().hits.end(), [&](const hit& h) { return h.st == p; }));
  }
}

TEST(ListSelection, MisuseStops) {
  Window w;
  ListState s;
  s.Reorder = [](const std::vector<int64_t>&, int64_t) {};
  s.DragRows = [](const std::vector<int64_t>&) { return std::any(); };
  EXPECT_EQ(misuse([&] { w.frame([&](Context& c) { List(c, &s, 3); }); }),
            "ui: a list cannot both Reorder and DragRows");
  s.DragRows = nullptr;
  s.DragSelect = true;
  EXPECT_EQ(misuse([&] { w.frame([&](Context& c) { List(c, &s, 3); }); }),
            "ui: a list cannot both DragSelect (or CellSelect) and Reorder (or DragRows)");
  ListState t;
  EXPECT_EQ(misuse([&] {
              w.frame([&](Context& c) { List(c, &t, 3, {[](int64_t) {}, [](int64_t) {}}); });
            }),
            "ui: List accepts one row builder");
  EXPECT_EQ(misuse([&] {
              w.frame([&](Context& c) {
                Element l = List(c, &t, 3);
                l.Rows([](ListRow&) {});
                l.Rows([](ListRow&) {});
              });
            }),
            "ui: List.Rows called twice in one pass");
}

}  // namespace
}  // namespace ruvo::ui
