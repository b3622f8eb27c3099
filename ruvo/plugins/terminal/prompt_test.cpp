/*
 * Checks how a mouse click on a shell prompt becomes arrow-key presses that move the cursor there.
 * The first table feeds hand-built rows straight to promptArrows, so the counting is tested
 * without a terminal. The fixture tests write escape sequences to a real 20 by 6 terminal and call
 * promptClick on it, so prompt marks, wrapping and scroll state come from the emulator. An empty
 * string means there is nothing to press, while a false result means the click was declined.
 */
#include "ruvo/plugins/terminal/prompt.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ruvo/plugins/terminal/load.h"
#include "ruvo/plugins/terminal/session_test_fixture.h"

namespace ruvo::plugins::terminal {
namespace {

using testutil::loadReal;

std::string times(const std::string& key, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += key;
  return out;
}

// A row of characters at consecutive columns from 0; '_' is a space.
promptRow text(const std::string& s, bool wrap = false) {
  promptRow r;
  for (size_t i = 0; i < s.size(); i++) {
    r.cols.push_back(int(i));
    // Trailing '_' cells keep their columns but stay outside end: "$ ab__" has six columns and end
    // 4.
    if (s[i] != '_') r.end = int(i) + 1;
  }
  r.wrap = wrap;
  return r;
}

TEST(PromptArrows, Table) {
  promptRow wide;  // "$ 一x": the wide character's spacer has no entry
  wide.cols = {0, 1, 2, 4};
  wide.end = 5;
  struct tc {
    const char* name;
    std::vector<promptRow> rows;
    int curX, curY, clickX, clickY;
    bool app;
    std::string want;
  };
  // Worked counts: from (4,1) to (2,0) over "$ abcd" and "efgh" is 4 presses on the lower row plus
  // 4 on the upper, 8 when the row wraps and 9 with a line break between them.
  const tc cases[] = {
      {"three left", {text("$ echo hello")}, 12, 0, 9, 0, false, times("\x1b[D", 3)},
      {"three left, application keys", {text("$ echo hello")}, 12, 0, 9, 0, true, times("\x1bOD", 3)},
      {"right", {text("$ echo hello")}, 2, 0, 7, 0, false, times("\x1b[C", 5)},
      {"same place", {text("$ echo hello")}, 4, 0, 4, 0, false, ""},
      {"past the end stops at the end", {text("$ echo hi_____")}, 2, 0, 13, 0, false, times("\x1b[C", 7)},
      {"cursor beyond the end raises the limit", {text("$ ab__")}, 6, 0, 2, 0, false, times("\x1b[D", 4)},
      {"wrapped row has no line break", {text("$ abcd", true), text("efgh")}, 4, 1, 2, 0, false,
       times("\x1b[D", 8)},
      {"line break counts one", {text("$ abcd"), text("efgh")}, 4, 1, 2, 0, false, times("\x1b[D", 9)},
      {"click below the cursor", {text("$ abcd"), text("efgh")}, 2, 0, 1, 1, false, times("\x1b[C", 6)},
      {"wide character is one press", {wide}, 5, 0, 2, 0, false, times("\x1b[D", 2)},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(promptArrows(c.rows, c.curX, c.curY, c.clickX, c.clickY, c.app), c.want);
  }
}

class PromptClick : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here ends SetUp, and gtest then skips the test body, so term is set in
    // each test that runs.
    ASSERT_FALSE(loadReal());
    auto t = vt::Terminal::New(20, 6, {});
    ASSERT_TRUE(t.ok());
    term = std::move(*t);
  }
  std::unique_ptr<vt::Terminal> term;
};

// A shell's marked prompt with a typed command, the cursor after "hello".
constexpr const char* kPrompt = "out\r\n\x1b]133;A\x07$ \x1b]133;B\x07" "echo hello world\x1b[6D";

TEST_F(PromptClick, MovesOnThePrompt) {
  term->Write(kPrompt);
  // "$ echo hello world" is 18 characters, and moving back 6 leaves column 12. A click at 4 then
  // needs 8 lefts, and one at 19 stops at the end, 6 rights away.
  ASSERT_EQ(term->Cursor(), (std::pair<int, int>{12, 1}));
  auto got = promptClick(*term, 4, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, times("\x1b[D", 8));
  got = promptClick(*term, 19, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, times("\x1b[C", 6));
  // Turns on application cursor keys, so the same move is now sent as ESC O D.
  term->Write("\x1b[?1h");
  got = promptClick(*term, 11, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "\x1bOD");
}

TEST_F(PromptClick, WrappedCommand) {
  // 2 + 25 characters on a 20-column grid: the command wraps onto row 2.
  term->Write("out\r\n\x1b]133;A\x07$ \x1b]133;B\x07" "echo abcdefghijklmnopqrst");
  // The first row holds 20 of the 27 characters and the next holds 7. Going back to column 2 is 7
  // + 18 = 25 presses, with none for the wrap.
  ASSERT_EQ(term->Cursor(), (std::pair<int, int>{7, 2}));
  auto got = promptClick(*term, 2, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, times("\x1b[D", 25));
  EXPECT_FALSE(promptClick(*term, 2, 0));
}

TEST_F(PromptClick, Declined) {
  struct tc {
    const char* name;
    const char* setup;
    int col, row;
  };
  const tc cases[] = {
      {"row above the block", kPrompt, 1, 0},
      {"row below the block", kPrompt, 1, 2},
      {"no prompt mark", "$ echo hello", 1, 0},
      {"alternate screen", "\x1b]133;A\x07$ \x1b[?1049h", 1, 0},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one terminal, so marks and the alternate screen must not carry over to the
    // next.
    term->Reset();
    term->Write(c.setup);
    EXPECT_FALSE(promptClick(*term, c.col, c.row));
  }
}

TEST_F(PromptClick, DeclinedWhenScrolledBack) {
  // Ten lines overflow the six rows, which gives ScrollBy some history to move into.
  for (int i = 0; i < 10; i++) term->Write("line\r\n");
  term->Write(kPrompt);
  // Shows that the click works at the bottom, so the refusal below comes from the scrolling alone.
  ASSERT_TRUE(promptClick(*term, 4, term->Cursor().second));
  term->ScrollBy(-2);
  ASSERT_FALSE(term->AtBottom());
  EXPECT_FALSE(promptClick(*term, 4, term->Cursor().second));
}

}  // namespace
}  // namespace ruvo::plugins::terminal
