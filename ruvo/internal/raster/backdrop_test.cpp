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

// A w × h frame of random bytes (from seed) with one flat block of value v
// over rows [top, bottom) and columns [left, left + width).
Image noisyFrame(uint32_t seed, int64_t w, int64_t h, int64_t top, int64_t bottom, int64_t left, int64_t width,
                 uint8_t v) {
  std::mt19937 rng(seed);
  Image frame;
  frame.Resize(w, h);
  for (auto& b : frame.Pix) b = uint8_t(rng());
  for (int64_t y = top; y < bottom; y++) std::memset(frame.Pix.data() + y * frame.Stride + 4 * left, v, 4 * width);
  return frame;
}

TEST(Backdrop, BandsFollowTheRuleBitForBit) {
  const Image frame = noisyFrame(5, 410, 430, 100, 180, 30, 300, 0x9c);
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
  const Image frame = noisyFrame(17, 413, 437, 60, 200, 20, 350, 0x6d);
  struct {
    IntRect area;
    int down, radius;
    float sigma;
    int64_t workers;  // of 8 or more
    bool alone;       // in strips at one worker too (bands otherwise)
  } cases[] = {
      {IntRect::Of(0, 0, 413, 437), 4, 20, 6.5f, 8, false},   // many rows a worker
      {IntRect::Of(1, 3, 410, 437), 8, 30, 9.7f, 5, true},    // a kernel taller than the copy
      {IntRect::Of(5, 0, 400, 430), 2, 30, 9.7f, 8, false},   // blocks of many strips, odd edges
      {IntRect::Of(9, 11, 120, 437), 1, 40, 13.f, 8, false},  // a narrow copy: the row's taps all clamp
      {IntRect::Of(0, 0, 413, 437), 4, 20, 6.5f, 8, false},   // the first again, after smaller copies
  };
  // The backdrop is given its workers (procs), whatever the machine has.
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
          EXPECT_EQ(b.stripWorkers, std::min<int64_t>(procs, c.workers));
        }
        std::vector<float> want = backdropByRule(frame, c.area, c.down, c.radius, c.sigma);
        ASSERT_EQ(size_t(b.img.W) * size_t(b.img.H) * 4, want.size());
        EXPECT_EQ(std::memcmp(b.img.Pix.data(), want.data(), want.size() * sizeof(float)), 0);
      }
  }
  backdropLanes = 0;
}

