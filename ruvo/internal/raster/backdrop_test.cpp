// The backdrop copy blurred in bands: each member's ring of rows blurred
// across, bands that start and end inside the copy, rings reused by the
// next copy, sums in vectors of every width; the texels follow the rule
// bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ruvo/internal/raster/frame_test.h"
#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {
namespace {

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
    std::vector<float> want = backdropByRule(frame, c.area, c.down, c.radius, c.sigma);
    ASSERT_EQ(size_t(b.img.W) * size_t(b.img.H) * 4, want.size());
    EXPECT_EQ(std::memcmp(b.img.Pix.data(), want.data(), want.size() * sizeof(float)), 0)
        << "radius " << c.radius << " workers " << c.procs << " bands " << b.bandCount;
  }
  backdropLanes = 0;
}

}  // namespace
}  // namespace ruvo::raster
