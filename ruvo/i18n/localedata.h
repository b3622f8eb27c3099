// The packed CLDR locale table: locale keys, locale records and their
// numbering systems. Internal to the package.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ruvo::i18n {

inline constexpr int kSlots = 276;
inline constexpr int kSlotDigits = 191;
inline constexpr int kSlotLatin = 202;
inline constexpr int kSlotMinGrouping = 213;

struct NumberPattern {
  std::string prefix, suffix, negPrefix, negSuffix;
  int primary = 0, secondary = 0, minInt = 0, minFrac = 0, maxFrac = 0;
};

NumberPattern parseNumberPattern(std::string_view pattern, std::string_view minus,
                                 std::string_view plus, std::string_view percent);

struct NumberSystem {
  std::array<std::string, 10> digits;
  bool latin = true;
  std::string decimalSep, group, minus, plus, percentSign, exponential, infinity, nan;
  int minGrouping = 1;
  NumberPattern decimal, percent;
};

struct LocaleData {
  int index = 0;
  std::string tag;
  std::array<std::string, kSlots> v;
  std::once_flag once;
  std::unique_ptr<NumberSystem> native, latn;
  // The Latin system when asked for and present, else the default.
  const NumberSystem& numbers(bool latin);
};

struct LocaleKey {
  int data = 0;
  char hourCycle = 0;  // 'K', 'h', 'H', 'k' or 0
  int firstDay = -1;
  bool latn = false;
  std::string region, tagRegion, lang;
};

const LocaleKey& keyOf(std::string_view locale);
LocaleData& dataAt(int index);
int localeCount();
// The tag of table index i ("" for the root) and its parent index.
const std::string& tableTag(int i);
int tableParent(int i);
// weekData of a region: first day and minimal days.
std::pair<int, int> weekData(std::string_view region);
// 'h' or 'H' for a language and region, or 0.
char preferredHour(std::string_view key);

}  // namespace ruvo::i18n
