/*
 * Feeds escape sequences to a terminal and checks what comes back: reply bytes gathered in the
 * fixture's replies string, callback calls recorded in a Seen, and mode state read through the C
 * interface. The callbacks are plain functions passed as untyped pointers, so they reach the
 * running test's record through one global pointer, which SetUp aims at the fixture before it
 * registers them. The size and colour-scheme callbacks are not part of SetUp; the test that wants
 * them registers them itself.
 */
#include <gtest/gtest.h>

#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

// The vectors keep the order of calls so a test can compare a whole sequence at once. dark is the
// exception: it is input that Scheme reads, not a record of a call.
struct Seen {
  std::vector<bool> holds;
  std::vector<std::pair<std::string, std::string>> notes;
  std::vector<std::pair<int, int>> progress;
  int bells = 0, titles = 0, pwds = 0;
  bool dark = true;
};
// The callbacks dereference this without a null check, so it must be set before any of them can
// run.
Seen* seen = nullptr;

bool Hold(GhosttyTerminal, void*, bool on) { return seen->holds.push_back(on), false; }
bool Bell(GhosttyTerminal, void*) { return ++seen->bells, false; }
bool Title(GhosttyTerminal, void*) { return ++seen->titles, false; }
bool Pwd(GhosttyTerminal, void*) { return ++seen->pwds, false; }
// The order is rows, columns, cell width, cell height, as the replies to 18t and 16t show.
bool Size(GhosttyTerminal, void*, GhosttySizeReportSize* s) {
  *s = {30, 100, 9, 18};
  return true;
}
bool Scheme(GhosttyTerminal, void*, int32_t* dark) {
  *dark = seen->dark ? 1 : 0;
  return true;
}
bool Notify(GhosttyTerminal, void*, const GhosttyTerminalDesktopNotification* n) {
  seen->notes.emplace_back(std::string(reinterpret_cast<const char*>(n->title.ptr), n->title.len),
                           std::string(reinterpret_cast<const char*>(n->body.ptr), n->body.len));
  return false;
}
// A report that carries no percentage arrives with progress -1, as "9;4;0" does below.
bool Progress(GhosttyTerminal, void*, const GhosttyTerminalProgressReport* p) {
  seen->progress.emplace_back(p->state, p->progress);
  return false;
}

class Replies : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &s;
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_RENDER_HOLD, reinterpret_cast<const void*>(&Hold));
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_BELL, reinterpret_cast<const void*>(&Bell));
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_TITLE_CHANGED, reinterpret_cast<const void*>(&Title));
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_PWD_CHANGED, reinterpret_cast<const void*>(&Pwd));
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_DESKTOP_NOTIFICATION, reinterpret_cast<const void*>(&Notify));
    ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_PROGRESS_REPORT, reinterpret_cast<const void*>(&Progress));
  }
  Term t{80, 24};
  Seen s;
};

