#include "ruvo/internal/svg/stroke.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/internal/vec/raster.h"

namespace ruvo::svg {
namespace {

polys Line(std::initializer_list<point> ps, bool closed) {
  polys p;
  auto it = ps.begin();
  p.start(*it);
  for (++it; it != ps.end(); ++it) p.add(*it);
  p.end(closed);
  return p;
}

struct Out {
  polys out;
  stroker s;
  Out(double w, uint8_t join, uint8_t cap, double miter = 4) {
    s.hw = w / 2;
    s.join = join;
    s.cap = cap;
    s.miter = miter;
    s.tol = 0.1;
    s.out = &out;
  }
};

double Shoelace(const polys::view& v) {
  double s = 0;
  point prev = v.p[v.n - 1];
  for (size_t i = 0; i < v.n; i++) {
    s += prev.x * v.p[i].y - prev.y * v.p[i].x;
    prev = v.p[i];
  }
  return s;
}

TEST(Stroke, PolygonCountsForClosedAndOpenSquares) {
  // Closed square: 4 quads + 4 joins. Open back to the start: 4 quads,
  // 3 joins, 2 caps (square caps give a polygon each).
  struct Case {
    bool closed;
    uint8_t join, cap;
    int64_t want;
  } cases[] = {{true, 0, 0, 8}, {true, 1, 1, 8}, {true, 2, 2, 8}, {false, 2, 2, 4 + 3 + 2}, {false, 2, 0, 7}};
  for (auto c : cases) {
    Out o(2, c.join, c.cap);
    polys src = c.closed ? Line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true)
                         : Line({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, false);
    o.s.stroke(src);
    EXPECT_EQ(o.out.len(), c.want) << c.closed << int(c.join) << int(c.cap);
    for (int64_t i = 0; i < o.out.len(); i++) {
      EXPECT_TRUE(o.out.poly(i).closed);
      EXPECT_GE(Shoelace(o.out.poly(i)), 0);
    }
  }
}

TEST(Stroke, LonePointsAndMiterLimit) {
  struct Case {
    uint8_t cap;
    int64_t polys;
    double area;
  } cases[] = {{1, 1, M_PI * 4}, {2, 1, 16}, {0, 0, 0}};
  for (auto c : cases) {
    Out o(4, 0, c.cap);
    o.s.stroke(Line({{5, 5}, {5, 5}}, false));
    ASSERT_EQ(o.out.len(), c.polys);
    if (c.polys) {
      EXPECT_NEAR(Shoelace(o.out.poly(0)) / 2, c.area, 1e-9);
    }
  }
  // A right angle: mitered under 1.5 (4 points), bevelled under 1.4 (3).
  for (auto [limit, n] : {std::pair{1.5, 4u}, std::pair{1.4, 3u}}) {
    Out o(2, 0, 0, limit);
    o.s.joinAt({0, 0}, {10, 0}, {10, 10});
    ASSERT_EQ(o.out.len(), 1);
    EXPECT_EQ(o.out.poly(0).n, n) << limit;
  }
  // A U-turn bevels with no area; straight on emits nothing.
  Out u(2, 0, 0);
  u.s.joinAt({0, 0}, {10, 0}, {0, 0});
  ASSERT_EQ(u.out.len(), 1);
  EXPECT_NEAR(Shoelace(u.out.poly(0)), 0, 1e-9);
  Out st(2, 1, 0);
  st.s.joinAt({0, 0}, {5, 0}, {10, 0});
  EXPECT_EQ(st.out.len(), 0);
  // A round join whose bulge is below the tolerance is a bevel.
  Out tiny(0.01, 1, 0);
  tiny.s.joinAt({0, 0}, {10, 0}, {10, 10});
  EXPECT_EQ(tiny.out.poly(0).n, 3u);
}

// The stroke of a 10x10 square outline, width 2, fills the ring between the
// squares [-1,11] and [1,9] exactly when its polygons are rasterised.
TEST(Stroke, UnionRasterisesToTheRing) {
  Out o(2, 0, 0);
  o.s.stroke(Line({{2, 2}, {12, 2}, {12, 12}, {2, 12}}, true));
  vec::Rasterizer z;
  z.Reset(16, 16);
  for (int64_t i = 0; i < o.out.len(); i++) {
    auto v = o.out.poly(i);
    z.MoveTo(float(v.p[0].x), float(v.p[0].y));
    for (size_t k = 1; k < v.n; k++) z.LineTo(float(v.p[k].x), float(v.p[k].y));
    z.ClosePath();
  }
  std::vector<uint8_t> m(256);
  ASSERT_TRUE(z.Mask(m, 16));
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      bool outer = x >= 1 && x < 13 && y >= 1 && y < 13;
      bool inner = x >= 3 && x < 11 && y >= 3 && y < 11;
      EXPECT_EQ(m[y * 16 + x], outer && !inner ? 255 : 0) << x << "," << y;
    }
}

std::vector<std::vector<point>> Dashes(const polys& p) {
  std::vector<std::vector<point>> r;
  for (int64_t i = 0; i < p.len(); i++) {
    auto v = p.poly(i);
    EXPECT_FALSE(v.closed);
    r.emplace_back(v.p, v.p + v.n);
  }
  return r;
}

TEST(Dash, PhasesAndClosedPaths) {
  using D = std::vector<std::vector<point>>;
  struct Case {
    double offset;
    D want;
  } cases[] = {
      {7, {{{3, 0}, {8, 0}}, {{13, 0}, {18, 0}}}},
      {-3, {{{3, 0}, {8, 0}}, {{13, 0}, {18, 0}}}},
      {2, {{{0, 0}, {3, 0}}, {{8, 0}, {13, 0}}, {{18, 0}, {20, 0}}}},
      {0, {{{0, 0}, {5, 0}}, {{10, 0}, {15, 0}}}},
  };
  for (const auto& c : cases) {
    polys out;
    dash(Line({{0, 0}, {20, 0}}, false), {5, 5}, out, kDashBudget, c.offset);
    EXPECT_EQ(Dashes(out), c.want) << c.offset;
  }
  // A closed rectangle of perimeter 40 dashed 10 10: two open dashes, and the
  // pattern restarts on the next polyline.
  polys src = Line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
  src.start({100, 0});
  src.add({130, 0});
  src.end(false);
  polys out;
  dash(src, {10, 10}, out, kDashBudget, 0);
  // A boundary exactly at a corner is handled at the start of the next
  // segment, which repeats the corner point.
  D want = {{{0, 0}, {10, 0}, {10, 0}}, {{10, 10}, {0, 10}, {0, 10}}, {{100, 0}, {110, 0}}, {{120, 0}, {130, 0}}};
  EXPECT_EQ(Dashes(out), want);
}

TEST(Dash, BudgetAndZeroLengths) {
  polys out;
  dash(Line({{0, 0}, {1e6, 0}}, false), {1, 1}, out, kDashBudget, 0);
  EXPECT_EQ(out.len(), kDashBudget);
  // A zero-length entry gives two-point dashes that collapse into dots.
  out.reset();
  dash(Line({{0, 0}, {10, 0}}, false), {0, 5}, out, kDashBudget, 0);
  ASSERT_GE(out.len(), 2);
  auto v = out.poly(1);
  EXPECT_EQ(v.p[0], v.p[1]);
  Out o(2, 0, 1);
  o.s.stroke(out);
  EXPECT_EQ(o.out.len(), out.len());  // one disc per dash
}

TEST(Stroke, OutlineLimit) {
  polys src;
  src.start({0, 0});
  for (int i = 1; i < 200000; i++) src.add({double(i), double(i % 2) * 5});
  src.end(false);
  Out o(2, 1, 1);
  o.s.tol = 1e-6;
  o.s.stroke(src);
  EXPECT_LE(o.out.pts.size(), kOutlineLimit + 300);
}

}  // namespace
}  // namespace ruvo::svg
