// Locale-aware number formatting on decimal text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ruvo::i18n {

struct LocaleKey;
struct NumberSystem;
struct NumberPattern;

struct NumberOptions {
  bool Percent = false;
  bool Integer = false;
  int MinFractionDigits = 0;
  int MaxFractionDigits = 0;
  int MinIntegerDigits = 0;
  bool NoGrouping = false;
  bool HalfEven = false;
  int SignDisplay = 0;  // 0 auto, 1 negative, 2 always, 3 except zero, 4 never
  bool operator==(const NumberOptions&) const = default;
};

class NumberFormatter {
 public:
  // Formats a decimal text ("-1234.5").
  std::string formatDecimal(std::string_view number) const;
  // Appends to out instead.
  void formatDecimalTo(std::string_view number, std::string& out) const;

  const LocaleKey* key = nullptr;
  const NumberSystem* sys = nullptr;
  const NumberPattern* pat = nullptr;
  NumberOptions o;
  int min = 0, max = 0;
};

// A cached formatter for (locale, options); shared and immutable.
std::shared_ptr<const NumberFormatter> NewNumberFormatter(std::string_view locale,
                                                          const NumberOptions& o);

// The number text of a message argument formatted with a message style.
// exact: the text is a decimal given by the caller.
std::string formatNumber(std::string_view locale, std::string_view number, bool exact,
                         std::string_view style);
void formatNumberTo(std::string_view locale, std::string_view number, bool exact,
                    std::string_view style, std::string& out);

}  // namespace ruvo::i18n
