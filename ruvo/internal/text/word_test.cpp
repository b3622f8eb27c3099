/*
 * Checks the grapheme, word and line-break rules against the Unicode break test files installed on
 * the system and against small hand-made texts. The conformance tests parse a file into cases of
 * code points and break marks, then compare these with what Boundaries and lineBreaks find. The
 * other tests pin index clamping, Korean and Thai breaks, plain words and the comparison of shaped
 * lines. Boundaries keeps the address of the text given to Reset, so texts are held in variables
 * that outlive the calls using them.
 */
#include <gtest/gtest.h>

// Designated initialisers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <fstream>
#include <sstream>

#include "ruvo/internal/text/engine.h"

namespace ruvo::text {
namespace {

std::vector<char32_t> R(std::u32string_view s) { return std::vector<char32_t>(s.begin(), s.end()); }

// One case of the Unicode break test files: the code points and, for every
// position 0..n, whether a break is marked there.
struct breakCase {
  std::vector<char32_t> runes;
  std::vector<bool> breaks;
  std::string line;
};

// A file that cannot be opened yields no cases rather than an error; the minimum counts asserted
// by the callers turn that into a failure.
std::vector<breakCase> readBreakTest(const std::string& path) {
  std::ifstream in(path);
  std::vector<breakCase> out;
  std::string line;
  while (std::getline(in, line)) {
    std::string body = line.substr(0, line.find('#'));
    if (body.find_first_not_of(" \t") == std::string::npos) continue;
    breakCase c;
    c.line = line;
    std::istringstream ss(body);
    std::string tok;
    while (ss >> tok) {
      // A division sign marks a break and a multiplication sign none; other tokens are hex code
      // points. "× 002D ÷ 0023 ÷" gives breaks false, true, true and runes 2D, 23.
      if (tok == "\u00f7")
        c.breaks.push_back(true);
      else if (tok == "\u00d7")
        c.breaks.push_back(false);
      else
        c.runes.push_back(char32_t(std::stoul(tok, nullptr, 16)));
    }
    out.push_back(std::move(c));
  }
  return out;
}

const char* kAux = "/usr/share/unicode/auxiliary/";

// The test files and the segmenter must describe the same Unicode version.
TEST(Boundaries, TestFilesMatchTheSegmenterVersion) {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  char icu[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(v, icu);
  for (const char* f : {"GraphemeBreakTest.txt", "LineBreakTest.txt"}) {
    std::ifstream in(std::string(kAux) + f);
    std::string first;
    std::getline(in, first);
    std::string name(f);
    name.resize(name.size() - 4);
    // "# GraphemeBreakTest-15.0.0.txt" for ICU's "15.0".
    EXPECT_EQ(first.rfind("# " + name + "-" + icu + ".", 0), 0u) << first << " vs " << icu;
  }
}

TEST(Boundaries, GraphemeBreakTestConformance) {
  auto cases = readBreakTest(std::string(kAux) + "GraphemeBreakTest.txt");
  ASSERT_GT(cases.size(), 500u);
  int failures = 0;
  for (const breakCase& c : cases) {
    // Stops the test here, since the loop below indexes breaks by rune position.
    ASSERT_EQ(c.breaks.size(), c.runes.size() + 1) << c.line;
    std::vector<int> want;
    // Position 0 counts as a start whatever the file says, and the text length closes the list, as
    // Reset builds it.
    for (size_t i = 0; i < c.runes.size(); i++)
      if (i == 0 || c.breaks[i]) want.push_back(int(i));
    want.push_back(int(c.runes.size()));
    Boundaries b;
    b.Reset(c.runes);
    if (b.GraphemeOffsets() != want) {
      failures++;
      ADD_FAILURE() << c.line;
    }
  }
  EXPECT_EQ(failures, 0);
}

// The cases of LineBreakTest.txt (Unicode 15.0) where ICU 72's line rules
// give other opportunities than the file: the file's numeric tailoring
// (Example 7 of UAX #14) around "-", "," and "." before digits, which ICU
// does not apply in these contexts.
const char* const kICUDiffers[] = {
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
    "× 0065 × 0071 × 0075 × 0061 × 006C × 0073 × 0020 × 002E ÷ 0033 × 0035 × 0020 ÷ 0063 × 0065 × 006E × 0074 × 0073 ÷",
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

// Line-break opportunities agree with every case of LineBreakTest.txt but
// the ones above.
TEST(Boundaries, LineBreakTestConformance) {
  auto cases = readBreakTest(std::string(kAux) + "LineBreakTest.txt");
  ASSERT_GT(cases.size(), 7000u);
  // One segmenter and one buffer serve all cases, so leftovers from an earlier text would show up
  // as differences.
  lineSegmenterPtr seg = newLineSegmenter();
  std::vector<bool> buf;
  std::vector<std::string> differ;
  for (const breakCase& c : cases) {
    lineBreaks(seg.get(), buf, c.runes);
    std::vector<bool> want = c.breaks;
    // lineBreaks leaves position 0 false, so the expectation must too.
    want[0] = false;
    if (buf != want) {
      std::string body = c.line.substr(0, c.line.find('#'));
      // Trims the blanks left before the comment so that the text compares equal to an entry of
      // kICUDiffers.
      body.erase(body.find_last_not_of(" \t") + 1);
      differ.push_back(body);
    }
  }
  std::vector<std::string> known(std::begin(kICUDiffers), std::end(kICUDiffers));
  // Compared in full and in file order: a listed case that starts to agree fails the test just as
  // a new difference does.
  EXPECT_EQ(differ, known);
}

TEST(Boundaries, Basics) {
  Boundaries b;
  auto empty = R(U"");
  b.Reset(empty);
  EXPECT_EQ(b.GraphemeOffsets(), (std::vector<int>{0}));
  EXPECT_EQ(b.NextGrapheme(0), 0);
  EXPECT_EQ(b.WordAt(0), std::make_pair(0, 0));
  auto e = R(U"e\u0301x");
  b.Reset(e);
  // U+0301 combines with the e, so no offset falls on 1.
  EXPECT_EQ(b.GraphemeOffsets(), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(b.NextGrapheme(0), 2);
  EXPECT_EQ(b.NextGrapheme(3), 3);
  EXPECT_EQ(b.PrevGrapheme(2), 0);
  EXPECT_EQ(b.PrevGrapheme(3), 2);
  EXPECT_EQ(b.PrevGrapheme(0), 0);
  // Before any Reset not even the closing offset exists.
  Boundaries z;
  EXPECT_TRUE(z.GraphemeOffsets().empty());
}

TEST(Words, Rule) {
  Boundaries b;
  // Runes by index: foo_9 at 0 to 4, 12 at 6 and 7, the full stop at 8, 34 at 9 and 10, Han at 12
  // to 14, Katakana at 16 to 18.
  auto t = R(U"foo_9 12.34 \u6f22\u5b57\u8a9e \u30ab\u30fc\u30c9");
  b.Reset(t);
  EXPECT_EQ(b.NextWord(0), 5);
  EXPECT_EQ(b.NextWord(5), 8);
  EXPECT_EQ(b.NextWord(8), 11);
  EXPECT_EQ(b.NextWord(11), 13);
  EXPECT_EQ(b.NextWord(13), 14);
  EXPECT_EQ(b.NextWord(16), 17);  // U+30FC stands alone
  EXPECT_EQ(b.NextWord(17), 18);
  // Past the end the index comes back unchanged; PrevWord cuts it to the text length instead.
  EXPECT_EQ(b.NextWord(99), 99);
  EXPECT_EQ(b.PrevWord(5), 0);
  EXPECT_EQ(b.PrevWord(11), 9);
  EXPECT_EQ(b.PrevWord(14), 13);
  EXPECT_EQ(b.PrevWord(0), 0);
  EXPECT_TRUE(StandsAlone(0x30FC));
  EXPECT_TRUE(StandsAlone(0xFF70));
  EXPECT_FALSE(StandsAlone(U'a'));
  EXPECT_FALSE(StandsAlone(0x3001));  // ideographic comma: not a word rune
  EXPECT_TRUE(WordBoundary(U'a', U' '));
  EXPECT_FALSE(WordBoundary(U'a', U'_'));
  EXPECT_TRUE(WordBoundary(0x6f22, 0x5b57));
}

TEST(Words, WordAt) {
  Boundaries b;
  auto t = R(U"ab   cd\nef\n");
  b.Reset(t);
  EXPECT_EQ(b.WordAt(0), std::make_pair(0, 2));
  // The three spaces form one range of their own.
  EXPECT_EQ(b.WordAt(3), std::make_pair(2, 5));
  EXPECT_EQ(b.WordAt(7), std::make_pair(7, 7));  // a word ends right before the line feed
  // 99 is clamped to 10, the closing line feed, and the range before it is empty because f is a
  // word rune.
  EXPECT_EQ(b.WordAt(99), std::make_pair(10, 10));
  auto s = R(U"ab  \ncd");
  b.Reset(s);
  // The spaces and the line feed have no word boundary between them, so the range is those spaces
  // without the line feed.
  EXPECT_EQ(b.WordAt(4), std::make_pair(2, 4));
}

// Indexes from outside are clamped, never read before or past the text.
TEST(Words, OutOfRangeIndexes) {
  Boundaries b;
  auto t = R(U"ab cd");
  b.Reset(t);
  EXPECT_EQ(b.WordAt(-3), std::make_pair(0, 2));
  EXPECT_EQ(b.NextWord(-7), 2);
  EXPECT_EQ(b.PrevWord(-2), 0);
  EXPECT_EQ(b.PrevWord(50), 3);
  EXPECT_EQ(b.NextGrapheme(-5), 0);
  EXPECT_EQ(b.PrevGrapheme(-5), 0);
  Boundaries none;
  EXPECT_EQ(none.WordAt(-1), std::make_pair(0, 0));
  EXPECT_EQ(none.NextWord(3), 3);
}

TEST(LineBreaks, KoreanKeepsWords) {
  lineSegmenterPtr seg = newLineSegmenter();
  std::vector<bool> buf;
  auto ko = R(U"\ud55c\uad6d\uc5b4 \ubb38\uc7a5");
  lineBreaks(seg.get(), buf, ko);
  EXPECT_TRUE(buf[1]);  // ICU breaks between Hangul syllables
  std::vector<bool> kept = buf;
  EXPECT_TRUE(keepWordsWhole(kept, ko, "KO-kr", {}));
  // Only the break after the space and the one at the end remain; keepWordsWhole does not visit
  // the end.
  EXPECT_EQ(kept, (std::vector<bool>{false, false, false, false, true, false, true}));
  std::vector<bool> other = buf;
  EXPECT_FALSE(keepWordsWhole(other, ko, "en", {}));
  // A Korean span in English text keeps only its own words.
  auto mixed = R(U"\ud55c\uad6d \ud55c\uad6d");
  lineBreaks(seg.get(), buf, mixed);
  // The first span has no Lang, so runes 0 to 2 fall back to "en" and keep the break at 1; the
  // second makes runes 3 and 4 Korean.
  std::vector<Span> spans{{.End = 3}, {.End = 5, .Lang = "ko_KR"}};
  EXPECT_TRUE(keepsAnyWords("en", spans));
  EXPECT_TRUE(keepWordsWhole(buf, mixed, "en", spans));
  EXPECT_TRUE(buf[1]);
  EXPECT_FALSE(buf[4]);
  // Thai keeps its breaks.
  auto th = R(U"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a");
  lineBreaks(seg.get(), buf, th);
  EXPECT_FALSE(keepWordsWhole(buf, th, "ko", {}));
  EXPECT_FALSE(wordInside(0x0E2A));
  EXPECT_TRUE(wordInside(U'7'));
}

TEST(LineBreaks, Shape) {
  lineSegmenterPtr seg = newLineSegmenter();
  // Old content and a larger size show that lineBreaks clears and resizes the buffer.
  std::vector<bool> buf(40, true);
  auto t = R(U"ab cd");
  lineBreaks(seg.get(), buf, t);
  EXPECT_EQ(buf, (std::vector<bool>{false, false, false, true, false, true}));
  auto e = R(U"");
  lineBreaks(seg.get(), buf, e);
  EXPECT_EQ(buf, (std::vector<bool>{false}));
}

TEST(PlainWord, Cases) {
  struct {
    std::u32string_view w;
    bool plain;
  } cases[] = {
      {U"(word),", true}, {U"don't", true}, {U"x-ray", false}, {U"a+b", false},
      {U"(([", false},    {U"", false},     {U"\"42\"", true},  {U"caf\u00e9.", true},
  };
  for (auto& c : cases) EXPECT_EQ(plainWord(R(c.w)), c.plain);
}

TEST(SameLines, RunlessLinesNeverMatch) {
  shapedLine a;
  a.start = 0;
  a.end = 1;
  EXPECT_FALSE(sameLines({a}, {a}));
  auto f = std::make_shared<Font>();
  shapedRun r;
  r.font = f;
  r.glyphs = {Glyph{.Font = f.get(), .X = 1.0f, .Advance = 5}};
  a.runs = {r};
  shapedLine b = a;
  b.runs[0].glyphs[0].X = 1.0005f;
  // Size takes no part in the comparison.
  b.runs[0].glyphs[0].Size = 99;
  EXPECT_TRUE(sameLines({a}, {b}));
  b.runs[0].glyphs[0].X = 1.01f;
  EXPECT_FALSE(sameLines({a}, {b}));
  b = a;
  // Fonts are compared by identity: a second default Font is a different one.
  b.runs[0].font = std::make_shared<Font>();
  EXPECT_FALSE(sameLines({a}, {b}));
}

}  // namespace
}  // namespace ruvo::text
