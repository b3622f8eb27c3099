/*
 * Reads pasted theme texts into checked definitions and keeps lists of them. ParseThemePayload
 * reduces the three accepted forms to one JSON text, and definitionOf validates that and fills the
 * gaps in its palette. Stored themes are rebuilt as payload objects and sent down the same path,
 * so they meet the same checks as a pasted one. The identifier comes from the name, and
 * UpsertCustomTheme uses it to replace an entry in place. The list functions return new lists and
 * leave their arguments unchanged.
 */
#include "internal/theme/custom.h"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/base64.h"
#include "base/url/url.h"
#include "base/utf/utf.h"
#include "internal/theme/color.h"
#include "internal/theme/theme.h"

namespace nadro::theme {

namespace {

constexpr std::string_view kPayloadPrefix = "nadro-theme:";
constexpr size_t kNameLimit = 40;  // UTF-16 code units

const RE2& linkPattern() {
  // "d" has to follow the "?" or an "&", so "xd=" does not count. The greedy part prefers the last
  // "d", and the capture stops at "&" or white space, leaving trailing words out.
  static const RE2 re(R"(^nadro://theme\?(?:.*&)?d=([^&\s]+))");
  return re;
}

const RE2& slugBreak() {
  // Combining marks are in neither class, so they break a word just as punctuation does.
  static const RE2 re(R"([^\p{L}\p{N}]+)");
  return re;
}

// Full Unicode lower-casing without a language (as String.prototype.
// toLowerCase): "İ" becomes "i" and a combining dot.
std::string lowerCase(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The result refers to one of the caller's strings or to the static empty one, so it must be used
// while the candidates live.
const std::string& firstColor(std::initializer_list<const std::string*> candidates) {
  static const std::string kEmpty;
  for (const std::string* c : candidates)
    if (!c->empty()) return *c;
  return kEmpty;
}

}  // namespace

std::pair<std::string, bool> decodeBase64UTF8(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (s.size() % 4 != 0) s += '=';
  std::optional<std::string> bytes = base::DecodeBase64(s);
  if (!bytes) return {"", false};
  return {base::utf::ToValid(*bytes), true};
}

std::string jsSlice(std::string_view text, size_t n) {
  std::u16string u = base::utf::ToUTF16(text);
  // A text that is short enough is returned byte for byte, without the trip through UTF-16.
  if (n >= u.size()) return std::string(text);
  return base::utf::FromUTF16(std::u16string_view(u).substr(0, n));
}

std::string customThemeID(std::string_view name) {
  std::string slug = lowerCase(name);
  RE2::GlobalReplace(&slug, slugBreak(), "-");
  // Runs are already single dashes here: "--a--b--" has become "-a-b-", and the cut leaves "a-b".
  size_t b = slug.find_first_not_of('-');
  if (b == std::string::npos) return "custom:theme";
  size_t e = slug.find_last_not_of('-');
  return "custom:" + slug.substr(b, e - b + 1);
}

std::optional<Definition> definitionOf(const base::json::Value& object) {
  using V = base::json::Value;
  const V* v = object.Find("v");
  // The number 1 in any spelling passes, 1.0 included; the text "1" does not.
  if (!v || !v->is_number() || v->number() != 1) return std::nullopt;
  const V* nameV = object.Find("name");
  // Trimming comes before the cut, so leading spaces do not use up the 40 units.
  std::string name = nameV && nameV->is_string() ? jsSlice(jsTrim(nameV->string()), kNameLimit) : "";
  const V* modeV = object.Find("mode");
  std::string mode = modeV && modeV->is_string() ? modeV->string() : "";
  if (name.empty() || (mode != "dark" && mode != "light")) return std::nullopt;

  // With missing or non-object colors, every lookup finds nothing and the background check rejects
  // the theme. It is static because colors may refer to it.
  static const V kNoColors = V::MakeObject();
  const V* colorsV = object.Find("colors");
  const V& colors = colorsV && colorsV->is_object() ? *colorsV : kNoColors;
  Palette p;
  p.Background = normalizeColor(colors.Find("background"));
  p.Foreground = normalizeColor(colors.Find("foreground"));
  if (p.Background.empty() || p.Foreground.empty()) return std::nullopt;
  p.Cursor = normalizeColor(colors.Find("cursor"));
  p.CursorAccent = normalizeColor(colors.Find("cursorAccent"));
  p.SelectionBackground = normalizeColor(colors.Find("selectionBackground"));
  p.SelectionForeground = normalizeColor(colors.Find("selectionForeground"));
  auto ansi = p.ansi();
  // The order matters: entries 8 to 15 fall back on entry i - 8, which must be filled by then. For
  // i = 9 the choice is the named colour, then "9", then entry 1.
  for (size_t i = 0; i < 16; ++i) {
    std::string byName = normalizeColor(colors.Find(Palette::kEntries[6 + i].name));
    std::string byNumber = normalizeColor(colors.Find(std::to_string(i)));
    const std::string& fallback = i < 8 ? p.Foreground : *ansi[i - 8];
    *ansi[i] = firstColor({&byName, &byNumber, &fallback});
  }
  // Braced initialisers are evaluated left to right, so the identifier is computed before name is
  // moved from.
  return Definition{customThemeID(name), std::move(name), std::move(mode), std::move(p)};
}

std::optional<Definition> ParseThemePayload(std::string_view text) {
  std::string_view s = jsTrim(text);
  std::string json;
  if (s.starts_with('{')) {
    json = s;
  } else if (s.starts_with(kPayloadPrefix)) {
    auto [decoded, ok] = decodeBase64UTF8(s.substr(kPayloadPrefix.size()));
    if (ok) json = std::move(decoded);
  }
  if (json.empty()) {
    re2::StringPiece captured;
    if (RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), linkPattern(), &captured)) {
      // Escapes are undone before the Base64 step, turning "%2B" into "+". A malformed escape ends
      // the parse.
      auto unescaped = base::url::PathUnescape(std::string_view(captured.data(), captured.size()));
      if (!unescaped.ok()) return std::nullopt;
      auto [decoded, ok] = decodeBase64UTF8(*unescaped);
      if (ok) json = std::move(decoded);
    }
  }
  if (json.empty()) return std::nullopt;
  auto v = base::json::Parse(json);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  return definitionOf(*v);
}

