#include "ruvo/internal/vec/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace ruvo::vec {
namespace {

struct Pt {
  double x, y;
};

std::vector<uint8_t> Fill(Rasterizer& r, int w, int h, bool evenOdd = false) {
  std::vector<uint8_t> out(static_cast<size_t>(w * h), 0xAA);
  EXPECT_TRUE(evenOdd ? r.MaskEvenOdd(out, w) : r.Mask(out, w));
  return out;
}

void Poly(Rasterizer& r, const std::vector<Pt>& p) {
  r.MoveTo(float(p[0].x), float(p[0].y));
  for (size_t i = 1; i < p.size(); i++) r.LineTo(float(p[i].x), float(p[i].y));
  r.ClosePath();
}

// Exact area of a polygon inside the unit square at (px, py), by clipping
// against the square's four sides (Sutherland-Hodgman) and the shoelace sum.
double AreaIn(std::vector<Pt> p, int px, int py) {
  auto clip = [](const std::vector<Pt>& in, auto inside, auto cut) {
    std::vector<Pt> out;
    for (size_t i = 0; i < in.size(); i++) {
      Pt a = in[i], b = in[(i + 1) % in.size()];
      bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cut(a, b));
    }
    return out;
  };
  auto cx = [](double c) {
    return [c](Pt a, Pt b) { return Pt{c, a.y + (b.y - a.y) * (c - a.x) / (b.x - a.x)}; };
  };
  auto cy = [](double c) {
    return [c](Pt a, Pt b) { return Pt{a.x + (b.x - a.x) * (c - a.y) / (b.y - a.y), c}; };
  };
  double x0 = px, x1 = px + 1, y0 = py, y1 = py + 1;
  p = clip(p, [&](Pt a) { return a.x >= x0; }, cx(x0));
  if (!p.empty()) p = clip(p, [&](Pt a) { return a.x <= x1; }, cx(x1));
  if (!p.empty()) p = clip(p, [&](Pt a) { return a.y >= y0; }, cy(y0));
  if (!p.empty()) p = clip(p, [&](Pt a) { return a.y <= y1; }, cy(y1));
  double s = 0;
  for (size_t i = 0; i < p.size(); i++) {
    Pt a = p[i], b = p[(i + 1) % p.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return std::fabs(s) / 2;
}

TEST(Rasterizer, SquaresAndHalfPixels) {
  struct Case {
    double dx;
    std::vector<uint8_t> row;  // rows 1 and 2
  } cases[] = {
      {0, {0, 255, 255, 0}},
      {0.5, {0, 128, 255, 128}},
  };
  for (const auto& c : cases) {
    Rasterizer r;
    r.Reset(4, 4);
    Poly(r, {{1 + c.dx, 1}, {3 + c.dx, 1}, {3 + c.dx, 3}, {1 + c.dx, 3}});
    auto m = Fill(r, 4, 4);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
        uint8_t want = (y == 1 || y == 2) ? c.row[x] : 0;
        EXPECT_EQ(m[y * 4 + x], want) << "dx " << c.dx << " at " << x << "," << y;
      }
  }
}

// Random convex polygons, partly outside the mask on every side, must give
// the exact area of each pixel (to byte rounding).
TEST(Rasterizer, ExactAreaAgainstPolygonClipping) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-6, 22);
  for (int iter = 0; iter < 200; iter++) {
    // A convex polygon: points on an ellipse at sorted angles.
    double cx = u(rng), cy = u(rng), rx = std::fabs(u(rng)) / 2 + 0.3, ry = std::fabs(u(rng)) / 2 + 0.3;
    int n = 3 + iter % 6;
    std::vector<double> ang;
    std::uniform_real_distribution<double> ua(0, 2 * M_PI);
    for (int i = 0; i < n; i++) ang.push_back(ua(rng));
    std::sort(ang.begin(), ang.end());
    std::vector<Pt> p;
    for (double a : ang) p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    // Snap to floats so the oracle sees the same polygon.
    for (auto& q : p) q = {double(float(q.x)), double(float(q.y))};
    if (iter % 2) std::reverse(p.begin(), p.end());  // both orientations
    Rasterizer r;
    r.Reset(16, 16);
    Poly(r, p);
    auto m = Fill(r, 16, 16);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        double a = AreaIn(p, x, y);
        EXPECT_NEAR(m[y * 16 + x], a * 255, 1.01) << "iter " << iter << " px " << x << "," << y;
      }
  }
}

