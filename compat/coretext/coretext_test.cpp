#include "compat/coretext/coretext.h"
#include "compat/coretext/native.h"
#include "compat/coretext/testtext.h"

#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace compat::coretext {
namespace {

const char* kCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";


FontPtr named(const std::string& family, double size, double weight = 0, bool italic = false) {
  Descriptor d;
  d.family = family;
  d.weight = weight;
  d.symbolic = italic ? kItalicTrait : 0;
  DescPtr m = MatchDescriptor(d, true);
  return m ? CreateFont(*m, size, nullptr) : nullptr;
}

std::unique_ptr<Typesetter> typesetter(const std::u32string& s, FontPtr f, bool rtl = false, double tab = 0) {
  std::u16string t = u16(s);
  AttrRange r;
  r.len = long(t.size());
  r.attrs.font = std::move(f);
  return std::make_unique<Typesetter>(t, std::vector<AttrRange>{r}, ParaStyle{rtl, tab});
}

std::vector<std::shared_ptr<const Line>> wrap(Typesetter& ts, double width) {
  std::vector<std::shared_ptr<const Line>> out;
  long n = long(ts.Text().size());
  for (long p = 0; p < n;) {
    long c = std::max(1L, ts.SuggestLineBreak(p, width));
    out.push_back(ts.CreateLine(p, c));
    p += c;
  }
  return out;
}

TEST(Weight, ScaleAndInverse) {
  struct {
    double css, trait;
  } cases[] = {{100, -0.8}, {400, 0}, {450, 0.115}, {700, 0.4}, {900, 0.62}, {950, 0.62}, {50, -0.8}};
  for (auto& c : cases) {
    EXPECT_NEAR(WeightTrait(c.css), c.trait, 1e-12) << c.css;
    if (c.css >= 100 && c.css <= 900) {
      EXPECT_NEAR(CSSWeight(c.trait), c.css, 1e-9) << c.css;
    }
  }
}

TEST(Match, FamiliesTraitsAndSystemFonts) {
  ASSERT_EQ(Start(), "");
  FontPtr sans = named("dejavu sans", 14);
  ASSERT_TRUE(sans);
  EXPECT_EQ(sans->face->family, "DejaVu Sans");
  EXPECT_FALSE(sans->Traits() & kBoldTrait);
  FontPtr bold = named("DejaVu Sans", 14, WeightTrait(700));
  ASSERT_TRUE(bold);
  EXPECT_TRUE(bold->Traits() & kBoldTrait);
  EXPECT_NEAR(bold->face->weight, 0.4, 1e-9);
  // A family that is not installed does not match when the name must stay.
  EXPECT_FALSE(named("No Such Family Here", 14));
  Descriptor loose;
  loose.family = "No Such Family Here";
  EXPECT_TRUE(MatchDescriptor(loose, false));

  FontPtr ui = SystemFont(13, 0, false), mono = SystemFont(13, 0, true);
  ASSERT_TRUE(ui && mono);
  EXPECT_EQ(ui->face->family, "DejaVu Sans");
  EXPECT_EQ(mono->face->family, "DejaVu Sans Mono");
  EXPECT_TRUE(mono->Traits() & kMonoSpaceTrait);
  EXPECT_EQ(mono->size, 13);

  auto names = FamilyNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* want : {"DejaVu Sans", "DejaVu Sans Mono", "Noto Color Emoji"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

TEST(Fonts, MetricsTablesAndTraits) {
  FontPtr f = named("DejaVu Sans", 2048);  // one point per font unit
  ASSERT_TRUE(f);
  EXPECT_EQ(f->UnitsPerEm(), 2048u);
  // DejaVu Sans: hhea ascender 1901, descender -483; the underline as its
  // post table gives it (bytes 8 and 10, big-endian).
  EXPECT_DOUBLE_EQ(f->Ascent(), 1901);
  EXPECT_DOUBLE_EQ(f->Descent(), 483);
  std::string post = f->Table(0x706F7374);
  ASSERT_GE(post.size(), 12u);
  auto be16 = [&](size_t i) { return double(int16_t(uint8_t(post[i]) << 8 | uint8_t(post[i + 1]))); };
  EXPECT_DOUBLE_EQ(f->UnderlinePosition(), be16(8));
  EXPECT_DOUBLE_EQ(f->UnderlineThickness(), be16(10));
  EXPECT_LT(be16(8), 0);
  EXPECT_GT(f->XHeight(), 1000);
  std::string os2 = f->Table(0x4F532F32);
  EXPECT_GE(os2.size(), 30u);
  EXPECT_TRUE(f->Table(0x41424344).empty());

  FontPtr emoji = named("Noto Color Emoji", 20);
  ASSERT_TRUE(emoji);
  EXPECT_TRUE(emoji->Traits() & kColorGlyphsTrait);

  FontPtr serif = named("DejaVu Serif", 12);
  ASSERT_TRUE(serif);
  // No italic face of DejaVu Serif ships in fonts-dejavu-core; a bold one does.
  FontPtr b = CopyWithSymbolicTraits(serif, 0, nullptr, kBoldTrait, kBoldTrait);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->Traits() & kBoldTrait);
  EXPECT_EQ(b->face->family, "DejaVu Serif");
  EXPECT_EQ(b->size, 12);
  EXPECT_TRUE(serif->Equal(*CopyWithAttributes(serif, 0, nullptr, nullptr)));
  EXPECT_FALSE(serif->Equal(*CopyWithAttributes(serif, 13, nullptr, nullptr)));
}

TEST(Data, EveryFaceOfACollectionBecomesADescriptor) {
  std::ifstream in(kCJK, std::ios::binary);
  ASSERT_TRUE(in) << kCJK;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto ds = DescriptorsFromData(bytes);
  ASSERT_EQ(ds.size(), 10u);
  std::vector<std::string> fams;
  for (auto& d : ds) fams.push_back(d->family);
  for (const char* want : {"Noto Sans CJK JP", "Noto Sans CJK SC", "Noto Sans Mono CJK KR"})
    EXPECT_NE(std::find(fams.begin(), fams.end(), want), fams.end()) << want;
  // A font from the data shapes text without any file behind it.
  FontPtr f = CreateFont(*ds[0], 16, nullptr);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->face->path.empty());
  auto ts = typesetter(U"漢字かな", f);
  auto line = ts->CreateLine(0, 4);
  ASSERT_EQ(line->runs.size(), 1u);
  EXPECT_EQ(line->runs[0].font->face, f->face);
  ASSERT_EQ(line->runs[0].glyphs.size(), 4u);
  for (uint16_t g : line->runs[0].glyphs) EXPECT_NE(g, 0);

  EXPECT_TRUE(DescriptorsFromData("").empty());
  EXPECT_TRUE(DescriptorsFromData("not a font at all").empty());
}

TEST(Typeset, LatinWrapsAtWordsAndBreaksLongWords) {
  FontPtr f = named("DejaVu Sans", 10);
  auto ts = typesetter(U"aaa bbb ccc\nddd", f);
  double w = ts->CreateLine(0, 3)->width;  // "aaa"
  struct {
    double width;
    std::vector<std::pair<long, long>> lines;
  } cases[] = {
      {1000, {{0, 12}, {12, 3}}},                    // the line feed ends the line
      {w * 1.5, {{0, 4}, {4, 4}, {8, 4}, {12, 3}}},  // a trailing space hangs
      {w * 0.5, {{0, 1}, {1, 1}, {2, 2}, {4, 1}, {5, 1}, {6, 2}, {8, 1}, {9, 1}, {10, 2}, {12, 1}, {13, 1}, {14, 1}}},
  };
  for (auto& c : cases) {
    auto lines = wrap(*ts, c.width);
    std::vector<std::pair<long, long>> got;
    for (auto& l : lines) got.emplace_back(l->start, l->len);
    EXPECT_EQ(got, c.lines) << c.width;
  }
  // Line positions restart at 0 and follow the advances.
  auto l = ts->CreateLine(4, 3);
  ASSERT_EQ(l->runs.size(), 1u);
  EXPECT_DOUBLE_EQ(l->runs[0].positions[0].x, 0);
  EXPECT_EQ(l->runs[0].indices, (std::vector<long>{4, 5, 6}));
  EXPECT_FALSE(l->runs[0].rtl);
}

// A mandatory break ends a line wherever it falls among the characters
// that fit, also at the last of them; past them it is not reached, and an
// opportunity among them is taken before the one at the overflow.
TEST(Typeset, MandatoryBreaksAmongTheCharactersThatFit) {
  FontPtr f = named("DejaVu Sans", 16);
  ASSERT_TRUE(f);
  struct Case {
    std::u32string text;
    long fits;  // units whose width (plus a little) is the width; 0: any width
    long want;
  } cases[] = {
      {U"ab\nc", 0, 3},            // the break at the last character that fits
      {U"ab\ncd", 0, 3},           // one before it
      {U"a\U0001F600\nb", 0, 4},  // after a surrogate pair
      {U"ab\ncdef", 2, 3},         // the line feed hangs, the break after it holds
      {U"ab cd\nx", 3, 3},         // the break past the characters that fit is not reached
      {U"ab cd\nx", 5, 6},         // reached
      {U"ab cd ef", 4, 3},          // no mandatory break: the last opportunity that fits
      {U"ab\u2028cd", 0, 3},       // a line separator
  };
  for (const Case& c : cases) {
    auto ts = typesetter(c.text, f);
    double width = c.fits > 0 ? ts->CreateLine(0, c.fits)->width + 0.01 : 1e6;
    EXPECT_EQ(ts->SuggestLineBreak(0, width), c.want) << utf8(c.text) << " " << c.fits;
  }
}

TEST(Typeset, ArabicWithLatinInVisualOrder) {
  FontPtr f = named("DejaVu Sans", 12);
  // Arabic, then Latin, in a left-to-right and a right-to-left paragraph.
  std::u32string s = U"سلام abc";
  for (bool rtl : {false, true}) {
    auto ts = typesetter(s, f, rtl);
    auto line = ts->CreateLine(0, long(s.size()));
    ASSERT_GE(line->runs.size(), 2u);
    const coretext::Run& first = line->runs.front();
    const coretext::Run& last = line->runs.back();
    if (!rtl) {
      EXPECT_TRUE(first.rtl);
      EXPECT_EQ(first.start, 0);
      EXPECT_FALSE(last.rtl);
    } else {
      EXPECT_FALSE(first.rtl);
      EXPECT_EQ(first.start, 5);  // abc
      EXPECT_TRUE(last.rtl);
    }
    // Inside the right-to-left run the string indices fall; x keeps rising.
    for (const coretext::Run& r : line->runs) {
      if (!r.rtl || r.indices.size() < 2) continue;
      EXPECT_GT(r.indices.front(), r.indices.back());
      for (size_t i = 1; i < r.positions.size(); i++) EXPECT_GE(r.positions[i].x, r.positions[i - 1].x);
    }
    // The joined forms differ from the isolated letters.
    auto iso = typesetter(U"س", f, true)->CreateLine(0, 1);
    bool joined = false;
    for (const coretext::Run& r : line->runs)
      for (size_t i = 0; i < r.glyphs.size(); i++)
        if (r.indices[i] == 0) joined = r.glyphs[i] != iso->runs[0].glyphs[0];
    EXPECT_TRUE(joined);
  }
}

// The order lines show their text in agrees with ICU's bidirectional
// algorithm run over the whole paragraph, for lines cut anywhere: text
// with right-to-left letters next to numbers, brackets, marks, tabs,
// separators and trailing spaces, in both paragraph directions.
// Opportunities found by one line-break iterator over the whole text.
std::vector<uint8_t> iteratorBreaks(const std::u16string& t) {
  std::vector<uint8_t> out(t.size() + 1, 0);
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* bi = ubrk_open(UBRK_LINE, "", t.data(), int32_t(t.size()), &err);
  EXPECT_TRUE(U_SUCCESS(err));
  if (!bi) return out;
  for (int32_t b = ubrk_first(bi); b != UBRK_DONE; b = ubrk_next(bi))
    out[size_t(b)] = ubrk_getRuleStatus(bi) >= UBRK_LINE_HARD ? 2 : 1;
  ubrk_close(bi);
  return out;
}

TEST(Typeset, LineBreaksAgreeWithOneIteratorOverTheWholeText) {
  const std::u32string texts[] = {
      U"",
      U"word",
      U"  leading spaces then words",
      U"two words",
      U"The quick brown fox, 12,345.67 and 3.14 apples. Then more",
      U"a,1 b.2 c..3 4,,5 6., 7 .8 ,9 x .y",
      U"(a b) [c d] {e f} \"g h\" 'i j' x - y / z",
      U"( a  ( 1 \u201C x \u201D y \u00AB z \u00BB",
      U"end.\nnext line\r\nand\u2028more\u2029last",
      U"hy-phen slash/word 10-20 $5 5% \u20AC3 a\u00A0b a\u200Bb a\u2060b",
      U"\u6F22\u5B57\u3068\u4EEE\u540D\u3002 Latin \u3001\u3063\u30FC word",
      U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\u060C plain \u05D0\u05D1 text",
      U"Emoji \U0001F600\U0001F44D\U0001F3FD in line. \u2764\uFE0F x \U0001F468\u200D\U0001F469 y",
      U"e\u0301 a \u0301b c\u200D d \u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 thai",
      U"x! y? z; w: v) u] t} s\u3002 r\u300D q",
      U"tab\tsep\x0Bvt\x0Cff \x85nel end   ",
  };
  for (const std::u32string& s : texts) {
    std::u16string t = u16(s);
    std::vector<uint8_t> got;
    LineBreaks(t, got);
    EXPECT_EQ(got, iteratorBreaks(t)) << testing::PrintToString(std::vector<char32_t>(s.begin(), s.end()));
  }
  // Generated texts mixing plain characters with every kind that changes
  // the rules around them.
  const std::u32string alphabet =
      U"aaaaZZZ00099..,,     ()[]\"'-/!?;:%$\u00A0\u200B\u2060\u00AD\u0301\u200D\uFE0F\n\r\t"
      U"\u6F22\u3042\u30FC\u3002\u300C\u0645\u0628\u0640\u064B\u060C\u061F\u0660\u05D0\u0E20\u0E32\U0001F600\U0001F3FD\u2014\u2026\u201C\u00BB";
  std::mt19937 rng(7);
  for (int i = 0; i < 4000; i++) {
    std::u32string s;
    size_t len = 1 + rng() % 24;
    for (size_t k = 0; k < len; k++) s += alphabet[rng() % alphabet.size()];
    std::u16string t = u16(s);
    std::vector<uint8_t> got;
    LineBreaks(t, got);
    ASSERT_EQ(got, iteratorBreaks(t)) << testing::PrintToString(std::vector<char32_t>(s.begin(), s.end()));
  }
  // Every kana, the ideographic comma and full stop and a spread of
  // ideographs, each among letters, digits, stops, spaces, ideographs,
  // kana, brackets and emoji.
  const std::u32string around[] = {U"a", U"1", U".", U" ", U"a ", U"\u6F22", U"\u3063", U"\u3002", U"(", U"\u300C",
                                   U"\U0001F600", U"\u0301", U". ", U"\u3002 "};
  std::vector<char32_t> probes;
  for (char32_t c = 0x3000; c <= 0x3100; c++) probes.push_back(c);
  for (char32_t c = 0x4DF0; c <= 0xA010; c += 61) probes.push_back(c);
  for (char32_t c : {0x060C, 0x061F, 0x0640, 0x064B, 0x064A, 0x0620, 0x061F}) probes.push_back(c);
  for (char32_t c : probes)
    for (const std::u32string& x : around)
      for (const std::u32string& y : around)
        for (const std::u32string& s : {x + c + y, x + c + c + y, c + x + c, x + y + c}) {
          std::u16string t = u16(s);
          std::vector<uint8_t> got;
          LineBreaks(t, got);
          ASSERT_EQ(got, iteratorBreaks(t)) << testing::PrintToString(std::vector<char32_t>(s.begin(), s.end()));
        }
  // Mixed Latin, Arabic and Japanese text, mostly plain.
  const std::u32string japanese =
      U"aZ09.,\u060C    \u0645\u0628\u6F22\u5B57\u3042\u3068\u30A2\u30F3\u3063\u30FC\u30A1\u309D\u3002\u3001"
      U"\u300C\u300D(!\U0001F600\u0301-";
  for (int i = 0; i < 6000; i++) {
    std::u32string s;
    size_t len = 1 + rng() % 32;
    for (size_t k = 0; k < len; k++) s += japanese[rng() % (k % 9 == 8 ? japanese.size() : japanese.size() - 7)];
    std::u16string t = u16(s);
    std::vector<uint8_t> got;
    LineBreaks(t, got);
    ASSERT_EQ(got, iteratorBreaks(t)) << testing::PrintToString(std::vector<char32_t>(s.begin(), s.end()));
  }
  // Texts of plain characters alone, where nearly every stretch is decided
  // without the iterator, with a few others between them.
  const std::u32string plainOnes = U"aaZ0099.,,\u060C\u060C     \u0645\u0628\u0627\u0640\u064B(\u061F\u0660-";
  for (int i = 0; i < 4000; i++) {
    std::u32string s;
    size_t len = 1 + rng() % 32;
    for (size_t k = 0; k < len; k++) s += plainOnes[rng() % (k % 7 == 6 ? plainOnes.size() : plainOnes.size() - 6)];
    std::u16string t = u16(s);
    std::vector<uint8_t> got;
    LineBreaks(t, got);
    ASSERT_EQ(got, iteratorBreaks(t)) << testing::PrintToString(std::vector<char32_t>(s.begin(), s.end()));
  }
}

TEST(Typeset, WhiteSpaceIsICUsWhiteSpace) {
  for (char32_t r = 0; r <= 0x10FFFF; r++)
    ASSERT_EQ(IsWhiteSpace(r), bool(u_isUWhiteSpace(UChar32(r)))) << std::hex << uint32_t(r);
}

// The letters taken without the item checks: each is what HarfBuzz makes of
// its script (kana as Han), no white space, mark, joiner or emoji.
TEST(Typeset, CommonLettersAreOnlyLettersOfTheirOwnScript) {
  hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
  for (char32_t r = 0; r <= 0x10FFFF; r++) {
    hb_script_t s = LetterScript(r);
    if (s == HB_SCRIPT_INVALID) continue;
    hb_script_t own = hb_unicode_script(uf, r);
    if (own == HB_SCRIPT_HIRAGANA || own == HB_SCRIPT_KATAKANA) own = HB_SCRIPT_HAN;
    ASSERT_EQ(s, own) << std::hex << uint32_t(r);
    ASSERT_FALSE(IsWhiteSpace(r)) << std::hex << uint32_t(r);
    int8_t gc = u_charType(UChar32(r));
    ASSERT_TRUE(gc == U_OTHER_LETTER || gc == U_MODIFIER_LETTER) << std::hex << uint32_t(r);
    ASSERT_FALSE(u_hasBinaryProperty(UChar32(r), UCHAR_EMOJI)) << std::hex << uint32_t(r);
    ASSERT_FALSE(u_hasBinaryProperty(UChar32(r), UCHAR_JOIN_CONTROL)) << std::hex << uint32_t(r);
  }
  const std::pair<char32_t, hb_script_t> cases[] = {
      {0x627, HB_SCRIPT_ARABIC},   {0x64A, HB_SCRIPT_ARABIC},  {0x4E00, HB_SCRIPT_HAN},
      {0x3042, HB_SCRIPT_HAN},     {0x30AB, HB_SCRIPT_HAN},    {'a', HB_SCRIPT_INVALID},
      {0x640, HB_SCRIPT_INVALID},  {0x64B, HB_SCRIPT_INVALID}, {0x3099, HB_SCRIPT_INVALID},
      {0x30FC, HB_SCRIPT_INVALID}, {0x3000, HB_SCRIPT_INVALID},
  };
  for (auto [r, s] : cases) EXPECT_EQ(LetterScript(r), s) << std::hex << uint32_t(r);
}

TEST(Typeset, VisualOrderAgreesWithTheWholeParagraphAlgorithm) {
  ASSERT_EQ(Start(), "");
  FontPtr f = named("dejavu sans", 14);
  ASSERT_TRUE(f);
  const std::u32string texts[] = {
      U"plain latin text, nothing to turn 12,345.67 ",
      U"abc \u05D0\u05D1\u05D2 def",
      U"The fox \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\u060C 42 dogs. ",
      U"\u0645\u0631\u062D\u0628\u0627 123 \u0660\u0661\u0662 - 4.5% x",
      U"a \u05D0 (\u05D1 b) \u05D2] c [d \u05D3",
      U"x \u05D0\u05B8\u05D1 y\u0301 \u05D2\u200F z",
      U"start \u05D0 \t\u05D1 end\t \u05D2   ",
      U"one \u05D0\u2029two \u05D1 \u000Athree",
      U"\u6F22\u5B57\u0645\u0631\u062D\u0628\u0627 \U0001F600 \u0645 \u00AD\u200B.",
      U"mark \u202B\u05D0 b\u202C and \u2067\u05D1\u2069 isolates",
      U"\U00010900\U00010901 ok \U0001E900 x",
      U"\u05D0 trailing   ",
      U"a \u05D0, \u05D1! \u05D2 - b \u0645 / \u0631 + \u0628 c",
      U"\u05D0 ; \u05D1 starts right to left",
      U"ends right to left \u0645 \u0631 !? ",
      U"x \U00010900 * \u05D0 \"q\" \u05D1 y",
      // Arabic-Indic digits, letters past the basic Arabic ones, tatweel and
      // a mark among Arabic letters, with no European digit beside them.
      U"ok \u0645\u0631 \u0661\u0662\u0663 \u0628 end",
      U"a \u0671\u06CC\u0640\u0628\u064B \u0645 b",
      U"a \u05D0!\u05D1? \u05D2:\u05D3; \u05D4@ b",
  };
  for (bool rtl : {false, true})
    for (const std::u32string& s : texts) {
      std::u16string t = u16(s);
      int32_t n = int32_t(t.size());
      UErrorCode err = U_ZERO_ERROR;
      UBiDi* para = ubidi_open();
      UBiDi* line = ubidi_open();
      ubidi_setPara(para, t.data(), n, rtl ? 1 : 0, nullptr, &err);
      ASSERT_TRUE(U_SUCCESS(err));
      auto ts = typesetter(s, f, rtl);
      for (int32_t step : {n, 5, 3}) {
        for (int32_t a = 0; a < n;) {
          int32_t b = std::min(n, a + step);
          if (b < n && U16_IS_TRAIL(t[size_t(b)])) b++;
          auto ln = ts->CreateLine(a, b - a);
          ASSERT_TRUE(ln);
          std::vector<long> got;
          for (const coretext::Run& r : ln->runs) {
            for (long k = 0; k < r.len; k++) got.push_back(r.rtl ? r.start + r.len - 1 - k : r.start + k);
            // A run's glyphs are those of its own text, from its first unit on.
            if (!r.indices.empty()) {
              auto [lo, hi] = std::minmax_element(r.indices.begin(), r.indices.end());
              EXPECT_EQ(*lo, r.start) << "line " << a << ".." << b;
              EXPECT_LT(*hi, r.start + r.len) << "line " << a << ".." << b;
            }
          }
          // A line across a paragraph separator keeps the paragraph's levels.
          err = U_ZERO_ERROR;
          const UBiDiLevel* lv = ubidi_getLevels(para, &err);
          std::vector<UBiDiLevel> levels(lv + a, lv + b);
          ubidi_setLine(para, a, b, line, &err);
          if (U_SUCCESS(err)) {
            lv = ubidi_getLevels(line, &err);
            levels.assign(lv, lv + (b - a));
          }
          std::vector<int32_t> map(size_t(b - a));
          ubidi_reorderVisual(levels.data(), b - a, map.data());
          std::vector<long> want;
          for (int32_t m : map) want.push_back(a + m);
          EXPECT_EQ(got, want) << "text " << testing::PrintToString(std::vector<char32_t>(s.begin(), s.end()))
                               << " rtl " << rtl << " line " << a << ".." << b;
          a = b;
        }
      }
      ubidi_close(line);
      ubidi_close(para);
    }
}

TEST(Typeset, FallbackReportsTheFontUsed) {
  FontPtr f = named("DejaVu Sans", 16);
  std::u32string s = U"ab漢字😀👍🏽c";
  auto ts = typesetter(s, f);
  auto line = ts->CreateLine(0, long(u16(s).size()));
  std::vector<std::string> fams;
  for (const coretext::Run& r : line->runs) fams.push_back(r.font->face->family);
  ASSERT_EQ(fams.size(), 4u) << ::testing::PrintToString(fams);
  EXPECT_EQ(fams[0], "DejaVu Sans");
  EXPECT_EQ(fams[1].rfind("Noto Sans CJK", 0), 0u) << fams[1];
  EXPECT_EQ(fams[2], "Noto Color Emoji");
  EXPECT_EQ(fams[3], "DejaVu Sans");
  // The thumb with its skin-tone modifier is one glyph.
  EXPECT_EQ(line->runs[2].glyphs.size(), 2u);
  EXPECT_EQ(line->runs[2].indices, (std::vector<long>{4, 6}));
  // A cascade list is asked before the installed fonts.
  Descriptor cas;
  cas.cascade.push_back(std::make_shared<Descriptor>(Descriptor{"Noto Sans Mono CJK JP", {}, {}, {}, {}, {}}));
  auto fc = CopyWithAttributes(f, 0, nullptr, &cas);
  auto l2 = typesetter(U"a漢", fc)->CreateLine(0, 2);
  ASSERT_EQ(l2->runs.size(), 2u);
  EXPECT_EQ(l2->runs[1].font->face->family, "Noto Sans Mono CJK JP");
}

// A paragraph makes each fallback font once and uses it again wherever the
// same base font falls back to the same face; ranges whose fonts differ in
// size, matrix or features get fallback fonts of their own.
TEST(Typeset, FallbackFontsKeepEachRangesSizeMatrixAndFeatures) {
  FontPtr f = named("DejaVu Sans", 16);
  ASSERT_TRUE(f);
  Descriptor feat;
  feat.features = std::vector<std::pair<uint32_t, int64_t>>{{HB_TAG('l', 'i', 'g', 'a'), 0}};
  Matrix skew;
  skew.c = 0.25;
  struct rangeCase {
    std::u32string text;
    FontPtr font;
  };
  std::vector<rangeCase> cases = {{U"a漢b漢", f},
                                  {U"c漢", CopyWithAttributes(f, 24, nullptr, nullptr)},
                                  {U"d漢", CopyWithAttributes(f, 0, nullptr, &feat)},
                                  {U"e漢", CopyWithAttributes(f, 0, &skew, nullptr)},
                                  {U"f漢", f}};
  std::u16string text;
  std::vector<AttrRange> ranges;
  for (const rangeCase& c : cases) {
    ASSERT_TRUE(c.font);
    std::u16string t = u16(c.text);
    AttrRange r;
    r.start = long(text.size());
    r.len = long(t.size());
    r.attrs.font = c.font;
    r.attrs.source = int(ranges.size());
    ranges.push_back(r);
    text += t;
  }
  Typesetter ts(text, ranges, {});
  auto line = ts.CreateLine(0, long(text.size()));
  ASSERT_TRUE(line);
  std::vector<const coretext::Run*> cjk;
  for (const coretext::Run& r : line->runs)
    if (r.font->face->family.rfind("Noto Sans CJK", 0) == 0) cjk.push_back(&r);
  // One run per ideograph: each range's base font in turn, the first twice.
  const int base[] = {0, 0, 1, 2, 3, 4};
  ASSERT_EQ(cjk.size(), std::size(base));
  for (size_t i = 0; i < cjk.size(); i++) {
    const Font& want = *cases[size_t(base[i])].font;
    const Font& got = *cjk[i]->font;
    EXPECT_EQ(cjk[i]->source, base[i]) << i;
    EXPECT_EQ(got.size, want.size) << i;
    EXPECT_EQ(got.matrix.c, want.matrix.c) << i;
    EXPECT_EQ(got.features, want.features) << i;
    EXPECT_TRUE(got.cascade.empty()) << i;
  }
  // Made once for the base font, whichever range it comes from.
  EXPECT_EQ(cjk[0]->font.get(), cjk[1]->font.get());
  EXPECT_EQ(cjk[0]->font.get(), cjk[5]->font.get());
  for (size_t i = 2; i < 5; i++) EXPECT_NE(cjk[0]->font.get(), cjk[i]->font.get()) << i;
}

// A run a line must have: where it starts, its length, its attributes'
// source and its font's family.
struct WantRun {
  long start, len;
  int source;
  std::string family;
};

// The line's runs are those wanted, in order.
void expectRuns(const Line& line, const std::vector<WantRun>& want) {
  ASSERT_EQ(line.runs.size(), want.size()) << (want.empty() ? "" : want.back().family);
  for (size_t i = 0; i < want.size(); i++) {
    const coretext::Run& r = line.runs[i];
    EXPECT_EQ(r.start, want[i].start) << i;
    EXPECT_EQ(r.len, want[i].len) << i;
    EXPECT_EQ(r.source, want[i].source) << i;
    EXPECT_EQ(r.font->face->family, want[i].family) << i;
  }
}

// Plain ASCII still ends a run where its attributes change, even with the
// same font, and falls back where its face lacks a letter (the emoji face
// has digits but no letters).
TEST(Typeset, PlainASCIIRunsEndAtAttributesAndMissingLetters) {
  FontPtr f = named("DejaVu Sans", 16), emoji = named("Noto Color Emoji", 20);
  ASSERT_TRUE(f && emoji);
  struct Piece {
    std::u16string text;
    FontPtr font;
    double tracking;
  };
  struct Case {
    std::vector<Piece> pieces;
    std::vector<WantRun> runs;
  } cases[] = {
      {{{u"abc", f, 0}, {u"def", f, 2}}, {{0, 3, 1, "DejaVu Sans"}, {3, 3, 2, "DejaVu Sans"}}},
      {{{u"ab ", f, 0}, {u" cd", f, 0}}, {{0, 3, 1, "DejaVu Sans"}, {3, 3, 2, "DejaVu Sans"}}},
      {{{u"12ab", emoji, 0}}, {{0, 2, 1, "Noto Color Emoji"}, {2, 2, 1, "DejaVu Sans"}}},
  };
  for (const Case& c : cases) {
    std::u16string text;
    std::vector<AttrRange> ranges;
    for (const Piece& p : c.pieces) {
      AttrRange r{long(text.size()), long(p.text.size()), {}};
      r.attrs.font = p.font;
      r.attrs.tracking = p.tracking;
      r.attrs.source = int(ranges.size()) + 1;
      ranges.push_back(r);
      text += p.text;
    }
    Typesetter ts(text, ranges, {});
    auto line = ts.CreateLine(0, long(text.size()));
    ASSERT_NO_FATAL_FAILURE(expectRuns(*line, c.runs));
    for (size_t i = 0; i < c.runs.size(); i++)
      for (uint16_t g : line->runs[i].glyphs) EXPECT_NE(g, 0) << i;
  }
}

// Characters past ASCII join the item before them only where the font each
// would take is that item's: the attributes' own font when it has the
// character (not the fallback before it), a colour fallback only for an
// emoji, a joiner only after a unit of its own attributes. Non-ASCII white
// space hangs at a line's end as ASCII spaces do.
TEST(Typeset, CharactersPastASCIIJoinTheItemOfTheirFont) {
  FontPtr f = named("DejaVu Sans", 16), symbols = named("PowerlineSymbols", 16);
  ASSERT_TRUE(f && symbols);
  struct Case {
    std::u16string text;
    FontPtr font;
    std::vector<std::pair<long, long>> ranges;  // start, length; sources 1, 2, ...
    std::vector<WantRun> runs;
  } cases[] = {
      // The ideograph takes a fallback; the sign after it is the font's own.
      {u"\u6F22\u00D7", f, {{0, 2}}, {{0, 1, 1, "Noto Sans CJK JP"}, {1, 1, 1, "DejaVu Sans"}}},
      // The colour fallback of the emoji does not take the copyright sign
      // the font lacks: a plain fallback does.
      {u"\U0001F600\u00A9", symbols, {{0, 3}}, {{0, 2, 1, "Noto Color Emoji"}, {2, 1, 1, "DejaVu Sans"}}},
      // A combining accent after a pair whose second unit has other
      // attributes does not join it.
      {u"\U0001F600\u0301", f, {{0, 3}, {1, 1}}, {{0, 2, 1, "Noto Color Emoji"}, {2, 1, 1, "DejaVu Sans"}}},
  };
  for (const Case& c : cases) {
    std::vector<AttrRange> ranges;
    for (auto [a, len] : c.ranges) {
      AttrRange r{a, len, {}};
      r.attrs.font = c.font;
      r.attrs.source = int(ranges.size()) + 1;
      ranges.push_back(r);
    }
    Typesetter ts(c.text, ranges, {});
    auto line = ts.CreateLine(0, long(c.text.size()));
    ASSERT_NO_FATAL_FAILURE(expectRuns(*line, c.runs));
  }
  // A no-break space after the letters that fit hangs: the line takes the
  // word with it, broken after the space (no opportunity comes sooner).
  auto ts = typesetter(U"ab\u00A0cd", f);
  EXPECT_EQ(ts->SuggestLineBreak(0, ts->CreateLine(0, 2)->width + 0.01), 3);
}

// Every unit takes the attributes of the last range that covers it, and the
// defaults (source 0) where none does: ranges with gaps, overlapping, out of
// order, past the text's end or empty.
TEST(Typeset, EachUnitTakesTheLastRangeOverIt) {
  FontPtr f = named("DejaVu Sans", 16);
  ASSERT_TRUE(f);
  const std::u16string text = u"abcdefghij";
  struct Case {
    std::vector<std::pair<long, long>> ranges;  // start, length; sources 1, 2, ...
  } cases[] = {
      {{{0, 10}}},
      {{{0, 4}, {4, 6}}},
      {{{2, 3}, {7, 2}}},
      {{{0, 6}, {3, 5}}},
      {{{5, 5}, {0, 5}}},
      {{{6, 3}, {1, 2}, {0, 10}, {4, 1}}},
      {{{8, 20}, {-3, 5}}},
      {{{3, 0}, {3, 4}, {5, 0}}},
      {{{0, 10}, {2, 2}, {1, 6}}},
  };
  for (const Case& c : cases) {
    std::vector<AttrRange> ranges;
    std::vector<int> want(text.size(), 0);
    for (size_t k = 0; k < c.ranges.size(); k++) {
      auto [a, len] = c.ranges[k];
      AttrRange r{a, len, {}};
      r.attrs.font = f;
      r.attrs.source = int(k) + 1;
      ranges.push_back(r);
      for (long u = std::max(a, 0L); u < std::min(a + len, long(text.size())); u++) want[size_t(u)] = int(k) + 1;
    }
    Typesetter ts(text, ranges, {});
    auto line = ts.CreateLine(0, long(text.size()));
    ASSERT_TRUE(line);
    std::vector<int> got(text.size(), -1);
    for (const coretext::Run& r : line->runs)
      for (long u = r.start; u < r.start + r.len; u++) got[size_t(u)] = r.source;
    EXPECT_EQ(got, want) << c.ranges.size() << " ranges from " << c.ranges[0].first;
  }
}

// Lines cut where the paragraph's shaping may be cut take their glyphs from
// it unchanged, in either direction: the glyphs of each wrapped line are the
// paragraph line's glyphs of the same characters, in the same order.
TEST(Typeset, LinesReuseTheParagraphGlyphsWhereCutsAreSafe) {
  FontPtr f = named("DejaVu Sans", 12);
  struct {
    std::u32string text;
    bool rtl;
  } cases[] = {
      {U"The quick brown fox jumps over the lazy dog again and again", false},
      {U"مرحبا بالعالم هذه فقرة عربية قصيرة جدا للتجربة", true},
  };
  for (auto& c : cases) {
    auto ts = typesetter(c.text, f, c.rtl);
    long n = long(ts->Text().size());
    auto whole = ts->CreateLine(0, n);
    ASSERT_EQ(whole->runs.size(), 1u);
    const coretext::Run& w = whole->runs[0];
    auto lines = wrap(*ts, whole->width / 3);
    ASSERT_GE(lines.size(), 3u);
    for (auto& l : lines) {
      std::vector<std::pair<uint16_t, double>> got, want;
      for (const coretext::Run& r : l->runs) {
        EXPECT_EQ(r.rtl, c.rtl);
        for (size_t i = 0; i < r.glyphs.size(); i++) got.emplace_back(r.glyphs[i], r.advances[i].width);
      }
      for (size_t i = 0; i < w.glyphs.size(); i++)
        if (w.indices[i] >= l->start && w.indices[i] < l->start + l->len) want.emplace_back(w.glyphs[i], w.advances[i].width);
      EXPECT_EQ(got, want) << l->start;
    }
  }
}

// A white-space character that ends a line inside right-to-left text takes
// the paragraph's level, left to right, and is laid out with the glyph
// HarfBuzz gives it shaped on its own in that direction (with the text
// around it as context), in the script of the letters before it.
TEST(Typeset, LoneSpacesEndingRightToLeftLinesAreShapedOnTheirOwn) {
  FontPtr f = named("DejaVu Sans", 14);
  ASSERT_TRUE(f);
  const std::u32string words[] = {U"مرحبا", U"بالعالم", U"لا", U"اَلكتاب", U"שלום", U"אבג", U"abc", U"12", U"١٢"};
  const std::u32string spaces[] = {U" ", U"\u00a0", U"\u2002", U"\u2009", U"\u3000"};
  std::mt19937 rng(3);
  hb_buffer_t* buf = hb_buffer_create();
  int checked = 0;
  for (int t = 0; t < 40; t++) {
    std::u32string text;
    for (int i = 0; i < 12; i++) text += words[rng() % std::size(words)] + spaces[rng() % std::size(spaces)];
    auto ts = typesetter(text, f);
    const std::u16string& u = ts->Text();
    for (double w : {20.0, 45.0, 70.0, 110.0})
      for (auto& l : wrap(*ts, w)) {
        const coretext::Run& r = l->runs.back();
        long a = l->start + l->len - 1;
        if (r.rtl || r.len != 1 || r.start != a || a == 0 || !IsWhiteSpace(u[size_t(a)])) continue;
        hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), u[size_t(a) - 1]);
        if (hb_script_get_horizontal_direction(script) != HB_DIRECTION_RTL) continue;
        hb_buffer_clear_contents(buf);
        hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(u.data()), int(u.size()), unsigned(a), 1);
        hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, script);
        hb_buffer_set_language(buf, hb_language_get_default());
        hb_shape(r.font->face->n->hb, buf, nullptr, 0);
        unsigned n = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
        ASSERT_EQ(r.glyphs.size(), n) << a;
        for (unsigned k = 0; k < n; k++) {
          EXPECT_EQ(r.glyphs[k], info[k].codepoint) << a;
          EXPECT_EQ(r.advances[k].width, pos[k].x_advance * r.font->Scale()) << a;
          EXPECT_EQ(r.positions[k].y, pos[k].y_offset * r.font->Scale()) << a;
          EXPECT_EQ(r.indices[k], long(info[k].cluster)) << a;
        }
        checked++;
      }
  }
  hb_buffer_destroy(buf);
  EXPECT_GT(checked, 50);
}