std::vector<Definition> ParseCustomThemes(const base::json::Value& v) {
  using V = base::json::Value;
  std::vector<Definition> list;
  if (!v.is_array()) return list;
  for (const V& e : v.array()) {
    if (!e.is_object()) continue;
    // Just these members are copied and "v" is set afresh, so a stored identifier or version has
    // no effect.
    V object = V::MakeObject();
    object.Set("v", V::Int(1));
    for (const char* key : {"name", "mode", "colors"})
      if (const V* m = e.Find(key)) object.Set(key, *m);
    auto text = base::json::Marshal(object);
    if (!text.ok()) continue;
    // A later entry with the same slug takes over the place of the earlier one.
    if (auto d = ParseThemePayload(*text)) list = UpsertCustomTheme(list, *d);
  }
  return list;
}

std::vector<Definition> UpsertCustomTheme(const std::vector<Definition>& list, const Definition& d) {
  std::vector<Definition> out = list;
  for (auto& e : out)
    if (e.ID == d.ID) {
      e = d;
      return out;
    }
  out.push_back(d);
  return out;
}

std::vector<Definition> RemoveCustomTheme(const std::vector<Definition>& list, std::string_view id) {
  std::vector<Definition> out;
  for (const auto& e : list)
    if (e.ID != id) out.push_back(e);
  return out;
}

bool IsCustomThemeID(std::string_view id) { return id.starts_with("custom:"); }

std::vector<ThemeGroup> ThemeGroups(const std::vector<Definition>& custom) {
  std::vector<ThemeGroup> groups{{"dark", "Dark", {}}, {"light", "Light", {}}};
  // Any mode but "light" lands in the dark group, whereas DeriveWebTokens treats any mode but
  // "dark" as light.
  auto add = [&](const Definition& d) { groups[d.Mode == "light" ? 1 : 0].Themes.push_back(d); };
  for (const auto& d : BuiltinDefinitions()) add(d);
  for (const auto& d : custom) add(d);
  return groups;
}

std::pair<std::string, std::string> ThemeSwatch(const Definition& d) {
  // The palette's own blue is shown, not the Accent token, which may have been moved for contrast.
  if (d.Colors) return {d.Colors->Background, d.Colors->Blue};
  const Tokens& t = TokenTable(d.Mode);
  return {t.BgTerm, t.Accent};
}

}  // namespace nadro::theme