TEST(Rasterizer, ClippingAtEdges) {
  // A triangle reaching left of the mask: its area there lands in column 0.
  Rasterizer r;
  r.Reset(4, 2);
  Poly(r, {{-4, 0}, {2, 0}, {2, 2}, {-4, 2}});
  auto m = Fill(r, 4, 2);
  EXPECT_EQ(m, (std::vector<uint8_t>{255, 255, 0, 0, 255, 255, 0, 0}));
  // Geometry above the mask is cut at y = 0 with x moved along the edge.
  r.Reset(4, 4);
  Poly(r, {{0, -4}, {4, 4}, {0, 4}});  // slope 0.5: x = 2 at y = 0
  m = Fill(r, 4, 4);
  // Row 0 is crossed by the edge from x = 2 to 2.5: pixel 2 keeps the
  // quarter left of it.
  EXPECT_EQ(m[0], 255);
  EXPECT_EQ(m[1], 255);
  EXPECT_EQ(m[2], 64);
  EXPECT_EQ(m[3], 0);
  // Right of or below the mask: nothing visible.
  r.Reset(4, 4);
  Poly(r, {{5, 0}, {9, 0}, {9, 4}, {5, 4}});
  Poly(r, {{0, 5}, {4, 5}, {4, 9}});
  m = Fill(r, 4, 4);
  for (auto b : m) EXPECT_EQ(b, 0);
}

TEST(Rasterizer, FillRules) {
  struct Case {
    bool sameWinding;
    bool evenOdd;
    uint8_t overlap;
  } cases[] = {{true, false, 255}, {true, true, 0}, {false, false, 0}, {false, true, 0}};
  for (const auto& c : cases) {
    Rasterizer r;
    r.Reset(6, 1);
    Poly(r, {{0, 0}, {4, 0}, {4, 1}, {0, 1}});
    if (c.sameWinding)
      Poly(r, {{2, 0}, {6, 0}, {6, 1}, {2, 1}});
    else
      Poly(r, {{2, 0}, {2, 1}, {6, 1}, {6, 0}});
    auto m = Fill(r, 6, 1, c.evenOdd);
    EXPECT_EQ(m[2], c.overlap);
    EXPECT_EQ(m[3], c.overlap);
    EXPECT_EQ(m[0], 255);
    EXPECT_EQ(m[5], 255);
  }
}

TEST(Rasterizer, CoverageBytes) {
  // Winding 1.5: three half-covered layers of the same pixel column.
  struct Case {
    int layers;
    double width;
    bool evenOdd;
    uint8_t want;
  } cases[] = {{1, 0.5, false, 128}, {1, 1.0 / 255, false, 1}, {3, 0.5, false, 255}, {3, 0.5, true, 128},
               {2, 1, true, 0}, {1, 0.25, true, 64}};
  for (const auto& c : cases) {
    Rasterizer r;
    r.Reset(1, 1);
    for (int i = 0; i < c.layers; i++) Poly(r, {{0, 0}, {c.width, 0}, {c.width, 1}, {0, 1}});
    auto m = Fill(r, 1, 1, c.evenOdd);
    EXPECT_EQ(m[0], c.want) << c.layers << " x " << c.width;
  }
}

TEST(Rasterizer, OpenSubpathsCloseAndHorizontalLines) {
  Rasterizer a, b;
  a.Reset(4, 4);
  b.Reset(4, 4);
  a.MoveTo(0, 0);
  a.LineTo(4, 0);
  a.LineTo(4, 4);  // left open: Mask closes it
  b.MoveTo(0, 0);
  b.LineTo(4, 0);
  b.LineTo(4, 4);
  b.ClosePath();
  EXPECT_EQ(Fill(a, 4, 4), Fill(b, 4, 4));
  // A second MoveTo closes the first subpath too.
  a.Reset(4, 4);
  a.MoveTo(0, 0);
  a.LineTo(4, 0);
  a.LineTo(4, 4);
  a.MoveTo(10, 10);
  EXPECT_EQ(Fill(a, 4, 4), Fill(b, 4, 4));
  // Mask can be written twice from the same accumulation.
  EXPECT_EQ(Fill(b, 4, 4), Fill(b, 4, 4));
  // A horizontal LineTo deposits nothing but moves the pen.
  Rasterizer h;
  h.Reset(4, 4);
  h.LineTo(3, 0);
  auto m = Fill(h, 4, 4);
  for (auto v : m) EXPECT_EQ(v, 0);
  h.LineTo(3, 4);  // from the moved pen (3, 0)
  h.LineTo(4, 4);
  h.LineTo(4, 0);
  h.LineTo(3, 0);
  m = Fill(h, 4, 4);
  EXPECT_EQ(m[2 * 4 + 3], 255);
  EXPECT_EQ(m[2 * 4 + 2], 0);
}

