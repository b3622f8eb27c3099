// The languages the app is translated into, the choice of one of them from
// the system's language tags or the user's preference, and the plural
// category of a number in each of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nadro::i18n {

struct Locale {
  std::string_view Code;
  std::string_view Name;  // the language's name in that language
};

// The 13 languages, in the order of the language choice.
extern const std::vector<Locale> SupportedLocales;

// Whether code is exactly one of the supported codes.
bool IsSupportedLocale(std::string_view code);

// The system's language tags, most preferred first; an error when they
// cannot be had.
using LocaleSource = std::function<base::Result<std::vector<std::string>>()>;

// The framework's shown locale as a one-element list; an error while no
// application runs.
base::Result<std::vector<std::string>> FrameworkLocaleSource();

// The installed locale source's tags resolved to a supported code; "en" when
// the source fails.
std::string DetectSystemLocale();

// "auto" gives the detected code, a supported code itself, anything else "en".
std::string ResolveLanguagePreference(std::string_view pref);

// The first tag that names a supported language (Chinese by script or
// region), else "en".
std::string ResolveSupportedLocale(const std::vector<std::string>& tags);

// "one", "few", "many" or "other" for x in language.
std::string_view PluralCategory(std::string_view language, double x);

// The text before the first "-", or the whole tag.
std::string_view primaryOf(std::string_view tag);

// The plural operands of |x| read from its jsNumber text: the integer digits
// (0 for an exponent form), the count of fraction digits and their value.
struct NumberOperands {
  uint64_t i = 0;
  int64_t v = 0;
  uint64_t f = 0;
  double n = 0;
};
NumberOperands operandsOf(double x);

// ECMAScript Number-to-text, except that whole numbers below 1e21 are spelled
// with all their exact digits.
std::string jsNumber(double x);

}  // namespace nadro::i18n
