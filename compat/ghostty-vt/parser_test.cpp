#include <gtest/gtest.h>

#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

TEST(Parser, PrintsAndWraps) {
  Term t(5, 3);
  t.Write("abcdefg");
  EXPECT_EQ(t.Row(0), "abcde");
  EXPECT_EQ(t.Row(1), "fg   ");
  EXPECT_EQ(t.Plain(), "abcdefg");
  EXPECT_EQ(t.Plain(false), "abcde\nfg");
}

// What lands on row 0 of a 10x3 terminal for each input.
TEST(Parser, Sequences) {
  struct Case {
    const char* name;
    std::string in;
    std::string row0;
  } cases[] = {
      {"one U+FFFD per bad byte", "a\xff\xfe" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"truncated sequence: one per byte", "\xe2\x82" "c", "\xef\xbf\xbd\xef\xbf\xbd" "c"},
      {"overlong two-byte form", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate encoded", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"ESC inside a sequence", "\xe2\x82\x1b[2Gx", "\xef\xbf\xbdx"},
      {"split across writes is whole", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"OSC ended by BEL", "\x1b]0;t\x07" "ab", "ab"},
      {"OSC ended by ST", "\x1b]0;t\x1b\\ab", "ab"},
      {"DCS swallowed up to ST", "\x1bPq#0;2;0;0;0\x1b\\ok", "ok"},
      {"APC swallowed up to ST", "\x1b_Gf=100;AAAA\x1b\\ok", "ok"},
      {"APC ended by BEL", "\x1b_Ga=q\x07ok", "ok"},
      {"CAN cancels a CSI", "\x1b[3\x18" "AB", "AB"},
      {"C0 inside CSI executes", "ab\x1b[\x08" "2Gx", "ax"},
      {"CUP and erase", "abcdef\x1b[1;3H\x1b[K", "ab"},
      {"ICH shifts right", "abc\x1b[1G\x1b[2@", "  abc"},
      {"DCH shifts left", "abcdef\x1b[2G\x1b[2P", "adef"},
      {"ECH erases in place", "abcdef\x1b[2G\x1b[2X", "a  def"},
      {"REP repeats", "x\x1b[3b", "xxxx"},
      {"DEC special graphics", "\x1b(0qx\x1b(Bq", "\xe2\x94\x80\xe2\x94\x82q"},
      {"tab stops every 8", "a\tb", "a       b"},
      {"insert mode", "abc\x1b[4h\x1b[1Gz\x1b[4l", "zabc"},
      {"wide char then overwrite half", "\xe4\xb8\x80\x1b[1Gx", "x"},
      {"combining mark joins", "e\xcc\x81x", "e\xcc\x81x"},
      {"too many params: dropped", "\x1b[" + std::string(200, ';') + "1mA", "A"},
  };
  for (auto& c : cases) {
    Term t(10, 3);
    if (std::string(c.name) == "split across writes is whole") {
      t.Write(c.in.substr(0, 1));
      t.Write(c.in.substr(1));
    } else {
      t.Write(c.in);
    }
    EXPECT_EQ(t.RowTrimmed(0), c.row0) << c.name;
  }
}

TEST(Parser, CollectedStringsAreCapped) {
  Term t(10, 2);
  // A title beyond the cap is cut, a hyperlink URI beyond its cap is refused,
  // and an OSC beyond the OSC cap is dropped whole; printing resumes after each.
  t.Write("\x1b]2;" + std::string(5000, 'x') + "\x07");
  GhosttyString title{};
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_TITLE, &title);
  EXPECT_EQ(title.len, 1024u);
  t.Write("\x1b]8;;http://" + std::string(10000, 'u') + "\x1b\\a\x1b]8;;\x1b\\");
  t.Write("\x1b]2;" + std::string(2 << 20, 'y') + "\x07" "b");
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_TITLE, &title);
  EXPECT_EQ(title.len, 1024u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(title.ptr), 1), "x");
  EXPECT_EQ(t.RowTrimmed(0), "ab");
  GhosttyGridRef ref{sizeof ref, nullptr, 0, 0};
  GhosttyPoint p{};
  p.tag = GHOSTTY_POINT_ACTIVE;
  ASSERT_EQ(ghostty_terminal_grid_ref(t.t, p, &ref), 0);
  size_t n = 0;
  EXPECT_NE(ghostty_grid_ref_hyperlink_uri(&ref, nullptr, 0, &n), 0);
  EXPECT_EQ(n, 0u);
}

TEST(Parser, ClustersUnderMode2027) {
  struct Case {
    const char* name;
    std::string in;
    bool mode2027;
    std::string row0;
    int cursorX;
  } cases[] = {
      {"family emoji is one wide cell", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7|", true,
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7|", 3},
      {"flag pair is one cell", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa|", true, "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa|", 2},
      {"VS16 widens a text heart", "\xe2\x9d\xa4\xef\xb8\x8f|", true, "\xe2\x9d\xa4\xef\xb8\x8f|", 3},
      {"without 2027 the ZWJ parts split", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9|", false,
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9|", 5},
      {"Hangul jamo join", "\xe1\x84\x80\xe1\x85\xa1|", true, "\xe1\x84\x80\xe1\x85\xa1|", 3},
  };
  for (auto& c : cases) {
    Term t(10, 2);
    if (c.mode2027) t.Write("\x1b[?2027h");
    t.Write(c.in);
    EXPECT_EQ(t.RowTrimmed(0), c.row0) << c.name;
    EXPECT_EQ(t.Cursor().first, c.cursorX) << c.name;
  }
}

}  // namespace