// A curve fills exactly like the polyline of its expected chords.
TEST(Rasterizer, CurveFlatteningCounts) {
  // No bend: one segment, identical to a LineTo.
  Rasterizer a, b;
  a.Reset(8, 8);
  b.Reset(8, 8);
  a.MoveTo(0, 0);
  a.CubeTo(8.0f / 3, 8.0f / 3, 16.0f / 3, 16.0f / 3, 8, 8);  // a straight, evenly spaced cubic
  a.LineTo(0, 8);
  b.MoveTo(0, 0);
  b.LineTo(8, 8);
  b.LineTo(0, 8);
  EXPECT_EQ(Fill(a, 8, 8), Fill(b, 8, 8));

  // A quarter circle cubic of radius R equals the polyline of n chords at
  // the Bézier points, n = 12 for R = 100 and 4 for R = 10.
  struct Case {
    float R;
    int n;
  } cases[] = {{100, 12}, {10, 4}};
  for (auto c : cases) {
    const float k = 0.5523f * c.R;
    int w = int(c.R) + 2;
    Rasterizer cu, pl;
    cu.Reset(w, w);
    pl.Reset(w, w);
    cu.MoveTo(c.R, 0);
    cu.CubeTo(c.R, k, k, c.R, 0, c.R);
    cu.LineTo(0, 0);
    pl.MoveTo(c.R, 0);
    for (int i = 1; i <= c.n; i++) {
      float t = float(i) / float(c.n), u = 1 - t;
      float b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
      float x = std::fmaf(b3, 0, std::fmaf(b2, k, std::fmaf(b1, c.R, b0 * c.R)));
      float y = std::fmaf(b3, c.R, std::fmaf(b2, c.R, std::fmaf(b1, k, b0 * 0)));
      if (i == c.n) x = 0, y = c.R;
      pl.LineTo(x, y);
    }
    pl.LineTo(0, 0);
    EXPECT_EQ(Fill(cu, w, w), Fill(pl, w, w)) << "R " << c.R;
  }
}

TEST(Rasterizer, HostileCoordinatesAreRefusedOrClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<Pt> poly;
  } cases[] = {
      {"nan start", {{nan, nan}, {2, 3}, {0, 3}}},
      {"nan y", {{1, nan}, {3, 3}, {1, 3}}},
      {"inf x", {{inf, 0}, {2, 3}, {0, 3}}},
      {"-inf y", {{0, -inf}, {2, 3}, {0, 3}}},
      {"huge x", {{-3e37, 0.5}, {3e37, 3.5}, {3e37, 0.5}}},
      {"huge y", {{0, -3e37}, {3, 3e37}, {0, 3e37}}},
      {"wide span", {{-1e30f, 0}, {1e30f, 0}, {1e30f, 4}, {-1e30f, 4}}},
  };
  for (const auto& c : cases) {
    Rasterizer r;
    r.Reset(4, 4);
    r.MoveTo(float(c.poly[0].x), float(c.poly[0].y));
    for (size_t i = 1; i < c.poly.size(); i++) r.LineTo(float(c.poly[i].x), float(c.poly[i].y));
    r.QuadTo(nan, 1, 2, 2);
    r.CubeTo(inf, 1, 2, nan, 1e38f, 1e38f);
    std::vector<uint8_t> m(16);
    ASSERT_TRUE(r.Mask(m, 4)) << c.name;
    ASSERT_TRUE(r.MaskEvenOdd(m, 4)) << c.name;
  }
  // A wide finite span still fills the mask completely.
  Rasterizer r;
  r.Reset(4, 4);
  Poly(r, {{-1e30, 0}, {1e30, 0}, {1e30, 4}, {-1e30, 4}});
  r.MoveTo(-1e7f, 0);
  r.LineTo(1e7f, 4);
  r.LineTo(-1e7f, 4);
  std::vector<uint8_t> m(16);
  ASSERT_TRUE(r.Mask(m, 4));
  for (auto v : m) EXPECT_EQ(v, 255);
}

TEST(Rasterizer, MaskChecksDestination) {
  Rasterizer r;
  r.Reset(4, 3);
  Poly(r, {{0, 0}, {4, 0}, {4, 3}, {0, 3}});
  std::vector<uint8_t> buf(64, 7);
  struct Case {
    size_t len;
    int64_t stride;
    bool ok;
  } cases[] = {{12, 4, true}, {11, 4, false}, {2 * 6 + 4, 6, true}, {2 * 6 + 3, 6, false},
               {64, 3, false}, {64, -4, false}, {64, INT64_MAX, false}};
  for (auto c : cases) {
    std::fill(buf.begin(), buf.end(), 7);
    bool ok = r.Mask(std::span<uint8_t>(buf.data(), c.len), c.stride);
    EXPECT_EQ(ok, c.ok) << c.len << " " << c.stride;
    for (size_t i = c.len; i < buf.size(); i++) ASSERT_EQ(buf[i], 7) << "wrote past the end";
    if (!ok) {
      for (size_t i = 0; i < c.len; i++) ASSERT_EQ(buf[i], 7);
    }
  }
  // Negative and overflowing sizes give an empty mask.
  r.Reset(-3, 5);
  EXPECT_EQ(r.Width(), 0);
  r.Reset(INT64_MAX, 4);
  EXPECT_EQ(r.Width(), 0);
  EXPECT_EQ(r.Height(), 0);
  EXPECT_TRUE(r.Mask({}, 0));
}

}  // namespace
}  // namespace ruvo::vec
