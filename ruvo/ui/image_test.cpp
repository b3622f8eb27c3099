/*
 * Checks how a picture gets from its source pixels to the screen. The first tests work on plain
 * values: the fit geometry, the halved levels of a bitmap, and when its pixels are replaced,
 * dropped and made again. YUV frames then go through the same bitmap, good ones converted when
 * read and malformed ones refused. The last two tests draw through a headless window and read the
 * image operation out of the recorded scene, so they check geometry and level choice, not drawn
 * pixels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

// The destination is in the box's units, the source in fractions of the picture. Position runs
// from the centre, so 0 centres and -0.5 is the left or top edge. For the natural size, a 400 wide
// picture shows 100 / 400 = 0.25 of its width, starting at (1 - 0.25) / 2 = 0.375.
TEST(ImageFit, Table) {
  struct Case {
    std::string name;
    Fit fit;
    float iw, ih;
    std::array<float, 2> pos;
    Rect dst, src;
  };
  const Rect box{0, 0, 100, 100};
  std::vector<Case> cases = {
      {"contain centres", FitContain, 200, 100, {0, 0}, {0, 25, 100, 50}, {0, 0, 1, 1}},
      {"contain at the top left", FitContain, 200, 100, {-0.5f, -0.5f}, {0, 0, 100, 50}, {0, 0, 1, 1}},
      {"cover takes the middle half", FitCover, 200, 100, {0, 0}, {0, 0, 100, 100}, {0.25f, 0, 0.5f, 1}},
      {"fill stretches", FitFill, 200, 100, {0, 0}, {0, 0, 100, 100}, {0, 0, 1, 1}},
      {"scale down never enlarges", FitScaleDown, 20, 10, {0, 0}, {40, 45, 20, 10}, {0, 0, 1, 1}},
      {"scale down shrinks", FitScaleDown, 200, 100, {0, 0}, {0, 25, 100, 50}, {0, 0, 1, 1}},
      {"natural size crops", FitNatural, 400, 200, {0, 0}, {0, 0, 100, 100}, {0.375f, 0.25f, 0.25f, 0.5f}},
  };
  for (const Case& k : cases) {
    auto [d, s] = fitIn(k.fit, box, k.iw, k.ih, k.pos);
    EXPECT_EQ(d, k.dst) << k.name;
    EXPECT_EQ(s, k.src) << k.name;
  }
}

// Alpha is 200 as well, as the one value fills every byte.
std::shared_ptr<Bitmap> solid(int w, int h) {
  return NewBitmap(scene::NewImageRGBA(w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4, 200)));
}

TEST(Mip, LevelsAndHalving) {
  auto b = solid(16, 8);
  // A reduction below 2 still gets the base image, and no level is needed for it.
  EXPECT_EQ(b->smaller(1.9f), b->img);
  auto l = b->smaller(4);
  // The levels leave out the base: 16 × 8 gives 8 × 4 at index 0 and 4 × 2 at index 1, and a
  // reduction of 4 picks the second.
  ASSERT_EQ(b->levels.size(), 2u);
  EXPECT_EQ(l, b->levels[1]);
  EXPECT_EQ(l->W, 4);
  EXPECT_EQ(l->H, 2);
  auto one = solid(1, 1);
  // One pixel cannot be halved, so any reduction falls back to the base.
  EXPECT_EQ(one->smaller(8), one->img);
  EXPECT_TRUE(one->levels.empty());
  // 5 × 3 halves to 3 × 2; the last column averages itself.
  std::vector<uint8_t> pix(5 * 3 * 4, 0);
  for (int y = 0; y < 3; y++) pix[(size_t(y) * 5 + 4) * 4] = 10, pix[(size_t(y) * 5 + 3) * 4] = 1;
  auto img = scene::NewImageRGBA(5, 3, pix);
  auto h = halve(*img);
  EXPECT_EQ(h->W, 3);
  EXPECT_EQ(h->H, 2);
  EXPECT_EQ(h->Pix[2 * 4], 10);  // (10 + 10 + 10 + 10 + 2) / 4
  // The added 2 rounds to nearest: the sum is 4 and gives 1, where 2 / 4 alone would give 0.
  EXPECT_EQ(h->Pix[1 * 4], 1);   // (0 + 1 + 0 + 1 + 2) / 4
}

// A w × h picture of straight RGBA, every pixel v.
std::shared_ptr<scene::Picture> picture(int w, int h, uint8_t v) {
  auto p = std::make_shared<scene::Picture>();
  p->Bounds = {{0, 0}, {w, h}};
  p->Format = scene::PictureFormat::RGBA;
  p->Stride = 4 * w;
  p->Pix.assign(size_t(w) * size_t(h) * 4, v);
  return p;
}

// An update of the same size keeps the image's ID and raises its version, so whoever holds the
// image can tell that its pixels changed. Another size needs a new image and empties the levels.
TEST(Bitmap, UpdateKeepsTheImageWhileTheSizeHolds) {
  auto b = NewBitmap(picture(4, 2, 10));
  uint64_t id = b->img->ID(), version = b->img->Version();
  // Makes a level before the update, so that there is one to go stale.
  b->smaller(2);
  ASSERT_EQ(b->levels.size(), 1u);
  b->Update(*picture(4, 2, 20));
  EXPECT_EQ(b->img->ID(), id);
  EXPECT_GT(b->img->Version(), version);
  EXPECT_EQ(b->img->Pix[0], 20);
  EXPECT_EQ(b->fresh, 0) << "levels are made again on next use";
  EXPECT_EQ(b->smaller(2)->Pix[0], 20);
  b->Update(*picture(8, 2, 30));
  EXPECT_NE(b->img->ID(), id);
  EXPECT_EQ(b->Size(), (std::pair<int, int>{8, 2}));
  EXPECT_TRUE(b->levels.empty());
}

TEST(Bitmap, ReleasedPixelsComeBackThroughRestore) {
  // A picture the caller let go: nothing to make the pixels from, so they stay.
  auto gone = NewBitmap(picture(4, 4, 50));
  // The temporary picture died at the end of the statement above, because the bitmap does not keep
  // its source alive by itself.
  gone->ReleasePixels();
  EXPECT_FALSE(gone->Released());
  EXPECT_TRUE(gone->img->HasPixels());

  // While the caller holds it, the pixels go and come back on demand.
  auto held = picture(4, 4, 60);
  auto b = NewBitmap(held);
  b->smaller(2);  // a level to release too
  b->ReleasePixels();
  ASSERT_TRUE(b->Released());
  EXPECT_FALSE(b->img->HasPixels());
  EXPECT_FALSE(b->levels[0]->HasPixels());
  // Drops the last reference outside the bitmap; the restores below work only if releasing took
  // ownership of the source.
  held.reset();  // the bitmap holds it now
  // Pixels() is what brings the bytes back (4 × 4 × 4 = 64), so it has to come before the direct
  // read of Pix.
  EXPECT_EQ(b->img->Pixels().size(), 64u);
  EXPECT_EQ(b->img->Pix[0], 60);
  b->img->Uploaded();
  EXPECT_FALSE(b->img->HasPixels()) << "dropped again after an upload";
  EXPECT_EQ(b->levels[0]->Pixels().size(), 16u);
  EXPECT_EQ(b->levels[0]->Pix[0], 60);

  // A new level of a released bitmap is released as well.
  auto l1 = b->smaller(4);
  ASSERT_EQ(b->levels.size(), 2u);
  EXPECT_EQ(l1->W, 1);
  l1->Uploaded();
  EXPECT_FALSE(l1->HasPixels());
  EXPECT_EQ(l1->Pixels().size(), 4u);

  // An update takes the bitmap back: its pixels stay.
  b->Update(*picture(4, 4, 70));
  EXPECT_FALSE(b->Released());
  b->img->Uploaded();
  EXPECT_TRUE(b->img->HasPixels());
}

// A w × h YUV frame of one colour.
YUVImage frame(YUVFormat f, int w, int h, uint8_t y, uint8_t cb, uint8_t cr) {
  YUVImage out;
  out.Format = f;
  out.Width = w;
  out.Height = h;
  // Chroma is halved both ways and rounded up, so a 3 × 3 frame has 2 × 2 samples: rows of 4 bytes
  // interleaved in NV12, rows of 2 in separate planes.
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  out.Planes[0].assign(size_t(w) * size_t(h), y);
  out.Strides[0] = w;
  if (f == YUVFormat::NV12) {
    out.Strides[1] = 2 * cw;
    for (int i = 0; i < cw * ch; i++) out.Planes[1].insert(out.Planes[1].end(), {cb, cr});
  } else {
    out.Planes[1].assign(size_t(cw) * size_t(ch), cb);
    out.Planes[2].assign(size_t(cw) * size_t(ch), cr);
    out.Strides[1] = out.Strides[2] = cw;
  }
  out.FullRange = true;
  return out;
}

TEST(Bitmap, YUVFramesConvertOnDemand) {
  auto b = NewBitmap(picture(3, 3, 0));
  for (YUVFormat f : {YUVFormat::NV12, YUVFormat::ThreePlanes}) {
    // Full-range BT.601: Y 128 with Cr 255 is a strong red.
    b->UpdateYUV(frame(f, 3, 3, 128, 128, 255));
    ASSERT_TRUE(b->img->Surface);
    const auto& px = b->img->Pixels();
    ASSERT_EQ(px.size(), 36u);
    EXPECT_GT(px[0], 240) << int(f);
    EXPECT_LT(px[1], 60) << int(f);
    EXPECT_EQ(px[3], 255) << int(f);
  }
  // A picture after surface frames becomes a new base again.
  b->Update(*picture(3, 3, 9));
  EXPECT_FALSE(b->img->Surface);
}

TEST(Bitmap, BadYUVFramesStopWithTheirReason) {
  auto b = NewBitmap(picture(3, 3, 0));
  YUVImage odd = frame(YUVFormat::NV12, 3, 3, 1, 2, 3);
  odd.Strides[1] = 5;
  // Two rows of 5 bytes fit in 10, so the odd stride is the only thing wrong with this frame.
  odd.Planes[1].resize(10);
  YUVImage shortChroma = frame(YUVFormat::NV12, 3, 3, 1, 2, 3);
  shortChroma.Planes[1].resize(7);  // 2 rows of 4 need 8
  YUVImage badMatrix = frame(YUVFormat::NV12, 3, 3, 1, 2, 3);
  badMatrix.Matrix = 3;
  YUVImage empty = frame(YUVFormat::NV12, 3, 3, 1, 2, 3);
  empty.Width = 0;
  YUVImage format = frame(YUVFormat::NV12, 3, 3, 1, 2, 3);
  format.Format = YUVFormat(2);
  struct {
    YUVImage f;
    const char* want;
  } cases[] = {
      {odd, "ui: the chroma of a 3×3 NV12 YUVImage in rows of 5 bytes, an odd number"},
      {shortChroma, "ui: plane 1 of a 3×3 YUVImage holds 7 bytes in rows of 4, too few for 2 rows of 4"},
      {badMatrix, "ui: a YUVImage of matrix 3"},
      {empty, "ui: a YUVImage of 0×3"},
      {format, "ui: a YUVImage of format 2"},
  };
  for (const auto& c : cases) {
    try {
      b->UpdateYUV(c.f);
      ADD_FAILURE() << c.want;
    } catch (const Misuse& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

TEST(ImagePaint, ElementImageOperation) {
  Window w(200, 100);
  auto b = solid(200, 100);
  b->pixelated = true;
  auto frame = [&](float width, float height, Fit fit) {
    w.frame([&](Context& c) { Image(c, b).Size(width, height).Fit(fit).Radius({3}); });
    for (const scene::Op& o : w.rt().scene.Ops)
      if (o.Kind == scene::KindImage) return o;
    // Without an image operation an empty one comes back, and the expectations fail on its values.
    return scene::Op{};
  };
  scene::Op contain = frame(100, 100, FitContain);
  EXPECT_EQ(contain.Rect, (scene::Rect{0, 25, 100, 50}));
  EXPECT_EQ(contain.Radii, (std::array<float, 4>{3, 3, 3, 3}));
  EXPECT_TRUE(contain.Continuous);
  // Drawn at half size: density 2, mip level 0 (100 × 50), smoothed.
  EXPECT_EQ(contain.Image, b->levels.at(0));
  // The source is in pixels of the chosen level, not of the 200 × 100 base.
  EXPECT_EQ(contain.Src, (scene::Rect{0, 0, 100, 50}));
  EXPECT_FALSE(contain.Pixelated);
  // Drawn at its size and above: the base, pixelated.
  scene::Op big = frame(200, 100, FitFill);
  EXPECT_EQ(big.Image, b->img);
  EXPECT_TRUE(big.Pixelated);
}

TEST(ImagePaint, RegionFlipsAndWholeBitmap) {
  Window w(200, 100);
  auto b = solid(40, 20);
  ImageOptions opts;
  Rect src{};
  // The source and options are captured by reference, so changing them between frames changes what
  // the next frame draws.
  w.view = [&](Context& c) {
    Box(c).Size(100, 100).Draw([&](Painter& p, Rect) { p.ImageRegion(b.get(), src, {10, 10, 40, 20}, opts); });
  };
  auto op = [&] {
    // Changing a local variable asks for no frame, so one is forced here.
    w.t->Frame();
    for (const scene::Op& o : w.rt().scene.Ops)
      if (o.Kind == scene::KindImage) return o;
    return scene::Op{};
  };
  scene::Op whole = op();
  // An empty source rectangle stands for the whole bitmap.
  EXPECT_EQ(whole.Src, (scene::Rect{0, 0, 40, 20}));
  EXPECT_EQ(whole.Rect, (scene::Rect{10, 10, 40, 20}));
  EXPECT_FALSE(whole.Continuous);
  src = {5, 0, 10, 20};
  opts.FlipX = true;
  opts.Tint = {1, 2, 3, 4};
  scene::Op flipped = op();
  // A flip starts at the far edge and runs backwards: 5 + 10 = 15, with a width of -10.
  EXPECT_EQ(flipped.Src, (scene::Rect{15, 0, -10, 20}));
  EXPECT_EQ(flipped.Color, (scene::Color{1, 2, 3, 4}));
}

}  // namespace
}  // namespace ruvo::ui