// In the mode replies 1 means set, 2 reset and 0 not recognised. A colour channel of eight bits is
// widened to sixteen by repeating it, so 12/34/56 reads back as 1212/3434/5656, and the reply ends
// with the terminator the query used, BEL or ST.
TEST_F(Replies, Queries) {
  struct Case {
    const char* in;
    const char* reply;
  } cases[] = {
      {"\x1b[c", "\x1b[?62;22c"},
      {"\x1b[>c", "\x1b[>1;10;0c"},
      {"\x1b[=c", "\x1bP!|00000000\x1b\\"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
      {"\x1b[?2004$p", "\x1b[?2004;2$y"},
      {"\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
      {"\x1b[?9999$p", "\x1b[?9999;0$y"},
      {"\x1b[4$p", "\x1b[4;2$y"},
      {"\x1b[?1004h\x1b[?1004$p", "\x1b[?1004;1$y"},
      {"\x1b[?2027$p", "\x1b[?2027;2$y"},
      {"\x1b[?5522$p", "\x1b[?5522;2$y"},
      {"\x1b[18t", "\x1b[8;24;80t"},  // no size callback: the grid itself
      {"\x1b[?u", "\x1b[?0u"},
      {"\x1b[>5u\x1b[?u", "\x1b[?5u"},
      {"\x1b]4;1;?\x07", "\x1b]4;1;rgb:cccc/6666/6666\x07"},
      {"\x1b]10;rgb:12/34/56\x1b\\\x1b]10;?\x1b\\", "\x1b]10;rgb:1212/3434/5656\x1b\\"},
      {"\x1b[?996n", ""},  // no colour-scheme callback: unanswered
  };
  // A fresh terminal for each case keeps a mode set by one from changing the next, and has none of
  // the callbacks SetUp registers on t.
  for (auto& c : cases) {
    Term u(80, 24);
    u.Write(c.in);
    EXPECT_EQ(u.replies, c.reply) << c.in;
  }
}

TEST_F(Replies, CallbacksAnswerSizeAndScheme) {
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_SIZE_REPORT, reinterpret_cast<const void*>(&Size));
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_COLOR_SCHEME, reinterpret_cast<const void*>(&Scheme));
  t.Write("\x1b[18t\x1b[14t\x1b[16t\x1b[?996n");
  s.dark = false;
  t.Write("\x1b[?996n");
  // The callback's 30 by 100 wins over the 80x24 grid. In pixels that is 30 * 18 = 540 high and
  // 100 * 9 = 900 wide. The scheme is asked for again at each query, so the change to dark shows
  // in the second answer.
  EXPECT_EQ(t.replies, "\x1b[8;30;100t\x1b[4;540;900t\x1b[6;18;9t\x1b[?997;1n\x1b[?997;2n");
}

TEST_F(Replies, EffectsOfOutput) {
  // The second 2026h changes nothing, so it must not call Hold again: two entries, not three.
  t.Write("\x1b[?2026h\x1b[?2026h\x1b[?2026l");
  EXPECT_EQ(s.holds, (std::vector<bool>{true, false}));
  t.Write("\x07\x1b]0;hello\x07\x1b]7;file://host/tmp\x1b\\");
  EXPECT_EQ(s.bells, 1);
  EXPECT_EQ(s.titles, 1);
  EXPECT_EQ(s.pwds, 1);
  // OSC 9 has only a body, so its title is empty, while OSC 777 gives both. OSC 9 followed by 4 is
  // a progress report and must not show up among the notes.
  t.Write("\x1b]9;done\x07\x1b]777;notify;Build;ok\x07\x1b]9;4;1;42\x07\x1b]9;4;0\x07");
  EXPECT_EQ(s.notes, (std::vector<std::pair<std::string, std::string>>{{"", "done"}, {"Build", "ok"}}));
  EXPECT_EQ(s.progress, (std::vector<std::pair<int, int>>{{1, 42}, {0, -1}}));
  t.Write("\x1b]2;bad\x01title\x07");  // control characters never reach a collected string
  GhosttyString title{};
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_TITLE, &title);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(title.ptr), title.len), "badtitle");
}

TEST_F(Replies, ModesThroughTheInterface) {
  GhosttyTerminalModeConfig on{2027, true};
  ghostty_terminal_set(t.t, GHOSTTY_TERMINAL_OPT_MODE_DEFAULT, &on);
  // The new default applies at once, before any reset.
  EXPECT_TRUE(t.Mode(2027));
  t.Write("\x1b[?2027l");
  EXPECT_FALSE(t.Mode(2027));
  t.Write("\x1b" "c");  // a reset restores the defaults
  EXPECT_TRUE(t.Mode(2027));
  t.Write("\x1b[?1000h\x1b[?1006h");
  bool tracking = false;
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_MOUSE_TRACKING, &tracking);
  EXPECT_TRUE(tracking);
  t.Write("\x1b[?1003h");  // one tracking mode at a time
  EXPECT_FALSE(t.Mode(1000));
  EXPECT_TRUE(t.Mode(1003));
  // 1006 picks how mouse events are encoded and is not a tracking mode, so switching from 1000 to
  // 1003 leaves it on.
  EXPECT_TRUE(t.Mode(1006));
}

}  // namespace
