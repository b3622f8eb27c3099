/*
 * Pins down the exact text and values that the string, integer and float conversions in
 * base/strconv give. Most tests walk a table of inputs and wanted outputs, and stream the input
 * into the failure message so that a broken row can be found. Failures arrive as a Result whose
 * error is compared by its full message, by the ErrSyntax and ErrRange sentinels, or by its
 * NumError payload. Round-trip tests feed the output of a formatter back to its parser, so a
 * change to one side has to keep the other in step.
 */
#include "base/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace base {
namespace {

TEST(Quote, EscapesAsGo) {
  struct Case {
    std::string in, quote, ascii;
  };
  // The literal is split after \xff because a hex escape swallows every hex digit that follows, so
  // "def" would otherwise join it. The row with an embedded NUL passes its length of 3, since
  // building a std::string from a plain char pointer stops at the first NUL.
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"hello", R"("hello")", R"("hello")"},
      {"\a\b\f\r\n\t\v", R"("\a\b\f\r\n\t\v")", R"("\a\b\f\r\n\t\v")"},
      {"\\ \" '", R"("\\ \" '")", R"("\\ \" '")"},
      {"\x04\x7f\x1b", R"("\x04\x7f\x1b")", R"("\x04\x7f\x1b")"},
      {"abc\xff" "def", R"("abc\xffdef")", R"("abc\xffdef")"},
      {"\u263a", "\"\u263a\"", R"("\u263a")"},
      {"\U0001F600", "\"\U0001F600\"", R"("\U0001f600")"},
      {"\U0010ffff", R"("\U0010ffff")", R"("\U0010ffff")"},
      // Spaces other than U+0020 and format characters are escaped.
      {"!\u00a0!\u2000!\u3000!", R"("!\u00a0!\u2000!\u3000!")", R"("!\u00a0!\u2000!\u3000!")"},
      {"\u00ad\u200b\u2028\ufeff", R"("\u00ad\u200b\u2028\ufeff")", R"("\u00ad\u200b\u2028\ufeff")"},
      {"\u0080\u009f", R"("\u0080\u009f")", R"("\u0080\u009f")"},
      // A truncated sequence and an encoded surrogate are bytes; an encoded
      // U+FFFD is a printable rune.
      {"\xe2\x80", R"("\xe2\x80")", R"("\xe2\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", R"("\xed\xa0\x80")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\"", R"("\ufffd")"},
      {std::string("a\0b", 3), R"("a\x00b")", R"("a\x00b")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.quote) << c.in;
    EXPECT_EQ(QuoteToASCII(c.in), c.ascii) << c.in;
  }
}

TEST(Quote, QuoteRune) {
  const std::pair<char32_t, std::string> cases[] = {
      {'a', "'a'"},           {'\'', R"('\'')"},          {'"', "'\"'"},
      {'\n', R"('\n')"},      {0x263a, "'\u263a'"},       {0x80, R"('\u0080')"},
      {0xD800, "'\ufffd'"},   {0x110000, "'\ufffd'"},     {0x1F600, "'\U0001F600'"},
      {0, R"('\x00')"},
  };
  // The cast prints the code point as a number, because C++20 deletes the stream operator for
  // char32_t on narrow streams.
  for (const auto& [r, want] : cases) EXPECT_EQ(QuoteRune(r), want) << static_cast<uint32_t>(r);
}