// Right-to-left letters laid out left to right by an override keep their
// script's shaping (joined forms) wherever they stand in their item, also
// after common characters that begin it; common text alone after them is
// shaped without a script, as HarfBuzz guesses for it.
TEST(Typeset, LettersLaidOutLeftToRightKeepTheirScript) {
  FontPtr f = named("DejaVu Sans", 14);
  ASSERT_TRUE(f);
  hb_buffer_t* buf = hb_buffer_create();
  // Glyphs of [a, b) of t shaped by HarfBuzz left to right, in script s
  // (guessed when invalid).
  auto shaped = [&](const std::u16string& t, long a, long b, hb_script_t s) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(t.data()), int(t.size()), unsigned(a), int(b - a));
    if (s == HB_SCRIPT_INVALID) hb_buffer_guess_segment_properties(buf);
    else hb_buffer_set_script(buf, s);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_language(buf, hb_language_get_default());
    hb_shape(f->face->n->hb, buf, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    std::vector<uint16_t> ids;
    for (unsigned k = 0; k < n; k++) ids.push_back(uint16_t(info[k].codepoint));
    return ids;
  };
  struct Case {
    std::u32string text;
    long a, b;          // the stretch checked, in UTF-16 units
    hb_script_t script;  // the script HarfBuzz shapes it in for the same glyphs
  };
  const Case cases[] = {
      {U"\u202Dسلام\u202C", 1, 5, HB_SCRIPT_ARABIC},
      {U"\u202D. سلام\u202C", 1, 7, HB_SCRIPT_ARABIC},
      {U"\u202D(1) بالعالم!\u202C", 1, 13, HB_SCRIPT_ARABIC},
      {U"\u202D\u0640\u0633\u0644\u0627\u0645\u202C abc", 1, 6, HB_SCRIPT_ARABIC},
      {U"\u202Dשלום, עולם\u202C", 1, 11, HB_SCRIPT_HEBREW},
      {U"\u0633\u0644\u0627\u0645. abc", 4, 6, HB_SCRIPT_INVALID},
      {U"\u0633\u0644\u0627\u0645! \u064B\u0651 abc", 4, 8, HB_SCRIPT_ARABIC},
  };
  for (const Case& c : cases) {
    auto ts = typesetter(c.text, f);
    const std::u16string& u = ts->Text();
    auto line = ts->CreateLine(0, long(u.size()));
    // The glyphs the line shows for [a, b), in visual order, which is
    // logical order for a stretch laid out left to right.
    std::vector<uint16_t> got;
    for (const coretext::Run& r : line->runs)
      for (size_t k = 0; k < r.glyphs.size(); k++)
        if (r.indices[k] >= c.a && r.indices[k] < c.b) {
          EXPECT_FALSE(r.rtl) << int(&c - cases);
          got.push_back(r.glyphs[k]);
        }
    EXPECT_EQ(got, shaped(u, c.a, c.b, c.script)) << int(&c - cases);
  }
  // The joined forms differ from the letters shaped without their script.
  const std::u16string t = u16(U"سلام");
  EXPECT_NE(shaped(t, 0, 4, HB_SCRIPT_ARABIC), shaped(t, 0, 4, HB_SCRIPT_COMMON));
  hb_buffer_destroy(buf);
}

