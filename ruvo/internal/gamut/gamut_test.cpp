#include "ruvo/internal/gamut/gamut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "testing/paths.h"

namespace ruvo::gamut {
namespace {

TEST(Transfer, MirroredAndInverse) {
  EXPECT_EQ(Decode(-0.5), -Decode(0.5));
  EXPECT_EQ(Decode(0.04045), 0.04045 / 12.92);
  EXPECT_EQ(Encode(-0.25), -Encode(0.25));
  for (double x = -2; x <= 2; x += 0.01) EXPECT_NEAR(Encode(Decode(x)), x, 1e-12) << x;
}

TEST(Oklab, WhiteBlackAndHue) {
  Vec3 w = Oklab(1, 1, 1);
  EXPECT_NEAR(w[0], 1, 1e-6);
  EXPECT_NEAR(w[1], 0, 1e-6);
  EXPECT_NEAR(w[2], 0, 1e-6);
  EXPECT_EQ(Oklch(0.5, 0, 0)[2], 0);
  Vec3 lch = Oklch(0.5, 0, -0.1);  // atan2 gives −90°
  EXPECT_DOUBLE_EQ(lch[2], 270);
  EXPECT_DOUBLE_EQ(lch[1], 0.1);
  Vec3 back = FromOklch(lch[0], lch[1], lch[2]);
  EXPECT_NEAR(back[1], 0, 1e-15);
  EXPECT_NEAR(back[2], -0.1, 1e-15);
  Vec3 rgb = LinearSRGB(0.7, 0.1, -0.05);
  Vec3 lab = Oklab(rgb[0], rgb[1], rgb[2]);
  EXPECT_NEAR(lab[0], 0.7, 1e-7);
  EXPECT_NEAR(lab[1], 0.1, 1e-7);
  EXPECT_NEAR(lab[2], -0.05, 1e-7);
}

TEST(Map, LightnessLimitsWhateverChromaAndHue) {
  struct Case {
    double L, C, h;
    double want;
  } cases[] = {
      {1.2, 0.3, 40, 1}, {1, 5, NAN, 1}, {0, 0.3, 40, 0}, {NAN, 0.3, 40, 0}, {-0.1, 0.2, 0, 0},
  };
  for (int space : {SRGB, DisplayP3})
    for (const Case& c : cases) {
      Vec3 v = Map(space, c.L, c.C, c.h);
      for (double x : v) EXPECT_EQ(x, c.want) << c.L << " space " << space;
    }
}

TEST(Map, NearlyInGamutIsClampedNotMapped) {
  // Linear sRGB (0.3, −0.000005, 0.5): inside the tolerance, so it is only clamped.
  Vec3 lab = Oklab(0.3, -0.000005, 0.5);
  Vec3 lch = Oklch(lab[0], lab[1], lab[2]);
  Vec3 v = Map(SRGB, lch[0], lch[1], lch[2]);
  EXPECT_EQ(v[1], 0);
  EXPECT_NEAR(v[0], 0.3, 1e-6);
  EXPECT_NEAR(v[2], 0.5, 1e-6);
}

TEST(Map, JustOutsideIsClippedWithoutBisection) {
  // Slightly beyond the sRGB red corner: the clipped colour is within 0.02.
  Vec3 lab = Oklab(1.01, -0.005, 0.0);
  Vec3 lch = Oklch(lab[0], lab[1], lab[2]);
  Vec3 v = Map(SRGB, lch[0], lch[1], lch[2]);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 0);
}

TEST(Map, FarOutsideReducesChromaAtSameLightnessAndHue) {
  // Display P3 red is far outside sRGB.
  Vec3 s = LinearP3ToSRGB(1, 0, 0);
  Vec3 lab = Oklab(s[0], s[1], s[2]);
  Vec3 lch = Oklch(lab[0], lab[1], lab[2]);
  Vec3 v = Map(SRGB, lch[0], lch[1], lch[2]);
  for (double x : v) {
    EXPECT_GE(x, 0);
    EXPECT_LE(x, 1);
  }
  Vec3 got = Oklab(v[0], v[1], v[2]);
  Vec3 glch = Oklch(got[0], got[1], got[2]);
  EXPECT_LT(glch[1], lch[1] - 0.02);
  EXPECT_NEAR(glch[0], lch[0], 0.02);
  EXPECT_NEAR(glch[2], lch[2], 2.0);
  // In its own gamut the colour stays.
  Vec3 p = Map(DisplayP3, lch[0], lch[1], lch[2]);
  EXPECT_NEAR(p[0], 1, 1e-5);
  EXPECT_NEAR(p[1], 0, 1e-5);
  EXPECT_NEAR(p[2], 0, 1e-5);
}

// Reference values computed by colorjs.io (testdata/gen_vectors.mjs).
TEST(Reference, AgreesWithColorjs) {
  std::ifstream in(std::string(NADRO_PACKAGE_DIR) + "/testdata/vectors.txt");
  ASSERT_TRUE(in) << "testdata/vectors.txt missing";
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string kind;
    ss >> kind;
    std::vector<double> v;
    double x;
    while (ss >> x) v.push_back(x);
    auto near3 = [&](const Vec3& got, size_t at, double tol) {
      for (size_t k = 0; k < 3; k++) EXPECT_NEAR(got[k], v[at + k], tol) << line;
    };
    if (kind == "decode") {
      EXPECT_NEAR(Decode(v[0]), v[1], 1e-12) << line;
    } else if (kind == "encode") {
      EXPECT_NEAR(Encode(v[0]), v[1], 1e-12) << line;
    } else if (kind == "oklab") {
      near3(Oklab(v[0], v[1], v[2]), 3, 1e-6);
    } else if (kind == "linear") {
      near3(LinearSRGB(v[0], v[1], v[2]), 3, 1e-6);
    } else if (kind == "oklch") {
      Vec3 got = Oklch(v[0], v[1], v[2]);
      EXPECT_NEAR(got[0], v[3], 1e-12) << line;
      EXPECT_NEAR(got[1], v[4], 1e-12) << line;
      EXPECT_NEAR(got[2], v[5], 1e-9) << line;
    } else if (kind == "p3") {
      near3(LinearSRGBToP3(v[0], v[1], v[2]), 3, 1e-6);
    } else if (kind == "srgb") {
      near3(LinearP3ToSRGB(v[0], v[1], v[2]), 3, 1e-6);
    } else if (kind == "map") {
      near3(Map(int(v[0]), v[1], v[2], v[3]), 4, 1e-6);
    } else if (kind == "mapnear") {
      // A decision of the loop lies within 1e-6 of its threshold: the
      // published Oklab matrices and colorjs.io's may end one step apart.
      near3(Map(int(v[0]), v[1], v[2], v[3]), 4, 5e-4);
    } else {
      ADD_FAILURE() << "unknown line " << line;
    }
    n++;
  }
  EXPECT_GT(n, 2000);
}

}  // namespace
}  // namespace ruvo::gamut
