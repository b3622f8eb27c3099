/*
 * Checks how clips reach instances, both through whole Build calls and by calling the steps on
 * their own. The first tests compare the rows that prepare writes and the folding done by
 * analyticClip and intersectAnalyticClip, then the flags from markEnclosing that decide which
 * clips are masked. The ClipMasks tests follow the mask slots over several frames of one Builder
 * and the sizing of their areas. Texture values are image ids, so a nonzero ClipMask means that a
 * mask was really used.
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

// Mode is the value of Transform1[3], and each case ends in a different branch of prepare: an
// unmasked clip, a masked clip that analyticClip rescues, a mask for the whole stack, and a rect
// over the parent's mask.
TEST(Clips, ModesOfInstances) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    float mode;
    F4 clipRow, clipRadii;
    bool mask;
  };
  Op rotated = fill({20, 20, 40, 20});
  rotated.Transform = Affine::Rotation(30);
  Affine r45 = Affine::Rotation(45);
  Op underR45 = fill({20, 20, 40, 20});
  underR45.Transform = r45;
  // In the third case both rounded clips have corners within the scissor, so no single analytic
  // clip can hold them. In the fourth the fill has the same transform as its clip, so the clip
  // rect is passed unshifted and only the outer clip is drawn into the mask.
  Case cases[] = {
      {"square clip around plain content",
       {push({10, 10, 100, 50}), fill({20, 20, 10, 10})},
       0,
       {10, 10, 100, 50},
       {},
       false},
      {"rounded clip around a rotated element",
       {push({0, 0, 200, 100}, {8, 8, 8, 8}), rotated},
       0,
       {0, 0, 200, 100},
       {8, 8, 8, 8},
       false},
      {"nested rounded clips in a corner",
       {push({0, 0, 200, 100}, {20, 20, 20, 20}), push({2, 2, 100, 50}, {6, 6, 6, 6}),
        fill({4, 4, 10, 10})},
       1,
       {0, 0, 1000, 800},
       {},
       true},
      {"same rotation inside a rotated clip",
       {push({0, 0, 300, 300}, {}, r45), push({10, 10, 100, 100}, {}, r45), underR45},
       2,
       {10, 10, 100, 100},
       {0, 0, 1000, 800},
       true},
  };
  for (const Case& c : cases) {
    Builder b;
    Scene s = frame(c.ops);
    b.Build(s, lookup());
    ASSERT_EQ(b.Instances.size(), 1u) << c.name;
    const Instance& in = b.Instances[0];
    EXPECT_EQ(in.Transform1[3], c.mode) << c.name;
    // A new slot has no image yet, so maskArea returns the needed area as it is: the scissor of
    // the inner clip, 2 to 102 by 2 to 52.
    if (c.mode == 1) {
      // The mask covers the pixels the clip can touch.
      EXPECT_EQ(in.Clip, (F4{2, 2, 100, 50})) << c.name;
    } else if (c.mode == 2) {
      EXPECT_EQ(in.Clip, c.clipRow) << c.name;
      // The rest of the clip comes from the parent's mask, over its area.
      ASSERT_EQ(b.maskSlots.size(), 1u) << c.name;
      const scene::IntRect& a = b.maskSlots[0].area;
      EXPECT_EQ(in.ClipRadii, (F4{float(a.Min.X), float(a.Min.Y), float(a.Dx()), float(a.Dy())}))
          << c.name;
      EXPECT_GT(a.Dx(), 0) << c.name;
    } else {
      EXPECT_EQ(in.Clip, c.clipRow) << c.name;
      EXPECT_EQ(in.ClipRadii, c.clipRadii) << c.name;
    }
    EXPECT_EQ(b.Batches[0].ClipMask != 0, c.mask) << c.name;
  }
}

// The last value of each row is a flag: 1 in the first for a set transform, 0 in the second
// because the root clip needs no mask. The third value of the last row carries Behind. A set
// transform also forces the general class.
TEST(Clips, TransformRows) {
  Op behind = fill({0, 0, 10, 10});
  behind.Transform = Affine::Projective(1, 0, 0, 1, 5, 6, 0.001f, 0, true);
  Scene s = frame({behind});
  Builder b;
  b.Build(s, lookup());
  ASSERT_EQ(b.Instances.size(), 1u);
  const Instance& in = b.Instances[0];
  const Affine& t = behind.Transform;
  EXPECT_EQ(in.Transform0, (F4{t.A, t.C, t.X, 1}));
  EXPECT_EQ(in.Transform1, (F4{t.B, t.D, t.Y, 0}));
  EXPECT_EQ(in.Transform2, (F4{t.G, t.H, 1, 0}));
  EXPECT_EQ(b.Batches[0].Class, ClassGeneral);
}

// Fills in only what intersectAnalyticClip reads, the rect and the radii.
clip rounded(Rect r, float rad) {
  clip c;
  c.rect = r;
  c.radii = {rad, rad, rad, rad};
  return c;
}

TEST(Clips, IntersectAnalyticClip) {
  struct Case {
    const char* name;
    Rect q;
    clip r;
    bool ok;
    Rect rect;
    F4 radii;
  };
  // Radius 8 gives corner squares of 9. The square at 2, 2 reaches into the first of them, so it
  // is refused, while the one at 10.5, 20 misses all four and comes out with zero radii. In the
  // wide case the result is 50 high and takes its upper edge from the square, so corners 0 and 1
  // lose their radii and 2 and 3 keep 8.
  Case cases[] = {
      {"square inside the rounded clip's middle",
       {10.5f, 20, 50, 30},
       rounded({0, 0, 200, 100}, 8),
       true,
       {10.5f, 20, 50, 30},
       {}},
      {"edges in one pixel column",
       {0.5f, 0, 100, 100},
       rounded({0.25f, 0, 200, 100}, 8),
       false,
       {},
       {}},
      {"square reaching into a corner",
       {2, 2, 50, 50},
       rounded({0, 0, 200, 100}, 8),
       false,
       {},
       {}},
      {"square wider than the rounded clip keeps its top corners",
       {-10, 50, 220, 100},
       rounded({0, 0, 200, 100}, 8),
       true,
       {0, 50, 200, 50},
       {0, 0, 8, 8}},
      {"less than a pixel", {0, 0, 0.5f, 100}, rounded({0, 0, 200, 100}, 8), false, {}, {}},
  };
  for (const Case& c : cases) {
    auto [got, ok] = intersectAnalyticClip(c.q, c.r);
    EXPECT_EQ(ok, c.ok) << c.name;
    // A refusal returns a default clip, so there is nothing more to compare.
    if (!ok) continue;
    EXPECT_EQ(got.rect, c.rect) << c.name;
    EXPECT_EQ(got.radii, c.radii) << c.name;
  }
}

TEST(Clips, AnalyticClipOfAStack) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    bool contClips;
    bool ok;
    Rect rect;
  };
  // With squares at 10.5 and 20.5 the scissor spans 20 to 71, wholly inside the outer clip, which
  // therefore drops out. With 10.5 and 100.5 it spans 100 to 111; the outer clip ends at 110.5 and
  // the inner one starts at 100.5, so both cut it and the fold fails.
  Case cases[] = {
      {"whole-pixel square clips fold into the scissor",
       {push({0, 0, 500, 500}), push({10, 10, 100, 100})},
       false,
       true,
       {10, 10, 100, 100}},
      {"a fractional square clip",
       {push({10.5f, 10, 100, 100})},
       false,
       true,
       {10.5f, 10, 100, 100}},
      {"continuous clip without the switch",
       {push({0, 0, 100, 100}, {-5, -5, -5, -5})},
       false,
       false,
       {}},
      {"continuous clip with the switch",
       {push({0, 0, 100, 100}, {-5, -5, -5, -5})},
       true,
       true,
       {0, 0, 100, 100}},
      {"an inner square inside the outer one passes it over",
       {push({10.5f, 10, 100, 100}), push({20.5f, 20, 50, 50})},
       false,
       true,
       {20.5f, 20, 50, 50}},
      {"two fractional squares",
       {push({10.5f, 10, 100, 100}), push({100.5f, 20, 50, 50})},
       false,
       false,
       {}},
  };
  for (const Case& c : cases) {
    Builder b;
    b.contClips = c.contClips;
    Scene s = frame(c.ops);
    // The table writes continuous corners as negative radii, but an op holds positive ones and a
    // flag. The flag is set first, since the second assignment removes the sign it is read from.
    for (Op& op : s.Ops)
      op.Continuous = op.Radii[0] < 0, op.Radii = {std::abs(op.Radii[0]), std::abs(op.Radii[0]),
                                                   std::abs(op.Radii[0]), std::abs(op.Radii[0])};
    // Must run before pushed, which reads the encloses and cuts flags by op index.
    b.markEnclosing(s);
    b.stack = {rootClip(s.Width, s.Height)};
    for (size_t i = 0; i < s.Ops.size(); i++)
      b.stack.push_back(b.pushed(s, b.stack.back(), s.Ops[i], i));
    auto [got, ok] = b.analyticClip();
    EXPECT_EQ(ok, c.ok) << c.name;
    if (ok) {
      EXPECT_EQ(got.rect, c.rect) << c.name;
    }
  }
}

TEST(Clips, MarkEnclosing) {
  Op rotated = fill({20, 20, 40, 20});
  rotated.Transform = Affine::Rotation(30);
  // The leading pop has no clip to close and must leave the later ones untouched. Ops 1 and 2
  // surround the rotated fill, and op 7 cuts the corner of the rounded op 6, so 1, 2 and 6 enclose
  // while only 7 is cut.
  Scene s = frame({pop(), push({0, 0, 500, 500}), push({10, 10, 200, 200}), rotated, pop(), pop(),
                   push({0, 0, 100, 100}, {10, 10, 10, 10}), push({1, 1, 50, 50}), pop(), pop()});
  Builder b;
  b.markEnclosing(s);
  EXPECT_EQ(b.encloses,
            (std::vector<bool>{false, true, true, false, false, false, true, false, false, false}));
  EXPECT_EQ(b.cuts, (std::vector<bool>{false, false, false, false, false, false, false, true, false,
                                       false}));
  // Square clips around reshaped content stay analytic; the rounded one
  // enclosing a cut clip is masked.
  std::vector<bool> masked;
  b.stack = {rootClip(1000, 800)};
  for (size_t i = 0; i < s.Ops.size(); i++) {
    if (s.Ops[i].Kind == scene::KindPushClip) {
      b.stack.push_back(b.pushed(s, b.stack.back(), s.Ops[i], i));
      masked.push_back(b.stack.back().masked);
    } else if (s.Ops[i].Kind == scene::KindPopClip && b.stack.size() > 1) {
      b.stack.pop_back();
    }
  }
  // One entry per push, for ops 1, 2, 6 and 7. The first two are square under an unmasked parent,
  // op 6 is rounded and encloses a cut clip, and op 7 is cut itself.
  EXPECT_EQ(masked, (std::vector<bool>{false, false, true, true}));
}

TEST(ClipMasks, SlotsAcrossFrames) {
  auto masked = [](Rect r, float rad, Rect inner) {
    return std::vector<Op>{push(r, {rad, rad, rad, rad}), push(inner),
                           fill({inner.X + 1, inner.Y + 1, 5, 5}), pop(), pop()};
  };
  // The inner clip meets the outer one's corner, and its fractional edge
  // cannot become the scissor: both stacks are masked.
  std::vector<Op> ops = masked({0, 0, 200, 100}, 20, {2.5f, 2, 100, 50});
  std::vector<Op> again = masked({0, 0, 200, 100}, 20, {2.5f, 2, 100, 50});
  ops.insert(ops.end(), again.begin(), again.end());
  Scene s = frame(ops);
  Builder b;
  b.Build(s, lookup());
  ASSERT_EQ(b.Instances.size(), 2u);
  // The inner clip is square, so only the outer one is drawn into a mask, and the second outer
  // clip matches it by shape.
  ASSERT_EQ(b.maskSlots.size(), 1u) << "identical stacks share one slot";
  EXPECT_NE(b.Batches[0].ClipMask, 0u);
  EXPECT_EQ(b.Batches.size(), 1u);
  auto first = b.maskSlots[0].image;
  // A clip that changes shape every frame keeps its slot and image.
  for (int f = 0; f < 3; f++) {
    // The first pass keeps radius 20 and matches by shape, which renumbers the slot for the first
    // clip of the scene; the second stack had numbered it last. Radii 21 and 22 then match no
    // shape and redraw the slot found by that number.
    Scene m = frame(masked({0, 0, 200, 100}, 20 + float(f), {2.5f, 2, 100, 50}));
    b.Build(m, lookup());
    ASSERT_EQ(b.maskSlots.size(), 1u) << f;
    EXPECT_EQ(b.maskSlots[0].image, first) << f;
  }
  // Once idle, a slot within the budget stays; one above it goes.
  Scene empty = frame({});
  b.Build(empty, lookup());
  EXPECT_EQ(b.maskSlots.size(), 1u);
  // Only the capacity counts against the budget, so reserving one more than 33554432 is enough to
  // have the idle slot dropped.
  b.maskSlots[0].image->Pix.reserve(33554433);
  b.Build(empty, lookup());
  EXPECT_TRUE(b.maskSlots.empty());
}

TEST(ClipMasks, AreaGrowth) {
  // Needs no pixels, since maskArea reads only W and H.
  auto image = [](int w, int h) {
    auto i = std::make_shared<scene::Image>();
    i->W = w, i->H = h;
    return i;
  };
  Scissor frame{0, 0, 1000, 800};
  struct Case {
    const char* name;
    scene::IntRect need;
    std::shared_ptr<scene::Image> img;
    // Doubling: the need is 120 wide and the image 100, so the width becomes 200 while the height
    // stays 100. Much smaller: 4 * 100 is below 10000, so the old size is given up. Kept size: a
    // width of 100 from 950 would pass 1000, so the area starts at 900. Limited: twice 600 is cut
    // to the frame's 1000.
    scene::IntRect want;
  } cases[] = {
      {"grows by doubling", scene::IntRect::Of(50, 50, 170, 150), image(100, 100),
       scene::IntRect::Of(50, 50, 250, 150)},
      {"much smaller need", scene::IntRect::Of(0, 0, 10, 10), image(100, 100),
       scene::IntRect::Of(0, 0, 10, 10)},
      {"kept size placed inside the frame", scene::IntRect::Of(950, 700, 1000, 800),
       image(100, 100), scene::IntRect::Of(900, 700, 1000, 800)},
      {"doubling limited to the frame", scene::IntRect::Of(0, 0, 700, 100), image(600, 100),
       scene::IntRect::Of(0, 0, 1000, 100)},
      {"no image", scene::IntRect::Of(5, 6, 7, 8), nullptr, scene::IntRect::Of(5, 6, 7, 8)},
  };
  for (const Case& c : cases) EXPECT_EQ(maskArea(c.need, c.img.get(), frame), c.want) << c.name;
}

}  // namespace
}  // namespace ruvo::gpu
