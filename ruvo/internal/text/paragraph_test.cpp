/*
 * Lays out short texts with a test system and compares line ranges, widths, positions and glyph
 * clusters with exact numbers. The expected values rest on an advance of 5 for a plain character
 * and a line height of 10, so a width of 35 holds seven glyphs. Line ranges are half-open, and a
 * line feed lies between two ranges, inside neither. Tests of an optional policy switch it on with
 * a Use call and then go through Shape rather than Layout.
 */
#include <gtest/gtest.h>

// Designated initialisers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/fixture_test.h"
#include "ruvo/internal/text/testengine.h"

namespace ruvo::text {
namespace {

std::vector<int> clusters(const Line& l) {
  std::vector<int> c;
  for (const Glyph& g : l.Glyphs) c.push_back(g.Cluster);
  return c;
}

using Paragraph = testSystem;

TEST_F(Paragraph, EmptyTextAndFinalLineFeed) {
  LayoutPtr l = sys->Layout(req(""));
  ASSERT_EQ(l->Lines.size(), 1u);
  EXPECT_TRUE(l->Lines[0].Glyphs.empty());
  EXPECT_FLOAT_EQ(l->Width, 0);
  EXPECT_FLOAT_EQ(l->Height, 10);
  LayoutPtr a = sys->Layout(req("a\n"));
  // The line feed is index 1 and in no range; it opens an empty last line that starts and ends at
  // 2 and still adds its height of 10.
  EXPECT_EQ(ranges(*a), (std::vector<std::pair<int, int>>{{0, 1}, {2, 2}}));
  EXPECT_FLOAT_EQ(a->Lines[1].Y, 10);
  EXPECT_FLOAT_EQ(a->Height, 20);
}

TEST_F(Paragraph, LineLimitTruncatesAtTheParagraphEnd) {
  Params p = req("abc\ndef", 100);
  // Both paragraphs fit in width 100, so only the line limit cuts. The mark becomes a fourth glyph
  // with cluster 3, the index of the line feed.
  p.MaxLines = 1;
  LayoutPtr l = sys->Layout(p);
  ASSERT_EQ(l->Lines.size(), 1u);
  EXPECT_TRUE(l->Truncated);
  EXPECT_EQ(l->Lines[0].End, 3);
  const Line& ln = l->Lines[0];
  ASSERT_EQ(ln.Glyphs.size(), 4u);
  EXPECT_EQ(ln.Glyphs[3].ID, 0x2026u);
  EXPECT_EQ(ln.Glyphs[3].Cluster, 3);

  Params q = req("abcd efgh", 25);
  q.MaxLines = 2;
  LayoutPtr m = sys->Layout(q);
  EXPECT_EQ(m->Lines.size(), 2u);
  EXPECT_FALSE(m->Truncated);
}

TEST_F(Paragraph, EllipsisNeverFollowsASpace) {
  // "hello " and the mark would fill 35 exactly, but the space is dropped first, which leaves six
  // glyphs and width 30.
  Params p = req("hello world", 35);
  p.MaxLines = 1;
  LayoutPtr l = sys->Layout(p);
  ASSERT_TRUE(l->Truncated);
  EXPECT_EQ(clusters(l->Lines[0]), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(l->Lines[0].Glyphs[5].ID, 0x2026u);
  EXPECT_FLOAT_EQ(l->Lines[0].Width, 30);
  // A mark of its own.
  p.Ellipsis = "..";
  l = sys->Layout(p);
  EXPECT_EQ(clusters(l->Lines[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 5}));
}

TEST_F(Paragraph, TruncationInTheMiddle) {
  Params p = req("abcdefghij", 35);
  p.MaxLines = 1;
  p.TruncateMiddle = true;
  // Without the policy the cut is at the end.
  LayoutPtr end = sys->Layout(p);
  EXPECT_EQ(clusters(end->Lines[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  sys->UseTruncateMiddle();
  LayoutPtr l = sys->Shape(p);
  // Six characters fit beside the mark, split three and three. The mark takes cluster 3, the first
  // one removed, and End still covers the whole text.
  EXPECT_EQ(clusters(l->Lines[0]), (std::vector<int>{0, 1, 2, 3, 7, 8, 9}));
  EXPECT_EQ(l->Lines[0].Glyphs[3].ID, 0x2026u);
  EXPECT_EQ(l->Lines[0].End, 10);
}

TEST_F(Paragraph, TrailingSpacesOfWrappedLines) {
  LayoutPtr l = sys->Layout(req("aaaa   bbbb", 30));
  ASSERT_EQ(l->Lines.size(), 2u);
  // The three spaces stay in the first line's range, so the ranges join without a gap, but they
  // yield no glyphs and no width.
  EXPECT_EQ(l->Lines[0].End, l->Lines[1].Start);
  EXPECT_EQ(l->Lines[0].Glyphs.size(), 4u);
  EXPECT_FLOAT_EQ(l->Lines[0].Width, 20);
  Params k = req("aaaa   bbbb", 30);
  k.KeepSpaces = true;
  l = sys->Layout(k);
  EXPECT_EQ(l->Lines[0].Glyphs.size(), 7u);
  // Kept spaces may pass the limit: seven glyphs take 35 of 30.
  EXPECT_FLOAT_EQ(l->Lines[0].Width, 35);
}

TEST_F(Paragraph, AlignmentInBothDirections) {
  struct {
    const char* text;
    uint8_t align;
    float x;
  } cases[] = {
      {"\u05d0\u05d1\u05d2", 0, 85}, {"\u05d0\u05d1\u05d2", 4, 85}, {"\u05d0\u05d1\u05d2", 3, 0},
      {"\u05d0\u05d1\u05d2", 2, 0},  {"abc", 0, 0},                 {"abc", 4, 85},
      {"abc", 3, 0},                 {"abc", 2, 85},                {"abc", 1, 42.5f},
  };
  // Three glyphs leave 85 of 100 free. Values 0 and 2 swap sides with the text direction, 3 and 4
  // do not, and 1 halves the rest to 42.5.
  for (auto& c : cases) {
    Params p = req(c.text, 100);
    p.Align = c.align;
    LayoutPtr l = sys->Layout(p);
    EXPECT_FLOAT_EQ(l->Lines[0].X, c.x) << c.text << " align " << int(c.align);
    EXPECT_FLOAT_EQ(l->Lines[0].Glyphs[0].X, c.x);
  }
  // A paragraph without strong characters takes the request's direction.
  Params p = req("123", 100);
  p.RTL = true;
  EXPECT_TRUE(sys->Layout(p)->Lines[0].RTL);
}

TEST_F(Paragraph, IndentAndCentre) {
  Params p = req("abcd", 200);
  p.Indent = 20;
  p.Align = 1;
  LayoutPtr l = sys->Layout(p);
  // The 200 less the indent of 20 and the text of 20 leaves 160; half of it plus the indent is
  // 100.
  EXPECT_FLOAT_EQ(l->Lines[0].X, 100);
  EXPECT_FLOAT_EQ(l->Width, 40);
  // A first line indent narrows the first line only.
  Params w = req("aa bb cc dd", 30);
  w.Indent = 15;
  l = sys->Layout(w);
  EXPECT_EQ(ranges(*l), (std::vector<std::pair<int, int>>{{0, 3}, {3, 9}, {9, 11}}));
  EXPECT_FLOAT_EQ(l->Lines[0].X, 15);
  // An indent wider than the width gives a first line of width 1.
  w.Indent = 100;
  l = sys->Layout(w);
  // A line takes at least one character even where none fits, here splitting the word "aa".
  EXPECT_EQ(l->Lines[0].End, 1);
}

TEST_F(Paragraph, CarriageReturnBelongsToNoShapedText) {
  LayoutPtr l = sys->Layout(req("a\r"));
  ASSERT_EQ(l->Lines.size(), 1u);
  EXPECT_EQ(l->Lines[0].Glyphs.size(), 1u);
  EXPECT_EQ(l->Lines[0].End, 2);
  l = sys->Layout(req("a\r\nb"));
  EXPECT_EQ(ranges(*l), (std::vector<std::pair<int, int>>{{0, 2}, {3, 4}}));
}

TEST_F(Paragraph, BalanceAndPretty) {
  Params p = req("aaa bbb ccc ddd", 60);
  LayoutPtr greedy = sys->Layout(p);
  EXPECT_EQ(ranges(*greedy), (std::vector<std::pair<int, int>>{{0, 12}, {12, 15}}));
  p.Balance = true;
  LayoutPtr b = sys->Layout(p);
  // Balancing keeps the greedy count of two lines and evens out 12 and 3 characters to 8 and 7.
  EXPECT_EQ(ranges(*b), (std::vector<std::pair<int, int>>{{0, 8}, {8, 15}}));
  Params one = req("aaa", 60);
  one.Balance = true;
  EXPECT_EQ(sys->Layout(one)->Lines.size(), 1u);

  Params q = req("aaa bbb ccc ddd", 60);
  q.Pretty = true;
  EXPECT_EQ(ranges(*sys->Layout(q)), ranges(*greedy));  // no policy: ignored
  sys->UsePretty();
  LayoutPtr pr = sys->Shape(q);
  ASSERT_EQ(pr->Lines.size(), 2u);
  EXPECT_GE(pr->Lines[1].End - pr->Lines[1].Start, 7);  // two words on the last line
}

TEST_F(Paragraph, InlineObjectAndShift) {
  Params p = req("a b");
  p.Spans = EncodeSpans({Span{.End = 1}, Span{.End = 2, .ObjectWidth = 20, .ObjectHeight = 30, .ObjectDescent = 4},
                         Span{.End = 3, .BaselineShift = 3}});
  LayoutPtr l = sys->Layout(p);
  const Line& ln = l->Lines[0];
  ASSERT_EQ(ln.Glyphs.size(), 3u);
  EXPECT_TRUE(ln.Glyphs[1].Object);
  EXPECT_FLOAT_EQ(ln.Glyphs[1].Advance, 20);
  EXPECT_FLOAT_EQ(ln.Ascent, 30);
  EXPECT_FLOAT_EQ(ln.Descent, 4);
  EXPECT_FLOAT_EQ(ln.Height, 34);
  // Y grows downwards, so a positive shift is subtracted from the baseline.
  EXPECT_FLOAT_EQ(ln.Glyphs[2].Y, ln.Baseline - 3);
  EXPECT_FLOAT_EQ(ln.Width, 30);
}

TEST_F(Paragraph, TabStops) {
  Params p = req("a\tb");
  p.Style.TabSize = 4;
  LayoutPtr plain = sys->Layout(p);
  EXPECT_FLOAT_EQ(plain->Lines[0].Glyphs[2].X, 10);
  sys->UseTabSize();
  LayoutPtr t = sys->Shape(p);
  // Stops lie 4 × 5 = 20 apart; without the policy the tab was a plain advance of 5.
  EXPECT_FLOAT_EQ(t->Lines[0].Glyphs[2].X, 20);
  EXPECT_EQ(t->Params.Style.tabStop, 0);  // the request stays as given
}

TEST_F(Paragraph, CombiningMarksShareTheirCluster) {
  LayoutPtr l = sys->Layout(req("e\u0301x"));
  const Line& ln = l->Lines[0];
  ASSERT_EQ(ln.Glyphs.size(), 3u);
  EXPECT_EQ(ln.Glyphs[0].Runes, 2);
  EXPECT_EQ(ln.Glyphs[1].Runes, 2);
  // Index 2 counts characters; in UTF-8 bytes the x would be at 3.
  EXPECT_EQ(ln.Glyphs[2].Cluster, 2);
}

}  // namespace
}  // namespace ruvo::text
