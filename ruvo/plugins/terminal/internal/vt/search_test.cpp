/*
 * Runs searches and pointer gestures against a real terminal of 12 columns and 5 rows, and checks
 * the results as selected text or viewport positions. The text helper sets the selection on the
 * shared term to read it back, so each check of a selection replaces the one before. In the
 * gesture test the steps build on each other, as press times and drag state carry over.
 */
#include "ruvo/plugins/terminal/internal/vt/search.h"

#include <gtest/gtest.h>

#include "ruvo/plugins/terminal/internal/vt/testing.h"

namespace ruvo::plugins::terminal::vt {
namespace {

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::LoadReal();
    auto t = Terminal::New(12, 5, {});
    ASSERT_TRUE(t.ok());
    term = std::move(*t);
    term->SetScrollback(1000);
  }
  // The text a selection covers.
  std::string text(const std::pair<Selection, bool>& s) {
    // A marker keeps a missing selection apart from one that covers no text.
    if (!s.second) return "<none>";
    term->SetSelection(&s.first);
    return term->SelectionText().first;
  }
  std::unique_ptr<Terminal> term;
};

TEST_F(SearchTest, MatchesInTheViewport) {
  // This makes eight rows, of which the viewport shows the last five. The first foo sits in
  // scrollback, so the total is 4 but only 3 matches are visible.
  term->Write("foo early\r\n\r\n\r\n\r\n\r\n\r\nfoo bar foo\r\nx foo");
  auto s = Search::New(*term);
  ASSERT_TRUE(s.ok());
  (*s)->SetText("foo");
  while ((*s)->Tick() != SearchComplete) {
  }
  EXPECT_EQ((*s)->Status(), SearchComplete);
  EXPECT_EQ((*s)->Total(), 4u);

  std::vector<Selection> buf;
  auto& got = (*s)->ViewportMatches(buf);
  ASSERT_EQ(got.size(), 3u);
  const Selection* array = buf.data();
  std::vector<std::tuple<int, int, bool>> where;
  for (const Selection& m : got) where.push_back(term->ViewportPoint(m.start));
  EXPECT_EQ(where, (std::vector<std::tuple<int, int, bool>>{{0, 3, true}, {8, 3, true}, {2, 4, true}}));
  (*s)->ViewportMatches(buf);
  EXPECT_EQ(buf.data(), array);  // the array is reused
  EXPECT_EQ(buf.size(), 3u);

  EXPECT_TRUE((*s)->Select(false));
  auto [index, ok] = (*s)->Selected();
  EXPECT_TRUE(ok);
  EXPECT_EQ(text((*s)->SelectedMatch()), "foo");
  // Two steps forward and one back must land on the first index again.
  EXPECT_TRUE((*s)->Select(false));
  EXPECT_NE((*s)->Selected().first, index);
  EXPECT_TRUE((*s)->Select(true));
  EXPECT_EQ((*s)->Selected().first, index);
  // The search never scrolls the viewport by itself.
  EXPECT_TRUE(term->AtBottom());

  (*s)->SetText("");
  while ((*s)->Tick() != SearchComplete) {
  }
  EXPECT_EQ((*s)->Total(), 0u);
  EXPECT_TRUE((*s)->ViewportMatches(buf).empty());
}

TEST_F(SearchTest, Gestures) {
  term->Write("hello brave world\r\nsecond line");  // "hello brave " wraps onto "world"
  auto g = Gesture::New(500000000, 5);
  ASSERT_TRUE(g.ok());
  auto press = [&](int x, int y, uint64_t time) {
    // Cells are 10 by 20 units here, and adding 5 puts the pointer inside the cell: column 7 gives
    // x = 75.
    return text((*g)->Press(*term, term->CellAt(x, y).first, x * 10.0 + 5, y * 20.0 + 5, time));
  };
  Geometry geo{12, 10, 0, 100};
  auto drag = [&](int x, int y) {
    return text((*g)->Drag(*term, term->CellAt(x, y).first, x * 10.0 + 5, y * 20.0 + 5, geo, false));
  };
  // Three presses on one spot, 1000 ns apart, select nothing, then the word, then the whole
  // wrapped line. The next comes 600 ms later, beyond the 500 ms interval, and counts as a first
  // press.
  EXPECT_EQ(press(7, 0, 1000), "<none>");
  EXPECT_EQ(press(7, 0, 2000), "brave");
  EXPECT_EQ(press(7, 0, 3000), "hello brave world");
  EXPECT_EQ(press(7, 0, 3000 + 600000000), "<none>");

  (*g)->Release(*term, nullptr);
  EXPECT_FALSE((*g)->Dragged(*term));
  press(1, 0, 2000000000);
  EXPECT_EQ(drag(4, 0), "ello");
  // The first line wraps softly, so its two rows join without a line break; only the real one
  // before "second" appears.
  EXPECT_EQ(drag(2, 2), "ello brave world\nsec");
  EXPECT_TRUE((*g)->Dragged(*term));
  // Below the grid: autoscroll downwards, then a tick at a negative cell.
  (*g)->Drag(*term, term->CellAt(2, 4).first, 25, 500, geo, false);
  EXPECT_EQ((*g)->Autoscroll(*term), 1);
  auto tick = (*g)->Tick(*term, -3, -1, 5, -10, Geometry{0, 0, -4, 0}, false);
  EXPECT_TRUE(tick.second);
  (*g)->Release(*term, nullptr);
  EXPECT_EQ((*g)->Autoscroll(*term), 0);
  (*g)->Reset(*term);
  EXPECT_FALSE((*g)->Dragged(*term));
  (*g)->Free(term.get());
}

}  // namespace
}  // namespace ruvo::plugins::terminal::vt
