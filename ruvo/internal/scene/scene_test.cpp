/*
 * Checks the scene package's small value helpers (corner radii, text coverage, pulse, rectangles,
 * colours) and its Scene container with GoogleTest, on inputs whose results can be worked out by
 * hand. The container tests fill op, glyph and stop lists directly, then look at what Reset keeps,
 * which canvases a walk reaches and what out-of-range indexes return. A last test sweeps many
 * colours through two Oklab conversions and compares them. Each test builds its own data, so they
 * can run in any order.
 */
#include "ruvo/internal/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/internal/gamut/gamut.h"
#include "ruvo/internal/scene/atlas.h"

namespace ruvo::scene {
namespace {

using R4 = std::array<float, 4>;

// One factor scales all four corners: in the first row 20 / 30 turns each 15 into 10. Negative
// inputs count as zero. The results are compared exactly, so reordering the float arithmetic in
// FitRadii can fail this table.
TEST(FitRadii, Table) {
  struct Case {
    Rect r;
    R4 in, want;
  } cases[] = {
      {{0, 0, 100, 20}, {15, 15, 15, 15}, {10, 10, 10, 10}},  // sides need 30 in 20
      {{0, 0, 100, 20}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{0, 0, 100, 20}, {-5, 4, -1, 3}, {0, 4, 0, 3}},
      {{0, 0, 100, 100}, {60, 60, 0, 0}, {50, 50, 0, 0}},  // top needs 120 in 100
      {{50, 50, 10, 40}, {10, 0, 10, 0}, {10, 0, 10, 0}},  // position is not used
  };
  for (const Case& c : cases) EXPECT_EQ(FitRadii(c.r, c.in), c.want);
}

TEST(InnerRadii, BordersShrinkAndKeepContinuousSign) {
  Rect r{0, 0, 100, 100};
  auto [in, a] = InnerRadii(r, {10, 10, 10, 10}, {4, 4, 4, 4});
  // The origin moves by the left and top widths, and both borders come off each size: 100 - 4 - 4
  // = 92.
  EXPECT_EQ(in, (Rect{4, 4, 92, 92}));
  EXPECT_EQ(a, (R4{6, 6, 6, 6}));
  // A border of 12 exceeds the radius of 10, and the result must stop at 0. Passing on to -2 would
  // read as a continuous corner, since the sign carries that meaning.
  EXPECT_EQ(InnerRadii(r, {10, 10, 10, 10}, {12, 12, 12, 12}).second, (R4{0, 0, 0, 0}));
  // Only the magnitude shrinks, 10 - 4 = 6, and the minus sign is put back.
  EXPECT_EQ(InnerRadii(r, {-10, -10, -10, -10}, {4, 4, 4, 4}).second, (R4{-6, -6, -6, -6}));
  // Top-left uses top and left widths, the larger of them.
  auto [in2, b] = InnerRadii(r, {10, 10, 10, 10}, {2, 0, 0, 5});
  // Widths run top, right, bottom, left, so x = 5, y = 2, width 100 - 5 and height 100 - 2.
  EXPECT_EQ(in2, (Rect{5, 2, 95, 98}));
  // Corners run clockwise from top-left: 10 - max(2, 5) = 5, 10 - max(2, 0) = 8, 10 - 0 = 10 and
  // 10 - max(0, 5) = 5.
  EXPECT_EQ(b, (R4{5, 8, 10, 5}));
}

TEST(TextCoverage, IdentityAndEnds) {
  std::array<float, 3> c{0.2f, 0.5f, 0.9f};
  for (float a : {0.0f, 0.1f, 0.5f, 0.77f, 1.0f})
    EXPECT_FLOAT_EQ(TextCoverage(a, 0, 0, c, {0, 0, 0, 0}), a);
  // Arbitrary correction terms: empty and full coverage must stay exactly 0 and 1 whatever they
  // are.
  R4 g{0.5f, -0.2f, 0.3f, 0.1f};
  for (float contrast : {0.0f, 1.0f, 3.0f})
    for (float boost : {0.0f, 0.5f}) {
      EXPECT_EQ(TextCoverage(0, contrast, boost, c, g), 0);
      EXPECT_EQ(TextCoverage(1, contrast, boost, c, g), 1);
    }
  // Contrast raises mid coverage of dark text.
  EXPECT_GT(TextCoverage(0.5f, 1, 0, {0, 0, 0}, {0, 0, 0, 0}), 0.5f);
  auto sp = SubpixelCoverage(1, 0.5f, {0.2f, 0.5f, 0.8f}, c, {0, 0, 0, 0});
  // The luminance is 0.454, so 3 - 1.816 = 1.184 clamps to 1 and k is 1.5. Coverage 0.5 then maps
  // to 0.5 * 2.5 / 1.75, about 0.714.
  float k = 1 * std::clamp(3 - 4 * (0.30f * c[0] + 0.59f * c[1] + 0.11f * c[2]), 0.0f, 1.0f) + 0.5f;
  EXPECT_FLOAT_EQ(sp[1], 0.5f * (k + 1) / (0.5f * k + 1));
}

TEST(Pulse, Curve) {
  EXPECT_EQ(PulseOpacity(0, 0.35f), 1);
  EXPECT_NEAR(PulseOpacity(0.5f, 0.35f), 0.35f, 1e-6);
  for (float t : {0.1f, 0.2f, 0.3f, 0.45f}) EXPECT_NEAR(PulseOpacity(t, 0.35f), PulseOpacity(1 - t, 0.35f), 1e-6);
  // The curve has period 1, so only the fraction of the time counts.
  EXPECT_NEAR(PulseOpacity(3.25f, 0.2f), PulseOpacity(0.25f, 0.2f), 1e-6);
  EXPECT_NEAR(easeInOut(0), 0, 1e-6);
  EXPECT_NEAR(easeInOut(0.5f), 0.5f, 1e-6);
  EXPECT_NEAR(easeInOut(1), 1, 1e-6);
  EXPECT_LT(easeInOut(0.1f), 0.1f);  // slow start
}

TEST(Rect, IntersectContainsEmpty) {
  Rect a{0, 0, 10, 10}, b{10, 0, 5, 10};
  // Rectangles that merely touch give the shared position with both sizes zero, although their
  // heights overlap by 10.
  EXPECT_EQ(a.Intersect(b), (Rect{10, 0, 0, 0}));
  EXPECT_EQ(a.Intersect({5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
  EXPECT_TRUE(a.Contains(0, 0));
  // The right and bottom edges are excluded, so a point on a shared edge belongs to one rectangle
  // only.
  EXPECT_FALSE(a.Contains(10, 5));
  EXPECT_FALSE(a.Contains(5, 10));
  // Comparisons with NaN are false, so Empty has to ask for "not greater than zero" rather than
  // "at most zero".
  EXPECT_TRUE((Rect{0, 0, NAN, 1}).Empty());
  EXPECT_TRUE((Rect{0, 0, 1, 0}).Empty());
  EXPECT_FALSE((Rect{0, 0, 1, 1}).Empty());
}

TEST(Color, Premul) {
  auto p = Color{255, 128, 0, 128}.Premul(0.5f);
  float a = 0.5f * (128.0f / 255.0f);
  EXPECT_FLOAT_EQ(p[3], a);
  EXPECT_FLOAT_EQ(p[0], a);
  EXPECT_FLOAT_EQ(p[1], 128.0f / 255.0f * a);
  EXPECT_EQ(p[2], 0);
}

TEST(Scene, ResetKeepsFrameSettings) {
  Scene s;
  s.Scale = 2;
  s.Zoom = 1.5f;
  s.Background = {1, 2, 3, 4};
  s.Text.Contrast = 0.7f;
  s.MaskAtlas = NewAtlas(1, 256);
  s.Ops.resize(5);
  s.Glyphs.resize(3);
  s.Stops.resize(2);
  s.Effects.resize(1);
  s.Words.resize(4);
  s.Wide.resize(2);
  s.Canvases.push_back(NewCanvas(2, 2));
  s.Drawn = {3, 4};
  // Taken before Reset to show that the list is emptied without giving up its storage, which the
  // next frame can fill again.
  size_t cap = s.Ops.capacity();
  s.Reset(640, 480, {9, 9, 9, 255});
  EXPECT_EQ(s.Width, 640);
  EXPECT_EQ(s.Height, 480);
  EXPECT_EQ(s.Clear, (Color{9, 9, 9, 255}));
  EXPECT_EQ(s.Drawn, (IntPoint{0, 0}));
  EXPECT_TRUE(s.Ops.empty() && s.Glyphs.empty() && s.Stops.empty() && s.Effects.empty() &&
              s.Words.empty() && s.Wide.empty() && s.Canvases.empty());
  EXPECT_EQ(s.Ops.capacity(), cap);
  EXPECT_EQ(s.Scale, 2);
  EXPECT_EQ(s.Zoom, 1.5f);
  EXPECT_EQ(s.Background, (Color{1, 2, 3, 4}));
  EXPECT_EQ(s.Text.Contrast, 0.7f);
  EXPECT_NE(s.MaskAtlas, nullptr);
}

TEST(Scene, EachCanvasVisitsOnceInnerFirst) {
  auto inner = NewCanvas(4, 4);
  auto outer = NewCanvas(8, 8);
  Op show;
  show.Kind = KindImage;
  show.Image = inner;
  outer->Scene->Ops.push_back(show);
  auto plain = NewImageRGBA(1, 1, {0, 0, 0, 0});
  Scene s;
  s.Canvases.push_back(outer);
  Op o1;
  o1.Kind = KindImage;
  o1.Image = outer;
  s.Ops.push_back(o1);
  s.Ops.push_back(o1);  // shown twice
  Op p;
  p.Kind = KindImage;
  p.Image = plain;
  s.Ops.push_back(p);
  Op clip;
  clip.Kind = KindPushClip;
  auto maskCanvas = NewCanvas(2, 2);
  clip.Image = maskCanvas;  // mask images of clips are not visited
  s.Ops.push_back(clip);
  EffectOp e;
  auto fxCanvas = NewCanvas(3, 3);
  // Only the third slot is set, so the walk has to look beyond the first one.
  e.Images[2] = fxCanvas;
  s.Effects.push_back(e);
  std::vector<Image*> seen;
  s.EachCanvas([&](const std::shared_ptr<Image>& img) { seen.push_back(img.get()); });
  // An assertion, because the lines below index the list. Three are expected: the plain image is
  // no canvas, and the one shown twice counts once.
  ASSERT_EQ(seen.size(), 3u);
  // Inner comes first, so a callback that draws canvases has finished what outer shows before it
  // gets to outer.
  EXPECT_EQ(seen[0], inner.get());
  EXPECT_EQ(seen[1], outer.get());
  EXPECT_EQ(seen[2], fxCanvas.get());
}

TEST(Scene, EachCanvasSurvivesACycle) {
  auto a = NewCanvas(2, 2);
  Op op;
  op.Kind = KindImage;
  op.Image = a;
  a->Scene->Ops.push_back(op);  // a canvas that shows itself
  Scene s;
  s.Ops.push_back(op);
  int n = 0;
  s.EachCanvas([&](const std::shared_ptr<Image>&) { n++; });
  EXPECT_EQ(n, 1);
  // The canvas holds a shared_ptr to itself through its own op, so its count would never reach
  // zero.
  a->Scene->Ops.clear();  // break the reference cycle
}

TEST(Stops, RangeReadsAtMost32) {
  std::vector<Stop> stops(50);
  for (int i = 0; i < 50; i++) stops[size_t(i)].At = float(i);
  auto r = StopRange(stops, 5, 45);
  // The range 5 to 45 names 40 stops; 32 are kept, which makes the last one 5 + 31 = 36.
  ASSERT_EQ(r.size(), 32u);
  EXPECT_EQ(r[0].At, 5);
  EXPECT_EQ(r[31].At, 36);
  EXPECT_TRUE(StopRange(stops, -1, 3).empty());
  EXPECT_TRUE(StopRange(stops, 3, 51).empty());
  EXPECT_TRUE(StopRange(stops, 3, 3).empty());
  EXPECT_EQ(StopRange(stops, 48, 50).size(), 2u);
}

TEST(Scene, IndexesOutsideTheirListsReadNothing) {
  Scene s;
  s.Glyphs.resize(3);
  s.Wide.resize(1);
  EXPECT_EQ(s.GlyphRange(0, 3).size(), 3u);
  // A range that runs past the end is refused whole, not cut down to the one glyph that exists.
  EXPECT_TRUE(s.GlyphRange(2, 4).empty());
  EXPECT_TRUE(s.GlyphRange(-1, 2).empty());
  EXPECT_TRUE(s.GlyphRange(2, 1).empty());
  // WideAt counts from one, which leaves 0 free to mean no entry.
  EXPECT_NE(s.WideAt(1), nullptr);
  EXPECT_EQ(s.WideAt(0), nullptr);
  EXPECT_EQ(s.WideAt(2), nullptr);
}

TEST(Oklab, EightBitColours) {
  // Alpha plays no part in the conversion, hence the odd value 7.
  auto w = Oklab({255, 255, 255, 7});
  EXPECT_NEAR(w[0], 1, 1e-4);
  EXPECT_NEAR(w[1], 0, 1e-4);
  EXPECT_NEAR(w[2], 0, 1e-4);
  auto k = Oklab({0, 0, 0, 255});
  EXPECT_EQ(k[0], 0);
  // The threshold itself still belongs to the linear branch of the sRGB curve.
  EXPECT_EQ(toLinear(0.04045f), 0.04045f / 12.92f);
  EXPECT_NEAR(toLinear(0.5f), 0.21404114f, 1e-7);
}

TEST(Op, HasBorderAndCorners) {
  Op op;
  op.Border = {0, 1, 0, 0};
  EXPECT_FALSE(HasBorder(op));
  // A border needs both a width on some side and a colour with nonzero alpha; 1 of 255 is enough.
  op.BorderColor = {0, 0, 0, 1};
  EXPECT_TRUE(HasBorder(op));
  op.Border = {0, 0, 0, 0};
  EXPECT_FALSE(HasBorder(op));
  EXPECT_EQ(Corners({1, 2, 3, 4}, true), (R4{-1, -2, -3, -4}));
  EXPECT_EQ(Corners({1, 2, 3, 4}, false), (R4{1, 2, 3, 4}));
  EXPECT_TRUE(HasStops(PaintStops) && HasStops(PaintRadialOklab));
  EXPECT_FALSE(HasStops(PaintStripes) || HasStops(10));
}

}  // namespace
}  // namespace ruvo::scene

namespace ruvo::scene {
namespace {

// The renderers' 32-bit Oklab of 8-bit colours agrees with the 64-bit
// conversion of the colour package (itself checked against colorjs.io).
TEST(Oklab, AgreesWithGamutPackage) {
  auto check = [](Color c) {
    auto got = Oklab(c);
    auto want = gamut::Oklab(gamut::Decode(c.R / 255.0), gamut::Decode(c.G / 255.0),
                             gamut::Decode(c.B / 255.0));
    // The channels are cast to int because a uint8_t would be streamed as a character.
    for (size_t k = 0; k < 3; k++) EXPECT_NEAR(got[k], want[k], 2e-6) << int(c.R) << "," << int(c.G) << "," << int(c.B);
  };
  for (int v = 0; v < 256; v++) {
    check({uint8_t(v), uint8_t(v), uint8_t(v), 255});
    check({uint8_t(v), 0, 0, 255});
    check({0, uint8_t(v), uint8_t(255 - v), 255});
  }
  // The casts wrap modulo 256 (i = 7 gives red 259 - 256 = 3), which scatters the colours while
  // keeping the list the same on every run.
  for (int i = 0; i < 2000; i++) check({uint8_t(i * 37), uint8_t(i * 101), uint8_t(i * 53), 255});
}

}  // namespace
}  // namespace ruvo::scene
