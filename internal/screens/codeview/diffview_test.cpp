/*
 * Tests the diff list on two levels: some tests build a DiffView bare and read its rows, gaps and
 * selection, others run it in a headless window and send it clicks and wheel events. texts makes
 * an old and a new text that differ in chosen lines, item turns them into a DiffItem, and ViewWin
 * draws the items until the window settles. Tests that click on a line find its position by adding
 * up row heights, so they depend on 34 for a header, 32 for a gap and 18 for a line.
 */
#include <gtest/gtest.h>

#include <climits>

#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/codeview/cards.h"
#include "internal/screens/codeview/fileview.h"
#include "internal/screens/codeview/model.h"

namespace nadro::codeview {
namespace {

namespace platform = ruvo::platform;

// n numbered lines with the given line numbers changed.
std::pair<std::string, std::string> texts(int n, std::initializer_list<int> changed) {
  std::string a, b;
  for (int i = 1; i <= n; i++) {
    a += "line " + std::to_string(i) + "\n";
    bool ch = std::find(changed.begin(), changed.end(), i) != changed.end();
    b += (ch ? "LINE " : "line ") + std::to_string(i) + "\n";
  }
  return {a, b};
}

DiffItem item(const std::string& id, int n, std::initializer_list<int> changed, const std::string& path = "a.txt") {
  auto [a, b] = texts(n, changed);
  DiffItem it;
  it.Diff = DiffFromFiles(path, a, b);
  it.ID = id;
  it.Path = path;
  return it;
}

// The window draws whatever v holds at each frame, so a test can change v and call w.settle to see
// the effect. The view callback captures this, so a ViewWin must stay at the address where it was
// built.
struct ViewWin {
  kit::Win w;
  std::unique_ptr<DiffView> v;
  ViewWin(std::vector<DiffItem> items, float width = 700, float height = 600) : w(int(width), int(height)) {
    v = NewDiffViewItems(items);
    w.view = [this](ui::Context& c) { ui::Column(c).Fill().Children([&] { v->View(c, *PaletteOf(c)); }); };
    w.resize(width, height);
    w.settle();
  }
  int count(ui::Role role, const std::string& name) { return int(w.nodes(role, name).size()); }
  bool labelled(const std::string& text) {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == text) return true;
    return false;
  }
};

TEST(DiffViewLayout, SplitFromWidth820) {
  struct Case {
    float width;
    bool split;
  } cases[] = {{820, true}, {819.9f, false}, {1200, true}, {500, false}};
  for (const auto& tc : cases) {
    ViewWin t({item("a", 40, {20})}, tc.width);
    EXPECT_EQ(t.v->Split(), tc.split) << tc.width;
    EXPECT_TRUE(t.w.node(ui::RoleList, "Diff"));
  }
}

TEST(DiffViewGaps, ExpandButtonsByHiddenCount) {
  // A hunk keeps three lines on both sides of a change. With 30 and 118 changed, the hunks cover
  // 27 to 33 and 115 to 121, which hides 1 to 26, 34 to 114 and 122 to 200. Gaps of up to 80 lines
  // get the single button. A larger gap expands from the hunks next to it, so the first one can
  // only go up and the last one only down.
  struct Case {
    const char* name;
    int lines;
    std::initializer_list<int> changed;
    int all, down, up;
  } cases[] = {
      // 26 hidden first, 81 between the hunks, 79 trailing.
      {"middle 81", 200, {30, 118}, 2, 1, 1},
      // 80 between the hunks: one "Expand all" each.
      {"middle 80", 200, {30, 117}, 3, 0, 0},
      // A first gap of 96 never expands down; a trailing gap of 97 never up.
      {"ends", 200, {100}, 0, 1, 1},
  };
  for (const auto& tc : cases) {
    ViewWin t({item("a", tc.lines, tc.changed)}, 700, 4000);
    EXPECT_EQ(t.count(ui::RoleButton, "Expand all"), tc.all) << tc.name;
    EXPECT_EQ(t.count(ui::RoleButton, "Expand down"), tc.down) << tc.name;
    EXPECT_EQ(t.count(ui::RoleButton, "Expand up"), tc.up) << tc.name;
  }
  // Patch-only files collapse every gap, whatever its size.
  auto fs = ParseUnified(
      "--- a/x.txt\n+++ b/x.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n@@ -5,3 +5,3 @@\n e\n-f\n+F\n g\n"
      "@@ -10,3 +10,3 @@\n j\n-k\n+K\n l\n");
  ASSERT_EQ(fs.size(), 1u);
  DiffItem it;
  it.Diff = fs[0];
  ViewWin t({it});
  EXPECT_TRUE(t.labelled("1 unmodified line"));
  EXPECT_TRUE(t.labelled("2 unmodified lines"));
  EXPECT_EQ(t.count(ui::RoleButton, "Expand all"), 0) << "a patch cannot reveal lines";
}

TEST(DiffViewGaps, ExpandAndScrollToLine) {
  auto v = NewDiffViewItems({item("a", 200, {100})});
  // One change makes two gaps, index 0 before the hunk and 1 after it, so 2 is the first index
  // past the end.
  const int before = v->Rows();
  // Out-of-range indexes change nothing.
  for (auto [f, g] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 2}, {0, 99}}) {
    v->Expand(f, g, 10, false);
    EXPECT_EQ(v->Rows(), before) << f << "," << g;
  }
  v->Expand(0, 0, 10, true);
  EXPECT_EQ(v->Rows(), before + 10);
  // A line inside a collapsed gap: the gap opens whole.
  EXPECT_TRUE(v->ScrollToLine(LineRef{0, Side::New, 40}));
  EXPECT_EQ(v->files[0].gaps[0].fromStart, v->files[0].gaps[0].size);
  EXPECT_TRUE(v->List().req.set);
  EXPECT_EQ(v->List().req.align, 1);
  EXPECT_FALSE(v->ScrollToLine(LineRef{3, Side::New, 40}));
  EXPECT_FALSE(v->ScrollToLine(LineRef{0, Side::New, 5000}));
  // Expansion survives new items whose gap sizes match, not others.
  v->SetItems({item("a", 200, {100}), item("b", 50, {1})});
  EXPECT_EQ(v->files[0].gaps[0].fromStart, v->files[0].gaps[0].size);
  v->SetItems({item("a", 200, {101})});
  EXPECT_EQ(v->files[0].gaps[0].fromStart, 0);
  EXPECT_EQ(v->files[0].gaps[0].fromEnd, 0);
}

