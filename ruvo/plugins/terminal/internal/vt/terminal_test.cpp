/*
 * Drives a Terminal by writing escape sequences into it and checking what comes back through its
 * callbacks and its queries. The fixture loads the real library before each test and builds
 * terminals from a set of effects, and a recorder collects what those effects receive. The
 * recorder's callbacks point back into it, so each test declares it ahead of the terminal, which
 * is then destroyed first. Later tests cover callbacks arriving after Free, clamped dimensions,
 * the order of kept settings, scrolling and restoring a snapshot.
 */
#include "ruvo/plugins/terminal/internal/vt/terminal.h"

#include <gtest/gtest.h>

#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/records.h"
#include "ruvo/plugins/terminal/internal/vt/testing.h"

namespace ruvo::plugins::terminal::vt {
namespace {

// What the effects saw.
struct Seen {
  // Replies from successive writes are joined here in the order they were sent, so one string
  // comparison also checks their order.
  std::string replies;
  int bells = 0, titles = 0, pwds = 0;
  std::vector<bool> holds;
  std::vector<std::pair<std::string, std::string>> notes;
  std::vector<std::pair<int, int>> progress;
  // Differs from the 80 by 24 grid that make() uses by default, so a size reply built from these
  // numbers proves that the Size callback was asked.
  GridSize size{100, 30, 9, 18};
  bool dark = true;

  // The callbacks capture this, so the Seen must stay at its address for as long as a terminal
  // holds them. size and dark are read when a callback runs, so a test can change them between
  // writes. Both clipboard callbacks stay empty.
  Effects effects() {
    Effects e;
    e.WritePTY = [this](std::string_view b) { replies += b; };
    e.Bell = [this] { bells++; };
    e.TitleChanged = [this] { titles++; };
    e.PwdChanged = [this] { pwds++; };
    e.RenderHold = [this](bool h) { holds.push_back(h); };
    e.Size = [this] { return size; };
    e.Dark = [this] { return dark; };
    e.Notify = [this](const std::string& t, const std::string& b) { notes.push_back({t, b}); };
    e.Progress = [this](int32_t s, int8_t p) { progress.push_back({s, p}); };
    return e;
  }
};

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::LoadReal(); }
  std::unique_ptr<Terminal> make(Effects e, int cols = 80, int rows = 24) {
    auto t = Terminal::New(cols, rows, std::move(e));
    EXPECT_TRUE(t.ok()) << t.error().Message();
    return std::move(*t);
  }
};

TEST_F(TerminalTest, EveryEffectThroughTheLibrary) {
  Seen s;
  auto t = make(s.effects());
  // The cursor goes to row 3, column 7 before the position query, which gives the 3;7R at the
  // start of the replies.
  t->Write("\x1b[3;7H\x1b[6n");
  // Rows and heights come first in the size replies. With 100 columns, 30 rows and 9 by 18 cells,
  // the text area is 30 * 18 = 540 high and 100 * 9 = 900 wide.
  t->Write("\x1b[18t\x1b[14t\x1b[16t\x1b[?996n");
  s.dark = false;
  // The same scheme query is asked again after dark changed: the first answer ends in 1 for dark,
  // this one in 2 for light.
  t->Write("\x1b[?996n");
  t->Write("\x1b[c\x1b[>c");
  EXPECT_EQ(s.replies,
            "\x1b[3;7R\x1b[8;30;100t\x1b[4;540;900t\x1b[6;18;9t\x1b[?997;1n\x1b[?997;2n\x1b[?62;22c\x1b[>1;10;0c");
  t->Write("\x1b[?2026h\x1b[?2026l");
  EXPECT_EQ(s.holds, (std::vector<bool>{true, false}));
  // Only the first BEL rings. The second one ends the title sequence, which is why bells is
  // expected to be 1 and not 2.
  t->Write("\x07\x1b]0;hello\x07\x1b]7;file://host/tmp\x1b\\");
  EXPECT_EQ(s.bells, 1);
  EXPECT_EQ(s.titles, 1);
  EXPECT_EQ(s.pwds, 1);
  EXPECT_EQ(t->Title(), "hello");
  EXPECT_EQ(t->Pwd(), "file://host/tmp");
  t->Write("\x1b]777;notify;Build;ok\x07\x1b]9;4;1;42\x07");
  EXPECT_EQ(s.notes, (std::vector<std::pair<std::string, std::string>>{{"Build", "ok"}}));
  EXPECT_EQ(s.progress, (std::vector<std::pair<int, int>>{{1, 42}}));
}