// Lines made one after another, each released before the next (as a
// paragraph is wrapped), show the same runs as lines all held at once: a
// line still held is never made again in place, and one made again keeps
// nothing of the line it was before.
TEST(Typeset, ReleasedAndHeldLinesShowTheSameRuns) {
  FontPtr f = named("DejaVu Sans", 12);
  auto ts = typesetter(U"Short \u0645\u0631\u062D\u0628\u0627 words, then a longer stretch of Latin text "
                       U"\u6F22\u5B57 and \u05D0\u05D1 again; the end.",
                       f);
  long n = long(ts->Text().size());
  struct runCopy {
    long start, len;
    bool rtl;
    std::vector<uint16_t> glyphs;
    decltype(coretext::Run::positions) positions;
    decltype(coretext::Run::advances) advances;
    std::vector<long> indices;
    bool operator==(const runCopy&) const = default;
  };
  auto copy = [](const Line& l) {
    std::vector<runCopy> out;
    for (const coretext::Run& r : l.runs) out.push_back({r.start, r.len, r.rtl, r.glyphs, r.positions, r.advances, r.indices});
    return out;
  };
  for (double width : {40.0, 90.0, 1000.0}) {
    std::vector<std::vector<runCopy>> released;
    for (long p = 0; p < n;) {
      long c = std::max(1L, ts->SuggestLineBreak(p, width));
      released.push_back(copy(*ts->CreateLine(p, c)));
      p += c;
    }
    auto held = wrap(*ts, width);
    ASSERT_EQ(held.size(), released.size()) << width;
    for (size_t i = 0; i < held.size(); i++) EXPECT_EQ(copy(*held[i]), released[i]) << width << " line " << i;
  }
}

