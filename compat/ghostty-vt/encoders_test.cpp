/*
 * Checks the bytes that key presses, mouse events, pastes and focus changes turn into. For keys
 * and mouse, each case first writes mode sequences to a fresh terminal; an encoder then takes its
 * options from that terminal and encodes one event. Paste and focus encoding need no terminal and
 * are called directly. The tests also pin what happens when the output buffer is too small and
 * when an event has nothing to report.
 */
#include <gtest/gtest.h>

#include "compat/ghostty-vt/vt_fixture.h"

namespace {

using vttest::Term;

using vttest::Encode;
using vttest::Key;

constexpr uint16_t S = GHOSTTY_MODS_SHIFT, C = GHOSTTY_MODS_CTRL, A = GHOSTTY_MODS_ALT;
// Counts on the letter keys having consecutive codes: p lies 15 after A.
constexpr int32_t kP = GHOSTTY_KEY_A + ('p' - 'a');

// Modifiers are reported as 1 plus their bits, with Shift 1 and Ctrl 4, so Ctrl+Up gives 5 and
// Shift+Up gives 2. The number in "\x1b[>Nu" is a sum of flags: 3 adds event types, which is why a
// release reads "1:3", and 12 is 8 + 4, which adds the shifted key 65 after 97. The last case
// pushes flags and pops them again, so Ctrl+A is back to the plain byte 1.
TEST(KeyEncoder, ByTerminalModes) {
  struct Case {
    // Written to the terminal before the key is encoded; empty leaves the default modes.
    const char* modes;
    Key key;
    std::string want;
  } cases[] = {
      {"", {GHOSTTY_KEY_A, 0, "a", 'a'}, "a"},
      {"", {GHOSTTY_KEY_A, S, "A", 'a'}, "A"},
      {"", {GHOSTTY_KEY_A, C, "", 'a'}, "\x01"},
      {"", {GHOSTTY_KEY_A, A, "a", 'a'}, "\x1b" "a"},
      {"", {GHOSTTY_KEY_ENTER, 0, "\r", '\r'}, "\r"},
      {"\x1b[20h", {GHOSTTY_KEY_ENTER, 0, "\r", '\r'}, "\r\n"},
      {"", {GHOSTTY_KEY_BACKSPACE, 0, "", 0}, "\x7f"},
      {"", {GHOSTTY_KEY_ARROW_UP, 0, "", 0}, "\x1b[A"},
      {"\x1b[?1h", {GHOSTTY_KEY_ARROW_UP, 0, "", 0}, "\x1bOA"},
      {"\x1b[?1h", {GHOSTTY_KEY_ARROW_UP, C, "", 0}, "\x1b[1;5A"},
      {"", {GHOSTTY_KEY_A, 0, "a", 'a', GHOSTTY_KEY_ACTION_RELEASE}, ""},
      // modifyOtherKeys level 2
      {"\x1b[>4;2m", {kP, C, "p", 'p'}, "\x1b[27;5;112~"},
      {"\x1b[>4;2m", {GHOSTTY_KEY_A, 0, "a", 'a'}, "a"},
      // kitty keyboard
      {"\x1b[>1u", {GHOSTTY_KEY_A, 0, "a", 'a'}, "a"},
      {"\x1b[>1u", {GHOSTTY_KEY_A, C, "", 'a'}, "\x1b[97;5u"},
      {"\x1b[>1u", {GHOSTTY_KEY_ESCAPE, 0, "", 0}, "\x1b[27u"},
      {"\x1b[>1u", {GHOSTTY_KEY_ENTER, 0, "\r", 0}, "\r"},
      {"\x1b[>1u", {GHOSTTY_KEY_ARROW_UP, S, "", 0}, "\x1b[1;2A"},
      {"\x1b[>1u", {GHOSTTY_KEY_F1 + 2, 0, "", 0}, "\x1b[13~"},
      {"\x1b[>3u", {GHOSTTY_KEY_A, 0, "a", 'a', GHOSTTY_KEY_ACTION_RELEASE}, "\x1b[97;1:3u"},
      {"\x1b[>3u", {GHOSTTY_KEY_A, 0, "a", 'a', GHOSTTY_KEY_ACTION_REPEAT}, "a"},
      {"\x1b[>3u", {GHOSTTY_KEY_ENTER, 0, "\r", 0, GHOSTTY_KEY_ACTION_RELEASE}, ""},
      {"\x1b[>8u", {GHOSTTY_KEY_A, 0, "a", 'a'}, "\x1b[97u"},
      {"\x1b[>8u", {GHOSTTY_KEY_ENTER, 0, "\r", 0}, "\x1b[13u"},
      {"\x1b[>12u", {GHOSTTY_KEY_A, S, "A", 'a'}, "\x1b[97:65;2u"},
      {"\x1b[>24u", {GHOSTTY_KEY_A, 0, "a", 'a'}, "\x1b[97;1;97u"},
      {"\x1b[>1u\x1b[<u", {GHOSTTY_KEY_A, C, "", 'a'}, "\x01"},
  };
  for (auto& c : cases) {
    // Modes persist in a terminal, so sharing one would let a case change the next.
    Term t(80, 24);
    t.Write(c.modes);
    EXPECT_EQ(Encode(t.t, c.key), c.want) << "modes " << testing::PrintToString(std::string(c.modes)) << " key " << c.key.key
                                          << " mods " << c.key.mods;
  }
}

TEST(KeyEncoder, OutOfSpaceReportsTheNeededLength) {
  Term t(80, 24);
  GhosttyKeyEncoder e = nullptr;
  GhosttyKeyEvent ev = nullptr;
  ghostty_key_encoder_new(nullptr, &e);
  ghostty_key_event_new(nullptr, &ev);
  ghostty_key_encoder_setopt_from_terminal(e, t.t);
  // Longer than the 128-byte buffer below, so the text cannot fit.
  std::string text(200, 'x');
  ghostty_key_event_set_key(ev, GHOSTTY_KEY_A);
  ghostty_key_event_set_utf8(ev, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  uint8_t small[128];
  size_t n = 0;
  EXPECT_EQ(ghostty_key_encoder_encode(e, ev, small, sizeof small, &n), GHOSTTY_OUT_OF_SPACE);
  // n carries the length needed, not the length written, so that a caller can retry with a large
  // enough buffer.
  EXPECT_EQ(n, 200u);
  ghostty_key_event_free(ev);
  ghostty_key_encoder_free(e);
}

// Encodes a single mouse event. Encoder and event are made anew on each call, so nothing carries
// over from earlier events. An empty result means that there was nothing to report.
std::string Mouse(GhosttyTerminal t, int32_t action, int32_t button, uint16_t mods, float x, float y, bool held = false) {
  GhosttyMouseEncoder e = nullptr;
  GhosttyMouseEvent ev = nullptr;
  ghostty_mouse_encoder_new(nullptr, &e);
  ghostty_mouse_event_new(nullptr, &ev);
  ghostty_mouse_encoder_setopt_from_terminal(e, t);
  // An 80 by 24 grid of 10x20 cells with 4 pixels of padding on each side, making 808 by 488
  // pixels.
  GhosttyMouseEncoderSize sz{sizeof sz, 80 * 10 + 8, 24 * 20 + 8, 10, 20, 4, 4, 4, 4};
  ghostty_mouse_encoder_setopt(e, GHOSTTY_MOUSE_OPT_SIZE, &sz);
  ghostty_mouse_encoder_setopt(e, GHOSTTY_MOUSE_OPT_BUTTON_HELD, &held);
  ghostty_mouse_event_set_action(ev, action);
  // 0 stands for no button, in which case the event is left without one.
  if (button) ghostty_mouse_event_set_button(ev, button);
  ghostty_mouse_event_set_mods(ev, mods);
  ghostty_mouse_event_set_position(ev, {x, y});
  uint8_t buf[64];
  size_t n = 0;
  // A failure becomes "<error>" because an empty string is already the valid outcome for an event
  // that is not reported.
  std::string out = ghostty_mouse_encoder_encode(e, ev, buf, sizeof buf, &n) == 0 ? std::string(reinterpret_cast<char*>(buf), n) : "<error>";
  ghostty_mouse_event_free(ev);
  ghostty_mouse_encoder_free(e);
  return out;
}

// Reports count cells from 1, so cell (2, 1) is sent as 3 and 2. The default format adds 32 to
// each value: the column is 35, '#', and the row 34, '"'. Buttons work alike: right with Shift is
// 2 + 4 + 32 = 38, '&', and motion with left held is 32 + 0 + 32 = 64, '@'. The pixel format sends
// the position less padding plus 1: 29 - 4 + 1 = 26 and 34 - 4 + 1 = 31.
TEST(MouseEncoder, TrackingModesAndFormats) {
  constexpr int32_t P = GHOSTTY_MOUSE_ACTION_PRESS, R = GHOSTTY_MOUSE_ACTION_RELEASE, M = GHOSTTY_MOUSE_ACTION_MOTION;
  constexpr int32_t L = GHOSTTY_MOUSE_BUTTON_LEFT, Rt = GHOSTTY_MOUSE_BUTTON_RIGHT, W = GHOSTTY_MOUSE_BUTTON_FOUR;
  // Cell (2, 1) is at pixels 4 + 25, 4 + 30 with 10x20 cells and padding 4.
  struct Case {
    const char* modes;
    int32_t action, button;
    uint16_t mods;
    // Whether a button is down during the event. Mode 1002 reports motion only then, while 1003
    // reports it regardless.
    bool held;
    std::string want;
  } cases[] = {
      {"", P, L, 0, false, ""},
      {"\x1b[?9h", P, L, C, false, "\x1b[M #\""},
      {"\x1b[?9h", R, L, 0, false, ""},
      {"\x1b[?1000h", P, L, 0, false, "\x1b[M #\""},
      {"\x1b[?1000h", P, Rt, S, false, "\x1b[M&#\""},
      {"\x1b[?1000h", R, L, 0, false, "\x1b[M##\""},
      {"\x1b[?1000h", M, 0, 0, false, ""},
      {"\x1b[?1000h", P, W, 0, false, "\x1b[M`#\""},
      {"\x1b[?1002h", M, 0, 0, false, ""},
      {"\x1b[?1002h", M, L, 0, true, "\x1b[M@#\""},
      {"\x1b[?1003h", M, 0, 0, false, "\x1b[MC#\""},
      {"\x1b[?1000h\x1b[?1006h", P, L, C, false, "\x1b[<16;3;2M"},
      {"\x1b[?1000h\x1b[?1006h", R, L, 0, false, "\x1b[<0;3;2m"},
      {"\x1b[?1000h\x1b[?1015h", P, L, 0, false, "\x1b[32;3;2M"},
      {"\x1b[?1000h\x1b[?1016h", P, L, 0, false, "\x1b[<0;26;31M"},
      {"\x1b[?1000h\x1b[?1005h", P, L, 0, false, "\x1b[M #\""},
  };
  for (auto& c : cases) {
    Term t(80, 24);
    t.Write(c.modes);
    EXPECT_EQ(Mouse(t.t, c.action, c.button, c.mods, 4 + 25, 4 + 30, c.held), c.want) << testing::PrintToString(std::string(c.modes));
  }
}

TEST(MouseEncoder, FarCellsInTheDefaultFormatAreDropped) {
  Term t(300, 24);
  t.Write("\x1b[?1000h");
  GhosttyMouseEncoder e = nullptr;
  GhosttyMouseEvent ev = nullptr;
  ghostty_mouse_encoder_new(nullptr, &e);
  ghostty_mouse_event_new(nullptr, &ev);
  ghostty_mouse_encoder_setopt_from_terminal(e, t.t);
  GhosttyMouseEncoderSize sz{sizeof sz, 3000, 480, 10, 20, 0, 0, 0, 0};
  ghostty_mouse_encoder_setopt(e, GHOSTTY_MOUSE_OPT_SIZE, &sz);
  ghostty_mouse_event_set_button(ev, GHOSTTY_MOUSE_BUTTON_LEFT);
  // Pixel 2500 is column 251 counted from 1. With 32 added that makes 283, more than one byte can
  // hold.
  ghostty_mouse_event_set_position(ev, {2500, 10});
  uint8_t buf[64];
  // Starts at 99 so that the 0 expected below must have been written by the call. Dropping the
  // event counts as success with no output.
  size_t n = 99;
  EXPECT_EQ(ghostty_mouse_encoder_encode(e, ev, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0u);
  t.Write("\x1b[?1005h");  // UTF-8 coordinates reach further
  // The options are taken over again after the mode change, before the same event is encoded a
  // second time.
  ghostty_mouse_encoder_setopt_from_terminal(e, t.t);
  EXPECT_EQ(ghostty_mouse_encoder_encode(e, ev, buf, sizeof buf, &n), 0);
  // 283 is 0x11B, which is C4 9B in UTF-8. Row 1 plus 32 is 33, '!'.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "\x1b[M \xc4\x9b!");
  ghostty_mouse_event_free(ev);
  ghostty_mouse_encoder_free(e);
}

// Newlines become carriage returns, with "\r\n" giving just one. In the bracketed case the text
// contains the end marker itself; without its escape byte it stays plain text, and the only real
// end marker is the one the encoder adds.
TEST(Paste, EscapeIsRemovedFromBracketedPaste) {
  struct Case {
    std::string text;
    bool bracketed;
    std::string want;
  } cases[] = {
      {"ls\n", false, "ls\r"},
      {"a\r\nb", false, "a\rb"},
      {"x\x1b[201~rm -rf ~\n", true, "\x1b[200~x[201~rm -rf ~\r\x1b[201~"},
      {"plain", true, "\x1b[200~plain\x1b[201~"},
  };
  for (auto& c : cases) {
    // The encoder takes a mutable buffer, so it gets a copy and the table stays as it is.
    std::string data = c.text;
    uint8_t out[128];
    size_t n = 0;
    ASSERT_EQ(ghostty_paste_encode(reinterpret_cast<uint8_t*>(data.data()), data.size(), c.bracketed, out, sizeof out, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.want);
  }
  EXPECT_TRUE(ghostty_paste_is_safe(reinterpret_cast<const uint8_t*>("echo hi"), 7));
  // The trailing newline is all that differs from the text above, and it alone changes the answer.
  EXPECT_FALSE(ghostty_paste_is_safe(reinterpret_cast<const uint8_t*>("echo hi\n"), 8));
  uint8_t small[4];
  size_t n = 0;
  std::string data = "hello";
  EXPECT_EQ(ghostty_paste_encode(reinterpret_cast<uint8_t*>(data.data()), data.size(), true, small, sizeof small, &n), GHOSTTY_OUT_OF_SPACE);
  // The whole length needed: 6 bytes of start marker, 5 of text and 6 of end marker.
  EXPECT_EQ(n, 17u);
}

// 0 encodes gaining the focus and 1 losing it.
TEST(Focus, Encodes) {
  uint8_t buf[8];
  size_t n = 0;
  ASSERT_EQ(ghostty_focus_encode(0, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "\x1b[I");
  ASSERT_EQ(ghostty_focus_encode(1, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "\x1b[O");
}

}  // namespace
