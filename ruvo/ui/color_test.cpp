/*
 * Pins down colour parsing, alpha, mixing and the wide colour boundary with exact values, then the
 * painter's list of wide colours and the two built-in palettes. Most expectations are worked out
 * by hand from the rounding rule, add a half and truncate. Premultiplied mixing is also held
 * against a file of reference vectors, with tolerances because its expected values are not 8-bit.
 * Colours compare with their wide data included, so an expected value written with four channels
 * also asserts that no wide data is set.
 */
#include "ruvo/ui/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "base/strconv.h"
#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/misuse.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/theme.h"
#include "testing/paths.h"

namespace ruvo::ui {
namespace {

TEST(Color, HexParsing) {
  struct Case {
    std::string in;
    Color want;
  } good[] = {
      {"#abc", {0xaa, 0xbb, 0xcc, 255}}, {" #ABCD ", {0xaa, 0xbb, 0xcc, 0xdd}}, {"ff000080", {255, 0, 0, 128}},
      {"#0a0B0c", {10, 11, 12, 255}},    {"\t#01020304\n", {1, 2, 3, 4}},
  };
  for (const Case& k : good) {
    auto [c, err] = parseHex(k.in);
    EXPECT_FALSE(err) << k.in;
    EXPECT_EQ(c, k.want) << k.in;
    EXPECT_EQ(Hex(k.in), k.want) << k.in;
  }
  // Covers the digit counts 0, 2, 5, 7 and 9, characters that are not hex digits, and a space
  // inside the digits, which trimming does not reach.
  for (std::string bad : {"#", "", "#12345", "#1234567", "#123456789", "#gg0000", " #12 ", "#12345g78", "#ab c"}) {
    auto [c, err] = parseHex(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Message(), "ui: invalid color " + base::Quote(bad)) << bad;
    EXPECT_EQ(c, Color{}) << bad;
    // Hex must fail with the same text as parseHex returns.
    EXPECT_EQ(misuse([&] { Hex(bad); }), err.Message()) << bad;
  }
}

TEST(Color, RGBAAndAlpha) {
  EXPECT_EQ(RGBA(1, 2, 3, 0.5f), (Color{1, 2, 3, 128}));
  EXPECT_EQ(RGBA(1, 2, 3, 2), (Color{1, 2, 3, 255}));
  EXPECT_EQ(RGBA(1, 2, 3, -1), (Color{1, 2, 3, 0}));
  EXPECT_EQ(RGBA(1, 2, 3, NAN), (Color{1, 2, 3, 0}));
  EXPECT_EQ(RGB(1, 2, 3), (Color{1, 2, 3, 255}));
  Color w = fromWide(1.2f, 0, 0);
  Color half = w.Alpha(0.5f);
  // 1 * 0.5 * 255 + 0.5 = 128, and the wide data is left alone.
  EXPECT_EQ(half.A, 128);
  EXPECT_EQ(half.wide, w.wide);
  EXPECT_EQ((Color{200, 100, 50, 255}).gray(), (Color{118, 118, 118, 255}));
}

TEST(Color, Mixing) {
  const Color black{0, 0, 0, 255}, white{255, 255, 255, 255}, blue{0, 0, 255, 255};
  // 127.5 + 0.5 = 128: halves round up.
  EXPECT_EQ(black.Mix(white, 0.5f), (Color{128, 128, 128, 255}));
  EXPECT_EQ(black.Mix(white, 7), white);
  EXPECT_EQ(black.Mix(white, -3), black);
  // Straight alpha: toward transparent pulls the channels too.
  EXPECT_EQ(white.Mix(Color{}, 0.5f), (Color{128, 128, 128, 128}));
  EXPECT_EQ((Color{255, 0, 0, 128}).Over(blue), (Color{128, 0, 127, 255}));
  // Both alphas are 0, so the early return gives the zero colour and nothing is divided by zero.
  EXPECT_EQ(Color{}.MixOklab(Color{}, 0.5f), Color{});
  // The second colour has alpha 0 and so no weight: the channels stay exactly as they were and
  // alpha halves to 128.
  EXPECT_EQ((Color{200, 10, 30, 255}).MixOklab(Color{0, 255, 0, 0}, 0.5f), (Color{200, 10, 30, 128}));
  // Oklab mixing of red and blue leaves sRGB: wide data with a mapped fallback.
  Color m = (Color{255, 0, 0, 255}).MixOklab(blue, 0.5f);
  EXPECT_EQ(m.A, 255);
  // Mixing a wide colour straight goes through its extended components.
  Color w = fromWide(1.5f, 0, 0);
  Color toBlack = w.Mix(black, 0.5f);
  // Half of 1.5 is 0.75, back inside sRGB, so the wide data is dropped; 0.75 * 255 + 0.5 cuts to
  // 191.
  EXPECT_EQ(toBlack.wide, wideRGB{});
  EXPECT_EQ(toBlack, (Color{191, 0, 0, 255}));
}

// Premultiplied mixing in sRGB and in Oklab against colorjs.io
// (testdata/gen_mix.mjs): components within about one 8-bit step, alpha
// to its rounding.
TEST(Color, MixingMatchesReferenceVectors) {
  std::ifstream in(std::string(NADRO_PACKAGE_DIR) + "/testdata/mix_vectors.txt");
  ASSERT_TRUE(in) << "testdata/mix_vectors.txt missing";
  std::string space;
  int n = 0;
  // Each record is the space's name, two colours of four 8-bit channels, t, three expected
  // components and the expected alpha.
  while (in >> space) {
    int a[4], b[4];
    double t, want[3], alpha;
    for (int& v : a) in >> v;
    for (int& v : b) in >> v;
    in >> t >> want[0] >> want[1] >> want[2] >> alpha;
    ASSERT_TRUE(in) << "line " << n + 1;
    Color ca{uint8_t(a[0]), uint8_t(a[1]), uint8_t(a[2]), uint8_t(a[3])};
    Color cb{uint8_t(b[0]), uint8_t(b[1]), uint8_t(b[2]), uint8_t(b[3])};
    Color got = mixPremultiplied(ca, cb, float(t), space == "oklab");
    std::string what = space + " line " + std::to_string(n + 1);
    // Rounding alpha to 8 bits can be off by half a step; the rest is room for float error.
    EXPECT_LE(std::abs(double(got.A) - alpha * 255), 0.5001) << what;
    n++;
    // Alpha rounds to 0 here. The record is counted before it is skipped, so the total below still
    // includes it.
    if (alpha * 255 < 0.5) continue;  // no colour to compare
    auto e = got.extended();
    for (int i = 0; i < 3; i++) EXPECT_NEAR(e[size_t(i)], want[i], 1.2 / 255) << what << " component " << i;
  }
  // A file that is cut short or fails to parse would otherwise pass with fewer comparisons.
  EXPECT_EQ(n, 400);
}

TEST(Color, FromWideBoundary) {
  // 1 + 1/512 = 1.001953125 is inside sRGB; 1.003 is not.
  Color in = fromWide(1.0019531f, 0.5f, 0);
  EXPECT_FALSE(in.wide.ok());
  EXPECT_EQ(in, (Color{255, 128, 0, 255}));
  Color lowIn = fromWide(-0.0019531f, 0, 0);
  EXPECT_FALSE(lowIn.wide.ok());
  // 1.003 * 8192 rounds to 8217, or 1.00305, just past the limit.
  Color out = fromWide(1.003f, 0.5f, 0);
  ASSERT_TRUE(out.wide.ok());
  EXPECT_EQ(out.wide.R, int16_t(std::round(1.003f * 8192)));
  EXPECT_EQ(out.A, 255);
  EXPECT_EQ(out.SRGB(), (Color{out.R, out.G, out.B, 255}));
  EXPECT_EQ(fromWide(INFINITY, 0, 0), (Color{0, 0, 0, 255}));
  EXPECT_EQ(fromWide(NAN, 0, 0), (Color{0, 0, 0, 255}));
  // Components clamp to the stored range.
  EXPECT_EQ(fromWide(9, 0, 0).wide.R, 32767);
  Color plain{1, 2, 3, 4};
  EXPECT_EQ(plain.SRGB(), plain);
}

TEST(WideColor, SceneEntries) {
  scene::Scene s;
  Painter p;
  p.s = &s;
  const Color plain{1, 2, 3, 255};
  Color w = fromWide(1.2f, 0, 0);
  // Entries are numbered from 1, and 0 says that no argument has wide data to draw.
  EXPECT_EQ(p.wide(plain, plain, plain), 0);
  EXPECT_EQ(p.wide(w.Alpha(0), {}, {}), 0);  // no alpha, no contribution
  EXPECT_EQ(p.wide(w, {}, w), 1);
  ASSERT_EQ(s.Wide.size(), 1u);
  // 5 = 1 + 4 marks the first and third arguments, the two that were wide.
  EXPECT_EQ(s.Wide[0].Set, 5);
  EXPECT_FLOAT_EQ(s.Wide[0].Color[0], float(w.wide.R) / 8192);
  EXPECT_EQ(s.Wide[0].Color[3], 1);
  EXPECT_EQ(p.wide(w, {}, w), 1);  // equal to the last entry
  EXPECT_EQ(p.glyphWide(w), 2);
  EXPECT_EQ(p.wide(w, {}, w), 3);  // only the last entry is compared
  // The list holds 65,535 entries; the next distinct one gets 0.
  s.Wide.resize(65534);
  EXPECT_EQ(p.glyphWide(fromWide(1.3f, 0, 0)), 65535);
  EXPECT_EQ(p.glyphWide(fromWide(1.4f, 0, 0)), 0);
  EXPECT_EQ(s.Wide.size(), 65535u);
}

TEST(Theme, Palettes) {
  Theme l = LightTheme(), d = DarkTheme();
  EXPECT_EQ(l.Background, Hex("#ffffff"));
  EXPECT_EQ(l.SurfaceHover, (Color{0xe9, 0xe9, 0xec, 255}));
  EXPECT_EQ(l.Border, (Color{0xd9, 0xd9, 0xde, 255}));
  EXPECT_EQ(l.Accent, (Color{0x25, 0x63, 0xeb, 255}));
  EXPECT_EQ(l.Selection, (Color{0x25, 0x63, 0xeb, 64}));
  EXPECT_EQ(l.Focus, (Color{0x25, 0x63, 0xeb, 140}));
  EXPECT_EQ(l.Scrollbar, (Color{0, 0, 0, 82}));
  EXPECT_EQ(l.FocusRingOffset, 1);
  EXPECT_FALSE(l.Dark);
  EXPECT_TRUE(d.Dark);
  EXPECT_EQ(d.Background, (Color{0x18, 0x18, 0x1b, 255}));
  EXPECT_EQ(d.SurfacePressed, (Color{0x3c, 0x3c, 0x41, 255}));
  EXPECT_EQ(d.AccentPressed, (Color{0x25, 0x63, 0xeb, 255}));
  EXPECT_EQ(d.Focus, (Color{0x60, 0xa5, 0xfa, 153}));
  EXPECT_EQ(d.Scrollbar, (Color{255, 255, 255, 89}));
  // Both palettes leave these fields at their unset values and share the same spacing and font
  // size: 12 / 3 = 4 a step and 26 / 2 = 13.
  for (const Theme& t : {l, d}) {
    EXPECT_EQ(t.InactiveAccent, Color{});
    EXPECT_EQ(t.Inverse, Color{});
    EXPECT_EQ(t.InverseText, Color{});
    EXPECT_EQ(t.ScrollbarWidth, 0);
    EXPECT_EQ(t.ScrollbarStyle, ScrollbarStyle{});
    EXPECT_EQ(t.Font, "");
    EXPECT_EQ(t.TooltipDelay, 0);
    EXPECT_EQ(t.Radius, 6);
    EXPECT_EQ(t.Space(3), 12);
    EXPECT_EQ(t.Rem(2), 26);
    EXPECT_EQ(t.inactiveAccent(), (Color{115, 115, 115, 255}));
  }
  Theme z;
  // A zero spacing and a negative font size fall back to the same 4 and 13.
  z.Spacing = 0;
  z.FontSize = -1;
  EXPECT_EQ(z.Space(3), 12);
  EXPECT_EQ(z.Rem(2), 26);
  // With InactiveAccent unset, the grey depends on the accent's text: black text gives 140 where
  // the palettes give 115. A colour set explicitly wins over both.
  z.AccentText = {0, 0, 0, 255};
  EXPECT_EQ(z.inactiveAccent(), (Color{140, 140, 140, 255}));
  z.InactiveAccent = {1, 2, 3, 255};
  EXPECT_EQ(z.inactiveAccent(), (Color{1, 2, 3, 255}));
}

}  // namespace
}  // namespace ruvo::ui
