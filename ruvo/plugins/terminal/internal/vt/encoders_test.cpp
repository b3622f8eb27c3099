/*
 * Compares encoder output, byte for byte, with xterm sequences, the system's terminfo entry and
 * the kitty keyboard protocol, then covers mouse reports, focus changes and pastes. Tests choose
 * modes by writing escape sequences to a new Terminal, just as a program would, and the encoders
 * pick them up through Sync. Most are tables whose rows each get their own terminal, so modes
 * don't leak from one row to the next.
 */
#include "ruvo/plugins/terminal/internal/vt/encoders.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <map>

#include "ruvo/plugins/terminal/internal/vt/testing.h"

namespace ruvo::plugins::terminal::vt {
namespace {

// Library key codes and modifier bits.
constexpr Key kA = 20, kB = 21, kC = 22, kP = 35, kEnter = 58, kTab = 64, kBackspace = 53, kEscape = 120,
              kUp = 78, kDown = 75, kLeft = 76, kRight = 77, kHome = 71, kEnd = 69, kInsert = 72, kDelete = 68,
              kPageUp = 74, kPageDown = 73, kF1 = 121;
// These bits are not in xterm's order, where Alt is 2 and Ctrl is 4. Ctrl alone is 2 here but
// appears as parameter 5 in the output.
constexpr Mods S = 1, C = 2, A = 4;

class EncodersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::LoadReal();
    auto k = KeyEncoder::New();
    ASSERT_TRUE(k.ok());
    keys = std::move(*k);
  }
  // Syncs before every key, so one encoder can serve many terminals. The result is copied because
  // the next Encode overwrites the view.
  std::string key(Terminal& t, KeyEvent e, bool optionAsAlt = false) {
    keys->Sync(t, optionAsAlt);
    return std::string(keys->Encode(e));
  }
  // The modes are raw bytes written to the terminal. It has no effects, so nothing it sends back
  // is seen.
  std::unique_ptr<Terminal> term(std::string_view modes = "") {
    auto t = Terminal::New(80, 24, {});
    EXPECT_TRUE(t.ok());
    (*t)->Write(modes);
    return std::move(*t);
  }
  std::unique_ptr<KeyEncoder> keys;
};

// Action 1 is a press. Rows that need a repeat or a release build the KeyEvent themselves.
KeyEvent press(Key k, Mods m = 0, std::string text = "", int32_t unshifted = 0) {
  return KeyEvent{1, k, m, 0, std::move(text), unshifted, false};
}

// xterm's documented sequences (PC-style function keys, modifier parameter
// 1 + Shift 1 + Alt 2 + Ctrl 4).
TEST_F(EncodersTest, XtermKeys) {
  struct {
    const char* modes;
    // Function keys are counted from kF1, so kF1 + 4 is F5 and kF1 + 11 is F12. With all three
    // modifiers held the parameter is 1 + 1 + 2 + 4 = 8.
    KeyEvent ev;
    // Set in a single row, where Alt+b becomes ESC followed by b.
    bool optionAsAlt;
    std::string want;
  } cases[] = {
      {"", press(kUp), false, "\x1b[A"},
      {"\x1b[?1h", press(kUp), false, "\x1bOA"},
      {"", press(kUp, S), false, "\x1b[1;2A"},
      {"", press(kLeft, C), false, "\x1b[1;5D"},
      {"", press(kRight, S | A | C), false, "\x1b[1;8C"},
      {"", press(kF1), false, "\x1bOP"},
      {"", press(kF1, S), false, "\x1b[1;2P"},
      {"", press(kF1 + 4), false, "\x1b[15~"},
      {"", press(kF1 + 11, C), false, "\x1b[24;5~"},
      {"", press(kDelete), false, "\x1b[3~"},
      {"", press(kPageUp, S), false, "\x1b[5;2~"},
      {"", press(kEnter, 0, "\r", '\r'), false, "\r"},
      {"", press(kTab, 0, "\t", '\t'), false, "\t"},
      {"", press(kTab, S), false, "\x1b[Z"},
      {"", press(kBackspace), false, "\x7f"},
      {"", press(kEscape), false, "\x1b"},
      {"", press(kC, C, "", 'c'), false, "\x03"},
      {"", press(kB, A, "b", 'b'), true, "\x1b" "b"},
      {"", press(kA, 0, "a", 'a'), false, "a"},
      {"\x1b[>4;2m", press(kP, C, "p", 'p'), false, "\x1b[27;5;112~"},
  };
  for (auto& c : cases) {
    auto t = term(c.modes);
    EXPECT_EQ(key(*t, c.ev, c.optionAsAlt), c.want) << ::testing::PrintToString(c.want);
  }
}

