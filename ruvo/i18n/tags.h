// Language tags: normalisation of BCP 47 tags and POSIX locale names,
// matching preferred languages against the languages on offer, writing
// direction, declared languages, CLDR parent locales and the region record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::i18n {

// The canonical BCP 47 form of a tag or POSIX locale name ("de_DE.UTF-8" ->
// "de-DE", "sr_RS@latin" -> "sr-Latn-RS"); empty when it names no language.
std::string Normalize(std::string_view s);

// The best entry of available (returned unchanged) for the preferred list,
// or empty when nothing matches with high confidence.
std::string Match(const std::vector<std::string>& preferred,
                  const std::vector<std::string>& available);

// 0 left-to-right, 1 right-to-left.
int Direction(std::string_view s);

// A copy of the declared languages.
std::vector<std::string> Languages();

// The CLDR parent of a tag; empty for the root.
std::string Parent(std::string_view s);

// Regional settings.
struct Region {
  std::string Locale;
  int FirstWeekday = 0;  // 0 Sunday to 6 Saturday
  int HourCycle = 0;     // 12 or 24; anything else is unknown

  // The tag to format language with, carrying -u-fw-..-hc-.. when the hour
  // cycle is known.
  std::string FormatLocale(std::string_view language) const;

  bool operator==(const Region&) const = default;
};

// ---- used inside the package ----------------------------------------------

// A parsed tag: the canonical text and its parts.
struct Tag {
  std::string text;      // canonical form
  std::string language;  // base language subtag
  std::string script;    // written script, or empty
  std::string region;    // written region, or empty
  std::string likelyScript;  // most likely script ("" when unknown)
  std::string likelyRegion;  // most likely region ("" when unknown)
  std::string extensions;    // the text from the first singleton on, without the "-"
};

// Parses a tag or POSIX name; false when it names no language.
bool parse(std::string_view s, Tag& out);

// s cut before its first singleton subtag.
std::string_view stripExtensions(std::string_view s);

// The tag and its ancestors, the root excluded (at most 8 entries).
std::vector<std::string> chain(std::string_view s);

// The matcher's confidence that supported serves a user who wants desired.
enum class Confidence { kNo = 0, kLow = 1, kHigh = 2, kExact = 3 };
Confidence matchConfidence(std::string_view desired, std::string_view supported);

// Appends the source tag and then the further tags to the declared list.
void declare(const std::string& source, const std::vector<std::string>& tags);

}  // namespace ruvo::i18n
