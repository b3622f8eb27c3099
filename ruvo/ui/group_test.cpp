/*
 * Checks, by counting operations in the finished scene, when a translucent group is painted
 * directly and when it goes through a layer. A layered group shows up as an image operation whose
 * own scene holds the fills; a directly painted one leaves its fills in the frame with the opacity
 * on each. The tests build frames through a shared helper that fixes the scale at 1, and some run
 * a second frame to see the decision carried over.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

constexpr Color kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

size_t count(const scene::Scene& s, uint8_t kind) {
  size_t n = 0;
  for (const scene::Op& o : s.Ops) n += o.Kind == kind;
  return n;
}

// Returns a reference to the window's live scene, not a copy, so finish checking one frame before
// building the next.
const scene::Scene& frame(Window& w, const std::function<void(Context&)>& f) {
  w.host().scale = 1;
  w.frame([&](Context& c) { Box(c).Padding({10}).Children([&] { f(c); }); });
  return w.rt().scene;
}

TEST(GroupOpacity, SideBySideChildrenArePaintedDirectly) {
  Window w(300, 100);
  auto view = [](Context& c) {
    Row(c).Opacity(0.5f).Children([&] {
      for (int i = 0; i < 3; i++) Box(c).Size(20, 20).Background(kRed);
    });
  };
  // The second frame checks that the decision to paint directly holds when the earlier answer is
  // reused.
  for (int f = 0; f < 2; f++) {
    const scene::Scene& s = frame(w, view);
    EXPECT_EQ(count(s, scene::KindImage), 0u) << f;
    size_t fills = 0;
    for (const scene::Op& o : s.Ops)
      if (o.Kind == scene::KindFill && o.Color == scene::Color{255, 0, 0, 255}) {
        fills++;
        EXPECT_EQ(o.Opacity, 0.5f);
      }
    EXPECT_EQ(fills, 3u) << f;
  }
}

TEST(GroupOpacity, OverlappingGroupIsTakenBackThenLayeredAtOnce) {
  Window w(300, 100);
  int runs = 0;
  auto view = [&](Context& c) {
    // The red child lies wholly on the blue background, so the two fills overlap and the group
    // cannot be painted directly.
    Box(c).Size(60, 30).Opacity(0.5f).Background(kBlue).Children([&] {
      Box(c).Size(20, 10).Background(kRed).Draw([&](Painter&, Rect) { runs++; });
    });
  };
  const scene::Scene& s = frame(w, view);
  EXPECT_EQ(runs, 2) << "painted directly, then into the layer";
  EXPECT_EQ(count(s, scene::KindFill), 1u) << "only the root's background stays in the frame";
  ASSERT_EQ(count(s, scene::KindImage), 1u);
  const scene::Op& img = s.Ops.back();
  EXPECT_EQ(img.Kind, scene::KindImage);
  EXPECT_EQ(img.Opacity, 0.5f);
  ASSERT_TRUE(img.Image && img.Image->Scene);
  size_t inside = 0;
  for (const scene::Op& o : img.Image->Scene->Ops)
    if (o.Kind == scene::KindFill) {
      inside++;
      EXPECT_EQ(o.Opacity, 1) << "full opacity inside the layer";
    }
  EXPECT_GT(inside, 0u) << "the group's fills are in the layer";
  // The group is now marked as grouped, so paintGroup goes straight to the layer and the draw
  // callback runs once instead of twice.
  runs = 0;
  const scene::Scene& again = frame(w, view);
  EXPECT_EQ(runs, 1) << "layered at once";
  EXPECT_EQ(count(again, scene::KindImage), 1u);
}

TEST(GroupOpacity, OverlapRules) {
  struct Case {
    std::string name;
    std::function<void(Context&)> children;
    bool layered;
  };
  std::vector<Case> cases = {
      {"rectangles sharing an edge",
       [](Context& c) {
         // Stacked in a column, the boxes span 0..10 and 10..20: they touch at 10 but their
         // interiors do not meet.
         Box(c).Size(20, 10).Background(kRed);
         Box(c).Size(20, 10).Background(kBlue);
       },
       false},
      {"33 small separate operations count as overlap",
       [](Context& c) {
         // None of these boxes touch; the count alone forces the layer. Boxes and margins take 33
         // * 3 = 99 points, within the window's 200, so clipping does not lower the count.
         for (int i = 0; i < 33; i++) Box(c).Size(2, 2).Margin({0, 0, 1, 0}).Background(kRed);
       },
       true},
      {"32 do not",
       [](Context& c) {
         for (int i = 0; i < 32; i++) Box(c).Size(2, 2).Margin({0, 0, 1, 0}).Background(kRed);
       },
       false},
  };
  for (const Case& k : cases) {
    // A new window for each case keeps the grouped answer of one case from reaching the next.
    Window w(300, 200);
    const scene::Scene& s = frame(w, [&](Context& c) { Column(c).Opacity(0.5f).Children([&] { k.children(c); }); });
    EXPECT_EQ(count(s, scene::KindImage), k.layered ? 1u : 0u) << k.name;
  }
}

TEST(GroupOpacity, WhollyClippedGroupDrawsNothing) {
  Window w(300, 100);
  const scene::Scene& s = frame(w, [](Context& c) {
    Box(c).Size(50, 50).Clip().Children([&] {
      // The margin of 200 pushes the group out of the 50-point clip, and Shrink(0) keeps its size
      // from giving way to make it fit.
      Box(c).Size(30, 30).Margin({200, 0, 0, 0}).Shrink(0).Opacity(0.5f).Background(kBlue).Children([&] {
        Box(c).Size(10, 10).Background(kRed);
      });
    });
  });
  EXPECT_EQ(count(s, scene::KindImage), 0u);
  for (const scene::Op& o : s.Ops) EXPECT_NE(o.Color, (scene::Color{255, 0, 0, 255}));
}

TEST(GroupOpacity, PoseFadeDims) {
  Window w(300, 100);
  w.host().scale = 1;
  Pose p{};
  auto view = [&](Context& c) {
    Box(c).Size(50, 20).Background(kRed).AnimatePose(
        p, {.Duration = std::chrono::milliseconds(100), .Ease = Linear});
  };
  // A first frame with the default pose gives the fade a starting point to animate from.
  w.t->clock.Advance(std::chrono::milliseconds(16));
  w.frame(view);
  p = {.Fade = 1};
  w.t->clock.Advance(std::chrono::milliseconds(16));
  w.frame(view);
  // 50 of 100 ms on a linear curve is a fade of 0.5, which leaves an opacity of 1 - 0.5 = 0.5.
  w.t->clock.Advance(std::chrono::milliseconds(50));
  w.peer().repaintFrame(300, 100, 1);
  // Stays at -1 when no red fill is found, so a missing box fails the check as well.
  float seen = -1;
  for (const scene::Op& o : w.rt().scene.Ops)
    if (o.Kind == scene::KindFill && o.Color == scene::Color{255, 0, 0, 255}) seen = o.Opacity;
  EXPECT_FLOAT_EQ(seen, 0.5f) << "half-way through fading out";
}

}  // namespace
}  // namespace ruvo::ui
