/*
 * Writes text and control sequences into small terminals and checks the grid that results, through
 * resizes, scrolling, screen switches and render-state updates. Results are read with the
 * fixture's RowTrimmed, Plain and Cursor or straight from the C interface. Cursor pairs are column
 * then row, counted from zero, while positions inside escape sequences are row then column,
 * counted from one. The render-state tests follow a fixed order: begin and end an update, fetch
 * the row iterator, walk it, and clean only after the dirty flags have been read.
 */
#include <gtest/gtest.h>

#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

GhosttyTerminalScrollbar Scrollbar(const Term& t) {
  GhosttyTerminalScrollbar sb{};
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_SCROLLBAR, &sb);
  return sb;
}

// Returns the packed row word for viewport row y, found through a grid reference at column 0. The
// checks are EXPECT because ASSERT returns without a value and so cannot be used in a function
// that returns one.
GhosttyRow RowFlags(const Term& t, uint32_t y) {
  GhosttyGridRef ref{sizeof ref, nullptr, 0, 0};
  GhosttyPoint p{};
  p.tag = GHOSTTY_POINT_VIEWPORT;
  p.value.coordinate = {0, y};
  EXPECT_EQ(ghostty_terminal_grid_ref(t.t, p, &ref), 0);
  GhosttyRow row = 0;
  EXPECT_EQ(ghostty_grid_ref_row(&ref, &row), 0);
  return row;
}

TEST(Screen, ScrollbackIsBoundedInBytes) {
  Term t(80, 24);
  // In bytes, not rows: 64 KiB at about 1 KiB a row is about 64 rows, between the two bounds
  // checked below.
  size_t limit = 64 * 1024;
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_SCROLLBACK_LIMIT, &limit);
  for (int i = 0; i < 5000; ++i) t.Write("line " + std::to_string(i) + "\r\n");
  size_t rows = 0;
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS, &rows);
  // A full 80-column row costs about 1 KiB, so the cap leaves some tens of rows.
  EXPECT_GT(rows, 10u);
  EXPECT_LT(rows, 80u);
  // The scrollbar's total counts the scrollback and the 24 rows of the screen together.
  EXPECT_EQ(Scrollbar(t).total, rows + 24);
  // Every line ends in CR LF, so the cursor waits on an empty row 23 and the last text is one row
  // above it.
  EXPECT_EQ(t.RowTrimmed(22), "line 4999");

  // Compressing repacks the cold rows: more of them then fit.
  int32_t status = 0;
  ASSERT_EQ(ghostty_terminal_compress(t.t, nullptr, &status), 0);
  EXPECT_EQ(status, 1);
  for (int i = 0; i < 2000; ++i) t.Write("more " + std::to_string(i) + "\r\n");
  ghostty_terminal_compress(t.t, nullptr, &status);
  size_t after = 0;
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS, &after);
  // Repacked rows may let some more lines in, but the byte cap still has to hold after 2000
  // further lines, so growth is bounded at 60 rows.
  EXPECT_LE(after, rows + 60);

  size_t zero = 0;
  // Lowering the limit drops rows already held: the count falls to 0 with no further output.
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_SCROLLBACK_LIMIT, &zero);
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS, &rows);
  EXPECT_EQ(rows, 0u);
}

