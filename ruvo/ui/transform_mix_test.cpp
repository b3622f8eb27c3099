/*
 * Checks how two transforms blend, both flat 2D ones and 4 × 4 matrices, along with the
 * decomposition, quaternion blend and 3 × 3 inverse used for matrices. The expected rotations come
 * from a formula in this file, so a result is compared with an angle worked out independently. A
 * blended transform is read in two parts: a non-null d3 means the matrix path was taken, otherwise
 * the flat m holds the answer. Several tests compare d3 pointers rather than entries, to tell an
 * input handed back from an equal copy.
 */
#include "ruvo/ui/transform_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ruvo::ui {
namespace {

constexpr double kPi = std::numbers::pi;

// The rotation by deg degrees about the axis (x, y, z), Rodrigues' form.
mat4 rotate3d(double x, double y, double z, double deg) {
  // The formula holds for a unit axis only, so the axis is normalised first; a zero axis would
  // divide by zero.
  double l = std::sqrt(x * x + y * y + z * z);
  x /= l, y /= l, z /= l;
  // c is one minus the cosine. At 0 degrees both s and c are 0 and the result is the identity,
  // which later tests use as a starting matrix.
  double a = deg * kPi / 180, s = std::sin(a), c = 1 - std::cos(a);
  return {float(1 + c * (x * x - 1)), float(-z * s + c * x * y), float(y * s + c * x * z), 0,
          float(z * s + c * x * y), float(1 + c * (y * y - 1)), float(-x * s + c * y * z), 0,
          float(-y * s + c * x * z), float(x * s + c * y * z), float(1 + c * (z * z - 1)), 0,
          0, 0, 0, 1};
}

// The matrix sits behind a shared pointer, so copies of the Transform keep the same d3 address and
// can be recognised by it.
Transform of3(const mat4& m) { return {{}, std::make_shared<const mat4>(m)}; }
Transform of2(float a, float b, float c, float d, float x, float y) {
  scene::Affine m;
  m.A = a, m.B = b, m.C = c, m.D = d, m.X = x, m.Y = y, m.Set = true;
  return {m, nullptr};
}

void expectMat(const mat4& got, const mat4& want, double tol) {
  for (int i = 0; i < 16; i++) EXPECT_NEAR(got[i], want[i], tol) << "entry " << i;
}

TEST(MixTransform, IdentityToRotate3dTurnsAboutTheSameAxis) {
  Transform b = of3(rotate3d(1, 1, 0, 90));
  // The start is a default Transform, which acts as the identity, so the expected angle is simply
  // 90 times t: 22.5 degrees at 0.25.
  for (float t : {0.1f, 0.25f, 0.5f, 0.75f, 0.9f}) {
    SCOPED_TRACE(t);
    Transform m = mixTransform({}, b, t);
    ASSERT_TRUE(m.d3);
    EXPECT_FALSE(m.m.Set);
    expectMat(*m.d3, rotate3d(1, 1, 0, 90 * double(t)), 1e-5);
    // Back the other way.
    Transform r = mixTransform(b, {}, t);
    expectMat(*r.d3, rotate3d(1, 1, 0, 90 * (1 - double(t))), 1e-5);
  }
}

// Pointers are compared, so even a recomputed matrix with equal entries would fail. A t below 0 or
// NaN counts as the start, and one above 1 as the end.
TEST(MixTransform, EndsAreTheInputsThemselves) {
  Transform a = of3(rotate3d(0, 0, 1, 30)), b = of3(rotate3d(1, 1, 0, 90));
  EXPECT_EQ(mixTransform(a, b, 0).d3, a.d3);
  EXPECT_EQ(mixTransform(a, b, -2).d3, a.d3);
  EXPECT_EQ(mixTransform(a, b, NAN).d3, a.d3);
  EXPECT_EQ(mixTransform(a, b, 1).d3, b.d3);
  EXPECT_EQ(mixTransform(a, b, 7).d3, b.d3);
}

TEST(MixTransform, TwoDimensionalBlends) {
  auto rot = [](double deg) {
    double r = deg * kPi / 180;
    return of2(float(std::cos(r)), float(std::sin(r)), float(-std::sin(r)), float(std::cos(r)), 0, 0);
  };
  // The flat blend works on the parts of the matrix. In "scale and move" at 0.25, A goes 2 + 0.25
  // × 2 = 2.5, D goes 2 − 0.25 = 1.75 and X goes 10 + 0.25 × 20 = 15.
  struct Case {
    const char* name;
    Transform a, b;
    float t;
    std::array<float, 6> want;  // A, B, C, D, X, Y
  } cases[] = {
      // The short way: 20° through 180°, not 340°.
      {"170 to -170", rot(170), rot(-170), 0.5f, {-1, 0, 0, -1, 0, 0}},
      {"170 to -170 quarter", rot(170), rot(-170), 0.25f,
       {float(std::cos(175 * kPi / 180)), float(std::sin(175 * kPi / 180)), float(-std::sin(175 * kPi / 180)),
        float(std::cos(175 * kPi / 180)), 0, 0}},
      // A mirror shrinks through zero width without turning.
      {"mirror", {}, of2(-1, 0, 0, 1, 0, 0), 0.5f, {0, 0, 0, 1, 0, 0}},
      {"scale and move", of2(2, 0, 0, 2, 10, 0), of2(4, 0, 0, 1, 30, -8), 0.25f, {2.5f, 0, 0, 1.75f, 15, -2}},
      {"skew", {}, of2(1, 0, 1, 1, 0, 0), 0.5f, {1, 0, 0.5f, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transform m = mixTransform(c.a, c.b, c.t);
    EXPECT_FALSE(m.d3);
    EXPECT_TRUE(m.m.Set);
    EXPECT_FALSE(m.m.Behind);
    float got[6] = {m.m.A, m.m.B, m.m.C, m.m.D, m.m.X, m.m.Y};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(got[i], c.want[i], 1e-6) << i;
  }
}

TEST(MixTransform, LandingOnTheIdentityIsUnset) {
  // Halfway between moves of +10 and −10 the offset is 0, so the result must look like a default
  // Transform, with Set false.
  Transform m = mixTransform(of2(1, 0, 0, 1, 10, 0), of2(1, 0, 0, 1, -10, 0), 0.5f);
  EXPECT_FALSE(m.m.Set);
  EXPECT_FALSE(m.d3);
}

TEST(MixTransform, ProjectiveAffineTakesTheDepthPath) {
  // Neither input has a d3, yet the perspective entry forces a matrix result. Entry 12 runs from 0
  // to 0.001, hence 0.0005 halfway.
  scene::Affine p = scene::Affine::Projective(1, 0, 0, 1, 0, 0, 0.001f, 0);
  Transform m = mixTransform({}, {p, nullptr}, 0.5f);
  ASSERT_TRUE(m.d3);
  EXPECT_NEAR((*m.d3)[12], 0.0005f, 1e-7);
  EXPECT_NEAR((*m.d3)[15], 1, 1e-6);
}

TEST(MixTransform, UndecomposableSideSwitchesAtHalf) {
  mat4 flat = rotate3d(0, 0, 1, 0);
  flat[10] = 0;  // no depth: the upper 3 × 3 is singular
  mat4 zeroW = rotate3d(0, 0, 1, 0);
  zeroW[15] = 0;
  Transform b = of3(rotate3d(0, 1, 0, 40));
  // Nothing is blended when one side can't be taken apart: the result is one input or the other,
  // and exactly 0.5 already belongs to the second.
  for (const mat4& bad : {flat, zeroW}) {
    Transform a = of3(bad);
    EXPECT_EQ(mixTransform(a, b, 0.49f).d3, a.d3);
    EXPECT_EQ(mixTransform(a, b, 0.5f).d3, b.d3);
  }
}

TEST(Decompose3, RecomposesWhatItTookApart) {
  // Perspective, translation, rotation, skew and scale together.
  mat4 m = rotate3d(0.3, -1, 0.5, 63);
  // Works on columns, and the order matters: the skew adds 0.3 of the first column after it was
  // doubled. The factor −1.5 makes the determinant negative, so a reflection is covered as well.
  for (int r = 0; r < 3; r++) {
    m[r * 4 + 0] *= 2;
    m[r * 4 + 1] = m[r * 4 + 1] * 0.5f + m[r * 4 + 0] * 0.3f;
    m[r * 4 + 2] *= -1.5f;
  }
  m[3] = 12, m[7] = -4, m[11] = 3;
  m[12] = 0.002f, m[13] = -0.001f, m[14] = 0.0005f, m[15] = 1;
  auto [d, ok] = decompose3(m);
  ASSERT_TRUE(ok);
  // Entries 7 to 10 of the decomposition hold the quaternion, which must come out with unit
  // length.
  double q = std::sqrt(d[7] * d[7] + d[8] * d[8] + d[9] * d[9] + d[10] * d[10]);
  EXPECT_NEAR(q, 1, 1e-12);
  expectMat(recompose3(d), m, 2e-5);
}

TEST(Decompose3, Quaternions) {
  auto [a, okA] = decompose3(rotate3d(0, 0, 1, 0));
  auto [b, okB] = decompose3(rotate3d(0, 0, 1, 120));
  ASSERT_TRUE(okA && okB);
  // The same rotation on the other hemisphere blends the short way.
  decomposed3 neg = b;
  // A quaternion and its negation describe the same rotation, so both blends must agree.
  for (int i = 7; i < 11; i++) neg[i] = -neg[i];
  decomposed3 m1 = mix3(0.5, a, b), m2 = mix3(0.5, a, neg);
  for (int i = 7; i < 11; i++) EXPECT_NEAR(m1[i], m2[i], 1e-12);
  expectMat(recompose3(m1), rotate3d(0, 0, 1, 60), 1e-6);
  // Nearly equal rotations: linear, but still of unit length.
  auto [c, okC] = decompose3(rotate3d(0, 0, 1, 1));
  ASSERT_TRUE(okC);
  decomposed3 m3 = mix3(0.5, a, c);
  EXPECT_NEAR(m3[7] * m3[7] + m3[8] * m3[8] + m3[9] * m3[9] + m3[10] * m3[10], 1, 1e-12);
  expectMat(recompose3(m3), rotate3d(0, 0, 1, 0.5), 1e-6);
}

TEST(Inverse3, InvertsOrRefuses) {
  std::array<double, 9> m{2, 1, 0, 0, 3, 1, 1, 0, 4};
  auto [inv, ok] = inverse3(m);
  ASSERT_TRUE(ok);
  // Multiplies m by its inverse, row by column, and expects the identity.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) {
      double s = 0;
      for (int k = 0; k < 3; k++) s += m[r * 3 + k] * inv[k * 3 + c];
      EXPECT_NEAR(s, r == c ? 1 : 0, 1e-12);
    }
  // The second row is twice the first, so the determinant is 0; the inverse is refused and comes
  // back all zeros.
  auto [z, bad] = inverse3({1, 2, 3, 2, 4, 6, 0, 1, 1});
  EXPECT_FALSE(bad);
  EXPECT_EQ(z, (std::array<double, 9>{}));
}

TEST(MixTransform, PooledMatricesAreReusedOnlyWhenDropped) {
  Transform b = of3(rotate3d(1, 0, 0, 80));
  Transform held = mixTransform({}, b, 0.5f);
  mat4 kept = *held.d3;
  size_t before = mat4PoolSize();
  for (int frame = 0; frame < 50; frame++) {
    std::vector<Transform> frameResults;
    // t runs from 0.01 to 0.96 and never reaches an end, so no call can get by with returning b's
    // own matrix. The 20 results of a frame are dropped together when the vector goes out of
    // scope.
    for (int i = 0; i < 20; i++) frameResults.push_back(mixTransform({}, b, float(i) / 20 + 0.01f));
  }
  EXPECT_LE(mat4PoolSize(), before + 20);  // steady frames draw on freed entries
  EXPECT_EQ(*held.d3, kept);               // a held result is never handed out again
}

}  // namespace
}  // namespace ruvo::ui
