#include "internal/kit/basic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/kit/kit_test_fixture.h"
#include "internal/motion/motion.h"

namespace nadro::kit {
namespace {

using namespace std::chrono_literals;

std::vector<ruvo::scene::Op> opsOf(Win& w, uint8_t kind) {
  std::vector<ruvo::scene::Op> out;
  if (!w.host().last) return out;
  for (const auto& op : w.host().last->Ops)
    if (op.Kind == kind) out.push_back(op);
  return out;
}

TEST(Clamp, BoundsAndCrossedBounds) {
  struct Case {
    float v, lo, hi, want;
  } cases[] = {{5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {5, 10, 0, 10}};
  for (const Case& c : cases) EXPECT_EQ(Clamp(c.v, c.lo, c.hi), c.want) << c.v << " " << c.lo << " " << c.hi;
}

TEST(Loader, StrokeBySizeAndPhase) {
  struct Case {
    float size, stroke;
    bool reduced;
    Duration period;
  } cases[] = {{24, 2, false, 900ms}, {23.9f, 1.5f, false, 900ms}, {30, 2, true, 2400ms}};
  for (const Case& k : cases) {
    Win w(100, 100, k.reduced);
    w.host().spinnerLayers = true;
    // 0.45 s past the kit's start: half a turn at 0.9 s a turn.
    w.t->now = StartTime() + 450ms;
    w.show([&](Context& c) { Loader(c, k.size, Color(1, 2, 3, 255)); });
    auto ops = opsOf(w, ruvo::scene::KindSpinner);
    ASSERT_EQ(ops.size(), 1u) << k.size;
    EXPECT_EQ(ops[0].Border[0], k.stroke) << k.size;
    EXPECT_FLOAT_EQ(ops[0].Gradient[0], 360 * (0.45f / std::chrono::duration<float>(k.period).count())) << k.size;
    EXPECT_FLOAT_EQ(ops[0].Gradient[1], 100.8f);
    EXPECT_FLOAT_EQ(ops[0].Gradient[2], std::chrono::duration<float>(k.period).count());
    EXPECT_THAT(w.nodes(ui::RoleProgress), ::testing::SizeIs(1));
  }
  // Before the kit's start the phase stays on the turn (a floor remainder).
  Win w(100, 100);
  w.host().spinnerLayers = true;
  w.t->now = StartTime() - 225ms;
  w.show([&](Context& c) { Loader(c, 24, Color(1, 2, 3, 255)); });
  auto ops = opsOf(w, ruvo::scene::KindSpinner);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_FLOAT_EQ(ops[0].Gradient[0], 270);
}

TEST(RebuildStep, AlignedOnTheKitStart) {
  Win w;
  w.t->now = StartTime() + 2250ms;
  w.show([&](Context& c) { RebuildStep(c, 1s); });
  EXPECT_EQ(w.host().afterAt - w.t->now, 750ms);
  w.show([&](Context& c) {
    EXPECT_THROW(RebuildStep(c, 0s), ui::Misuse);
    EXPECT_THROW(RebuildStep(c, -1s), ui::Misuse);
  });
}

TEST(Pulse, StillAsksNothing) {
  Win w;
  w.t->now = StartTime() + 10s;
  float still = 0, moving = 0;
  w.show([&](Context& c) {
    Frame f = FrameOf(c);
    f.Still = true;
    still = Pulse(c, f, f.Now - 800ms);
  });
  EXPECT_EQ(still, 1);
  EXPECT_EQ(w.host().afterAt, Time{});
  w.show([&](Context& c) {
    Frame f = FrameOf(c);
    moving = Pulse(c, f, f.Now - 800ms);
  });
  EXPECT_FLOAT_EQ(moving, 0.35f);
  // The next 1/30 s step after the kit's start: 10 s is one, so a whole step.
  EXPECT_EQ(w.host().afterAt - w.t->now, Duration(33'333'333) - Duration(Duration(10s).count() % 33'333'333));
}

TEST(StatusDot, ColoursAndMarks) {
  const theme::Theme& t = theme::Default();
  struct Case {
    const char* word;
    Color colour;
    float glow;
  } cases[] = {{"done", t.AccentDim, 5},  {"working", t.AccentDim, 0}, {"blocked", t.Warn, 6},
               {"waiting", t.Warn, 6},    {"error", t.Danger, 0},      {"Done", t.InkFaint, 0},
               {"", t.InkFaint, 0}};
  for (const Case& k : cases) {
    auto [col, glow] = StatusDotColor(t, k.word);
    EXPECT_EQ(col, k.colour) << k.word;
    EXPECT_EQ(glow, k.glow) << k.word;
  }
  // "Done" is the faint 7-point dot without a glow; an empty gutter word
  // builds nothing at all.
  Win w(100, 100);
  ui::Rect dot;
  bool gutterBuilt = true;
  w.show([&](Context& c) {
    ui::Row(c).Children([&] { dot = StatusDot(c, "Done").Bounds(); });
    ui::Box(c).Size(50, 20).Children([&] {
      GutterMark(c, "", 0);
      gutterBuilt = false;
    });
  });
  w.t->Frame();  // the dot's bounds as laid out
  EXPECT_EQ(dot.W, 7);
  EXPECT_EQ(dot.H, 7);
  EXPECT_TRUE(opsOf(w, ruvo::scene::KindShadow).empty());
  EXPECT_FALSE(gutterBuilt);
}

TEST(Frosted, FillsAndText) {
  struct Case {
    const char* name;
    Frosted f;
    std::array<float, 4> radii;
    size_t roundFills;  // fills with these radii
    size_t total;       // operations of any kind beyond the window's own
  } cases[] = {
      {"nothing", Frosted(0, Color()), {8, 8, 8, 8}, 0, 0},
      {"uniform", Frosted(0, Color(10, 20, 30, 200)), {8, 8, 8, 8}, 1, 1},
      {"path", Frosted(0, Color(10, 20, 30, 200)), {8, 8, 0, 0}, 0, 1},
  };
  Win bare(100, 100);
  bare.show([&](Context& c) { ui::Box(c).Size(60, 40); });
  const size_t base = bare.host().last->Ops.size();
  for (auto& k : cases) {
    Win w(100, 100);
    auto m = std::make_shared<Frosted>(k.f);
    w.show([&](Context& c) {
      ui::Box(c).Size(60, 40).Radius({k.radii[0], k.radii[1], k.radii[2], k.radii[3]}).Material(m);
    });
    size_t round = 0;
    for (const auto& op : w.host().last->Ops)
      if (op.Kind == ruvo::scene::KindFill && op.Radii == k.radii && op.Color.A == 200) round++;
    EXPECT_EQ(round, k.roundFills) << k.name;
    EXPECT_EQ(w.host().last->Ops.size(), base + k.total) << k.name;
  }
  EXPECT_EQ(Frosted(2, Color(0, 0, 0, 140)).String(), "blur(2) {0 0 0 140}");
  EXPECT_EQ(Frosted(2.5f, Color(1, 2, 3, 4)).String(), "blur(2.5) {1 2 3 4}");
}

TEST(Frosted, PathCorners) {
  // Rounded top corners and square bottom ones: the path covers the
  // bottom corners and leaves the top ones.
  ui::Path p = roundedRectPath({0, 0, 40, 20}, {8, 8, 0, 0});
  EXPECT_TRUE(p.Contains(0.5f, 19.5f));
  EXPECT_TRUE(p.Contains(39.5f, 19.5f));
  EXPECT_FALSE(p.Contains(0.5f, 0.5f));
  EXPECT_FALSE(p.Contains(39.5f, 0.5f));
  EXPECT_TRUE(p.Contains(20, 10));
}

TEST(Glow, Pixels) {
  auto pix = glowPixels(Color(10, 20, 30, 255), 0.1f);
  auto alpha = [&](int i, int j) { return (*pix)[(size_t(j) * 512 + i) * 4 + 3]; };
  for (auto [i, j] : {std::pair{255, 255}, {256, 255}, {255, 256}, {256, 256}}) EXPECT_EQ(alpha(i, j), 25);
  EXPECT_EQ((*pix)[(size_t(256) * 512 + 256) * 4 + 0], 10);
  // A pixel centre 180 pixels from the centre: transparent.
  EXPECT_EQ(alpha(256 + 180, 255) , 0);
  EXPECT_GT(alpha(256 + 170, 255), 0);
  // Peaks above 1 stay at the 8-bit limit.
  auto hot = glowPixels(Color(1, 1, 1, 255), 3);
  EXPECT_EQ((*hot)[(size_t(256) * 512 + 256) * 4 + 3], 255);
  // Made once per colour and peak.
  EXPECT_EQ(glowPixels(Color(10, 20, 30, 255), 0.1f), pix);
}

TEST(Buttons, DisabledNeverClicks) {
  Win w(200, 100);
  bool strip = false, round = false, stripDisabled = false, roundDisabled = false;
  auto view = [&](Context& c) {
    ui::Row(c).Children([&] {
      strip = StripButtonKeys(c, "Strip", {}, 0, nullptr, false);
      stripDisabled = StripButtonKeys(c, "Strip off", {}, 0, nullptr, true);
      round = RoundButtonTip(c, "Round", {}, 0, 0, false, nullptr, false);
      roundDisabled = RoundButtonTip(c, "Round off", {}, 0, 0, false, nullptr, true);
    });
  };
  w.show(view);
  struct Case {
    const char* name;
    bool* got;
    bool want;
  } cases[] = {{"Strip", &strip, true}, {"Strip off", &stripDisabled, false}, {"Round", &round, true},
               {"Round off", &roundDisabled, false}};
  for (auto& k : cases) {
    auto n = w.node(ui::RoleButton, k.name);
    ASSERT_TRUE(n) << k.name;
    bool seen = false;
    w.view = [&](Context& c) {
      view(c);
      seen = seen || *k.got;
    };
    w.click(float(n->Bounds.X + 5), float(n->Bounds.Y + 5));
    EXPECT_EQ(seen, k.want) << k.name;
  }
  // A disabled strip button shows no hover background.
  w.view = view;
  auto off = w.node(ui::RoleButton, "Strip off");
  w.move(float(off->Bounds.X + 5), float(off->Bounds.Y + 5));
  const theme::Theme& t = theme::Default();
  for (const auto& op : w.host().last->Ops)
    EXPECT_FALSE(op.Kind == ruvo::scene::KindFill && op.Color == ruvo::scene::Color(t.Hover));
}

}  // namespace
}  // namespace nadro::kit
