// Checks over the embedded catalogs and desktop table, for every language
// that is there: the same leaves as English (plural forms aside), each plural
// key with exactly its language's forms, the same placeholders, the same
// inline tags in the same order, and the same trailing ellipsis.
#include "internal/i18n/catalog.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <tuple>
#include <map>
#include <regex>
#include <set>

#include "base/json/json.h"
#include "base/unicode.h"
#include "testing/paths.h"

namespace nadro::i18n {
namespace {

// The order counts: LanguagesAndSections compares this list with each file's top-level members as
// a sequence, so a new section must take the same place here and in every file.
const char* const kSections[] = {
    "common", "sshFault", "connect", "notFound", "mobileGate", "sidebar", "palette", "settings",
    "menu", "header", "hostChip", "tabs", "allHosts", "terminal", "chat", "chatVisual", "composer",
    "modelPicker", "rail", "diff", "fileView", "embed", "errors", "offline", "speech",
    "hookOutdated", "usage", "doctor", "hookSheet", "subagents"};

// The CLDR cardinal forms of each language.
const std::map<std::string, std::set<std::string>, std::less<>> kForms = {
    {"en", {"one", "other"}},       {"de", {"one", "other"}},        {"nl", {"one", "other"}},
    {"sv", {"one", "other"}},       {"es", {"one", "many", "other"}}, {"fr", {"one", "many", "other"}},
    {"pl", {"one", "few", "many", "other"}}, {"ru", {"one", "few", "many", "other"}},
    {"uk", {"one", "few", "many", "other"}}, {"ja", {"other"}},      {"ko", {"other"}},
    {"zh-Hans", {"other"}},         {"zh-Hant", {"other"}}};

using Leaves = std::map<std::string, std::string>;

// Joins nested member names with dots, so {"a": {"b": "x"}} becomes "a.b" -> "x". A value that is
// no text gets a marker starting with a control character, which LeavesMatchEnglish rejects. An
// empty object leaves no trace.
void flatten(const NodeMap& m, const std::string& prefix, Leaves& out) {
  for (const auto& [k, v] : m) {
    if (v.kind == Node::Kind::kMap)
      flatten(*v.map, prefix + k + ".", out);
    else
      out[prefix + k] = v.kind == Node::Kind::kText ? v.text : "\x01not a text";
  }
}

struct Catalog {
  std::string code;
  Leaves leaves;        // every leaf of the catalog
  Leaves table;         // the desktop table
};

// Built on first use and kept for the whole run, so references and pointers to its elements stay
// valid across the tests. It calls Embedded(), which aborts the process when a file cannot be
// decoded.
const std::vector<Catalog>& catalogs() {
  static const std::vector<Catalog> all = [] {
    std::vector<Catalog> out;
    for (const auto& [code, bytes] : EmbeddedCatalogFiles()) {
      Catalog c{code, {}, {}};
      if (const NodeMap* m = Embedded().catalog(code)) flatten(*m, "", c.leaves);
      for (const DesktopEntry& e : EmbeddedDesktopMessages())
        if (e.lang == code) c.table[std::string(e.key)] = e.text;
      out.push_back(std::move(c));
    }
    return out;
  }();
  return all;
}

// Throws rather than returning null, so its callers can use the reference at once;
// LanguagesAndSections reports the missing catalog as an ordinary failure.
const Catalog& english() {
  for (const Catalog& c : catalogs())
    if (c.code == "en") return c;
  throw std::runtime_error("no English catalog");
}

// The base key and form of a plural leaf ("x_one" -> "x", "one"); the form
// is empty for any other leaf.
std::pair<std::string, std::string> pluralOf(const std::string& key) {
  for (const char* f : {"zero", "one", "two", "few", "many", "other"}) {
    std::string suffix = std::string("_") + f;
    // The strict size comparison keeps a key that is nothing but a suffix, such as "_one", from
    // yielding an empty base. Any longer key with such an ending counts as plural, whatever it was
    // meant for.
    if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
      return {key.substr(0, key.size() - suffix.size()), f};
  }
  return {key, ""};
}

// A multiset ignores the order, which a translation may change, but still notices a placeholder
// that is used twice in one text and once in the other. "{{name}}", "{{ name }}" and "{{- name}}"
// all count as "name".
std::multiset<std::string> placeholders(const std::string& text) {
  static const std::regex re(R"(\{\{\s*-?\s*([^}\s]+)\s*\}\})");
  std::multiset<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.insert((*it)[1]);
  return out;
}

// The tags as Segments reads them, in order, and whether each closes the
// innermost open one.
std::vector<std::string> tags(const std::string& text, bool& balanced) {
  static const std::regex re(R"(<(/?)([A-Za-z0-9_-]+)\s*(/?)>)");
  std::vector<std::string> out, open;
  balanced = true;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    const auto& m = *it;
    out.push_back(m.str());
    // Group 1 is the slash of a closing tag, group 3 that of a self-closing one, which is listed
    // but never opened. In "<a><b></a>" the closing "a" meets "b" on top of the stack, so the text
    // is unbalanced. The stack is popped even on a mismatch, and the scan goes on to collect the
    // remaining tags.
    if (!m[1].str().empty()) {
      if (open.empty() || open.back() != m[2].str()) balanced = false;
      if (!open.empty()) open.pop_back();
    } else if (m[3].str().empty()) {
      open.push_back(m[2]);
    }
  }
  if (!open.empty()) balanced = false;
  return out;
}

bool endsWithEllipsis(const std::string& s) {
  // The ellipsis character U+2026 takes three bytes in UTF-8, hence the 3. Three ASCII dots are
  // also three bytes but do not match.
  return s.size() >= 3 && s.compare(s.size() - 3, 3, "\u2026") == 0;
}

// Placeholders, tags and the trailing ellipsis of text against English's.
void compareText(const std::string& where, const std::string& text, const std::string& en) {
  EXPECT_EQ(placeholders(text), placeholders(en)) << where << ": " << text;
  bool enBalanced, balanced;
  std::vector<std::string> enTags = tags(en, enBalanced), got = tags(text, balanced);
  EXPECT_TRUE(balanced) << where << ": " << text;
  EXPECT_EQ(got, enTags) << where << ": " << text;
  EXPECT_EQ(endsWithEllipsis(text), endsWithEllipsis(en)) << where << ": " << text;
  // The regex in tags() is only this test's reading of the markup. Comparing the tags that
  // Segments itself finds also covers the parser that transSegmentsIn uses.
  std::vector<std::string> segTags;
  for (const Segment& s : Segments(text))
    if (!s.Tag.empty()) segTags.push_back(s.Tag);
  std::vector<std::string> enSegTags;
  for (const Segment& s : Segments(en))
    if (!s.Tag.empty()) enSegTags.push_back(s.Tag);
  EXPECT_EQ(segTags, enSegTags) << where << ": " << text;
}

TEST(EmbeddedCatalogs, LanguagesAndSections) {
  ASSERT_NO_THROW(english());
  // Every language has its catalog: the checks over catalogs() see them all.
  std::set<std::string> embedded, supported;
  for (const auto& [code, bytes] : EmbeddedCatalogFiles()) embedded.insert(code);
  for (const Locale& l : SupportedLocales) supported.insert(std::string(l.Code));
  // Sets are compared in both directions: a supported locale without a file fails, and so does a
  // file whose code is not supported.
  EXPECT_EQ(embedded, supported);
  for (const auto& [code, bytes] : EmbeddedCatalogFiles()) {
    auto v = base::json::Parse(bytes);
    ASSERT_TRUE(v.ok()) << code;
    std::vector<std::string> got;
    for (const auto& [k, _] : v->object()) got.push_back(k);
    EXPECT_EQ(got, std::vector<std::string>(std::begin(kSections), std::end(kSections))) << code;
  }
  for (const Catalog& c : catalogs()) EXPECT_FALSE(c.table.empty()) << c.code << " has no desktop table";
  // The forms table agrees with the plural rules.
  for (const auto& [code, forms] : kForms) {
    std::set<std::string> seen;
    for (int n = 0; n <= 1000; ++n) seen.insert(std::string(PluralCategory(code, n)));
    // Whole numbers up to 1000 do not reach every form. Spanish and French use "many" for whole
    // millions, and Polish, Russian and Ukrainian use "other" for fractions such as 1.5.
    for (double x : {1.5, 1e6, 2e6, 0.1}) seen.insert(std::string(PluralCategory(code, x)));
    EXPECT_EQ(seen, forms) << code;
  }
}

TEST(EmbeddedCatalogs, LeavesMatchEnglish) {
  const Catalog& en = english();
  for (const Catalog& c : catalogs()) {
    std::set<std::string> plain, enPlain;
    std::map<std::string, std::set<std::string>> plurals, enPlurals;
    for (const auto& [k, v] : c.leaves) {
      EXPECT_NE(v, "\x01not a text") << c.code << " " << k;
      EXPECT_FALSE(v.empty()) << c.code << " " << k;
      auto [base, form] = pluralOf(k);
      if (form.empty())
        plain.insert(k);
      else
        plurals[base].insert(form);
    }
    for (const auto& [k, v] : en.leaves) {
      auto [base, form] = pluralOf(k);
      if (form.empty())
        enPlain.insert(k);
      else
        enPlurals[base].insert(form);
    }
    std::vector<std::string> missing, extra;
    // set_difference needs sorted input, which std::set provides. Running it both ways separates
    // the keys a language lacks from those it adds.
    std::set_difference(enPlain.begin(), enPlain.end(), plain.begin(), plain.end(), std::back_inserter(missing));
    std::set_difference(plain.begin(), plain.end(), enPlain.begin(), enPlain.end(), std::back_inserter(extra));
    // The message after << is evaluated only when the check fails, so front() is not reached on an
    // empty vector.
    EXPECT_TRUE(missing.empty()) << c.code << " lacks " << missing.size() << ", first " << missing.front();
    EXPECT_TRUE(extra.empty()) << c.code << " adds " << extra.size() << ", first " << extra.front();
    // Must come before the uses of kForms.at below, which would throw for an unknown code. A new
    // language therefore needs a row in kForms.
    ASSERT_TRUE(kForms.count(c.code)) << c.code;
    // Where English has "x_one" and "x_other", Polish must have exactly "x_one", "x_few", "x_many"
    // and "x_other". A base the language lacks altogether is created empty by operator[] and fails
    // the comparison too. As kForms lists no "zero", a "_zero" leaf beside these forms fails as
    // well.
    for (const auto& [base, _] : enPlurals) EXPECT_EQ(plurals[base], kForms.at(c.code)) << c.code << " " << base;
    for (const auto& [base, _] : plurals) EXPECT_TRUE(enPlurals.count(base)) << c.code << " " << base;

    for (const auto& [k, v] : c.leaves) {
      auto [base, form] = pluralOf(k);
      // A form English does not have is held against its "_other" text: the Polish "x_few" is
      // compared with the English "x_other", while "x_one" meets "x_one".
      std::string enKey = form.empty() ? k : (en.leaves.count(k) ? k : base + "_other");
      auto it = en.leaves.find(enKey);
      if (it != en.leaves.end()) compareText(c.code + " " + k, v, it->second);
    }
  }
}

TEST(EmbeddedCatalogs, DesktopTablesMatchEnglish) {
  const Catalog& en = english();
  // Pins the size of the English table, so adding or removing a desktop text means changing this
  // number as well.
  EXPECT_EQ(en.table.size(), 152u);
  for (const Catalog& c : catalogs()) {
    for (const auto& [k, v] : en.table) {
      auto it = c.table.find(k);
      if (it == c.table.end()) {
        ADD_FAILURE() << c.code << " table lacks " << k;
        // Without this the iterator would be dereferenced at the end of the map.
        continue;
      }
      EXPECT_FALSE(it->second.empty()) << c.code << " " << k;
      compareText(c.code + " table " + k, it->second, v);
    }
    for (const auto& [k, v] : c.table) EXPECT_TRUE(en.table.count(k)) << c.code << " table adds " << k;
  }
}

// Every count finds a form of the language itself.
TEST(EmbeddedCatalogs, EveryCountFindsItsLanguage) {
  for (const Catalog& c : catalogs()) {
    std::set<std::string> bases;
    for (const auto& [k, v] : c.leaves)
      if (!pluralOf(k).second.empty()) bases.insert(pluralOf(k).first);
    std::vector<double> counts;
    for (int n = 0; n <= 1000; ++n) counts.push_back(n);
    counts.push_back(1e6);
    counts.push_back(1.5);
    for (const std::string& base : bases)
      for (double n : counts) {
        // Looks in the language's own leaves instead of calling Translate, because the fallback to
        // English would hide a missing form.
        std::string key = base + "_" + std::string(PluralCategory(c.code, n));
        EXPECT_TRUE(c.leaves.count(key)) << c.code << " " << key << " for " << n;
      }
  }
}

TEST(EmbeddedCatalogs, TranslateReadsTheEmbeddedFiles) {
  EXPECT_EQ(Translate("en", "common.stop", nullptr), "Stop");
  const Vars one{{"count", 1}}, five{{"count", 5}};
  EXPECT_EQ(Translate("en", "doctor.problems", &one), "1 feature needs attention");
  EXPECT_EQ(Translate("en", "doctor.problems", &five), "5 features need attention");
  // "desktopConnections" is not among kSections, so this text comes from the desktop table, where
  // the whole dotted string is one flat key. The next check reads the same words from a nested
  // catalog section.
  EXPECT_EQ(Translate("en", "desktopConnections.icon.mac-mini", nullptr), "Mac mini");
  EXPECT_EQ(Translate("en", "settings.connections.icons.mac-mini", nullptr), "Mac mini");
  const Vars host{{"host", "mini"}};
  EXPECT_EQ(Translate("en", "allHosts.unavailable", &host), "mini is unavailable");

  // T takes no language and relies on what Init has set up; here a preferred locale of de_AT has
  // to lead to the German catalog.
  Init(nullptr, [] { return base::Result<std::vector<std::string>>(std::vector<std::string>{"de_AT"}); });
  EXPECT_EQ(T("common.stop"), "Stoppen");
  EXPECT_EQ(T("desktopFind.close"), "Schließen");
  EXPECT_EQ(T("doctor.problems", {{"count", 1}}), "1 Funktion braucht Aufmerksamkeit");
  EXPECT_EQ(T("connect.editingHost", {{"host", "mini"}}), "mini wird bearbeitet");
  EXPECT_TRUE(Exists("desktopUpdate.menuItem"));
  EXPECT_FALSE(Exists("common.nothing"));
  // Leaves no German setup behind for tests that run later in this process.
  Init(nullptr);
}

}  // namespace
}  // namespace nadro::i18n

