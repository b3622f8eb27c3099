// TextLayout over the test font: every rune of "Mono" at size 10 is 5
// points wide (combining marks 0) and a line 10 high.
#include "ruvo/ui/textlayout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

// Checks offset conversion, hit-testing, caret movement, selection, painting and inline objects on
// texts short enough to work out by hand. Most tests build their layout through laid, which owns a
// test text system; sys is declared before l so that it is destroyed after it. The painting test
// uses a Window's system instead and reads the glyphs back from the scene.
struct laid {
  std::unique_ptr<text::System> sys = text::newTestSystem().first;
  std::shared_ptr<TextLayout> l;
  explicit laid(std::string_view s, float width = 0, std::vector<Span> spans = {}) {
    text::Style st;
    st.Family = "Mono";
    st.Size = 10;
    l = newTextLayout(*sys, s, st, std::move(spans), width);
  }
};

TEST(TextLayout, OffsetsInsideSurrogatePairs) {
  laid t("a\U0001F600b");
  // Offset 2 falls between the emoji's two units, so as a caret it snaps back to 1. As the end of
  // a range it snaps forward, and {1, 2} covers the whole emoji.
  EXPECT_EQ(t.l->Caret(2), t.l->Caret(1));
  EXPECT_EQ(t.l->Caret(1), (Rect{5, 0, 1, 10}));
  EXPECT_EQ(t.l->SelectionRects({{1, 2}}), (std::vector<Rect>{{5, 0, 5, 10}}));
  EXPECT_EQ(t.l->SelectionRects({{3, 0}}), (std::vector<Rect>{{0, 0, 10, 10}}));
}

TEST(TextLayout, Positions) {
  laid t("ab\U0001F600");
  struct Case {
    float x, y;
    int64_t offset;
    bool exact;
  };
  // The emoji's cell runs from x 10 to 15: 11 is nearer its left edge, offset 2, and 14 its right
  // edge, offset 4.
  for (Case k : {Case{1, 5, 0, true}, Case{11, 5, 2, true}, Case{14, 5, 4, true}, Case{40, 5, 4, false},
                 Case{40, 50, 4, false}, Case{-3, -3, 0, false}}) {
    SCOPED_TRACE(k.x);
    EXPECT_EQ(t.l->PositionAt(k.x, k.y), (std::pair<int64_t, bool>{k.offset, k.exact}));
    EXPECT_EQ(t.l->IndexAt(k.x, k.y), k.offset);
  }
  EXPECT_EQ(t.l->Size(), (std::pair<float, float>{15, 10}));
}

TEST(TextLayout, ClusterBoundaries) {
  laid t("xe\u0301y");
  struct Case {
    int64_t at, prev, next;
  };
  // The accent joins the e, so the boundaries are 0, 1, 3 and 4. Offset 2 acts as 1, and 9 is
  // clamped to 4.
  for (Case k : {Case{0, 0, 1}, Case{1, 0, 3}, Case{2, 0, 3}, Case{3, 1, 4}, Case{4, 3, 4}, Case{9, 3, 4}}) {
    SCOPED_TRACE(k.at);
    EXPECT_EQ(t.l->PreviousBoundary(k.at), k.prev);
    EXPECT_EQ(t.l->NextBoundary(k.at), k.next);
  }
}

TEST(TextLayout, LinesMovesAndSelections) {
  laid t("ab cd", 15);
  std::vector<TextLine> lines = t.l->Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The space stays on the first line, where three runes of 5 points fill the width of 15.
  EXPECT_EQ(std::pair(lines[0].Start, lines[0].End), (std::pair<int64_t, int64_t>(0, 3)));
  EXPECT_EQ(std::pair(lines[1].Start, lines[1].End), (std::pair<int64_t, int64_t>(3, 5)));
  EXPECT_EQ(lines[1].Rect.Y, 10);
  EXPECT_EQ(t.l->MoveCaret(0, 0, 1).first, 1);
  EXPECT_EQ(t.l->MoveCaret(1, 0, 0), (std::pair<int64_t, uint8_t>{1, 0}));
  EXPECT_EQ(t.l->MoveCaret(0, 0, -1), (std::pair<int64_t, uint8_t>{0, 0}));
  // Left from the start of the second line: the first line's right end.
  auto [at, aff] = t.l->MoveCaret(3, 0, -1);
  // Offset 3 ends one line and starts the next, so the affinity has to be passed on for the caret
  // to land on the first.
  EXPECT_EQ(t.l->CaretAt(at, aff).Y, 0);
  EXPECT_EQ(t.l->SelectionRanges(1, 0, 4, 0), (std::vector<platform::TextRange>{{1, 4}}));
  EXPECT_TRUE(t.l->Objects().empty());
}

TEST(TextLayout, PaintsInItsColourWithSpanColours) {
  Window w(200, 50);
  Span a, b;
  a.Text = "ab";
  b.Text = "cd";
  b.Color = {255, 0, 0, 255};
  text::Style st;
  st.Family = "Mono";
  st.Size = 10;
  std::shared_ptr<TextLayout> l = newTextLayout(*w.sys, "abcd", st, {a, b}, 0);
  const Color ink{0, 0, 255, 255};
  w.frame([&](Context& c) {
    Box(c).Size(100, 20).Draw([&](Painter& p, Rect) {
      p.TextLayout(nullptr, 0, 0, ink);
      p.TextLayout(l.get(), 0, 0, ink);
    });
  });
  // Each glyph has its run's colour.
  const scene::Scene& sc = *w.host().last;
  std::vector<std::pair<float, int>> shown;  // pen, 1 red or 2 ink
  for (const scene::Op& o : sc.Ops) {
    if (o.Kind != scene::KindGlyphs) continue;
    for (int32_t i = o.Start; i < o.End; i++) {
      const scene::Glyph& g = sc.Glyphs[size_t(i)];
      // Glyph X is one more than the pen position compared here, and 0 would mark a colour that is
      // neither red nor ink.
      shown.push_back({g.X - 1, g.Color == Color{255, 0, 0, 255} ? 1 : g.Color == ink ? 2 : 0});
    }
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::pair<float, int>>{{0, 2}, {5, 2}, {10, 1}, {15, 1}}));
}

TEST(TextLayout, InlineObjects) {
  Span before, object, after;
  before.Text = "ab";
  object.Text = "\uFFFC";
  object.ObjectWidth = 12;
  object.ObjectHeight = 6;
  object.ObjectDescent = 2;
  object.BaselineShift = 1;
  after.Text = "c";
  laid t("ab\uFFFCc", 0, {before, object, after});
  std::vector<TextObject> objs = t.l->Objects();
  ASSERT_EQ(objs.size(), 1u);
  float baseline = t.l->Lines()[0].Baseline;
  // The top lies shift 1 plus height 6 above the baseline, and the box is 6 plus descent 2 high.
  EXPECT_EQ(objs[0], (TextObject{2, Rect{10, baseline - 7, 12, 8}}));
  // Spans that do not spell the text are left out.
  laid plain("xy\uFFFCc", 0, {before, object, after});
  EXPECT_TRUE(plain.l->Objects().empty());
  // Four plain runes of 5 make 20; with the object's width of 12 it would be 27.
  EXPECT_EQ(plain.l->Size().first, 20);
}

}  // namespace
}  // namespace ruvo::ui
