/*
 * Checks the measured digit advances against hb-shape's answer, and LabOf and MixLab against
 * LittleCMS. The advance test runs hb-shape through a shell, so it needs that tool and the font
 * file at its fixed path. The two colour tests walk the same grid of sRGB colours, and each builds
 * its own LabReference for the trip into L*a*b* and back. Reference mixtures are weighted in
 * double L*a*b* and rounded to 8-bit channels only at the end.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/screens/codeview/palette.h"
#include "ruvo/ui/headless.h"

namespace nadro::codeview {
namespace {

// The advance of "0" at a size, from HarfBuzz's own shaper (at 1,000 times
// the size, as hb-shape prints whole units).
float hbAdvance(float size) {
  std::string cmd = "hb-shape /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf 0 --font-size=" +
                    std::to_string(int(size * 1000)) + " --no-glyph-names 2>/dev/null";
  // The command discards the tool's error output, so a missing tool or font gives text without a
  // '+', which ends in the same -1 as a failed popen.
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  char buf[256] = {};
  std::string out;
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  // The advance follows the first '+' of the glyph record: in "[17=0+7200]" stof reads 7200 and
  // stops at the bracket, which gives 7.2 after the division.
  size_t plus = out.find('+');
  if (plus == std::string::npos) return -1;
  return std::stof(out.substr(plus + 1)) / 1000;
}

TEST(Measure, DigitAdvanceMatchesHarfBuzz) {
  metrics m;
  // The view builder writes into m by reference, so m is declared before the tester that holds the
  // builder.
  auto t = ruvo::ui::NewTester([&](ruvo::ui::Context& c) { m = measure(c); }, 200, 100);
  t->settle();
  float ch = hbAdvance(12), num = hbAdvance(11);
  ASSERT_GT(ch, 0) << "hb-shape did not answer";
  EXPECT_NEAR(m.ch, ch, 0.01);
  EXPECT_NEAR(m.numCh, num, 0.01);
}


// LittleCMS's sRGB profile (D65, Bradford-adapted to the D50 connection
// space) to its D50 L*a*b* profile, in doubles without optimisation, as the
// reference for MixLab's conversion.
class LabReference {
 public:
  LabReference() {
    srgb_ = cmsCreate_sRGBProfile();
    lab_ = cmsCreateLab4Profile(cmsD50_xyY());
    const cmsUInt32Number flags = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
    toLab_ = cmsCreateTransform(srgb_, TYPE_RGB_DBL, lab_, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, flags);
    toRGB_ = cmsCreateTransform(lab_, TYPE_Lab_DBL, srgb_, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, flags);
  }
  ~LabReference() {
    // Transforms go before the profiles they were made from; a handle is null where its creation
    // failed, which ok() reports for the transforms.
    if (toLab_) cmsDeleteTransform(toLab_);
    if (toRGB_) cmsDeleteTransform(toRGB_);
    if (lab_) cmsCloseProfile(lab_);
    if (srgb_) cmsCloseProfile(srgb_);
  }
  bool ok() const { return toLab_ && toRGB_; }
  std::array<double, 3> lab(Color c) const {
    // The double formats take channels from 0 to 1, so 51 becomes 0.2; alpha plays no part.
    double in[3] = {c.R / 255.0, c.G / 255.0, c.B / 255.0};
    cmsCIELab out{};
    cmsDoTransform(toLab_, in, &out, 1);
    return {out.L, out.a, out.b};
  }
  Color rgb(const std::array<double, 3>& l, uint8_t alpha) const {
    cmsCIELab in{l[0], l[1], l[2]};
    double out[3] = {};
    cmsDoTransform(toRGB_, &in, out, 1);
    // Double output can leave 0 to 1 for a mixture outside sRGB. Without the clamp, 1.002 would
    // round to 256 and wrap to 0 in a byte.
    auto ch = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return Color(ch(out[0]), ch(out[1]), ch(out[2]), alpha);
  }

 private:
  cmsHPROFILE srgb_ = nullptr, lab_ = nullptr;
  cmsHTRANSFORM toLab_ = nullptr, toRGB_ = nullptr;
};

// 16 levels per channel (0, 17, …, 255): 4,096 sRGB colours.
std::vector<Color> sampledCube() {
  std::vector<Color> out;
  for (int r = 0; r < 16; r++)
    for (int g = 0; g < 16; g++)
      for (int b = 0; b < 16; b++) out.emplace_back(uint8_t(r * 17), uint8_t(g * 17), uint8_t(b * 17), 255);
  return out;
}

TEST(MixLabPeer, LabOfASampledCubeMatchesLittleCMS) {
  LabReference ref;
  ASSERT_TRUE(ref.ok());
  double worst = 0;
  for (Color c : sampledCube()) {
    auto want = ref.lab(c), got = LabOf(c);
    for (size_t i = 0; i < 3; i++) {
      worst = std::max(worst, std::abs(got[i] - want[i]));
      ASSERT_NEAR(got[i], want[i], 0.01) << "component " << i << " of " << int(c.R) << "," << int(c.G) << ","
                                         << int(c.B);
    }
  }
  // Reached only when all colours pass, as a failed ASSERT_NEAR returns from the test.
  std::printf("L*a*b* against LittleCMS: worst difference %.6f\n", worst);
}

TEST(MixLabPeer, MixesAtNoneHalfAndAllWithinOneStepOfLittleCMS) {
  LabReference ref;
  ASSERT_TRUE(ref.ok());
  // Each sampled colour against partners from the app's palettes' range:
  // black, white, a saturated green and a dark blue-grey.
  const Color partners[] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {37, 180, 99, 255}, {30, 34, 46, 255}};
  for (Color c : sampledCube())
    for (Color p : partners)
      for (float t : {0.0f, 0.5f, 1.0f}) {
        auto la = ref.lab(c), lb = ref.lab(p);
        std::array<double, 3> m;
        // The weight t belongs to c, MixLab's first argument: white over black at 0.5 gives L* 50.
        for (size_t i = 0; i < 3; i++) m[i] = t * la[i] + (1 - t) * lb[i];
        Color want = ref.rgb(m, 255), got = MixLab(c, p, t);
        int d = std::max({std::abs(got.R - want.R), std::abs(got.G - want.G), std::abs(got.B - want.B)});
        ASSERT_LE(d, 1) << "t " << t << " of " << int(c.R) << "," << int(c.G) << "," << int(c.B) << " and "
                        << int(p.R) << "," << int(p.G) << "," << int(p.B) << ": got " << int(got.R) << ","
                        << int(got.G) << "," << int(got.B) << " want " << int(want.R) << "," << int(want.G) << ","
                        << int(want.B);
      }
}

}  // namespace
}  // namespace nadro::codeview
