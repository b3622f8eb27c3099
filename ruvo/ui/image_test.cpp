#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

TEST(ImageFit, Table) {
  struct Case {
    std::string name;
    uint8_t fit;
    float iw, ih;
    std::array<float, 2> pos;
    Rect dst, src;
  };
  const Rect box{0, 0, 100, 100};
  std::vector<Case> cases = {
      {"contain centres", 0, 200, 100, {0, 0}, {0, 25, 100, 50}, {0, 0, 1, 1}},
      {"contain at the top left", 0, 200, 100, {-0.5f, -0.5f}, {0, 0, 100, 50}, {0, 0, 1, 1}},
      {"cover takes the middle half", 1, 200, 100, {0, 0}, {0, 0, 100, 100}, {0.25f, 0, 0.5f, 1}},
      {"fill stretches", 2, 200, 100, {0, 0}, {0, 0, 100, 100}, {0, 0, 1, 1}},
      {"scale down never enlarges", 3, 20, 10, {0, 0}, {40, 45, 20, 10}, {0, 0, 1, 1}},
      {"scale down shrinks", 3, 200, 100, {0, 0}, {0, 25, 100, 50}, {0, 0, 1, 1}},
      {"natural size crops", 4, 400, 200, {0, 0}, {0, 0, 100, 100}, {0.375f, 0.25f, 0.25f, 0.5f}},
  };
  for (const Case& k : cases) {
    auto [d, s] = fitIn(k.fit, box, k.iw, k.ih, k.pos);
    EXPECT_EQ(d, k.dst) << k.name;
    EXPECT_EQ(s, k.src) << k.name;
  }
}

std::shared_ptr<Bitmap> solid(int w, int h) {
  return NewBitmap(scene::NewImageRGBA(w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4, 200)));
}

TEST(Mip, LevelsAndHalving) {
  auto b = solid(16, 8);
  EXPECT_EQ(b->smaller(1.9f), b->img);
  auto l = b->smaller(4);
  ASSERT_EQ(b->levels.size(), 2u);
  EXPECT_EQ(l, b->levels[1]);
  EXPECT_EQ(l->W, 4);
  EXPECT_EQ(l->H, 2);
  auto one = solid(1, 1);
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
  EXPECT_EQ(h->Pix[1 * 4], 1);   // (0 + 1 + 0 + 1 + 2) / 4
}

TEST(ImagePaint, ElementImageOperation) {
  Window w(200, 100);
  auto b = solid(200, 100);
  b->pixelated = true;
  auto frame = [&](float width, float height, uint8_t fit) {
    w.frame([&](Context& c) { Image(c, b).Size(width, height).Fit(fit).Radius({3}); });
    for (const scene::Op& o : w.rt().scene.Ops)
      if (o.Kind == scene::KindImage) return o;
    return scene::Op{};
  };
  scene::Op contain = frame(100, 100, 0);
  EXPECT_EQ(contain.Rect, (scene::Rect{0, 25, 100, 50}));
  EXPECT_EQ(contain.Radii, (std::array<float, 4>{3, 3, 3, 3}));
  EXPECT_TRUE(contain.Continuous);
  // Drawn at half size: density 2, mip level 0 (100 × 50), smoothed.
  EXPECT_EQ(contain.Image, b->levels.at(0));
  EXPECT_EQ(contain.Src, (scene::Rect{0, 0, 100, 50}));
  EXPECT_FALSE(contain.Pixelated);
  // Drawn at its size and above: the base, pixelated.
  scene::Op big = frame(200, 100, 2);
  EXPECT_EQ(big.Image, b->img);
  EXPECT_TRUE(big.Pixelated);
}

TEST(ImagePaint, RegionFlipsAndWholeBitmap) {
  Window w(200, 100);
  auto b = solid(40, 20);
  ImageOptions opts;
  Rect src{};
  w.view = [&](Context& c) {
    Box(c).Size(100, 100).Draw([&](Painter& p, Rect) { p.ImageRegion(b.get(), src, {10, 10, 40, 20}, opts); });
  };
  auto op = [&] {
    w.t->Frame();
    for (const scene::Op& o : w.rt().scene.Ops)
      if (o.Kind == scene::KindImage) return o;
    return scene::Op{};
  };
  scene::Op whole = op();
  EXPECT_EQ(whole.Src, (scene::Rect{0, 0, 40, 20}));
  EXPECT_EQ(whole.Rect, (scene::Rect{10, 10, 40, 20}));
  EXPECT_FALSE(whole.Continuous);
  src = {5, 0, 10, 20};
  opts.FlipX = true;
  opts.Tint = {1, 2, 3, 4};
  scene::Op flipped = op();
  EXPECT_EQ(flipped.Src, (scene::Rect{15, 0, -10, 20}));
  EXPECT_EQ(flipped.Color, (scene::Color{1, 2, 3, 4}));
}

}  // namespace
}  // namespace ruvo::ui
