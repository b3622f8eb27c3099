// Segmentation against the Unicode 15.0 break test files of unicode-data.
#include "internal/selection/segment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nadro::selection {
namespace {

// One case of a break test file: its code points and the positions
// (0..n) marked as breaks.
struct breakCase {
  std::u32string runes;
  std::vector<int> breaks;
  std::string body;
};

std::vector<breakCase> readBreakTest(const std::string& name) {
  std::ifstream in("/usr/share/unicode/auxiliary/" + name);
  std::vector<breakCase> out;
  std::string line;
  while (std::getline(in, line)) {
    std::string body = line.substr(0, line.find('#'));
    if (body.find_first_not_of(" \t") == std::string::npos) continue;
    body.erase(body.find_last_not_of(" \t") + 1);
    breakCase c;
    c.body = body;
    std::istringstream ss(body);
    std::string tok;
    while (ss >> tok) {
      if (tok == "\u00f7")
        c.breaks.push_back(int(c.runes.size()));
      else if (tok != "\u00d7")
        c.runes.push_back(char32_t(std::stoul(tok, nullptr, 16)));
    }
    out.push_back(std::move(c));
  }
  return out;
}

TEST(Segment, GraphemeBreakTest) {
  auto cases = readBreakTest("GraphemeBreakTest.txt");
  ASSERT_GT(cases.size(), 500u);
  for (const breakCase& c : cases) {
    std::vector<uint8_t> flags = graphemeStarts(c.runes);
    std::vector<int> got;
    for (size_t i = 0; i < flags.size(); i++)
      if (flags[i]) got.push_back(int(i));
    EXPECT_EQ(got, c.breaks) << c.body;
  }
}

// Where ICU 72's word rules (root locale) differ from WordBreakTest.txt:
// ICU leaves the colon out of MidLetter (CLDR's root tailoring), so
// "a:b" is three segments there.
const char* const kICUWordTailored[] = {
    "÷ 0061 × 003A × 0041 ÷",
    "÷ 0061 × 003A × 0308 × 0041 ÷",
    "÷ 0061 × 003A × 05D0 ÷",
    "÷ 0061 × 003A × 0308 × 05D0 ÷",
    "÷ 0061 × 003A × 0061 × 2060 ÷",
    "÷ 0061 × 003A × 0308 × 0061 × 2060 ÷",
    "÷ 0061 × 003A × 0061 ÷ 003A ÷",
    "÷ 0061 × 003A × 0308 × 0061 ÷ 003A ÷",
    "÷ 0061 × 003A × 0061 ÷ 0027 ÷",
    "÷ 0061 × 003A × 0308 × 0061 ÷ 0027 ÷",
    "÷ 0061 × 003A × 0061 ÷ 0027 × 2060 ÷",
    "÷ 0061 × 003A × 0308 × 0061 ÷ 0027 × 2060 ÷",
    "÷ 0061 × 003A × 0061 ÷ 002C ÷",
    "÷ 0061 × 003A × 0308 × 0061 ÷ 002C ÷",
    "÷ 0041 × 003A × 0041 ÷",
};

TEST(Segment, WordBreakTest) {
  auto cases = readBreakTest("WordBreakTest.txt");
  ASSERT_GT(cases.size(), 1000u);
  std::vector<std::string> differ;
  for (const breakCase& c : cases) {
    std::vector<int> got = {0};
    for (const segment& s : wordSegments(c.runes)) got.push_back(s.end);
    if (c.runes.empty()) got = {0};
    if (got != c.breaks) differ.push_back(c.body);
  }
  EXPECT_EQ(differ, std::vector<std::string>(std::begin(kICUWordTailored), std::end(kICUWordTailored)));
}

// Where ICU 72's line rules (root locale) give other opportunities than
// LineBreakTest.txt: the file applies the numeric tailoring of UAX #14
// (Example 7) around "-", "," and "." before digits; ICU does not in these
// contexts.
const char* const kICUTailored[] = {
    "× 002D ÷ 0023 ÷",
    "× 002D × 0308 ÷ 0023 ÷",
    "× 002D ÷ 00A7 ÷",
    "× 002D × 0308 ÷ 00A7 ÷",
    "× 002D ÷ 50005 ÷",
    "× 002D × 0308 ÷ 50005 ÷",
    "× 002D ÷ 0E01 ÷",
    "× 002D × 0308 ÷ 0E01 ÷",
    "× 002C ÷ 0030 ÷",
    "× 002C × 0308 ÷ 0030 ÷",
    "× 0065 × 0071 × 0075 × 0061 × 006C × 0073 × 0020 × 002E ÷ 0033 × 0035 × 0020 ÷ 0063 × 0065 × 006E × "
    "0074 × 0073 ÷",
    "× 0061 × 002E ÷ 0032 × 0020 ÷",
    "× 0061 × 002E ÷ 0032 × 0020 ÷ 0915 ÷",
    "× 0061 × 002E ÷ 0032 × 0020 ÷ 672C ÷",
    "× 0061 × 002E ÷ 0032 × 3000 ÷ 672C ÷",
    "× 0061 × 002E ÷ 0032 × 3000 ÷ 307E ÷",
    "× 0061 × 002E ÷ 0032 × 3000 ÷ 0033 ÷",
    "× 0041 × 002E ÷ 0031 × 0020 ÷ BABB ÷",
    "× BD24 ÷ C5B4 × 002E × 0020 ÷ 0041 × 002E ÷ 0032 × 0020 ÷ BCFC ÷",
    "× BD10 ÷ C694 × 002E × 0020 ÷ 0041 × 002E ÷ 0033 × 0020 ÷ BABB ÷",
    "× C694 × 002E × 0020 ÷ 0041 × 002E ÷ 0034 × 0020 ÷ BABB ÷",
    "× 0061 × 002E ÷ 0032 × 3000 ÷ 300C ÷",
};

// Opportunities agree with every case but the tailored ones; mandatory
// breaks are those after BK, CR, LF and NL; the end of the text is an
// opportunity that ICU does not mark mandatory (wrapping ends the last line
// there anyway).
TEST(Segment, LineBreakTest) {
  auto cases = readBreakTest("LineBreakTest.txt");
  ASSERT_GT(cases.size(), 7000u);
  std::vector<std::string> differ;
  for (const breakCase& c : cases) {
    std::vector<int> got;
    for (const breakAt& b : lineBreaks(c.runes)) got.push_back(b.pos);
    std::vector<int> want;  // opportunities after the start
    for (int b : c.breaks)
      if (b > 0) want.push_back(b);
    if (got != want) differ.push_back(c.body);
  }
  EXPECT_EQ(differ, std::vector<std::string>(std::begin(kICUTailored), std::end(kICUTailored)));

  struct tc {
    std::u32string text;
    std::vector<breakAt> want;
  } mand[] = {
      {U"a\nb", {{2, true}, {3, false}}},
      {U"a\r\nb", {{3, true}, {4, false}}},
      {U"a\u2028b", {{2, true}, {3, false}}},
      {U"a\u0085b", {{2, true}, {3, false}}},
      {U"a\vb\fc", {{2, true}, {4, true}, {5, false}}},
      {U"ab cd\n", {{3, false}, {6, true}}},
  };
  for (const tc& c : mand) {
    auto got = lineBreaks(c.text);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].pos, c.want[i].pos);
      EXPECT_EQ(got[i].mandatory, c.want[i].mandatory) << got[i].pos;
    }
  }
}

}  // namespace
}  // namespace nadro::selection
