#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace base {
namespace {

TEST(UnicodeProps, SpacePrintAndJSWhiteSpaceDiffer) {
  struct Case {
    char32_t r;
    bool space, js, print, graphic;
  };
  const Case cases[] = {
      {' ', true, true, true, true},
      {'\t', true, true, false, false},
      {'\n', true, true, false, false},
      {'\v', true, true, false, false},
      {0x85, true, false, false, false},    // NEL: Go space, not ECMAScript
      {0xA0, true, true, false, true},      // NBSP: a space, not printable in Go
      {0xAD, false, false, false, false},   // soft hyphen (Cf)
      {0x1680, true, true, false, true},
      {0x180E, false, false, false, false}, // no longer a space since Unicode 6.3
      {0x2000, true, true, false, true},
      {0x200B, false, false, false, false}, // zero width space (Cf)
      {0x2028, true, true, false, false},
      {0x3000, true, true, false, true},
      {0xFEFF, false, true, false, false},  // BOM: ECMAScript white space only
      {'a', false, false, true, true},
      {0xE9, false, false, true, true},
      {0x378, false, false, false, false},  // unassigned
      {0x1F600, false, false, true, true},
      {0xD800, false, false, false, false},
      {0x110000, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.r));
    EXPECT_EQ(IsSpace(c.r), c.space);
    EXPECT_EQ(IsJSWhiteSpace(c.r), c.js);
    EXPECT_EQ(IsPrint(c.r), c.print);
    EXPECT_EQ(IsGraphic(c.r), c.graphic);
  }
}

TEST(UnicodeProps, CategoriesAndCase) {
  EXPECT_TRUE(IsLetter(0x4E2D));
  EXPECT_FALSE(IsLetter('1'));
  EXPECT_TRUE(IsDigit(0x0663));   // ARABIC-INDIC DIGIT THREE
  EXPECT_FALSE(IsDigit(0x00BD));  // ½ is a number, not a digit
  EXPECT_TRUE(IsNumber(0x00BD));
  EXPECT_TRUE(IsUpper(0x0391));
  EXPECT_TRUE(IsLower(0x03B1));
  EXPECT_TRUE(IsTitle(0x01C5));
  EXPECT_TRUE(IsPunct('!'));
  EXPECT_TRUE(IsSymbol('+'));
  EXPECT_TRUE(IsMark(0x0301));
  EXPECT_TRUE(IsControl(0x9F));
  EXPECT_FALSE(IsControl(0x200B));  // Go's IsControl is Latin-1 only
  EXPECT_EQ(ToUpper('a'), U'A');
  EXPECT_EQ(ToUpper(0xDF), 0xDFu);  // ß has no one-rune upper case
  EXPECT_EQ(ToLower(0x03A3), 0x03C3u);
  EXPECT_EQ(ToTitle(0x01C6), 0x01C5u);
  EXPECT_EQ(ToUpper(0x110000), 0x110000u);
}

TEST(UnicodeCase, ToLowerString) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Hello, WORLD 42", "hello, world 42"},
      {"\u00C0\u00C9\u03A3\u0416", "\u00E0\u00E9\u03C3\u0436"},  // Latin-1, Greek, Cyrillic
      {"\U00010400x", "\U00010428x"},  // Deseret: four bytes each way
      {"A\xff" "B\xc3", "a\ufffdb\ufffd"},  // each invalid byte is U+FFFD
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},  // so is each byte of a surrogate
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ToLower(in), want) << in;
}

TEST(UnicodeTrim, TrimSpaceAndTrimJS) {
  struct Case {
    std::string in, go, js;
  };
  const Case cases[] = {
      {"", "", ""},
      {"  \t a b \n", "a b", "a b"},
      {"\u00a0x\u0085", "x", "x\u0085"},
      {"\ufeff x \ufeff", "\ufeff x \ufeff", "x"},
      {"\u3000\u2028", "", ""},
      {" \xff ", "\xff", "\xff"},  // an invalid byte is not space
      {"\xe3\x80 ", "\xe3\x80", "\xe3\x80"},  // nor is a truncated U+3000
      {" \u180e ", "\u180e", "\u180e"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.go) << c.in;
    EXPECT_EQ(TrimJS(c.in), c.js) << c.in;
  }
}

}  // namespace
}  // namespace base
