// The backdrop copy blurred in bands: each member's ring of rows blurred
// across, bands that start and end inside the copy, rings reused by the
// next copy, sums in vectors of every width; the texels follow the rule
// bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {
namespace {

// Each texel the mean of its pixels (bytes / 255, summed row by row;
// columns and rows past the area repeat its last), then across and down the
// centre and the pairs at distance 1 to R, clamped to the line's ends, over
// the weights' total; every step rounded to bytes.
std::vector<float> byRule(const Image& f, const IntRect& A, int d, int R, float sigma) {
  auto qf = [](float v) { return float(q(v)) / 255.0f; };
  int64_t W = (A.Dx() + d - 1) / d, H = (A.Dy() + d - 1) / d;
  std::vector<float> pix(size_t(W * H * 4)), tmp(pix.size());
  auto at = [&](std::vector<float>& v, int64_t x, int64_t y, int c) -> float& {
    return v[size_t((y * W + x) * 4 + c)];
  };
  for (int64_t a = 0; a < H; a++)
    for (int64_t i = 0; i < W; i++)
      for (int c = 0; c < 4; c++) {
        float sum = 0;
        for (int64_t j = 0; j < d; j++)
          for (int64_t k = 0; k < d; k++) {
            int64_t x = std::min(A.Min.X + d * i + k, A.Max.X - 1), y = std::min(A.Min.Y + d * a + j, A.Max.Y - 1);
            sum += float(f.Pix[size_t(y * f.Stride + 4 * x + (c == 3 ? 3 : 2 - c))]) / 255.0f;
          }
        at(pix, i, a, c) = qf(sum / float(d * d));
      }
  std::vector<float> w;
  float side = 0;
  for (int i = 0; i <= R; i++) w.push_back(scene::BlurWeight(i, sigma));
  for (int i = 1; i <= R; i++) side += w[size_t(i)];
  float total = w[0] + 2 * side;
  for (int64_t y = 0; y < H; y++)
    for (int64_t x = 0; x < W; x++)
      for (int c = 0; c < 4; c++) {
        float v = w[0] * at(pix, x, y, c);
        for (int64_t k = 1; k <= R; k++)
          v += w[size_t(k)] * (at(pix, std::min(x + k, W - 1), y, c) + at(pix, std::max(x - k, int64_t(0)), y, c));
        at(tmp, x, y, c) = qf(v / total);
      }
  for (int64_t y = 0; y < H; y++)
    for (int64_t x = 0; x < W; x++)
      for (int c = 0; c < 4; c++) {
        float v = w[0] * at(tmp, x, y, c);
        for (int64_t k = 1; k <= R; k++)
          v += w[size_t(k)] * (at(tmp, x, std::min(y + k, H - 1), c) + at(tmp, x, std::max(y - k, int64_t(0)), c));
        at(pix, x, y, c) = qf(v / total);
      }
  return pix;
}

TEST(Backdrop, BandsFollowTheRuleBitForBit) {
  std::mt19937 rng(5);
  Image frame;
  frame.Resize(410, 430);
  for (auto& b : frame.Pix) b = uint8_t(rng());
  for (int64_t y = 100; y < 180; y++) std::memset(frame.Pix.data() + y * frame.Stride + 4 * 30, 0x9c, 4 * 300);
  struct {
    IntRect area;
    int down, radius;
    float sigma;
    int procs;
    int64_t bands;  // at least
  } cases[] = {
      {IntRect::Of(0, 0, 410, 430), 1, 6, 1.9f, 8, 8},     // one band a worker
      {IntRect::Of(3, 1, 405, 430), 1, 10, 3.2f, 2, 4},    // two a worker, a wider ring
      {IntRect::Of(0, 7, 398, 429), 1, 10, 3.2f, 4, 4},    // odd edges
      {IntRect::Of(0, 0, 410, 430), 2, 3, 1.1f, 8, 8},     // halved
      {IntRect::Of(5, 2, 410, 430), 1, 1, 0.6f, 8, 16},    // bands a few rows tall
      {IntRect::Of(0, 0, 410, 430), 1, 6, 1.9f, 1, 1},     // one band: the ring goes round
      {IntRect::Of(10, 20, 300, 200), 1, 2, 0.9f, 8, 8},   // a smaller copy after larger ones
  };
  backdrop b;
  for (int lanes : {16, 8, 4})
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lanes of " << lanes);
    backdropLanes = lanes;
    b.procs = c.procs;
    b.read(frame, c.area, c.down, c.radius, c.sigma);
    EXPECT_TRUE(b.banded) << "radius " << c.radius << " workers " << c.procs;
    EXPECT_GE(b.bandCount, c.bands) << "radius " << c.radius << " workers " << c.procs;
    std::vector<float> want = byRule(frame, c.area, c.down, c.radius, c.sigma);
    ASSERT_EQ(size_t(b.img.W) * size_t(b.img.H) * 4, want.size());
    EXPECT_EQ(std::memcmp(b.img.Pix.data(), want.data(), want.size() * sizeof(float)), 0)
        << "radius " << c.radius << " workers " << c.procs << " bands " << b.bandCount;
  }
  backdropLanes = 0;
}

}  // namespace
}  // namespace ruvo::raster
