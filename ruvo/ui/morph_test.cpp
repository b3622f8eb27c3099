#include "ruvo/ui/morph.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ruvo/internal/text/testengine.h"

namespace ruvo::ui {
namespace {

// A one-line layout of s: one glyph per character, 10 points apart, except
// that each pair of runes given in lig is one glyph (a ligature).
text::LayoutPtr laid(const std::u32string& s, std::vector<int> lig = {}) {
  auto l = std::make_shared<text::Layout>();
  l->Runes.assign(s.begin(), s.end());
  auto store = std::make_shared<text::GlyphStore>();
  for (int i = 0; i < int(s.size()); i++) {
    bool two = std::find(lig.begin(), lig.end(), i) != lig.end();
    store->push_back({.ID = uint32_t(s[size_t(i)]), .Size = 16, .X = 10.0f * i, .Cluster = i, .Runes = two ? 2 : 1});
    if (two) i++;
  }
  text::Line line;
  line.Baseline = 12;
  line.Glyphs = text::GlyphSlice(store, 0, store->size());
  l->Lines.push_back(std::move(line));
  return l;
}

morphPairs paired(const text::LayoutPtr& old, const text::LayoutPtr& neu) {
  morphPairs p;
  glyphsOf(*old, p.from, 0, 0, {});
  p.pair(neu);
  return p;
}

TEST(MorphPairing, Pairs) {
  struct Case {
    const char* name;
    text::LayoutPtr old, neu;
    std::vector<int32_t> want;
  } cases[] = {
      {"common prefix", laid(U"Hello"), laid(U"Help"), {0, 1, 2, -1}},
      {"swapped words travel", laid(U"ab cd"), laid(U"cd ab"), {3, 4, 2, 0, 1}},
      {"a ligature pairs with the same code points", laid(U"fix", {0}), laid(U"fix", {0}), {0, 1}},
      {"a ligature does not pair with its letters", laid(U"fix", {0}), laid(U"fix"), {-1, -1, 1}},
      {"letters do not pair with a ligature", laid(U"fix"), laid(U"fix", {0}), {-1, 2}},
      {"nothing in common", laid(U"abc"), laid(U"xyz"), {-1, -1, -1}},
      {"empty old text", laid(U""), laid(U"ab"), {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    morphPairs p = paired(c.old, c.neu);
    EXPECT_EQ(p.pairs, c.want);
    for (size_t k = 0; k < p.taken.size(); k++)
      EXPECT_EQ(p.taken[k], std::find(c.want.begin(), c.want.end(), int32_t(k)) != c.want.end()) << k;
  }
}

TEST(MorphPairing, LargeTextsPairByNearestPositionOrNotAtAll) {
  // 300 × 300 skips the common-subsequence pass: each "a" takes the
  // untaken "a" nearest its relative place, not the first one.
  std::u32string old = std::u32string(250, 'a') + std::u32string(50, 'b');
  std::u32string neu = std::u32string(50, 'b') + std::u32string(250, 'a');
  morphPairs p = paired(laid(old), laid(neu));
  EXPECT_EQ(p.pairs[0], 250);
  EXPECT_EQ(p.pairs[49], 299);
  EXPECT_EQ(p.pairs[50], 50);
  EXPECT_EQ(p.pairs[249], 249);
  EXPECT_EQ(p.pairs[250], 49);
  EXPECT_EQ(p.pairs[299], 0);
  EXPECT_TRUE(p.lcs.empty());
  // 1,100 × 1,000 is past the limit: nothing pairs.
  p = paired(laid(std::u32string(1000, 'a')), laid(std::u32string(1100, 'a')));
  EXPECT_EQ(std::count(p.pairs.begin(), p.pairs.end(), -1), 1100);
  EXPECT_EQ(std::count(p.taken.begin(), p.taken.end(), true), 0);
}

TEST(MorphPairing, RepairingReusesTheListsForANewText) {
  morphPairs p = paired(laid(U"Hello"), laid(U"Help"));
  p.pair(laid(U"He"));
  EXPECT_EQ(p.pairs, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(p.taken, (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(p.curAt, (std::vector<int32_t>{0, 1}));
}

// The common-subsequence pass pairs as many clusters as GNU diff finds
// common lines, one cluster per line.
TEST(MorphPairing, CommonPassAgreesWithDiff) {
  char dir[] = "/tmp/morphdiffXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string a = std::string(dir) + "/old", b = std::string(dir) + "/new";
  std::mt19937 rng(7);
  for (int round = 0; round < 40; round++) {
    std::uniform_int_distribution<int> len(0, 250), ch(0, 5);
    std::u32string o, n;
    for (int i = len(rng); i > 0; i--) o += char32_t('a' + ch(rng));
    for (int i = len(rng); i > 0; i--) n += char32_t('a' + ch(rng));
    if (uint64_t(o.size()) * n.size() > kMorphLCS) continue;
    std::ofstream(a) << [&] {
      std::string s;
      for (char32_t c : o) s += char(c), s += '\n';
      return s;
    }();
    std::ofstream(b) << [&] {
      std::string s;
      for (char32_t c : n) s += char(c), s += '\n';
      return s;
    }();
    std::string cmd = "diff --minimal " + a + " " + b;
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    size_t removed = 0;
    char line[256];
    while (fgets(line, sizeof line, f))
      if (line[0] == '<') removed++;
    pclose(f);
    morphPairs p;
    glyphsOf(*laid(o), p.from, 0, 0, {});
    p.cur = laid(n);
    clustersOf(*p.cur, p.curC, p.curAt);
    p.pairs.assign(p.curC.size(), -1);
    p.taken.assign(p.from.size(), false);
    EXPECT_EQ(p.common(), o.size() - removed) << round;
    // Paired in order on both sides.
    int32_t last = -1;
    for (int32_t k : p.pairs)
      if (k >= 0) { EXPECT_GT(k, std::exchange(last, k)); }
  }
  unlink(a.c_str());
  unlink(b.c_str());
  rmdir(dir);
}

TEST(MorphPairing, OldGlyphsCarryTheirClusterOnce) {
  morphPairs p;
  glyphsOf(*laid(U"fix", {0}), p.from, 5, 7, Color{1, 2, 3, 255});
  ASSERT_EQ(p.from.size(), 2u);
  EXPECT_EQ(p.from[0].runes, (std::vector<char32_t>{'f', 'i'}));
  EXPECT_EQ(p.from[1].runes, (std::vector<char32_t>{'x'}));
  EXPECT_EQ(p.from[1].x, 25);
  EXPECT_EQ(p.from[1].y, 19);
  EXPECT_EQ(p.from[1].color, (Color{1, 2, 3, 255}));
}

// The old glyphs keep the fonts they were shaped with (three in one run
// here), also when taken into a list that held other glyphs, once their
// layout and the system that made it are gone.
TEST(MorphPairing, OldGlyphsKeepTheirFontsPastTheirLayout) {
  auto sys = text::newTestSystem().first;
  auto layoutOf = [&](std::vector<std::pair<int, std::string>> sizes) {
    text::Params p;
    p.Text = "aabbcc";
    p.Style.Size = 10;
    std::vector<text::Span> spans;
    for (auto& [size, family] : sizes) {
      text::Span s;
      s.End = 2 * int(spans.size() + 1);
      s.Size = float(size);
      s.Family = family;
      spans.push_back(s);
    }
    p.Spans = text::EncodeSpans(spans);
    return sys->Layout(p);
  };
  morphPairs mp;
  glyphsOf(*layoutOf({{20, "Mono"}, {10, ""}, {30, ""}}), mp.from, 0, 0, {});
  text::LayoutPtr l = layoutOf({{0, ""}, {20, ""}, {0, "Mono"}});
  std::vector<std::pair<const text::Font*, float>> want;
  for (const text::Line& ln : l->Lines)
    for (const text::Glyph& g : ln.Glyphs) want.push_back({g.Font, g.Font->Size});
  ASSERT_EQ(want.size(), 6u);
  ASSERT_NE(want[0].first, want[2].first);
  ASSERT_NE(want[2].first, want[4].first);
  glyphsOf(*l, mp.from, 0, 0, {});
  l.reset();
  sys.reset();
  ASSERT_EQ(mp.from.size(), want.size());
  std::vector<std::weak_ptr<const text::Font>> kept;
  for (size_t k = 0; k < want.size(); k++) {
    ASSERT_EQ(mp.from[k].font.get(), want[k].first) << k;
    EXPECT_EQ(mp.from[k].font->Size, want[k].second) << k;
    kept.push_back(mp.from[k].font);
  }
  mp.from.clear();
  for (auto& w : kept) EXPECT_TRUE(w.expired());
}

TEST(MorphPrepare, AChangeDuringAMorphStartsFromTheOldLayout) {
  contentRec r;
  r.oldTL = laid(U"Hello");
  r.tl = laid(U"Help");
  r.oldX = 3;
  morphPairs p;
  p.prepare(r, nullptr, 0, 0);
  ASSERT_EQ(p.from.size(), 5u);
  EXPECT_EQ(p.from[1].x, 13);  // at the old text's origin
  EXPECT_EQ(p.pairs, (std::vector<int32_t>{0, 1, 2, -1}));
  // Prepared again for the same layouts: nothing is taken again.
  p.from[0].x = 99;
  p.prepare(r, nullptr, 0, 0);
  EXPECT_EQ(p.from[0].x, 99);
  // The text changes while the morph runs: the new morph starts from the
  // layout that was changing to, not from the glyphs as drawn.
  r.oldTL = r.tl;
  r.oldX = 0;
  r.tl = laid(U"Helps");
  p.prepare(r, nullptr, 0, 0);
  EXPECT_FALSE(p.snapped);
  ASSERT_EQ(p.from.size(), 4u);
  EXPECT_EQ(p.from[0].x, 0);
  EXPECT_EQ(p.pairs, (std::vector<int32_t>{0, 1, 2, 3, -1}));
}

TEST(MorphPrepare, RestForgetsThePairingButKeepsTheSpans) {
  contentRec r;
  r.oldTL = laid(U"ab");
  r.tl = laid(U"ba");
  r.morph = std::make_shared<morphPairs>();
  std::vector<Span> spans(1);
  spans[0].Text = "ba";
  spans[0].Color = {255, 0, 0, 255};
  std::vector<text::Span> styles = textSpans(spans);
  spanPaint plan{&spans, &styles};
  r.morph->prepare(r, &plan, 0, 0);
  ASSERT_TRUE(r.morph->old);
  restMorph(r, &plan);
  EXPECT_FALSE(r.morph->old);
  EXPECT_FALSE(r.morph->boxOf);
  EXPECT_TRUE(r.morph->from.empty());
  EXPECT_EQ(r.morph->spans, spans);
  // At the next change the spans shown become the old text's: its glyphs
  // take their colour.
  r.oldTL = r.tl;
  r.tl = laid(U"ab");
  r.morph->prepare(r, nullptr, 0, 0);
  ASSERT_EQ(r.morph->from.size(), 2u);
  EXPECT_EQ(r.morph->from[0].color, (Color{255, 0, 0, 255}));
  EXPECT_TRUE(r.morph->spans.empty());
  // No record: only made when there are spans to keep.
  contentRec bare;
  restMorph(bare, nullptr);
  EXPECT_FALSE(bare.morph);
}

}  // namespace
}  // namespace ruvo::ui
