/*
 * Checks decimal formatting by locale, through one-shot calls with a style string and through
 * formatters built from an options struct, and the number pattern parser. Numbers go in as decimal
 * text and come out as text with the locale's digits, separators and sign. Expected strings are
 * compared exactly, so changed locale data can fail a test as well as changed code.
 */
#include "ruvo/i18n/number.h"

#include <gtest/gtest.h>

#include "ruvo/i18n/localedata.h"

namespace ruvo::i18n {
namespace {

// German puts this no-break space before the percent sign and Polish between digit groups; an
// ordinary space would not compare equal.
const std::string NBSP = "\u00A0";

// Ties at a whole number go to the even neighbour, so 2.5 gives 2, 3.5 gives 4 and 0.125 as a
// percent gives 12%, while 2.25 with one fraction digit goes up to 2.3. Spanish and Polish leave
// four digits ungrouped. An exact number keeps its trailing zeros.
TEST(Number, StylesAndRounding) {
  struct {
    const char* loc;
    const char* num;
    bool exact;
    const char* style;
    std::string want;
  } cases[] = {
      {"en", "1234567.891", false, "", "1,234,567.891"},
      {"en", "0.0005", false, "", "0.001"},
      {"en", "2.5", false, "integer", "2"},
      {"en", "3.5", false, "integer", "4"},
      {"en", "2.5", false, "::.00", "2.50"},
      {"en", "1.50", true, "", "1.50"},
      {"en", "1.500", true, "", "1.500"},
      {"en", "1.5", false, "", "1.5"},
      {"en", "0.256", false, "percent", "26%"},
      {"en", "0.125", false, "percent", "12%"},
      {"en", "0.256", false, "::percent .0", "25.6%"},
      {"de", "0.256", false, "percent", "26" + NBSP + "%"},
      {"es", "1234", false, "", "1234"},
      {"es", "12345", false, "", "12.345"},
      {"pl", "1234", false, "", "1234"},
      {"pl", "12345", false, "", "12" + NBSP + "345"},
      {"hi", "1234567", false, "", "12,34,567"},
      {"en-IN", "123456789", false, "", "12,34,56,789"},
      {"fa", "1234.5", false, "", "\u06F1\u066C\u06F2\u06F3\u06F4\u066B\u06F5"},
      {"fa-u-nu-latn", "1234.5", false, "", "1,234.5"},
      {"en", "12345", false, "::group-off", "12345"},
      {"en", "12345", false, "::compact-short", "12,345"},
      {"en", "9.996", false, "::.00", "10.00"},
      {"en", "-1234.5", false, "", "-1,234.5"},
      {"en", "0.5", false, "integer", "0"},
      {"en", "1.5", false, "integer", "2"},
      {"en", "2.25", false, "::.0", "2.3"},
      {"en", "007", false, "", "7"},
      {"en", "1.25", false, "::.0#", "1.25"},
      {"en", "1.2", false, "::.0#", "1.2"},
      {"en", "1", false, "::.0#", "1.0"},
      {"xx", "1234.5", false, "", "1,234.5"},
      {"en-XA", "1234.5", false, "", "1,234.5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatNumber(c.loc, c.num, c.exact, c.style), c.want)
        << c.loc << " " << c.num << " " << c.style;
}

// The default mode keeps the minus even when the value rounds to zero, 1 drops it there, 2 signs
// zero too, 3 signs nonzero values, 4 writes no sign, and an unknown mode such as 99 acts like the
// default.
TEST(Number, SignDisplay) {
  NumberOptions o;
  o.MinFractionDigits = o.MaxFractionDigits = 3;
  EXPECT_EQ(NewNumberFormatter("en", o)->formatDecimal("-0.0001"), "-0.000");
  o.SignDisplay = 1;
  EXPECT_EQ(NewNumberFormatter("en", o)->formatDecimal("-0.0001"), "0.000");
  NumberOptions a;
  a.SignDisplay = 2;
  EXPECT_EQ(NewNumberFormatter("en", a)->formatDecimal("5"), "+5");
  EXPECT_EQ(NewNumberFormatter("en", a)->formatDecimal("0"), "+0");
  EXPECT_EQ(NewNumberFormatter("en", a)->formatDecimal("-5"), "-5");
  a.SignDisplay = 3;
  EXPECT_EQ(NewNumberFormatter("en", a)->formatDecimal("0"), "0");
  EXPECT_EQ(NewNumberFormatter("en", a)->formatDecimal("5"), "+5");
  a.SignDisplay = 4;
  EXPECT_EQ(NewNumberFormatter("en", a)->formatDecimal("-5"), "5");
  a.SignDisplay = 99;
  EXPECT_EQ(NewNumberFormatter("en", a)->formatDecimal("-5"), "-5");
  // sv writes U+2212 as its minus; "always" puts the plus sign in its place.
  a.SignDisplay = 2;
  EXPECT_EQ(NewNumberFormatter("sv", a)->formatDecimal("5"), "+5");
  NumberOptions bad;
  bad.MinFractionDigits = -3;
  bad.MaxFractionDigits = -1;
  EXPECT_EQ(NewNumberFormatter("en", bad)->formatDecimal("1.23456"), "1.235");
  NumberOptions mi;
  // Padding zeros are grouped like other digits: 12 padded to four becomes 0,012.
  mi.MinIntegerDigits = 4;
  EXPECT_EQ(NewNumberFormatter("en", mi)->formatDecimal("12"), "0,012");
}

TEST(Number, TextThatIsNotDecimal) {
  // Callers outside the message formatter may pass anything: no digit
  // table is indexed by a character that is not a digit.
  NumberOptions o;
  std::string s = NewNumberFormatter("fa", o)->formatDecimal("1x2.y");
  EXPECT_NE(s.find('x'), std::string::npos);
  // Text without digits formats as zero, and a lone minus keeps its sign.
  EXPECT_EQ(NewNumberFormatter("en", o)->formatDecimal(""), "0");
  EXPECT_EQ(NewNumberFormatter("en", o)->formatDecimal("-"), "-0");
}

TEST(Number, Patterns) {
  auto p = parseNumberPattern("#,##0.###", "-", "+", "%");
  EXPECT_EQ(p.primary, 3);
  EXPECT_EQ(p.secondary, 3);
  EXPECT_EQ(p.minInt, 1);
  EXPECT_EQ(p.minFrac, 0);
  EXPECT_EQ(p.maxFrac, 3);
  EXPECT_EQ(p.negPrefix, "-");
  p = parseNumberPattern("#,##,##0.###", "-", "+", "%");
  EXPECT_EQ(p.primary, 3);
  EXPECT_EQ(p.secondary, 2);
  p = parseNumberPattern("#,##0%", "-", "+", "%");
  EXPECT_EQ(p.suffix, "%");
  EXPECT_EQ(p.maxFrac, 0);
  // A quoted # is literal text, not a digit slot, and the part after the semicolon supplies the
  // negative affixes.
  p = parseNumberPattern("'#'0;(0)", "-", "+", "%");
  EXPECT_EQ(p.prefix, "#");
  EXPECT_EQ(p.negPrefix, "(");
  EXPECT_EQ(p.negSuffix, ")");
  p = parseNumberPattern("0 'o''clock'", "-", "+", "%");
  EXPECT_EQ(p.suffix, " o'clock");
  p = parseNumberPattern("abc", "-", "+", "%");
  EXPECT_EQ(p.prefix, "abc");
  EXPECT_EQ(p.primary, 0);
}

TEST(Number, CachedFormatterIsShared) {
  NumberOptions o;
  o.Percent = true;
  EXPECT_EQ(NewNumberFormatter("de", o), NewNumberFormatter("de", o));
  // These 600 distinct option sets crowd the cache; the German formatter must come out right
  // afterwards whether it was kept or built anew.
  for (int i = 0; i < 600; i++) {
    NumberOptions x;
    x.MinIntegerDigits = i;
    NewNumberFormatter("en", x);
  }
  EXPECT_EQ(NewNumberFormatter("de", o)->formatDecimal("0.5"), "50\u00A0%");
}

}  // namespace
}  // namespace ruvo::i18n
