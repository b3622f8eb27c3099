/*
 * Formats a terminal as a stream of VT bytes, decodes that stream into a second terminal and
 * checks that both behave alike. Comparing the formatted bytes covers cells, styles and modes in
 * one step. A successful Decode gives the caller a terminal to free.
 */
#include <gtest/gtest.h>

#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

std::string Vt(GhosttyTerminal t) {
  std::string s;
  EXPECT_TRUE(vttest::FormatVt(t, s));
  return s;
}

// If the decoder cannot be created there is nothing to free, so the error returns at once.
// Otherwise the decoder is freed whether decoding worked or not, and the terminal goes on without
// it.
GhosttyResult Decode(const std::string& bytes, GhosttyTerminal* out) {
  GhosttySnapshotDecoder d = nullptr;
  GhosttyResult r = ghostty_snapshot_decoder_new_buf(nullptr, &d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (r != 0) return r;
  r = ghostty_snapshot_decoder_decode(d, out);
  ghostty_snapshot_decoder_free(d);
  return r;
}

TEST(Snapshot, RoundTrip) {
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"styles and cursor", "\x1b[1;31mred\x1b[0m \x1b[4:3;38;2;1;2;3mcurly\x1b[m\r\n\x1b[44m  \x1b[m\xe4\xb8\x80x\x1b[2;4H"},
      {"modes and region", "\x1b[?2004h\x1b[?1h\x1b[?1006h\x1b[?1002h\x1b[2;5r\x1b[3;2Habc"},
      {"links", "\x1b]8;id=a;http://a/\x1b\\ln\x1b]8;;\x1b\\ k"},
      {"alternate screen", "main text\x1b[?1049h\x1b[5;5Halt"},
      {"pen survives", "ab\x1b[1;32m"},
  };
  for (auto& c : cases) {
    Term a(20, 6);
    a.Write(c.in);
    std::string snap = Vt(a.t);
    // rfind with position 0 matches only at the very start. The snapshot opens with its size, rows
    // before columns.
    ASSERT_EQ(snap.rfind("\x1b[8;6;20t", 0), 0u) << c.name;
    GhosttyTerminal b = nullptr;
    ASSERT_EQ(Decode(snap, &b), 0) << c.name;
    // Formatting the decoded terminal gives the same bytes: same cells, styles,
    // links, cursor, region and modes.
    EXPECT_EQ(Vt(b), snap) << c.name;
    int32_t sa = 0, sb = 0;
    ghostty_terminal_get(a.t, GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN, &sa);
    ghostty_terminal_get(b, GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN, &sb);
    EXPECT_EQ(sa, sb) << c.name;
    // What is typed next lands in the same place with the same style.
    std::string more = "Z";
    ghostty_terminal_vt_write(a.t, reinterpret_cast<const uint8_t*>(more.data()), 1);
    ghostty_terminal_vt_write(b, reinterpret_cast<const uint8_t*>(more.data()), 1);
    EXPECT_EQ(Vt(b), Vt(a.t)) << c.name;
    ghostty_terminal_free(b);
  }
}

TEST(Snapshot, ScrollbackComesBack) {
  Term a(10, 3);
  // Five lines on three rows leave two in the scrollback, and the decoded terminal must hold the
  // same two.
  a.Write("1\r\n2\r\n3\r\n4\r\n5");
  GhosttyTerminal b = nullptr;
  ASSERT_EQ(Decode(Vt(a.t), &b), 0);
  size_t rows = 0;
  ghostty_terminal_get(b, GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS, &rows);
  EXPECT_EQ(rows, 2u);
  ghostty_terminal_free(b);
}

TEST(Snapshot, RefusesBadInput) {
  GhosttyTerminal b = nullptr;
  // Empty input is told apart from malformed input: text with no leading size, or a size of zero
  // rows, is an invalid value.
  EXPECT_EQ(Decode("", &b), GHOSTTY_NO_VALUE);
  EXPECT_EQ(Decode("plain text", &b), GHOSTTY_INVALID_VALUE);
  EXPECT_EQ(Decode("\x1b[8;0;80t", &b), GHOSTTY_INVALID_VALUE);
  // A size from outside is bounded before anything is allocated.
  EXPECT_EQ(Decode("\x1b[8;60000;60000t", &b), GHOSTTY_LIMIT_EXCEEDED);
  // All four calls share b, so this shows that no failure left a terminal behind.
  EXPECT_EQ(b, nullptr);
}

}  // namespace
