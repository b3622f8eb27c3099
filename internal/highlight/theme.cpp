/*
 * Parses colour themes from JSON and works out the style of a piece of text from its stack of
 * scopes. Each selector of a theme becomes a rule with the parts of its last scope, its parent
 * scopes and the index of its entry. Resolving walks the stack from the outside in, picks the best
 * rule at each depth and lays its settings over those found so far. Results by scope ID are cached
 * in the theme under its mutex, and the two built-in themes are loaded together on first use.
 */
#include "internal/highlight/theme.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/json/json.h"
#include "internal/highlight/lang.h"

namespace nadro::highlight {

namespace {

// Empty parts are kept: "a..b" gives three parts and an empty string gives one.
std::vector<std::string> splitAt(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); i++) {
    if (i == s.size() || s[i] == sep) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Splits at runs of blanks and, unlike splitAt, yields no empty parts.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) i++;
    size_t j = i;
    while (j < s.size() && !blank(s[j])) j++;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Whether rule parts p are a prefix of scope parts s.
bool prefixOf(const std::vector<std::string>& p, const std::vector<std::string>& s) {
  // Whole parts are compared, so "string" covers "string.quoted" but not "strings".
  if (p.size() > s.size()) return false;
  for (size_t i = 0; i < p.size(); i++)
    if (p[i] != s[i]) return false;
  return true;
}

base::Result<ruvo::ui::Color> color(std::string_view path, std::string_view what, std::string_view text) {
  auto [c, err] = ruvo::ui::parseHex(text);
  if (err) return base::Wrap(err, fmt::format("{}: {}", path, what));
  return c;
}

const std::string* stringMember(const base::json::Value& v, std::string_view key) {
  const base::json::Value* m = v.Find(key);
  return m && m->is_string() ? &m->string() : nullptr;
}

}  // namespace

