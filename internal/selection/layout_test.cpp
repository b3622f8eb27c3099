/*
 * Checks how a text block is shaped, wrapped and queried, against numbers that can be worked out
 * by hand. The tests build a Block, shape it through fakeShaper, in most cases wrap it to a width,
 * and then read the lines or ask for hits, carets, rectangles, words and extents. Since the fake
 * glyphs have fixed widths, an expected x is a plain sum of the widths before it. Larger sets of
 * inputs sit in tables, and the row at hand is traced so that a failure points to it.
 */
#include "internal/selection/layout.h"

#include <gtest/gtest.h>

#include "base/utf/utf.h"
#include "internal/selection/fake_shaper_test.h"

namespace nadro::selection {
namespace {

Block text(std::string s, BlockKind kind = 0) {
  Block b;
  b.Kind = kind;
  b.Spans.push_back(plainSpan(std::move(s)));
  return b;
}

// One expected line. The end takes in trailing spaces but not the LF that closes the line, while w
// leaves those spaces out: "ab   cd" at 45 gives a first line of [0, 5) with w 20.
struct lineWant {
  int start, end;
  float y, w, h;
};

void expectLines(const Layout& l, const std::vector<lineWant>& want) {
  // The size check must be fatal, since the loop indexes Lines by the wanted count. It returns
  // from this helper alone, so the caller still goes on to its own checks.
  ASSERT_EQ(l.Lines.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(l.Lines[i].Start, want[i].start);
    EXPECT_EQ(l.Lines[i].End, want[i].end);
    EXPECT_FLOAT_EQ(l.Lines[i].Y, want[i].y);
    EXPECT_FLOAT_EQ(l.Lines[i].W, want[i].w);
    EXPECT_FLOAT_EQ(l.Lines[i].H, want[i].h);
  }
}

// Wrapping on the fake shaper: every glyph 10 wide, a space 10, "fi" one
// glyph of two code points, lines 20 high (13 × 1.5 rounded).
TEST(Wrap, Lines) {
  // A width of 0 turns wrapping off. "aa bb" is 50 wide, so it fits at 50 but breaks after the
  // space at 49.99. In "xxfiy" at 25 the ligature would end at 30, so it moves down whole and
  // takes y with it.
  struct tc {
    const char* name;
    std::string text;
    float width;
    std::vector<lineWant> lines;
    float height;
  } cases[] = {
      {"empty", "", 100, {{0, 0, 0, 0, 20}}, 20},
      {"letter and LF", "a\n", 0, {{0, 1, 0, 10, 20}, {2, 2, 20, 0, 20}}, 40},
      {"CR LF keeps CR on the line", "a\r\nb", 0, {{0, 2, 0, 10, 20}, {3, 4, 20, 10, 20}}, 40},
      {"tab is four spaces", "a\tb", 0, {{0, 3, 0, 60, 20}}, 20},
      {"exact fit", "aa bb", 50, {{0, 5, 0, 50, 20}}, 20},
      {"one over moves the word", "aa bb", 49.99f, {{0, 3, 0, 20, 20}, {3, 5, 20, 20, 20}}, 40},
      {"long word at clusters", "abcdef", 25, {{0, 2, 0, 20, 20}, {2, 4, 20, 20, 20}, {4, 6, 40, 20, 20}}, 60},
      {"ligature never split", "xxfiy", 25, {{0, 2, 0, 20, 20}, {2, 5, 20, 20, 20}}, 40},
      {"trailing spaces stay", "ab   cd", 45, {{0, 5, 0, 20, 20}, {5, 7, 20, 20, 20}}, 40},
      {"unwrapped ignores width", "aa bb cc", 0, {{0, 8, 0, 80, 20}}, 20},
      {"ends with newline", "ab\ncd\n", 0, {{0, 2, 0, 20, 20}, {3, 5, 20, 20, 20}, {6, 6, 40, 0, 20}}, 60},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    fakeShaper sh;
    LayoutPtr l = Shape(text(c.text), {}, sh)->Wrap(c.width);
    expectLines(*l, c.lines);
    EXPECT_FLOAT_EQ(l->Height, c.height);
  }
}

TEST(Shape, CrLfClustersAndLigatureBox) {
  fakeShaper sh;
  ShapedPtr s = Shape(text("a\r\nb"), {}, sh);
  // CR and LF stay separate clusters, a, CR, LF and b, although they make a single line break.
  ASSERT_EQ(s->clusters.size(), 4u);
  EXPECT_TRUE(s->clusters[1].newline);
  EXPECT_TRUE(s->clusters[2].newline);
  LayoutPtr l = s->Wrap(0);
  // The CR is a zero-width box of the first line; the LF is not on it.
  ASSERT_EQ(l->Lines[0].boxes.size(), 2u);
  EXPECT_EQ(l->Lines[0].boxes[1].Start, 1);
  EXPECT_FLOAT_EQ(l->Lines[0].boxes[1].W, 0);

  LayoutPtr lig = Shape(text("xfi"), {}, sh)->Wrap(0);
  ASSERT_EQ(lig->Lines[0].boxes.size(), 2u);
  EXPECT_EQ(lig->Lines[0].boxes[1].Start, 1);
  EXPECT_EQ(lig->Lines[0].boxes[1].N, 2);
  // Inside the ligature the hit interpolates: its middle is the code point
  // between f and i.
  EXPECT_EQ(lig->IndexAt(15, 5), 2);
}

TEST(Shape, ObjectSpanIsOneClusterAndRaisesItsLine) {
  fakeShaper sh;
  Block b;
  b.Spans = {plainSpan("ab"), plainSpan("x^2"), plainSpan("c")};
  // The second object names span 7, which the block does not have; it must add neither a cluster
  // nor width.
  b.Objects = {{.Span = 1, .W = 30, .Ascent = 30, .Descent = 10}, {.Span = 7, .W = 99}};
  ShapedPtr s = Shape(b, {}, sh);
  // The clusters are a, b, the object and c. The object takes the three code points of "x^2", [2,
  // 5), as a single unit, so offset 3 inside it is no grapheme start.
  ASSERT_EQ(s->clusters.size(), 4u);
  EXPECT_EQ(s->clusters[2].start, 2);
  EXPECT_EQ(s->clusters[2].end, 5);
  EXPECT_EQ(s->clusters[2].obj, 1);
  EXPECT_EQ(s->grapheme[3], 0);
  LayoutPtr l = s->Wrap(0);
  const Line& ln = l->Lines[0];
  EXPECT_FLOAT_EQ(ln.Base, 30);
  EXPECT_FLOAT_EQ(ln.H, 40);  // ceil(30 + max(20 - 13.5, 10))
  // 10 + 10 for "ab", 30 for the object and 10 for "c".
  EXPECT_FLOAT_EQ(ln.W, 60);
  ASSERT_EQ(ln.objs.size(), 1u);
  EXPECT_FLOAT_EQ(ln.objs[0].X, 20);
  // The object spans x 20 to 50, so its middle is 35. A hit on either side goes to one of its
  // ends, 2 or 5, and not to an offset inside.
  EXPECT_EQ(l->IndexAt(34.9f, 5), 2);
  EXPECT_EQ(l->IndexAt(35.1f, 5), 5);
}

TEST(Shape, BadObjectMetricsCountAsZero) {
  fakeShaper sh;
  Block b;
  b.Spans = {plainSpan("a"), plainSpan("m")};
  // NaN, infinity and a negative value must not reach the line's sums: the line keeps its normal
  // height of 20 and the width of "a" alone.
  b.Objects = {{.Span = 1, .W = NAN, .Ascent = INFINITY, .Descent = -5}};
  LayoutPtr l = Shape(b, {}, sh)->Wrap(0);
  EXPECT_FLOAT_EQ(l->Lines[0].H, 20);
  EXPECT_FLOAT_EQ(l->Lines[0].W, 10);
  EXPECT_FLOAT_EQ(l->Height, 20);
}

TEST(Shape, RightToLeftBoxesMirrored) {
  fakeShaper sh;
  // Two Hebrew letters after a Latin one, in one span.
  LayoutPtr l = Shape(text("a\u05d0\u05d1"), {}, sh)->Wrap(0);
  const auto& bx = l->Lines[0].boxes;
  ASSERT_EQ(bx.size(), 3u);
  EXPECT_EQ(bx[1].Start, 2);  // the second letter is drawn first
  EXPECT_TRUE(bx[1].RTL);
  EXPECT_FLOAT_EQ(bx[1].X, 10);
  EXPECT_EQ(bx[2].Start, 1);
  EXPECT_FLOAT_EQ(bx[2].X, 20);
  // In a right-to-left box the left edge is the later offset. The box at 10 holds code point 2, so
  // x 12 gives its end, 3, and x 18 its start, 2.
  struct {
    float x;
    int want;
  } hits[] = {{12, 3}, {18, 2}, {22, 2}, {28, 1}};
  for (auto h : hits) EXPECT_EQ(l->IndexAt(h.x, 5), h.want) << h.x;
  // Selecting the first Hebrew letter lights its box on the right.
  auto r = l->Rects(1, 2);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FLOAT_EQ(r[0].X, 20);
  EXPECT_FLOAT_EQ(r[0].W, 10);
}

TEST(Layout, HitTestAndCaret) {
  fakeShaper sh;
  LayoutPtr l = Shape(text("ab cd\nef"), {}, sh)->Wrap(25);
  // lines: "ab " [0,3), "cd" [3,5), "ef" [6,8)
  ASSERT_EQ(l->Lines.size(), 3u);
  struct {
    float x, y;
    int want;
  } hits[] = {
      {-50, 5, 0},    // left of a line: its first position
      {14, 5, 1},     // left half of b
      {16, 5, 2},     // right half of b
      {500, 25, 5},   // right of a line: after its last box
      {2, -100, 0},   // above the text: the first line
      {12, 1000, 7},  // below: the last line
  };
  for (auto h : hits) EXPECT_EQ(l->IndexAt(h.x, h.y), h.want) << h.x << "," << h.y;
  // Offset 3 is both the end of the first line and the start of the second; the caret stays on the
  // first, held at the width of 25 although "ab " is 30 wide. Offset 99 is clamped to the text
  // end, 8.
  struct {
    int i;
    float x, top;
  } carets[] = {{0, 0, 0}, {1, 10, 0}, {3, 25, 0}, {4, 10, 20}, {5, 20, 20}, {6, 0, 40}, {99, 20, 40}};
  for (auto c : carets) {
    auto got = l->Caret(c.i);
    EXPECT_FLOAT_EQ(got.X, c.x) << c.i;
    EXPECT_FLOAT_EQ(got.Top, c.top) << c.i;
    EXPECT_FLOAT_EQ(got.H, 20) << c.i;
  }
}

TEST(Layout, EmptyBlock) {
  fakeShaper sh;
  LayoutPtr l = Shape(text(""), {}, sh)->Wrap(100);
  EXPECT_EQ(l->IndexAt(30, 30), 0);
  EXPECT_FLOAT_EQ(l->Caret(0).X, 0);
  EXPECT_EQ(l->WordAt(0), std::make_pair(0, 0));
  EXPECT_EQ(l->Extent(), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(l->Rects(0, 1).size(), 1u);  // the end marker of the one hard line
}

TEST(Layout, Rects) {
  fakeShaper sh;
  // The width of the mark shown for a selected line end: 0.35 of the default size of 13, or 4.55.
  float marker = 0.35f * 13;
  // At width 45 "ab   cd" has spaces that reach x 50, but the rectangle from 10 is cut at 45,
  // hence 35 wide. Offset 3 of "ab cd" at 25 counts as the start of the second line here, unlike
  // in Caret.
  struct tc {
    const char* name;
    std::string text;
    float width;
    int a, b;
    std::vector<ui::Rect> want;
  } cases[] = {
      {"empty range", "abc", 0, 2, 2, {}},
      {"inside a line", "abc", 0, 1, 2, {{10, 0, 10, 20}}},
      {"past a newline gets a marker", "ab\ncd", 0, 1, 4, {{10, 0, 10 + marker, 20}, {0, 20, 10, 20}}},
      {"soft wrap: no marker, spaces stop at the width", "ab   cd", 45, 1, 6,
       {{10, 0, 35, 20}, {0, 20, 10, 20}}},
      {"from a soft line end starts on the next line", "ab cd", 25, 3, 4, {{0, 20, 10, 20}}},
      {"past the text end", "ab", 0, 0, 3, {{0, 0, 20 + marker, 20}}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutPtr l = Shape(text(c.text), {}, sh)->Wrap(c.width);
    auto got = l->Rects(c.a, c.b);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_FLOAT_EQ(got[i].X, c.want[i].X) << i;
      EXPECT_FLOAT_EQ(got[i].Y, c.want[i].Y) << i;
      EXPECT_FLOAT_EQ(got[i].W, c.want[i].W) << i;
      EXPECT_FLOAT_EQ(got[i].H, c.want[i].H) << i;
    }
  }
}

TEST(Layout, WordAndParagraph) {
  fakeShaper sh;
  // Offsets past the end fall on the last word. A run of spaces is one unit but stops at a
  // newline. In a code block the paragraph is a single hard line without its newline, and offset
  // 2, the newline itself, belongs to the line it ends.
  struct tc {
    std::string text;
    BlockKind kind;
    int at;
    std::pair<int, int> word, para;
  } cases[] = {
      {"foo_bar baz", 0, 2, {0, 7}, {0, 11}},
      {"foo_bar baz", 0, 9, {8, 11}, {0, 11}},
      {"foo_bar baz", 0, 99, {8, 11}, {0, 11}},
      {"a   b", 0, 2, {1, 4}, {0, 5}},
      {"a  \n  b", 0, 1, {1, 3}, {0, 7}},
      {"a.b", 0, 1, {1, 2}, {0, 3}},
      {"ab\ncd\nef", kCodeBlock, 4, {3, 5}, {3, 5}},
      {"ab\ncd\nef", kCodeBlock, 2, {2, 3}, {0, 2}},
      // A mark before any word starts: the code point widened to graphemes.
      {"\u0301ab", 0, 0, {0, 1}, {0, 3}},
      // An emoji family is one grapheme: a non-word unit covers it whole.
      {"x \U0001F468\u200D\U0001F469 y", 0, 3, {2, 5}, {0, 7}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.at));
    ShapedPtr s = Shape(text(c.text, c.kind), {}, sh);
    EXPECT_EQ(s->WordAt(c.at), c.word);
    EXPECT_EQ(s->ParagraphAt(c.at), c.para);
  }
}

TEST(Layout, Extent) {
  fakeShaper sh;
  ShapedPtr s = Shape(text("ab   cdef\ng"), {}, sh);
  // The minimum is the widest unbreakable word, "cdef", at 40. The natural width is the widest
  // hard line, "ab   cdef", at 90 with its three inner spaces.
  EXPECT_EQ(s->Extent(), std::make_pair(40.0f, 90.0f));
}

TEST(Shape, StyleDefaultsAndSpanFonts) {
  fakeShaper sh;
  Block b;
  ui::Span mono = plainSpan("b");
  mono.Font = "Mono";
  mono.Size = 20;
  mono.Weight = 700;
  b.Spans = {plainSpan("a"), mono};
  // The size of 0 becomes 13, and the leading of 2 then gives a line height of 26. The larger span
  // must not change that height, only the font its own text is shaped with.
  ShapedPtr s = Shape(b, {.Font = "Sans", .Size = 0, .Leading = 2}, sh);
  EXPECT_FLOAT_EQ(s->style.Size, 13);
  EXPECT_FLOAT_EQ(s->lineH, 26);
  ASSERT_GE(sh.calls.size(), 2u);
  EXPECT_EQ(sh.calls[0].kind, 'm');
  EXPECT_EQ(sh.calls[0].font.Family, "Sans");
  EXPECT_FLOAT_EQ(sh.calls[0].font.Size, 13);
  // The call is searched for by its text, so the test does not depend on how many calls come
  // before it.
  bool sawMono = false;
  for (auto& c : sh.calls)
    if (c.text == "b") {
      sawMono = true;
      EXPECT_EQ(c.font.Family, "Mono");
      EXPECT_FLOAT_EQ(c.font.Size, 20);
      EXPECT_EQ(c.font.Weight, 700);
    }
  EXPECT_TRUE(sawMono);
}

}  // namespace
}  // namespace nadro::selection