TEST_F(TerminalTest, SizeReportAndSchemeFallbacks) {
  Seen s;
  // An owner that reports zeros still gets a well-formed answer: each value is raised to 1, giving
  // one row, one column and a 1 by 1 pixel area.
  s.size = {0, 0, 0, 0};
  auto t = make(s.effects());
  t->Write("\x1b[18t\x1b[14t");
  EXPECT_EQ(s.replies, "\x1b[8;1;1t\x1b[4;1;1t");

  // Without Dark the scheme query is left unanswered; device attributes are
  // answered with no effects at all.
  std::string got;
  Effects e;
  e.WritePTY = [&](std::string_view b) { got += b; };
  auto u = make(e);
  u->Write("\x1b[?996n\x1b[c");
  EXPECT_EQ(got, "\x1b[?62;22c");
  // Option 8 returns true even for user data 0, while the options tried in
  // CallbacksAfterFreeDoNothing return false once their terminal is freed.
  EXPECT_TRUE(detail::CallbackForTest(8, 0, std::array<uint8_t, 160>{}.data(), 0));
}

TEST_F(TerminalTest, CallbacksAfterFreeDoNothing) {
  Seen s;
  auto t = make(s.effects());
  // Taken before Free so the callbacks below can be run with the number of a terminal that is
  // gone.
  uintptr_t id = t->ID();
  t->Free();
  t->Free();  // a second free does nothing
  std::string reply = "x";
  c::SizeReportSize size{};
  // Starts at a value other than zero, so a callback that wrote a scheme after Free would show up
  // in the check below.
  int32_t scheme = -1;
  c::TerminalDesktopNotification note{sizeof note, {}, {}};
  c::TerminalProgressReport prog{sizeof prog, 1, 2};
  struct {
    int option;
    void* arg;
    size_t n;
  } cases[] = {{1, reply.data(), 1}, {2, nullptr, 0}, {5, nullptr, 0},     {25, nullptr, 0},  {41, nullptr, 1},
               {6, &size, 0},        {7, &scheme, 0}, {29, &note, 0},      {30, &prog, 0}};
  for (auto& c : cases) EXPECT_FALSE(detail::CallbackForTest(c.option, id, c.arg, c.n)) << c.option;
  EXPECT_EQ(s.replies, "");
  EXPECT_EQ(s.bells + s.titles + s.pwds, 0);
  EXPECT_TRUE(s.holds.empty() && s.notes.empty() && s.progress.empty());
  EXPECT_EQ(size.rows, 0);
  EXPECT_EQ(scheme, -1);
  // Numbers are never reused.
  auto u = make({});
  // Because a new terminal gets a higher number, a late callback carrying the old one can't reach
  // it.
  EXPECT_GT(u->ID(), id);
}

TEST_F(TerminalTest, DimensionsAndChanges) {
  // Dimensions are clamped to 1 through 65535, the nonzero range of a 16-bit count: 0 columns
  // become 1 and 100000 rows become 65535.
  auto t = make({}, 0, 100000);
  EXPECT_EQ(t->Size(), (std::pair<int, int>{1, 65535}));
  auto u = make({});
  uint64_t c0 = u->Changes();
  // An empty write doesn't count as a change; the write, resize and reset that follow each add
  // exactly one.
  u->Write("");
  EXPECT_EQ(u->Changes(), c0);
  u->Write("a");
  EXPECT_EQ(u->Changes(), c0 + 1);
  // Resize clamps in the same way and returns no error, even with a negative cell height.
  EXPECT_FALSE(u->Resize(100000, 0, 0, -5));
  EXPECT_EQ(u->Size(), (std::pair<int, int>{65535, 1}));
  EXPECT_EQ(u->Changes(), c0 + 2);
  u->Reset();
  EXPECT_EQ(u->Changes(), c0 + 3);
}

TEST_F(TerminalTest, KeptSettingsKeepTheirFirstPlace) {
  auto t = make({});
  t->SetModeDefault(2027, true);
  t->SetScrollback(-5);
  // Setting the same default again replaces the kept action but not its place, so it stays ahead
  // of the scrollback. The first two names in the expected order are there without any setter call
  // in this test. The last value wins, and the current mode follows it.
  t->SetModeDefault(2027, false);
  EXPECT_EQ(t->KeptOrder(), (std::vector<std::string>{"callbacks", "image limit", "mode default 2027", "scrollback"}));
  EXPECT_FALSE(t->Mode(2027));
}

