/*
 * Checks the instance fields that Build produces for fills, shadows, glyph runs, images and holes.
 * A test puts a few ops into a Scene, sets switches and callbacks on a Builder, builds, and
 * compares F4 values exactly. The meaning of UV, Inner and Radii depends on the kind in Params[0]:
 * UV is the border of a fill, a box of a shadow, and texture coordinates for glyphs and images.
 * Some tests build twice with one Builder, which relies on Build starting afresh.
 */
#include <gtest/gtest.h>

#include "ruvo/internal/gpu/builder_test.h"
#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/scene/atlas.h"

namespace ruvo::gpu {
namespace {

using namespace testutil;
using scene::Op;
using scene::Rect;
using scene::Scene;

// The size check does not stop the test, so at() is used to throw on an empty list instead of
// reading past its end. The reference points into b and must not be kept across another Build.
const Instance& only(const Builder& b) {
  EXPECT_EQ(b.Instances.size(), 1u);
  return b.Instances.at(0);
}

TEST(Instances, Fills) {
  struct Case {
    const char* name;
    Op op;
    F4 uv, inner, params;
  };
  // The widths are set but the colour is clear, so UV and Inner are expected to stay zero as if
  // there were no border.
  Op invisibleBorder = fill({10, 10, 100, 50});
  invisibleBorder.Border = {2, 2, 2, 2};
  invisibleBorder.BorderColor = {0, 0, 0, 0};
  Op border = invisibleBorder;
  border.BorderColor = {0, 0, 0, 255};
  // An outer radius of 10 less the border of 2 gives the inner radius 8. The two flags below add
  // up to style 3, from 1 for dashed and 2 for painted.
  border.Radii = {10, 10, 10, 10};
  border.Dashed = true;
  border.BorderPaint = true;
  border.Paint = 1;
  Op zeroOpacity = fill({10, 10, 100, 50});
  zeroOpacity.Opacity = 0;
  Op cont = fill({10, 10, 100, 50});
  cont.Radii = {8, 8, 8, 8};
  // Continuous corners are stored as negative radii, so 8 becomes -8 and the border of 1 brings
  // the inner radius to -7, not to 7 or -9.
  cont.Continuous = true;
  cont.Border = {1, 1, 1, 1};
  cont.BorderColor = {0, 0, 0, 255};
  Case cases[] = {
      {"border colour with alpha 0", invisibleBorder, {}, {}, {0, 0, 0, 1}},
      {"dashed painted border", border, {2, 2, 2, 2}, {8, 8, 8, 8}, {0, 3, 1, 1}},
      {"opacity 0 is 1", zeroOpacity, {}, {}, {0, 0, 0, 1}},
      {"continuous inner radii stay negative", cont, {1, 1, 1, 1}, {-7, -7, -7, -7}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    Builder b;
    Scene s = frame({c.op});
    b.Build(s, lookup());
    const Instance& in = only(b);
    EXPECT_EQ(in.UV, c.uv) << c.name;
    EXPECT_EQ(in.Inner, c.inner) << c.name;
    EXPECT_EQ(in.Params, c.params) << c.name;
  }
}

TEST(Instances, WideColoursChosenBySetBits) {
  Op op = fill({0, 0, 10, 10}, {255, 0, 0, 255});
  op.Color2 = {0, 255, 0, 255};
  // Wide counts from 1, so this names the first entry of the list.
  op.Wide = 1;
  Scene s = frame({op});
  // Only the bit for Color is set, so the nines in Color2 must not show up. The values 1.2 and
  // -0.1 lie outside 0 to 1 and have to arrive unclamped.
  s.Wide.push_back({{1.2f, -0.1f, 0, 1}, {9, 9, 9, 9}, {}, scene::WideColor});
  for (bool wide : {false, true}) {
    Builder b;
    b.Wide = wide;
    b.Build(s, lookup());
    EXPECT_EQ(only(b).Color, (wide ? F4{1.2f, -0.1f, 0, 1} : F4{1, 0, 0, 1}));
    EXPECT_EQ(only(b).Color2, (F4{0, 1, 0, 1})) << "Color2 is not set in the entry";
  }
  // An index beyond the list means none.
  s.Ops[0].Wide = 2;
  Builder b;
  b.Wide = true;
  b.Build(s, lookup());
  EXPECT_EQ(only(b).Color, (F4{1, 0, 0, 1}));
}

TEST(Instances, StopRanges) {
  Scene s = frame({});
  // The red value equals the index, so a stop can be recognised in the builder's list by its
  // colour.
  for (int i = 0; i < 40; i++) s.Stops.push_back({{uint8_t(i), 0, 0, 255}, float(i) / 40});
  Op a = fill({0, 0, 10, 10});
  a.Paint = scene::PaintStops;
  // Asks for 40 stops, of which 32 are kept, so the next range starts at stop 32.
  a.Stops = {0, 40};
  Op b2 = fill({20, 0, 10, 10});
  b2.Paint = scene::PaintConic;
  b2.Stops = {5, 7};
  Op bad = fill({40, 0, 10, 10});
  bad.Paint = scene::PaintRadial;
  // Ends one past the 40 stops. The range is refused as a whole and not shortened, yet the fill
  // itself is still drawn.
  bad.Stops = {30, 41};
  s.Ops = {a, b2, bad};
  Builder b;
  b.Build(s, lookup());
  ASSERT_EQ(b.Instances.size(), 3u);
  EXPECT_EQ(b.Instances[0].Color2, (F4{0, 32, 0, 0}));
  EXPECT_EQ(b.Instances[1].Color2, (F4{32, 2, 0, 0}));
  EXPECT_EQ(b.Instances[2].Color2, (F4{0, 0, 0, 0}));
  // 32 stops from the first fill, 2 from the second and none from the refused range.
  ASSERT_EQ(b.Stops.size(), 34u * 8);
  // Stop 33 is the scene's stop 6: colour, position, then its Oklab.
  auto lab = scene::Oklab(s.Stops[6].Color);
  std::vector<float> want = {6 / 255.0f, 0, 0, 1, 6 / 40.0f, lab[0], lab[1], lab[2]};
  EXPECT_EQ(std::vector<float>(b.Stops.begin() + 33 * 8, b.Stops.end()), want);
}

// Params holds kind 1, the inset flag, sigma and opacity. Sigma is half the blur, so 6 gives 3; a
// blur of 0.8 would give 0.4, which is below half a pixel and becomes 0. An outer shadow draws in
// Rect with the cast box in UV, and an inset one swaps the two.
TEST(Instances, Shadows) {
  struct Case {
    const char* name;
    float blur;
    bool inset;
    F4 params, rect, uv;
  };
  Case cases[] = {
      {"hard below half a pixel", 0.8f, false, {1, 0, 0, 1}, {0, 0, 120, 120}, {10, 10, 100, 100}},
      {"blur 1 is sigma 0.5", 1, false, {1, 0, 0.5f, 1}, {0, 0, 120, 120}, {10, 10, 100, 100}},
      {"inset draws in the cast box around the hole",
       6,
       true,
       {1, 1, 3, 1},
       {10, 10, 100, 100},
       {0, 0, 120, 120}},
  };
  for (const Case& c : cases) {
    Op op;
    op.Kind = scene::KindShadow;
    op.Rect = {0, 0, 120, 120};
    op.Cast = {10, 10, 100, 100};
    op.Color = {0, 0, 0, 128};
    op.Blur = c.blur;
    op.Inset = c.inset;
    Builder b;
    // Keeps the shadow in a single instance, which only() requires.
    b.NoShadowSplit = true;
    Scene s = frame({op});
    b.Build(s, lookup());
    const Instance& in = only(b);
    EXPECT_EQ(in.Params, c.params) << c.name;
    EXPECT_EQ(in.Rect, c.rect) << c.name;
    EXPECT_EQ(in.UV, c.uv) << c.name;
  }
}

TEST(Instances, Glyphs) {
  Scene s = frame({});
  s.MaskAtlas = scene::NewAtlas(1, 64);
  s.ColorAtlas = scene::NewAtlas(4, 128);
  s.Text.GammaRatios = {0.1f, 0.2f, 0.3f, 0.4f};
  s.Text.Contrast = 0.5f;
  s.Text.SubpixelContrast = 0.25f;
  auto g = [](float x, bool colored, bool subpixel) {
    scene::Glyph gl;
    // The half in Y checks the rounding: 20.5 has to become 21 in the instance.
    gl.X = x, gl.Y = 20.5f, gl.U = 16, gl.V = 32, gl.UW = 8, gl.VH = 16;
    gl.Color = {0, 0, 255, 255};
    gl.Colored = colored, gl.Subpixel = subpixel;
    // Ties Thin to the subpixel glyph, so that only the third one gets 0.5 in Inner[1].
    gl.Thin = subpixel;
    return gl;
  };
  // One glyph of each sort in a single run: mask, colour and subpixel, which become kinds 2, 3 and
  // 5.
  s.Glyphs = {g(10.5f, false, false), g(-10.5f, true, false), g(30, false, true)};
  Op run;
  run.Kind = scene::KindGlyphs;
  run.Start = 0, run.End = 3;
  // The run is painted, so its red has to replace the blue of the mask glyph, while the colour
  // glyph keeps blue and an opacity of 1.
  run.Paint = scene::PaintLinear;
  run.Color = {255, 0, 0, 255};
  run.Color2 = {0, 255, 0, 255};
  run.Gradient = {0, 0, 100, 0};
  run.Opacity = 0.5f;
  Op bad = run;
  bad.End = 4;  // beyond the list: the run is left out
  s.Ops = {run, bad};
  Builder b;
  b.Build(s, lookup());
  ASSERT_EQ(b.Instances.size(), 3u);
  EXPECT_EQ(b.OpStart, (std::vector<int32_t>{0, 3, 3}));
  const Instance& mask = b.Instances[0];
  EXPECT_EQ(mask.Rect, (F4{11, 21, 8, 16}));
  // The cell at 16, 32 of 8 × 16 texels is divided by the atlas size of 64: 16 / 64 = 0.25 up to
  // 24 / 64 = 0.375 across, and 0.5 to 0.75 down.
  EXPECT_EQ(mask.UV, (F4{0.25f, 0.5f, 0.375f, 0.75f}));
  EXPECT_EQ(mask.Params, (F4{2, 0, 1, 0.5f}));
  EXPECT_EQ(mask.Color, (F4{1, 0, 0, 1}));
  EXPECT_EQ(mask.Inner, (F4{0.5f, 0, 0, 0}));
  EXPECT_EQ(mask.Radii, s.Text.GammaRatios);
  const Instance& colour = b.Instances[1];
  EXPECT_EQ(colour.Rect[0], -11);
  EXPECT_EQ(colour.Params, (F4{3, 0, 0, 1})) << "a colour glyph takes no paint";
  EXPECT_EQ(colour.Color, (F4{0, 0, 1, 1}));
  // The same cell in an atlas of 128 gives half the values, which shows that the colour atlas was
  // used.
  EXPECT_EQ(colour.UV, (F4{0.125f, 0.25f, 0.1875f, 0.375f}));
  const Instance& sub = b.Instances[2];
  EXPECT_EQ(sub.Params[0], 5);
  // The contrast comes from SubpixelContrast, not from Contrast, which is 0.5 here.
  EXPECT_EQ(sub.Inner, (F4{0.25f, 0.5f, 0, 0}));
  // Without the atlas its glyphs are left out.
  s.ColorAtlas = nullptr;
  // Both the colour and the subpixel glyph read this atlas, so only the mask glyph is left.
  b.Build(s, lookup());
  EXPECT_EQ(b.Instances.size(), 1u);
}

TEST(Instances, Images) {
  auto img = scene::NewImageRGBA(4, 4, std::vector<uint8_t>(64, 255));
  // NV12 has a full-size luma plane and a chroma plane of half the width and height with two bytes
  // per sample. Both therefore have rows of 16 bytes.
  std::vector<uint8_t> y(16 * 16, 128), uv(8 * 8 * 2, 128);
  auto surf = scene::NewSurface(scene::SurfaceFormat::NV12, scene::YUVMatrix::BT709Full, 16, 16,
                                {scene::Plane{y, 16}, scene::Plane{uv, 16}});
  ASSERT_TRUE(surf.ok());
  auto video = scene::NewVideoImage(16, 16, *surf);
  ASSERT_TRUE(video.ok());
  auto op = [](std::shared_ptr<scene::Image> i, scene::Color tint, bool gray, Rect src) {
    Op o;
    o.Kind = scene::KindImage;
    o.Rect = {10, 10, 40, 40};
    o.Image = std::move(i);
    o.Color = tint;
    o.Grayscale = gray;
    o.Src = src;
    // Puts 1 into Params[2] in all the cases.
    o.Pixelated = true;
    return o;
  };
  struct Case {
    const char* name;
    Op op;
    F4 color, params, uv;
  };
  // In the second case the source starts at 4 and has width -4, so the image is mirrored and U
  // runs from 1 to 0. The 14 of the video case is 2 for video, 4 for the matrix and 8 for
  // grayscale.
  Case cases[] = {
      {"transparent black is no tint",
       op(img, {0, 0, 0, 0}, false, {0, 0, 4, 4}),
       {1, 1, 1, 1},
       {4, 0, 1, 1},
       {0, 0, 1, 1}},
      {"opaque black tints black",
       op(img, {0, 0, 0, 255}, false, {4, 0, -4, 4}),
       {0, 0, 0, 1},
       {4, 0, 1, 1},
       {1, 0, 0, 1}},
      {"grayscale",
       op(img, {}, true, {1, 1, 2, 2}),
       {1, 1, 1, 1},
       {4, 1, 1, 1},
       {0.25f, 0.25f, 0.75f, 0.75f}},
      {"grayscale video BT.709 full",
       op(*video, {}, true, {0, 0, 16, 16}),
       {1, 1, 1, 1},
       {4, 14, 1, 1},
       {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    Builder b;
    // Set for all cases, but an image without an NV12 surface never asks for it, so 77 may appear
    // only with the video.
    b.Chroma = [](const std::shared_ptr<scene::Image>&) -> Texture { return 77; };
    Scene s = frame({c.op});
    b.Build(s, lookup());
    const Instance& in = only(b);
    EXPECT_EQ(in.Color, c.color) << c.name;
    EXPECT_EQ(in.Params, c.params) << c.name;
    EXPECT_EQ(in.UV, c.uv) << c.name;
    EXPECT_EQ(b.Batches[0].Image, Texture(c.op.Image->ID())) << c.name;
    EXPECT_EQ(b.Batches[0].Chroma, c.op.Image == img ? 0u : 77u) << c.name;
  }
}

TEST(Instances, BlurredImages) {
  auto img = scene::NewImageRGBA(3, 3, std::vector<uint8_t>(36, 255));
  Op o;
  o.Kind = scene::KindImage;
  o.Rect = {0, 0, 30, 30};
  o.Image = img;
  o.Src = {0, 0, 3, 3};
  o.Blur = 9;  // Down 4
  // Receives the backdrop that addImage hands to the callback, so its area and reduction can be
  // checked after the build.
  scene::Backdrop seen;
  Builder b;
  b.BlurredImage = [&](const std::shared_ptr<scene::Image>&, const scene::Backdrop& bd) -> Texture {
    seen = bd;
    return 5;
  };
  Scene s = frame({o});
  b.Build(s, lookup());
  EXPECT_EQ(seen.Down, 4);
  EXPECT_EQ(seen.Area, scene::IntRect::Of(0, 0, 3, 3));
  // One texel of 3/4 pixel.
  EXPECT_EQ(only(b).UV, (F4{0, 0, 0.75f, 0.75f}));
  EXPECT_EQ(b.Batches[0].Image, 5u);
  // A texture value of 0 leaves the op out.
  b.BlurredImage = [](const std::shared_ptr<scene::Image>&, const scene::Backdrop&) -> Texture {
    return 0;
  };
  b.Build(s, lookup());
  EXPECT_TRUE(b.Instances.empty());
}

// Neighbouring holes share a batch even though only one is rounded, while fills before and after
// stay apart from them. The last fill lies over the first hole, so the order has to hold.
TEST(Instances, Holes) {
  Op hole;
  hole.Kind = scene::KindHole;
  hole.Rect = {0, 0, 10, 10};
  Op hole2 = hole;
  hole2.Rect = {20, 0, 10, 10};
  hole2.Radii = {3, 3, 3, 3};
  hole2.Continuous = true;
  Builder b;
  b.Classes = true;
  Scene s = frame({fill({50, 50, 5, 5}), hole, hole2, fill({0, 0, 5, 5})});
  b.Build(s, lookup());
  ASSERT_EQ(b.Batches.size(), 3u);
  EXPECT_FALSE(b.Batches[0].Hole);
  EXPECT_TRUE(b.Batches[1].Hole);
  EXPECT_EQ(b.Batches[1].Count, 2);
  // The second hole alone is continuous, and that is enough to mark the whole batch.
  EXPECT_TRUE(b.Batches[1].Continuous);
  EXPECT_EQ(b.Instances[1].Color, (F4{0, 0, 0, 1}));
  EXPECT_FALSE(b.Batches[2].Hole);
}

TEST(Instances, ClipSkipAndGeneralFill) {
  struct Case {
    const char* name;
    Rect clipRect;
    float mode;
  } cases[] = {
      {"clip holds the fill with 3 to spare", {0, 0, 200, 100}, 3},
      {"clip within 3 of the fill", {8, 8, 200, 100}, 0},
  };
  // The fill grown by 3 on each side spans 7 to 113 across and 7 to 63 down. The first clip
  // contains that; the second starts at 8 and misses it by one.
  for (const Case& c : cases) {
    Builder b;
    b.ClipSkip = true;
    Scene s = frame({push(c.clipRect), fill({10, 10, 100, 50}), pop()});
    b.Build(s, lookup());
    EXPECT_EQ(only(b).Transform1[3], c.mode) << c.name;
    // Wins over ClipSkip, which is still on, so neither clip may be skipped now.
    b.NoClipSkip = true;
    b.Build(s, lookup());
    EXPECT_EQ(only(b).Transform1[3], 0) << c.name;
  }
  Builder b;
  b.GeneralFill = true;
  b.Classes = true;
  Scene s = frame({fill({10, 10, 100, 50})});
  b.Build(s, lookup());
  // The tiny width is written even though the fill has no border, and it alone moves the batch
  // from the plain class to ClassFill.
  EXPECT_EQ(only(b).UV, (F4{0.000001f, 0, 0, 0}));
  EXPECT_EQ(b.Batches[0].Class, ClassFill);
}

}  // namespace
}  // namespace ruvo::gpu
