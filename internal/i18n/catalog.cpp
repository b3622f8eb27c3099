/*
 * Turns embedded JSON files into trees of nodes and finds the text of a key in them. Embedded()
 * decodes once per process and hands out one shared, read-only Catalogs. translateIn and
 * transSegmentsIn both go through resolveIn, which gets the plural count from countOf and then
 * tries candidate keys, language by language, first in the JSON catalog and then in the flat
 * desktop table. A key found in neither stands in for its own text.
 */
#include "internal/i18n/catalog.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/json/json.h"
#include "base/strconv.h"
#include "internal/i18n/path.h"

namespace nadro::i18n {

const Node* findIn(const NodeMap& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}
const NodeMap* asMap(const Node& v) { return v.kind == Node::Kind::kMap ? v.map.get() : nullptr; }

const Var* findIn(const Vars& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}
const Vars* asMap(const Var& v) { return v.map(); }

namespace {

// Recurses through lists and objects. Texts are copied into the nodes, so the tree does not depend
// on the JSON value; a JSON null keeps the default kind.
Node decode(const base::json::Value& v) {
  Node n;
  using K = base::json::Value::Kind;
  switch (v.kind()) {
    case K::kNull: break;
    case K::kBool:
      n.kind = Node::Kind::kBool;
      n.text = v.bool_value() ? "true" : "false";
      break;
    case K::kNumber:
      n.kind = Node::Kind::kNumber;
      n.text = v.number_text();
      break;
    case K::kString:
      n.kind = Node::Kind::kText;
      n.text = v.string();
      break;
    case K::kArray:
      n.kind = Node::Kind::kList;
      for (const auto& e : v.array()) n.list.push_back(decode(e));
      break;
    case K::kObject: {
      auto m = std::make_shared<NodeMap>();
      for (const auto& [k, e] : v.object()) m->insert_or_assign(k, decode(e));
      n.kind = Node::Kind::kMap;
      n.map = std::move(m);
      break;
    }
  }
  return n;
}

}  // namespace

base::Result<std::shared_ptr<const Catalogs>> Catalogs::Decode(
    const std::vector<std::pair<std::string, std::string_view>>& files,
    std::span<const DesktopEntry> desktop) {
  auto c = std::make_shared<Catalogs>();
  for (const auto& [code, bytes] : files) {
    auto v = base::json::Parse(bytes);
    if (!v.ok()) return base::Errorf("locales/{}.json: {}", code, v.error().Message());
    if (!v->is_object())
      return base::Errorf("locales/{}.json: the catalog is not a JSON object", code);
    Node n = decode(*v);
    // The is_object check above guarantees that n.map is set. A code listed twice keeps its last
    // file.
    c->catalogs_.insert_or_assign(code, *n.map);
  }
  for (const DesktopEntry& e : desktop) {
    auto it = c->desktop_.find(e.lang);
    if (it == c->desktop_.end()) it = c->desktop_.emplace(std::string(e.lang), decltype(it->second)()).first;
    // Key and text are stored as views, so the storage behind desktop must outlive the Catalogs;
    // only the language name is copied.
    it->second[e.key] = e.text;
  }
  return std::shared_ptr<const Catalogs>(std::move(c));
}

const NodeMap* Catalogs::catalog(std::string_view lang) const {
  auto it = catalogs_.find(lang);
  return it == catalogs_.end() ? nullptr : &it->second;
}

const std::string_view* Catalogs::desktop(std::string_view lang, std::string_view key) const {
  auto it = desktop_.find(lang);
  if (it == desktop_.end()) return nullptr;
  auto k = it->second.find(key);
  return k == it->second.end() ? nullptr : &k->second;
}

namespace {
std::atomic<int> decodes{0};
}  // namespace

int embeddedDecodes() { return decodes.load(); }

const Catalogs& Embedded() {
  // A static local is initialized once even when threads race for it; the others wait until the
  // decoding is done.
  static const std::shared_ptr<const Catalogs> c = [] {
    decodes.fetch_add(1);
    auto r = Catalogs::Decode(EmbeddedCatalogFiles(), EmbeddedDesktopMessages());
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().Message().c_str());
      std::abort();
    }
    return *r;
  }();
  return *c;
}

