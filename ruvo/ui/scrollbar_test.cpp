/*
 * Checks scrollbar styles, thumb arithmetic and painting, first as plain numbers and then through
 * recorded frames. The geometry tests call the functions directly with resolved or default styles.
 * The painting tests run a window frame and compare the fill operations in its scene, which works
 * because the boxes they use add no fills of their own. Their views capture the settings by
 * reference, so a changed setting shows at the next frame.
 */
#include "ruvo/ui/scrollbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

// Unset sizes derive from one another: the track is the thumb plus 6 (9 gives 15) and the radius
// is half the thumb (9 gives 4.5). The thumb is cut to the track before its radius is taken, so 10
// in a track of 8 becomes 8 with radius 4. An explicit radius also clears Square.
TEST(ScrollbarStyle, ResolveTable) {
  Theme zero;
  struct Case {
    std::string name;
    ScrollbarStyle in;
    const Theme* theme;
    float thumb, track, radius, min;
    bool square;
  };
  ScrollbarStyle square;
  square.Square = true;
  ScrollbarStyle squareRadius = square;
  squareRadius.Radius = 4;
  ScrollbarStyle wide;
  wide.ThumbWidth = 10;
  wide.TrackWidth = 8;
  Theme themed;
  themed.ScrollbarWidth = 9;
  std::vector<Case> cases = {
      {"null theme", {}, nullptr, 6, 12, 3, 24, false},
      {"square", square, nullptr, 6, 12, 0, 24, true},
      {"an explicit radius wins over square", squareRadius, nullptr, 6, 12, 4, 24, false},
      {"thumb no thicker than the track", wide, nullptr, 8, 8, 4, 24, false},
      {"the theme's width", {}, &themed, 9, 15, 4.5f, 24, false},
  };
  for (const Case& k : cases) {
    ScrollbarStyle r = k.in.Resolve(k.theme);
    EXPECT_EQ(r.ThumbWidth, k.thumb) << k.name;
    EXPECT_EQ(r.TrackWidth, k.track) << k.name;
    EXPECT_EQ(r.Radius, k.radius) << k.name;
    EXPECT_EQ(r.MinLength, k.min) << k.name;
    EXPECT_EQ(r.Square, k.square) << k.name;
  }
  // Without a theme, or with one that sets no colours, the thumb colour stays unset.
  EXPECT_EQ(ScrollbarStyle{}.Resolve(nullptr).Thumb, Color{});
  EXPECT_EQ(ScrollbarStyle{}.Resolve(&zero).Thumb, Color{});
}

TEST(Scrollbar, ScrollsAndThumb) {
  // The content exceeds the view by exactly half a point, which does not count as scrolling yet.
  Scrollbar b{{0, 0, 10, 100}, false, 100, 100.5f, 0, {}};
  EXPECT_FALSE(b.Scrolls());
  b.Content = 100.6f;
  EXPECT_TRUE(b.Scrolls());
  // Long content: the minimum length; the travel is 100 - 2 × 2.
  b.Content = 100000;
  // The largest offset, which must put the thumb at the far end of its travel.
  b.Offset = b.Content - b.View;
  auto [start, len] = b.Thumb();
  EXPECT_EQ(len, 24);
  EXPECT_FLOAT_EQ(start + len, 98);  // touches the end padding
  // A travel shorter than the minimum: the thumb fills it, nothing to drag.
  Scrollbar tiny{{0, 0, 10, 20}, false, 20, 1000, 300, {}};
  EXPECT_EQ(tiny.Thumb(), (std::pair<float, float>{2, 16}));
  EXPECT_EQ(tiny.OffsetAt(2), 0);
  EXPECT_EQ(tiny.OffsetAt(50), 0);
}

// The box starts away from the origin, so an error in adding or removing its position would show.
// Horizontal without flush, the travel is 196, the thumb 49 and the free part 147. Offset 137.5 of
// 300 puts the start at 5 + 2 + 67.375 = 74.375, which must lead back to 137.5.
TEST(Scrollbar, OffsetAtInvertsThumb) {
  for (bool horizontal : {false, true})
    for (bool flush : {false, true})
      for (float offset : {0.0f, 10.0f, 137.5f, 300.0f}) {
        Scrollbar b{{5, 7, 200, 160}, horizontal, 100, 400, offset, {}};
        b.Style.Flush = flush;
        auto [start, len] = b.Thumb();
        EXPECT_NEAR(b.OffsetAt(start), offset, 1e-3) << horizontal << flush << offset;
      }
  Scrollbar b{{0, 0, 10, 100}, false, 100, 400, 0, {}};
  EXPECT_EQ(b.OffsetAt(-5), 0);
  // 2 is the end padding, where the thumb starts at offset 0. Positions before it and past the far
  // end are clamped.
  EXPECT_EQ(b.OffsetAt(2), 0);
  EXPECT_EQ(b.OffsetAt(1000), 300);
}

