/*
 * Checks how a Builder turns the ops of a Scene into Instances and Batches, and some of the
 * helpers around it. Most tests make ops with the testutil helpers, wrap them with frame, call
 * Build and read the builder's fields; others call classOf, StopsSize, BackdropSize, ImageBlurPass
 * or SourceSum directly. Switches such as Classes and NoJoin are set before Build, since they
 * steer how it files instances. Several tests rest on one rule: OpStart has an entry per op and a
 * closing one, so an op that draws nothing keeps an empty range.
 */
#include "ruvo/internal/gpu/gpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ruvo/internal/gpu/builder_test.h"
#include "ruvo/internal/scene/atlas.h"

namespace ruvo::gpu {
namespace {

using scene::Affine;
using scene::Color;
using scene::Op;
using scene::Rect;
using scene::Scene;

using namespace testutil;

TEST(Build, OpStartAndBatches) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    bool classes;
    // Op i owns the instances from opStart[i] up to opStart[i + 1]: {0, 1, 1} is one instance for
    // the first op and none for the second.
    std::vector<int32_t> opStart;
    size_t batches;
  };
  Op spinner;
  spinner.Kind = scene::KindSpinner;
  spinner.Rect = {0, 0, 10, 10};
  Op singular = fill({0, 0, 10, 10});
  // The determinant is 1 * 1 - 1 * 1 = 0, so this matrix flattens the fill to a line and has no
  // inverse.
  singular.Transform = Affine::Matrix(1, 1, 1, 1, 0, 0);
  Case cases[] = {
      {"empty", {}, true, {0}, 0},
      {"spinner makes nothing", {fill({0, 0, 10, 10}), spinner}, true, {0, 1, 1}, 1},
      {"two plain fills share a batch",
       {fill({0, 0, 10, 10}), fill({20, 0, 10, 10})},
       true,
       {0, 1, 2},
       1},
      {"singular transform dropped", {singular, fill({0, 0, 10, 10})}, true, {0, 0, 1}, 1},
      {"pop without push", {pop(), fill({0, 0, 10, 10})}, true, {0, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    Builder b;
    b.Classes = c.classes;
    Scene s = frame(c.ops);
    b.Build(s, lookup());
    EXPECT_EQ(b.OpStart, c.opStart) << c.name;
    EXPECT_EQ(b.Batches.size(), c.batches) << c.name;
    if (!b.Batches.empty()) {
      EXPECT_EQ(b.Batches[0].Scissor, (Scissor{0, 0, 1000, 800})) << c.name;
    }
  }
}

// The last fill is drawn over the second and covers it wholly, so the second is culled, while the
// first lies outside and stays. The culled op's range runs from 1 to 1, which keeps the ops after
// it at their own index.
TEST(Build, CulledOpKeepsItsEntry) {
  Builder b;
  Scene s = frame({fill({500, 500, 10, 10}), fill({100, 100, 10, 10}), fill({0, 0, 300, 300})});
  b.Build(s, lookup());
  EXPECT_EQ(b.Culled, 1);
  EXPECT_EQ(b.OpStart, (std::vector<int32_t>{0, 1, 1, 2}));
}

std::shared_ptr<scene::Atlas> atlas(int size) { return scene::NewAtlas(1, size); }

// Neither Colored nor Subpixel is set, so addGlyphs reads the mask atlas and makes an instance of
// kind 2.
scene::Glyph glyph(float x, float y) {
  scene::Glyph g;
  g.X = x, g.Y = y, g.U = 4, g.V = 8, g.UW = 6, g.VH = 10;
  g.Color = {0, 0, 255, 255};
  return g;
}

TEST(Build, JoinsSmallBatchesOfDifferentClasses) {
  struct Case {
    const char* name;
    Rect fillRect;
    bool classes, noJoin;
    size_t batches;
    uint8_t cls;
    // One bit per class number that went into a joined batch, 0 when nothing was joined. The fill
    // and the glyph give bits 1 and 4, so 18.
    uint32_t joined;
  };
  Case cases[] = {
      {"small fill and glyph join",
       {0, 0, 10, 10},
       true,
       false,
       1,
       ClassGeneral,
       (1u << 1) | (1u << 4)},
      {"no join switch", {0, 0, 10, 10}, true, true, 2, ClassPlain, 0},
      // 202 × 102 with the margin is above 16,384 pixels.
      {"large fill stays alone", {0, 0, 200, 100}, true, false, 2, ClassPlain, 0},
      {"classes off", {0, 0, 10, 10}, false, false, 1, ClassGeneral, 0},
  };
  for (const Case& c : cases) {
    Scene s = frame({fill(c.fillRect)});
    // Without a mask atlas addGlyphs would skip the glyph and leave a single instance.
    s.MaskAtlas = atlas(64);
    s.Glyphs = {glyph(300, 300)};
    Op run;
    run.Kind = scene::KindGlyphs;
    run.Start = 0, run.End = 1;
    s.Ops.push_back(run);
    Builder b;
    b.Classes = c.classes;
    b.NoJoin = c.noJoin;
    b.Build(s, lookup());
    ASSERT_EQ(b.Batches.size(), c.batches) << c.name;
    EXPECT_EQ(b.Batches[0].Class, c.cls) << c.name;
    EXPECT_EQ(b.Batches[0].Joined, c.joined) << c.name;
    // Joining merges batches and never instances, so the count is the same in all cases.
    EXPECT_EQ(b.Instances.size(), 2u) << c.name;
  }
  // Two large fills of different classes are never joined.
  Op g = fill({0, 300, 200, 100});
  // Half opacity takes this fill out of the plain class, so the two differ in class while both are
  // over the size limit.
  g.Opacity = 0.5f;
  Scene s = frame({fill({0, 0, 200, 100}), g});
  Builder b;
  b.Classes = true;
  b.Build(s, lookup());
  ASSERT_EQ(b.Batches.size(), 2u);
  EXPECT_EQ(b.Batches[1].Class, ClassFill);
}

TEST(Build, ClassOfInstances) {
  struct Case {
    const char* name;
    Instance in;
    uint8_t cls;
    bool cont;
  };
  // Params holds kind, style, paint and opacity, in the order that fillInstance writes them.
  auto inst = [](float kind, F4 radii = {}, F4 uv = {}, float paint = 0, float opacity = 1) {
    Instance in;
    in.Params = {kind, 0, paint, opacity};
    in.Radii = radii;
    in.UV = uv;
    in.Transform1 = {0, 1, 0, 0};
    return in;
  };
  Instance moved = inst(0);
  moved.Transform0 = {1, 0, 0, 1};
  Instance contClip = inst(2);
  contClip.ClipRadii = {-4, 0, 0, 0};
  Instance maskedContClip = contClip;
  // With 1 here the clip is masked, and its radii no longer count towards the continuous flag.
  maskedContClip.Transform1[3] = 1;
  // A negative radius marks continuous corners, and one of the four is enough, as in {0, -2, 0,
  // 0}. A border width of 1e-6 already takes a fill out of the plain class, which markFill relies
  // on for GeneralFill.
  Case cases[] = {
      {"plain", inst(0), ClassPlain, false},
      {"half opacity", inst(0, {}, {}, 0, 0.5f), ClassFill, false},
      {"thin border", inst(0, {}, {1e-6f, 0, 0, 0}), ClassFill, false},
      {"gradient", inst(0, {}, {}, 1), ClassFill, false},
      {"continuous fill", inst(0, {-3, -3, -3, -3}), ClassPlain, true},
      {"transformed", moved, ClassGeneral, false},
      {"shadow", inst(1), ClassShadow, false},
      {"glyph under continuous clip", contClip, ClassGlyph, true},
      {"continuous radii of a masked clip", maskedContClip, ClassGlyph, false},
      {"colour glyph", inst(3), ClassImage, false},
      {"image with continuous corners", inst(4, {0, -2, 0, 0}), ClassImage, true},
      {"subpixel", inst(5), ClassSubpixel, false},
      {"effect", inst(6), ClassGeneral, false},
  };
  for (const Case& c : cases) {
    auto [cls, cont] = classOf(c.in);
    EXPECT_EQ(cls, c.cls) << c.name;
    EXPECT_EQ(cont, c.cont) << c.name;
  }
  // The member classOf applies the builder's switches to the result of the free function. A bit in
  // GeneralClasses sends just that class to general, while NoClasses does so even for a plain
  // fill.
  Builder b;
  b.Classes = true;
  b.GeneralClasses = 1u << ClassShadow;
  EXPECT_EQ(b.classOf(inst(1)).first, ClassGeneral);
  EXPECT_EQ(b.classOf(inst(0)).first, ClassPlain);
  b.NoClasses = true;
  EXPECT_EQ(b.classOf(inst(0)).first, ClassGeneral);
}

// The sizes are width and height in texels of four floats, so a row of 1024 holds 4096 floats.
// 32768 floats fill 8 rows exactly, and the 8 floats of one more stop open a ninth. Less than a
// whole stop counts as nothing.
TEST(Build, SizesOfStopsAndBackdrops) {
  struct Case {
    size_t floats;
    std::pair<int64_t, int64_t> want;
  } cases[] = {{8, {1024, 1}}, {32768, {1024, 8}}, {32776, {1024, 9}}, {3, {0, 0}}, {0, {0, 0}}};
  for (const Case& c : cases) {
    Builder b;
    b.Stops.resize(c.floats);
    EXPECT_EQ(b.StopsSize(), c.want) << c.floats;
  }
  Builder b;
  EXPECT_EQ(b.BackdropSize(), (std::pair<int64_t, int64_t>{0, 0}));
  // Each area is divided by its Down and rounded up, then the largest width and height are taken
  // separately: 10 × 7 by 4 is 3 × 2, 9 × 40 by 2 is 5 × 20, together 5 × 20.
  b.Backdrops.push_back({scene::IntRect::Of(0, 0, 10, 7), 4, 0, 0});
  b.Backdrops.push_back({scene::IntRect::Of(0, 0, 9, 40), 2, 0, 0});
  EXPECT_EQ(b.BackdropSize(), (std::pair<int64_t, int64_t>{5, 20}));
}

TEST(Build, SummaryCountsClasses) {
  Builder b;
  b.Classes = true;
  Op half = fill({0, 0, 300, 300});
  // The opacity gives this fill another class than its neighbour, and at 300 × 300 both are too
  // large to join, hence two batches.
  half.Opacity = 0.5f;
  Scene s = frame({fill({500, 0, 300, 300}), half});
  b.Build(s, lookup());
  EXPECT_EQ(b.Summary(),
            "2 instances in 2 batches (0 opaque; by class general 0, plain 1, fill 1, shadow 0, "
            "glyph 0, subpixel 0, image 0), 0 ops culled, 0 opaque cores");
}

TEST(Build, ReleaseForgetsEverything) {
  Builder b;
  b.Classes = true;
  b.SplitCorners();
  Scene s = frame({fill({0, 0, 10, 10})});
  b.Build(s, lookup());
  // The switches are reset along with the output, so a released builder has to be configured again
  // before its next Build.
  b.Release();
  EXPECT_TRUE(b.Instances.empty());
  EXPECT_FALSE(b.Classes);
  EXPECT_EQ(b.cutCorners, nullptr);
  EXPECT_EQ(b.frame, 0u);
}

// Geometry from outside may be NaN or huge: Build converts none of it to
// an integer out of range (the sanitizers check), and what the renderer
// relies on still holds: contiguous batches in order, scissors inside the
// frame, one OpStart entry per operation and one more.
TEST(Build, HostileGeometry) {
  // The largest float is about 3.4e38, so adding huge to itself already overflows to infinity.
  const float nan = std::nanf(""), huge = 3e38f;
  Scene s = frame({});
  s.MaskAtlas = scene::NewAtlas(1, 64);
  s.ColorAtlas = scene::NewAtlas(4, 64);
  std::vector<Rect> rects = {{nan, 0, 10, 10}, {0, 0, huge, huge},       {-huge, -huge, huge, huge},
                             {0, nan, nan, 5}, {1e9f, 1e9f, 1e9f, 1e9f}, {10, 10, 400, 300}};
  auto img = scene::NewImageRGBA(2, 2, std::vector<uint8_t>(16, 200));
  for (const Rect& r : rects) {
    for (float rad : {0.0f, nan, huge, 12.0f}) {
      Op f = fill(r);
      f.Radii = {rad, rad, rad, rad};
      f.Continuous = rad == 12;
      f.Border = {rad, 2, huge, nan};
      f.BorderColor = {0, 0, 0, 255};
      f.Paint = scene::PaintStops;
      f.Stops = {0, 1};
      // Without a fill colour and a paint, only the border is left to draw.
      Op ring = f;
      ring.Color = {};
      ring.Paint = 0;
      Op sh;
      sh.Kind = scene::KindShadow;
      sh.Rect = r;
      sh.Cast = {r.X + 2, r.Y + 2, r.W - 4, r.H - 4};
      sh.Blur = rad;
      sh.Radii = f.Radii;
      sh.Continuous = f.Continuous;
      Op im;
      im.Kind = scene::KindImage;
      im.Rect = r;
      im.Image = img;
      im.Src = {nan, 0, huge, 2};
      im.Blur = rad;
      Op moved = f;
      moved.Transform = scene::Affine::Projective(1, 0, 0, 1, huge, 0, 0.001f, 0);
      Op hole;
      hole.Kind = scene::KindHole;
      hole.Rect = r;
      // The push and pop enclose six ops that are drawn under the odd clip; the last f is drawn
      // outside it.
      for (const Op& op : {push(r, {rad, rad, rad, rad}), f, ring, sh, im, moved, hole, pop(), f})
        s.Ops.push_back(op);
    }
  }
  // Each f asks for stops 0 to 1, so this single stop makes the range valid and its NaN position
  // reaches the stop list.
  s.Stops = {{{255, 0, 0, 255}, nan}};
  scene::Glyph g;
  g.X = nan, g.Y = huge, g.UW = 5, g.VH = 5;
  s.Glyphs = {g, g};
  Op run;
  run.Kind = scene::KindGlyphs;
  run.Start = 0, run.End = 2;
  s.Ops.push_back(run);
  // This covers the whole frame, so with culling on, ops below it may lose their instances but not
  // their OpStart entries.
  s.Ops.push_back(fill({0, 0, 1000, 800}));
  // The three bits of m give all eight combinations of Opaque, NoCull and SplitCorners.
  for (unsigned m = 0; m < 8; m++) {
    Builder b;
    b.Classes = true;
    b.Opaque = m & 1;
    b.ClipSkip = true;
    b.NoCull = m & 2;
    if (m & 4) b.SplitCorners();
    // The result must not be 0, or addImage would leave the blurred images out.
    b.BlurredImage = [](const std::shared_ptr<scene::Image>&, const scene::Backdrop&) -> Texture {
      return 9;
    };
    b.Build(s, lookup());
    ASSERT_EQ(b.OpStart.size(), s.Ops.size() + 1);
    EXPECT_EQ(size_t(b.OpStart.back()), b.Instances.size());
    EXPECT_TRUE(std::is_sorted(b.OpStart.begin(), b.OpStart.end()));
    // Holds the end of the previous batch. Together with the check after the loop it shows that
    // the batches cover the instances without gap or overlap.
    int64_t next = 0;
    for (const Batch& bt : b.Batches) {
      EXPECT_EQ(bt.Start, next);
      EXPECT_GE(bt.Count, 1);
      next = bt.Start + bt.Count;
      EXPECT_TRUE(bt.Scissor.Left >= 0 && bt.Scissor.Top >= 0 && bt.Scissor.Right <= 1000 &&
                  bt.Scissor.Bottom <= 800)
          << bt.Scissor.Left << "," << bt.Scissor.Top << "," << bt.Scissor.Right << ","
          << bt.Scissor.Bottom;
    }
    EXPECT_EQ(size_t(next), b.Instances.size());
  }
}

// Limit is the last texel index of the reduced area. The area is 10 × 7 pixels, which at Down 4
// rounds up to 3 × 2 texels, so the limit is 2 and 1.
TEST(Pass, ImageBlurPassLimit) {
  scene::Backdrop bd{scene::IntRect::Of(3, 4, 13, 11), 4, 1.5f, 5};
  Pass p = ImageBlurPass(bd, {0, 1});
  EXPECT_EQ(p.Limit, (std::array<int32_t, 2>{2, 1}));
  EXPECT_EQ(p.Dir, (std::array<int32_t, 2>{0, 1}));
  EXPECT_EQ(p.Radius, 5);
  EXPECT_EQ(p.Sigma, 1.5f);
  EXPECT_EQ(p.Mode, PassClear);
  EXPECT_EQ(p.Down, 0);
}

// The first value is the well-known SHA-256 of abc. Only the pair CR LF is folded into LF, so a
// lone CR still changes the sum.
TEST(SourceSum, LineEndings) {
  EXPECT_EQ(SourceSum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(SourceSum("a\r\nb\r\n"), SourceSum("a\nb\n"));
  EXPECT_NE(SourceSum("a\rb"), SourceSum("ab"));
  EXPECT_NE(SourceSum("a\rb"), SourceSum("a\nb"));
}

}  // namespace
}  // namespace ruvo::gpu
