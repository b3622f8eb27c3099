#include "ruvo/internal/platform/window.h"

#include <gtest/gtest.h>

namespace ruvo::platform {
namespace {

TEST(Flyout, GravitiesBySide) {
  struct Case {
    uint8_t side, align;
    Flyout::GravityInfo want;
  };
  const Case cases[] = {
      {0, 0, {{-1, 1}, {-1, -1}, 0, 8}},
      {1, 1, {{0, -1}, {0, 1}, 0, -8}},
      {2, 2, {{1, 1}, {-1, 1}, 8, 0}},
      {3, 0, {{-1, -1}, {1, -1}, -8, 0}},
      {9, 1, {{0, 1}, {0, -1}, 0, 8}},
  };
  for (const auto& c : cases) {
    Flyout f;
    f.Side = c.side;
    f.Align = c.align;
    f.Gap = 8;
    auto g = f.Gravities();
    EXPECT_EQ(g.Anchor, c.want.Anchor) << int(c.side);
    EXPECT_EQ(g.Flyout, c.want.Flyout) << int(c.side);
    EXPECT_EQ(g.OffsetX, c.want.OffsetX);
    EXPECT_EQ(g.OffsetY, c.want.OffsetY);
  }
}

TEST(Flyout, PlaceBelowCentredAndFlip) {
  Flyout f;
  f.Align = 1;
  f.Gap = 4;
  Rect work{0, 0, 1000, 800};
  // Fits below: centred under the anchor, gap below it.
  auto p = f.Place({100, 100, 40, 20}, {200, 100}, work);
  EXPECT_EQ(p.Frame, (Rect{20, 124, 200, 100}));
  EXPECT_FALSE(p.FlippedX);
  EXPECT_FALSE(p.FlippedY);
  // Near the bottom: flips above, reports the vertical flip.
  p = f.Place({100, 750, 40, 20}, {200, 100}, work);
  EXPECT_EQ(p.Frame, (Rect{20, 646, 200, 100}));
  EXPECT_TRUE(p.FlippedY);
  // Near the left edge: shifted into the work area, not flipped.
  p = f.Place({0, 100, 40, 20}, {200, 100}, work);
  EXPECT_EQ(p.Frame.X, 0);
  EXPECT_FALSE(p.FlippedX);
}

TEST(Flyout, PlaceLargerThanWorkAreaAndExhausted) {
  Flyout f;
  Rect work{10, 20, 300, 200};
  auto p = f.Place({50, 50, 10, 10}, {500, 400}, work);
  EXPECT_EQ(p.Frame, (Rect{10, 20, 300, 200}));
  // A work area of no height leaves a height of 1.
  p = f.Place({50, 50, 10, 10}, {100, 100}, {0, 0, 300, 0});
  EXPECT_EQ(p.Frame.Height, 1);
  EXPECT_EQ(p.Frame.Y, 0);
}

TEST(Flyout, IntegerDivisionTruncatesTowardZero) {
  Flyout f;
  f.Align = 1;
  auto p = f.Place({0, 0, 5, 5}, {3, 3}, {-100, -100, 200, 200});
  // 5*(0+1)/2 = 2, 3*(0+1)/2 = 1.
  EXPECT_EQ(p.Frame.X, 1);
}

TEST(WorkAreaFor, LargestOverlapThenNearestThenFirst) {
  Display a{1, "a", {0, 0, 1000, 800}, {0, 25, 1000, 775}, 1, 0, true, true};
  Display b{2, "b", {1200, 0, 1000, 800}, {1200, 0, 1000, 800}, 1, 0, false, false};
  std::vector<Display> ds{a, b};
  EXPECT_EQ(WorkAreaFor({950, 100, 400, 100}, ds), b.WorkArea);  // 150 wide on b, 50 on a
  EXPECT_EQ(WorkAreaFor({1010, 100, 100, 100}, ds), a.WorkArea);  // in the gap, nearer a
  EXPECT_EQ(WorkAreaFor({1110, 100, 100, 100}, ds), b.WorkArea);  // in the gap, nearer b
  Display c = a;
  c.ID = 3;
  c.WorkArea = {0, 0, 1000, 800};
  EXPECT_EQ(WorkAreaFor({10, 100, 10, 10}, {a, c}), a.WorkArea);  // equal overlap: first
  EXPECT_EQ(WorkAreaFor({0, 0, 10, 10}, {}), Rect{});
}

}  // namespace
}  // namespace ruvo::platform