// A typesetter takes over the arrays of the one before it on its thread:
// paragraphs typeset one after another lay out as each does as the first
// on a new thread, and lines held past their typesetter stay as they were.
TEST(Typeset, AParagraphAfterAnotherLaysOutAsTheFirstOnItsThread) {
  FontPtr f = named("DejaVu Sans", 12);
  ASSERT_TRUE(f);
  struct runCopy {
    long start, len;
    bool rtl;
    std::string family;
    std::vector<uint16_t> glyphs;
    decltype(coretext::Run::positions) positions;
    decltype(coretext::Run::advances) advances;
    std::vector<long> indices;
    bool operator==(const runCopy&) const = default;
  };
  using lines = std::vector<std::vector<runCopy>>;
  auto copy = [](const std::vector<std::shared_ptr<const Line>>& ls) {
    lines out;
    for (auto& l : ls) {
      out.emplace_back();
      for (const coretext::Run& r : l->runs)
        out.back().push_back({r.start, r.len, r.rtl, r.font->face->family, r.glyphs, r.positions, r.advances, r.indices});
    }
    return out;
  };
  struct Case {
    std::u32string text;
    bool rtl;
    double width;
  } cases[] = {
      {U"The fox \u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\u060C 42 dogs, "
       U"\u6F22\u5B57\u3068\u4EEE\u540D \U0001F600\U0001F44D\U0001F3FD in line. Numbers 12,345.67 end",
       false, 60},
      {U"mark \u202B\u05D0 b\u202C and \u2067\u05D1\u2069 isolates", false, 1000},
      {U"\u0645\u0631\u062D\u0628\u0627 123 \u0660\u0661\u0662 - 4.5% x", true, 30},
      {U"short", false, 1000},
      {U"Unbreakablewordthatmustbecutbetweenitsletters and more", false, 25},
      {U"a \u05D0 (\u05D1 b) \u05D2] c [d \u05D3", true, 1000},
      {U"", false, 100},
      {U"tab\tstops \u05D0\u05D1\tx", false, 40},
  };
  auto layout = [&](const Case& c) {
    auto ts = typesetter(c.text, f, c.rtl, 0);
    return copy(wrap(*ts, c.width));
  };
  std::vector<lines> first;
  for (const Case& c : cases) {
    lines got;
    std::thread([&] { got = layout(c); }).join();
    first.push_back(std::move(got));
  }
  for (int round = 0; round < 2; round++)
    for (size_t i = 0; i < std::size(cases); i++) {
      // The first case's lines are held while the rest are typeset.
      auto ts = typesetter(cases[i].text, f, cases[i].rtl, 0);
      auto held = wrap(*ts, cases[i].width);
      lines before = copy(held);
      EXPECT_EQ(before, first[i]) << "round " << round << " case " << i;
      ts.reset();
      for (size_t j = 0; j < std::size(cases); j++) EXPECT_EQ(layout(cases[j]), first[j]) << "after case " << i << ", case " << j;
      EXPECT_EQ(copy(held), before) << "held lines of case " << i;
    }
}

