/*
 * Checks operand parsing, plural and ordinal categories, first weekday, hour cycle and the layout
 * of the packed locale tables. Expected results rest on the data tables as much as on the code.
 * The layout tests hold the preconditions of the lookups, such as sorted rows, an end mark after
 * the last entry start and a row for 001, so a data update that breaks one of these shows up here.
 */
#include "ruvo/i18n/plural.h"

#include <gtest/gtest.h>

#include "ruvo/i18n/cldr_data.h"
#include "ruvo/i18n/localedata.h"

namespace ruvo::i18n {
namespace {

// Reports a parse failure but returns zero operands, so the rest of the test runs on.
Operands ops(const char* s) {
  auto r = parseOperands(s);
  EXPECT_TRUE(r.ok()) << s;
  return r.ok() ? *r : Operands{};
}

// Expected values follow the field order I, V, W, F, T, C. For 1.50 that is integer 1, two visible
// fraction digits, one without trailing zeros, 50 and 5 as numbers, and exponent 0.
TEST(Operands, Parse) {
  EXPECT_EQ(ops("1.50"), (Operands{1, 2, 1, 50, 5, 0}));
  EXPECT_EQ(ops("1.2e3"), (Operands{1200, 0, 0, 0, 0, 3}));
  EXPECT_EQ(ops("-0.0"), (Operands{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(ops("1.0c6"), (Operands{1000000, 0, 0, 0, 0, 6}));
  EXPECT_EQ(ops("1.2345c2"), (Operands{123, 2, 2, 45, 45, 2}));
  EXPECT_EQ(ops(".5"), (Operands{0, 1, 1, 5, 5, 0}));
  // Among the rejected forms are a point with no digits after it, an exponent below 0 or over 100,
  // and a second sign, point or exponent letter.
  for (const char* bad : {"5.", "", "1e101", "1e-1", "x", "1.2.3", "--1", "1ee2"}) {
    auto r = parseOperands(bad);
    ASSERT_FALSE(r.ok()) << bad;
  }
  EXPECT_EQ(parseOperands("5.").error().Message(), "i18n: \"5.\" is not a decimal number");
}

TEST(Operands, LongDigitStrings) {
  // 20 digits: I keeps the last 18 plus 10^18.
  Operands o = ops("12345678901234567891");
  // The value is 1345678901234567891: the leading 12 is lost, while the low digits that rules test
  // remain.
  EXPECT_GE(o.I, 1000000000000000000ULL);
  EXPECT_EQ(o.I % 10, 1u);
  EXPECT_EQ(o.I % 100, 91u);
  EXPECT_EQ(PluralCategory("en", o), kOther);
  // The last 18 digits alone are worth 1; the added 10^18 keeps this from being one.
  EXPECT_EQ(PluralCategory("en", ops("100000000000000000001")), kOther);
  EXPECT_EQ(digitsValue("0001"), 1u);
  EXPECT_EQ(digitsValue("1000000000000000000"), 1000000000000000000ULL);  // 19 digits
}

// In English 1.0 is other because of its visible fraction digit. 1c6 has the same integer value as
// 1000000, and both give many in French. The old code iw is looked up as he, and the empty locale
// reaches no rule.
TEST(Plural, Cardinals) {
  struct {
    const char* loc;
    const char* n;
    int want;
  } cases[] = {
      {"en", "1", kOne},      {"en", "1.0", kOther},   {"en", "0", kOther},
      {"fr", "0", kOne},      {"fr", "1.5", kOne},     {"fr", "1000000", kMany},
      {"fr", "2", kOther},    {"fr", "1c6", kMany},    {"ar", "0", kZero},
      {"ar", "2", kTwo},      {"ar", "3", kFew},       {"ar", "11", kMany},
      {"ar", "100", kOther},  {"ru", "21", kOne},      {"ru", "22", kFew},
      {"ru", "25", kMany},    {"ru", "1.5", kOther},   {"pt-BR", "0", kOne},
      {"pt-BR", "1", kOne},   {"pt-PT", "0", kOther},  {"pt-PT", "1", kOne},
      {"sr-Latn", "21", kOne}, {"zh-Hant-TW", "1", kOther}, {"xx", "1", kOther},
      {"en-US-u-hc-h12", "1", kOne}, {"de_DE.UTF-8", "1", kOne}, {"", "1", kOther},
      {"iw", "2", kTwo},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PluralCategory(c.loc, ops(c.n)), c.want) << c.loc << " " << c.n;
}

// English goes by the last digit except after 11, 12 and 13, so 112 is other while 21 is one.
TEST(Plural, Ordinals) {
  struct {
    const char* n;
    int want;
  } cases[] = {{"1", kOne}, {"2", kTwo}, {"3", kFew}, {"11", kOther}, {"21", kOne},
               {"112", kOther}, {"4", kOther}, {"13", kOther}, {"23", kFew}};
  for (const auto& c : cases) EXPECT_EQ(OrdinalCategory("en", ops(c.n)), c.want) << c.n;
  EXPECT_EQ(OrdinalCategory("fr", ops("1")), kOne);
  EXPECT_EQ(OrdinalCategory("de", ops("1")), kOther);
}

// A keyword wins over the region; without one, de stands for its likely region DE.
TEST(WeekAndHour, Locales) {
  EXPECT_EQ(FirstWeekday("de-u-fw-mon"), 1);
  EXPECT_EQ(FirstWeekday("en-US-u-fw-mon"), 1);
  EXPECT_EQ(FirstWeekday("en-US"), 0);
  EXPECT_EQ(FirstWeekday("de"), 1);
  EXPECT_EQ(FirstWeekday("ar-EG"), 6);
  EXPECT_EQ(FirstWeekday("en-AQ"), 1);  // not in the week table
  EXPECT_EQ(FirstWeekday("garbage!"), 0);  // unparsable: en, region US
  struct {
    const char* loc;
    int want;
  } hc[] = {{"en-US", 12}, {"en-GB", 24}, {"fr-CA", 24},
            {"ja", 24},    {"en-GB-u-hc-h23", 24}, {"en-GB-u-hc-h11", 12},
            {"en-US-u-hc-h23", 24}, {"zh-TW", 12}, {"de", 24}, {"en-IN", 12}};
  for (const auto& c : hc) EXPECT_EQ(HourCycle(c.loc), c.want) << c.loc;
  // CLDR 41 has no row for 419 (newer CLDR gives it h): then 001 answers.
  EXPECT_EQ(HourCycle("es-419"), preferredHour("419") == 'h' ? 12 : 24);
}

TEST(LocaleData, PackedLayout) {
  // The five parts fill the inflated stream exactly.
  size_t sum = 0;
  for (size_t p : cldr::kPartSizes) sum += p;
  EXPECT_EQ(sum, cldr::kInflatedSize);
  // Two bytes per parent, three per entry and one length byte per pool string, as loadTables reads
  // them.
  EXPECT_EQ(cldr::kPartSizes[1], size_t(2 * cldr::kLocaleCount));
  EXPECT_EQ(cldr::kPartSizes[2], size_t(3 * cldr::kEntryCount));
  EXPECT_EQ(cldr::kPartSizes[3], size_t(cldr::kPoolCount));
  EXPECT_LT(cldr::kPackedSize, cldr::kInflatedSize);
  // Entry starts: one per locale plus the end, non-decreasing.
  EXPECT_EQ(cldr::kEntryStart[0], 0);
  EXPECT_EQ(cldr::kEntryStart[cldr::kLocaleCount], cldr::kEntryCount);
  // dataAt reads from start i up to start i + 1, so a decreasing pair would hide a locale's
  // entries.
  for (int i = 0; i < cldr::kLocaleCount; i++)
    EXPECT_LE(cldr::kEntryStart[i], cldr::kEntryStart[i + 1]);
  // Parents point at earlier-built or root records, never at themselves.
  for (int i = 1; i < localeCount(); i++) {
    EXPECT_NE(tableParent(i), i);
    EXPECT_LT(tableParent(i), localeCount());
  }
  // The root carries the root values of every slot it defines.
  const auto& root = dataAt(0).v;
  EXPECT_EQ(root[kSlotDigits], "0123456789");
  EXPECT_EQ(root[kSlotDigits + 3], "-");
  EXPECT_EQ(root[kSlotDigits + 9], "#,##0.###");
  EXPECT_EQ(root[kSlotDigits + 10], "#,##0%");
  EXPECT_EQ(root[kSlotMinGrouping], "1");
  // Week and hour tables are sorted for bisection; 001 is present.
  for (size_t i = 1; i < cldr::kWeekCount; i++)
    EXPECT_LT(std::string(cldr::kWeek[i - 1].region), cldr::kWeek[i].region);
  for (size_t i = 1; i < cldr::kHourCount; i++)
    EXPECT_LT(std::string(cldr::kHour[i - 1].key), cldr::kHour[i].key);
  // The pair is the first weekday and the value from the upper bits; ZZ has no row and gets the
  // answer for 001.
  EXPECT_EQ(weekData("001"), std::make_pair(1, 1));
  EXPECT_EQ(weekData("US"), std::make_pair(0, 1));
  EXPECT_EQ(weekData("PT"), std::make_pair(0, 4));
  EXPECT_EQ(weekData("DE"), std::make_pair(1, 4));
  EXPECT_EQ(weekData("MV"), std::make_pair(5, 1));
  EXPECT_EQ(weekData("ZZ"), std::make_pair(1, 1));
  EXPECT_EQ(preferredHour("US"), 'h');
  EXPECT_EQ(preferredHour("fr-CA"), 'H');
  EXPECT_EQ(preferredHour("CA"), 'h');
  EXPECT_EQ(preferredHour("ar-001"), 'h');
}

TEST(LocaleData, TableAndInheritance) {
  EXPECT_EQ(localeCount(), cldr::kLocaleCount);
  EXPECT_EQ(tableTag(0), "");
  // Starts at 2 because the root's empty tag at 0 lies outside the range that tableIndex searches.
  for (int i = 2; i < localeCount(); i++) EXPECT_LT(tableTag(i - 1), tableTag(i));
  // Named CLDR parents.
  auto parentOf = [](const char* t) { return tableTag(tableParent(keyOf(t).data)); };
  EXPECT_EQ(parentOf("en-GB"), "en-001");
  EXPECT_EQ(parentOf("en-AT"), "en-150");
  EXPECT_EQ(parentOf("es-MX"), "es-419");
  EXPECT_EQ(parentOf("pt-MO"), "pt-PT");
  EXPECT_EQ(parentOf("nb"), "no");
  EXPECT_EQ(parentOf("ca-ES-valencia"), "ca");
  // The parent is the root and not sr, whose data is Cyrillic.
  EXPECT_EQ(parentOf("sr-Latn"), "");
  // Slot values walk up to the root.
  EXPECT_EQ(dataAt(keyOf("en-AT").data).v[kSlotDigits], "0123456789");
  EXPECT_EQ(dataAt(keyOf("de").data).v[kSlotDigits + 1], ",");
  EXPECT_EQ(dataAt(keyOf("es").data).v[kSlotMinGrouping], "2");
  EXPECT_EQ(dataAt(keyOf("es-MX").data).v[kSlotMinGrouping], "1");
  EXPECT_EQ(dataAt(keyOf("hi").data).v[kSlotDigits + 9], "#,##,##0.###");
  EXPECT_EQ(dataAt(keyOf("fa").data).v[kSlotLatin], "0123456789");
  // Empty because no record from de up to the root fills this slot.
  EXPECT_TRUE(dataAt(keyOf("de").data).v[kSlotLatin].empty());
  // zh-TW finds zh-Hant data; unknown and pseudo locales take English.
  EXPECT_EQ(tableTag(keyOf("zh-TW").data), "zh-Hant");
  EXPECT_EQ(tableTag(keyOf("und").data), "en");
  EXPECT_EQ(tableTag(keyOf("en-XA").data), "en");
  EXPECT_EQ(tableTag(keyOf("ar-XB").data), "en");
  EXPECT_EQ(tableTag(keyOf("xx-YY").data), "en");
  EXPECT_TRUE(keyOf("fa-u-nu-latn").latn);
  // region is the likely one, while tagRegion holds what the tag itself spells out.
  EXPECT_EQ(keyOf("de").region, "DE");
  EXPECT_EQ(keyOf("de").tagRegion, "");
  EXPECT_EQ(keyOf("de-AT").tagRegion, "AT");
}

}  // namespace
}  // namespace ruvo::i18n
