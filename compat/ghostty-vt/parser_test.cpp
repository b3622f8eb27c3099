/*
 * Writes escape sequences and text into small terminals and checks what is left: row text, cursor,
 * replies and title. Most tests run a table of cases and build a new terminal for each, so modes
 * and pen state cannot leak from one case into the next. One test compares terminals with each
 * other instead of with expected text, feeding the same bytes in pieces of different size.
 */
#include <gtest/gtest.h>

#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

// Seven letters on five columns wrap after "abcde". Row pads to the full width, Plain() joins the
// wrapped line again, and Plain(false) keeps the break.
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
  // Some literals are split, as in "\xfe" "b", because a hex escape takes in every hex digit that
  // follows; joined, the b would become part of the escape. The tables further down do the same.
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
      {"SUB prints U+FFFD", "x\x1ay", "x\xef\xbf\xbdy"},
      {"a mark still joins after CAN", "e\x18\xcc\x81x", "e\xcc\x81x"},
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
      {"text over halves of wide chars", "\xe4\xb8\x80\xe4\xb8\x80\x1b[2Gab", " ab"},
      {"ICH on a wide char's first half moves it whole", "a\xe4\xb8\x80" "b\x1b[2G\x1b[@", "a \xe4\xb8\x80" "b"},
      {"ICH on a wide char's second half clears it", "a\xe4\xb8\x80" "b\x1b[3G\x1b[@", "a   b"},
      {"IRM on a wide char's first half moves it whole", "a\xe4\xb8\x80" "b\x1b[4h\x1b[2Gz\x1b[4l", "az\xe4\xb8\x80" "b"},
      {"IRM on a wide char's second half clears it", "a\xe4\xb8\x80" "b\x1b[4h\x1b[3Gz\x1b[4l", "a z b"},
      {"ICH on a cluster moves its marks", "e\xcc\x81" "ab\x1b[1G\x1b[@", " e\xcc\x81" "ab"},
      {"IRM right of a cluster leaves its marks", "e\xcc\x81" "ab\x1b[4h\x1b[3Gz\x1b[4l", "e\xcc\x81" "azb"},
      {"combining mark joins", "e\xcc\x81x", "e\xcc\x81x"},
      {"too many params: dropped", "\x1b[" + std::string(200, ';') + "1mA", "A"},
  };
  for (auto& c : cases) {
    Term t(10, 3);
    // Picked out by its name, so renaming the case in the table alone would send it in one write
    // and lose the check. The cut falls after 0xE2, the first of three bytes, so the decoder has
    // to keep a partial character between writes.
    if (std::string(c.name) == "split across writes is whole") {
      t.Write(c.in.substr(0, 1));
      t.Write(c.in.substr(1));
    } else {
      t.Write(c.in);
    }
    // Trailing blanks are trimmed, so erasing from column 3 of "abcdef" is expected as plain "ab".
    // Blanks before other text do count: an insert on the second half of a wide character leaves
    // "a   b", two blanks from the cleared character and one inserted.
    EXPECT_EQ(t.RowTrimmed(0), c.row0) << c.name;
  }
}