TEST(Typeset, CJKWrapsBetweenIdeographs) {
  FontPtr f = named("Noto Sans CJK JP", 10);
  ASSERT_TRUE(f);
  auto ts = typesetter(U"漢字仮名交じり文です。", f);
  auto lines = wrap(*ts, 35);  // three ideographs of 10 points a line
  ASSERT_GE(lines.size(), 4u);
  for (auto& l : lines) EXPECT_LE(l->width, 35 + 10.001);
  EXPECT_EQ(lines[0]->len, 3);
}

TEST(Typeset, TabsTrackingKerningAndObjects) {
  FontPtr f = named("DejaVu Sans", 10);
  auto ts = typesetter(U"a\tb", f, false, 40);
  auto l = ts->CreateLine(0, 3);
  ASSERT_EQ(l->runs.size(), 1u);  // the tab stays in its font's run
  ASSERT_EQ(l->runs[0].indices, (std::vector<long>{0, 1, 2}));
  EXPECT_DOUBLE_EQ(l->runs[0].positions[2].x, 40);
  EXPECT_DOUBLE_EQ(l->runs[0].advances[1].width, 40 - l->runs[0].advances[0].width);

  std::u16string t = u"AVAV";
  AttrRange plain{0, 4, {}}, track{0, 4, {}}, nokern{0, 4, {}};
  plain.attrs.font = track.attrs.font = nokern.attrs.font = f;
  track.attrs.tracking = 2;
  nokern.attrs.kernOff = true;
  auto width = [&](AttrRange r) { return Typesetter(t, {r}, {}).CreateLine(0, 4)->width; };
  double w0 = width(plain);
  EXPECT_NEAR(width(track), w0 + 8, 1e-9);
  EXPECT_GT(width(nokern), w0 + 0.1);  // DejaVu kerns A and V together

  AttrRange text{0, 1, {}}, obj{1, 1, {}};
  text.attrs.font = obj.attrs.font = f;
  obj.attrs.object = true;
  obj.attrs.objWidth = 20;
  obj.attrs.source = 7;
  Typesetter ot(u"x\uFFFCy", {text, obj, AttrRange{2, 1, text.attrs}}, {});
  auto ol = ot.CreateLine(0, 3);
  ASSERT_EQ(ol->runs.size(), 3u);
  EXPECT_EQ(ol->runs[1].source, 7);
  EXPECT_DOUBLE_EQ(ol->runs[1].advances[0].width, 20);
  EXPECT_DOUBLE_EQ(ol->runs[2].positions[0].x, ol->runs[1].positions[0].x + 20);
}

