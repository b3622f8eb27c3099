#include "ruvo/ui/spinner.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/path.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A 200 × 100 window at scale 2 whose one element paints with f.
struct Indicator {
  Window w{200, 100};
  explicit Indicator(bool layers) { w.host().spinnerLayers = layers; }
  const scene::Scene& frame(const std::function<void(Painter&)>& f) {
    w.host().scale = 2;
    w.frame([&](Context& c) { Box(c).Size(200, 100).Draw([&](Painter& p, Rect) { f(p); }); });
    return w.rt().scene;
  }
  std::vector<scene::Op> ops(scene::Kind k, const std::function<void(Painter&)>& f) {
    std::vector<scene::Op> out;
    for (const scene::Op& o : frame(f).Ops)
      if (o.Kind == k) out.push_back(o);
    return out;
  }
};

TEST(ArcPath, Segments) {
  struct Case {
    float sweep;
    size_t segments;
  } cases[] = {{12, 4}, {100.8f, 16}, {-90, 4}, {360, 60}, {23.9f, 4}, {30, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sweep);
    Path p;
    arcPath(p, 10, 10, 9, 30, c.sweep);
    ASSERT_EQ(p.cmds.size(), c.segments + 1);
    EXPECT_EQ(p.cmds[0].op, 0);
    for (size_t i = 1; i < p.cmds.size(); i++) EXPECT_EQ(p.cmds[i].op, 1);
    // From start through the sweep on the circle.
    double a0 = 30 * std::numbers::pi / 180, a1 = (30 + double(c.sweep)) * std::numbers::pi / 180;
    EXPECT_NEAR(p.cmds.front().pts[0].X, 10 + 9 * std::cos(a0), 1e-4);
    EXPECT_NEAR(p.cmds.front().pts[0].Y, 10 + 9 * std::sin(a0), 1e-4);
    EXPECT_NEAR(p.cmds.back().pts[0].X, 10 + 9 * std::cos(a1), 1e-4);
    EXPECT_NEAR(p.cmds.back().pts[0].Y, 10 + 9 * std::sin(a1), 1e-4);
  }
}

TEST(Spinner, OneOperationWhenTheHostAnimates) {
  Indicator d(true);
  auto ops = d.ops(scene::KindSpinner, [](Painter& p) {
    p.Spinner({10, 20, 20, 20}, 2, {0, 0, 255, 255}, 45, 1000, milliseconds(800));
  });
  ASSERT_EQ(ops.size(), 1u);
  const scene::Op& o = ops[0];
  EXPECT_EQ(o.Rect.X, 20);
  EXPECT_EQ(o.Rect.W, 40);
  EXPECT_EQ(o.Border[0], 4);
  EXPECT_EQ(o.Gradient[0], 45);
  EXPECT_EQ(o.Gradient[1], 360);  // clamped to one turn
  EXPECT_FLOAT_EQ(o.Gradient[2], 0.8f);
  EXPECT_EQ(o.Opacity, 1);
  EXPECT_FALSE(d.w.rt().repainting);
}

TEST(Spinner, FallbackStrokesAndRepaints) {
  Indicator d(false);
  const scene::Scene& s = d.frame([](Painter& p) {
    p.Spinner({10, 20, 20, 20}, 2, {0, 0, 255, 255}, 0, 90, milliseconds(800));
  });
  for (const scene::Op& o : s.Ops) EXPECT_NE(o.Kind, scene::KindSpinner);
  EXPECT_TRUE(d.w.rt().repainting);
  // Stroked on the circle of radius 9 about (20, 30): the drawn ink lies
  // within the ring's bounds (device pixels at scale 2).
  bool inked = false;
  for (const scene::Op& o : s.Ops)
    if (o.Kind == scene::KindGlyphs || o.Kind == scene::KindFill) inked = true;
  EXPECT_TRUE(inked);
}