// Finds the best rule for the innermost scope, or null. The result points into rules and is valid
// only while that vector is unchanged.
const rule* match(const std::vector<rule>& rules, const std::vector<std::string>& scopes) {
  if (scopes.empty()) return nullptr;
  std::vector<std::vector<std::string>> parts;
  parts.reserve(scopes.size());
  for (const std::string& s : scopes) parts.push_back(splitAt(s, '.'));
  const std::vector<std::string>& inner = parts.back();
  const rule* best = nullptr;
  int64_t bestScore = -1;
  for (const rule& r : rules) {
    if (!prefixOf(r.last, inner)) continue;
    // Parents, innermost first, each found further out than the one before.
    size_t at = parts.size() - 1;  // scopes below this index remain
    bool ok = true;
    for (size_t k = r.parents.size(); k-- > 0;) {
      bool found = false;
      while (at > 0) {
        at--;
        if (prefixOf(r.parents[k], parts[at])) {
          found = true;
          break;
        }
      }
      if (!found) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    // Depth of the last scope outranks the number of parents, which outranks the index, given
    // fewer than 100 parents and indices below 10000. Two parts, one parent and index 7 score
    // 2010007. On a tie the earlier rule stays.
    int64_t score = int64_t(r.last.size()) * 1000000 + int64_t(r.parents.size()) * 10000 + r.index;
    if (score > bestScore) {
      bestScore = score;
      best = &r;
    }
  }
  return best;
}

// Matches every prefix of the stack, so what an inner rule leaves unset is inherited: an outer
// colour survives an inner rule that sets only italic.
Style Theme::Resolve(const std::vector<std::string>& scopes) const {
  Style st{Fg, false, false};
  std::vector<std::string> path;
  path.reserve(scopes.size());
  for (const std::string& s : scopes) {
    if (s.empty()) continue;
    path.push_back(s);
    const rule* r = match(rules_, path);
    if (!r) continue;
    if (r->hasFg) st.Color = r->fg;
    // A negative value means the rule says nothing about it.
    if (r->italic >= 0) st.Italic = r->italic == 1;
    if (r->bold >= 0) st.Bold = r->bold == 1;
  }
  return st;
}

Style Theme::styleByID(uint32_t id) const {
  {
    std::lock_guard lock(mu_);
    if (id < byIDSet_.size() && byIDSet_[id]) return byID_[id];
  }
  // The scope table has its own lock: read it with the theme's released.
  ScopeEntry e = ScopeOf(id);
  std::vector<std::string> path;
  if (e.lang) path.push_back(e.lang->root);
  for (std::string& p : fields(e.scope)) path.push_back(std::move(p));
  Style st = Resolve(path);
  std::lock_guard lock(mu_);
  // The lock was released meanwhile, so another thread may have grown the vectors or stored this
  // ID already; the size is tested afresh.
  if (id >= byIDSet_.size()) {
    byID_.resize(size_t(id) + 1);
    byIDSet_.resize(size_t(id) + 1, false);
  }
  byID_[id] = st;
  byIDSet_[id] = true;
  return st;
}

// Rules are copied but cached styles are not, so the new theme resolves with its own colours.
std::shared_ptr<Theme> Theme::Recolor(std::string name, ruvo::ui::Color fg,
                                      const std::map<std::string, ruvo::ui::Color>& remap) const {
  auto t = std::make_shared<Theme>();
  t->Name = std::move(name);
  t->Dark = Dark;
  t->Fg = fg;
  t->Bg = Bg;
  t->LineNumber = LineNumber;
  t->rules_ = rules_;
  for (rule& r : t->rules_) {
    if (!r.hasFg) continue;
    // Keys of remap must be lower-case with six digits: 10, 27, 44 is looked up as "#0a1b2c".
    auto it = remap.find(fmt::format("#{:02x}{:02x}{:02x}", r.fg.R, r.fg.G, r.fg.B));
    if (it != remap.end()) r.fg = it->second;
  }
  return t;
}

base::Result<std::shared_ptr<Theme>> parseTheme(std::string_view path, std::string_view data) {
  auto doc = base::json::Parse(data);
  if (!doc.ok()) return base::Wrap(doc.error(), path);
  const base::json::Value& v = *doc;
  auto t = std::make_shared<Theme>();
  if (const std::string* s = stringMember(v, "name")) t->Name = *s;
  if (const std::string* s = stringMember(v, "type")) t->Dark = *s == "dark";
  const base::json::Value* colors = v.Find("colors");
  auto editorColor = [&](std::string_view key, ruvo::ui::Color& out) -> base::Error {
    const std::string* s = colors ? stringMember(*colors, key) : nullptr;
    auto c = color(path, key, s ? *s : std::string_view());
    if (!c.ok()) return c.error();
    out = *c;
    return {};
  };
  if (auto err = editorColor("editor.foreground", t->Fg)) return err;
  if (auto err = editorColor("editor.background", t->Bg)) return err;
  if (auto err = editorColor("editorLineNumber.foreground", t->LineNumber)) return err;

  const base::json::Value* entries = v.Find("tokenColors");
  if (!entries || !entries->is_array()) return t;
  // Counts skipped entries too, so a rule's index is its entry's place in the file and later
  // entries win ties.
  int index = -1;
  for (const base::json::Value& e : entries->array()) {
    index++;
    const base::json::Value* scope = e.Find("scope");
    std::vector<std::string> selectors;
    // Only the string form is split at commas; array elements are taken whole.
    if (scope && scope->is_string()) {
      selectors = splitAt(scope->string(), ',');
    } else if (scope && scope->is_array()) {
      for (const base::json::Value& s : scope->array())
        if (s.is_string()) selectors.push_back(s.string());
    } else {
      continue;
    }
    rule base;
    base.index = index;
    if (const base::json::Value* set = e.Find("settings")) {
      const std::string* fg = stringMember(*set, "foreground");
      if (fg && !fg->empty()) {
        auto c = color(path, "foreground", *fg);
        if (!c.ok()) return c.error();
        base.fg = *c;
        base.hasFg = true;
      }
      const std::string* fs = stringMember(*set, "fontStyle");
      // A non-empty fontStyle sets both flags, so "bold" also turns italic off; an empty one
      // leaves both inherited.
      if (fs && !fs->empty()) {
        base.italic = fs->find("italic") != std::string::npos ? 1 : 0;
        base.bold = fs->find("bold") != std::string::npos ? 1 : 0;
      }
    }
    for (std::string sel : selectors) {
      // A child selector is treated as a descendant one: "a > b" becomes the same rule as "a b".
      for (char& c : sel)
        if (c == '>') c = ' ';
      std::vector<std::string> scopes = fields(sel);
      if (scopes.empty()) continue;
      rule r = base;
      r.last = splitAt(scopes.back(), '.');
      for (size_t i = 0; i + 1 < scopes.size(); i++) r.parents.push_back(splitAt(scopes[i], '.'));
      t->rules_.push_back(std::move(r));
    }
  }
  return t;
}

base::Result<std::shared_ptr<Theme>> loadTheme(std::string_view path) {
  std::string_view data = embeddedTheme(path);
  if (data.empty()) return base::Errorf("{}: no such embedded theme", path);
  return parseTheme(path, data);
}

// The first call loads both themes, whichever mode is asked for. The array is never freed, so the
// returned reference stays valid.
const std::shared_ptr<Theme>& ForMode(bool dark) {
  static const std::shared_ptr<Theme>* themes = [] {
    auto* t = new std::shared_ptr<Theme>[2];
    const char* paths[2] = {"themes/pierre-light.json", "themes/pierre-dark.json"};
    for (int i = 0; i < 2; i++) {
      auto r = loadTheme(paths[i]);
      if (!r.ok()) {
        // Both files are part of the program: a broken one is a build fault.
        std::fprintf(stderr, "highlight: %s\n", r.error().Message().c_str());
        std::abort();
      }
      t[i] = *r;
    }
    return t;
  }();
  return themes[dark ? 1 : 0];
}

}  // namespace nadro::highlight