TEST(Scrollbar, ElementBarGeometry) {
  ScrollbarStyle s = ScrollbarStyle{}.Resolve(nullptr);  // thumb 6, track 12
  // Content taller by less than half a point: no vertical bar.
  EXPECT_FALSE(scrollBars(0x20, false, 0, 0, 100, 50, 100, 50.4, 0, 0, {}, s).vertical);
  // Both bars: the vertical track stops TrackWidth - 3 above the bottom.
  elementBars g = scrollBars(0x30, false, 0, 0, 100, 50, 400, 200, 0, 0, {}, s);
  ASSERT_TRUE(g.vertical && g.horizontal);
  // The corner is 12 - 3 = 9, so the track is 50 - 9 = 41 high and starts at x = 100 - 12 = 88.
  EXPECT_EQ(g.vTrack, (Rect{88, 0, 12, 41}));
  // The share of 50 × 37 / 200 = 9.25 is raised to the minimum of 24, and x is 88 + (12 - 6) / 2 =
  // 91.
  EXPECT_EQ(g.vThumb, (Rect{91, 2, 6, 24}));
  EXPECT_EQ(g.hTrack, (Rect{0, 38, 91, 12}));
  // Right to left: the vertical bar on the left, the horizontal thumb at the right.
  elementBars r = scrollBars(0x30, true, 0, 0, 100, 50, 400, 200, 0, 0, {}, s);
  EXPECT_EQ(r.vTrack.X, 0);
  EXPECT_EQ(r.hTrack.X, 9);
  EXPECT_FLOAT_EQ(r.hThumb.X + r.hThumb.W, 9 + 91 - 2);
  // Insets move the tracks.
  elementBars in = scrollBars(0x20, false, 0, 0, 100, 50, 100, 200, 0, 0, {1, 2, 3, 4}, s);
  // x is 100 - 2 - 12 = 86 and the height 50 - 1 - 3 = 46. The left inset plays no part, because
  // the bar is on the right.
  EXPECT_EQ(in.vTrack, (Rect{86, 1, 12, 46}));
}

// Fills recorded after the root's background.
std::vector<scene::Op> fills(const scene::Scene& s) {
  std::vector<scene::Op> out;
  for (size_t i = 1; i < s.Ops.size(); i++)
    if (s.Ops[i].Kind == scene::KindFill) out.push_back(s.Ops[i]);
  return out;
}

TEST(Scrollbar, PainterThumbGrowsAndBlendsColour) {
  Window w(200, 100);
  Scrollbar bar{{0, 0, 20, 100}, false, 100, 400, 0, {}};
  bar.Style.TrackWidth = 12;
  bar.Style.ThumbWidth = 6;
  bar.Style.Thumb = {0, 0, 0, 128};
  ScrollbarState state;
  // Runs a new frame at each call, so a change to bar or state is seen by the next paint().
  auto paint = [&] {
    w.frame([&](Context& c) { Box(c).Size(20, 100).Draw([&](Painter& p, Rect) { p.ScrollbarThumb(bar, state); }); });
    return fills(w.rt().scene);
  };
  std::vector<scene::Op> rest = paint();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].Rect, (scene::Rect{11, 2, 6, 24}));
  EXPECT_EQ(rest[0].Radii[0], 3);
  state.Dragging = true;
  std::vector<scene::Op> drag = paint();
  EXPECT_EQ(drag[0].Rect, (scene::Rect{9, 2, 8, 24}));  // 2 points toward the content
  EXPECT_EQ(drag[0].Radii[0], 4);
  // The dragged thumb would need 8 points and the track has 7, so it keeps its width of 6.
  bar.Style.TrackWidth = 7;
  EXPECT_EQ(paint()[0].Rect.W, 6);
  state.Dragging = false;
  state.Color = {255, 0, 0, 128};
  // 128 / 255 × 128 / 255 × 255 is 64.25, which rounds to 64.
  EXPECT_EQ(paint()[0].Color, (scene::Color{255, 0, 0, 64}));
  // A bar that does not scroll paints nothing.
  bar.Content = 100.5f;
  EXPECT_TRUE(paint().empty());
}

// The style sets no track colour, so a visible bar gives exactly one fill, the thumb.
TEST(Scrollbar, ElementBarsShowWhenHoveredKeptOrDragged) {
  Window w(200, 100);
  ScrollbarStyle style;
  style.Thumb = {0, 0, 0, 100};
  style.Hover = {0, 0, 0, 150};
  style.Active = {0, 0, 0, 200};
  float contentH = 80;
  bool keepBars = false;
  node* scroller = nullptr;
  auto view = [&](Context& c) {
    Element s = Scroll(c).Size(100, 50).ScrollbarStyle(style);
    if (keepBars) s.KeepScrollbars(true);
    s.Children([&] { Box(c).Size(100, contentH); });
    scroller = nodeOf(s);
  };
  w.frame(view);
  // The content of 80 exceeds the view of 50, but the pointer is elsewhere and nothing keeps the
  // bar, so it stays hidden.
  EXPECT_TRUE(fills(w.rt().scene).empty());
  EXPECT_FALSE(scroller->st->barsShown);
  keepBars = true;
  w.frame(view);
  std::vector<scene::Op> kept = fills(w.rt().scene);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Color, style.Hover);
  EXPECT_EQ(kept[0].Rect.X, 91);
  EXPECT_TRUE(scroller->st->barsShown);
  // Dragging: Active, expanded, and the thumb keeps its length as content grows.
  keepBars = false;
  // Starts a vertical drag with the content size recorded as 100 by 80. The pointer is still
  // elsewhere; the drag alone has to show the bar.
  w.peer().scrollDrag(scroller->st, 100, 80, false);
  w.frame(view);
  std::vector<scene::Op> dragged = fills(w.rt().scene);
  ASSERT_EQ(dragged.size(), 1u);
  EXPECT_EQ(dragged[0].Color, style.Active);
  EXPECT_EQ(dragged[0].Rect.W, 8);  // 6, grown by 2
  float length = dragged[0].Rect.H;
  // The length is 50 × 46 / 80 = 28.75. It has to be above the minimum, or the check below could
  // not tell a frozen length from a new one: content of 800 would give 24.
  EXPECT_GT(length, 24);
  contentH = 800;
  w.frame(view);
  ASSERT_EQ(fills(w.rt().scene).size(), 1u);
  EXPECT_EQ(fills(w.rt().scene)[0].Rect.H, length);
}

}  // namespace
}  // namespace ruvo::ui