TEST(Screen, RowIdsStayWithTheirRowsWhileScrolling) {
  Term t(10, 3);
  GhosttyRenderState rs = nullptr;
  GhosttyRenderStateRowIterator it = nullptr;
  ghostty_render_state_new(nullptr, &rs);
  ghostty_render_state_row_iterator_new(nullptr, &it);
  // Runs one whole update and collects the first word of each row's ID from top to bottom. The
  // iterator is fetched again after each update, so the walk covers all rows anew.
  auto ids = [&] {
    std::vector<uint64_t> out;
    ghostty_render_state_begin_update(rs, t.t);
    ghostty_render_state_end_update(rs);
    ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &it);
    while (ghostty_render_state_row_iterator_next(it)) {
      GhosttyRenderStateRowId id{};
      ghostty_render_state_row_get(it, GHOSTTY_RENDER_STATE_ROW_DATA_ID, &id);
      out.push_back(id.bits[0]);
    }
    return out;
  };
  t.Write("a\r\nb\r\nc");
  auto before = ids();
  // A line feed on the last of three rows scrolls by one: rows a, b, c become b, c, d, so the IDs
  // of b and c must each appear one place higher.
  t.Write("\r\nd");
  auto after = ids();
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[1]);
  EXPECT_EQ(after[1], before[2]);
  // The row that enters at the bottom needs an ID of its own. It must not take over the one of the
  // row that just left the top.
  EXPECT_NE(after[2], before[0]);
  EXPECT_NE(after[2], before[2]);
  ghostty_render_state_row_iterator_free(it);
  ghostty_render_state_free(rs);
}

