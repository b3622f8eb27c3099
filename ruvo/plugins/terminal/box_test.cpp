#include "ruvo/plugins/terminal/box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ruvo/ui/color.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/ui.h"

namespace ruvo::plugins::terminal {
namespace {

// The rectangles in device pixels as "left,top-right,bottom", in order.
std::vector<std::string> rects(const std::vector<boxStep>& steps, float s) {
  std::vector<std::string> out;
  auto px = [s](float v) {
    double p = double(v) * s;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", std::round(p * 1000) / 1000);
    return std::string(buf);
  };
  for (const boxStep& st : steps)
    if (st.kind == boxStep::Rect) out.push_back(px(st.x) + "," + px(st.y) + "-" + px(st.x + st.w) + "," + px(st.y + st.h));
  return out;
}

using V = std::vector<std::string>;

TEST(Box, LinesInAnEightBySeventeenCell) {
  struct {
    char32_t cp;
    V want;
  } cases[] = {
      // The two arms overlap on pixel 3.
      {U'─', {"0,8-4,9", "3,8-8,9"}},
      {U'│', {"3,0-4,9", "3,8-4,17"}},
      // Heavy arms: 2 px thick, reaching past the centre by half a light line.
      {U'━', {"0,7.5-4,9.5", "3,7.5-8,9.5"}},
      // Double lines: two pairs of lines around the centre with gaps of lw.
      {U'╬', {"2,0-3,8", "2,9-3,17", "0,7-3,8", "4,7-8,8", "4,0-5,8", "4,9-5,17", "0,9-3,10", "4,9-8,10"}},
      // A single line through a double one runs on: its arms overlap the gap.
      {U'╪', {"3,0-4,10", "3,7-4,17", "0,7-8,8", "0,9-8,10"}},
      // A single arm on a double line stops at the near line's lower edge.
      {U'╧', {"3,0-4,8", "0,7-8,8", "0,9-8,10"}},
      // Nested double corner.
      {U'╔', {"2,7-3,17", "2,7-8,8", "4,9-5,17", "4,9-8,10"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rects(boxSteps(c.cp, 0, 0, 8, 17, 1), 1), c.want) << int(c.cp);
}

TEST(Box, LineWidthFollowsTheScale) {
  struct {
    float scale;
    float width;  // of a diagonal's stroke, points
  } cases[] = {{1, 1}, {1.5f, 2 / 1.5f}, {2, 1}, {0.5f, 2}};
  for (const auto& c : cases) {
    auto steps = boxSteps(U'╱', 0, 0, 8, 16, c.scale);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, boxStep::Stroke);
    EXPECT_FLOAT_EQ(steps[0].width, c.width) << c.scale;
  }
  // ╳ strokes two separate paths.
  EXPECT_EQ(boxSteps(U'╳', 0, 0, 8, 16, 1).size(), 2u);
}

TEST(Box, RoundedCornerEndsAtTheCellSide) {
  // Tall cell: the radius is half the width, so the last segment is half a pixel.
  auto steps = boxSteps(U'╭', 0, 0, 8, 17, 1);
  ASSERT_EQ(steps.size(), 1u);
  const auto& p = steps[0].path;
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].op, boxStep::cmd::Move);
  EXPECT_FLOAT_EQ(p[0].v[0], 3.5f);
  EXPECT_FLOAT_EQ(p[0].v[1], 17);
  EXPECT_FLOAT_EQ(p[1].v[1], 12.5f);
  EXPECT_EQ(p[2].op, boxStep::cmd::Quad);
  EXPECT_FLOAT_EQ(p[2].v[2], 7.5f);
  EXPECT_FLOAT_EQ(p[3].v[0], 8);
  EXPECT_FLOAT_EQ(p[3].v[1], 8.5f);
}

TEST(Box, BlocksShadesAndSextants) {
  struct {
    char32_t cp;
    V want;
  } cases[] = {
      {U'▀', {"0,0-8,9"}},
      {U'▁', {"0,15-8,17"}},
      {U'█', {"0,0-8,17"}},
      {U'▏', {"0,0-1,17"}},
      {U'▐', {"4,0-8,17"}},
      {U'▔', {"0,0-8,2"}},
      {U'▕', {"7,0-8,17"}},
      {U'▙', {"0,0-4,9", "0,9-4,17", "4,9-8,17"}},
      {U'\U0001FB00', {"0,0-4,6"}},
      {U'\U0001FB3B', {"4,0-8,6", "0,6-4,11", "4,6-8,11", "0,11-4,17", "4,11-8,17"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rects(boxSteps(c.cp, 0, 0, 8, 17, 1), 1), c.want) << int(c.cp);
  // Shades scale the colour's alpha by a quarter per step.
  for (int n = 1; n <= 3; n++) {
    auto st = boxSteps(char32_t(0x2590 + n), 0, 0, 8, 17, 1);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_FLOAT_EQ(st[0].alpha, 0.25f * float(n));
  }
}

TEST(Box, CellsSnapToPixelsAndCoverageIsExact) {
  // At 1.5 the cell (10.2, 3, 8, 16) snaps to pixels 15 … 27 by 5 … 29 (rounding
  // half away from zero); the full block fills exactly that.
  EXPECT_EQ(rects(boxSteps(U'█', 10.2f, 3.1f, 8, 16, 1.5f), 1.5f), V{"15,5-27,29"});
  // Neighbouring cells' lines meet without a gap: a row of ─ covers every pixel column.
  std::vector<int> covered(64, 0);
  for (int i = 0; i < 8; i++)
    for (const boxStep& st : boxSteps(U'─', float(i) * 5.3f, 0, 5.3f, 12, 1.5f))
      for (int x = int(std::round(st.x * 1.5f)); x < int(std::round((st.x + st.w) * 1.5f)); x++) covered[size_t(x)]++;
  int last = int(std::round(8 * 5.3 * 1.5));
  for (int x = 0; x < last; x++) EXPECT_GT(covered[size_t(x)], 0) << x;
}

TEST(Box, CoveredCodePoints) {
  for (char32_t cp : {U'─', U'╬', U'╭', U'╳', U'▀', U'▟', U'\U0001FB00', U'\U0001FB3B', U'\uE0B0', U'\uE0B7'})
    EXPECT_TRUE(boxDrawn(cp)) << int(cp);
  // Dashed lines and everything else go to the font.
  for (char32_t cp : {U'┄', U'┋', U'╌', U'╏', U'A', U'\U0001FB3C', U'\uE0B8', U'\u24FF'}) {
    EXPECT_FALSE(boxDrawn(cp)) << int(cp);
    EXPECT_TRUE(boxSteps(cp, 0, 0, 8, 16, 1).empty());
  }
  // Powerline shapes: solid ones filled and closed, outlined ones stroked open.
  auto solid = boxSteps(U'\uE0B0', 0, 0, 8, 16, 1), open = boxSteps(U'\uE0B1', 0, 0, 8, 16, 1);
  ASSERT_EQ(solid.size(), 1u);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(solid[0].kind, boxStep::Fill);
  EXPECT_EQ(solid[0].path.back().op, boxStep::cmd::Close);
  EXPECT_EQ(open[0].kind, boxStep::Stroke);
  EXPECT_NE(open[0].path.back().op, boxStep::cmd::Close);
  auto half = boxSteps(U'\uE0B6', 0, 0, 8, 16, 1);
  ASSERT_EQ(half[0].path.size(), 4u);
  EXPECT_FLOAT_EQ(half[0].path[1].v[0], 8 - 0.5523f * 8);  // mirrored control point
}

// Through the software renderer: cells of w × h points in a row of text,
// each drawing its character in white on transparent.
ui::RGBAImage drawn(const std::u32string& line, float w, float h, float scale, int rows = 1) {
  int cols = int(line.size()) / rows;
  return ui::Render(
      [&](ui::Context& c) {
        ui::Box(c).Size(w * float(cols), h * float(rows)).Draw([&](ui::Painter& p, ui::Rect) {
          p.Fill(ui::Rect{0, 0, w * float(cols), h * float(rows)}, ui::Color{0, 0, 0, 255});
          for (size_t i = 0; i < line.size(); i++)
            drawBox(p, line[i], float(int(i) % cols) * w, float(int(i) / cols) * h, w, h, ui::Color{255, 255, 255, 255});
        });
      },
      int(std::ceil(w * float(cols))), int(std::ceil(h * float(rows))), scale);
}

// How much of the white shape covers the pixel over the window's black
// background, 0 … 255 (the green channel); -1 outside the image.
int alphaAt(const ui::RGBAImage& img, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= img.W || y >= img.H) return -1;
  return img.Pix[size_t(y * img.Stride + x * 4 + 1)];
}

TEST(BoxRender, PixelsAtEachScale) {
  // One point wide: a 1-pixel line at scale 1, 2 pixels at 1.5 and 2.
  struct {
    float scale;
    int row, width;
  } cases[] = {{1, 8, 1}, {1.5f, 12, 2}, {2, 16, 2}};
  for (const auto& c : cases) {
    auto img = drawn(U"─", 8, 17, c.scale);
    int64_t w = int64_t(std::round(8 * c.scale));
    for (int64_t x = 0; x < w; x++) {
      for (int k = 0; k < c.width; k++) EXPECT_EQ(alphaAt(img, x, c.row + k), 255) << c.scale << " x " << x;
      EXPECT_EQ(alphaAt(img, x, c.row - 1), 0) << c.scale << " x " << x;
      EXPECT_EQ(alphaAt(img, x, c.row + c.width), 0) << c.scale << " x " << x;
    }
  }
  // Shades: the colour's alpha scaled by a quarter per step.
  auto shades = drawn(U"░▒▓", 8, 16, 1);
  EXPECT_EQ(alphaAt(shades, 3, 3), 64);
  EXPECT_EQ(alphaAt(shades, 11, 3), 128);
  EXPECT_EQ(alphaAt(shades, 19, 3), 191);
}

// A frame of lines and corners at 1.5 (cells of 7.3 × 15.1 points, so cell
// edges fall inside pixels): every pixel on the lines' centre rows and
// columns is fully covered, with no gap where cells meet.
TEST(BoxRender, GridHasNoGapsAtOneAndAHalf) {
  const std::u32string grid = U"┌──┬──┐"
                              U"│  │  │"
                              U"├──┼──┤"
                              U"│  │  │"
                              U"└──┴──┘";
  const float w = 7.3f, h = 15.1f, s = 1.5f;
  auto img = drawn(grid, w, h, s, 5);
  // Centre pixel rows of the three horizontal rules and columns of the
  // three vertical ones, from one cell's geometry at that position.
  auto centreRow = [&](int r) {
    auto st = boxSteps(U'─', 0, float(r) * h, w, h, s);
    return int64_t(std::floor(st[0].y * s));
  };
  auto centreCol = [&](int col) {
    auto st = boxSteps(U'│', float(col) * w, 0, w, h, s);
    return int64_t(std::floor(st[0].x * s));
  };
  int64_t left = centreCol(0), right = centreCol(6), top = centreRow(0), bottom = centreRow(4);
  for (int r : {0, 2, 4}) {
    int64_t y = centreRow(r);
    for (int64_t x = left; x <= right + 1; x++) EXPECT_EQ(alphaAt(img, x, y), 255) << "row " << r << " x " << x;
  }
  for (int col : {0, 3, 6}) {
    int64_t x = centreCol(col);
    for (int64_t y = top; y <= bottom + 1; y++) EXPECT_EQ(alphaAt(img, x, y), 255) << "column " << col << " y " << y;
  }
}

}  // namespace
}  // namespace ruvo::plugins::terminal