// A kept copy mended where the pixels beneath changed equals what a
// whole read of the changed frame gives, bit for bit: rectangles inside,
// at every edge and corner, cut by the area's last column and row, a
// single texel, and the whole copy, at every downsampling, with a radius
// wider than the copy too, in vectors of every width; several rectangles
// at once (apart, overlapping, side by side, one inside another); by one
// worker and by a team (a glass bar's copy at full width, large enough to
// be shared out, with odd widths and changes cut by its edges).
TEST(Backdrop, MendedInPartsEqualsTheWholeRead) {
  struct {
    int64_t w, h;
    IntRect area;
    int down, radius;
    float sigma;
    std::vector<IntRect> changed;  // frame pixels
    bool shared;                   // whether a team of 8 takes it (others may too)
  } cases[] = {
      {233, 171, IntRect::Of(0, 0, 233, 171), 2, 6, 1.98f, {IntRect::Of(60, 70, 75, 84)}, false},      // a spinner's frame
      {233, 171, IntRect::Of(0, 0, 233, 171), 2, 6, 1.98f, {IntRect::Of(0, 0, 9, 5)}, false},          // the top left corner
      {233, 171, IntRect::Of(0, 0, 233, 171), 2, 6, 1.98f, {IntRect::Of(225, 160, 233, 171)}, false},  // the last column and row
      {233, 171, IntRect::Of(3, 5, 230, 167), 4, 9, 2.9f, {IntRect::Of(100, 2, 140, 60)}, false},      // beyond the area's top
      {233, 171, IntRect::Of(3, 5, 230, 167), 4, 9, 2.9f, {IntRect::Of(227, 100, 233, 120)}, false},   // a cut column of texels
      {233, 171, IntRect::Of(0, 0, 233, 171), 8, 12, 4.1f, {IntRect::Of(40, 40, 41, 41)}, false},      // one pixel
      {233, 171, IntRect::Of(10, 7, 200, 150), 8, 30, 9.7f, {IntRect::Of(90, 60, 120, 90)}, false},    // a kernel wider than the copy
      {233, 171, IntRect::Of(0, 0, 233, 171), 1, 3, 1.1f, {IntRect::Of(17, 150, 52, 171)}, false},     // one texel a pixel
      {233, 171, IntRect::Of(0, 0, 233, 171), 1, 0, 0, {IntRect::Of(17, 15, 52, 71)}, false},          // no blur
      {233, 171, IntRect::Of(0, 0, 233, 171), 2, 6, 1.98f, {IntRect::Of(0, 0, 233, 171)}, false},      // all of it
      {233, 171, IntRect::Of(0, 0, 233, 171), 2, 6, 1.98f,
       {IntRect::Of(5, 5, 30, 20), IntRect::Of(180, 140, 230, 170)}, false},  // two apart
      {233, 171, IntRect::Of(3, 5, 230, 167), 4, 9, 2.9f,
       {IntRect::Of(40, 40, 120, 90), IntRect::Of(100, 70, 160, 130), IntRect::Of(60, 50, 70, 60)},
       false},  // overlapping, one inside another
      {233, 171, IntRect::Of(0, 0, 233, 171), 1, 0, 0,
       {IntRect::Of(10, 10, 50, 40), IntRect::Of(30, 20, 90, 80)}, false},  // overlapping, no blur
      {1441, 403, IntRect::Of(7, 3, 1439, 401), 4, 9, 2.9f, {IntRect::Of(0, 0, 1441, 403)}, true},     // a bar's copy, all of it
      {1441, 403, IntRect::Of(7, 3, 1439, 401), 2, 6, 1.98f, {IntRect::Of(5, 150, 1441, 290)}, true},  // rows across it
      {1441, 403, IntRect::Of(0, 0, 1441, 403), 8, 12, 4.1f, {IntRect::Of(0, 0, 1441, 403)}, true},    // cut texels at both ends
      {1441, 403, IntRect::Of(0, 0, 1441, 403), 1, 3, 1.1f, {IntRect::Of(300, 0, 1200, 403)}, true},   // one texel a pixel
      {1441, 403, IntRect::Of(7, 3, 1439, 401), 2, 6, 1.98f,
       {IntRect::Of(0, 0, 1441, 120), IntRect::Of(0, 100, 700, 403), IntRect::Of(690, 380, 1441, 403)},
       true},  // side by side and overlapping, shared
  };
  std::mt19937 rng(41);
  for (int lanes : {16, 8, 4})
    for (int procs : {1, 8})
      for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lanes " << lanes << " workers " << procs << " size " << c.w << "x" << c.h
                                        << " down " << c.down << " radius " << c.radius << " changed "
                                        << c.changed[0].Min.X << "," << c.changed[0].Min.Y << " and "
                                        << c.changed.size() - 1 << " more");
        backdropLanes = lanes;
        Image before = noisyFrame(7, c.w, c.h, 40, 90, 20, 150, 0x80),
              after = noisyFrame(7, c.w, c.h, 40, 90, 20, 150, 0x80);
        for (const IntRect& ch : c.changed)
          for (int64_t y = ch.Min.Y; y < ch.Max.Y; y++)
            for (int64_t x = ch.Min.X; x < ch.Max.X; x++)
              for (int k = 0; k < 4; k++) after.Pix[size_t(y * after.Stride + 4 * x + k)] = uint8_t(rng());
        backdrop whole, averaged, mend;
        whole.procs = averaged.procs = 3;
        mend.procs = procs;
        whole.read(before, c.area, c.down, c.radius, c.sigma);
        averaged.read(before, c.area, c.down, 0, 0);
        std::vector<float> pix = whole.img.Pix, avg = averaged.img.Pix, was = avg;
        const scene::Backdrop& kept = whole.img;
        std::vector<IntRect> stale;
        for (const IntRect& ch : c.changed) {
          stale.push_back(kept.TexelsOf(ch));
          ASSERT_FALSE(stale.back().Empty());
          ASSERT_TRUE(ch.Intersect(c.area).In(kept.BlocksOf(stale.back())));
        }
        mend.mend(after, kept, stale, avg, pix);
        whole.read(after, c.area, c.down, c.radius, c.sigma);
        averaged.read(after, c.area, c.down, 0, 0);
        const size_t n = size_t(whole.img.W) * size_t(whole.img.H) * 4;
        ASSERT_EQ(pix.size(), n);
        EXPECT_EQ(std::memcmp(avg.data(), averaged.img.Pix.data(), n * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(pix.data(), whole.img.Pix.data(), n * sizeof(float)), 0);
        // And the change did reach the averaged copy.
        EXPECT_NE(avg, was);
        // One worker did it alone; the large copies were shared out.
        if (procs == 1) {
          EXPECT_EQ(mend.ranWorkers, 1);
        } else if (c.shared) {
          EXPECT_GT(mend.ranWorkers, 1);
        }
      }
  backdropLanes = 0;
}

}  // namespace
}  // namespace ruvo::raster
