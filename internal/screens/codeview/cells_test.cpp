// One code line's two cells, drawn alone in a headless window and read back
// as pixels and accessibility nodes: stripes of an empty side, cell colours,
// the gutter's click with its modifier keys, when the "+" comment button
// shows, and where the code and the line number are placed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/codeview/cards.h"
#include "internal/screens/codeview/palette.h"

namespace nadro::codeview {
namespace {

namespace platform = ruvo::platform;

constexpr int kWidth = 600;

ui::Span spanOf(std::string text) {
  ui::Span s;
  s.Text = std::move(text);
  return s;
}

struct CellWin {
  kit::Win w{kWidth, 120};
  std::shared_ptr<const Palette> pal = ForTheme(theme::Default());
  std::shared_ptr<rangeDrag> drag = std::make_shared<rangeDrag>();
  cell k{'+', 12, Side::New};
  lineOpts o;
  std::vector<ui::Span> runs{spanOf("let x = 1")};
  metrics m;
  std::vector<cellClick> clicks;

  CellWin() {
    o.pal = pal.get();
    o.runs = &runs;
    o.drag = drag.get();
    o.ref = LineRef{0, Side::New, 12};
    o.onComment = [](LineRef, LineRef) {};
    w.show([this](ui::Context& c) {
      m = measure(c);
      o.m = m;
      o.gutter = 10 * m.numCh;
      ui::Column(c).Fill().AlignItems(ui::AlignStart).Background(pal->Bg).Children([&] {
        ui::Row(c).Width(kWidth).AlignItems(ui::AlignStretch).Children([&] {
          cellClick got = drawCells(c, k, o);
          if (got.clicked) clicks.push_back(got);
        });
      });
    });
    frame();
  }
  void frame() {
    w.t->Frame();
    w.settle();
  }
  float gutter() const { return 10 * m.numCh; }

