#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ruvo/internal/raster/frame_test.h"
#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {
namespace {

using R4 = std::array<float, 4>;
using Span = std::pair<int64_t, int64_t>;

float cov(const shape& s, int x, int y) { return coverage(s, float(x) + 0.5f, float(y) + 0.5f); }

TEST(Coverage, SquareCornersUseTheBoxRule) {
  shape thin = newShape({0.25f, 0, 0.5f, 10}, {0, 0, 0, 0});
  for (int y = 0; y < 10; y++) EXPECT_FLOAT_EQ(cov(thin, 0, y), 0.5f);
  EXPECT_EQ(cov(thin, 1, 3), 0);
  shape box = newShape({1.5f, 1, 3, 3}, {0, 0, 0, 0});
  EXPECT_FLOAT_EQ(cov(box, 1, 1), 0.5f);
  EXPECT_FLOAT_EQ(cov(box, 2, 1), 1);
  EXPECT_FLOAT_EQ(cov(box, 4, 2), 0.5f);
}

TEST(Coverage, Circle) {
  shape c = newShape({0, 0, 20, 20}, {10, 10, 10, 10});
  EXPECT_NEAR(cov(c, 10, 0), 0.9869f, 1e-4);
  EXPECT_EQ(cov(c, 0, 0), 0);
  EXPECT_EQ(cov(c, 3, 3), 1);
  EXPECT_EQ(cov(c, 10, 10), 1);
  // Symmetric: the centre lines count as right and bottom.
  EXPECT_FLOAT_EQ(cov(c, 2, 5), cov(c, 17, 5));
  EXPECT_FLOAT_EQ(cov(c, 2, 5), cov(c, 2, 14));
}

TEST(Coverage, OneRoundedCorner) {
  shape s = newShape({0, 0, 20, 20}, {10, 0, 0, 0});
  EXPECT_EQ(cov(s, 0, 0), 0);
  EXPECT_EQ(cov(s, 19, 0), 1);  // top-right: box rule
  EXPECT_EQ(cov(s, 19, 19), 1);
  EXPECT_EQ(cov(s, 0, 19), 1);
  shape off = newShape({0, 0, 20.5f, 20}, {10, 0, 0, 0});
  EXPECT_FLOAT_EQ(cov(off, 20, 0), 0.5f);
}

// The spans of a run of rows are each row's solidSpan: square, round and
// continuous corners (with kept grids and without), uneven radii, edges off
// the pixel grid, rows beyond the shape.
TEST(Coverage, SolidSpansOfRowsAreEachRowsSolidSpan) {
  struct Case {
    Rect r;
    R4 radii;
    bool memo;
  } cases[] = {
      {{10, 5, 200, 120}, {0, 0, 0, 0}, false},
      {{10.25f, 5.5f, 200.5f, 120.75f}, {0, 0, 0, 0}, false},
      {{10.25f, 5.5f, 200.5f, 120.75f}, {16, 4, 0, 30}, false},
      {{-3.5f, -7.25f, 90, 40}, {20, 20, 20, 20}, false},
      {{10.25f, 5.5f, 200.5f, 120.75f}, {-24, -24, -24, -24}, false},
      {{10.25f, 5.5f, 200.5f, 120.75f}, {-24, -24, -24, -24}, true},
      {{100.5f, 40.25f, 30, 20}, {-12, -3, -9, -12}, true},
      {{0, 0, 1776, 1658}, {-48, -48, -48, -48}, true},
  };
  cornerMemo memo;
  for (const Case& c : cases) {
    shape s = newShape(c.r, c.radii);
    if (c.memo) memo.attach(s);
    const int64_t y0 = int64_t(std::floor(c.r.Y)) - 3, y1 = int64_t(std::ceil(c.r.Y + c.r.H)) + 3;
    std::vector<Span> got(size_t(y1 - y0));
    solidSpans(s, y0, y1, got.data());
    for (int64_t y = y0; y < y1; y++) {
      EXPECT_EQ(got[size_t(y - y0)], solidSpan(s, float(y), float(y + 1))) << c.r.X << "," << c.r.Y << " radius " << c.radii[0] << " row " << y;
    }
  }
}

TEST(Continuous, OneNegativeRadiusMakesAllContinuous) {
  shape s = newShape({0, 0, 100, 100}, {-10, 5, 0, 20});
  EXPECT_TRUE(s.continuous);
  EXPECT_EQ(s.radii, (R4{10, 5, 0, 20}));
  EXPECT_FALSE(newShape({0, 0, 1, 1}, {NAN, 1, 1, 1}).continuous);
}

TEST(Continuous, CornerBlendsTowardsQuarterCircle) {
  contCorner c = newContCorner(10, 10, 10, 20, 20);
  EXPECT_FLOAT_EQ(c.cx, 1);
  EXPECT_FLOAT_EQ(c.cy, 1);
  EXPECT_FLOAT_EQ(c.eff, 10);
  for (double th = 0.1; th < M_PI / 2; th += 0.2) {
    float u = float(10 - 10 * std::cos(th)), v = float(10 - 10 * std::sin(th));
    EXPECT_NEAR(c.dist(u, v), 0, 2e-3) << th;
  }
  contCorner f = newContCorner(10, 10, 10, 100, 100);
  EXPECT_EQ(f.cx, 0);
  EXPECT_EQ(f.cy, 0);
  EXPECT_FLOAT_EQ(f.eff, 15.28665f);
  EXPECT_FLOAT_EQ(f.e, 15.28665f);
}

TEST(Continuous, Table100x50) {
  shape s = newShape({0, 0, 100, 50}, {-10, -10, -10, -10});
  EXPECT_EQ(solidSpan(s, 0, 1), Span(16, 84));
  EXPECT_EQ(solidSpan(s, 1, 2), Span(6, 94));
  EXPECT_EQ(solidSpan(s, 2, 3), Span(5, 95));
  for (int y = 6; y <= 15; y++) EXPECT_EQ(solidSpan(s, float(y), float(y + 1)), Span(1, 99)) << y;
  for (int y = 16; y <= 33; y++) EXPECT_EQ(solidSpan(s, float(y), float(y + 1)), Span(0, 100)) << y;
  // The bottom rows mirror the top ones.
  EXPECT_EQ(solidSpan(s, 49, 50), Span(16, 84));
  EXPECT_EQ(cov(s, 0, 0), 0);
  EXPECT_EQ(cov(s, 3, 3), 1);
  EXPECT_NEAR(cov(s, 0, 10), 0.873f, 1e-3);
  EXPECT_EQ(cov(s, 50, 25), 1);
}

TEST(Continuous, ZeroRadiusCornerNeverCurves) {
  shape s = newShape({0, 0, 40, 40}, {-10, 0, -10, -10});
  EXPECT_EQ(cov(s, 39, 0), 1);
  auto [d, curved] = s.contDist(39.5f, 0.5f);
  EXPECT_FALSE(curved);
  shape half = newShape({0, 0, 40.5f, 40}, {-10, 0, -10, -10});
  EXPECT_FLOAT_EQ(cov(half, 40, 0), 0.5f);
  EXPECT_EQ(solidSpan(s, 0, 1).second, 40);
}

// A shape's corners pointed at a memo's grids give the same floats as the
// shape computed afresh, at every pixel and row around it: for shapes that
// share grids (one corner style at whole-pixel shifts), for ones that must
// not (other sizes and sub-pixel places), and at places near the origin
// whose coordinates round differently from pixel to pixel.
TEST(Continuous, KeptGridsGiveThePlainFloats) {
  uint32_t seed = 3;
  auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  auto same = [](float a, float b) { return std::memcmp(&a, &b, 4) == 0; };
  cornerMemo memo;
  const float offsets[] = {0, 0.5f, 0.25f, 0.1f, 0.3f, 1.7f, 0.0001f, 2.9999f, 1.0f / 3};
  const float radii[] = {3, 7.5f, 12, 20};
  for (int i = 0; i < 400; i++) {
    float rad = radii[rnd() % 4];
    float w = 2 * rad + float(rnd() % 4) * 11 + (i % 7 == 0 ? 0.6f : 0.0f);
    float h = 2 * rad + float(rnd() % 3) * 5;
    float x = offsets[rnd() % 9] + (i % 2 ? float(rnd() % 4) * 17 : 0.0f);
    float y = offsets[rnd() % 9] + (i % 3 ? float(rnd() % 3) * 9 : 0.0f);
    std::array<float, 4> r4 = {-rad, -rad, -rad, -rad};
    if (i % 5 == 2) r4 = {-rad, -rad / 3, 0, -rad};
    shape plain = newShape({x, y, w, h}, r4), kept = plain;
    memo.attach(kept);
    ASSERT_NE(kept.grids[0], nullptr);
    for (int py = int(y) - 2; py < int(y + h) + 2; py++) {
      auto a = solidSpan(kept, float(py), float(py + 1)), b = solidSpan(plain, float(py), float(py + 1));
      ASSERT_EQ(a, b) << i << " row " << py;
      // Depths below the top edge and above the bottom one, as solidSpan
      // measures them.
      for (float v : {float(py) - y, y + h - float(py + 1)})
        for (float dv : {0.0f, 0.4f})
          for (int c = 0; c < 4; c++)
            ASSERT_TRUE(same(inset(kept, c, v + dv), inset(plain, c, v + dv))) << i << " corner " << c << " at " << v;
      for (int px = int(x) - 2; px < int(x + w) + 2; px++) {
        // Pixel centres, and points between them (off every grid).
        for (float d : {0.5f, 0.87f, 0.0625f}) {
          float cx = float(px) + d, cy = float(py) + (d == 0.5f ? 0.5f : 1 - d);
          float got = coverage(kept, cx, cy), want = coverage(plain, cx, cy);
          ASSERT_TRUE(same(got, want)) << i << ": " << cx << "," << cy << " " << got << " " << want;
        }
      }
    }
    memo.trim();
  }
  EXPECT_GT(memo.grids.size(), 20u);
  // Shapes about as wide or tall as two corners' extents, at one sub-pixel
  // place, so that sizes share grids: where two corners' extents meet, or
  // a far side comes near, a pixel's coverage is not its corner's alone.
  for (float rad : {6.0f, 10.0f, 13.5f}) {
    const float e = contExtent * rad;
    for (float d = -4; d <= 7; d += 0.5f) {
      for (bool wide : {true, false}) {
        const float w = wide ? 2 * e + d : 3 * e + 9, h = wide ? 3 * e + 9 : 2 * e + d;
        shape plain = newShape({5.25f, 3.5f, w, h}, {-rad, -rad, -rad, -rad}), kept = plain;
        memo.attach(kept);
        for (int py = 1; py < int(h) + 6; py++)
          for (int px = 3; px < int(w) + 8; px++) {
            float got = coverage(kept, float(px) + 0.5f, float(py) + 0.5f);
            float want = coverage(plain, float(px) + 0.5f, float(py) + 0.5f);
            ASSERT_TRUE(same(got, want)) << rad << " " << w << "x" << h << ": " << px << "," << py;
          }
      }
    }
  }
}

// Shapes too small for their corners (circles, pills, buttons whose
// corners' extents overlap) keep their coverage in one grid: at every
// pixel centre and between centres it gives the floats of the shape
// computed afresh, when the same shape comes again (then from the kept
// cells alone), at whole-pixel shifts (where far coordinates round
// differently from pixel to pixel), at sub-pixel places, and for shapes of
// other sizes or corners at the same place.
TEST(Continuous, KeptCoverageOfSmallShapesGivesThePlainFloats) {
  auto same = [](float a, float b) { return std::memcmp(&a, &b, 4) == 0; };
  auto knownCells = [](const shapeGrid* g) { return std::count(g->known.begin(), g->known.end(), 1); };
  struct Case {
    const char* name;
    Rect r;
    std::array<float, 4> radii;
  };
  const Case cases[] = {
      {"round button", {2136, 1704, 64, 64}, {-32, -32, -32, -32}},
      {"smaller button, same place", {2136, 1704, 60, 60}, {-32, -32, -32, -32}},
      {"button of other corners, same place", {2136, 1704, 64, 64}, {-30, -32, -32, -32}},
      {"sub-pixel button", {2136.3f, 1704.7f, 64, 64}, {-32, -32, -32, -32}},
      {"far, fractional", {1048575.3f, 3.1f, 20.5f, 20.5f}, {-10, -10, -10, -10}},
      // Its right side rounds to the same place, its corners differ.
      {"far, a hair wider", {1048575.3f, 3.1f, 20.51f, 20.5f}, {-10, -10, -10, -10}},
      {"pill", {2862, 713.25f, 12, 160}, {-6, -6, -6, -6}},
      {"flat pill", {2824.5f, 897, 24, 6}, {-3, -3, -3, -3}},
      {"uneven corners", {10.125f, 7.5f, 30, 22}, {-12, -4, 0, -9}},
      {"near the origin", {0.0001f, -0.3f, 13, 13}, {-6.5f, -6.5f, -6.5f, -6.5f}},
  };
  const float shifts[] = {0, 0, 1, 17, 300, 4096.5f, 0.25f};
  for (int pass = 0; pass < 2; pass++) {
    cornerMemo memo;
    for (const Case& c : cases)
      for (float sh : shifts)
        for (float dy : {0.0f, 2.0f}) {
          Rect r = c.r;
          r.X += sh, r.Y += dy;
          shape plain = newShape(r, c.radii), kept = plain;
          memo.attach(kept);
          ASSERT_FALSE(kept.roomy) << c.name;
          ASSERT_NE(kept.cells, nullptr) << c.name;
          const auto before = knownCells(kept.cells);
          for (int64_t py = scene::FloorInt(r.Y) - 2; py < scene::CeilInt(double(r.Y) + r.H) + 2; py++)
            for (int64_t px = scene::FloorInt(r.X) - 2; px < scene::CeilInt(double(r.X) + r.W) + 2; px++)
              for (float d : {0.5f, 0.87f}) {
                float cx = float(px) + d, cy = float(py) + (d == 0.5f ? 0.5f : 1 - d);
                float got = coverage(kept, cx, cy), want = coverage(plain, cx, cy);
                ASSERT_TRUE(same(got, want))
                    << c.name << " shifted " << sh << "," << dy << ": " << cx << "," << cy << " " << got << " " << want;
              }
          // The same shape again finds every value kept.
          if (sh == 0 && before > 0) { EXPECT_EQ(knownCells(kept.cells), before) << c.name; }
          EXPECT_GT(knownCells(kept.cells), 0) << c.name;
          // The second pass trims between shapes, as frames do.
          if (pass == 1) memo.trim();
        }
  }
  // Near the origin a side's distances from the centres round by their
  // size, so shapes moved by whole pixels (the move itself rounding) can
  // agree at their first centres and differ at others: those take their
  // coverage afresh.
  cornerMemo memo;
  int differing = 0;
  uint32_t seed = 11;
  for (int n = 0; n < 400; n++) {
    seed = seed * 1664525u + 1013904223u;
    const float x = -0.5f + float(seed >> 8) / float(1 << 24), y = 0.3f - float(seed >> 12) / float(1 << 20);
    for (float k : {0.0f, 1.0f, 2.0f}) {
      shape plain = newShape({x + k, y + k, 9.3f, 9.3f}, {-4.5f, -4.5f, -4.5f, -4.5f}), kept = plain;
      memo.attach(kept);
      ASSERT_NE(kept.cells, nullptr);
      bool differs = false;
      for (int64_t py = kept.cy0; py < kept.cy0 + kept.cells->ny; py++)
        for (int64_t px = kept.cx0; px < kept.cx0 + kept.cells->nx; px++) {
          float cx = float(px) + 0.5f, cy = float(py) + 0.5f;
          differs = differs || kept.cells->xs[0][size_t(px - kept.cx0)] != cx - plain.r.X ||
                    kept.cells->ys[1][size_t(py - kept.cy0)] != plain.r.Y + plain.r.H - cy;
          ASSERT_TRUE(same(coverage(kept, cx, cy), coverage(plain, cx, cy))) << n << " " << k << ": " << cx << "," << cy;
        }
      differing += differs;
    }
    memo.trim();
  }
  EXPECT_GT(differing, 0);
}

// Once the memo outgrows its bytes, trimming lets the older grids go, and
// a corner asked for again after that is pointed at a grid of its own
// corner that the memo holds (made anew), never at one let go, however
// recently it was found.
TEST(Continuous, GridsLetGoAreNotHandedOutAgain) {
  cornerMemo memo;
  auto held = [&](const cornerGrid* g) {
    return std::any_of(memo.grids.begin(), memo.grids.end(), [&](const auto& e) { return e.second.get() == g; });
  };
  // Large corners of a few radii, found again and again: each grid holds a
  // few hundred kilobytes, so five shapes' grids outgrow the memo and the
  // oldest go.
  bool dropped = false;
  for (int round = 0; round < 4; round++)
    for (float rad = 95; rad <= 100; rad++) {
      shape kept = newShape({0.5f, 0.5f, 400, 300}, {-rad, -rad, -rad, -rad});
      memo.attach(kept);
      for (size_t i = 0; i < 4; i++) {
        ASSERT_TRUE(held(kept.grids[i])) << round << ", radius " << rad;
        EXPECT_EQ(kept.grids[i]->c.r, rad) << round << ", corner " << i;
        EXPECT_EQ(kept.grids[i]->c.e, kept.corners[i].e) << round << ", corner " << i;
      }
      const size_t before = memo.grids.size();
      memo.trim();
      dropped = dropped || memo.grids.size() < before;
    }
  EXPECT_TRUE(dropped);
}

TEST(SolidSpan, RoundAndOutside) {
  shape s = newShape({0, 0, 20, 20}, {10, 10, 10, 10});
  EXPECT_EQ(solidSpan(s, -0.5f, 0.5f), Span(0, 0));
  EXPECT_EQ(solidSpan(s, 19.5f, 20.5f), Span(0, 0));
  EXPECT_EQ(solidSpan(s, 10, 11), Span(1, 19));  // bottom corners at the row's bottom
  // Row 0: inset at depth 0 is the full radius.
  EXPECT_EQ(solidSpan(s, 0, 1), Span(10, 10));
  float in = inset(s, 0, 1);
  EXPECT_FLOAT_EQ(in, 10 - std::sqrt(100.0f - 81.0f));
  EXPECT_EQ(solidSpan(s, 1, 2), Span(int64_t(std::ceil(in)), 20 - int64_t(std::ceil(in))));
  shape sq = newShape({0.5f, 0, 10, 5}, {0, 0, 0, 0});
  EXPECT_EQ(solidSpan(sq, 0, 1), Span(1, 10));
}

// Every row that straightRow gives one key reads the same coverages at each
// column up to left and from right on. The shapes have round corners with
// equal radii, none on one half, four different radii or none at all, or
// continuous corners. The innermost columns lie anywhere along the row, in
// its middle and on the wrong side of it too.
TEST(StraightRow, RowsOfOneKeyShareTheirSideCoverages) {
  uint32_t seed = 5;
  auto rnd = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  auto unit = [&] { return float(rnd() % 10000) / 10000.0f; };
  int shared = 0, refused = 0;
  for (int i = 0; i < 300; i++) {
    const Rect r{unit() * 4, unit() * 4, 6 + unit() * 50, 6 + unit() * 50};
    const float a = 1 + unit() * 12;
    R4 radii{};
    switch (i % 5) {
      case 0: radii = {a, a, a, a}; break;
      case 1: radii = {a, a, 0, 0}; break;
      case 2: radii = {a, a / 2, a / 3, 0}; break;
      case 3: break;
      default: radii = {-a, -a, -a / 2, -a / 2};  // continuous
    }
    const shape s = newShape(r, radii);
    const int64_t x0 = scene::FloorInt(r.X) - 1, x1 = scene::CeilInt(double(r.X) + r.W) + 1;
    const int64_t y0 = scene::FloorInt(r.Y) - 1, y1 = scene::CeilInt(double(r.Y) + r.H) + 1;
    for (int pick = 0; pick < 4; pick++) {
      const int64_t left = x0 + int64_t(rnd()) % (x1 - x0), right = x0 + int64_t(rnd()) % (x1 - x0);
      std::vector<std::pair<int, std::vector<float>>> firsts;  // by key, the first row's coverages
      for (int64_t y = y0; y < y1; y++) {
        const float cy = float(y) + 0.5f;
        const int key = straightRow(s, cy, left, right);
        if (key < 0) {
          refused++;
          continue;
        }
        std::vector<float> row;
        for (int64_t x = x0; x <= left; x++) row.push_back(coverage(s, float(x) + 0.5f, cy));
        for (int64_t x = right; x < x1; x++) row.push_back(coverage(s, float(x) + 0.5f, cy));
        auto first = std::find_if(firsts.begin(), firsts.end(), [&](const auto& f) { return f.first == key; });
        if (first == firsts.end()) {
          firsts.emplace_back(key, std::move(row));
          continue;
        }
        shared++;
        ASSERT_EQ(row, first->second) << "shape " << i << ", columns to " << left << " and from " << right
                                      << ", row " << y << ", key " << key;
      }
    }
  }
  EXPECT_GT(shared, 5000);
  EXPECT_GT(refused, 5000);
}

TEST(TransformedCoverage, RotatedSquare) {
  shape s = newShape({-5, -5, 10, 10}, {0, 0, 0, 0});
  Affine t = Affine::Translation(20, 20).Mul(Affine::Rotation(45));
  auto [inv, ok] = t.Inverse();
  ASSERT_TRUE(ok);
  EXPECT_EQ(transformedCoverage(s, t, inv, 20.5f, 20.5f), 1);
  EXPECT_EQ(transformedCoverage(s, t, inv, 0.5f, 0.5f), 0);
  // On an edge: a multiple of 1/16.
  float c = transformedCoverage(s, t, inv, 20.5f, 13.5f);
  EXPECT_GT(c, 0);
  EXPECT_LT(c, 1);
  EXPECT_EQ(std::fmod(c * 16, 1.0f), 0);
  // No transform: plain coverage.
  EXPECT_EQ(transformedCoverage(s, Affine{}, Affine{}, 0.5f, 0.5f), cov(s, 0, 0));
  // Behind the viewer: nothing.
  Affine p = Affine::Projective(1, 0, 0, 1, 0, 0, -0.1f, 0);
  auto [pinv, pok] = p.Inverse();
  ASSERT_TRUE(pok);
  shape big = newShape({-100, -100, 400, 400}, {0, 0, 0, 0});
  EXPECT_GT(transformedCoverage(big, p, pinv, 1.5f, 1.5f), 0);
}

TEST(ClipStack, CoverageAndSolid) {
  Frame b(40, 40);
  EXPECT_EQ(b.r.clipCoverage(3, 3), 1);
  EXPECT_EQ(b.r.clipSolid(3), Span(0, 40));
  b.r.pushClip(clipOp({10, 10, 20, 20}, {5, 5, 5, 5}));
  EXPECT_EQ(b.r.x0, 10);
  EXPECT_EQ(b.r.x1, 30);
  EXPECT_EQ(b.r.clipCoverage(10, 10), 0);
  EXPECT_EQ(b.r.clipCoverage(20, 20), 1);
  EXPECT_EQ(b.r.clipSolid(20), Span(10, 30));
  EXPECT_EQ(b.r.clipSolid(10).first, 15);
  b.r.pushClip(clipOp({0, 0, 100, 100}, {}, Affine::Scaling(0, 1)));  // no inverse
  EXPECT_EQ(b.r.clipCoverage(20, 20), 0);
  EXPECT_EQ(b.r.x0, b.r.x1);
  EXPECT_TRUE(b.r.clipSolid(20).first >= b.r.clipSolid(20).second);
  b.r.popClip();
  EXPECT_EQ(b.r.clipCoverage(20, 20), 1);
  b.r.pushClip(clipOp({0, 0, 100, 100}, {}, Affine::Scaling(2, 2)));  // transformed
  EXPECT_EQ(b.r.clipCoverage(20, 20), 1);
  auto [lo, hi] = b.r.clipSolid(20);
  EXPECT_GE(lo, hi);
  b.r.popClip();
  b.r.popClip();
  b.r.popClip();  // nothing open: ignored
  EXPECT_EQ(b.r.x1, 40);
}

// The solid spans a renderer gives back from its rows under each set of
// clips are those a renderer that never asked before works out for the
// same clips: after pushes, pops, pushes at the same depth and a new band
// of another size, every row (and rows beyond the band) follows the clips
// open now.
TEST(ClipStack, SolidSpansFollowEveryPushAndPop) {
  Op cont = clipOp({6.5f, 3, 70, 44}, {12, 12, 12, 12});
  cont.Continuous = true;
  const Op shapes[] = {
      clipOp({4, 2, 80, 50}),
      clipOp({10.5f, 5.25f, 40, 30}, {8, 8, 8, 8}),
      cont,
      clipOp({20, 0, 30, 60}, {}, Affine::Translation(0.5f, 0)),
      clipOp({0, 12, 90, 9}, {3, 3, 3, 3}),
  };
  // Each step pushes the shape at its index, or pops (-1).
  const int steps[] = {0, 1, -1, 2, 4, -1, -1, 1, 4, -1, 3, -1, -1, 2, 1, 4};
  const IntRect bands[] = {IntRect::Of(0, 0, 90, 40), IntRect::Of(0, 40, 90, 60), IntRect::Of(5, 3, 60, 58)};
  Frame b(90, 60);
  for (const IntRect& band : bands) {
    b.r.begin(&b.img, &b.sc, band);
    std::vector<int> open;
    for (int step : steps) {
      if (step < 0) {
        b.r.popClip();
        open.pop_back();
      } else {
        b.r.pushClip(shapes[step]);
        open.push_back(step);
      }
      Frame fresh(90, 60);
      fresh.r.begin(&fresh.img, &fresh.sc, band);
      for (int k : open) fresh.r.pushClip(shapes[k]);
      for (int y = -2; y < 62; y++) {
        const auto want = fresh.r.clipSolid(y);
        // Asked twice: the second answer comes from what the first kept.
        ASSERT_EQ(b.r.clipSolid(y), want) << "row " << y << " with " << open.size() << " clips";
        ASSERT_EQ(b.r.clipSolid(y), want) << "row " << y << " with " << open.size() << " clips";
      }
    }
  }
}

TEST(ClipStack, NarrowRectangleRule) {
  Frame b(40, 40);
  b.r.pushClip(clipOp({10.25f, 0, 0.5f, 40}));
  // min(distance to the nearer edge) + 0.5 = 0.25 + 0.5; the box rule gives 0.5.
  EXPECT_FLOAT_EQ(b.r.clipCoverage(10, 5), 0.75f);
  EXPECT_FLOAT_EQ(cov(newShape({10.25f, 0, 0.5f, 40}, {0, 0, 0, 0}), 10, 5), 0.5f);
}

TEST(ClipStack, ContinuousSpansAreCachedPerBand) {
  Frame b(120, 60);
  b.r.pushClip(clipOp({0, 0, 100, 50}, {10, 10, 10, 10}));
  Op cont = clipOp({0, 0, 100, 50}, {10, 10, 10, 10});
  cont.Continuous = true;
  b.r.pushClip(cont);
  EXPECT_EQ(b.r.clips.back().spans, 0);
  EXPECT_EQ(b.r.spanBuf.size(), 120u);
  EXPECT_EQ(b.r.clipSolid(0), Span(16, 84));
  EXPECT_EQ(b.r.spanBuf[0], 16);
  EXPECT_EQ(b.r.spanBuf[2], kSpanUnset);
  EXPECT_EQ(b.r.clipSolid(0), Span(16, 84));
  EXPECT_EQ(b.r.clipSolid(1), Span(6, 94));
  b.r.popClip();
  EXPECT_TRUE(b.r.spanBuf.empty());
}

TEST(ClipStack, MaskedClips) {
  Frame b(40, 40);
  Op op = clipOp({0, 0, 40, 40});
  op.Paint = scene::PaintLinear;
  op.Color = {0, 0, 0, 255};
  op.Color2 = {0, 0, 0, 0};
  op.Gradient = {0, 0, 40, 0};
  b.r.pushClip(op);
  EXPECT_GT(b.r.clipCoverage(2, 5), b.r.clipCoverage(30, 5));
  EXPECT_NEAR(b.r.clipCoverage(19, 0), 0.5f, 0.02f);
  EXPECT_GE(b.r.clipSolid(5).first, b.r.clipSolid(5).second);
  b.r.popClip();
  // A mask image mirrored by a negative source width.
  auto mask = scene::NewImageRGBA(2, 1, {0, 0, 0, 255, 0, 0, 0, 0});
  Op m = clipOp({0, 0, 40, 40});
  m.Image = mask;
  m.Src = {2, 0, -2, 1};
  b.r.pushClip(m);
  EXPECT_NEAR(b.r.clipCoverage(2, 5), 0, 1e-6);
  EXPECT_NEAR(b.r.clipCoverage(37, 5), 1, 1e-6);
  b.r.popClip();
  m.Src = {0, 0, 2, 1};
  m.Rect = {10, 10, 10, 10};
  b.r.pushClip(m);
  EXPECT_EQ(b.r.clipCoverage(5, 5), 0);  // outside the rectangle
}

TEST(ClipMasking, AtFrameUnderTransforms) {
  scene::ClipShape cs;
  cs.Rect = {0, 0, 10, 10};
  cs.Paint = scene::PaintSolid;
  cs.Paint = scene::PaintLinear;
  cs.Color = {0, 0, 0, 255};
  cs.Color2 = {0, 0, 0, 255};
  cs.Gradient = {0, 0, 10, 0};
  clipMasking m = newClipMasking(cs);
  Affine t = Affine::Scaling(2, 2);
  auto [inv, ok] = t.Inverse();
  EXPECT_EQ(m.atFrame(t, inv, 5, 5), 1);
  EXPECT_EQ(m.atFrame(t, Affine{}, 5, 5), 0);
  // Frame points whose local point lies behind the viewer show nothing.
  Affine behind = Affine::Projective(1, 0, 0, 1, 0, 0, 0.5f, 0, true);
  auto [binv, bok] = behind.Inverse();
  ASSERT_TRUE(bok);
  int hidden = 0, shown = 0;
  for (float x = -20; x <= 20; x += 0.5f) {
    auto [qx, qy] = binv.Point(x, 3);
    float f = m.atFrame(behind, binv, x, 3);
    if (!(behind.W(qx, qy) > 0)) {
      EXPECT_EQ(f, 0) << x;
      hidden++;
    } else if (f > 0) {
      shown++;
    }
  }
  EXPECT_GT(hidden, 0);
  EXPECT_GT(shown, 0);
}

}  // namespace
}  // namespace ruvo::raster
