/*
 * Checks which operations the builder culls and how it cuts the rest into scissored draws. Most
 * tests build a small scene with frame(), run Build and compare the batch scissors, the culled
 * flags or the counters with figures worked out by hand. Others call occluderOf, planBands,
 * cornersOf, ringCore or span directly, to pin the geometry beneath those plans. Scissors are
 * compared in drawing order, so a change in the order of pieces fails a test even when the same
 * pixels are covered.
 */
#include <gtest/gtest.h>

#include "ruvo/internal/gpu/builder_test.h"
#include "ruvo/internal/gpu/gpu.h"

namespace ruvo::gpu {
namespace {

using namespace testutil;
using scene::Affine;
using scene::Op;
using scene::Rect;
using scene::Scene;

// Lists a batch's scissor once per instance, so the size of the result is the number of instances
// drawn, not of batches.
std::vector<Scissor> scissors(const Builder& b) {
  std::vector<Scissor> out;
  for (const Batch& bt : b.Batches)
    for (int64_t i = 0; i < bt.Count; i++) out.push_back(bt.Scissor);
  return out;
}

// An occluder is the part of a fill sure to hide what lies behind it. An empty want means that the
// fill may hide nothing.
TEST(Cull, Occluders) {
  struct Case {
    const char* name;
    Op op;
    std::vector<Op> clips;
    Scissor want;
  };
  Op round = fill({100, 100, 200, 200});
  round.Radii = {10, 10, 10, 10};
  Op cont = round;
  cont.Continuous = true;
  // Overhangs the clip {0, 0, 200, 300} by one pixel on the left and right. Those sides reach the
  // clip's edges, while top and bottom are inset by 2, from 50 to 52 and from 150 to 148.
  Op over = fill({-1, 50, 202, 100});
  Op overBorder = over;
  // One border width of 1 insets all four sides by 1 more, so top and bottom become 53 and 147.
  // The right side no longer reaches the clip and stops at 201 - 1 - 2 = 198.
  overBorder.Border = {0, 1, 0, 0};
  overBorder.BorderColor = {0, 0, 0, 255};
  Op half = fill({100, 100, 200, 200});
  half.Opacity = 0.5f;
  Op grad = fill({100, 100, 200, 200});
  grad.Paint = 1;
  Op moved = fill({100, 100, 200, 200});
  moved.Transform = Affine::Rotation(10);
  // The plain inset is the radius plus 2. Continuous corners reach further, so theirs is 1.7 × 10
  // + 2 = 19.
  Case cases[] = {
      {"radius 10 insets 12", round, {}, {112, 112, 288, 288}},
      {"continuous radius 10 insets 19", cont, {}, {119, 119, 281, 281}},
      {"overhanging a square clip reaches its edges",
       over,
       {push({0, 0, 200, 300})},
       {0, 52, 200, 148}},
      // A border shrinks every side by its width and holds its own side.
      {"a border on an overhanging side stops at the inset",
       overBorder,
       {push({0, 0, 200, 300})},
       {0, 53, 198, 147}},
      {"half opacity", half, {}, {}},
      {"alpha 254", fill({100, 100, 200, 200}, {255, 0, 0, 254}), {}, {}},
      {"gradient", grad, {}, {}},
      {"transformed", moved, {}, {}},
      {"rounded clip", fill({100, 100, 200, 200}), {push({0, 0, 500, 500}, {4, 4, 4, 4})}, {}},
  };
  for (const Case& c : cases) {
    Builder b;
    Scene s = frame(c.clips);
    s.Ops.push_back(c.op);
    b.markEnclosing(s);
    clip cl = rootClip(s.Width, s.Height);
    // The op under test is last in the scene, so the loop stops one short and replays just the
    // clips before it.
    for (size_t i = 0; i + 1 < s.Ops.size(); i++) cl = b.pushed(s, cl, s.Ops[i], i);
    Scissor got = b.occluderOf(s, c.op, cl);
    if (c.want.Empty()) {
      EXPECT_TRUE(got.Empty()) << c.name;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

// The wanted flags stand in scene order, one per op. An op is culled when a later occluder covers
// it.
TEST(Cull, Plans) {
  Op shadow;
  shadow.Kind = scene::KindShadow;
  shadow.Rect = {50, 50, 40, 40};
  shadow.Blur = 4;
  Op backdropEffect;
  backdropEffect.Kind = scene::KindEffect;
  backdropEffect.Rect = {0, 0, 10, 10};
  Op spinner;
  spinner.Kind = scene::KindSpinner;
  spinner.Rect = {60, 60, 10, 10};
  struct Case {
    const char* name;
    std::vector<Op> ops;
    bool noCull;
    std::vector<bool> culled;
  };
  // The closing 300 × 300 fill occludes {2, 2, 298, 298}. The fill at 290 ends at 300 and so
  // survives, as does the spinner, although it lies wholly inside. In the last case the second pop
  // has no matching push, and Build must cope with that.
  Case cases[] = {
      {"inside and beyond the occluder",
       {fill({20, 20, 100, 100}), fill({3, 3, 10, 10}), fill({290, 10, 10, 10}), shadow, spinner,
        fill({0, 0, 300, 300})},
       false,
       {true, true, false, true, false, false}},
      {"behind a backdrop effect nothing is culled",
       {fill({20, 20, 10, 10}), backdropEffect, fill({0, 0, 300, 300})},
       false,
       {false, false, false}},
      {"switch off", {fill({20, 20, 10, 10}), fill({0, 0, 300, 300})}, true, {false, false}},
      {"one op", {fill({0, 0, 300, 300})}, false, {false}},
      {"clip ops are never culled",
       {push({20, 20, 10, 10}), fill({21, 21, 5, 5}), pop(), pop(), fill({0, 0, 300, 300})},
       false,
       {false, true, false, false, false}},
  };
  // The effect is registered for all cases, though just the backdrop case has an op that draws
  // one.
  auto eff = std::make_shared<scene::Effect>();
  eff->Backdrop = true;
  for (const Case& c : cases) {
    Builder b;
    b.NoCull = c.noCull;
    Scene s = frame(c.ops);
    s.Effects.push_back({});
    s.Effects[0].Effect = eff;
    b.Build(s, lookup());
    EXPECT_EQ(b.culled, c.culled) << c.name;
    // The counter must agree with the number of flags set.
    int64_t n = 0;
    for (bool v : c.culled) n += v;
    EXPECT_EQ(b.Culled, n) << c.name;
  }
}

// With room for eight occluders, the fate of probes 1 and 9 tells whether the smallest and the
// largest box were kept.
TEST(Cull, KeepsTheLargestEightOccluders) {
  // Square k (1 to 9) occludes a 10 × 10k box; a probe sits inside each.
  auto square = [](int k) { return fill({float(40 * k), 0, 14, float(10 * k + 4)}); };
  // Square 1 loses 2 pixels a side and occludes {42, 2, 52, 12}; its probe covers {44, 4, 46, 6},
  // well within.
  auto probe = [](int k) { return fill({float(40 * k + 4), 4, 2, 2}); };
  struct Case {
    const char* name;
    std::vector<int> squares;  // in scene order, after the probes
    bool probe1Culled, probe9Culled;
  };
  // Boxes are counted from the end of the scene. In the first list 9 is the ninth met and pushes
  // out 1; in the second 1 is the ninth met and is dropped. In the third there is no square 9, so
  // probe 9 has nothing to hide it.
  Case cases[] = {
      {"a ninth larger box replaces the smallest", {9, 1, 2, 3, 4, 5, 6, 7, 8}, false, true},
      {"a ninth box no larger than the smallest is dropped",
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       false,
       true},
      {"eight boxes are all kept", {1, 2, 3, 4, 5, 6, 7, 8}, true, false},
  };
  for (const Case& c : cases) {
    // The probes come first, so that the squares are drawn over them.
    std::vector<Op> ops = {probe(1), probe(9)};
    for (int k : c.squares) ops.push_back(square(k));
    Builder b;
    Scene s = frame(ops);
    b.Build(s, lookup());
    EXPECT_EQ(b.culled[0], c.probe1Culled) << c.name;
    EXPECT_EQ(b.culled[1], c.probe9Culled) << c.name;
  }
}

// A split fill gives five draws: the opaque core, then the bands above, below, left and right of
// it. The bands run out to the clip, not to the fill's own edge.
TEST(Split, OpaqueCores) {
  struct Case {
    const char* name;
    Op op;
    bool opaque;
    int64_t cores;
    std::vector<Scissor> scissors;
  };
  Scissor all{0, 0, 1000, 800};
  Case cases[] = {
      {"200 square",
       fill({100, 100, 200, 200}),
       true,
       1,
       {{102, 102, 298, 298},
        {0, 0, 1000, 102},
        {0, 298, 1000, 800},
        {0, 102, 102, 298},
        {298, 102, 1000, 298}}},
      {"100 square is too small", fill({100, 100, 100, 100}), true, 0, {all}},
      {"alpha 254", fill({100, 100, 200, 200}, {255, 0, 0, 254}), true, 0, {all}},
      {"switch off", fill({100, 100, 200, 200}), false, 0, {all}},
  };
  for (const Case& c : cases) {
    Builder b;
    b.Opaque = c.opaque;
    Scene s = frame({c.op});
    b.Build(s, lookup());
    EXPECT_EQ(b.OpaqueCores, c.cores) << c.name;
    EXPECT_EQ(scissors(b), c.scissors) << c.name;
    // The core has to lead, so the first batch is opaque exactly when a core was made.
    EXPECT_EQ(b.Batches[0].Opaque, c.cores > 0) << c.name;
    // A split flag left on would confine whatever is drawn next to the last band.
    EXPECT_FALSE(b.split) << c.name;
  }
}

// The fill's alpha is zero, which is what lets addFill leave out the middle. The border alone is
// visible.
Op ring(Rect r, float radius, bool continuous, float width) {
  Op op = fill(r, {0, 0, 0, 0});
  op.Radii = {radius, radius, radius, radius};
  op.Continuous = continuous;
  op.Border = {width, width, width, width};
  op.BorderColor = {0, 0, 0, 255};
  return op;
}

TEST(Split, Rings) {
  struct Case {
    const char* name;
    Op op;
    bool noRing;
    std::vector<Scissor> want;  // empty: just check the count
    size_t count;
  };
  // The square ring's strips start 1 pixel outside it, at 99, and end 2 pixels inside its inner
  // edge, at 102 + 2 = 104. For the continuous 40 × 40 ring the outer inset of 22.4 is more than
  // half the side, so no core remains and it is drawn whole.
  Case cases[] = {
      {"square 400 × 300 ring",
       ring({100, 100, 400, 300}, 0, false, 2),
       false,
       {{99, 99, 501, 104}, {99, 104, 104, 396}, {496, 104, 501, 396}, {99, 396, 501, 401}},
       4},
      {"60 × 60 ring is whole",
       ring({100, 100, 60, 60}, 0, false, 2),
       false,
       {{0, 0, 1000, 800}},
       1},
      {"switch off", ring({100, 100, 400, 300}, 0, false, 2), true, {{0, 0, 1000, 800}}, 1},
      {"continuous 300 × 200 ring is drawn around its core",
       ring({100, 100, 300, 200}, 12, true, 2),
       false,
       {},
       4},
      {"continuous 40 × 40 ring is whole",
       ring({100, 100, 40, 40}, 12, true, 2),
       false,
       {{0, 0, 1000, 800}},
       1},
  };
  for (const Case& c : cases) {
    Builder b;
    b.NoRingSplit = c.noRing;
    Scene s = frame({c.op});
    b.Build(s, lookup());
    auto got = scissors(b);
    EXPECT_EQ(got.size(), c.count) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
  // The core of a continuous ring: outer edge inset by 1.7 × 12 + 2, inner
  // edge (radius 10) by 1.7 × 10 + 2.
  Scissor core = ringCore(true, {100, 100, 300, 200}, {-12, -12, -12, -12}, {2, 2, 2, 2});
  // The outer inset decides: 100 + 22.4 rounds up to 123 and 400 - 22.4 rounds down to 377, while
  // the inner edge would allow about 121 and 379.
  EXPECT_EQ(core, (Scissor{123, 123, 377, 277}));
}

// Calls planBands directly, with the outer shape where there is one and the holes to leave out.
// The plan is left in b.bands, and false means that splitting saves nothing.
TEST(Split, BandPlans) {
  Builder b;
  rounded outer{100, 100, 400, 300, {}};
  rounded inner{102, 102, 396, 296, {}};
  std::array<rounded, 2> holes{outer, inner};
  ASSERT_TRUE(b.planBands({99, 99, 501, 401}, &outer, holes));
  // The pixels are two rows of 402 × 5 and two sides of 5 × 292, so 4020 + 2920 = 6940. Each of
  // the four draws adds a fixed 4096.
  EXPECT_EQ(bandsCost(b.bands), 6940 + 4 * 4096);
  // Radii 24: the corner zones are 24 rows tall; c = 1 and 2 are tried.
  rounded o24{100, 100, 400, 300, {24, 24, 24, 24}};
  rounded i24{102, 102, 396, 296, {22, 22, 22, 22}};
  std::array<rounded, 2> h24{o24, i24};
  ASSERT_TRUE(b.planBands({99, 99, 501, 401}, &o24, h24));
  int64_t planned = bandsCost(b.bands);
  // The right side is the cost of one unsplit draw over the 402 × 302 bounds.
  EXPECT_LT(planned, 402 * 302 + 4096);
  // Corner bands are at least 8 rows tall.
  ASSERT_FALSE(b.bands.empty());
  // Bands touching the top or bottom of the area, 99 and 401, may be shorter.
  for (const band& k : b.bands)
    EXPECT_TRUE(k.bottom - k.top >= 8 || k.top == 99 || k.bottom == 401) << k.top;
  // A shadow's casting box under 4 pixels: nothing saved.
  std::array<rounded, 1> tiny{rounded{200, 200, 3, 3, {}}};
  EXPECT_FALSE(b.planBands({100, 100, 300, 300}, nullptr, tiny));
  // A hole reaching the area's left edge leaves only the right strip.
  std::array<rounded, 1> left{rounded{0, 100, 150, 100, {}}};
  ASSERT_TRUE(b.planBands({10, 90, 300, 210}, nullptr, left));
  bool sawRightOnly = false;
  for (const band& k : b.bands)
    if (k.holeL < k.holeR && k.holeL == k.left) sawRightOnly = true;
  EXPECT_TRUE(sawRightOnly);
}

// The radii differ so that a mixed-up corner shows. Row 5 is 5 above the centre of the radius 10
// corner and 15 above that of the radius 20 corner, which gives x from about 1.34 to 93.23.
TEST(Split, Spans) {
  rounded r{0, 0, 100, 100, {10, 20, 30, 40}};
  struct Case {
    float v, d;
    bool ok;
    float x0, x1;
  } cases[] = {
      {50, 0, true, 0, 100},
      {0, 0, false, 10, 80},  // the very top row of a rounded top has no width... left at 10
      {-3, 2, false, 0, 0},
      {5, 0, true, 10 - std::sqrt(100.0f - 25), 100 - (20 - std::sqrt(400.0f - 225))},
  };
  for (const Case& c : cases) {
    auto s = r.span(c.v, c.d);
    if (c.v == 0) {
      EXPECT_TRUE(s.ok);
      EXPECT_FLOAT_EQ(s.x0, 10);
      EXPECT_FLOAT_EQ(s.x1, 80);
      continue;
    }
    EXPECT_EQ(s.ok, c.ok) << c.v;
    if (c.ok) {
      EXPECT_FLOAT_EQ(s.x0, c.x0) << c.v;
      EXPECT_FLOAT_EQ(s.x1, c.x1) << c.v;
    }
  }
}

// Alpha 200 keeps addFill off the opaque path, so the corner split is what gets tested.
Op contFill(Rect r, float radius) {
  Op op = fill(r, {255, 0, 0, 200});
  op.Radii = {radius, radius, radius, radius};
  op.Continuous = true;
  return op;
}

TEST(Split, Corners) {
  struct Case {
    const char* name;
    Op op;
    bool noCorner;
    std::vector<Scissor> want;
    size_t count;
  };
  Op positive = contFill({100, 100, 600, 400}, 12);
  positive.Continuous = false;
  Op rotated = contFill({100, 100, 600, 400}, 12);
  rotated.Transform = Affine::Rotation(5);
  // Both splits tile the fill grown by 1 pixel without overlap, as a translucent fill requires. At
  // 600 wide, full rows at top and bottom hold the corners; at 2000 wide, the straight stretches
  // between the corners become pieces of their own, making seven.
  Case cases[] = {
      {"600 × 400",
       contFill({100, 100, 600, 400}, 12),
       false,
       {{99, 99, 701, 120}, {99, 480, 701, 501}, {99, 120, 701, 480}},
       3},
      {"2000 wide",
       contFill({100, 100, 2000, 400}, 12),
       false,
       {{99, 99, 120, 120},
        {2080, 99, 2101, 120},
        {99, 480, 120, 501},
        {2080, 480, 2101, 501},
        {99, 120, 2101, 480},
        {120, 99, 2080, 120},
        {120, 480, 2080, 501}},
       7},
      {"positive radii", positive, false, {{0, 0, 3000, 800}}, 1},
      {"transformed", rotated, false, {{0, 0, 3000, 800}}, 1},
      {"40 × 40", contFill({100, 100, 40, 40}, 8), false, {{0, 0, 3000, 800}}, 1},
      {"switch off", contFill({100, 100, 600, 400}, 12), true, {{0, 0, 3000, 800}}, 1},
  };
  for (const Case& c : cases) {
    Builder b;
    b.SplitCorners();
    b.NoCornerSplit = c.noCorner;
    Scene s = frame({c.op}, 3000, 800);
    b.Build(s, lookup());
    EXPECT_EQ(scissors(b), c.want) << c.name;
    EXPECT_EQ(b.Instances.size(), c.count) << c.name;
    if (c.count == 3) {
      EXPECT_EQ(b.Instances[2].Radii, F4{}) << "the middle takes the square copy";
      // Continuous radii reach the instance negated, so the sign tells the two corner shapes
      // apart.
      EXPECT_EQ(b.Instances[0].Radii[0], -12);
    }
  }
  // A shadow with sigma 4 and continuous radius 10.
  Instance sh;
  sh.Params = {1, 0, 4, 1};
  sh.Rect = {100, 100, 400, 300};
  sh.Radii = {-10, -10, -10, -10};
  cornerSplit k = cornersOf(sh, false);
  ASSERT_TRUE(k.ok);
  EXPECT_EQ(k.core, (Scissor{153, 129, 447, 371}));
  // The box grows by 3 × 4 + 1 = 13 on each side, from 100 to 87 and from 500 and 400 to 513 and
  // 413.
  EXPECT_EQ(k.area, (Scissor{87, 87, 513, 413}));
  EXPECT_EQ(k.reach, 6);
}

// A corner split may run while the caller is already drawing inside a strip. Its pieces must stay
// in that strip, and the caller's strip must be in force again afterwards.
TEST(Split, CornersWithinABandStrip) {
  Builder b;
  b.SplitCorners();
  Scene s = frame({}, 3000, 800);
  b.Build(s, lookup());
  // Sets the root clip by hand, because addCut is called here outside Build.
  b.stack = {rootClip(3000, 800)};
  Instance in;
  in.Rect = {100, 100, 2000, 400};
  in.Radii = {-12, -12, -12, -12};
  in.Params = {0, 0, 0, 1};
  b.scissorBatches({0, 0, 3000, 300}, true);
  b.addCut(in, 0, {});
  EXPECT_TRUE(b.split);
  EXPECT_EQ(b.splitScissor, (Scissor{0, 0, 3000, 300}));
  ASSERT_FALSE(b.Batches.empty());
  for (const Batch& bt : b.Batches) EXPECT_LE(bt.Scissor.Bottom, 300);
}

}  // namespace
}  // namespace ruvo::gpu