namespace nadro::i18n {
namespace {

// Names and commands that stay as they are in every language.
const char* const kNames[] = {
    "Nadro Desktop", "Nadro Desk", "nadro-hook", "nadro serve", "Nadro", "nadro", "Tivra", "SSH_CONNECTION",
    "SSH", "ssh", "tmux", "Herdr", "herdr", "Vez", "Git", "Homebrew", "Claude", "Apple Watch", "QUIC",
    "WebSocket", "OpenAI", "OTF", "TTF", "DOM", "HTML", "URL", "API", "IP", "known_hosts", "~/.ssh/config",
    "ProxyJump", "sshd", "Mac mini", "Mac Studio", "VPN", "PR", "KB", "MB", "Tailscale", "Mica", "Esc", "esc", "Option", "Meta",
    "CLIs", "ID", "id"};

// The text with placeholders, tags, commands and names taken out, trimmed
// of everything but letters at both ends.
std::string wording(std::string s) {
  static const std::regex cmd(R"(<cmd>.*?</cmd>|`[^`]*`)"), ph(R"(\{\{[^}]*\}\})"),
      tag(R"(</?[A-Za-z0-9_-]+\s*/?>)");
  // Commands go first, together with their contents; if the tags were removed before them, the
  // words inside <cmd> would remain and count as wording.
  s = std::regex_replace(s, cmd, " ");
  s = std::regex_replace(s, ph, " ");
  s = std::regex_replace(s, tag, " ");
  // Names are removed in list order, so "Nadro Desktop" goes as a whole before "Nadro" could leave
  // "Desktop" behind.
  for (const char* n : kNames) {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name = n;
    for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) {
      bool before = at > 0 && letters.find(s[at - 1]) != std::string::npos;
      bool after = at + name.size() < s.size() && letters.find(s[at + name.size()]) != std::string::npos;
      // Only whole words go: "id" is removed from "the id" but not from "hidden". Just ASCII
      // letters count as neighbours, so a digit, a hyphen or a non-ASCII character ends a word.
      if (!before && !after) s.replace(at, name.size(), " ");
    }
  }
  // Bytes from 0x80 up count as letters, so the trimming never cuts into a UTF-8 sequence. "Stop
  // {{host}}?" ends up as "Stop", and a text made only of names and punctuation as an empty
  // string.
  auto letter = [](unsigned char c) { return std::isalpha(c) || c >= 0x80; };
  size_t b = 0, e = s.size();
  while (b < e && !letter(s[b])) ++b;
  while (e > b && !letter(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Reads one key per line, up to the first space; the rest of the line is free for a note. Empty
// lines and lines starting with "#" are skipped. A file that cannot be opened gives an empty set,
// so a language without exceptions needs no file.
std::set<std::string> reviewed(const std::string& file) {
  std::set<std::string> out;
  std::ifstream in(NADRO_PACKAGE_DIR + "/testdata/" + file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.insert(line.substr(0, line.find(' ')));
  return out;
}

// Every leaf of c with English's text for it, the desktop table's keys
// prefixed "table:".
std::vector<std::tuple<std::string, std::string, std::string>> pairs(const Catalog& c) {
  const Catalog& en = english();
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  for (const auto& [k, v] : c.leaves) {
    auto [base, form] = pluralOf(k);
    // The conditional covers the whole "or": a plain key or a form English also has is looked up
    // as it is, any other form through "_other". Leaves without an English partner are dropped
    // here, as LeavesMatchEnglish already reports them.
    auto it = en.leaves.find(form.empty() || en.leaves.count(k) ? k : base + "_other");
    if (it != en.leaves.end()) out.emplace_back(k, v, it->second);
  }
  for (const auto& [k, v] : c.table)
    if (en.table.count(k)) out.emplace_back("table:" + k, v, en.table.at(k));
  return out;
}

// Compares what wording() leaves of both texts, so a translation that differs from English only in
// punctuation at its ends still counts as English. Words that are rightly the same need their key
// in the same_as_english list.
TEST(EmbeddedCatalogs, NothingLeftInEnglish) {
  for (const Catalog& c : catalogs()) {
    if (c.code == "en") continue;
    std::set<std::string> ok = reviewed("same_as_english/" + c.code + ".txt");
    for (const auto& [key, text, en] : pairs(c)) {
      std::string w = wording(en);
      // An English text of names and placeholders alone has nothing to translate.
      if (w.empty()) continue;
      if (wording(text) == w) { EXPECT_TRUE(ok.count(key)) << c.code << " " << key << " is English: " << text; }
    }
  }
}

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// Expects valid UTF-8 and returns at the first code point within one of the ranges, whose bounds
// are inclusive.
bool anyCodePoint(const std::string& s, const Ranges& ranges) {
  for (size_t i = 0; i < s.size();) {
    unsigned char b = s[i];
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte. For the bytes D0 96, n is 2 and the mask
    // 0x1F, which gives 0x10; the loop shifts that by six and adds 0x16, making U+0416, a Cyrillic
    // letter.
    char32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
    for (int j = 1; j < n && i + j < s.size(); ++j) cp = (cp << 6) | (s[i + j] & 0x3F);
    for (const auto& [lo, hi] : ranges)
      if (cp >= lo && cp <= hi) return true;
    i += n;
  }
  return false;
}

// One character of the script is enough for a text to pass, so Latin words may be mixed in. Both
// Chinese entries share one range and cannot be told apart here; ChineseScriptsAreConsistent does
// that.
TEST(EmbeddedCatalogs, WrittenInTheLanguagesScript) {
  // Vectors, not initializer lists: a list's array would end with this statement.
  const std::map<std::string, Ranges> scripts = {
      {"ru", {{0x0400, 0x04FF}}},
      {"uk", {{0x0400, 0x04FF}}},
      {"ja", {{0x3040, 0x30FF}, {0x4E00, 0x9FFF}}},
      {"ko", {{0xAC00, 0xD7AF}, {0x1100, 0x11FF}}},
      {"zh-Hans", {{0x4E00, 0x9FFF}}},
      {"zh-Hant", {{0x4E00, 0x9FFF}}}};
  for (const Catalog& c : catalogs()) {
    auto it = scripts.find(c.code);
    // Languages written in Latin letters have no entry, as their script would not set them apart
    // from English.
    if (it == scripts.end()) continue;
    std::set<std::string> ok = reviewed("same_as_english/" + c.code + ".txt");
    for (const auto& [key, text, en] : pairs(c))
      if (!wording(en).empty() && !ok.count(key)) {
        EXPECT_TRUE(anyCodePoint(wording(text), it->second)) << c.code << " " << key << ": " << text;
      }
  }
}

// Chinese catalogs keep to their script: ICU's conversion to the same
// script changes nothing.
TEST(EmbeddedCatalogs, ChineseScriptsAreConsistent) {
  // Each code is paired with the ICU conversion towards its own script: "Hant-Hans" turns
  // Traditional into Simplified characters, so text that is already Simplified should come out
  // unchanged.
  for (const auto& [code, toward] : {std::pair{"zh-Hans", "Hant-Hans"}, std::pair{"zh-Hant", "Hans-Hant"}}) {
    const Catalog* c = nullptr;
    for (const Catalog& x : catalogs())
      if (x.code == code) c = &x;
    if (!c) continue;
    UErrorCode err = U_ZERO_ERROR;
    // createInstance hands ownership to the caller, and the unique_ptr frees the object at the end
    // of each round.
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance(toward, UTRANS_FORWARD, err));
    ASSERT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    std::set<std::string> ok = reviewed("script_exceptions/" + std::string(code) + ".txt");
    for (const auto& [key, text, en] : pairs(*c)) {
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
      t->transliterate(u);
      std::string back;
      u.toUTF8String(back);
      // Characters that the conversion changes but the language rightly keeps are excused by key
      // in the script_exceptions list.
      if (back != text && !ok.count(key)) ADD_FAILURE() << code << " " << key << ": " << text << " → " << back;
    }
  }
}

// The same word for the same thing throughout a language: each English
// leaf that names one of these things uses the language's word (by stem).
TEST(EmbeddedCatalogs, GlossaryIsKept) {
  // The position of a term is its column in every glossary row, so a new term needs an entry at
  // the same place in each language.
  const char* const kTerms[] = {"host", "workspace", "agent", "pane", "tab", "session", "daemon"};
  const std::map<std::string, std::vector<std::vector<std::string>>> glossary = {
      {"de", {{"Host"}, {"Arbeitsbereich"}, {"Agent"}, {"Bereich"}, {"Tab"}, {"Sitzung"}, {"Daemon"}}},
      {"fr", {{"hôte"}, {"espace de travail", "espaces de travail"}, {"agent"}, {"volet"}, {"onglet"},
              {"session"}, {"démon"}}},
      {"ru", {{"хост"}, {"рабоч"}, {"агент"}, {"панел"}, {"вклад"}, {"сесси"}, {"демон"}}},
      {"ja", {{"ホスト"}, {"ワークスペース"}, {"エージェント"}, {"ペイン"}, {"タブ"}, {"セッション"}, {"デーモン"}}},
      {"zh-Hans", {{"主机"}, {"工作区"}, {"智能体"}, {"窗格"}, {"标签"}, {"会话"}, {"守护进程"}}},
      {"nl", {{"host"}, {"werkruimte"}, {"agent"}, {"paneel", "panelen"}, {"tabblad"}, {"sessie"}, {"daemon"}}},
      {"sv", {{"värd"}, {"arbetsyt"}, {"agent"}, {"rut"}, {"flik"}, {"session"}, {"daemon"}}},
      {"pl", {{"host", "hoście"}, {"obszar"}, {"agent", "agenc"}, {"panel"}, {"kart", "karcie"}, {"sesj"}, {"demon"}}},
      {"uk", {{"хост"}, {"робоч"}, {"агент"}, {"панел"}, {"вклад"}, {"сеанс"}, {"демон"}}},
      {"ko", {{"호스트"}, {"워크스페이스"}, {"에이전트"}, {"창"}, {"탭"}, {"세션"}, {"데몬"}}},
      {"zh-Hant", {{"主機"}, {"工作區"}, {"代理程式"}, {"窗格"}, {"分頁"}, {"工作階段"}, {"常駐程式"}}},
      {"es", {{"host"}, {"espacio"}, {"agente"}, {"panel"}, {"pestaña"}, {"sesi"}, {"daemon"}}},
  };
  for (const Catalog& c : catalogs()) {
    if (c.code == "en") continue;
    auto g = glossary.find(c.code);
    if (g == glossary.end()) {
      // A new language fails until it has a row, instead of being passed over silently.
      ADD_FAILURE() << c.code << " has no glossary";
      continue;
    }
    std::set<std::string> ok = reviewed("glossary/" + c.code + ".txt");
    for (size_t t = 0; t < std::size(kTerms); ++t) {
      // Matches the whole word in either number and any case: "Host" and "hosts", but not
      // "hostname".
      std::regex word(std::string(R"(\b)") + kTerms[t] + "s?\\b", std::regex::icase);
      for (const auto& [key, text, en] : pairs(c)) {
        // Searching wording(en) keeps a term that occurs only in a placeholder or command from
        // counting. Exceptions are listed per term, as "key/host", so excusing one word leaves the
        // others checked.
        if (!std::regex_search(wording(en), word) || ok.count(key + "/" + kTerms[t])) continue;
        bool found = false;
        // Any one of the stems will do. Several are given where inflection changes the stem
        // itself, as in Dutch "paneel" and "panelen". Both sides are lowercased, so a capital at
        // the start of a sentence does not matter.
        for (const std::string& stem : g->second[t])
          found = found || base::ToLower(text).find(base::ToLower(stem)) != std::string::npos;
        EXPECT_TRUE(found) << c.code << " " << key << " (" << kTerms[t] << "): " << text;
      }
    }
  }
}

}  // namespace
}  // namespace nadro::i18n