// The keys terminfo says an xterm-256color terminal sends in keypad mode.
TEST_F(EncodersTest, TerminfoKeys) {
  // Needs infocmp and its xterm-256color entry on the machine. If the command can't run, popen may
  // still succeed, and the test then fails at the first missing capability.
  FILE* p = ::popen("infocmp -1 xterm-256color", "r");
  ASSERT_NE(p, nullptr);
  std::map<std::string, std::string> caps;
  char line[512];
  while (::fgets(line, sizeof line, p)) {
    std::string s(line);
    // Splits at the first equals sign, because a value can contain one itself, as smkx does. Lines
    // without one, such as flags and numbers, are skipped.
    size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    std::string name = s.substr(s.find_first_not_of(" \t"), eq - s.find_first_not_of(" \t"));
    // The value runs up to the last comma. From a tab followed by kcuu1=\EOA, the equals sign is
    // at 6 and the comma at 11, which leaves the 4 characters \EOA.
    std::string v = s.substr(eq + 1, s.rfind(',') - eq - 1), out;
    for (size_t i = 0; i < v.size(); i++) {
      // Only \E is decoded, into one ESC byte; the extra step skips the E. Other characters are
      // copied as they are.
      if (v.compare(i, 2, "\\E") == 0) {
        out += '\x1b';
        i++;
      } else {
        out += v[i];
      }
    }
    caps[name] = out;
  }
  ::pclose(p);
  // Writing smkx puts the terminal in the keypad mode that terminfo's key strings assume.
  auto t = term(caps["smkx"]);
  struct {
    const char* cap;
    Key key;
  } cases[] = {{"kcuu1", kUp},    {"kcud1", kDown},    {"kcub1", kLeft},   {"kcuf1", kRight},
               {"khome", kHome},  {"kend", kEnd},      {"kich1", kInsert}, {"kdch1", kDelete},
               {"kpp", kPageUp},  {"knp", kPageDown},  {"kf1", kF1},       {"kf4", kF1 + 3},
               {"kf5", kF1 + 4},  {"kf12", kF1 + 11}};
  for (auto& c : cases) {
    // Checked first because caps[] would quietly add an empty entry for a missing name.
    ASSERT_TRUE(caps.count(c.cap)) << c.cap;
    EXPECT_EQ(key(*t, press(c.key)), caps[c.cap]) << c.cap;
  }
}

// The kitty keyboard protocol's documented encodings.
TEST_F(EncodersTest, KittyKeys) {
  struct {
    // The number before u is a sum of protocol flags: 1 disambiguates keys, 2 adds event types and
    // 8 reports all keys as escape codes. That is why plain "a" stays text under 1 but becomes ESC
    // [97u under 8.
    const char* modes;
    // Under flags 3, action 2 is reported as :2, a repeat, and action 0 as :3, a release. Shift+a
    // still reports 97, the unshifted codepoint, with the modifier in the second field.
    KeyEvent ev;
    std::string want;
  } cases[] = {
      {"\x1b[>1u", press(kEscape), "\x1b[27u"},
      {"\x1b[>1u", press(kA, C, "", 'a'), "\x1b[97;5u"},
      {"\x1b[>1u", press(kA, 0, "a", 'a'), "a"},
      {"\x1b[>1u", press(kEnter, 0, "\r", '\r'), "\r"},
      {"\x1b[>8u", press(kA, 0, "a", 'a'), "\x1b[97u"},
      {"\x1b[>8u", press(kEnter, 0, "\r", '\r'), "\x1b[13u"},
      {"\x1b[>8u", press(kA, S, "A", 'a'), "\x1b[97;2u"},
      {"\x1b[>3u", KeyEvent{2, kA, C, 0, "", 'a', false}, "\x1b[97;5:2u"},
      {"\x1b[>3u", KeyEvent{0, kA, C, 0, "", 'a', false}, "\x1b[97;5:3u"},
      {"\x1b[>3u", press(kUp), "\x1b[A"},
  };
  for (auto& c : cases) {
    auto t = term(c.modes);
    EXPECT_EQ(key(*t, c.ev), c.want) << c.modes << " " << ::testing::PrintToString(c.want);
  }
  // Reads back both flags pushed together, 8 + 1.
  auto t = term("\x1b[>9u");
  EXPECT_EQ(t->KittyKeyboardFlags(), 9);
}