TEST(DiffViewGutter, DigitsAndWideHeaders) {
  struct Case {
    int lines;
    int cells;
  } cases[] = {{999, 6}, {1000, 7}, {120, 6}};
  for (const auto& tc : cases) {
    // The width is the digits of the highest line number, at least three, plus three cells: 999
    // gives 3 + 3 and 1000 gives 4 + 3.
    auto v = NewDiffViewItems({item("a", tc.lines, {1})});
    EXPECT_EQ(v->gutterCells(), tc.cells) << tc.lines;
  }
  // Remote header counts near the 32-bit limit add in 64 bits.
  FileDiff f;
  Hunk h;
  // INT_MAX + INT_MAX is 4294967294, which has ten digits; added as int it would overflow.
  h.OldStart = h.OldCount = INT_MAX;
  h.NewStart = 1;
  f.Hunks.push_back(h);
  DiffItem it;
  it.Diff = f;
  auto v = NewDiffViewItems({it});
  EXPECT_EQ(v->gutterCells(), 10 + 3);
}

TEST(DiffViewSelect, ShiftClickAndSplitSides) {
  ViewWin t({item("a", 30, {5}), item("b", 30, {5})}, 700, 1200);
  // Rows: header 34, then lines of 18. Row 1 of file a is its first line.
  auto rowY = [&](int row) {
    float y = 0;
    for (int i = 0; i < row; i++) y += t.v->rows[size_t(i)].kind == rowHeader ? 34 : t.v->rows[size_t(i)].kind == rowGap ? 32 : 18;
    return y + 9;
  };
  // The result is dereferenced unchecked, so the lines asked for must have a row: 3, 4 and 7 all
  // lie within three lines of the change at 5.
  auto rowOf = [&](LineRef r) { return *t.v->order(r); };
  t.w.click(30, rowY(rowOf(LineRef{0, Side::New, 3})));
  EXPECT_EQ(t.v->Selected(), (LineRef{0, Side::New, 3}));
  t.w.click(30, rowY(rowOf(LineRef{0, Side::New, 7})), 0, platform::ModShift);
  EXPECT_EQ(t.v->sel[0], (LineRef{0, Side::New, 3}));
  EXPECT_EQ(t.v->sel[1], (LineRef{0, Side::New, 7}));
  // Shift in another file starts over.
  t.w.click(30, rowY(rowOf(LineRef{1, Side::New, 4})), 0, platform::ModShift);
  EXPECT_EQ(t.v->sel[0], (LineRef{1, Side::New, 4}));
  EXPECT_EQ(t.v->sel[1], (LineRef{1, Side::New, 4}));
  // Split: a range on the new side never marks old-side lines.
  DiffView s;
  // The view is filled by hand without a window; build runs after files and split are set so that
  // the rows reflect both.
  s.files.push_back(newFileState(item("a", 30, {5}).Diff));
  s.split = true;
  s.build();
  s.sel[0] = LineRef{0, Side::New, 3};
  s.sel[1] = LineRef{0, Side::New, 7};
  EXPECT_TRUE(s.selects(LineRef{0, Side::New, 5}));
  EXPECT_FALSE(s.selects(LineRef{0, Side::Old, 5}));
  EXPECT_FALSE(s.selects(LineRef{0, Side::New, 8}));
}