// Escapes and literal bytes follow different rules. \x41 and octal \101 both give A, and the
// escape \xff gives the single byte 0xff, while an unescaped 0xff byte between double quotes is
// replaced by U+FFFD. Backquoted text processes no escapes but loses its carriage returns, so a,
// CR, LF, b, CR becomes a, LF, b. A single-quoted literal yields its one character as a string.
TEST(Unquote, ValidLiterals) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("")", ""},
      {R"("abc")", "abc"},
      {R"("\a\b\f\n\r\t\v\\\"")", "\a\b\f\n\r\t\v\\\""},
      {R"("\x41\101\u00e9\U0001F600")", "AA\u00e9\U0001F600"},
      {R"("\xff\377")", "\xff\xff"},
      {"\"\u263a\"", "\u263a"},
      {"`raw\\n\"`", "raw\\n\""},
      {"`a\r\nb\r`", "a\nb"},
      {"'a'", "a"},
      {"'\u263a'", "\u263a"},
      {R"('\'')", "'"},
      {R"('\xff')", "\xff"},
      {R"('\u00e9')", "\u00e9"},
      {R"("'")", "'"},
      // Invalid UTF-8 inside quotes reads as U+FFFD; raw literals keep it.
      {"\"\xff\"", "\xef\xbf\xbd"},
      {"\"\xff\\n\"", "\xef\xbf\xbd\n"},
      {"`\xff`", "\xff"},
  };
  for (const auto& [in, want] : cases) {
    Result<std::string> got = Unquote(in);
    // ASSERT leaves the test here on failure, so the dereference below only happens on a Result
    // that holds a value.
    ASSERT_TRUE(got.ok()) << in << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << in;
  }
}

TEST(Unquote, SyntaxErrors) {
  const std::string cases[] = {
      "", "\"", "'", "`", "abc", "\"abc", "\"a\"b\"", "'ab'", "'\\\"'", "\"\\'\"", "\"\\q\"",
      "\"\\400\"", "\"\\ud800\"", "\"\\U00110000\"", "\"\\x4\"", "\"\\u12\"", "\"a\nb\"",
      "`a`b`", "\"\\", "\"\\\"", "'\n'", "\"abc\"x", "`abc`x", "'''",
  };
  for (const std::string& in : cases) {
    Result<std::string> got = Unquote(in);
    // Messages show the input through Quote, which keeps newlines and stray backslashes readable.
    ASSERT_FALSE(got.ok()) << Quote(in);
    EXPECT_TRUE(Is(got.error(), ErrSyntax)) << Quote(in);
    // Unquote reports the bare sentinel text, without the function name and input that the number
    // parsers put in front.
    EXPECT_EQ(got.error().Message(), "invalid syntax");
  }
}

// The stray 0xff byte survives only because Quote writes it as the escape \xff. Emitted raw, it
// would come back from Unquote as U+FFFD.
TEST(Unquote, RoundTripsQuote) {
  const std::string texts[] = {"", "plain", "tab\tand\nnewline", "\u00e9\u263a\U0001F600",
                               "bad \xff byte", "\u00ad\u2028", std::string("\0\x7f", 2)};
  for (const std::string& s : texts) {
    Result<std::string> back = Unquote(Quote(s));
    ASSERT_TRUE(back.ok()) << s;
    EXPECT_EQ(*back, s);
    EXPECT_EQ(*Unquote(QuoteToASCII(s)), s);
  }
}

TEST(Integers, FormatInt) {
  EXPECT_EQ(FormatInt(0), "0");
  EXPECT_EQ(FormatInt(-255, 16), "-ff");
  EXPECT_EQ(FormatInt(35, 36), "z");
  // The minimum has no positive counterpart in int64_t: its magnitude is one more than the
  // maximum, so negating it as a signed value would overflow. In base 2 it is also the longest
  // output, a sign and 64 digits.
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::min(), 2),
            "-1000000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(FormatUint(std::numeric_limits<uint64_t>::max(), 16), "ffffffffffffffff");
  EXPECT_EQ(Itoa(-42), "-42");
  // Bases 1 and 37 lie just outside the supported range of 2 to 36, and the result is an empty
  // string, not an error.
  EXPECT_EQ(FormatInt(5, 1), "");
  EXPECT_EQ(FormatInt(5, 37), "");
}