TEST_F(EncodersTest, LongKeyOutputGetsItsOwnBuffer) {
  auto t = term();
  std::string text(200, 'x');  // more than the encoder's 128 bytes
  EXPECT_EQ(key(*t, press(kA, 0, text, 'a')), text);
  // A short key after the long one must come from the small buffer again, with nothing left of the
  // earlier output.
  EXPECT_EQ(key(*t, press(kA, 0, "a", 'a')), "a");
}

TEST_F(EncodersTest, ModifyOtherKeys) {
  EXPECT_FALSE(term()->ModifyOtherKeys());
  EXPECT_TRUE(term("\x1b[>4;2m")->ModifyOtherKeys());
}

// The pointer is at pixel (29, 34). Less 4 of padding and divided by 10 x 20 cells, that is cell
// (2, 1), reported from 1 as 3;2. The older form adds 32 to each value: 35 is #, 34 is a double
// quote, and a drag adds another 32 to the button, giving @.
TEST_F(EncodersTest, Mouse) {
  struct {
    const char* modes;
    MouseAction action;
    int button;
    Mods mods;
    // Mode 1002 reports motion only while a button is down, so the last row, with none held,
    // expects nothing.
    bool held;
    std::string want;
  } cases[] = {
      {"", 0, 1, 0, false, ""},
      {"\x1b[?1000h", 0, 1, 0, false, "\x1b[M #\""},
      {"\x1b[?1000h\x1b[?1006h", 0, 1, C, false, "\x1b[<16;3;2M"},
      {"\x1b[?1000h\x1b[?1006h", 1, 1, 0, false, "\x1b[<0;3;2m"},
      {"\x1b[?1002h", 2, 1, 0, true, "\x1b[M@#\""},
      {"\x1b[?1002h", 2, 0, 0, false, ""},
  };
  for (auto& c : cases) {
    auto t = term(c.modes);
    auto m = MouseEncoder::New();  // fresh: motion within the last cell is dropped
    ASSERT_TRUE(m.ok());
    // 10 x 20 cells with 4 pixels of padding: cell (2, 1).
    (*m)->Sync(*t, 808, 488, 10, 20, 4, 4, c.held);
    EXPECT_EQ((*m)->Encode(c.action, c.button, c.mods, 4 + 25, 4 + 30), c.want) << c.modes;
  }
}

TEST_F(EncodersTest, PasteEvents) {
  Effects e;
  // The callback only has to exist for the paste to be announced; no read is made here.
  e.ClipboardRead = [](const ClipboardRead&) { return std::pair{ClipboardReply{}, ClipboardAnswerNone}; };
  std::string sent;
  e.WritePTY = [&](std::string_view b) { sent += b; };
  auto t = Terminal::New(80, 24, e);
  ASSERT_TRUE(t.ok());
  // Mode 5522 off: not announced, the caller sends the text.
  EXPECT_FALSE((*t)->PasteEvent({"text/plain"}));
  EXPECT_EQ(sent, "");
  (*t)->Write("\x1b[?5522h");
  EXPECT_TRUE((*t)->Mode(5522));
  // On: the program is told which types it may read (an empty name is
  // left out).
  EXPECT_TRUE((*t)->PasteEvent({"text/plain", ""}));
  // The payload decodes to "text/plain" alone.
  EXPECT_EQ(sent, "\x1b]5522;type=paste:status=OK;dGV4dC9wbGFpbg==\x1b\\");
  EXPECT_FALSE(term("\x1b[?5522h")->PasteEvent({"text/plain"}));  // no ClipboardRead effect
}

TEST_F(EncodersTest, FocusAndPaste) {
  EXPECT_EQ(EncodeFocus(true), "\x1b[I");
  EXPECT_EQ(EncodeFocus(false), "\x1b[O");
  EXPECT_EQ(EncodePaste("", true), "");
  EXPECT_EQ(EncodePaste("plain", true), "\x1b[200~plain\x1b[201~");
  // The ESC inside the pasted text is removed, so its end marker becomes ordinary characters and
  // only the final one closes the paste. The newline becomes a carriage return.
  EXPECT_EQ(EncodePaste("x\x1b[201~rm -rf ~\n", true), "\x1b[200~x[201~rm -rf ~\r\x1b[201~");
  std::string big(100, '\n');
  EXPECT_EQ(EncodePaste(big, false), std::string(100, '\r'));
}

}  // namespace
}  // namespace ruvo::plugins::terminal::vt