  ui::RGBAImage img;
  void capture() { img = w.host().image(); }
  ui::Color at(int x, int y) const {
    const uint8_t* p = &img.Pix[size_t(y) * size_t(img.Stride) + size_t(x) * 4];
    return ui::Color(p[0], p[1], p[2], p[3]);
  }
  // Columns [x0, x1) of rows [y0, y1) holding a pixel unlike bg.
  std::vector<int> inkColumns(int x0, int x1, int y0, int y1, ui::Color bg) const {
    std::vector<int> out;
    for (int x = x0; x < x1; x++)
      for (int y = y0; y < y1; y++)
        if (dist(at(x, y), bg) > 40) {
          out.push_back(x);
          break;
        }
    return out;
  }
  bool inkInRows(int x0, int x1, int y0, int y1, ui::Color bg) const {
    for (int y = y0; y < y1 && y < img.H; y++)
      for (int x = x0; x < x1; x++)
        if (dist(at(x, y), bg) > 40) return true;
    return false;
  }
  static int dist(ui::Color a, ui::Color b) {
    return std::abs(a.R - b.R) + std::abs(a.G - b.G) + std::abs(a.B - b.B);
  }
};

TEST(DrawCells, BackgroundsByKindHoverAndSelection) {
  CellWin probe;
  const Palette& p = *probe.pal;
  struct Case {
    char kind;
    bool hovered, selected;
    ui::Color code, gutter;
  } cases[] = {
      {'+', false, false, p.AddLine, p.AddGutter},
      // A selected added line ignores hover.
      {'+', true, true, MixLab(p.AddLine, p.Modified, 0.75f), MixLab(p.AddGutter, p.Modified, 0.6f)},
      {'+', false, true, MixLab(p.AddLine, p.Modified, 0.75f), MixLab(p.AddGutter, p.Modified, 0.6f)},
      {'-', false, false, p.DelLine, p.DelGutter},
      {' ', false, false, p.Bg, p.Bg},
      {' ', true, false, MixLab(p.Bg, ui::Color(255, 255, 255, 255), 0.91f), p.Bg},
  };
  for (const auto& tc : cases) {
    CellWin t;
    t.k.kind = tc.kind;
    t.o.hovered = tc.hovered;
    t.o.selected = tc.selected;
    t.frame();
    t.capture();
    std::string what = std::string(1, tc.kind) + (tc.hovered ? " hovered" : "") + (tc.selected ? " selected" : "");
    // Far right of the code column, past the text; the gutter left of the
    // number, right of the change bar (not drawn here).
    EXPECT_LE(CellWin::dist(t.at(kWidth - 4, 9), tc.code), 3) << what;
    EXPECT_LE(CellWin::dist(t.at(6, 9), tc.gutter), 3) << what;
  }
}

TEST(DrawCells, TheEmptySideIsStripedAndTakesNoClick) {
  CellWin t;
  t.k.kind = 0;
  t.frame();
  t.capture();
  const Palette& p = *t.pal;
  int bg = 0, stripe = 0;
  for (int x = int(t.gutter()) + 2; x < kWidth - 2; x++) {
    bg += CellWin::dist(t.at(x, 9), p.Bg) <= 3;
    stripe += CellWin::dist(t.at(x, 9), p.Buffer) <= 12;
  }
  EXPECT_GT(bg, 0);
  EXPECT_GT(stripe, 0) << "no stripes in the empty side";
  // The code line drawn in its place has none.
  CellWin line;
  line.k.kind = ' ';
  line.runs.clear();
  line.frame();
  line.capture();
  for (int x = int(line.gutter()) + 2; x < kWidth - 2; x++)
    ASSERT_LE(CellWin::dist(line.at(x, 9), p.Bg), 3) << x;

  t.w.click(4, 9);
  t.w.click(float(kWidth - 10), 9);
  EXPECT_TRUE(t.clicks.empty());
  EXPECT_FALSE(t.w.node(ui::RoleButton, "Comment"));
}

TEST(DrawCells, GutterClickReportsItsModifierKeys) {
  CellWin t;
  for (platform::Modifiers mods : {platform::Modifiers(0), platform::ModShift, platform::ModCommand,
                                   platform::Modifiers(platform::ModShift | platform::ModOption)}) {
    t.clicks.clear();
    t.w.click(t.gutter() - 2, 9, 0, mods);
    ASSERT_EQ(t.clicks.size(), 1u) << mods;
    EXPECT_EQ(t.clicks[0].mods, mods);
  }
  // The code column is not the gutter.
  t.clicks.clear();
  t.w.click(float(kWidth - 10), 9);
  EXPECT_TRUE(t.clicks.empty());
}

TEST(DrawCells, CommentButtonShowsOnAHoveredLineOrWhereTheDragBegan) {
  struct Case {
    const char* what;
    bool commentable, hovered, dragging, dragStart, shown;
  } cases[] = {
      {"hovered", true, true, false, false, true},
      {"hovered while another line drags", true, true, true, false, false},
      {"where the drag began", true, false, true, true, true},
      {"not hovered", true, false, false, false, false},
      {"not commentable", false, true, false, false, false},
  };
  for (const auto& tc : cases) {
    CellWin t;
    t.o.commentable = tc.commentable;
    t.o.hovered = tc.hovered;
    t.drag->active = tc.dragging;
    t.o.dragStart = tc.dragStart;
    t.o.btnLeft = 6;
    t.frame();
    auto b = t.w.node(ui::RoleButton, "Comment");
    ASSERT_EQ(bool(b), tc.shown) << tc.what;
    if (!b) continue;
    EXPECT_NEAR(b->Bounds.X, 6, 0.01) << tc.what;
    EXPECT_NEAR(b->Bounds.Y, 0, 0.01) << tc.what;
    EXPECT_NEAR(b->Bounds.W, 18, 0.01) << tc.what;
  }
}

TEST(DrawCells, CodeScrollsByTheOffsetOrWrapsInsideItsPadding) {
  const Palette& p = *ForTheme(theme::Default());
  std::optional<int> leftAtZero;
  struct Case {
    bool wrap;
    float scrollX;
    int shift;       // of the first ink, against no scroll
    bool belowLine;  // ink under the first 18 points
  } cases[] = {
      {false, 0, 0, false},
      {false, 30, -30, false},
      {true, 0, 0, true},
      // Wrapped lines ignore the offset.
      {true, 30, 0, true},
  };
  for (const auto& tc : cases) {
    CellWin t;
    t.k.kind = ' ';
    // Leading spaces keep the first ink inside the column when it scrolls.
    t.runs = {spanOf(std::string(10, ' ') + "abc " + std::string(200, 'x'))};
    t.o.wrap = tc.wrap;
    t.o.scrollX = tc.scrollX;
    t.frame();
    t.capture();
    const int code = int(t.gutter());
    auto ink = t.inkColumns(code, kWidth, 0, 18, p.Bg);
    ASSERT_FALSE(ink.empty()) << tc.wrap << " " << tc.scrollX;
    if (!leftAtZero) {
      leftAtZero = ink.front();
      // The text starts one digit width into the column; "a" follows ten
      // spaces of the same width.
      const float a = float(code) + 11 * t.m.ch;
      EXPECT_GE(*leftAtZero, int(a) - 1);
      EXPECT_LE(*leftAtZero, int(a) + 2);
    }
    EXPECT_EQ(ink.front() - *leftAtZero, tc.shift) << tc.wrap << " " << tc.scrollX;
    EXPECT_EQ(t.inkInRows(code, kWidth, 19, 100, p.Bg), tc.belowLine) << tc.wrap << " " << tc.scrollX;
  }
}

// Numbers from the table (below 10,000) and formatted ones end at the same
// place in the gutter, in the same colour.
TEST(DrawCells, LineNumbersFromTheTableAndFormattedEndAlike) {
  const Palette& p = *ForTheme(theme::Default());
  std::optional<int> right;
  for (int n : {9, 9999, 10009, 19999, 123459}) {
    CellWin t;
    t.k = cell{' ', n, Side::New};
    t.runs.clear();
    t.frame();
    t.capture();
    auto ink = t.inkColumns(0, int(t.gutter()), 0, 18, p.Bg);
    ASSERT_FALSE(ink.empty()) << n;
    if (!right) right = ink.back();
    EXPECT_EQ(ink.back(), *right) << n;
    // One digit width of padding after the number.
    EXPECT_LE(ink.back(), int(t.gutter() - t.m.numCh)) << n;
    auto name = t.w.node(ui::RoleText, std::to_string(n));
    EXPECT_TRUE(name) << n;
  }
}

}  // namespace
}  // namespace nadro::codeview