// Base 0 takes the base from the prefix, and a bare leading zero means octal: 017 is 1*8+7 = 15.
// Underscores are accepted in that mode, even right after the prefix. The bits argument limits the
// value, not the digits, so -0b101 fits in 8 bits as -5. A width of 0 still accepts the largest
// int64_t.
TEST(Integers, ParseIntValues) {
  struct Case {
    std::string s;
    int base, bits;
    int64_t want;
  };
  const Case cases[] = {
      {"123", 10, 64, 123},
      {"-123", 10, 64, -123},
      {"+7", 10, 64, 7},
      {"-9223372036854775808", 10, 64, std::numeric_limits<int64_t>::min()},
      {"9223372036854775807", 10, 0, std::numeric_limits<int64_t>::max()},
      {"0x1f", 0, 64, 31},
      {"0X1F", 0, 64, 31},
      {"-0b101", 0, 8, -5},
      {"0o17", 0, 64, 15},
      {"017", 0, 64, 15},
      {"0", 0, 64, 0},
      {"1_000", 0, 64, 1000},
      {"0x_1f", 0, 64, 31},
      {"z", 36, 64, 35},
      {"-128", 10, 8, -128},
      {"127", 10, 8, 127},
  };
  for (const Case& c : cases) {
    Result<int64_t> got = ParseInt(c.s, c.base, c.bits);
    ASSERT_TRUE(got.ok()) << c.s << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.s;
  }
  EXPECT_EQ(*ParseUint("18446744073709551615", 10, 64), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(*ParseUint("255", 10, 8), 255u);
  EXPECT_EQ(*Atoi("-42"), -42);
}

TEST(Integers, ParseErrorsCarryGoTexts) {
  struct Case {
    std::string s;
    int base, bits;
    std::string want;
  };
  // The limits are asymmetric: 8 bits allow -128 but neither 128 nor -129. Malformed text is told
  // apart from text that is well formed but too large. 1_000 fails here because the base is 10,
  // not 0. The input is quoted inside the message, so a raw 0xff byte appears as the four
  // characters \xff.
  const Case cases[] = {
      {"", 10, 64, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"9223372036854775808", 10, 64,
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", 10, 64,
       R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999999", 10, 64,
       R"(strconv.ParseInt: parsing "99999999999999999999999": value out of range)"},
      {"128", 10, 8, R"(strconv.ParseInt: parsing "128": value out of range)"},
      {"-129", 10, 8, R"(strconv.ParseInt: parsing "-129": value out of range)"},
      {"1_000", 10, 64, R"(strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"_1", 0, 64, R"(strconv.ParseInt: parsing "_1": invalid syntax)"},
      {"1__0", 0, 64, R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {"0x", 0, 64, R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
      {"12a", 10, 64, R"(strconv.ParseInt: parsing "12a": invalid syntax)"},
      {"-", 10, 64, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {"1", 1, 64, R"(strconv.ParseInt: parsing "1": invalid base 1)"},
      {"1", 37, 64, R"(strconv.ParseInt: parsing "1": invalid base 37)"},
      {"1", 10, 65, R"(strconv.ParseInt: parsing "1": invalid bit size 65)"},
      {"\xff", 10, 64, R"(strconv.ParseInt: parsing "\xff": invalid syntax)"},
  };
  for (const Case& c : cases) {
    Result<int64_t> got = ParseInt(c.s, c.base, c.bits);
    ASSERT_FALSE(got.ok()) << c.s;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // The unsigned parser takes no minus sign, so -1 is a syntax error and not a range error.
  Result<uint64_t> u = ParseUint("-1", 10, 64);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().Message(), R"(strconv.ParseUint: parsing "-1": invalid syntax)");
  EXPECT_EQ(ParseUint("256", 10, 8).error().Message(),
            R"(strconv.ParseUint: parsing "256": value out of range)");
  // Atoi puts its own name in the message, so callers do not see ParseInt there.
  EXPECT_EQ(Atoi("12a").error().Message(), R"(strconv.Atoi: parsing "12a": invalid syntax)");
  EXPECT_EQ(Atoi("").error().Message(), R"(strconv.Atoi: parsing "": invalid syntax)");
  EXPECT_EQ(Atoi("99999999999999999999").error().Message(),
            R"(strconv.Atoi: parsing "99999999999999999999": value out of range)");
}

TEST(Integers, NumErrorPayloadAndSentinels) {
  Error err = ParseInt("300", 10, 8).error();
  // The error is a NumError, and Is looks through it to the sentinel held in Err.
  EXPECT_TRUE(Is(err, ErrRange));
  EXPECT_FALSE(Is(err, ErrSyntax));
  const NumError* ne = As<NumError>(err);
  ASSERT_NE(ne, nullptr);
  EXPECT_EQ(ne->Func, "ParseInt");
  EXPECT_EQ(ne->Num, "300");
  EXPECT_EQ(ne->Err, ErrRange);

  err = Atoi("x").error();
  EXPECT_TRUE(Is(err, ErrSyntax));
  EXPECT_EQ(As<NumError>(err)->Func, "Atoi");

  // Base and bit-size errors are neither sentinel.
  err = ParseInt("1", 99, 64).error();
  EXPECT_FALSE(Is(err, ErrSyntax));
  EXPECT_FALSE(Is(err, ErrRange));
  EXPECT_EQ(As<NumError>(err)->Err.Message(), "invalid base 99");
}

// A precision of -1 asks for the fewest digits that read back to the same value. Under 'g' that
// form switches to an exponent below 1e-4 and from 1e6 on, so 100000 stays plain and 1e6 becomes
// 1e+06; with precision 3, 100000 already becomes 1e+05.
TEST(Floats, FormatFloatAsGo) {
  struct Case {
    double v;
    char fmt;
    int prec, bits;
    std::string want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // With 32 bits the value is first rounded to float, hence 1e39 becomes +Inf and 16777217
  // (2^24+1) becomes 16777216. Exact ties go to the even digit: 2.5 gives 2, 3.5 gives 4, 0.125
  // gives 0.12. Format 'b' prints the integer mantissa and a power of two: 4503599627370496 is
  // 2^52, so p-52 makes it 1. An unknown format letter yields a percent sign and that letter.
  const Case cases[] = {
      {1, 'g', -1, 64, "1"},
      {0.1, 'g', -1, 64, "0.1"},
      {1e20, 'g', -1, 64, "1e+20"},
      {1e21, 'g', -1, 64, "1e+21"},
      {100000, 'g', -1, 64, "100000"},
      {1e6, 'g', -1, 64, "1e+06"},
      {123456789, 'g', -1, 64, "1.23456789e+08"},
      {0.0001, 'g', -1, 64, "0.0001"},
      {0.00001, 'g', -1, 64, "1e-05"},
      {-0.0, 'g', -1, 64, "-0"},
      {0, 'e', -1, 64, "0e+00"},
      {std::nan(""), 'g', -1, 64, "NaN"},
      {inf, 'g', -1, 64, "+Inf"},
      {-inf, 'f', 3, 64, "-Inf"},
      {1.7976931348623157e308, 'g', -1, 64, "1.7976931348623157e+308"},
      {5e-324, 'g', -1, 64, "5e-324"},
      {0.1, 'g', -1, 32, "0.1"},
      {1.0 / 3, 'g', -1, 32, "0.33333334"},
      {1.0 / 3, 'g', -1, 64, "0.3333333333333333"},
      {1e39, 'g', -1, 32, "+Inf"},
      {16777217, 'f', -1, 32, "16777216"},
      {3, 'e', -1, 64, "3e+00"},
      {1234.5678, 'f', 2, 64, "1234.57"},
      {2.5, 'f', 0, 64, "2"},
      {3.5, 'f', 0, 64, "4"},
      {0.125, 'f', 2, 64, "0.12"},
      {0.375, 'f', 2, 64, "0.38"},
      {1e-10, 'f', 3, 64, "0.000"},
      {0.006, 'f', 2, 64, "0.01"},
      {123456, 'e', 3, 64, "1.235e+05"},
      {1, 'e', 3, 64, "1.000e+00"},
      {1e100, 'e', 0, 64, "1e+100"},
      {1, 'g', 5, 64, "1"},
      {100000, 'g', 3, 64, "1e+05"},
      {123.456, 'g', 4, 64, "123.5"},
      {0.1, 'f', 20, 64, "0.10000000000000000555"},
      {1.5, 'G', -1, 64, "1.5"},
      {1e-7, 'G', -1, 64, "1E-07"},
      {1e-7, 'E', 2, 64, "1.00E-07"},
      {1, 'x', -1, 64, "0x1p+00"},
      {-0.5, 'X', 3, 64, "-0X1.000P-01"},
      {1, 'b', -1, 64, "4503599627370496p-52"},
      {1, 'b', -1, 32, "8388608p-23"},
      {1, 'z', -1, 64, "%z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec, c.bits), c.want)
        << c.v << " " << c.fmt << " " << c.prec << " " << c.bits;
}

TEST(Floats, FormatFloatHugePrecisionPadsExactDigits) {
  // 2^-1074 has 751 significant digits; more precision only adds zeros.
  std::string s = FormatFloat(5e-324, 'e', 900, 64);
  EXPECT_EQ(s.substr(0, 12), "4.9406564584");
  EXPECT_EQ(s.substr(s.size() - 10), "00000e-324");
  // One leading digit, the point, 900 decimals and the five characters of e-324.
  EXPECT_EQ(s.size(), 1 + 1 + 900 + 5u);
  std::string f = FormatFloat(1e300, 'f', 1200, 64);
  // The double nearest 1e300 is not exactly 1e300, and 'f' prints the stored value in full, so
  // nonzero digits follow the leading 1.
  EXPECT_EQ(f.substr(0, 20), "10000000000000000525");
  EXPECT_EQ(f.size(), 301 + 1 + 1200u);
}

TEST(Floats, ParseFloatValues) {
  struct Case {
    std::string s;
    int bits;
    double want;
  };
  // Rounding must consider every digit. 9007199254740993 is 2^53+1, a tie that goes to the even
  // 9007199254740992, yet a 1 far behind the point tips it up to 9007199254740994. Likewise
  // 2.4703282292062328e-324 lies just above half the smallest double and rounds up, while the
  // value ending in 7 gives 0. Underflow returns a zero that keeps its sign, without an error, and
  // a zero mantissa stays 0 whatever its exponent.
  const Case cases[] = {
      {"0", 64, 0},
      {"-0", 64, -0.0},
      {"1.5", 64, 1.5},
      {"+.5e1", 64, 5},
      {"1.", 64, 1},
      {"1e-400", 64, 0},
      {"-1e-400", 64, -0.0},
      {"1e-99999999999999999999", 64, 0},
      {"0e99999999999", 64, 0},
      {"0x1p-2", 64, 0.25},
      {"0x1.8p1", 64, 3},
      {"0X_1P+2", 64, 4},
      {"1_000.5", 64, 1000.5},
      {"0.1", 32, static_cast<double>(0.1f)},
      {"2.4703282292062328e-324", 64, 5e-324},
      {"2.4703282292062327e-324", 64, 0},
      {"1.7976931348623157e308", 64, 1.7976931348623157e308},
      {"9007199254740993", 64, 9007199254740992.0},
      {"9007199254740993.0000000000000000000000000001", 64, 9007199254740994.0},
      {"000000000000000000000000000000000000000000001e0", 64, 1},
      {"0.00000000000000000000000000000000000000000000000001e50", 64, 1},
  };
  for (const Case& c : cases) {
    Result<double> got = ParseFloat(c.s, c.bits);
    ASSERT_TRUE(got.ok()) << c.s << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.s;
    // 0.0 and -0.0 compare equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(*got), std::signbit(c.want)) << c.s;
  }
  EXPECT_TRUE(std::isinf(*ParseFloat("inf", 64)));
  EXPECT_LT(*ParseFloat("-Infinity", 64), 0);
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN", 64)));
}

TEST(Floats, ParseFloatErrors) {
  struct Case {
    std::string s;
    int bits;
    std::string want;
  };
  // 1.7976931348623159e308 rounds past the largest double and is refused, though the same number
  // ending in 7 is that maximum. 3.5e38 would fit a double but not a float. Hexadecimal input
  // needs a p exponent, so 0x1 alone is malformed, and nan takes no sign.
  const Case cases[] = {
      {"", 64, R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"1e400", 64, R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      {"-1e99999999999999999999", 64,
       R"(strconv.ParseFloat: parsing "-1e99999999999999999999": value out of range)"},
      {"1.7976931348623159e308", 64,
       R"(strconv.ParseFloat: parsing "1.7976931348623159e308": value out of range)"},
      {"3.5e38", 32, R"(strconv.ParseFloat: parsing "3.5e38": value out of range)"},
      {"0x1p1024", 64, R"(strconv.ParseFloat: parsing "0x1p1024": value out of range)"},
      {"1e", 64, R"(strconv.ParseFloat: parsing "1e": invalid syntax)"},
      {"1e+", 64, R"(strconv.ParseFloat: parsing "1e+": invalid syntax)"},
      {".", 64, R"(strconv.ParseFloat: parsing ".": invalid syntax)"},
      {"0x1", 64, R"(strconv.ParseFloat: parsing "0x1": invalid syntax)"},
      {"infin", 64, R"(strconv.ParseFloat: parsing "infin": invalid syntax)"},
      {"+nan", 64, R"(strconv.ParseFloat: parsing "+nan": invalid syntax)"},
      {"1__0", 64, R"(strconv.ParseFloat: parsing "1__0": invalid syntax)"},
      {" 1", 64, R"(strconv.ParseFloat: parsing " 1": invalid syntax)"},
      {"1\xff", 64, R"(strconv.ParseFloat: parsing "1\xff": invalid syntax)"},
  };
  for (const Case& c : cases) {
    Result<double> got = ParseFloat(c.s, c.bits);
    ASSERT_FALSE(got.ok()) << c.s;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  EXPECT_TRUE(Is(ParseFloat("1e400", 64).error(), ErrRange));
  EXPECT_TRUE(Is(ParseFloat("x", 64).error(), ErrSyntax));
}

TEST(Floats, FormatFloatRoundTripsThroughParseFloat) {
  const double values[] = {0.1, 1.0 / 3, 5e-324, 2.2250738585072014e-308, 1e23, 123456.789e-300,
                           1.7976931348623157e308, 9007199254740993.0};
  for (double v : values) {
    for (char fmt : {'g', 'e', 'f', 'x'}) {
      std::string s = FormatFloat(v, fmt, -1, 64);
      Result<double> back = ParseFloat(s, 64);
      ASSERT_TRUE(back.ok()) << s;
      EXPECT_EQ(*back, v) << s;
    }
    float f = static_cast<float>(v);
    // Values beyond the float range turn infinite when narrowed and are skipped. For the rest,
    // formatting the double with 32 bits must round exactly as the cast does.
    if (std::isfinite(f)) {
      EXPECT_EQ(*ParseFloat(FormatFloat(v, 'g', -1, 32), 32), f);
    }
  }
}

TEST(StringifyJS, EscapesAsJSONStringify) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"\b\f\n\r\t\v\x01\x1f\x7f", R"("\b\f\n\r\t\u000b\u0001\u001f)" "\x7f\""},
      {"<>&'", R"("<>&'")"},
      {"\u2028\u2029\u00e9\U0001F600", "\"\u2028\u2029\u00e9\U0001F600\""},
      {std::string("\0", 1), R"("\u0000")"},
      {"a\xff" "b\xe2\x80", "\"a\ufffdb\ufffd\ufffd\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(StringifyJS(in), want) << in;
}

// The rules differ from format 'g': plain digits run up to 1e20 and down to 1e-6, exponents carry
// no padding zero (1e-7, not 1e-07), negative zero loses its sign, and infinity is spelled out.
TEST(NumberJS, FormatsAsStringOfX) {
  const std::pair<double, std::string> cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123e20, "1.23e+22"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {9007199254740992.0, "9007199254740992"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatNumberJS(v), want) << want;
}

}  // namespace
}  // namespace base