TEST_F(TerminalTest, SettingsAndQueries) {
  auto t = make({}, 20, 5);
  RGB fg{1, 2, 3}, bg{4, 5, 6}, cur{7, 8, 9};
  std::array<RGB, 256> pal{};
  pal[1] = {10, 11, 12};
  t->SetColors(fg, bg, &cur, &pal);
  TermColors c = t->Colors(true);
  EXPECT_EQ(c.Foreground, fg);
  EXPECT_EQ(c.Background, bg);
  EXPECT_EQ(c.Cursor, cur);
  EXPECT_TRUE(c.HasForeground && c.HasBackground && c.HasCursor);
  EXPECT_EQ(c.Palette[1], pal[1]);
  // The program's own foreground changes only the current colors; the defaults set by the owner
  // must remain readable beside it.
  t->Write("\x1b]10;rgb:ff/00/00\x1b\\");
  EXPECT_EQ(t->Colors(false).Foreground, (RGB{255, 0, 0}));
  EXPECT_EQ(t->Colors(true).Foreground, fg);

  t->SetMode(2004, true);
  EXPECT_TRUE(t->Mode(2004));
  t->Write("\x1b[?1049h");
  EXPECT_TRUE(t->AltScreen());
  t->Write("\x1b[?1049l\x1b[?1000h");
  EXPECT_FALSE(t->AltScreen());
  EXPECT_TRUE(t->MouseTracking());

  t->SetScrollback(1000);
  // Thirty line feeds overflow a grid of five rows, so the earliest lines move into the
  // scrollback.
  for (int i = 0; i < 30; i++) t->Write("line\r\n");
  EXPECT_GT(t->ScrollbackRows(), 0u);
  EXPECT_TRUE(t->AtBottom());
  Scrollbar bottom = t->Scrollbar();
  EXPECT_EQ(bottom.Len, 5u);
  // At the bottom the visible window ends exactly where the rows end.
  EXPECT_EQ(bottom.Offset + bottom.Len, bottom.Total);
  t->ScrollToTop();
  EXPECT_EQ(t->Scrollbar().Offset, 0u);
  EXPECT_FALSE(t->AtBottom());
  t->ScrollBy(2);
  EXPECT_EQ(t->Scrollbar().Offset, 2u);
  // A negative row is taken as the first row.
  t->ScrollToRow(-4);
  EXPECT_EQ(t->Scrollbar().Offset, 0u);
  t->ScrollToBottom();
  EXPECT_EQ(t->Scrollbar(), bottom);
}

TEST_F(TerminalTest, RestoreReplaysSettingsInOrder) {
  RGB fg{1, 2, 3}, bg{4, 5, 6};
  // Source and target get the same settings, so their byte streams can be compared after the
  // restore.
  auto setUp = [&](Terminal& t) {
    t.SetModeDefault(2027, true);
    t.SetTerminfoName("xterm-256color");
    t.SetColors(fg, bg, nullptr, nullptr);
  };
  auto src = make({}, 20, 5);
  setUp(*src);
  // Covers style, a hyperlink, a mode and a cursor position; mode 2004 and the cursor at 2;4 are
  // checked again on the restored terminal.
  src->Write("\x1b[1;31mred\x1b[m text\r\n\x1b]8;;http://a/\x1b\\ln\x1b]8;;\x1b\\\x1b[?2004h\x1b[2;4H");
  std::string snap = src->VT();
  ASSERT_FALSE(snap.empty());

  Seen s;
  auto t = make(s.effects(), 20, 5);
  setUp(*t);
  uintptr_t id = t->ID();
  uint64_t changes = t->Changes();
  // A refused snapshot leaves the terminal usable, as the restore right after it succeeds.
  EXPECT_EQ(t->Restore("").Message(), "empty snapshot");
  ASSERT_FALSE(t->Restore(snap));
  EXPECT_EQ(t->VT(), snap);
  // Restore swaps the library terminal but keeps the change count and the number, so callers can't
  // detect it by watching Changes().
  EXPECT_EQ(t->Changes(), changes);
  EXPECT_EQ(t->ID(), id);
  EXPECT_TRUE(t->Mode(2004));
  // The callbacks reach the same effects from the new library terminal.
  t->Write("\x1b[6n\x07");
  EXPECT_EQ(s.replies, "\x1b[2;4R");
  EXPECT_EQ(s.bells, 1);
  // The kept defaults hold on it: a reset comes back to them.
  t->Write("\x1b[?2027l\x1b" "c");
  EXPECT_TRUE(t->Mode(2027));
  EXPECT_EQ(t->Colors(true).Foreground, fg);
  EXPECT_EQ(t->Colors(true).Background, bg);
}

}  // namespace
}  // namespace ruvo::plugins::terminal::vt
