// Key bytes against the terminfo entry the terminal advertises.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>

#include "compat/ghostty-vt/vt_fixture.h"

namespace {

// Reads the capabilities by running infocmp: -1 prints one per line and -x adds the extended names
// such as kUP5. If the tool cannot be run the map comes back empty, which the test reports.
std::map<std::string, std::string> Terminfo() {
  std::map<std::string, std::string> caps;
  FILE* p = popen("infocmp -1 -x -r -I xterm-256color 2>/dev/null", "r");
  if (!p) return caps;
  std::array<char, 1024> line;
  while (fgets(line.data(), line.size(), p)) {
    std::string s(line.data());
    while (!s.empty() && (s.back() == '\n' || s.back() == ',')) s.pop_back();
    size_t start = s.find_first_not_of(" \t"), eq = s.find('=');
    // Only string capabilities contain an equals sign; the header, flags and numbers are skipped.
    if (start == std::string::npos || eq == std::string::npos) continue;
    std::string name = s.substr(start, eq - start), raw = s.substr(eq + 1), v;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'E' || raw[i + 1] == 'e')) {
        v += '\x1b';
        ++i;
      } else if (raw[i] == '^' && i + 1 < raw.size()) {
        // Caret notation keeps the low five bits, so ^H is 0x48 & 0x1F = 8, while ^? is the
        // special case for DEL.
        v += raw[i + 1] == '?' ? '\x7f' : static_cast<char>(raw[i + 1] & 0x1F);
        ++i;
      } else {
        v += raw[i];
      }
    }
    caps[name] = v;
  }
  pclose(p);
  return caps;
}

TEST(Keys, MatchTerminfo) {
  auto caps = Terminfo();
  ASSERT_FALSE(caps.empty()) << "infocmp is missing";
  constexpr uint16_t S = GHOSTTY_MODS_SHIFT, C = GHOSTTY_MODS_CTRL, A = GHOSTTY_MODS_ALT;
  // Extended names end in 1 plus shift 1, alt 2 and ctrl 4, so kLFT6 is ctrl with shift. Function
  // keys instead count on in twelves: kf13 is shift F1, kf25 ctrl F1 and kf49 alt F1.
  struct Case {
    const char* cap;
    int32_t key;
    uint16_t mods;
  } cases[] = {
      {"kcuu1", GHOSTTY_KEY_ARROW_UP, 0}, {"kcud1", GHOSTTY_KEY_ARROW_DOWN, 0}, {"kcuf1", GHOSTTY_KEY_ARROW_RIGHT, 0},
      {"kcub1", GHOSTTY_KEY_ARROW_LEFT, 0}, {"khome", GHOSTTY_KEY_HOME, 0}, {"kend", GHOSTTY_KEY_END, 0},
      {"kf1", GHOSTTY_KEY_F1, 0}, {"kf2", GHOSTTY_KEY_F1 + 1, 0}, {"kf5", GHOSTTY_KEY_F1 + 4, 0},
      {"kf12", GHOSTTY_KEY_F12, 0}, {"kdch1", GHOSTTY_KEY_DELETE, 0}, {"kich1", GHOSTTY_KEY_INSERT, 0},
      {"knp", GHOSTTY_KEY_PAGE_DOWN, 0}, {"kpp", GHOSTTY_KEY_PAGE_UP, 0}, {"kbs", GHOSTTY_KEY_BACKSPACE, 0},
      {"kcbt", GHOSTTY_KEY_TAB, S}, {"kf13", GHOSTTY_KEY_F1, S}, {"kf25", GHOSTTY_KEY_F1, C}, {"kf49", GHOSTTY_KEY_F1, A},
      {"kUP5", GHOSTTY_KEY_ARROW_UP, C}, {"kDN3", GHOSTTY_KEY_ARROW_DOWN, A}, {"kLFT6", GHOSTTY_KEY_ARROW_LEFT, C | S},
      {"kHOM5", GHOSTTY_KEY_HOME, C}, {"kDC5", GHOSTTY_KEY_DELETE, C}, {"kIC3", GHOSTTY_KEY_INSERT, A},
      {"kNXT3", GHOSTTY_KEY_PAGE_DOWN, A}, {"kPRV5", GHOSTTY_KEY_PAGE_UP, C},
  };
  // Programs using terminfo send smkx first, which turns on application cursor keys.
  vttest::Term t(80, 24);
  t.Write(caps["smkx"]);
  for (auto& c : cases) {
    // Checked first, because operator[] would insert an empty string for an absent name and the
    // comparison would then run against that.
    ASSERT_TRUE(caps.count(c.cap)) << c.cap;
    EXPECT_EQ(vttest::Encode(t.t, {c.key, c.mods, "", 0}), caps[c.cap]) << c.cap;
  }
}

}  // namespace
