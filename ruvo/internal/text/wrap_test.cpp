#include <gtest/gtest.h>

// Designated initialisers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/fixture_test.h"
#include "ruvo/internal/text/testengine.h"

namespace ruvo::text {
namespace {

std::vector<uint32_t> ids(const Line& l) {
  std::vector<uint32_t> r;
  for (const Glyph& g : l.Glyphs) r.push_back(g.ID);
  return r;
}

struct Wrap : testSystem {};

TEST_F(Wrap, PlainParagraphIsTheEngineWrapping) {
  systemAccess a(*sys);
  std::vector<char32_t> r{U'a', U'a', U' ', U'b', U'b', U' ', U'c', U'c'};
  Style s;
  s.Size = 10;
  int before = eng->shapes;
  auto got = a.breakLines(r, s, {}, false, 20, 0, false, nullptr);
  EXPECT_EQ(eng->shapes, before + 1);
  EXPECT_TRUE(sameLines(got, eng->shape(r, s, {}, 20, false, false)));
}

TEST_F(Wrap, SoftHyphenInsideALineShowsNothing) {
  LayoutPtr l = sys->Layout(req("ab\u00ADcd", 100));
  const Line& ln = l->Lines[0];
  ASSERT_EQ(ln.Glyphs.size(), 5u);
  EXPECT_EQ(ln.Glyphs[2].Font, nullptr);
  EXPECT_FLOAT_EQ(ln.Glyphs[2].Advance, 0);
  EXPECT_FLOAT_EQ(ln.Glyphs[3].X, 10);
  EXPECT_FLOAT_EQ(ln.Width, 20);
}

TEST_F(Wrap, BreakAtSoftHyphenShowsAHyphenThatMustFit) {
  // "aa-bb-" is 25 wide with its hyphen: wrapped again at 15, it breaks
  // after the first soft hyphen.
  LayoutPtr l = sys->Layout(req("aa\u00ADbb\u00ADcc", 20));
  EXPECT_EQ(ranges(*l), (std::vector<std::pair<int, int>>{{0, 3}, {3, 8}}));
  EXPECT_EQ(ids(l->Lines[0]), (std::vector<uint32_t>{'a', 'a', '-'}));
  EXPECT_EQ(l->Lines[0].Glyphs[2].Cluster, 2);
  EXPECT_FLOAT_EQ(l->Lines[0].Width, 15);
  // No opportunity in a shorter wrap: the line keeps its break and overflows.
  l = sys->Layout(req("aaaa\u00ADb", 20));
  EXPECT_EQ(ranges(*l), (std::vector<std::pair<int, int>>{{0, 5}, {5, 6}}));
  EXPECT_FLOAT_EQ(l->Lines[0].Width, 25);
  // A right-to-left paragraph shows its hyphen before its first glyph.
  l = sys->Layout(req("\u05d0\u05d0\u05d0\u05d0\u00AD\u05d1", 20));
  ASSERT_EQ(l->Lines.size(), 2u);
  const Line& r = l->Lines[0];
  EXPECT_EQ(r.Glyphs[0].ID, uint32_t('-'));
  EXPECT_TRUE(r.Glyphs[0].RTL);
}

TEST_F(Wrap, TruncatedLastLineShowsNoHyphen) {
  Params p = req("aa\u00ADbb\u00ADcc", 20);
  p.MaxLines = 1;
  LayoutPtr l = sys->Layout(p);
  ASSERT_TRUE(l->Truncated);
  ASSERT_FALSE(l->Lines.empty());
  ASSERT_FALSE(l->Lines[0].Glyphs.empty());
  for (const Glyph& g : l->Lines[0].Glyphs) EXPECT_NE(g.ID, uint32_t('-'));
}

TEST_F(Wrap, PaddedSpans) {
  Params p = req("aa bb");
  p.Spans = EncodeSpans({Span{.End = 3}, Span{.End = 5, .PaddingX = 4}});
  LayoutPtr l = sys->Layout(p);
  const Line& ln = l->Lines[0];
  EXPECT_FLOAT_EQ(ln.Width, 33);
  EXPECT_FLOAT_EQ(ln.padding, 8);
  EXPECT_FLOAT_EQ(ln.Glyphs[3].X, 19);
  // Fits without its padding but not with it: broken again.
  p.Width = 27;
  l = sys->Layout(p);
  EXPECT_EQ(ranges(*l), (std::vector<std::pair<int, int>>{{0, 3}, {3, 5}}));
  auto [adv, pad] = paddedWidth(0, 5, eng->shape({U'a', U'a', U' ', U'b', U'b'}, p.Style, DecodeSpans(p.Spans), 0,
                                                 false, false)[0].runs,
                                0, {U'a', U'a', U' ', U'b', U'b'}, DecodeSpans(p.Spans));
  EXPECT_FLOAT_EQ(adv, 25);
  EXPECT_FLOAT_EQ(pad, 8);
}

TEST_F(Wrap, Justification) {
  Params p = req("aa bb cc dd", 50);
  p.Justify = true;
  LayoutPtr off = sys->Layout(p);
  EXPECT_FLOAT_EQ(off->Lines[0].Width, 40);  // no policy: never justified
  sys->UseJustify();
  LayoutPtr l = sys->Shape(p);
  ASSERT_EQ(l->Lines.size(), 2u);
  const Line& ln = l->Lines[0];
  EXPECT_FLOAT_EQ(ln.Width, 50);
  EXPECT_FLOAT_EQ(ln.Glyphs[3].X, 20);  // b: one gap of 5 before it
  EXPECT_FLOAT_EQ(ln.Glyphs[6].X, 40);  // c: two gaps
  EXPECT_FLOAT_EQ(ln.Glyphs[2].Advance, 10);  // the widened space
  EXPECT_FLOAT_EQ(l->Lines[1].Width, 10);  // last line untouched
  EXPECT_FLOAT_EQ(l->Width, 50);

  // Han text stretches between every pair, never after the last.
  Params h = req("\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57", 22);
  h.Justify = true;
  l = sys->Shape(h);
  const Line& hl = l->Lines[0];
  ASSERT_EQ(hl.Glyphs.size(), 4u);
  EXPECT_FLOAT_EQ(hl.Width, 22);
  EXPECT_NEAR(hl.Glyphs[3].X, 17, 1e-5);
  EXPECT_NEAR(hl.Glyphs[1].X, 5 + 2.0f / 3, 1e-5);

  // Within 0.001 of the width: unchanged.
  Line one;
  one.Start = 0;
  one.End = 3;
  auto store = std::make_shared<GlyphStore>(3);
  for (int i = 0; i < 3; i++) (*store)[size_t(i)] = Glyph{.X = float(i) * 5, .Advance = 5, .Cluster = i, .Runes = 1};
  one.Glyphs = GlyphSlice(store, 0, 3);
  EXPECT_FALSE(justifyLine(one, {U'a', U' ', U'b'}, 15.0005f).second);
}

TEST(Stretches, Table) {
  for (char32_t r : {U' ', U'\u00a0', U'\u1361', U'\u3000', U'\uff01', U'\u6f22', U'\u3042', U'\u30a2', U'\u3105'})
    EXPECT_TRUE(stretches(r)) << uint32_t(r);
  for (char32_t r : {U'a', U'\t', U'\uac00', U'1'}) EXPECT_FALSE(stretches(r)) << uint32_t(r);
}

TEST(InVisualOrder, MovesAClusterToItsX) {
  shapedLine l;
  shapedRun r;
  r.glyphs = {Glyph{.X = 0, .Cluster = 0}, Glyph{.X = 10, .Cluster = 2}, Glyph{.X = 5, .Cluster = 1}};
  l.runs.push_back(r);
  inVisualOrder(l, 1);
  std::vector<int> c;
  for (const Glyph& g : l.runs[0].glyphs) c.push_back(g.Cluster);
  EXPECT_EQ(c, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace ruvo::text
