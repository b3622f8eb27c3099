// Grapheme boundaries against Unicode's own test file, widths against known code points.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "compat/ghostty-vt/lib/unicode.h"

namespace {

TEST(Unicode, GraphemeBreakTestFile) {
  std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  ASSERT_TRUE(in) << "unicode-data is not installed";
  std::string line;
  int cases = 0, failures = 0;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    if (line.empty()) continue;
    // "÷ 0020 × 0308 ÷": a mark before each code point says whether a boundary lies there.
    std::istringstream ss(line);
    std::string tok;
    std::vector<uint32_t> cps;
    std::vector<bool> want;
    bool pending = false;
    while (ss >> tok) {
      if (tok == "\xc3\xb7") pending = true;
      else if (tok == "\xc3\x97") pending = false;
      else {
        cps.push_back(static_cast<uint32_t>(std::stoul(tok, nullptr, 16)));
        want.push_back(pending);
      }
    }
    ghostty::GraphemeState st;
    for (size_t i = 0; i < cps.size(); ++i) {
      bool got = ghostty::GraphemeBreak(st, cps[i]);
      if (i > 0 && got != want[i]) {
        ++failures;
        ADD_FAILURE() << line << " at " << i;
        break;
      }
    }
    ++cases;
  }
  EXPECT_GT(cases, 500);
  EXPECT_EQ(failures, 0);
}

TEST(Unicode, Widths) {
  struct Case {
    uint32_t cp;
    int width;
  } cases[] = {
      {'a', 1}, {0x07, 0}, {0x0301, 0}, {0x200D, 0}, {0xFE0F, 0}, {0x00AD, 1}, {0x4E00, 2}, {0xAC00, 2}, {0x1160, 0},
      {0x1F600, 2}, {0x2764, 1}, {0xFF21, 2}, {0x3000, 2}, {0x00E9, 1}, {0x1F1E6, 1}, {0x20000, 2},
      // Both sides of edges where the width changes from one code point to the next.
      {0x2FF, 1}, {0x300, 0}, {0x36F, 0}, {0x370, 1}, {0x10FF, 1}, {0x1100, 2}, {0x115F, 2}, {0x1160, 0},
      {0x3029, 2}, {0x302A, 0}, {0x302D, 0}, {0x302E, 2}, {0x303E, 2}, {0x303F, 1}, {0x3040, 1}, {0x3041, 2},
      {0xFF60, 2}, {0xFF61, 1}, {0x1F5FA, 1}, {0x1F5FB, 2}, {0x1F64F, 2}, {0x1F650, 1}, {0x1FFFF, 1}, {0x2FFFD, 2},
      {0xFFFD, 1}, {0xE0100, 0}, {0xE01EF, 0}, {0xE01F0, 1},
  };
  for (auto& c : cases) EXPECT_EQ(ghostty::CodepointWidth(c.cp), c.width) << std::hex << c.cp;
}

}  // namespace
