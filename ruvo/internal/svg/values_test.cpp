/*
 * Checks the SVG value parsers on literal strings and then the cascade on a small parsed document.
 * The parser tests use tables of input, expected success and expected value, plus single checks,
 * and look at a table's value just where success was expected. The style test computes root, group
 * and child in that order, handing each result on as the parent of the next, which is how
 * inherited values reach the child. No state is shared between the tests.
 */
#include "ruvo/internal/svg/values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ruvo::svg {
namespace {

// Short hex digits are doubled, so #f008 has alpha 0x88, 136/255. Out-of-range channels clamp: 300
// becomes 1 and -5 becomes 0. Hue wraps and takes units: -120deg is 240, blue, and 0.5turn and
// 200grad are both 180, cyan.
TEST(Values, Colors) {
  struct Case {
    const char* text;
    bool ok;
    rgba want;
  } cases[] = {
      {"#f00", true, {1, 0, 0, 1}},
      {"#ff0000", true, {1, 0, 0, 1}},
      {"rgb(255, 0, 0)", true, {1, 0, 0, 1}},
      {"rgb(100% 0% 0%)", true, {1, 0, 0, 1}},
      {"RED", true, {1, 0, 0, 1}},
      {"hsl(0, 100%, 50%)", true, {1, 0, 0, 1}},
      {"#f008", true, {1, 0, 0, 136 / 255.0}},
      {"rgba(255 0 0 / 50%)", true, {1, 0, 0, 0.5}},
      {"rgba(255,0,0,0.25)", true, {1, 0, 0, 0.25}},
      {"rgb(300, -5, 0)", true, {1, 0, 0, 1}},
      {"hsl(0, 1, 0.5)", false, {}},
      {"hsl(0.5turn, 100%, 50%)", true, {0, 1, 1, 1}},
      {"hsl(-120deg, 100%, 50%)", true, {0, 0, 1, 1}},
      {"hsl(200grad, 100%, 50%)", true, {0, 1, 1, 1}},
      {"#12345", false, {}},
      {"#ggg", false, {}},
      {"transparent", true, {0, 0, 0, 0}},
      {"rebeccapurple", true, {0x66 / 255.0, 0x33 / 255.0, 0x99 / 255.0, 1}},
      {"DarkSlateGrey", true, {0x2f / 255.0, 0x4f / 255.0, 0x4f / 255.0, 1}},
      {"red icc-color(p, 0.1)", true, {1, 0, 0, 1}},
      {"rgb(1 2 / 3 / 4)", false, {}},
      {"rgb(1, 2)", false, {}},
      {"cmyk(1,2,3)", false, {}},
      {"", false, {}},
      {"notacolor", false, {}},
  };
  for (const auto& c : cases) {
    rgba got;
    // A mismatch here ends the test, because the components below mean nothing after the wrong
    // outcome.
    ASSERT_EQ(parseColor(c.text, got), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_NEAR(got.r, c.want.r, 1e-12) << c.text;
    EXPECT_NEAR(got.g, c.want.g, 1e-12) << c.text;
    EXPECT_NEAR(got.b, c.want.b, 1e-12) << c.text;
    EXPECT_NEAR(got.a, c.want.a, 1e-12) << c.text;
  }
}

// One fallback may follow a reference; a second url or an unknown word there makes the whole paint
// fail. url(g) fails as well, for want of the #.
TEST(Values, PaintsAndURLs) {
  struct Case {
    const char* text;
    bool ok;
    paintRef want;
  } cases[] = {
      {"none", true, {0, {}, "", 0}},
      {"currentcolor", true, {2, {}, "", 0}},
      {"url(#g) red", true, {3, {1, 0, 0, 1}, "g", 1}},
      {"url(#g)", true, {3, {}, "g", 0}},
      {"url('#g') currentColor", true, {3, {}, "g", 2}},
      {"url(#g) url(#h)", false, {}},
      {"url(g)", false, {}},
      {"url(#g) bogus", false, {}},
      {"blue", true, {1, {0, 0, 1, 1}, "", 0}},
  };
  for (const auto& c : cases) {
    paintRef got;
    ASSERT_EQ(parsePaint(c.text, got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
  // Spaces around the parentheses and quotes are dropped, while the one inside the id stays.
  EXPECT_EQ(urlID(" url( \"#a b\" ) "), "a b");
  EXPECT_EQ(urlID("URL(#a)"), "");
  EXPECT_EQ(urlID("url(#a"), "");
}

TEST(Values, NumbersOpacitiesLengths) {
  EXPECT_EQ(parseOpacity("50%", 1), 0.5);
  EXPECT_EQ(parseOpacity("1.5", 0.3), 1);
  EXPECT_EQ(parseOpacity("-1", 0.3), 0);
  EXPECT_EQ(parseOpacity("abc", 0.3), 0.3);
  // v has no value yet, so it is read only after a call that returned true.
  double v;
  EXPECT_FALSE(parseNumber("1 2", v));
  EXPECT_TRUE(parseNumber(" -2e1 ", v));
  EXPECT_EQ(v, -20);
  struct Case {
    const char* text;
    // Zero in the rows with absolute units shows that just the percentage uses ref: 50% of 30 is
    // 15.
    double ref;
    bool ok;
    double px;
  } cases[] = {{"1in", 0, true, 96},   {"2.54cm", 0, true, 96}, {"12pt", 0, true, 16}, {"1em", 0, true, 16},
               {"1ex", 0, true, 8},    {"10PX", 0, true, 10},   {"10 px", 0, false, 0}, {"50%", 30, true, 15},
               {"25.4mm", 0, true, 96}, {"101.6q", 0, true, 96}, {"1pc", 0, true, 16},  {"px", 0, false, 0},
               {"3furlongs", 0, false, 0}};
  // At 96 px to the inch, 2.54cm, 25.4mm and 101.6q each make one inch, and 12pt is 12/72 of it,
  // 16 px.
  for (const auto& c : cases) {
    double got = 0;
    ASSERT_EQ(parseLength(c.text, c.ref, got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(got, c.px, 1e-9) << c.text;
    }
  }
}

TEST(Values, DashesAspectViewBox) {
  EXPECT_EQ(parseDashes("5,3,2", 0), (std::vector<double>{5, 3, 2, 5, 3, 2}));
  EXPECT_EQ(parseDashes("5, -1", 0), std::vector<double>{});
  EXPECT_EQ(parseDashes("0 0", 0), std::vector<double>{});
  EXPECT_EQ(parseDashes("none", 0), std::vector<double>{});
  EXPECT_EQ(parseDashes("10% 5", 100), (std::vector<double>{10, 5}));
  EXPECT_EQ(parseAspect("defer xMinYMax slice"), (aspect{false, 0, 1, true}));
  EXPECT_EQ(parseAspect("xminymax"), aspect{});
  EXPECT_EQ(parseAspect("none"), (aspect{true, 0.5, 0.5, false}));
  EXPECT_EQ(parseAspect("xMaxYMid meet"), (aspect{false, 1, 0.5, false}));
  box b;
  EXPECT_FALSE(parseViewBox("0 0 0 24", b));
  EXPECT_FALSE(parseViewBox("0 0 24", b));
  EXPECT_FALSE(parseViewBox("0 0 24 24 5", b));
  EXPECT_TRUE(parseViewBox("0,0,24,24", b));
  EXPECT_EQ(b, (box{0, 0, 24, 24}));
  struct Case {
    aspect a;
    matrix want;
  } cases[] = {{aspect{}, {1, 0, 0, 1, 12, 0}},
               {aspect{true, 0.5, 0.5, false}, {2, 0, 0, 1, 0, 0}},
               {aspect{false, 0, 0, true}, {2, 0, 0, 2, 0, 0}}};
  // The 24 by 24 box goes into 48 by 24. Fitting takes the smaller scale, min(2, 1) = 1, and
  // centres the 24 left over with a shift of 12; slice takes the larger, 2; none stretches each
  // axis on its own.
  for (const auto& c : cases)
    EXPECT_EQ(viewBoxTransform(c.a.none, c.a.slice, 0, 0, 24, 24, c.a.ax, c.a.ay, 48, 24), c.want);
  // A box without width has no scale, so the identity comes back.
  EXPECT_EQ(viewBoxTransform(false, false, 0, 0, 0, 24, 0.5, 0.5, 48, 24), matrix{});
}

std::unique_ptr<elem> Tree(std::string_view doc) {
  auto r = parseXML(doc);
  EXPECT_TRUE(r.ok());
  return std::move(r.value());
}

TEST(Style, ComputeTable) {
  auto root = Tree(R"X(<svg color="red" stroke-dasharray="1 2" stroke-width="3">
    <g id="g" style="fill: blue" fill="green">
      <rect id="a" style="fill: inherit"/>
      <rect id="b" fill="Inherit"/>
      <rect id="c" color="currentColor" fill="currentColor"/>
      <rect id="d" stroke-dasharray="none" stroke-miterlimit="0.5" stroke-width="-1" opacity="abc"/>
      <rect id="e" stroke-width="10%" visibility="collapse" display="inline" paint-order="markers stroke fill"/>
      <rect id="f" opacity="0.5" stroke-linejoin="arcs" stroke-linecap="square" clip-path="url(#c)" mask="none"
            fill-rule="evenodd" mask-type="alpha" stop-color="CurrentColor" stroke-dashoffset="-2"/>
    </g></svg>)X");
  const style base = initialStyle();
  style rs = computeStyle(*root, base, 300, 150);
  EXPECT_TRUE(rs.colorSet);
  EXPECT_EQ(rs.color, (rgba{1, 0, 0, 1}));
  const elem& g = *root->kids[0];
  style gs = computeStyle(g, rs, 300, 150);
  // The style attribute's blue beats the green of the fill attribute.
  EXPECT_EQ(gs.fill.color, (rgba{0, 0, 1, 1}));
  auto kid = [&](int i) { return computeStyle(*g.kids[size_t(i)], gs, 300, 150); };
  EXPECT_EQ(kid(0).fill.color, (rgba{0, 0, 1, 1}));  // inherit from the parent
  EXPECT_EQ(kid(1).fill.color, (rgba{0, 0, 1, 1}));  // "Inherit" is an invalid colour: unchanged
  style c = kid(2);
  // currentColor stays symbolic in fill, while on color itself it keeps the inherited red.
  EXPECT_EQ(c.fill.kind, 2);
  EXPECT_TRUE(c.colorSet);
  EXPECT_EQ(c.color, (rgba{1, 0, 0, 1}));
  // Invalid values are ignored: the miter limit and opacity keep 4 and 1, and the width keeps the
  // root's 3.
  style d = kid(3);
  EXPECT_TRUE(d.dashes.empty());
  EXPECT_EQ(d.miterLimit, 4);
  EXPECT_EQ(d.strokeWidth, 3);
  EXPECT_EQ(d.opacity, 1);
  style e = kid(4);
  // A percentage width refers to the viewport diagonal over root two: sqrt((300² + 150²) / 2) is
  // 237.17, and 10% of it is 23.717.
  EXPECT_NEAR(e.strokeWidth, 23.717082451262844, 1e-9);
  EXPECT_FALSE(e.visible);
  EXPECT_TRUE(e.display);
  EXPECT_TRUE(e.strokeFirst);
  EXPECT_EQ(e.dashes, (std::vector<double>{1, 2}));
  style f = kid(5);
  EXPECT_EQ(f.opacity, 0.5);
  EXPECT_EQ(f.join, 0);
  EXPECT_EQ(f.cap, 2);
  EXPECT_EQ(f.clipPath, "c");
  EXPECT_EQ(f.mask, "");
  EXPECT_TRUE(f.fillEvenOdd);
  EXPECT_TRUE(f.maskAlpha);
  EXPECT_EQ(f.stopColor.kind, 2);
  EXPECT_EQ(f.dashOffset, -2);
  // Non-inherited properties reset on the child.
  style again = computeStyle(*g.kids[0], f, 300, 150);
  EXPECT_EQ(again.opacity, 1);
  EXPECT_EQ(again.clipPath, "");
  EXPECT_TRUE(again.fillEvenOdd);
}

}  // namespace
}  // namespace ruvo::svg
