// The backdrop copy blurred in bands: each member's ring of rows blurred
// across, bands that start and end inside the copy, rings reused by the
// next copy, sums in vectors of every width; the texels follow the rule
// bit for bit. The copy in strips in one team run, likewise. The effect's
// rows put onto pixels in vectors of every width.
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

// Copies too short for bands: the rows blurred across and the blocks down
// in one team run, blocks waiting for the rows they read; rows near the
// ends taking their own taps down, texels near the ends of a row reading
// the repeated end texels. At 1 to 8 workers, in vectors of every width,
// one backdrop reading the copies in turn (a later copy must not take an
// earlier one's rows as done).
TEST(Backdrop, StripsInOneRunFollowTheRuleBitForBit) {
  std::mt19937 rng(17);
  Image frame;
  frame.Resize(413, 437);
  for (auto& b : frame.Pix) b = uint8_t(rng());
  for (int64_t y = 60; y < 200; y++) std::memset(frame.Pix.data() + y * frame.Stride + 4 * 20, 0x6d, 4 * 350);
  struct {
    IntRect area;
    int down, radius;
    float sigma;
    int64_t workers;  // of 8 processors
    bool alone;       // in strips at one worker too (bands otherwise)
  } cases[] = {
      {IntRect::Of(0, 0, 413, 437), 4, 20, 6.5f, 8, false},   // many rows a worker
      {IntRect::Of(1, 3, 410, 437), 8, 30, 9.7f, 5, true},    // a kernel taller than the copy
      {IntRect::Of(5, 0, 400, 430), 2, 30, 9.7f, 8, false},   // blocks of many strips, odd edges
      {IntRect::Of(9, 11, 120, 437), 1, 40, 13.f, 8, false},  // a narrow copy: the row's taps all clamp
      {IntRect::Of(0, 0, 413, 437), 4, 20, 6.5f, 8, false},   // the first again, after smaller copies
  };
  const int64_t P = std::min<int64_t>(processors(), 8);
  for (int procs : {1, 2, 4, 8}) {
    backdrop b;
    b.procs = procs;
    for (int lanes : {16, 8, 4})
      for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lanes of " << lanes << " workers " << procs << " down " << c.down
                                        << " radius " << c.radius);
        backdropLanes = lanes;
        b.read(frame, c.area, c.down, c.radius, c.sigma);
        EXPECT_EQ(b.banded, procs == 1 && !c.alone);
        if (!b.banded) {
          EXPECT_EQ(b.stripWorkers, std::min<int64_t>({procs, P, c.workers}));
        }
        std::vector<float> want = backdropByRule(frame, c.area, c.down, c.radius, c.sigma);
        ASSERT_EQ(size_t(b.img.W) * size_t(b.img.H) * 4, want.size());
        EXPECT_EQ(std::memcmp(b.img.Pix.data(), want.data(), want.size() * sizeof(float)), 0);
      }
  }
  backdropLanes = 0;
}

// Runs of every length from every start of a row of differing pixels, with
// colours stored, blended, left out or not numbers side by side, put in
// vectors of 16, 8 and 4 floats: each pixel gets what put gives it over its
// own destination (stored where the coverage and alpha reach 1, else
// blend()'s bytes).
TEST(EffectRows, PutAtEveryWidthAsPixels) {
  using Px = std::array<uint8_t, 4>;
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> d(0, 1);
  const Vec4 special[] = {{0.2f, 0.4f, 0.6f, 1}, {0, 0, 0, 0},     {NAN, 0.2f, 0.3f, 1}, {0.5f, 0.5f, 0.5f, -1},
                          {1.7f, -0.2f, 0.5f, 1}, {1, 1, 1, 1.5f}, {0.2f, NAN, 0.3f, 0.75f}, {0.3f, 0.2f, 0.1f, 0.5f}};
  const int64_t row = 37;
  std::vector<Vec4> colors(row);
  std::vector<uint8_t> under(size_t(row) * 4);
  for (int lanes : {16, 8, 4})
    for (float o : {1.0f, 0.5f, 0.999f, 1.25f, 0.0f})
      for (int trial = 0; trial < 6; trial++) {
        // Mostly opaque colours in one trial in three, so that whole fours
        // are stored.
        for (auto& c : colors) {
          uint32_t kind = trial % 3 == 0 ? (rng() % 8 == 0 ? 3 : 0) : rng() % 4;
          float a = kind == 0 ? 1.0f : d(rng);
          c = kind == 3 ? special[rng() % std::size(special)] : Vec4{d(rng) * a, d(rng) * a, d(rng) * a, a};
        }
        for (auto& b : under) b = uint8_t(rng());
        for (int64_t start = 0; start < 5; start++)
          for (int64_t n = 0; start + n <= row; n++) {
            std::vector<uint8_t> px = under;
            backdropLanes = lanes;
            putRow(px.data() + 4 * start, colors.data() + start, n, o);
            backdropLanes = 0;
            for (int64_t i = 0; i < row; i++) {
              Px want{under[4 * i], under[4 * i + 1], under[4 * i + 2], under[4 * i + 3]};
              if (i >= start && i < start + n) {
                const Vec4& c = colors[size_t(i)];
                if (o >= 1 && c[3] >= 1)
                  want = {q(c[2]), q(c[1]), q(c[0]), q(c[3])};
                else
                  blend(want.data(), o, c);
              }
              ASSERT_EQ((Px{px[4 * i], px[4 * i + 1], px[4 * i + 2], px[4 * i + 3]}), want)
                  << "lanes " << lanes << " pixel " << i << " of " << start << " + " << n << ", coverage " << o;
            }
          }
      }
}

}  // namespace
}  // namespace ruvo::raster
