#include "internal/screens/chrome/reorder.h"

#include <gtest/gtest.h>

namespace nadro::screens::chrome {
namespace {

using Order = std::vector<std::string>;

std::string same(const std::string& k) { return k; }

// One frame of a tab drag of "b" in a, b, c: the movement of this frame.
struct Frame {
  float move;
  float shown;  // the offset the element is drawn at
  Order order;  // the order after the frame
};

TEST(Reorder, TabFollowsThePointerAndSwapsPastHalfTheNeighbour) {
  // Neighbours 40 wide: a swap needs more than (2 + 40) / 2 = 21.
  const reorder::Widths widths = {{"a", 40}, {"b", 30}, {"c", 40}};
  struct Case {
    std::string name;
    std::vector<Frame> frames;
  };
  for (const Case& tc : std::vector<Case>{
           {"under the threshold stays put",
            {{2, 0, {"a", "b", "c"}}, {2.9f, 0, {"a", "b", "c"}}, {-4, 0, {"a", "b", "c"}}}},
           {"the threshold passed, the element jumps to all of the movement",
            {{3, 0, {"a", "b", "c"}}, {3, 6, {"a", "b", "c"}}, {10, 16, {"a", "b", "c"}}}},
           {"exactly half is not enough, past it swaps",
            {{21, 21, {"a", "b", "c"}}, {0.5f, 21.5f, {"a", "c", "b"}}, {0, -20.5f, {"a", "c", "b"}}}},
           {"dragging back swaps again",
            {{22, 22, {"a", "c", "b"}}, {-2, -22, {"a", "b", "c"}}, {-20, 0, {"a", "b", "c"}}}},
           {"to the left",
            {{-25, -25, {"b", "a", "c"}}, {0, 17, {"b", "a", "c"}}}},
       }) {
    SCOPED_TRACE(tc.name);
    reorder r;
    for (const Frame& f : tc.frames) {
      r.held = false;
      EXPECT_FLOAT_EQ(r.step(true, f.move, "b", "h", false, {"a", "b", "c"}, widths, same), f.shown);
      EXPECT_TRUE(r.held);
      EXPECT_EQ(r.order, f.order);
    }
    EXPECT_EQ(r.start, (Order{"a", "b", "c"}));
  }
}

TEST(Reorder, NeighbourWithoutAWidthIsNeverPassed) {
  reorder r;
  const reorder::Widths widths = {{"g:a", 80}};  // "g:c" was never drawn
  r.step(true, 200, "g:b", "b", true, {"a", "b", "c"}, widths, [](const std::string& h) { return "g:" + h; });
  EXPECT_EQ(r.order, (Order{"a", "b", "c"}));
  EXPECT_FLOAT_EQ(r.dx, 200);
  // The known neighbour on the other side is passed (gap 6 between groups):
  // more than (6 + 80) / 2 back from 200.
  r.step(true, -245, "g:b", "b", true, {"a", "b", "c"}, widths, [](const std::string& h) { return "g:" + h; });
  EXPECT_EQ(r.order, (Order{"b", "a", "c"}));
  EXPECT_FLOAT_EQ(r.dx, -45 + 86);
}

TEST(Reorder, ReleaseAndNewPresses) {
  reorder r;
  const reorder::Widths widths = {{"a", 40}, {"b", 40}};
  // Not dragged: nothing happens.
  EXPECT_EQ(r.step(false, 50, "a", "h", false, {"a", "b"}, widths, same), 0);
  EXPECT_TRUE(r.key.empty());
  EXPECT_FALSE(r.held);
  // A press is remembered but below the threshold it swallows no click.
  r.step(true, 1, "a", "h", false, {"a", "b"}, widths, same);
  EXPECT_EQ(r.key, "a");
  EXPECT_FALSE(r.swallowClick("a"));
  // Past it, the click that ends the drag is swallowed, once.
  r.step(true, 10, "a", "h", false, {"a", "b"}, widths, same);
  EXPECT_TRUE(r.dragging);
  EXPECT_FALSE(r.swallowClick("b"));
  EXPECT_TRUE(r.swallowClick("a"));
  EXPECT_FALSE(r.swallowClick("a"));
  // A press on another element starts over.
  r.step(true, 3, "b", "h", false, {"a", "b"}, widths, same);
  EXPECT_EQ(r.key, "b");
  EXPECT_FALSE(r.dragging);
  EXPECT_FLOAT_EQ(r.raw, 3);
}

}  // namespace
}  // namespace nadro::screens::chrome
