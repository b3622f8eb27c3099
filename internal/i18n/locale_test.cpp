/*
 * Checks locale matching, number text, plural operands and plural categories, first with tables of
 * chosen cases and then against ICU as an independent reference. The tables pin the edge cases:
 * odd tags, negative and non-finite numbers, and exponent forms. The ICU test sweeps every
 * supported language over a large range of numbers, so a mistake in a plural rule shows even where
 * no table row covers it.
 */
#include "internal/i18n/locale.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <cmath>
#include <limits>
#include <memory>

#include "base/strconv.h"

namespace nadro::i18n {
namespace {

// The rows cover underscores, regions, wrong case and fallbacks. "zh-Hans-TW" stays Simplified
// because the subtag right after "zh" decides, before any region. "EN-us" reaches "en" only
// through the default, since matching is case-sensitive. In the last Serbian row the unsupported
// tag is passed over and "sv" wins.
TEST(Locale, ResolveSupportedLocale) {
  struct Case {
    std::vector<std::string> tags;
    const char* want;
  } cases[] = {
      {{"zh_TW"}, "zh-Hant"},       {{"zh-Hant-HK"}, "zh-Hant"},  {{"zh-HK"}, "zh-Hant"},
      {{"zh-MO"}, "zh-Hant"},       {{"zh"}, "zh-Hans"},          {{"zh-SG"}, "zh-Hans"},
      {{"zh_CN"}, "zh-Hans"},       {{"zh-Hans-TW"}, "zh-Hans"},  {{"zh-Latn"}, "zh-Hans"},
      {{"fr-CA", "de"}, "fr"},      {{"pt-BR", "de-CH"}, "de"},   {{}, "en"},
      {{"pt"}, "en"},               {{"EN-us"}, "en"},            {{"en_US"}, "en"},
      {{"de_AT"}, "de"},            {{"sr_RS_latin", "sv"}, "sv"}, {{"-de", "uk-UA"}, "uk"},
      {{"zh-Hans"}, "zh-Hans"},     {{"ja-JP"}, "ja"},            {{"ko_KR.UTF-8"}, "ko"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& t : c.tags) joined += t + " ";
    EXPECT_EQ(ResolveSupportedLocale(c.tags), c.want) << joined;
  }
}

TEST(Locale, PreferencesAndSupportedCodes) {
  EXPECT_EQ(ResolveLanguagePreference("xx"), "en");
  EXPECT_EQ(ResolveLanguagePreference("zh-Hant"), "zh-Hant");
  EXPECT_EQ(SupportedLocales.size(), 13u);
  for (const Locale& l : SupportedLocales) EXPECT_TRUE(IsSupportedLocale(l.Code)) << l.Code;
  // "zh" is no code by itself, only with a script, and "auto" is a preference, not a language.
  for (const char* c : {"", "EN", "zh", "zh-hans", "de-DE", "auto"}) EXPECT_FALSE(IsSupportedLocale(c)) << c;
  EXPECT_EQ(primaryOf("zh-Hant"), "zh");
  EXPECT_EQ(primaryOf("fr"), "fr");
  // An empty primary part is why "-de" in the table above is skipped in favour of "uk-UA".
  EXPECT_EQ(primaryOf("-x"), "");
}

// The sign is dropped, so -21 in Russian counts like 21. 1e21 is "one" in French because its text
// is an exponent form, whose integer operand is 0. "eng" gives "other" since only two-letter
// primary tags have rules.
TEST(Locale, PluralCategory) {
  struct Case {
    const char* lang;
    double x;
    const char* want;
  } cases[] = {
      {"en", 1, "one"},         {"en", 1.5, "other"},     {"en-GB", 1, "one"},
      {"en", 0, "other"},       {"de", 1, "one"},         {"sv", 21, "other"},
      {"fr", 0, "one"},         {"fr", 1.7, "one"},       {"fr", 2000000, "many"},
      {"fr", 2, "other"},       {"fr", 1e21, "one"},      {"es", 1, "one"},
      {"es", 1000000, "many"},  {"es", 0, "other"},       {"es", 1.5, "other"},
      {"es", 1e20, "many"},     {"pl", 22, "few"},        {"pl", 12, "many"},
      {"pl", 1, "one"},         {"pl", 1.5, "other"},     {"pl", 0, "many"},
      {"ru", 21, "one"},        {"ru", 11, "many"},       {"ru", 3, "few"},
      {"ru", 0, "many"},        {"ru", -21, "one"},       {"uk", 112, "many"},
      {"ru", 2.5, "other"},     {"ja", 1, "other"},       {"zh-Hant", 1, "other"},
      {"ko", 1, "other"},       {"it", 1, "other"},       {"eng", 1, "other"},
      {"", 1, "other"},         {"en", std::nan(""), "other"},
      {"ru", std::numeric_limits<double>::infinity(), "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(PluralCategory(c.lang, c.x), c.want) << c.lang << " " << c.x;
}

TEST(Locale, Operands) {
  struct Case {
    double x;
    uint64_t i;
    int64_t v;
    uint64_t f;
  } cases[] = {
      {1.5, 1, 1, 5},   {-21, 21, 0, 0},      {0.001, 0, 3, 1}, {1234.25, 1234, 2, 25},
      {1e21, 0, 0, 0},  {1e-7, 0, 0, 0},      {2.5e-7, 0, 1, 5}, {1152921504606846976.0, 1152921504606846976ull, 0, 0},
  };
  for (const Case& c : cases) {
    NumberOperands o = operandsOf(c.x);
    EXPECT_EQ(o.i, c.i) << c.x;
    EXPECT_EQ(o.v, c.v) << c.x;
    EXPECT_EQ(o.f, c.f) << c.x;
    EXPECT_EQ(o.n, std::fabs(c.x)) << c.x;
  }
}

// The literal -9007199254740993.0 lies halfway between two doubles and is stored as the even
// neighbour, so the expected text ends in 992.
TEST(Locale, JsNumber) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {1e20, "100000000000000000000"},
      {-0.5, "-0.5"},
      {-0.0, "0"},
      {1152921504606846976.0, "1152921504606846976"},  // 2^60, every digit
      {-9007199254740993.0, "-9007199254740992"},
      {1.5e-7, "1.5e-7"},
      {-2e25, "-2e+25"},
      {1234.5, "1234.5"},
      {0.1, "0.1"},
      {3, "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsNumber(c.x), c.want) << c.want;
}

// The plural categories against ICU's CLDR rules for every integer to 10^6
// and a spread of decimals with one to three fraction digits.
TEST(Locale, PluralCategoryAgreesWithICU) {
  for (const Locale& l : SupportedLocales) {
    UErrorCode err = U_ZERO_ERROR;
    std::string code(l.Code);
    // The unique_ptr takes ownership of the rules ICU allocates. Both calls share err, so the one
    // check below covers the tag and the rules.
    std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale::forLanguageTag(code, err), err));
    ASSERT_TRUE(U_SUCCESS(err)) << code << ": " << u_errorName(err);
    auto icuCategory = [&](double x) {
      std::string s;
      rules->select(x).toUTF8String(s);
      return s;
    };
    // Only the first five mismatches of a language are reported, so a broken rule does not print
    // up to a million failures.
    int mismatches = 0;
    auto check = [&](double x) {
      std::string ours(PluralCategory(code, x));
      std::string theirs = icuCategory(x);
      if (ours != theirs && ++mismatches <= 5) ADD_FAILURE() << code << " " << jsNumber(x) << ": ours " << ours << ", ICU " << theirs;
    };
    for (int n = 0; n <= 1000000; ++n) check(n);
    // ICU keeps the integer digits in 64 bits: no larger numbers here.
    for (double n : {1e7, 2e7, 1e9, 1e12, 1e15, 1e18, 9e18}) check(n);
    // Dividing by 10 can carry into the whole part: frac 995 adds 99.5, and frac 50 adds exactly
    // 5. The sweep therefore also meets whole numbers and integer parts that the list does not
    // name.
    for (int whole : {0, 1, 2, 3, 5, 11, 12, 21, 22, 25, 101, 1000000})
      for (int frac = 1; frac < 1000; frac += 7) {
        check(whole + frac / 10.0);
        check(whole + frac / 100.0);
        check(whole + frac / 1000.0);
      }
  }
}

}  // namespace
}  // namespace nadro::i18n