// A suggested line ends at the last opportunity after white space whose
// text before it, laid out as a line of its own (tabs taken to their stops
// there), fits the width.
TEST(Typeset, SuggestedBreaksMeasureTabsToTheirStops) {
  FontPtr f = named("DejaVu Sans", 10);
  ASSERT_TRUE(f);
  const std::u32string texts[] = {U"ab\tcd ef\tgh ij", U"\tx\t\ty z w", U"a\U0001F600\tb c\td e", U"abc def\t\tg"};
  auto white = [](char16_t c) { return c == ' ' || c == '\t'; };
  for (double tab : {0.0, 15.0})
    for (const std::u32string& s : texts) {
      auto ts = typesetter(s, f, false, tab);
      const std::u16string& t = ts->Text();
      long n = long(t.size());
      for (long start : {0L, 1L, 3L})
        for (double w = 4.5; w < 130; w += 7) {
          // The ink of [start, o): the width of the line without its
          // trailing white space.
          auto ink = [&](long o) {
            long e = o;
            while (e > start && white(t[size_t(e) - 1])) e--;
            return e > start ? ts->CreateLine(start, e - start)->width : 0.0;
          };
          long want = -1;
          for (long o = start + 1; o <= n; o++)
            if ((o == n || (white(t[size_t(o) - 1]) && !white(t[size_t(o)]))) && ink(o) <= w) want = o - start;
          if (want < 0) continue;  // no opportunity fits: the word is broken
          EXPECT_EQ(ts->SuggestLineBreak(start, w), want)
              << "text " << testing::PrintToString(std::vector<char32_t>(s.begin(), s.end())) << " tab " << tab
              << " start " << start << " width " << w;
        }
    }
}

