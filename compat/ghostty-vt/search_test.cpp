/*
 * Runs a text search over a small terminal and checks how many matches it finds, where they are
 * and in which order they are selected. The fixture ties one search to one terminal, and Find sets
 * the text and expects a single tick to complete it. When output arrives later, a feed and another
 * tick come before the total is read again. Where turns a match into plain coordinates that can be
 * compared.
 */
#include <gtest/gtest.h>

#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

struct Found {
  uint32_t y0, x0, y1, x1;  // screen rows
  bool operator==(const Found&) const = default;
};

// Both ends are inclusive. Rows count from the top of the scrollback, so a match keeps its number
// while the screen scrolls, as long as no old rows are dropped.
Found Where(GhosttyTerminal t, const GhosttySelection& s) {
  GhosttyPointCoordinate a{}, b{};
  EXPECT_EQ(ghostty_terminal_point_from_grid_ref(t, &s.start, GHOSTTY_POINT_SCREEN, &a), 0);
  EXPECT_EQ(ghostty_terminal_point_from_grid_ref(t, &s.end, GHOSTTY_POINT_SCREEN, &b), 0);
  return {a.y, a.x, b.y, b.x};
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ghostty_search_new(nullptr, &s, t.t), 0); }
  // The search was created on t, so it is freed here, while t still exists: members are destroyed
  // after TearDown.
  void TearDown() override { ghostty_search_free(s); }
  void Find(std::string_view text) {
    GhosttyString str{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    ASSERT_EQ(ghostty_search_set(s, GHOSTTY_SEARCH_OPT_TEXT, &str), 0);
    int32_t status = 0;
    ASSERT_EQ(ghostty_search_tick(s, &status), 0);
    EXPECT_EQ(status, GHOSTTY_SEARCH_STATUS_COMPLETE);
  }
  size_t Total() {
    size_t n = 0;
    ghostty_search_get(s, GHOSTTY_SEARCH_DATA_TOTAL, &n);
    return n;
  }
  Term t{10, 3};
  GhosttySearch s = nullptr;
};

TEST_F(Search, CaseInsensitiveAcrossSoftWraps) {
  t.Write("find ERROR here\r\nerror\r\nx");  // " here" wraps onto row 1
  Find("error");
  ASSERT_EQ(Total(), 2u);
  // Seven x and "ERR" fill row 4 to column 9, so "OR" lands on row 5, columns 0 and 1. That gives
  // {4, 7, 5, 1}.
  t.Write("\r\nxxxxxxxERR");
  t.Write("OR");  // the new match wraps across rows
  int32_t status = 0;
  ghostty_search_feed(s);
  ghostty_search_tick(s, &status);
  ASSERT_EQ(Total(), 3u);

  // Selecting walks from the newest match upwards, and wraps around.
  std::vector<Found> seen;
  // Three matches and four steps: the last step shows the wrap back to the newest.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(ghostty_search_set(s, GHOSTTY_SEARCH_OPT_SELECT_NEXT, nullptr), 0);
    GhosttySelection m{};
    m.size = sizeof m;
    ASSERT_EQ(ghostty_search_get(s, GHOSTTY_SEARCH_DATA_SELECTED_MATCH, &m), 0);
    seen.push_back(Where(t.t, m));
  }
  EXPECT_EQ(seen[0], (Found{4, 7, 5, 1}));
  EXPECT_EQ(seen[1], (Found{2, 0, 2, 4}));
  EXPECT_EQ(seen[2], (Found{0, 5, 0, 9}));
  EXPECT_EQ(seen[3], seen[0]);
  Find("Ümlaut");
  EXPECT_EQ(Total(), 0u);
}

TEST_F(Search, ViewportMatchesAskForRoom) {
  t.Write("ab ab\r\nab");
  Find("AB");
  // With no room, the call fails but still reports in len how many entries are needed, so the
  // caller can size the buffer and ask again.
  GhosttySelectionBuffer buf{nullptr, 0, 0};
  EXPECT_EQ(ghostty_search_get(s, GHOSTTY_SEARCH_DATA_VIEWPORT_MATCHES, &buf), GHOSTTY_OUT_OF_SPACE);
  EXPECT_EQ(buf.len, 3u);
  std::vector<GhosttySelection> room(3);
  for (auto& r : room) r.size = sizeof r;
  buf = {room.data(), room.size(), 0};
  EXPECT_EQ(ghostty_search_get(s, GHOSTTY_SEARCH_DATA_VIEWPORT_MATCHES, &buf), 0);
  EXPECT_EQ(buf.len, 3u);
  EXPECT_EQ(Where(t.t, room[2]), (Found{1, 0, 1, 1}));
}

TEST_F(Search, ScrollNoneLeavesTheViewport) {
  // Ten lines on three rows leave "needle" in the scrollback, so showing the selected match would
  // have to move the viewport off the bottom.
  for (int i = 0; i < 10; ++i) t.Write(i == 1 ? "needle\r\n" : "hay\r\n");
  int32_t none = GHOSTTY_SEARCH_SCROLL_NONE;
  ghostty_search_set(s, GHOSTTY_SEARCH_OPT_SCROLL, &none);
  Find("needle");
  ASSERT_EQ(ghostty_search_set(s, GHOSTTY_SEARCH_OPT_SELECT_NEXT, nullptr), 0);
  bool bottom = false;
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_VIEWPORT_AT_BOTTOM, &bottom);
  EXPECT_TRUE(bottom);
}

}  // namespace