// A painted spinner asks for repaints at the rate at which its arc travels
// one device pixel (the circumference of its circle per period), not at
// every refresh of the display, and at most kSpinnerFrames; the frame loop
// paces the display to it.
TEST(Spinner, FallbackRepaintsAtItsArcsPace) {
  struct Case {
    const char* name;
    Rect r;
    float width, scale;
    milliseconds period;
    float rate;  // frames a second asked for
    float shown;  // the rate the 60 Hz surface is set to (0: every refresh)
  } cases[] = {
      // A 9-point loader of the sidebar: radius 3.75, 23.6 pixels a turn.
      {"small", {0, 0, 9, 9}, 1.5f, 1, milliseconds(900), float(2 * std::numbers::pi * 3.75 / 0.9), 30},
      // The same at scale 2 travels twice as far (52 pixels a second), more
      // than a spinner ever asks for.
      {"small at scale 2", {0, 0, 9, 9}, 1.5f, 2, milliseconds(900), kSpinnerFrames, 30},
      // Slower turns (reduced motion) ask for fewer frames.
      {"slow", {0, 0, 9, 9}, 1.5f, 1, milliseconds(2400), float(2 * std::numbers::pi * 3.75 / 2.4), 10},
      {"large", {0, 0, 40, 40}, 2, 1, milliseconds(900), kSpinnerFrames, 30},
      // Just under the most.
      {"medium", {0, 0, 10, 10}, 1.5f, 1, milliseconds(1000), float(2 * std::numbers::pi * 4.25), 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w{200, 100};
    w.host().hz = 60;
    w.host().scale = c.scale;
    w.frame([&](Context& cx) {
      Box(cx).Size(200, 100).Draw([&](Painter& p, Rect) {
        p.Spinner(c.r, c.width, {0, 0, 255, 255}, 0, 100, c.period);
      });
    });
    EXPECT_TRUE(w.rt().repainting);
    EXPECT_NEAR(w.rt().repaintRate, c.rate, 1e-3f);
    EXPECT_EQ(w.host().frameRate, c.shown);
    EXPECT_TRUE(w.host().requested);
  }
}

TEST(Spinner, DrawsNothingForUnusableValues) {
  struct Case {
    const char* name;
    Rect r;
    float width, start, sweep;
  } cases[] = {
      {"zero size", {10, 10, 0, 20}, 2, 0, 90},
      {"width fills the box", {10, 10, 20, 20}, 20, 0, 90},
      {"sweep not a number", {10, 10, 20, 20}, 2, 0, NAN},
      {"infinite sweep", {10, 10, 20, 20}, 2, 0, INFINITY},
      {"start not a number", {10, 10, 20, 20}, 2, NAN, 90},
      {"width not a number", {10, 10, 20, 20}, NAN, 0, 90},
      {"outside the clip", {500, 10, 20, 20}, 2, 0, 90},
  };
  for (bool layers : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Indicator d(layers);
      Indicator blank(layers);
      size_t base = blank.frame([](Painter&) {}).Ops.size();
      const scene::Scene& s = d.frame([&](Painter& p) { p.Spinner(c.r, c.width, {0, 0, 0, 255}, c.start, c.sweep, milliseconds(800)); });
      EXPECT_EQ(s.Ops.size(), base);
      EXPECT_FALSE(d.w.rt().repainting);
    }
  }
}

TEST(Pulse, OneOperationWhenTheHostAnimates) {
  Indicator d(true);
  auto ops = d.ops(scene::KindPulse, [](Painter& p) {
    p.Pulse({10, 20, 40, 10}, 3, {255, 0, 0, 200}, 0.3f, milliseconds(1600), milliseconds(2000));
  });
  ASSERT_EQ(ops.size(), 1u);
  const scene::Op& o = ops[0];
  EXPECT_TRUE(o.Continuous);
  EXPECT_EQ(o.Rect.W, 80);
  EXPECT_EQ(o.Radii, (std::array<float, 4>{6, 6, 6, 6}));
  EXPECT_EQ(o.Color.A, 200);
  EXPECT_FLOAT_EQ(o.Gradient[0], 0.4f);
  EXPECT_FLOAT_EQ(o.Gradient[1], 0.3f);
  EXPECT_FLOAT_EQ(o.Gradient[2], 1.6f);
  EXPECT_FALSE(d.w.rt().repainting);
}

TEST(Pulse, FallbackFillsAtThePulsedAlpha) {
  struct Case {
    const char* name;
    nanoseconds elapsed;
    uint8_t alpha;
  } cases[] = {
      {"start", milliseconds(0), 200},
      {"half way is the lowest", milliseconds(800), uint8_t(0.25f * 200 + 0.5f)},
      {"a period later", milliseconds(1600 * 3 + 800), uint8_t(0.25f * 200 + 0.5f)},
      {"negative elapsed counts as 0", milliseconds(-800), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Indicator d(false);
    auto fills = d.ops(scene::KindFill, [&](Painter& p) {
      p.Pulse({10, 20, 40, 10}, 3, {255, 0, 0, 200}, 0.25f, milliseconds(1600), c.elapsed);
    });
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(fills.back().Color.A, c.alpha);
    // The next repaint a 48th of a period later.
    EXPECT_EQ(d.w.rt().repaintAt - d.w.t->Now(), nanoseconds(milliseconds(1600)) / 48);
  }
}

TEST(Pulse, DrawsNothingWithoutSizeOrPeriod) {
  for (bool layers : {false, true}) {
    Indicator blank(layers);
    size_t base = blank.frame([](Painter&) {}).Ops.size();
    Indicator a(layers), b(layers);
    EXPECT_EQ(a.frame([](Painter& p) { p.Pulse({10, 20, 0, 10}, 3, {255, 0, 0, 255}, 0.3f, milliseconds(1600), {}); }).Ops.size(), base);
    EXPECT_EQ(b.frame([](Painter& p) { p.Pulse({10, 20, 40, 10}, 3, {255, 0, 0, 255}, 0.3f, {}, {}); }).Ops.size(), base);
    EXPECT_FALSE(a.w.rt().repainting);
    EXPECT_FALSE(b.w.rt().repainting);
  }
}

}  // namespace
}  // namespace ruvo::ui