// Whole sequences in one write take quicker paths than bytes arriving one at
// a time; the state they leave must be the same, replies included.
TEST(Parser, WholeWritesMatchByteWrites) {
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"SGR forms", "a\x1b[1;31mb\x1b[38;2;1;2;3;48;5;200mc\x1b[38:2::9:8:7;4:3md\x1b[0;7m e\x1b[m"},
      {"private and intermediate", "\x1b[?25l\x1b[?7l" + std::string(12, 'w') + "\x1b[?7h\x1b[2 q\x1b[>1u\x1b[=1;2u"},
      {"ignored after a marker", "x\x1b[1<my\x1b[2;?Hz\x1b[5$Hq"},
      {"controls inside sequences", "ab\x1b[\x08" "2Gx\x1b[1\r;5Hy\x1b[3\x18" "AB\x1b[4\x1a" "C"},
      {"too many params", "\x1b[" + std::string(40, ';') + "1mA\x1b[" + std::string(31, ';') + "1mB\x1b[" + std::string(32, ';') + "4mC"},
      {"huge numbers", "\x1b[99999999;99999999H@\x1b[99999C#"},
      {"replies", "\x1b[c\x1b[>c\x1b[6n\x1b[?6n\x1b[5n\x1b[?2027$p"},
      {"UTF-8 good and bad", "\xc3\xa9\xe4\xb8\x80\xf0\x9f\x98\x80|\xe0\x80\xaf|\xed\xa0\x80|\xf0\x80\x80\x80|\xf4\x90\x80\x80|"
                             "\xc2|\xe4\xb8|\xf0\x9f\x98|\x80\xc1\xf5\xff\x7f|\xe2\x82\x1b[2Gx"},
      {"marks and clusters", "e\xcc\x81\xe2\x80\x8d\x1b[?2027h\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x9d\xa4\xef\xb8\x8f"
                             "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\x1b[?2027l\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"},
      {"ASCII under clusters", "\x1b[?2027hab\xd8\x80" "12 \xf0\x9f\x91\x8d\xe2\x80\x8d" "xy\xf0\x9f\x87\xa9" "z e\xcc\x81q" +
                                   std::string(45, 'k') + "\xd8\x81\x1b[1mAB"},
      {"wide at the margin", "123456789\xe4\xb8\x80\xe4\xb8\x80\x1b[1;10H\xe5\xad\x97\x1b[2;9Hab\xe5\xad\x97"},
      {"charsets and shifts", "\x1b(0qx\x0e" "a\x0f\x1b)0\x0eqq\x0f\x1bNq\x1b(Bq"},
      {"strings", "\x1b]0;title\x07" "a\x1b]2;t\x1b\\b\x1bPq#0\x1b\\c\x1b_Ga=q\x1b\\d\x1b]0;x\x1b\x18" "ef\r\n\x1bXsos\x1b\\g"},
      {"ESC CAN ending a string", "\x1b]0;x\x1b\x18\rDg\x1b]0;y\x1b\x18\xc3\xa9h\x1b]0;z\x1b\x18\x1b[2Ci"},
      {"regions and lines", "\x1b[2;4r\x1b[4;1H1\n2\n3\n4\x1b[2;1H\x1b[L\x1b[2M\x1b[3S\x1b[2T\x1bM\x1bM\x1bM\x1b[r\x1b[44m\x1b[3;1H\x1b[2L"
                            "\x1b[1;2H\x1b[3@\x1b[2P\x1b[4X\x1b[1J\x1b[K\n\n\n\n\n\n"},
      {"insert mode and tabs", "abc\x1b[4h\x1b[1Gz\x1b[4l\tq\x1b[3g\x1bH\x1b[2I|\x1b[Z!"},
      {"REP and DECALN", "x\x1b[3b\x1b#8\x1b[2;2Hy\x1b[b"},
      {"long runs cut short", "abcdefghijklmnopq\x7frstuvwxyz0123456789ABCDEFGH\xc3\xa9IJKLMNOPQRSTUVWXYZ!\"#$%&'()*+,-./:\r"
                              "0123456789abcdef\x1b[1mghijklmnopqrstuvwxyz{|}~\x0a" + std::string(70, 'z') + "\x1b[2;3H" + std::string(33, '-')},
      {"runs over wide cells", "\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\r\x1b[C"
                               "0123456789abcdefghij\r\n e\xcc\x81 e\xcc\x81 e\xcc\x81\r0123456789"},
  };
  // Narrow, and wide enough for long runs of text.
  for (auto& c : cases)
    for (uint16_t cols : {10, 40}) {
      // The same input goes in whole, byte by byte and in threes. Pieces of three cut in places
      // that neither of the others does, for example a four-byte emoji into three bytes and one.
      Term whole(cols, 4), bytes(cols, 4), chunks(cols, 4);
      whole.Write(c.in);
      for (char ch : c.in) bytes.Write(std::string_view(&ch, 1));
      // substr stops at the end of the text, so the last piece may be shorter than three bytes.
      for (size_t i = 0; i < c.in.size(); i += 3) chunks.Write(std::string_view(c.in).substr(i, 3));
      std::string w, b, k;
      // Stops the test on failure, because strings left empty by failed formatting would compare
      // equal below.
      ASSERT_TRUE(vttest::FormatVt(whole.t, w)) << c.name;
      ASSERT_TRUE(vttest::FormatVt(bytes.t, b)) << c.name;
      ASSERT_TRUE(vttest::FormatVt(chunks.t, k)) << c.name;
      EXPECT_EQ(w, b) << c.name << " at " << cols;
      EXPECT_EQ(w, k) << c.name << " at " << cols;
      // Replies go back to the program and are not on the screen, so equal screens say nothing
      // about them.
      EXPECT_EQ(whole.replies, bytes.replies) << c.name << " at " << cols;
      EXPECT_EQ(whole.replies, chunks.replies) << c.name << " at " << cols;
      EXPECT_EQ(whole.Cursor(), bytes.Cursor()) << c.name << " at " << cols;
    }
}

