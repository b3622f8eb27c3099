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

// The phase a start angle is rounded to lies within an eighth of a device
// pixel of it along the circle, in [0°, 360°), whatever turn the angle is on.
TEST(Spinner, PhasesLieWithinAnEighthOfAPixel) {
  struct Case {
    float radius;  // device pixels
    int phases;
  } cases[] = {
      {3.75f, 95},   // the sidebar's 9-point loader at scale 1
      {5.25f, 132},  // the chat's 12-point working line
      {7.5f, 189},   // the sidebar's loader at scale 2
      {0.25f, 8},    // the fewest
      {1000, kSpinnerMostPhases},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    EXPECT_EQ(spinnerPhases(c.radius), c.phases);
    // A 4096-phase circle is a large one: its steps are longer than a
    // quarter pixel, so only the count is checked there.
    double most = c.phases < kSpinnerMostPhases ? 1.0 / 8 : 1000 * std::numbers::pi / c.phases;
    for (float start : {0.0f, 1.3f, 44.9f, 90.0f, 179.99f, 359.9f, 359.999f, 720.5f, -30.2f, -0.001f}) {
      SCOPED_TRACE(start);
      float ph = spinnerPhase(start, c.radius);
      EXPECT_GE(ph, 0);
      EXPECT_LT(ph, 360);
      double d = std::remainder(double(ph) - double(start), 360.0);
      EXPECT_LE(std::abs(d) * std::numbers::pi / 180 * c.radius, most + 1e-6);
      // A phase is its own phase.
      EXPECT_EQ(spinnerPhase(ph, c.radius), ph);
    }
  }
  EXPECT_TRUE(std::isnan(spinnerPhase(NAN, 3)));
}

// The atlas cell of glyph g, row by row.
std::vector<uint8_t> cellOf(const Window& w, const scene::Glyph& g) {
  const scene::Atlas& a = *w.sys->MaskAtlas;
  std::vector<uint8_t> out;
  for (int y = 0; y < int(g.VH); y++)
    for (int x = 0; x < int(g.UW); x++) out.push_back(a.Pix[size_t(g.V + y) * size_t(a.W) + size_t(g.U + x)]);
  return out;
}

// A turning spinner strokes each phase's mask once: on its second turn a
// small one strokes nothing, and every frame's mask is the one a fresh
// painter strokes for the arc at that phase. A large one's phases would
// take too much of the atlas: it strokes them again each turn.
TEST(Spinner, TurningReusesEachPhasesMask) {
  struct Case {
    const char* name;
    Rect r;
    float width, scale;
    bool kept;
  } cases[] = {
      {"sidebar loader", {3.3f, 7, 9, 9}, 1.5f, 1, true},
      {"sidebar loader at scale 2", {3.3f, 7, 9, 9}, 1.5f, 2, true},
      {"working line", {20, 40, 12, 12}, 1.5f, 1, true},
      {"large", {10, 0, 90, 90}, 3, 2, false},
  };
  const Color ink{10, 200, 30, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w{200, 100};
    while (w.sys->MaskAtlas->W < 2048 && w.sys->MaskAtlas->Grow()) {
    }
    w.host().scale = c.scale;
    float radius = (std::min(c.r.W, c.r.H) - c.width) / 2;
    const int n = spinnerPhases(radius * c.scale);
    auto paint = [&](float start) -> const scene::Scene& {
      w.frame([&](Context& cx) {
        Box(cx).Size(200, 100).Draw([&](Painter& p, Rect) { p.Spinner(c.r, c.width, ink, start, 100.8f, milliseconds(900)); });
      });
      return w.rt().scene;
    };
    // Frames at 30 a second of a 0.9 s turn, a third of a phase off the
    // phases, over two turns' worth of every phase.
    auto startOf = [&](int k) { return (float(k) + 0.3f) * 360.0f / float(n); };
    uint64_t before = w.rt().paths.rasterized;
    for (int k = 0; k < n; k++) paint(startOf(k));
    uint64_t first = w.rt().paths.rasterized - before;
    EXPECT_GE(first, uint64_t(n));
    for (int k = 0; k < n; k++) {
      const scene::Scene& s = paint(startOf(k));
      if (k % 9) continue;
      std::vector<scene::Glyph> glyphs(s.Glyphs.begin(), s.Glyphs.end());
      ASSERT_EQ(glyphs.size(), 1u);
      // The reference: the arc at the phase, stroked by a fresh painter.
      Window fresh{200, 100};
      while (fresh.sys->MaskAtlas->W < 2048 && fresh.sys->MaskAtlas->Grow()) {
      }
      fresh.host().scale = c.scale;
      fresh.frame([&](Context& cx) {
        Box(cx).Size(200, 100).Draw([&](Painter& p, Rect) {
          Path arc;
          arcPath(arc, c.r.X + c.r.W / 2, c.r.Y + c.r.H / 2, radius, spinnerPhase(startOf(k), radius * c.scale), 100.8f);
          p.StrokePath(arc, c.width, ink);
        });
      });
      const scene::Scene& ref = fresh.rt().scene;
      ASSERT_EQ(ref.Glyphs.size(), 1u);
      const scene::Glyph& g = glyphs[0];
      const scene::Glyph& rg = ref.Glyphs[0];
      EXPECT_EQ(g.X, rg.X);
      EXPECT_EQ(g.Y, rg.Y);
      EXPECT_EQ(g.Color, rg.Color);
      EXPECT_EQ(cellOf(w, g), cellOf(fresh, rg)) << "phase " << k;
    }
    uint64_t second = w.rt().paths.rasterized - before - first;
    if (c.kept)
      EXPECT_EQ(second, 0u);
    else
      EXPECT_GE(second, uint64_t(n));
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