const Node* lookup(const NodeMap& catalog, std::string_view key) {
  return findPath<NodeMap, Node>(catalog, key);
}

// Writes out only when it returns true.
bool countOf(const Vars* vars, double& out) {
  if (!vars) return false;
  auto it = vars->find(std::string_view("count"));
  if (it == vars->end()) return false;
  const Var& v = it->second;
  switch (v.kind()) {
    case Var::Kind::kNone:
    case Var::Kind::kText: return false;
    case Var::Kind::kInt: out = double(v.integer()); return true;
    case Var::Kind::kUint: out = double(v.unsignedInteger()); return true;
    case Var::Kind::kFloat: out = v.floating(); return true;
    case Var::Kind::kNumber: {
      auto f = base::ParseFloat(v.text(), 64);
      // NaN is unequal to 0, so a count that does not parse never leads resolveIn to the "_zero"
      // form.
      out = f.ok() ? *f : NAN;
      return true;
    }
    default: out = NAN; return true;
  }
}

bool resolveIn(const Catalogs& c, std::string_view language, std::string_view key,
               const Vars* vars, std::string_view current, std::string& out) {
  double count = 0;
  const bool counted = countOf(vars, count);
  std::string_view langs[2] = {language, "en"};
  size_t nlangs = 2;
  // English and unsupported languages need a single pass; any other language falls back to English
  // in a second one.
  if (language == "en" || !IsSupportedLocale(language)) {
    langs[0] = "en";
    nlangs = 1;
  }
  std::string cands[3];
  for (size_t l = 0; l < nlangs; ++l) {
    size_t n = 0;
    if (counted && count == 0) cands[n++] = std::string(key) + "_zero";
    // The category is worked out anew for each language. For key "x" and count 0, German tries
    // "x_zero", "x_other" and "x", in that order, which is also the most that cands can hold.
    if (counted) cands[n++] = std::string(key) + "_" + std::string(PluralCategory(langs[l], count));
    cands[n++] = std::string(key);
    if (const NodeMap* cat = c.catalog(langs[l])) {
      for (size_t i = 0; i < n; ++i) {
        const Node* v = lookup(*cat, cands[i]);
        if (!v) continue;
        switch (v->kind) {
          case Node::Kind::kText:
          case Node::Kind::kBool:
          case Node::Kind::kNumber: out = v->text; return true;
          case Node::Kind::kMap:
            out = "key '" + std::string(key) + " (" + std::string(current) +
                  ")' returned an object instead of string.";
            return true;
          // A null or a list does not end the search; the next candidate is tried.
          default: break;
        }
      }
    }
    // The desktop table of a language comes after all candidates in its catalog, but before the
    // English catalog.
    for (size_t i = 0; i < n; ++i)
      if (const std::string_view* t = c.desktop(langs[l], cands[i])) {
        out = *t;
        return true;
      }
  }
  return false;
}

std::string translateIn(const Catalogs& c, std::string_view language, std::string_view key,
                        const Vars* vars, std::string_view current) {
  std::string text;
  if (!resolveIn(c, language, key, vars, current, text)) text = key;
  return interpolate(text, vars);
}

std::vector<Segment> transSegmentsIn(const Catalogs& c, std::string_view language,
                                     std::string_view key, const Vars* vars,
                                     std::string_view current) {
  std::string text;
  if (!resolveIn(c, language, key, vars, current, text)) text = key;
  std::vector<Segment> segs = Segments(text);
  // Splitting comes before interpolation, so a variable's value that looks like a tag stays text
  // and opens no segment.
  for (Segment& s : segs) s.Text = interpolate(s.Text, vars);
  return segs;
}

}  // namespace nadro::i18n
