/*
 * Checks the scene's pixel helpers against small hand-worked values: backdrop geometry and
 * sampling, uniform packing, effect equality, YUV conversion, image storage and video planes. The
 * tests share no fixture; each builds its own objects, and nv12 makes evenly coloured two-plane
 * frames. Many cases feed NaN, negative sizes, ranges outside their list or short buffers and
 * expect a defined result, often an empty or zero one. Where a test changes one object and checks
 * it again, the order of its steps matters.
 */
#include "ruvo/internal/scene/image.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/internal/scene/clip.h"
#include "ruvo/internal/scene/scene.h"

namespace ruvo::scene {
namespace {

TEST(BackdropOf, DownsamplingSigmaAndArea) {
  // The pairs lie on both sides of the steps at 4 and 8. Blur 100 shows that the factor stops at
  // 8, and a negative or NaN blur means no downsampling.
  struct Case {
    float blur;
    int down;
  } cases[] = {{0, 1}, {3.9f, 1}, {4, 2}, {7.9f, 2}, {8, 4}, {16, 8}, {100, 8}, {-5, 1}, {NAN, 1}};
  for (const Case& c : cases) EXPECT_EQ(BackdropOf(1000, 1000, {100, 100, 10, 10}, c.blur).Down, c.down) << c.blur;
  Backdrop b0 = BackdropOf(200, 200, {10, 10, 20, 20}, 0);
  EXPECT_EQ(b0.Sigma, 0);
  EXPECT_EQ(b0.Radius, 0);
  EXPECT_EQ(b0.Area, IntRect::Of(9, 9, 31, 31));  // grown by one pixel
  Backdrop b = BackdropOf(1000, 1000, {100, 100, 10, 10}, 6);
  EXPECT_EQ(b.Down, 2);
  // Averaging blocks of 2 pixels already adds a variance of 2²/12, so that is taken from 6² first.
  // Dividing by 2 then turns pixels into texels, about 2.99.
  EXPECT_FLOAT_EQ(b.Sigma, float(std::sqrt(36.0 - 4.0 / 12) / 2));
  EXPECT_EQ(b.Radius, int(std::ceil(3 * b.Sigma)));
  // Radius is 9 here, so the pad is 2 × 9 + 2 = 20 pixels and the area runs from 80 to 130.
  int pad = b.Down * b.Radius + b.Down;
  EXPECT_EQ(b.Area, IntRect::Of(100 - pad, 100 - pad, 110 + pad, 110 + pad));
  // Cut at the frame edge; an empty frame gives an empty area.
  EXPECT_EQ(BackdropOf(50, 50, {40, -5, 20, 20}, 0).Area, IntRect::Of(39, 0, 50, 16));
  EXPECT_TRUE(BackdropOf(0, 50, {10, 10, 5, 5}, 0).Area.Empty());
  // A huge blur stays representable.
  Backdrop huge = BackdropOf(100, 100, {0, 0, 10, 10}, 1e30f);
  EXPECT_EQ(huge.Down, 8);
  // The pad for such a blur is far beyond any integer range, so the area must come out as the
  // whole frame and not as an overflowed value.
  EXPECT_EQ(huge.Area, IntRect::Of(0, 0, 100, 100));
}

TEST(Backdrop, SizeAndImageSrc) {
  Backdrop b;
  // The area is 13 × 20 pixels. A partial block still needs a texel, so 13 / 4 rounds up to 4.
  b.Area = IntRect::Of(10, 20, 23, 40);
  b.Down = 4;
  EXPECT_EQ(b.Size(), (IntPoint{4, 5}));
  // The area's corner is subtracted before dividing by Down: (14 - 10) / 4 = 1 and (28 - 20) / 4 =
  // 2.
  EXPECT_EQ(b.ImageSrc({14, 28, 8, 4}), (Rect{1, 2, 2, 1}));
}

TEST(Scene, BackdropLimitsAndContained) {
  Scene s;
  // Drawn is smaller than the 200 × 200 passed below, so the grown rectangle, 49 to 71 by 29 to
  // 51, is cut at 60 and 40.
  s.Drawn = {60, 40};
  Backdrop b = s.BackdropOf(200, 200, {50, 30, 20, 20}, 0);
  EXPECT_EQ(b.Area, IntRect::Of(49, 29, 60, 40));
  auto fx = std::make_shared<Effect>();
  fx->Contained = true;
  EffectOp e;
  e.Effect = fx;
  e.Blur = 10;
  Scene t;
  Backdrop c = t.EffectBackdrop(e, 200, 200, {10.5f, 10.5f, 20, 20});
  // Contained removes the blur's padding: what remains is the rectangle rounded outwards, 10.5 to
  // 10 and 30.5 to 31.
  EXPECT_EQ(c.Area, IntRect::Of(10, 10, 31, 31));
  // The op holds the same Effect through its pointer, so changing the flag here changes what the
  // next call sees.
  fx->Contained = false;
  EXPECT_NE(t.EffectBackdrop(e, 200, 200, {10.5f, 10.5f, 20, 20}).Area, c.Area);
}

TEST(BackdropImage, SampleBilinearClamped) {
  BackdropImage b;
  b.Area = IntRect::Of(0, 0, 4, 2);
  b.Down = 2;
  b.W = 2, b.H = 1;
  // Two texels, black and (1, 0.5, 0.25). With Down 2 their centres lie at frame x 1 and 3, so x =
  // 2 weighs both equally.
  b.Pix = {0, 0, 0, 1, 1, 0.5f, 0.25f, 1};
  auto mid = b.Sample(2, 1);  // between the two texel centres
  EXPECT_FLOAT_EQ(mid[0], 0.5f);
  EXPECT_FLOAT_EQ(mid[1], 0.25f);
  auto left = b.Sample(-10, 1);  // clamped
  EXPECT_EQ(left[0], 0);
  auto right = b.Sample(100, 100);
  EXPECT_EQ(right[2], 0.25f);
  b.Transform = Affine::Translation(3, 0);
  EXPECT_EQ(b.Sample(0, 1)[0], 1);  // (0,1) maps to frame (3,1): the second texel
  // Three floats are less than one texel; the sample must give 0 instead of reading past the
  // buffer.
  b.Pix.resize(3);  // shorter than W × H texels
  EXPECT_EQ(b.Sample(2, 1)[0], 0);
}

TEST(Blur, WeightAreaDistance) {
  // A sigma of 0 gives weight 1 without dividing by it. Otherwise the weight is exp(-i² / (2 ×
  // sigma²)), so i = 2 with sigma 1 gives exp(-2).
  EXPECT_EQ(BlurWeight(3, 0), 1);
  EXPECT_FLOAT_EQ(BlurWeight(2, 1), std::exp(-2.0f));
  // A negative width runs leftwards: the span 6.5 to 10.5 rounds outwards to 6 and 11.
  EXPECT_EQ(ImageArea(100, 50, {10.5f, 5, -4, 10}), IntRect::Of(6, 5, 11, 15));
  EXPECT_EQ(ImageArea(10, 10, {-5, -5, 8, 30}), IntRect::Of(0, 0, 3, 10));
  std::array<float, 4> r{5, 5, 5, 5};
  // Distances are negative inside. The outer corner lies √50 from the arc's centre at (5, 5), so
  // it is √50 - 5, about 2.07, outside the shape.
  EXPECT_FLOAT_EQ(SDRoundRect({0, 0, 20, 20}, 10, 10, r), -10);
  EXPECT_FLOAT_EQ(SDRoundRect({0, 0, 20, 20}, 25, 10, r), 5);
  EXPECT_NEAR(SDRoundRect({0, 0, 20, 20}, 0, 0, r), std::sqrt(50.0f) - 5, 1e-5);
  EXPECT_FLOAT_EQ(SDRoundRect({0, 0, 20, 20}, 0, 0, {0, 0, 0, 0}), 0);
}

TEST(ShaderLayout, Pack) {
  // The last lane starts at byte 14 of 16, so just the two low bytes of its word, 9 and 10, fit.
  ShaderLayout l{{0, 8, 14}, 16};
  std::vector<uint32_t> words{0x04030201, 0x08070605, 0x0c0b0a09, 0xdeadbeef};
  auto buf = l.Pack({}, words);
  ASSERT_EQ(buf.size(), 16u);
  std::vector<uint8_t> want{1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 9, 10};
  EXPECT_EQ(buf, want);  // three lanes: the fourth word is dropped
  // The old sevens must not show through: a reused buffer is cut to Size and zeroed before the
  // words go in.
  std::vector<uint8_t> big(100, 7);
  big.reserve(200);
  auto reused = l.Pack(std::move(big), std::vector<uint32_t>{1});
  EXPECT_EQ(reused.size(), 16u);
  EXPECT_EQ(reused[0], 1);
  EXPECT_EQ(reused[15], 0);
  // A lane of -2 puts the word's first two bytes before the buffer, leaving 3 and 4 at the start.
  // Lane 100 lies wholly past the end.
  ShaderLayout bad{{-2, 100}, 4};
  EXPECT_EQ(bad.Pack({}, words), (std::vector<uint8_t>{3, 4, 0, 0}));
}

TEST(EffectOp, Same) {
  auto fx = std::make_shared<Effect>();
  // The same three words sit one place later in w2, so equality must compare the resolved words
  // and not the range starts.
  std::vector<uint32_t> w1{1, 2, 3}, w2{9, 1, 2, 3};
  EffectOp a, b;
  a.Effect = b.Effect = fx;
  a.Uniforms = {0, 3};
  b.Uniforms = {1, 3};
  EXPECT_TRUE(a.Same(b, w1, w2));
  b.Params[4][3] = 1;
  EXPECT_FALSE(a.Same(b, w1, w2));
  b.Params[4][3] = 0;
  w2[3] = 4;
  EXPECT_FALSE(a.Same(b, w1, w2));
  w2[3] = 3;
  a.Glyphs = {0, 2};
  // Both ranges name two glyphs, which counts as the same although they start elsewhere; the three
  // glyphs of {5, 8} do not.
  b.Glyphs = {5, 7};
  EXPECT_TRUE(a.Same(b, w1, w2));
  b.Glyphs = {5, 8};
  EXPECT_FALSE(a.Same(b, w1, w2));
  b.Glyphs = {5, 7};
  a.Images[1] = NewImageRGBA(1, 1, {0, 0, 0, 0});
  EXPECT_FALSE(a.Same(a, w1, w1));  // images make ops never the same
  a.Images[1] = nullptr;
  // 2 + 3 passes the end of a three-word list. Such a range resolves to nothing and must not make
  // the op equal, even to itself.
  a.Uniforms = {2, 3};  // outside its list
  EXPECT_FALSE(a.Same(a, w1, w1));
  a.Uniforms = {0, 3};
  b.Effect = std::make_shared<Effect>();
  EXPECT_FALSE(a.Same(b, w1, w2));
  EXPECT_TRUE(a.Masked());
}

TEST(YUV, Matrices) {
  // In limited range, luma 16 is black and 235 is white. Chroma 128 is neutral, so the choice of
  // matrix does not affect these two.
  auto black = YUVToRGB(YUVMatrix::BT709, 16 / 255.0f, 128 / 255.0f, 128 / 255.0f);
  auto white = YUVToRGB(YUVMatrix::BT601, 235 / 255.0f, 128 / 255.0f, 128 / 255.0f);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(black[size_t(i)], 0, 1e-6);
    EXPECT_NEAR(white[size_t(i)], 1, 1e-6);
  }
  for (auto m : {YUVMatrix::BT601Full, YUVMatrix::BT709Full, YUVMatrix::BT2020Full}) {
    auto g = YUVToRGB(m, 0.4f, 128 / 255.0f, 128 / 255.0f);
    for (float v : g) EXPECT_NEAR(v, 0.4f, 1e-6);
  }
  // Full-range BT.709 red: Cr above neutral raises R only.
  auto red = YUVToRGB(YUVMatrix::BT709Full, 0.5f, 128 / 255.0f, 1);
  EXPECT_GT(red[0], 0.9f);
  EXPECT_LT(red[1], 0.5f);
}

TEST(Image, IdsVersionsResize) {
  auto a = NewImageRGBA(1, 1, {1, 2, 3, 4});
  auto b = NewImageRGBA(1, 1, {1, 2, 3, 4});
  // Ids are handed out in order of creation, so no image may be made between a and b.
  EXPECT_EQ(b->ID(), a->ID() + 1);
  EXPECT_EQ(a->Version(), 1u);
  a->Changed();
  EXPECT_EQ(a->Version(), 2u);
  auto c = NewCanvas(10, 10);
  ASSERT_NE(c->Scene, nullptr);
  EXPECT_EQ(c->Scene->Width, 10);
  EXPECT_EQ(c->Scene->Scale, 1);
  c->Resize(20, 5);
  EXPECT_EQ(c->W, 20);
  EXPECT_TRUE(c->Pix.empty());  // a canvas without pixels only changes size
  EXPECT_EQ(c->Version(), 2u);
  auto d = NewImageRGBA(4, 4, std::vector<uint8_t>(64, 9));
  // 2 × 2 needs 16 bytes, exactly a quarter of the 64 held, which is still enough to keep the
  // buffer.
  d->Resize(2, 2);
  EXPECT_EQ(d->Pix.size(), 16u);
  EXPECT_EQ(d->Pix[0], 9);  // capacity kept: the first bytes stay
  d->Resize(1, 1);  // 4 bytes < a quarter of 64: a new zeroed buffer
  EXPECT_EQ(d->Pix, (std::vector<uint8_t>{0, 0, 0, 0}));
  d->Resize(0, 0);
  EXPECT_TRUE(d->Pix.empty());
  d->Resize(-3, 2);
  EXPECT_EQ(d->W, 0);
}

TEST(Image, PixelsRestoreAndUploaded) {
  // The image starts without pixels, so the first Pixels call runs Restore; the second finds them
  // in place and must not run it again.
  auto img = NewImageRGBA(1, 1, {});
  int restores = 0, drops = 0;
  img->Restore = [&] {
    restores++;
    return std::vector<uint8_t>{5, 6, 7, 8};
  };
  img->Dropped = [&] { drops++; };
  EXPECT_EQ(img->Pixels(), (std::vector<uint8_t>{5, 6, 7, 8}));
  img->Pixels();
  EXPECT_EQ(restores, 1);
  img->Uploaded();
  EXPECT_EQ(drops, 1);
}

TEST(NewImage, SharesOrConverts) {
  Picture p{IntRect::Of(0, 0, 2, 1), PictureFormat::RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The address is taken before the move, to show that tightly packed RGBA rows are adopted
  // without a copy.
  const uint8_t* data = p.Pix.data();
  auto img = NewImage(std::move(p));
  EXPECT_EQ(img->Pix.data(), data);  // taken as it is
  EXPECT_EQ(img->W, 2);
  Picture q{IntRect::Of(10, 10, 12, 11), PictureFormat::RGBA, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto img2 = NewImage(std::move(q));
  EXPECT_EQ(img2->Pix, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Straight alpha is multiplied in: 128 × 128 / 255 is about 64, while 255 becomes 128.
  Picture n{IntRect::Of(0, 0, 1, 1), PictureFormat::NRGBA, 4, {255, 128, 0, 128}};
  EXPECT_EQ(NewImage(std::move(n))->Pix, (std::vector<uint8_t>{128, 64, 0, 128}));
  Picture g{IntRect::Of(0, 0, 2, 1), PictureFormat::Gray, 2, {7, 9}};
  EXPECT_EQ(NewImage(std::move(g))->Pix, (std::vector<uint8_t>{7, 7, 7, 255, 9, 9, 9, 255}));
  // A picture whose rows do not fit its buffer converts what there is.
  Picture s{IntRect::Of(0, 0, 2, 2), PictureFormat::RGBA, 12, {1, 1, 1, 1}};
  auto img3 = NewImage(std::move(s));
  EXPECT_EQ(img3->Pix.size(), 16u);
  EXPECT_EQ(img3->Pix[0], 1);
  EXPECT_EQ(img3->Pix[15], 0);
}

std::shared_ptr<Surface> nv12(int w, int h, uint8_t y, uint8_t cb, uint8_t cr, YUVMatrix m) {
  // Each chroma sample covers 2 × 2 pixels and odd sizes round up, so a 5 × 3 frame has 3 × 2 Cb,
  // Cr pairs.
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  Plane luma{std::vector<uint8_t>(size_t(w * h), y), w};
  Plane chroma{std::vector<uint8_t>(size_t(cw * ch * 2)), cw * 2};
  for (int i = 0; i < cw * ch; i++) chroma.Pix[size_t(2 * i)] = cb, chroma.Pix[size_t(2 * i + 1)] = cr;
  auto r = NewSurface(SurfaceFormat::NV12, m, w, h, {luma, chroma});
  EXPECT_TRUE(r.ok());
  return r.value();
}

TEST(Surface, RGBAOfNV12AndBGRA) {
  auto s = nv12(5, 3, 235, 128, 128, YUVMatrix::BT601);
  auto px = s->RGBA({}, 5, 3);
  ASSERT_EQ(px.size(), 60u);
  for (size_t i = 0; i < px.size(); i++) EXPECT_EQ(px[i], 255) << i;
  // A chroma gradient across the 3 chroma columns of a 5-wide frame.
  auto g = nv12(5, 1, 128, 128, 128, YUVMatrix::BT709Full);
  g->Planes[1].Pix = {128, 128, 128, 128, 128, 255};  // last column: Cr high
  auto gp = g->RGBA({}, 5, 1);
  // Byte 4x is the red of pixel x, so these lines compare pixels 0, 1, 2 and 4.
  EXPECT_EQ(gp[0], gp[4]);   // columns 0 and 1 sample only the first chroma
  EXPECT_LT(gp[8], gp[16]);  // red grows to the right edge
  EXPECT_EQ(gp[16], 255);    // the last column reads the last chroma sample
  Surface bgra;
  bgra.Format = SurfaceFormat::BGRA;
  // Stride 6 leaves two padding bytes after each 4-byte row; they must be skipped, and B and R
  // swapped.
  bgra.Planes[0] = {{1, 2, 3, 4, 0, 0, 5, 6, 7, 8, 0, 0}, 6};
  EXPECT_EQ(bgra.RGBA({}, 1, 2), (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
  EXPECT_TRUE(Surface{}.RGBA({}, 2, 2).empty());
  EXPECT_TRUE(s->RGBA({}, 0, 3).empty());
}

TEST(Surface, PlanesAreCheckedAgainstTheirSize) {
  Plane luma{std::vector<uint8_t>(20), 5};
  Plane chroma{std::vector<uint8_t>(10), 6};  // 3 × 2 samples need 12 bytes (stride 6)
  EXPECT_FALSE(NewSurface(SurfaceFormat::NV12, YUVMatrix::BT601, 5, 4, {luma, chroma}).ok());
  chroma.Pix.resize(12);
  EXPECT_TRUE(NewSurface(SurfaceFormat::NV12, YUVMatrix::BT601, 5, 4, {luma, chroma}).ok());
  Plane narrow{std::vector<uint8_t>(100), 4};  // stride below the width
  EXPECT_FALSE(NewSurface(SurfaceFormat::NV12, YUVMatrix::BT601, 5, 4, {narrow, chroma}).ok());
  // Two rows of stride 8 need 16 bytes, so 15 fail. BGRA uses one plane, and the second may stay
  // empty.
  EXPECT_FALSE(NewSurface(SurfaceFormat::BGRA, YUVMatrix::BT601, 2, 2, {Plane{std::vector<uint8_t>(15), 8}, Plane{}}).ok());
  EXPECT_TRUE(NewSurface(SurfaceFormat::BGRA, YUVMatrix::BT601, 2, 2, {Plane{std::vector<uint8_t>(16), 8}, Plane{}}).ok());
  // A frame built by hand with short planes converts to nothing.
  auto s = std::make_shared<Surface>();
  // Filling Planes directly bypasses NewSurface, so RGBA and NewVideoImage must each check the
  // sizes themselves.
  s->Planes = {luma, Plane{std::vector<uint8_t>(2), 6}};
  EXPECT_TRUE(s->RGBA({}, 5, 4).empty());
  EXPECT_FALSE(NewVideoImage(5, 4, s).ok());
  s->Planes[1].Pix.resize(12);
  auto img = NewVideoImage(5, 4, s);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ((*img)->Pixels().size(), 80u);
}

TEST(ImageBlur, AreaAndKernel) {
  Op op;
  op.Kind = KindImage;
  op.Image = NewImageRGBA(50, 40, std::vector<uint8_t>(50 * 40 * 4));
  op.Src = {10.5f, -3, 20, 20};
  op.Blur = 8;
  Backdrop b = ImageBlur(op);
  // Unlike an effect's backdrop, the area gets no padding for the blur: it is Src rounded outwards
  // and cut to the image.
  EXPECT_EQ(b.Area, IntRect::Of(10, 0, 31, 17));
  EXPECT_EQ(b.Down, 4);
  EXPECT_EQ(b.Sigma, BackdropOf(10, 10, {}, 8).Sigma);
}

}  // namespace
}  // namespace ruvo::scene