TEST(Glyphs, BoundsOutlinesAndImages) {
  FontPtr f = named("DejaVu Sans", 20);
  uint32_t space = f->GlyphFor(' '), o = f->GlyphFor('o');
  Rect sb = f->Bounds(space);
  EXPECT_EQ(sb.w, 0);
  Rect ob = f->Bounds(o);
  EXPECT_GT(ob.w, 5);
  EXPECT_GT(ob.h, 5);
  auto path = f->Path(o);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front().kind, 0);
  EXPECT_EQ(path.back().kind, 4);
  EXPECT_EQ(std::count_if(path.begin(), path.end(), [](auto& e) { return e.kind == 4; }), 2);  // two contours
  // The outline lies in the ink box.
  for (auto& e : path)
    if (e.kind == 1) {
      EXPECT_GE(e.pts[0], ob.x - 1e-9);
      EXPECT_LE(e.pts[0], ob.x + ob.w + 1e-9);
    }
  // A slanted copy leans right above the baseline.
  Matrix shear;
  shear.c = std::tan(14 * M_PI / 180);
  FontPtr slant = CopyWithAttributes(f, 0, &shear, nullptr);
  Rect slb = slant->Bounds(f->GlyphFor('l'));
  EXPECT_GT(slb.w, f->Bounds(f->GlyphFor('l')).w + 3);

  // Coverage of an o at 2x: ink around a hole.
  int W = 60, H = 60;
  std::vector<uint8_t> px(size_t(W * H));
  Canvas c{px.data(), W, H, W, false};
  const double black[4] = {0, 0, 0, 1};
  uint16_t g = uint16_t(o);
  std::pair<double, double> at{5, 5};
  DrawGlyphs(*f, &g, &at, 1, 2, c, black);
  int inked = int(std::count_if(px.begin(), px.end(), [](uint8_t v) { return v > 128; }));
  EXPECT_GT(inked, 100);
  // The ink sits where the bounds say: columns 10 + 2 * x .. and rows above 60 - 10.
  int minX = W, maxRow = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (px[size_t(y * W + x)] > 0) minX = std::min(minX, x), maxRow = std::max(maxRow, y);
  EXPECT_NEAR(minX, 10 + 2 * ob.x, 1.01);
  EXPECT_NEAR(maxRow, H - 10 - 1 - 2 * ob.y, 1.01);

  // A colour emoji draws coloured, premultiplied pixels.
  FontPtr emoji = named("Noto Color Emoji", 20);
  uint16_t eg = uint16_t(emoji->GlyphFor(U'😀'));
  ASSERT_NE(eg, 0);
  Rect eb = emoji->Bounds(eg);
  EXPECT_GT(eb.w, 15);
  std::vector<uint8_t> rgba(size_t(W * H * 4));
  Canvas cc{rgba.data(), W, H, W * 4, true};
  std::pair<double, double> eat{2, 8};
  DrawGlyphs(*emoji, &eg, &eat, 1, 2, cc, black);
  int coloured = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_LE(rgba[i], rgba[i + 3]);  // premultiplied
    if (rgba[i + 3] > 200 && rgba[i] > rgba[i + 2] + 60) coloured++;  // the face is yellow
  }
  EXPECT_GT(coloured, 200);
}

