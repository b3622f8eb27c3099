/*
 * Exercises the numeric fast path against a fake shaper whose advances, kerning and faults are set
 * by each test, so expected positions can be worked out by hand. The tests bind that shaper into a
 * numberFont, which learns glyphs and pairs in measure() and then writes positions from them in
 * put(). Others feed check() a ready-made line with a counting or differing reference shaper, to
 * pin down when it verifies and what a mismatch does. Each test makes its own numberFont where it
 * needs one, so learned state does not leak between them.
 */
#include <gtest/gtest.h>

#include "ruvo/internal/text/engine.h"

namespace ruvo::text {
namespace {

std::vector<char32_t> R(std::u32string_view s) { return std::vector<char32_t>(s.begin(), s.end()); }

// A shaper of its own: every character one glyph of the given advance, with
// an optional pair kerning and an optional misplaced digit.
struct fakeShaper {
  FontPtr font = std::make_shared<Font>();
  float advance = 5;
  float kern17 = 0;      // added to the advance of '1' before '7'
  bool badSeven = false;  // '7' shaped at a non-zero x
  int calls = 0;
  std::vector<shapedLine> operator()(const std::vector<char32_t>& r, const Style&) {
    calls++;
    shapedLine l;
    l.end = int(r.size());
    shapedRun run;
    run.font = font;
    run.end = l.end;
    float x = 0;
    for (size_t i = 0; i < r.size(); i++) {
      Glyph g;
      g.Font = font.get();
      g.ID = uint32_t(r[i]);
      // The offset moves this glyph alone; the running x ignores it, so later glyphs stay in
      // place.
      g.X = x + (badSeven && r[i] == '7' ? 1.0f : 0.0f);
      g.Advance = advance + (r[i] == '1' && i + 1 < r.size() && r[i + 1] == '7' ? kern17 : 0.0f);
      g.Cluster = int(i);
      x += g.Advance;
      run.glyphs.push_back(g);
    }
    l.runs.push_back(run);
    return {l};
  }
};

// Captures by reference so that calls is counted on the test's own object, which must outlive the
// returned function.
oneShaper bind(fakeShaper& f) {
  return [&f](const std::vector<char32_t>& r, const Style& s) { return f(r, s); };
}

TEST(Numbers, WhichTextsQualify) {
  Style s;
  EXPECT_TRUE(mayBeNumber(R(U"-12.5%"), s, {}, false));
  EXPECT_TRUE(mayBeNumber(R(U"$1,234"), s, {}, false));
  // 33 characters, one over the limit.
  EXPECT_FALSE(mayBeNumber(R(U"123456789012345678901234567890123"), s, {}, false));
  for (auto t : {U"12a", U"1 2", U"1:2", U""}) EXPECT_FALSE(mayBeNumber(R(t), s, {}, false));
  EXPECT_FALSE(mayBeNumber(R(U"12"), s, {}, true));
  EXPECT_FALSE(mayBeNumber(R(U"12"), s, {Span{}}, false));
  Style tr;
  tr.Lang = "tr";
  EXPECT_FALSE(mayBeNumber(R(U"12"), tr, {}, false));
  Style tab;
  tab.tabStop = 4;
  EXPECT_FALSE(mayBeNumber(R(U"12"), tab, {}, false));
}

TEST(Numbers, MeasureAndPutWithKerning) {
  fakeShaper f;
  f.kern17 = -0.5f;
  numberFont nf;
  Style s;
  auto r = R(U"170");
  auto [font, ok] = nf.measure(r, s, bind(f), 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(font, f.font);
  std::vector<Glyph> g(3);
  nf.put(r, g.data());
  // The kerned '1' is 5 - 0.5 = 4.5 wide, so '7' starts at 4.5 and '0' at 4.5 + 5 = 9.5.
  EXPECT_FLOAT_EQ(g[0].Advance, 4.5f);
  EXPECT_FLOAT_EQ(g[1].X, 4.5f);
  EXPECT_FLOAT_EQ(g[2].X, 9.5f);
  EXPECT_EQ(g[2].Cluster, 2);
  EXPECT_EQ(g[1].ID, uint32_t('7'));
  int calls = f.calls;
  nf.measure(r, s, bind(f), 0);
  EXPECT_EQ(f.calls, calls);  // learned once
}

TEST(Numbers, MisplacedDigitTakesTheNormalPath) {
  fakeShaper f;
  f.badSeven = true;
  numberFont nf;
  EXPECT_FALSE(nf.measure(R(U"17"), Style{}, bind(f), 0).second);
  // The same numberFont still serves other digits: an unusable '7' spoils just the texts that
  // contain it.
  EXPECT_TRUE(nf.measure(R(U"12"), Style{}, bind(f), 0).second);
}

TEST(Numbers, FittingTheWidth) {
  fakeShaper a;
  // Six digits add up to about 30.0005, inside the 1/1024 slack over 30; the 30.01 below is
  // outside it.
  a.advance = 30.0005f / 6;
  numberFont na;
  EXPECT_TRUE(na.measure(R(U"123456"), Style{}, bind(a), 30).second);
  fakeShaper b;
  b.advance = 30.01f / 6;
  numberFont nb;
  EXPECT_FALSE(nb.measure(R(U"123456"), Style{}, bind(b), 30).second);
  EXPECT_TRUE(nb.measure(R(U"123456"), Style{}, bind(b), 0).second);
}

TEST(Numbers, CheckedFirst32ThenEvery256) {
  fakeShaper f;
  numberFont nf;
  auto r = R(U"42");
  auto fast = f(r, Style{});
  int full = 0;
  oneShaper counting = [&](const std::vector<char32_t>& x, const Style& s) {
    full++;
    return f(x, s);
  };
  for (int i = 1; i <= 256; i++) {
    int before = full;
    EXPECT_FALSE(nf.check(fast, r, Style{}, counting).has_value());
    bool verified = full > before;
    EXPECT_EQ(verified, i <= 32 || i == 256) << i;
  }
  EXPECT_EQ(nf.checked, 33u);
}

TEST(Numbers, DisagreementSwitchesTheFontOff) {
  fakeShaper f;
  numberFont nf;
  auto r = R(U"42");
  auto fast = f(r, Style{});
  // The copy shares the font pointer, so the advance is the sole difference and must itself cause
  // the mismatch.
  fakeShaper other = f;
  other.advance = 6;
  auto got = nf.check(fast, r, Style{}, bind(other));
  ASSERT_TRUE(got.has_value());
  // The caller receives the reference line with advance 6, not the fast one.
  EXPECT_FLOAT_EQ((*got)[0].runs[0].glyphs[0].Advance, 6);
  EXPECT_TRUE(nf.disagreed);
  EXPECT_FALSE(nf.measure(r, Style{}, bind(f), 0).second);
}

TEST(Numbers, SameNumber) {
  fakeShaper f;
  auto a = f(R(U"12"), Style{});
  auto b = a;
  b[0].start = 7;  // line ranges are not compared
  // Just under the 0.001 tolerance for X, whereas Y below has none.
  b[0].runs[0].glyphs[1].X += 0.0009f;
  EXPECT_TRUE(sameNumber(a, b));
  b[0].runs[0].glyphs[1].Y = 0.0001f;
  EXPECT_FALSE(sameNumber(a, b));
  EXPECT_FALSE(sameNumber(a, {}));
}

}  // namespace
}  // namespace ruvo::text
