// Number formatting and plural rules checked against ICU's own formatter.
#include <gtest/gtest.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include "ruvo/i18n/number.h"
#include "ruvo/i18n/plural.h"

namespace ruvo::i18n {
namespace {

namespace un = icu::number;

std::string icuFormat(const char* loc, const char* num, bool percent) {
  UErrorCode err = U_ZERO_ERROR;
  icu::Locale l = icu::Locale::forLanguageTag(loc, err);
  un::LocalizedNumberFormatter f =
      percent ? un::NumberFormatter::withLocale(l)
                    .unit(icu::NoUnit::percent())
                    .scale(un::Scale::powerOfTen(2))
                    .precision(un::Precision::integer())
                    .roundingMode(UNUM_ROUND_HALFEVEN)
              : un::NumberFormatter::withLocale(l)
                    .precision(un::Precision::maxFraction(3))
                    .roundingMode(UNUM_ROUND_HALFUP);
  std::string out;
  f.formatDecimal(num, err).toString(err).toUTF8String(out);
  EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  return out;
}

// Locales whose grouping, digits, separators and percent pattern are the
// same in the table (CLDR 41) and in ICU 72's data.
const char* kLocales[] = {"en", "en-IN", "en-GB", "de", "de-AT", "es", "es-MX", "pl", "pt",
                          "pt-PT", "it", "hi", "fa", "fr", "fr-CH", "ru", "sv", "nl",
                          "ja", "zh", "ko", "bn", "mr", "ne", "my", "ar-EG", "he", "tr",
                          "uk", "bg", "hu", "et", "lv", "sl", "sq"};
const char* kNumbers[] = {"0",     "7",       "12",       "123",          "1234",
                          "12345", "123456",  "1234567",  "12345678.5",   "-1234.5",
                          "0.5",   "0.0005",  "1.2345",   "-98765432.125", "1000000"};

TEST(IcuOracle, DecimalGroupingDigitsSeparators) {
  for (const char* loc : kLocales)
    for (const char* n : kNumbers)
      EXPECT_EQ(formatNumber(loc, n, false, ""), icuFormat(loc, n, false)) << loc << " " << n;
}

TEST(IcuOracle, Percent) {
  const char* nums[] = {"0.256", "0.125", "12.5", "-0.5", "0", "1234.56"};
  for (const char* loc : kLocales) {
    // CLDR 42 (ICU 72) gave es-419 its own percent pattern without the
    // no-break space; CLDR 41 inherits es's.
    if (std::string_view(loc) == "es-MX") continue;
    for (const char* n : nums)
      EXPECT_EQ(formatNumber(loc, n, false, "percent"), icuFormat(loc, n, true))
          << loc << " " << n;
  }
}

TEST(IcuOracle, PluralCategoriesOfIntegers) {
  const char* locs[] = {"en", "fr", "ru", "ar", "pl", "cs", "cy", "ga", "lt", "lv",
                        "sl", "pt", "pt-PT", "es", "it", "hi", "ja", "br", "gd"};
  // he, mt and ro are left out: CLDR 42 (ICU 72) changed their rules after the
  // CLDR 41 the tables come from.
  for (const char* loc : locs) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> pr(
        icu::PluralRules::forLocale(icu::Locale::forLanguageTag(loc, err), err));
    ASSERT_TRUE(U_SUCCESS(err));
    for (int n = 0; n <= 1200; n++) {
      std::string want;
      pr->select(int32_t(n)).toUTF8String(want);
      auto o = parseOperands(std::to_string(n));
      EXPECT_EQ(CategoryName(PluralCategory(loc, *o)), want) << loc << " " << n;
    }
  }
}

}  // namespace
}  // namespace ruvo::i18n
