/*
 * Checks colour mixing, alpha scaling, palette caching, syntax re-tinting, cell colours and
 * line-number text on fixed cases. The palette tests take their themes from otherTheme, which
 * searches the built-in ones by darkness, so they don't depend on a theme's name. Expected cell
 * colours are themselves built with MixLab; those cases therefore check which colours and weights
 * are chosen, while the MixLab tests check the mixing.
 */
#include "internal/screens/codeview/palette.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nadro::codeview {
namespace {

// The largest difference over the four channels, alpha included, so a limit of 1 allows one step
// in each of them.
int dist(Color a, Color b) {
  return std::max({std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B), std::abs(a.A - b.A)});
}

TEST(MixLab, EndpointsReturnTheirColourOverASampledCube) {
  // 16 levels per channel: 4,096 colours, each mixed with a fixed partner.
  Color partner(37, 180, 99, 255);
  for (int r = 0; r < 16; r++)
    for (int g = 0; g < 16; g++)
      for (int b = 0; b < 16; b++) {
        Color c(uint8_t(r * 17), uint8_t(g * 17), uint8_t(b * 17), 255);
        // A weight of 1 gives back the first colour and 0 the second; one step is allowed for
        // rounding on the way through L*a*b*.
        ASSERT_LE(dist(MixLab(c, partner, 1), c), 1) << r << "," << g << "," << b;
        ASSERT_LE(dist(MixLab(partner, c, 0), c), 1) << r << "," << g << "," << b;
        ASSERT_EQ(MixLab(c, partner, 0.37f).A, 255);
      }
}

TEST(MixLab, KnownMixtures) {
  struct Case {
    Color a, b;
    float t;
    Color want;
  } cases[] = {
      // Halfway between white and black is L* 50, the grey #777777.
      {{255, 255, 255, 255}, {0, 0, 0, 255}, 0.5f, {119, 119, 119, 255}},
      {{255, 255, 255, 255}, {0, 0, 0, 255}, 1, {255, 255, 255, 255}},
      // Alpha mixes straight: 0.5 × 255 + 0.5 × 0, rounded.
      {{10, 20, 30, 255}, {10, 20, 30, 0}, 0.5f, {10, 20, 30, 128}},
  };
  for (const auto& tc : cases) {
    // A limit of 0 asks for an exact match, alpha included.
    Color got = MixLab(tc.a, tc.b, tc.t);
    EXPECT_LE(dist(got, tc.want), 0) << int(got.R) << "," << int(got.G) << "," << int(got.B) << "," << int(got.A);
  }
}

TEST(EmphAlpha, ScalesAndClamps) {
  struct Case {
    uint8_t alpha;
    float factor;
    uint8_t want;
  } cases[] = {{255, 0.2f, 51}, {255, 0.15f, 38}, {0, 0.2f, 0}, {200, 2, 255}, {100, -1, 0}, {128, 0.5f, 64}};
  // Products are rounded and held to a byte: 255 × 0.15 is 38.25 and gives 38, 200 × 2 stops at
  // 255, and 100 × -1 stops at 0.
  for (const auto& tc : cases)
    EXPECT_EQ(emphAlpha(Color(1, 2, 3, tc.alpha), tc.factor).A, tc.want) << int(tc.alpha) << " × " << tc.factor;
}

const theme::Theme& otherTheme(bool dark) {
  for (const auto& d : theme::BuiltinDefinitions()) {
    const theme::Theme& t = theme::Lookup(d.ID);
    if (t.ID != "nadro" && t.ID != "nadro-light" && t.Dark() == dark) return t;
  }
  // This marks the test as failed without ending it, so a valid theme must still be returned.
  ADD_FAILURE() << "no other built-in theme";
  return theme::Default();
}

TEST(Palette, OnePerThemeObject) {
  const theme::Theme& a = theme::Default();
  const theme::Theme& b = otherTheme(true);
  // Shared pointers compare by address, so this asks for the same palette object and not just
  // equal colours.
  EXPECT_EQ(ForTheme(a), ForTheme(a));
  EXPECT_NE(ForTheme(a), ForTheme(b));
  EXPECT_EQ(ForTheme(b)->Theme, &b);
}

TEST(Palette, SyntaxKeepsOwnThemesAndRetintsOthers) {
  EXPECT_EQ(syntaxOf(theme::Lookup("nadro")), highlight::ForMode(true));
  EXPECT_EQ(syntaxOf(theme::Lookup("nadro-light")), highlight::ForMode(false));
  for (bool dark : {true, false}) {
    const theme::Theme& t = otherTheme(dark);
    auto base = highlight::ForMode(dark);
    auto tinted = syntaxOf(t);
    ASSERT_NE(tinted, base);
    Color green = t.CodeColor(t.Xterm.Green);
    int keywords = 0, strings = 0;
    // The loop pairs rules by index, so both themes must have equally many.
    ASSERT_EQ(base->rules().size(), tinted->rules().size());
    for (size_t i = 0; i < base->rules().size(); i++) {
      const auto& from = base->rules()[i];
      const auto& to = tinted->rules()[i];
      if (!from.hasFg) continue;
      if (from.fg == theme::ParseColor(dark ? "#ff678d" : "#d32a61")) {
        EXPECT_EQ(to.fg, t.SyntaxPurple);
        keywords++;
      }
      if (from.fg == theme::ParseColor(dark ? "#5ecc71" : "#199f43")) {
        EXPECT_EQ(to.fg, green);
        strings++;
      }
    }
    // Without the counts, a base theme that no longer used these colours would match no rule and
    // the test would pass unchecked.
    EXPECT_GT(keywords, 0);
    EXPECT_GT(strings, 0);
  }
}

TEST(Palette, CellColours) {
  for (bool dark : {true, false}) {
    const theme::Theme& t = otherTheme(dark);
    auto p = ForTheme(t);
    // Hover mixes plain lines towards white on dark themes and black on light ones: a weight of
    // 0.91 keeps 91 parts of the line colour and adds 9 of white.
    Color k = dark ? Color(255, 255, 255, 255) : Color(0, 0, 0, 255);
    float hov = dark ? 0.91f : 0.97f;
    struct Case {
      char kind;
      bool hovered, selected;
      Color want;
    } cases[] = {
        {'+', false, false, p->AddLine},
        {'+', true, true, MixLab(p->AddLine, p->Modified, 0.75f)},  // selection wins over hover
        {'+', false, true, MixLab(p->AddLine, p->Modified, 0.75f)},
        {'+', true, false, MixLab(p->AddLine, t.DiffAdd, hov)},
        {'-', true, false, MixLab(p->DelLine, t.DiffDel, hov)},
        {' ', true, false, MixLab(p->Bg, k, hov)},
        {' ', false, false, p->Bg},
    };
    for (const auto& tc : cases)
      EXPECT_EQ(p->lineBg(tc.kind, tc.hovered, tc.selected), tc.want) << tc.kind << tc.hovered << tc.selected;
    EXPECT_EQ(p->gutterBg('-', true), MixLab(p->DelGutter, p->Modified, 0.6f));
    EXPECT_EQ(p->numberColor('+', false), t.DiffAdd);
    EXPECT_EQ(p->numberColor('x', false), p->Number);
  }
}

TEST(NumberText, TableAndFormattedAlike) {
  std::string scratch;
  // 9999 and 10000 lie on either side of the table's end.
  for (int n : {0, 7, 9999, 10000, 123456}) EXPECT_EQ(numberText(n, scratch), std::to_string(n));
}

}  // namespace
}  // namespace nadro::codeview
