// Shaping through the toolkit's text system with real fonts (DejaVu Sans,
// Noto Color Emoji).
#include <gtest/gtest.h>

#include "internal/selection/layout.h"

namespace nadro::selection {
namespace {

Block text(std::string t) {
  ui::Span s;
  s.Text = std::move(t);
  Block b;
  b.Spans.push_back(std::move(s));
  return b;
}

TEST(ShapePeer, EmojiFamilyIsOneGraphemeAndOneCluster) {
  systemShaper sh;
  // man ZWJ woman ZWJ girl, between two letters.
  ShapedPtr s = Shape(text("a\U0001F468\u200D\U0001F469\u200D\U0001F467b"), {.Font = "DejaVu Sans"}, sh);
  ASSERT_EQ(s->Len(), 7);
  ASSERT_EQ(s->clusters.size(), 3u);
  EXPECT_EQ(s->clusters[1].start, 1);
  EXPECT_EQ(s->clusters[1].end, 6);
  EXPECT_GT(s->clusters[1].adv, 0);
  std::vector<uint8_t> want = {1, 1, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(s->grapheme, want);
  LayoutPtr l = s->Wrap(0);
  // A hit inside the family snaps to one of its ends.
  for (float f : {0.3f, 0.7f}) {
    const box& b = l->Lines[0].boxes[1];
    int i = l->IndexAt(b.X + f * b.W, 5);
    EXPECT_TRUE(i == 1 || i == 6) << i;
  }
}

// Line and paragraph separators, NEL, VT and FF are shaped on the line
// they stand in and do not end it.
TEST(ShapePeer, SeparatorsStayOnTheLine) {
  systemShaper sh;
  for (std::string sep : {"\u2028", "\u2029", "\u0085", "\v", "\f"}) {
    SCOPED_TRACE(int(sep.back()));
    ShapedPtr s = Shape(text("ab" + sep + "cd"), {.Font = "DejaVu Sans"}, sh);
    LayoutPtr l = s->Wrap(0);
    ASSERT_EQ(l->Lines.size(), 1u);
    const Line& ln = l->Lines[0];
    EXPECT_EQ(ln.End, 5);
    ASSERT_EQ(ln.boxes.size(), 5u);
    // Logical order is kept: c and d lie right of a and b.
    for (size_t i = 0; i < ln.boxes.size(); i++) EXPECT_EQ(ln.boxes[i].Start, int(i));
    EXPECT_GT(ln.boxes[3].X, ln.boxes[1].X);
    EXPECT_GT(ln.boxes[4].X, ln.boxes[3].X);
    // The break after the separator is mandatory in UAX #14, but only LF and
    // CR end lines here: a narrow width wraps at opportunities, not there.
    bool mandatory = false;
    for (const lineBreak& b : s->breaks)
      if (b.at == 3) mandatory = b.mandatory;
    EXPECT_TRUE(mandatory);
  }
}

}  // namespace
}  // namespace nadro::selection
