/*
 * Checks the SVG geometry functions against worked numbers, from transform text and number
 * scanning through path data to bounds and flattened polylines. Most cases sit in tables of input
 * and expected result, and a shared loop runs them and names the failing text. Paths are compared
 * through Dump, which turns ops and points into a short string, so a wrong op and a wrong
 * coordinate show up in the same comparison. Text that cannot be parsed has its expected result
 * pinned as well, since callers get a usable value rather than an exception.
 */
#include "ruvo/internal/svg/geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ruvo::svg {
namespace {

void ExpectPt(point got, point want, double tol = 1e-9) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

// Lists apply right to left: "scale(2) translate(5,0)" takes the origin to 5 and then to 10. With
// a centre, rotate works on the offset from it, so (11,10) about (10,10) has offset (1,0), which
// turns to (0,1) and lands on (10,11).
TEST(Transform, ParseTable) {
  struct Case {
    const char* text;
    point in, out;
  } cases[] = {
      {"translate(10)", {0, 0}, {10, 0}},
      {"translate(10, 0)", {1, 1}, {11, 1}},
      {"scale(2) translate(5,0)", {0, 0}, {10, 0}},
      {"rotate(90)", {1, 0}, {0, 1}},
      {"rotate(90 10 10)", {10, 10}, {10, 10}},
      {"rotate(90 10 10)", {11, 10}, {10, 11}},
      {"translate(1,2),scale(3)", {1, 1}, {4, 5}},
      {"  matrix(1 0 0 1 5 6)  ", {0, 0}, {5, 6}},
      {"skewX(45)", {0, 1}, {1, 1}},
      {"skewY(45)", {1, 0}, {1, 1}},
      {"scale(2 3)", {1, 1}, {2, 3}},
      {"", {3, 4}, {3, 4}},
      // Malformed values are the identity, earlier functions included.
      {"rotate(45deg)", {1, 2}, {1, 2}},
      {"matrix(1 0 0 1 0)", {1, 2}, {1, 2}},
      {"scale(1 2 3)", {1, 2}, {1, 2}},
      {"Translate(5)", {1, 2}, {1, 2}},
      {"translate(5", {1, 2}, {1, 2}},
      {"translate(5) foo(1)", {1, 2}, {1, 2}},
      {"matrix(1 2 3 4 5 6 7)", {1, 2}, {1, 2}},
      {"translate 5", {1, 2}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectPt(apply(parseTransform(c.text), c.in), c.out, 1e-12);
  }
}

TEST(Matrix, InvertStretchBoxes) {
  matrix m{2, 0, 0, 3, 5, 7};
  auto [inv, ok] = invert(m);
  ASSERT_TRUE(ok);
  ExpectPt(apply(mul(m, inv), {3, 4}), {3, 4});
  // The determinant is 1*4 - 2*2 = 0, so there is no inverse. A NaN entry must be refused too,
  // although NaN compares unequal to zero.
  EXPECT_FALSE(invert(matrix{1, 2, 2, 4, 0, 0}).second);
  EXPECT_FALSE(invert(matrix{NAN, 0, 0, 1, 0, 0}).second);
  EXPECT_DOUBLE_EQ(stretch(matrix{3, 0, 0, 1, 0, 0}), 3);
  // The determinant here is 1, so a stretch taken from the area would give 1. The expected 2 is
  // the largest factor by which any direction grows.
  EXPECT_NEAR(stretch(parseTransform("rotate(30) scale(2 0.5)")), 2, 1e-12);
  // A box of zero size still counts as a point at its corner and pulls the union out to (5,5).
  EXPECT_EQ(unite(box{0, 0, 1, 1}, box{5, 5, 0, 0}), (box{0, 0, 5, 5}));
  box r = transform(box{0, 0, 2, 1}, parseTransform("rotate(90)"));
  EXPECT_NEAR(r.x, -1, 1e-12);
  EXPECT_NEAR(r.w, 1, 1e-12);
  EXPECT_NEAR(r.h, 2, 1e-12);
}

// Scanning stops at the first thing that is not a number and keeps what came before, so "1,,2"
// gives 1 alone. Overflow as in 1e400 is a failure, while underflow as in 1e-400 is accepted as 0.
TEST(Scanner, Numbers) {
  struct Case {
    const char* text;
    std::vector<double> want;
  } cases[] = {
      {"1.5.5", {1.5, 0.5}}, {"-.5e-1", {-0.05}}, {"2e", {2}},     {"1e400", {}},
      {"1, 2 ,3", {1, 2, 3}}, {"1,,2", {1}},      {"+3 -4", {3, -4}}, {"1e-400", {0}},
      {".", {}},             {"5x6", {5}},        {"1E+2", {100}},
  };
  for (const auto& c : cases) EXPECT_EQ(numbers(c.text), c.want) << c.text;
  scanner s{"2e"};
  double v;
  ASSERT_TRUE(s.number(v));
  EXPECT_EQ(s.i, 1u);  // the letter e stays unread
  scanner f{"-x"};
  EXPECT_FALSE(f.number(v));
  // A failed read puts the position back before the sign, so the caller can try something else
  // there.
  EXPECT_EQ(f.i, 0u);
}

std::string Dump(const path& p) {
  std::string s;
  size_t k = 0;
  char buf[64];
  for (uint8_t op : p.ops) {
    // Points taken per op: one for a move or line, three for a cubic, none for a close. k runs on
    // across ops because pts is one flat list.
    int n = op == opMove || op == opLine ? 1 : op == opCubic ? 3 : 0;
    // Indexing the literal relies on the pathOp values 0 to 3 being in this order.
    s += "MLCZ"[op];
    for (int i = 0; i < n; i++, k++) {
      snprintf(buf, sizeof buf, " %g,%g", p.pts[k].x, p.pts[k].y);
      s += buf;
    }
    s += ";";
  }
  return s;
}

TEST(PathData, Grammar) {
  struct Case {
    const char* d;
    std::string dump;
    // Offset of the offending character or of the command that could not be completed, -1 when the
    // whole text parsed. The path keeps what was read before it: "M0 0 L5" reports 5, the L, and
    // still holds the move.
    int64_t err;
  } cases[] = {
      {"M10,10 20,20", "M 10,10;L 20,20;", -1},
      {"m10 10 20 20", "M 10,10;L 30,30;", -1},
      {"M0 0L10 10X", "M 0,0;L 10,10;", 10},
      {"L10 10", "", 0},
      {"  L10 10", "", 2},
      {"M0 0Z5 5", "M 0,0;Z;", 5},
      {"M1.5.5", "M 1.5,0.5;", -1},
      {"M0 0 L10 0 Z L5 5", "M 0,0;L 10,0;Z;M 0,0;L 5,5;", -1},
      {"M0 0 H5 V6 h1 v1", "M 0,0;L 5,0;L 5,6;L 6,6;L 6,7;", -1},
      {"M0 0 L5", "M 0,0;", 5},
      {"M0 0 Q 3 3 6 0", "M 0,0;C 2,2 4,2 6,0;", -1},
      {"M0 0 Q 3 3 6 0 T 12 0", "M 0,0;C 2,2 4,2 6,0;C 8,-2 10,-2 12,0;", -1},
      {"M0 0 C 1 1 2 1 3 0 S 5 -1 6 0", "M 0,0;C 1,1 2,1 3,0;C 4,-1 5,-1 6,0;", -1},
      {"M0 0 L 3 0 S 5 -1 6 0", "M 0,0;L 3,0;C 3,0 5,-1 6,0;", -1},
      {"M0 0 A 5 5 0 0 1 0 0", "M 0,0;", -1},  // arc to the current point
      {"M0 0 A 0 5 0 0 1 10 0", "M 0,0;L 10,0;", -1},
      {"M0 0 A 5 5 0 2 1 10 0", "M 0,0;", 5},  // a flag must be 0 or 1
      {"M 1 2 m 1 1 1 1", "M 1,2;M 2,3;L 3,4;", -1},
  };
  // Expected controls follow from two rules. A quadratic control q becomes two cubic controls two
  // thirds of the way from the ends to q, so (3,3) between (0,0) and (6,0) gives (2,2) and (4,2).
  // T and S mirror the previous control about the current point: (3,3) about (6,0) is (9,-3).
  for (const auto& c : cases) {
    auto [p, err] = parsePathAt(c.d);
    EXPECT_EQ(Dump(p), c.dump) << c.d;
    EXPECT_EQ(err, c.err) << c.d;
  }
}

TEST(PathData, ArcsTouchingFlagsAndRadii) {
  // Flags need no separator: 1010 0 is large=1, sweep=0, then x=10 y=0.
  auto [p, err] = parsePathAt("M0 0a5 5 0 1010 0");
  EXPECT_EQ(err, -1);
  ASSERT_GE(p.ops.size(), 2u);
  ExpectPt(p.cur, {10, 0});
  // Radii too small for the chord scale to exactly half an ellipse: the arc
  // from (0,0) to (10,0) with r=1 passes (5, ±5).
  path q = parsePath("M0 0 A1 1 0 0 1 10 0");
  auto [ok, b] = q.bounds();
  ASSERT_TRUE(ok);
  EXPECT_NEAR(b.h, 5, 1e-9);
  EXPECT_NEAR(b.w, 10, 1e-9);
  EXPECT_EQ(q.ops.size(), 3u);  // move + two quarter turns
  // A full turn of three quarters uses three cubics, each ending on the circle.
  path r;
  r.moveTo({10, 0});
  r.arcTo(true, true, 10, 10, 0, {0, -10});
  EXPECT_EQ(r.ops.size(), 4u);
  ExpectPt(r.cur, {0, -10});
}

TEST(Path, BoundsAndShapes) {
  path c;
  c.moveTo({0, 0});
  c.cubicTo({0, 10}, {10, 10}, {10, 0});
  auto [ok, b] = c.bounds();
  ASSERT_TRUE(ok);
  EXPECT_NEAR(b.h, 7.5, 1e-12);  // the bulge, not the controls at 10
  path m;
  m.moveTo({1, 1});
  EXPECT_FALSE(m.bounds().first);
  path r;
  r.rect(0, 0, 10, 6, 2, 1);
  // The first corner control lies at 8 + 2 * 0.5523, about 9.1046; comparing a prefix avoids
  // pinning every later digit.
  EXPECT_EQ(Dump(r).substr(0, 20), "M 2,0;L 8,0;C 9.1045");
  auto [rok, rb] = r.bounds();
  EXPECT_TRUE(rok);
  EXPECT_EQ(rb, (box{0, 0, 10, 6}));
  path e;
  e.ellipse(5, 5, 5, 3);
  EXPECT_EQ(e.ops, (std::vector<uint8_t>{opMove, opCubic, opCubic, opCubic, opCubic, opClose}));
  auto [eok, eb] = e.bounds();
  EXPECT_TRUE(eok);
  EXPECT_NEAR(eb.y, 2, 1e-12);
  EXPECT_NEAR(eb.h, 6, 1e-12);
}

TEST(Flatten, ChordCounts) {
  struct Case {
    double r;
    matrix m;
    bool applyM;
    // Chords grow with the square root of the size: ten times the radius gives about 3.16 times as
    // many, 7, 22, 69. The last two rows differ in applyM alone, so the matrix sets the count even
    // when the points stay untransformed.
    int perQuarter;
  } cases[] = {
      {10, {}, true, 7},         {100, {}, true, 22},        {1000, {}, true, 69},
      {10, {2, 0, 0, 2, 0, 0}, true, 10}, {10, {2, 0, 0, 2, 0, 0}, false, 10},
  };
  for (const auto& c : cases) {
    path p;
    p.ellipse(0, 0, c.r, c.r);
    polys out;
    flatten(p, c.applyM, out, c.m);
    ASSERT_EQ(out.len(), 1);
    auto v = out.poly(0);
    EXPECT_TRUE(v.closed);
    // The start point plus the chords of four quarters, so 7 per quarter makes 29 points.
    EXPECT_EQ(v.n, size_t(1 + 4 * c.perQuarter)) << c.r;
    double scale = c.applyM ? c.m.a : 1;
    ExpectPt(v.p[v.n - 1], {c.r * scale, 0});
  }
  // A move and a close give a closed polyline of two equal points; a move
  // alone gives none; a straight, evenly spaced cubic is one chord.
  path a;
  a.moveTo({1, 2});
  a.close();
  a.moveTo({5, 5});
  polys out;
  flatten(a, true, out, matrix{});
  ASSERT_EQ(out.len(), 1);
  EXPECT_EQ(out.poly(0).n, 2u);
  EXPECT_TRUE(out.poly(0).closed);
  path s;
  s.moveTo({0, 0});
  s.cubicTo({1, 1}, {2, 2}, {3, 3});
  // Without the reset, poly(0) would still be the closed polyline from the path before.
  out.reset();
  flatten(s, true, out, matrix{});
  EXPECT_EQ(out.pts.size(), 2u);
  EXPECT_FALSE(out.poly(0).closed);
  // A NaN control falls back to one chord, and a huge curve is capped at 1000.
  EXPECT_EQ(steps({0, 0}, {NAN, 0}, {0, 0}, {0, 0}), 1);
  EXPECT_EQ(steps({0, 0}, {1e9, 0}, {0, 0}, {0, 0}), 1000);
}

TEST(Flatten, PointBudget) {
  // Past the point budget every curve contributes only its end point.
  path p;
  p.moveTo({0, 0});
  for (int i = 0; i < 1200; i++) p.cubicTo({0, 1e6}, {1e6, 1e6}, {1e6, 0});
  polys out;
  flatten(p, true, out, matrix{});
  // At 1000 chords each, 1200 curves would make 1,200,000 points, above the limit of 1048576. The
  // slack covers one curve that crosses the limit with up to 1000 points, plus one end point for
  // each of the curves.
  EXPECT_LT(out.pts.size(), kFlattenLimit + 1200 + 1000);
}

}  // namespace
}  // namespace ruvo::svg