// Run arrays grow without being zeroed first: every element of a line's
// runs is written by the line itself, also where the arrays held the
// glyphs of longer lines before (the advances' heights stay 0, the widths
// add up to the line's width and the pen positions follow them).
TEST(Typeset, GrownRunArraysHoldOnlyWhatTheLineWrites) {
  FontPtr f = named("DejaVu Sans", 12);
  ASSERT_TRUE(f);
  const std::u32string texts[] = {
      U"A long line of Latin words that fills the run arrays with many glyphs, "
      U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 and more words after it",
      U"short",
      U"two words",
      U"\u05D0\u05D1 mixed \u05D2\u05D3 text with a few more words to grow again",
  };
  for (int round = 0; round < 3; round++)
    for (const std::u32string& s : texts)
      for (double width : {1000.0, 60.0, 20.0}) {
        auto ts = typesetter(s, f);
        for (auto& l : wrap(*ts, width)) {
          double sum = 0;
          for (const coretext::Run& r : l->runs) {
            ASSERT_EQ(r.positions.size(), r.glyphs.size());
            ASSERT_EQ(r.advances.size(), r.glyphs.size());
            for (size_t i = 0; i < r.glyphs.size(); i++) {
              EXPECT_EQ(r.advances[i].height, 0) << "round " << round << " width " << width << " glyph " << i;
              EXPECT_EQ(r.positions[i].y, 0) << "round " << round << " width " << width << " glyph " << i;
              EXPECT_GE(r.positions[i].x, sum - 1e-9) << "round " << round << " width " << width << " glyph " << i;
              sum += r.advances[i].width;
            }
          }
          EXPECT_DOUBLE_EQ(sum, l->width) << "round " << round << " width " << width;
        }
      }
}

// Last: breaks the layer's start-up and mends it again.
TEST(Start, FailuresAreReportedAndNothingIsMade) {
  for (const char* lib : {"freetype", "fontconfig"}) {
    FailStartForTest(lib);
    std::string err = Start();
    EXPECT_NE(err.find(std::string(lib) == "freetype" ? "FreeType" : "fontconfig"), std::string::npos) << err;
    EXPECT_EQ(Start(), err);  // the first answer stays
    EXPECT_FALSE(SystemFont(12, 0, false));
    EXPECT_TRUE(DescriptorsFromData("x").empty());
  }
  FailStartForTest("");
  EXPECT_EQ(Start(), "");
  EXPECT_TRUE(SystemFont(12, 0, false));
}

}  // namespace
}  // namespace compat::coretext