TEST(Screen, DirtyRowsAfterClean) {
  Term t(10, 4);
  GhosttyRenderState rs = nullptr;
  GhosttyRenderStateRowIterator it = nullptr;
  ghostty_render_state_new(nullptr, &rs);
  ghostty_render_state_row_iterator_new(nullptr, &it);
  // Returns the dirty flag of each row and stores the overall level through the pointer.
  auto update = [&](int32_t* level) {
    std::vector<bool> out;
    ghostty_render_state_begin_update(rs, t.t);
    ghostty_render_state_end_update(rs);
    ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_DIRTY, level);
    ghostty_render_state_get(rs, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &it);
    while (ghostty_render_state_row_iterator_next(it)) {
      bool d = false;
      ghostty_render_state_row_get(it, GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY, &d);
      out.push_back(d);
    }
    return out;
  };
  int32_t level = 0;
  // The first update has no earlier state to build on, so it counts as fully dirty.
  update(&level);
  EXPECT_EQ(level, GHOSTTY_RENDER_STATE_DIRTY_FULL);
  ghostty_render_state_clean(rs);
  // Row 3 counted from one is index 2. The cursor also leaves row 0 here, yet that row is not
  // marked: only the row whose cells changed is.
  t.Write("\x1b[3;1Hx");
  EXPECT_EQ(update(&level), (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(level, GHOSTTY_RENDER_STATE_DIRTY_PARTIAL);
  ghostty_render_state_clean(rs);
  // With no output since the clean, an update must find nothing to redraw.
  EXPECT_EQ(update(&level), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(level, GHOSTTY_RENDER_STATE_DIRTY_FALSE);
  t.Write("\x1b]11;rgb:10/20/30\x07");  // a new background repaints everything
  update(&level);
  EXPECT_EQ(level, GHOSTTY_RENDER_STATE_DIRTY_FULL);
  ghostty_render_state_row_iterator_free(it);
  ghostty_render_state_free(rs);
}

TEST(Screen, ReflowOnResize) {
  Term t(10, 4);
  // Fifteen characters at 10 columns fill row 0 and half of row 1 as one soft-wrapped line. Only
  // the CR LF before "xy" is a real line end, and reflow must keep it.
  t.Write("0123456789abcde\r\nxy");
  ASSERT_EQ(ghostty_terminal_resize(t.t, 5, 4, 8, 16), 0);
  // The wrapped line rewraps at 5; the cursor stays after "xy".
  EXPECT_EQ(t.Plain(false), "01234\n56789\nabcde\nxy");
  EXPECT_EQ(t.Cursor(), (std::pair<int, int>{2, 3}));
  // At 20 columns the long line fits on one row, so "xy" rises from row 3 to row 1 and the cursor
  // goes with it.
  ASSERT_EQ(ghostty_terminal_resize(t.t, 20, 4, 8, 16), 0);
  EXPECT_EQ(t.Plain(false), "0123456789abcde\nxy");
  EXPECT_EQ(t.RowTrimmed(0), "0123456789abcde");
  EXPECT_EQ(t.Cursor(), (std::pair<int, int>{2, 1}));
}

TEST(Screen, ReflowKeepsWideCharactersWhole) {
  Term t(6, 3);
  t.Write("ab\xe4\xb8\x80\xe4\xb8\x80" "c");  // a b 一 一 c: 7 columns, wraps
  // At 3 columns "ab" plus a character two columns wide would need 4. Each wide character
  // therefore starts a row, and "c" fills the third column beside the second one.
  ASSERT_EQ(ghostty_terminal_resize(t.t, 3, 3, 8, 16), 0);
  // "ab" fits; the first 一 does not fit in one column and moves to the next row.
  EXPECT_EQ(t.Plain(false), "ab\n\xe4\xb8\x80\n\xe4\xb8\x80" "c");
  // Plain(true) joins soft-wrapped rows. The column left empty after "ab" is padding from the wrap
  // and must not come out as a space.
  EXPECT_EQ(t.Plain(true), "ab\xe4\xb8\x80\xe4\xb8\x80" "c");
}

TEST(Screen, ReflowKeepsTheCursorOnTheRightHalfOfAWideCharacter) {
  Term t(6, 4);
  t.Write("abcde\xe4\xb8\x80\r\nxy\x1b[2;2H");  // 一 wraps to row 1; the cursor is on its right half
  ASSERT_EQ(ghostty_terminal_resize(t.t, 10, 4, 8, 16), 0);
  // At 10 columns the wide character follows "abcde" and covers columns 5 and 6. The cursor was on
  // its right half, so it belongs on 6, not 5.
  EXPECT_EQ(t.Cursor(), (std::pair<int, int>{6, 0}));
  EXPECT_EQ(t.RowTrimmed(0), "abcde\xe4\xb8\x80");
}

TEST(Screen, PullBackOnGrow) {
  Term t(10, 3);
  // Five lines on three rows put "1" and "2" into the scrollback. Growing to five rows brings both
  // back, which moves the cursor from row 2 to row 4.
  t.Write("1\r\n2\r\n3\r\n4\r\n5");
  ASSERT_EQ(ghostty_terminal_resize(t.t, 10, 5, 8, 16), 0);
  EXPECT_EQ(t.RowTrimmed(0), "1");
  EXPECT_EQ(t.Cursor().second, 4);
  // Shrinking goes the other way: lines leave at the top, so the cursor's line stays visible.
  ASSERT_EQ(ghostty_terminal_resize(t.t, 10, 2, 8, 16), 0);
  EXPECT_EQ(t.RowTrimmed(0), "4");
  EXPECT_EQ(t.RowTrimmed(1), "5");

  Term u(10, 3);
  bool off = false;
  // With pull-back off, the scrollback stays where it is and the new rows are added blank at the
  // bottom, so neither "3" nor the cursor moves.
  ghostty_terminal_set(u.t, GHOSTTY_TERMINAL_OPT_RESIZE_PULL_BACK, &off);
  u.Write("1\r\n2\r\n3\r\n4\r\n5");
  ghostty_terminal_resize(u.t, 10, 5, 8, 16);
  EXPECT_EQ(u.RowTrimmed(0), "3");
  EXPECT_EQ(u.Cursor().second, 2);
}

// A cursor saved before a resize comes back on the character it was saved
// on: moved with its line where lines rewrap, clamped to the new size, on
// either screen, whichever of DECSC, CSI s or 1049 saved it. `row` is the
// cursor's row after an X is printed where the cursor came back.
TEST(Screen, SavedCursorSurvivesResize) {
  // `before` is written at cols by rows, then comes the resize, then `restore`. For example, 25
  // characters take three rows at 10 columns but two at 20, so a cursor saved after "xy" on row 3
  // comes back on row 2.
  struct Case {
    const char* name;
    uint16_t cols, rows;
    std::string before;
    uint16_t newCols, newRows;
    std::string restore;
    std::pair<int, int> cursor;
    std::string row;
  } cases[] = {
      {"DECSC, narrower", 20, 8, "l1\r\nl2\r\nl3\r\nab\x1b" "7", 16, 8, "\x1b" "8", {2, 3}, "abX"},
      {"CSI s, narrower", 20, 8, "l1\r\nl2\r\nl3\r\nab\x1b[s", 16, 8, "\x1b[u", {2, 3}, "abX"},
      {"DECSC, wider: the line above unwraps", 10, 8, "0123456789abcdefghijKLMNO\r\nxy\x1b" "7\r\nmore", 20, 8, "\x1b" "8",
       {2, 2}, "xyX"},
      {"CSI s, narrower: the line above wraps", 20, 8, "0123456789abcdefghijKLMNO\r\nxy\x1b[s\r\nmore", 10, 8, "\x1b[u",
       {2, 3}, "xyX"},
      {"DECSC past the end of its line, clamped", 20, 8, "abc\x1b[1;15H\x1b" "7\x1b[3;1H", 10, 8, "\x1b" "8", {9, 0},
       "abc      X"},
      {"DECSC on the right half of a wide character", 6, 4, "abcde\xe4\xb8\x80\x1b[2;2H\x1b" "7\x1b[4;1H", 10, 4, "\x1b" "8",
       {6, 0}, "abcde X"},
      {"DECSC, fewer columns and rows", 20, 8, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\nxy\x1b" "7\x1b[1;1H", 10, 4, "\x1b" "8", {2, 3},
       "xyX"},
      {"DECSC, rows only", 20, 8, "l1\r\nl2\r\nab\x1b" "7\r\nl4", 20, 6, "\x1b" "8", {2, 2}, "abX"},
      {"1049, wider: the line above unwraps", 10, 8, "0123456789abcdefghijKLMNO\r\nxy\x1b[?1049h\x1b[2J\x1b[Halt", 20, 8,
       "\x1b[?1049l", {2, 2}, "xyX"},
      {"1049, narrower: the line above wraps", 20, 8, "0123456789abcdefghijKLMNO\r\nxy\x1b[?1049h\x1b[2J\x1b[Halt", 10, 8,
       "\x1b[?1049l", {2, 3}, "xyX"},
      {"DECSC on the alternate screen", 20, 8, "\x1b[?1049h\x1b[3;5Hab\x1b" "7\x1b[H", 16, 8, "\x1b" "8", {6, 2}, "    abX"},
      {"CSI s on the alternate screen, clamped", 20, 8, "\x1b[?1049h\x1b[6;15H\x1b[s\x1b[H", 10, 8, "\x1b[u", {9, 5},
       "         X"},
  };
  for (auto& c : cases) {
    Term t(c.cols, c.rows);
    t.Write(c.before);
    ASSERT_EQ(ghostty_terminal_resize(t.t, c.newCols, c.newRows, 8, 16), 0) << c.name;
    t.Write(c.restore);
    EXPECT_EQ(t.Cursor(), c.cursor) << c.name;
    // The cursor is checked before this write because printing moves it. Where it came back on the
    // right half of a wide character, X destroys the whole character and leaves a blank in its
    // left half: "abcde X".
    t.Write("X");
    EXPECT_EQ(t.RowTrimmed(c.cursor.second), c.row) << c.name;
  }
}

// Lines scrolled off a region that starts at the first row go into the
// scrollback of the primary screen; rows below the region stay. A region
// starting lower, or the alternate screen, keeps nothing.
TEST(Screen, ScrollRegionAtTheTopKeepsItsLines) {
  // As a package manager draws: a progress line kept on the last row under
  // a region above it, redrawn after every line of its log.
  auto progress = [](const std::string& setup, int lines) {
    // Setting a scroll region moves the cursor home, so it is saved before and restored after. Row
    // 6 lies outside the region 1;5 and does not scroll with it.
    std::string s = setup + "\x1b" "7\x1b[1;5r\x1b" "8";
    // Each log line scrolls the region once the cursor is on its last row. After "$ install" and
    // nine log lines the cursor sits on the blank fifth row with "log 6" to "log 9" above it, so
    // the six earlier lines are in the history.
    for (int i = 1; i <= lines; ++i)
      s += "log " + std::to_string(i) + "\r\n\x1b" "7\x1b[6;1H\x1b[42mProgress: " + std::to_string(i * 10) + "%\x1b[m\x1b[K\x1b" "8";
    return s;
  };
  struct Case {
    const char* name;
    std::string stream;
    // Oldest line first, the same order in which history row 0 upwards is read below.
    std::vector<std::string> history;
    std::vector<std::string> screen;
  } cases[] = {
      {"region 1;5 on the primary screen", progress("$ install\r\n", 9),
       {"$ install", "log 1", "log 2", "log 3", "log 4", "log 5"},
       {"log 6", "log 7", "log 8", "log 9", "", "Progress: 90%"}},
      {"SU in a region 1;4", "a\r\nb\r\nc\r\nd\r\ne\r\nstatus\x1b[1;4r\x1b[2S",
       {"a", "b"},
       {"c", "d", "", "", "e", "status"}},
      {"region 2;5", "top\x1b[2;5r\x1b[5;1Hx\r\ny\r\nz\r\n",
       {},
       {"top", "x", "y", "z", "", ""}},
      {"region 1;5 on the alternate screen", progress("\x1b[?1049h", 9),
       {},
       {"log 6", "log 7", "log 8", "log 9", "", "Progress: 90%"}},
  };
  for (auto& c : cases) {
    Term t(20, 6);
    t.Write(c.stream);
    // The count also bounds the loop over history rows, so a case that keeps nothing compares an
    // empty list.
    size_t rows = 0;
    ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS, &rows);
    std::vector<std::string> history, screen;
    for (size_t y = 0; y < rows; ++y) history.push_back(t.RowTrimmed(static_cast<int>(y), GHOSTTY_POINT_HISTORY));
    for (int y = 0; y < 6; ++y) screen.push_back(t.RowTrimmed(y));
    EXPECT_EQ(history, c.history) << c.name;
    EXPECT_EQ(screen, c.screen) << c.name;
  }
}

TEST(Screen, SemanticPromptMarksPerRow) {
  Term t(20, 6);
  // The prompt opened by A is still open when the text moves to row 1, so that row is a
  // continuation. Row 2 is command output and has no mark, and the second A starts a new prompt on
  // row 3.
  t.Write("\x1b]133;A\x07$ ls \\\r\n> -l\x1b]133;B\x07\r\n\x1b]133;C\x07out\r\n\x1b]133;D;0\x07\x1b]133;A\x07$ ");
  // Reads the mark straight from bits 1 to 3 of the row word. Row 0 is read through
  // ghostty_row_get instead, which checks that accessor too.
  auto prompt = [&](uint32_t y) { return static_cast<int>((RowFlags(t, y) >> 1) & 7); };
  int32_t v = -1;
  ASSERT_EQ(ghostty_row_get(RowFlags(t, 0), GHOSTTY_ROW_DATA_SEMANTIC_PROMPT, &v), 0);
  EXPECT_EQ(v, GHOSTTY_ROW_SEMANTIC_PROMPT);
  EXPECT_EQ(prompt(1), GHOSTTY_ROW_SEMANTIC_PROMPT_CONTINUATION);
  EXPECT_EQ(prompt(2), 0);
  EXPECT_EQ(prompt(3), GHOSTTY_ROW_SEMANTIC_PROMPT);
  // An explicit mark with k=s replaces the one row 0 already had.
  t.Write("\x1b[1;1H\x1b]133;P;k=s\x07");
  EXPECT_EQ(prompt(0), GHOSTTY_ROW_SEMANTIC_PROMPT_CONTINUATION);
}

TEST(Screen, HyperlinksPerCell) {
  Term t(20, 2);
  t.Write("a\x1b]8;id=1;https://example.com/x\x1b\\link\x1b]8;;\x1b\\b");
  // Gives the link of the cell at column x in row 0, or an empty string when the lookup returns an
  // error, as it does for a cell without a link.
  auto uri = [&](uint16_t x) {
    GhosttyGridRef ref{sizeof ref, nullptr, 0, 0};
    GhosttyPoint p{};
    p.tag = GHOSTTY_POINT_VIEWPORT;
    p.value.coordinate = {x, 0};
    ghostty_terminal_grid_ref(t.t, p, &ref);
    uint8_t buf[64];
    size_t n = 0;
    if (ghostty_grid_ref_hyperlink_uri(&ref, buf, sizeof buf, &n) != 0) return std::string();
    return std::string(reinterpret_cast<char*>(buf), n);
  };
  // "a" is column 0, "link" covers 1 to 4 and "b" is 5, so the checks sit on both sides of each
  // edge of the link.
  EXPECT_EQ(uri(0), "");
  EXPECT_EQ(uri(1), "https://example.com/x");
  EXPECT_EQ(uri(4), "https://example.com/x");
  EXPECT_EQ(uri(5), "");
}

TEST(Screen, AlternateScreenKeepsPrimary) {
  Term t(10, 3);
  t.Write("main\x1b[?1049h\x1b[2J\x1b[Halt");
  int32_t active = 0;
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN, &active);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(t.RowTrimmed(0), "alt");
  // Leaving through 1049 brings back the cursor as well as the text: column 4, just after "main".
  t.Write("\x1b[?1049l");
  EXPECT_EQ(t.RowTrimmed(0), "main");
  EXPECT_EQ(t.Cursor(), (std::pair<int, int>{4, 0}));
}

// Where the cursor is after leaving the alternate screen: 47 and 1047 keep it
// where the alternate screen left it (not the one saved by DECSC at 3;5, nor
// the main screen's at 1;1); 1048 and 1049 restore the one saved on entry.
TEST(Screen, LeavingTheAlternateScreenMovesTheCursorOnlyWhenItSaved) {
  struct Case {
    int mode;
    std::pair<int, int> cursor;
  } cases[] = {{47, {7, 5}}, {1047, {7, 5}}, {1048, {0, 0}}, {1049, {0, 0}}};
  for (auto& c : cases) {
    Term t(10, 8);
    std::string m = std::to_string(c.mode);
    // The position 6;8 is {7, 5} in the cursor's own order. 1049 saves the cursor at 1;1 on entry,
    // after the DECSC at 3;5, so its way back leads to {0, 0} and not {4, 2}.
    t.Write("\x1b[3;5H\x1b" "7\x1b[1;1H\x1b[?" + m + "h\x1b[6;8H\x1b[?" + m + "l");
    EXPECT_EQ(t.Cursor(), c.cursor) << c.mode;
  }
}

TEST(Screen, ViewportScrollsThroughScrollback) {
  Term t(10, 2);
  // Two rows hold "3" and "4", which leaves "1" and "2" in the scrollback.
  t.Write("1\r\n2\r\n3\r\n4");
  GhosttyTerminalScrollViewport up{};
  up.tag = GHOSTTY_SCROLL_VIEWPORT_TOP;
  ghostty_terminal_scroll_viewport(t.t, up);
  EXPECT_EQ(t.RowTrimmed(0), "1");
  bool bottom = true;
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_VIEWPORT_AT_BOTTOM, &bottom);
  EXPECT_FALSE(bottom);
  t.Write("\r\n5");  // output does not move a scrolled-back viewport
  EXPECT_EQ(t.RowTrimmed(0), "1");
  GhosttyTerminalScrollViewport row{};
  row.tag = GHOSTTY_SCROLL_VIEWPORT_DELTA;
  // A positive delta moves towards the newest output: two rows down from "1" puts "3" at the top.
  row.value.delta = 2;
  ghostty_terminal_scroll_viewport(t.t, row);
  EXPECT_EQ(t.RowTrimmed(0), "3");
  up.tag = GHOSTTY_SCROLL_VIEWPORT_BOTTOM;
  ghostty_terminal_scroll_viewport(t.t, up);
  EXPECT_EQ(t.RowTrimmed(1), "5");
}

}  // namespace
