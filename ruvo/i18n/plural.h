// CLDR plural operands and rules, first day of the week and hour cycle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ruvo::i18n {

// The CLDR plural operands of a decimal number (of its absolute value).
struct Operands {
  uint64_t I = 0;  // integer digits
  int64_t V = 0;   // visible fraction digits
  int64_t W = 0;   // visible fraction digits without trailing zeros
  uint64_t F = 0;  // visible fraction digits as a number
  uint64_t T = 0;  // fraction without trailing zeros as a number
  int64_t C = 0;   // compact exponent
  bool operator==(const Operands&) const = default;
};

enum Category : int { kZero = 0, kOne = 1, kTwo = 2, kFew = 3, kMany = 4, kOther = 5 };
const char* CategoryName(int c);

int PluralCategory(std::string_view locale, const Operands& o);
int OrdinalCategory(std::string_view locale, const Operands& o);

// Operands of a decimal text ("1.50", "1.2e3", "-0.0"); "i18n: %q is not a
// decimal number" otherwise.
base::Result<Operands> parseOperands(std::string_view s);
// The value of a digit string; more than 18 digits keep the last 18 plus 10^18.
uint64_t digitsValue(std::string_view digits);

int FirstWeekday(std::string_view locale);  // 0 Sunday .. 6 Saturday
int HourCycle(std::string_view locale);     // 12 or 24

}  // namespace ruvo::i18n
