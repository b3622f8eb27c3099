/*
 * Maps the language tags a system reports onto one of the app's own locale codes, and picks the
 * plural form of a number in a language. ResolveSupportedLocale tests its candidates against the
 * SupportedLocales table. PluralCategory goes through operandsOf and jsNumber, so the form is
 * chosen from the number's decimal text and not from its binary value.
 */
#include "internal/i18n/locale.h"

#include <cmath>
#include <cstdio>

#include "base/strconv.h"
#include "ruvo/i18n/plural.h"
#include "ruvo/locale.h"

namespace nadro::i18n {

// Codes are compared byte for byte, so their case and hyphens matter. A language added here gets
// only the plural form "other" until kRuled in PluralCategory lists it too.
const std::vector<Locale> SupportedLocales = {
    {"en", "English"},   {"de", "Deutsch"},      {"es", "Español"},  {"fr", "Français"},
    {"nl", "Nederlands"}, {"pl", "Polski"},       {"sv", "Svenska"},  {"uk", "Українська"},
    {"ru", "Русский"},   {"ja", "日本語"},        {"ko", "한국어"},   {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
};

bool IsSupportedLocale(std::string_view code) {
  for (const Locale& l : SupportedLocales)
    if (l.Code == code) return true;
  return false;
}

base::Result<std::vector<std::string>> FrameworkLocaleSource() {
  auto shown = ruvo::shownLocale();
  if (!shown) return base::Errorf("i18n: no application locale");
  return std::vector<std::string>{shown->locale};
}

std::string ResolveSupportedLocale(const std::vector<std::string>& tags) {
  for (std::string tag : tags) {
    if (size_t u = tag.find('_'); u != std::string::npos) tag[u] = '-';
    if (IsSupportedLocale(tag)) return tag;
    std::string_view t = tag;
    size_t dash = t.find('-');
    std::string_view primary = t.substr(0, dash);
    std::string_view next;
    // The text between the first two dashes. Without a second dash the count is huge and substr
    // stops at the end of the tag: "zh-Hant-HK" gives "Hant", "zh-HK" gives "HK".
    if (dash != std::string_view::npos) next = t.substr(dash + 1, t.find('-', dash + 1) - dash - 1);
    // Plain "zh" is not in the table, so Chinese must be settled before the primary lookup below.
    if (primary == "zh") {
      if (next == "Hant" || next == "TW" || next == "HK" || next == "MO") return "zh-Hant";
      return "zh-Hans";
    }
    if (!primary.empty() && IsSupportedLocale(primary)) return std::string(primary);
  }
  return "en";
}

std::string_view primaryOf(std::string_view tag) { return tag.substr(0, tag.find('-')); }

std::string jsNumber(double x) {
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e21) {
    // Catches -0.0 too, which "%.0f" would print as "-0".
    if (x == 0) return "0";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", x);  // exact: glibc prints every digit
    return buf;
  }
  return base::FormatNumberJS(x);
}

// Expects a finite x. 1234.25 gives i 1234, v 2, f 25; 2.5e-7 gives i 0, v 1, f 5, read from the
// digits before the "e".
NumberOperands operandsOf(double x) {
  NumberOperands o;
  o.n = std::fabs(x);
  std::string s = jsNumber(o.n);
  size_t e = s.find('e');
  std::string_view mant = std::string_view(s).substr(0, e);
  size_t dot = mant.find('.');
  std::string_view whole = mant.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : mant.substr(dot + 1);
  // An exponent form has no plain integer part.
  o.i = e == std::string::npos ? ruvo::i18n::digitsValue(whole) : 0;
  o.v = int64_t(frac.size());
  o.f = ruvo::i18n::digitsValue(frac);
  return o;
}

std::string_view PluralCategory(std::string_view language, double x) {
  if (!std::isfinite(x)) return "other";
  std::string_view primary = primaryOf(language);
  if (primary.size() != 2) return "other";
  // The languages with rules of their own; every other one has only "other".
  static constexpr std::string_view kRuled[] = {"en", "de", "nl", "sv", "es", "fr",
                                                "pl", "ru", "uk"};
  bool ruled = false;
  for (std::string_view r : kRuled) ruled = ruled || r == primary;
  if (!ruled) return "other";
  NumberOperands n = operandsOf(x);
  ruvo::i18n::Operands o;
  o.I = n.i;
  o.V = n.v;
  o.F = n.f;
  o.T = n.f;  // the shortest digits end in no zero
  o.W = n.v;
  switch (ruvo::i18n::PluralCategory(primary, o)) {
    case ruvo::i18n::kOne: return "one";
    case ruvo::i18n::kFew: return "few";
    case ruvo::i18n::kMany: return "many";
    default: return "other";
  }
}

}  // namespace nadro::i18n