// Every step leaves its trace for the checks at the end: the letters a and b show that printing
// resumed, and the two titles use different letters so that it is clear which one was kept.
TEST(Parser, CollectedStringsAreCapped) {
  Term t(10, 2);
  // A title beyond the cap is cut, a hyperlink URI beyond its cap is refused,
  // and an OSC beyond the OSC cap is dropped whole; printing resumes after each.
  t.Write("\x1b]2;" + std::string(5000, 'x') + "\x07");
  GhosttyString title{};
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_TITLE, &title);
  // 5000 characters were sent, so the title was shortened, not refused.
  EXPECT_EQ(title.len, 1024u);
  // The second OSC 8 has an empty URI and ends the link, so the b printed later does not depend on
  // it.
  t.Write("\x1b]8;;http://" + std::string(10000, 'u') + "\x1b\\a\x1b]8;;\x1b\\");
  t.Write("\x1b]2;" + std::string(2 << 20, 'y') + "\x07" "b");
  // Asked for again, so that the checks see the title after the oversized OSC. Its 2 << 20
  // letters, 2097152 of them, are far beyond the title cap as well.
  ghostty_terminal_get(t.t, GHOSTTY_TERMINAL_DATA_TITLE, &title);
  EXPECT_EQ(title.len, 1024u);
  // The length alone would also be 1024 if the second title had been cut and stored; the first
  // letter shows that the old one is still there.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(title.ptr), 1), "x");
  EXPECT_EQ(t.RowTrimmed(0), "ab");
  GhosttyGridRef ref{sizeof ref, nullptr, 0, 0};
  // Zero-initialized, so the point is column 0 of row 0, the cell holding the a that was printed
  // under the refused link.
  GhosttyPoint p{};
  p.tag = GHOSTTY_POINT_ACTIVE;
  ASSERT_EQ(ghostty_terminal_grid_ref(t.t, p, &ref), 0);
  // Both the nonzero result and the zero length are checked, so the cell has to report no link at
  // all, not a shortened one.
  size_t n = 0;
  EXPECT_NE(ghostty_grid_ref_hyperlink_uri(&ref, nullptr, 0, &n), 0);
  EXPECT_EQ(n, 0u);
}

TEST(Parser, ClustersUnderMode2027) {
  // Each input but the last ends in a bar, so cursorX is the width of the cluster plus one: 3
  // after a two-column family emoji. The row text can look the same whether or not the parts
  // joined, and then only the cursor shows the difference, as in the case without the mode, where
  // two wide parts and the bar give 5.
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
      {"a prepended mark takes the letter after it", "\xd8\x80" "1|", true, "\xd8\x80" "1|", 2},
      {"letters after a joiner stand alone", "\xf0\x9f\x91\x8d\xe2\x80\x8d" "ab", true, "\xf0\x9f\x91\x8d\xe2\x80\x8d" "ab", 4},
  };
  for (auto& c : cases) {
    Term t(10, 2);
    // Has to precede the text, because the mode must be on when the code points arrive. The case
    // without it relies on a new terminal starting with the mode off.
    if (c.mode2027) t.Write("\x1b[?2027h");
    t.Write(c.in);
    EXPECT_EQ(t.RowTrimmed(0), c.row0) << c.name;
    // Counted from zero: three filled columns leave the cursor at 3.
    EXPECT_EQ(t.Cursor().first, c.cursorX) << c.name;
  }
}

}  // namespace
