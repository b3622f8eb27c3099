// Custom themes: reading a theme a user pasted (raw JSON, a "nadro-theme:"
// payload or a nadro://theme link) into a checked definition, the stored
// list of custom themes, and the theme list views of the settings screen.
// Pasted texts are outside input: everything is validated, nothing is
// interpreted beyond the theme JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "internal/theme/records.h"

namespace nadro::theme {

// The themes of one mode in list order.
struct ThemeGroup {
  theme::Mode Mode;
  std::string Label;  // "Dark" or "Light"
  std::vector<Definition> Themes;
};

// The definition in a pasted text, or none when it is no valid theme.
std::optional<Definition> ParseThemePayload(std::string_view text);
// The stored custom themes (the decoded "nadro.theme.custom" value), each
// checked again, identifiers recomputed, one entry per identifier.
std::vector<Definition> ParseCustomThemes(const base::json::Value& v);
// list with d in place of the first entry of d's identifier, or appended.
std::vector<Definition> UpsertCustomTheme(const std::vector<Definition>& list, const Definition& d);
// list without the entries of that identifier.
std::vector<Definition> RemoveCustomTheme(const std::vector<Definition>& list, std::string_view id);
bool IsCustomThemeID(std::string_view id);
// The built-in then the custom definitions by mode: "dark", then "light".
std::vector<ThemeGroup> ThemeGroups(const std::vector<Definition>& custom);
// The background and accent colour texts a theme is shown with.
std::pair<std::string, std::string> ThemeSwatch(const Definition& d);

// Base64 in either alphabet, padding optional, to text (invalid UTF-8
// becomes U+FFFD); not ok on a decoding error.
std::pair<std::string, bool> decodeBase64UTF8(std::string_view text);
// A checked definition from a decoded theme object.
std::optional<Definition> definitionOf(const base::json::Value& object);
// The first n UTF-16 code units of text (a cut surrogate pair becomes
// U+FFFD).
std::string jsSlice(std::string_view text, size_t n);
// "custom:" and the name's slug: lower case, every run of characters that
// are neither letters nor digits one "-", none at the ends; "theme" when
// nothing is left.
std::string customThemeID(std::string_view name);

}  // namespace nadro::theme
