#include "internal/logic/panel_drag.h"

#include <gtest/gtest.h>

#include <limits>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

TEST(PanelDrag, LoadsWithinBounds) {
  testkv::MapStorage kv;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* stored;
    int kind;
    double want;
  } cases[] = {
      {" 300 ", 0, 300}, {"900", 0, 250}, {"abc", 0, 250}, {"", 0, 250}, {"inf", 1, 250},
      {"0.5", 2, 0.5},   {"0", 2, 0.4},   {"nan", 2, 0.4},
  };
  for (const auto& c : cases) {
    kv.m["k"] = c.stored;
    double def = c.kind == 2 ? 0.4 : 250;
    double max = c.kind == 1 ? inf : (c.kind == 2 ? 1 : 600);
    PanelDrag p(kv, "k", c.kind, "right", def, c.kind == 2 ? 0 : 100, max);
    EXPECT_EQ(p.Value(), c.want) << c.stored << " kind " << c.kind;
  }
}

TEST(PanelDrag, DragClampsAndStores) {
  testkv::MapStorage kv;
  auto right = NewPanelWidth(kv, "w", "right", 250, 100, 400);
  right.Move(1000);  // not dragging: ignored
  right.End();
  EXPECT_EQ(kv.sets, 0);
  right.Begin(10, 0);
  right.Move(60.6);
  EXPECT_DOUBLE_EQ(right.Value(), 300.6);
  right.Move(9999);
  EXPECT_EQ(right.Value(), 400);
  right.Move(40.4);
  right.End();
  EXPECT_EQ(kv.m.at("w"), "280");
  EXPECT_FALSE(right.Dragging());

  auto left = NewPanelWidth(kv, "l", "left", 250, 100, 400);
  left.Begin(100, 0);
  left.Move(150);
  EXPECT_EQ(left.Value(), 200);
  auto height = NewPanelHeight(kv, "h", 200, 50, 300);
  height.Begin(0, 0);
  height.Move(-30);
  EXPECT_EQ(height.Value(), 230);

  auto split = NewSplitFraction(kv, "s", 0.5, 0.2, 0.8);
  split.Begin(0, 1000);
  split.Move(123);
  split.End();
  EXPECT_EQ(kv.m.at("s"), "0.3770");
  EXPECT_EQ(DragSplitFraction(0.5, 100, 0, 0, 1), 0.5);
  EXPECT_EQ(DragSplitFraction(0.5, -900, 1000, 0.2, 0.8), 0.8);
}

}  // namespace
}  // namespace nadro::logic