TEST(DiffViewScroll, WheelSideways) {
  std::string longLine(400, 'x');
  DiffItem it;
  it.Diff = DiffFromFiles("a.txt", "a\n" + longLine + "\n", "b\n" + longLine + "\n");
  ViewWin t({it});
  auto scroll = [&](float dx, float dy, platform::Modifiers mods) {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::Scroll;
    e.X = 300;
    e.Y = 50;
    e.DX = dx;
    e.DY = dy;
    e.Mods = mods;
    t.w.send(e);
  };
  scroll(30, 0, 0);
  EXPECT_FLOAT_EQ((*t.v->scrollX)[0], 30);
  scroll(0, 20, platform::ModShift);
  EXPECT_FLOAT_EQ((*t.v->scrollX)[0], 50);
  scroll(-1000, 0, 0);
  EXPECT_FLOAT_EQ((*t.v->scrollX)[0], 0);
  t.v->Wrap = true;
  t.w.settle();
  scroll(30, 0, 0);
  EXPECT_FLOAT_EQ((*t.v->scrollX)[0], 0) << "wrapped lines pass the wheel on";
}

TEST(DiffViewHighlight, SetItemsWhileHighlighting) {
  // The background task holds its own documents; replacing the items while
  // it runs must not race (run under ThreadSanitizer).
  std::vector<DiffItem> big = {item("a", 3000, {5, 1500, 2900}, "a.go"), item("b", 3000, {7}, "b.go")};
  ViewWin t(big);
  for (int i = 0; i < 5; i++) {
    t.v->SetItems({item("c", 2000, {i + 1}, "c.go")});
    t.w.settle();
  }
  EXPECT_EQ(t.v->files.size(), 1u);
}

}  // namespace
}  // namespace nadro::codeview

namespace nadro::codeview {
namespace {

TEST(DiffViewCells, EmptySideOfASplitRowIsNotClickable) {
  DiffItem it;
  it.Diff = DiffFromFiles("a.txt", "a\nb\nc\n", "a\nb\nadded\nc\n");
  it.ID = "a";
  ViewWin t({it}, 900, 400);
  ASSERT_TRUE(t.v->Split());
  const int row = *t.v->order(LineRef{0, Side::New, 3});
  ASSERT_EQ(t.v->rows[size_t(row)].a.kind, 0) << "the old side of an added line is empty";
  // Row 0 is the header, already counted by the starting 34, so the sum begins at row 1.
  float y = 34;
  for (int i = 1; i < row; i++) y += t.v->rows[size_t(i)].kind == rowGap ? 32 : 18;
  y += 9;
  t.w.click(30, y);  // the empty left gutter
  EXPECT_EQ(t.v->Selected().Line, 0);
  t.w.click(450 + 30, y);  // the right gutter
  EXPECT_EQ(t.v->Selected(), (LineRef{0, Side::New, 3}));
}

}  // namespace
}  // namespace nadro::codeview
