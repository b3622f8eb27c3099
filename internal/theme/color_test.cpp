/*
 * Pins the colour arithmetic to exact texts, then checks the palettes derived from it. The early
 * tests cover parsing, rounding and the contrast search with hand-made colours; the later ones run
 * the derivations on built-in themes and on a two-colour palette. The search test repeats the
 * bisection of ensureContrast step by step, so a change to its step count or its choice of end
 * colour has to be made in both places.
 */
#include "internal/theme/color.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/theme/theme.h"

namespace nadro::theme {
namespace {

// The id must belong to a theme with a palette, because Colors is dereferenced unchecked; an
// unknown id throws instead of returning something to compare.
const Palette& paletteOf(std::string_view id) {
  for (const auto& d : BuiltinDefinitions())
    if (d.ID == id) return *d.Colors;
  throw std::runtime_error("no palette theme " + std::string(id));
}

TEST(ColorText, MixAndFormat) {
  struct Case {
    std::string a, b;
    double t;
    std::string want;
  } cases[] = {
      {"#ABC", "#000000", 0, "#aabbcc"},     // t 0: a, lower case, six digits
      {"#123456", "#FEDCBA", 1, "#fedcba"},  // t 1: b
      {"#000000", "#ffffff", 0.5, "#808080"},  // 127.5 rounds half up
      {"#000000", "#010101", 0.49, "#000000"},
      {"##00ff00", "#0000ff", 0.25, "#00bf40"},  // every "#" is removed
      {"#zz0000", "#ff0000", 0.5, "#000000"},    // an unreadable pair gives 0
  };
  for (const auto& c : cases) EXPECT_EQ(MixHex(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;

  struct Fmt {
    double r, g, b;
    std::string want;
  } fmts[] = {
      {127.5, 0.49, 254.5, "#8000ff"},
      {-3, 300, 1e300, "#00ffff"},
      {NAN, -NAN, INFINITY, "#0000ff"},
      {-INFINITY, 15.49999, 15.5, "#000f10"},
  };
  // The pairs sit on either side of a half: 15.49999 stays at 15 (0f) while 15.5 goes to 16 (10).
  for (const auto& f : fmts) EXPECT_EQ(rgbToHex(f.r, f.g, f.b), f.want);
}

TEST(ColorText, HexToRGBOfOddTexts) {
  // Four digits are not a short form, so nothing is doubled: the pairs are 12 and 34, and blue has
  // none.
  RGB short4 = hexToRGB("#1234");
  EXPECT_EQ(short4[0], 0x12);
  EXPECT_EQ(short4[1], 0x34);
  EXPECT_EQ(short4[2], 0);  // no pair left: 0, not garbage
  RGB empty = hexToRGB("");
  EXPECT_EQ(empty, (RGB{0, 0, 0}));
  RGB bad = hexToRGB("#12g456");
  EXPECT_EQ(bad[0], 0x12);
  // The pair "g4" spoils its own channel and leaves its neighbours readable.
  EXPECT_TRUE(std::isnan(bad[1]));
  EXPECT_EQ(bad[2], 0x56);
  EXPECT_EQ(hexToRGB("#fff"), (RGB{255, 255, 255}));
}

TEST(Contrast, RatiosAndSearch) {
  // White has luminance 1 and black 0, so the ratio is 1.05 / 0.05 = 21, in either argument order.
  EXPECT_DOUBLE_EQ(WCAGContrastRatio("#000000", "#ffffff"), 21);
  EXPECT_DOUBLE_EQ(WCAGContrastRatio("#ffffff", "#000"), 21);
  for (const char* c : {"#000000", "#777777", "#00ff41", "#ffffff"}) EXPECT_DOUBLE_EQ(WCAGContrastRatio(c, c), 1);

  // A colour that already passes comes back exactly as given.
  EXPECT_EQ(ensureContrast("#FFFFFF", "#000000", 4.5), "#FFFFFF");
  // The short form is neither expanded nor lower-cased when no mixing is needed.
  EXPECT_EQ(ensureContrast("#Fa0", "#000000", 3), "#Fa0");
  // No colour reaches 30: the end colour for a dark background.
  EXPECT_EQ(ensureContrast("#777777", "#777777", 30), "#ffffff");
  EXPECT_EQ(ensureContrast("#777777", "#eeeeee", 30), "#000000");

  // A searched colour meets the ratio, and is the least mix that does: one
  // step of the 18-step search back toward the start falls short.
  struct Case {
    const char *c, *bg;
    double m;
  } cases[] = {{"#444444", "#1e2022", 7}, {"#ffee00", "#ffffff", 3}, {"#0000ff", "#000000", 4.5}};
  for (const auto& k : cases) {
    std::string got = ensureContrast(k.c, k.bg, k.m);
    EXPECT_GE(WCAGContrastRatio(got, k.bg), k.m) << k.c;
    // Must choose the end colour by the same luminance limit as ensureContrast, or the fractions
    // below belong to another search.
    std::string target = wcagRelativeLuminance(k.bg) > 0.5 ? "#000000" : "#ffffff";
    double f = 0;  // the fraction found, read back through the search
    // lo, hi and i share one declaration and are all doubles; i counts exactly to 18.
    for (double lo = 0, hi = 1, i = 0; i < 18; ++i) {
      double mid = (lo + hi) / 2;
      (WCAGContrastRatio(MixHex(k.c, target, mid), k.bg) >= k.m ? hi : lo) = mid;
      f = hi;
    }
    EXPECT_EQ(got, MixHex(k.c, target, f));
    // After 18 halvings the interval is 1/2^18 wide, so this fraction is the final lower end,
    // which the search saw fail.
    EXPECT_LT(WCAGContrastRatio(MixHex(k.c, target, f - 1.0 / (1 << 18)), k.bg), k.m) << k.c;
  }
}

TEST(DerivedPalettes, WebTokensOfDraculaAndGithubLight) {
  Tokens d = DeriveWebTokens("dark", paletteOf("dracula"));
  // Red of the background is 40, and 40 × 0.78 = 31.2 rounds to 31, which is 1f.
  EXPECT_EQ(d.BgDeep, "#1f212a");
  EXPECT_EQ(d.BgCard, "#2e303c");
  EXPECT_EQ(d.BgTerm, "#282a36");
  EXPECT_EQ(d.Accent, "#bd93f9");
  // A quarter of the way from accent to background: red goes from 189 toward 40, 151.75, so 98.
  EXPECT_EQ(d.AccentDim, "#9879c8");
  Tokens g = DeriveWebTokens("light", paletteOf("github-light"));
  EXPECT_EQ(g.BgDeep, "#ffffff");
  EXPECT_EQ(g.BgCard, "#ffffff");
  EXPECT_EQ(g.BgTerm, "#ffffff");
  EXPECT_EQ(g.Accent, "#0366d6");
  // The accent already reaches 4.5 on the white card, so the stricter light rule leaves it alone.
  EXPECT_EQ(g.AccentDim, "#0366d6");
  // Any mode but "dark" takes the light rules.
  EXPECT_EQ(DeriveWebTokens("Dark", paletteOf("dracula")).BgCard, MixHex("#282a36", "#ffffff", 0.6));
}

TEST(DerivedPalettes, EveryPaletteThemeIsReadable) {
  for (const auto& def : BuiltinDefinitions()) {
    // Some definitions may carry no palette, and there is nothing to derive from them.
    if (!def.Colors) continue;
    Tokens t = DeriveWebTokens(def.Mode, *def.Colors);
    EXPECT_GE(WCAGContrastRatio(t.Ink, t.BgCard), 7) << def.ID;
    EXPECT_GE(WCAGContrastRatio(t.Accent, t.BgCard), 3) << def.ID;
    // "#" and six digits: an unset token or a three-digit colour passed through unchanged would
    // fail here.
    for (const auto& e : Tokens::kEntries) EXPECT_EQ((t.*e.field).size(), 7u) << def.ID << " " << e.name;
  }
}

TEST(DerivedPalettes, LightExtendedAnsi) {
  auto x = lightExtendedAnsi();
  // 6 × 6 × 6 cube colours and 24 greys; index n is terminal colour n + 16.
  ASSERT_EQ(x.size(), 240u);
  EXPECT_EQ(x[0], "#000000");    // colour 16
  EXPECT_EQ(x[215], "#999999");  // colour 231, white darkened
  EXPECT_EQ(x[216], "#eeeeee");  // first grey, the light end
  EXPECT_EQ(x[239], "#080808");
  EXPECT_EQ(x[5], "#0000ff");    // 0,0,255: brightness 29 keeps its level
  EXPECT_EQ(x[36], "#5f0000");   // red level 95 alone
  // Index 214 is 5 × 36 + 5 × 6 + 4. The levels scale to 153, 153 and 129.
  EXPECT_EQ(x[214], "#999981");  // 255,255,215: bright, scaled by 0.6
}

TEST(DerivedPalettes, XtermThemeFillsCursorAndSelection) {
  Palette p;
  p.Background = "#000000";
  p.Foreground = "#ffffff";
  XtermTheme dark = DeriveXtermTheme("dark", p);
  EXPECT_EQ(dark.Cursor, "#ffffff");
  EXPECT_EQ(dark.CursorAccent, "#000000");
  // A quarter of the way from black to white is 63.75, rounded to 64, which is 40.
  EXPECT_EQ(dark.SelectionBackground, "#404040");
  EXPECT_TRUE(dark.ExtendedAnsi.empty());
  EXPECT_TRUE(dark.Red.empty());  // ANSI colours stay empty
  XtermTheme light = DeriveXtermTheme("light", p);
  EXPECT_EQ(light.ExtendedAnsi, lightExtendedAnsi());
  p.Cursor = "#123456";
  EXPECT_EQ(DeriveXtermTheme("dark", p).Cursor, "#123456");
}

TEST(DerivedPalettes, NormalizeColor) {
  using V = base::json::Value;
  struct Case {
    V v;
    std::string want;
  } cases[] = {
      {V::String(" #ABC "), "#ABC"},
      {V::String("\xEF\xBB\xBF#00ff41\t"), "#00ff41"},  // U+FEFF trimmed too
      {V::String("#ABCD"), ""},
      {V::String("ABC"), ""},
      {V::String("#abcdef\n#"), ""},
      {V::String("#abcdef\n"), "#abcdef"},
      {V::String("red"), ""},
      {V::Int(123456), ""},
      {V::Null(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeColor(&c.v), c.want) << c.v.string();
  EXPECT_EQ(normalizeColor(nullptr), "");
}

TEST(ToolkitColors, MixAndHex) {
  using ruvo::ui::Color;
  EXPECT_EQ(Hex(Color(255, 0, 0, 0)), "#ff0000");
  EXPECT_EQ(Hex(Color(1, 171, 16, 255)), "#01ab10");
  // The first colour weighs 0.62: 16.74, 18.6 and 17.36 round to 17, 19 and 17.
  EXPECT_EQ(theme::Mix(Color(27, 30, 28, 255), Color(0, 0, 0, 255), 0.62f), Color(17, 19, 17, 255));
  EXPECT_EQ(theme::Mix(Color(200, 0, 0, 255), Color(0, 0, 0, 0), 2), Color(200, 0, 0, 255));  // w clamped
  // Alpha is mixed like the other channels, 127.5 rounding to 128, and the colour is not weighted
  // by it.
  EXPECT_EQ(theme::Mix(Color(200, 0, 0, 255), Color(0, 0, 0, 0), 0.5f), Color(100, 0, 0, 128));
}

}  // namespace
}  // namespace nadro::theme
