/*
 * Finds the message for a locale and key in JSON files, one per language, and formats it. A
 * catalog keeps its languages in a LangSet behind an atomic pointer; Add builds a new set and
 * swaps it in, so readers don't meet a half-changed one. candidates turns a locale into an ordered
 * list of tags, and lookup walks that list through the registered catalogs and the catalog itself,
 * loading files on first need. Register and Add raise a global generation number, which makes
 * cached tag lists and texts stale.
 */
#include "ruvo/i18n/catalog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "base/json/json.h"
#include "base/strconv.h"
#include "ruvo/i18n/pseudo.h"
#include "ruvo/i18n/tags.h"

namespace ruvo::i18n {

// The messages of one language file. LangSets share it by pointer, so what is loaded survives an
// Add, and msgs does not change after load, which keeps pointers into it valid.
struct Catalog::LangMsgs {
  std::shared_ptr<const FS> fsys;
  std::string file;
  std::once_flag once;
  struct Hash {
    using is_transparent = void;
    // Together with is_transparent this lets find take a string_view without building a string.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, i18n::Message, Hash, std::equal_to<>> msgs;

  void load() {
    std::call_once(once, [this] {
      std::string name = file;  // names are root files already clean
      auto data = fsys->ReadFile(name);
      // A file that cannot be read or parsed leaves msgs empty and is not tried again; lookup then
      // goes on to the next tag.
      if (!data.ok()) return;
      auto v = base::json::Parse(*data);
      if (!v.ok() || !v->is_object()) return;
      for (const auto& [k, val] : v->object()) {
        // Bad entries are dropped one by one, so a broken message does not cost the rest of the
        // file.
        if (!k.empty() && k[0] == '@') continue;
        if (!val.is_string()) continue;
        auto m = parseMessage(val.string());
        if (!m.ok()) continue;
        msgs.insert_or_assign(k, std::move(*m));
      }
    });
  }
};

// langs holds the source language first and the others sorted; Register and Add skip the source
// with begin() + 1.
struct Catalog::LangSet {
  std::vector<std::string> langs;
  std::map<std::string, std::shared_ptr<LangMsgs>, std::less<>> data;
};

// The tags to try for one locale, best first. version is the generation the list was built under;
// under another one it is rebuilt.
struct Catalog::Cands {
  uint64_t version = 0;
  std::vector<std::string> tags;
  PseudoKind pseudo = PseudoKind::kNone;
};

namespace {

std::atomic<uint64_t> generation{0};
std::mutex registryMu;
// Owns the registered catalogs. Entries are not removed, so the raw pointers in registrySnapshot
// stay valid.
std::vector<CatalogPtr> registry;
std::atomic<std::shared_ptr<const std::vector<Catalog*>>> registrySnapshot{
    std::make_shared<const std::vector<Catalog*>>()};

std::mutex localeFuncMu;
std::function<std::string()> localeFunc;

using LangMap = std::map<std::string, std::shared_ptr<Catalog::LangMsgs>, std::less<>>;

// Checks the file names only; contents are read later by LangMsgs::load.
base::Result<LangMap> catalogFiles(const std::shared_ptr<const FS>& fsys) {
  auto names = fsys->GlobJSON();
  if (!names.ok()) return names.error();
  LangMap out;
  for (const auto& name : *names) {
    // Cuts the five characters of ".json", so zh-Hant.json gives zh-Hant.
    std::string tag = name.substr(0, name.size() - 5);
    std::string norm = Normalize(tag);
    // The name must already be in normal form, since tags are compared as plain strings from here
    // on.
    if (norm.empty() || norm != tag)
      return base::Errorf("i18n: {} is not named after a BCP 47 tag, as en.json or zh-Hant.json",
                          name);
    if (IsPseudo(norm))
      return base::Errorf(
          "i18n: {}: the pseudo locales come from the source language and have no files", name);
    auto lm = std::make_shared<Catalog::LangMsgs>();
    lm->fsys = fsys;
    lm->file = name;
    out[norm] = std::move(lm);
  }
  return out;
}

// lookup joins namespace and key with a '.', so a dot inside the namespace would blur where the
// key begins; load skips keys that start with '@'.
bool validNamespace(std::string_view ns) {
  return !ns.empty() && ns.find_first_of(".@ ") == std::string_view::npos;
}

}  // namespace

// ---- file systems -------------------------------------------------------------

base::Result<std::vector<std::string>> MapFS::GlobJSON() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : files_) {
    if (name.find('/') != std::string::npos) continue;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) out.push_back(name);
  }
  return out;
}

base::Result<std::string> MapFS::ReadFile(std::string_view name) const {
  auto it = files_.find(std::string(name));
  if (it == files_.end()) return base::Errorf("open {}: file does not exist", name);
  return it->second;
}

base::Result<std::shared_ptr<const MapFS>> MapFS::Sub(std::string_view dir) const {
  std::map<std::string, std::string> sub;
  // With dir "messages", messages/en.json becomes en.json; the slash keeps messages2/en.json out.
  std::string prefix = std::string(dir) + "/";
  for (const auto& [name, data] : files_)
    if (name.compare(0, prefix.size(), prefix) == 0) sub[name.substr(prefix.size())] = data;
  if (sub.empty()) return base::Errorf("sub {}: file does not exist", dir);
  return std::make_shared<const MapFS>(std::move(sub));
}

base::Result<std::vector<std::string>> DirFS::GlobJSON() const {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir_, ec);
  if (ec) return base::Errorf("open {}: {}", dir_, ec.message());
  for (const auto& e : it) {
    std::string name = e.path().filename().string();
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) out.push_back(name);
  }
  // Directory iteration has no fixed order; sorting gives the same result on each run.
  std::sort(out.begin(), out.end());
  return out;
}

base::Result<std::string> DirFS::ReadFile(std::string_view name) const {
  if (name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos)
    return base::Errorf("open {}: invalid argument", name);
  std::ifstream f(dir_ + "/" + std::string(name), std::ios::binary);
  if (!f) return base::Errorf("open {}: file does not exist", name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// ---- construction -----------------------------------------------------------

base::Result<CatalogPtr> newCatalog(std::shared_ptr<const FS> fsys, std::string_view source) {
  std::string src = Normalize(source);
  if (src.empty() || IsPseudo(src))
    return base::Errorf("i18n: the source language {} is not a language", base::Quote(source));
  auto files = catalogFiles(fsys);
  if (!files.ok()) return files.error();
  if (!files->count(src))
    return base::Errorf("i18n: the catalog has no {}.json, the messages of its source language",
                        src);
  auto set = std::make_shared<Catalog::LangSet>();
  set->langs.push_back(src);
  // The map is ordered by tag, so the languages after the source come out sorted.
  for (const auto& [tag, _] : *files)
    if (tag != src) set->langs.push_back(tag);
  set->data = std::move(*files);
  auto c = CatalogPtr(new Catalog());
  c->source_ = src;
  c->set_.store(std::move(set));
  return c;
}

base::Result<CatalogPtr> newLibraryCatalog(std::shared_ptr<const FS> fsys,
                                           std::string_view source, std::string_view ns) {
  if (!validNamespace(ns)) return base::Errorf("i18n: {} is not a namespace", base::Quote(ns));
  auto c = newCatalog(std::move(fsys), source);
  if (!c.ok()) return c;
  (*c)->namespace_ = std::string(ns);
  return c;
}

// Hides the catalog type behind shared_ptr<void>; the receiver has to cast it back to Catalog.
LibraryCatalogFunc LibraryCatalogHook() {
  return [](std::shared_ptr<const FS> fsys, std::string_view source,
            std::string_view ns) -> base::Result<std::shared_ptr<void>> {
    auto c = newLibraryCatalog(std::move(fsys), source, ns);
    if (!c.ok()) return c.error();
    return std::shared_ptr<void>(*c);
  };
}

void Register(const CatalogPtr& c) {
  std::vector<std::string> langs;
  {
    std::lock_guard lk(registryMu);
    if (std::find(registry.begin(), registry.end(), c) != registry.end()) return;
    registry.push_back(c);
    auto snap = std::make_shared<std::vector<Catalog*>>();
    for (const auto& r : registry) snap->push_back(r.get());
    // The snapshot is stored before the generation goes up, so a tag list built under the new
    // number has seen the new catalog.
    registrySnapshot.store(std::move(snap));
    generation.fetch_add(1);
  }
  langs = c->Languages();
  declare(c->Source(), std::vector<std::string>(langs.begin() + 1, langs.end()));
}

void SetLocaleFunc(std::function<std::string()> f) {
  std::lock_guard lk(localeFuncMu);
  localeFunc = std::move(f);
}

std::string CurrentLocale() {
  std::function<std::string()> f;
  {
    // The function is copied under the lock and called outside it, so it may itself call
    // SetLocaleFunc.
    std::lock_guard lk(localeFuncMu);
    f = localeFunc;
  }
  return f ? f() : std::string();
}

std::vector<std::string> Catalog::Languages() const { return set_.load()->langs; }

base::Error Catalog::Add(std::shared_ptr<const FS> fsys) {
  auto files = catalogFiles(fsys);
  if (!files.ok()) return files.error();
  std::vector<std::string> added;
  {
    std::lock_guard lk(addMu_);
    auto cur = set_.load();
    auto next = std::make_shared<LangSet>();
    next->data = cur->data;
    for (auto& [tag, lm] : *files) {
      // One language already present rejects the whole call: next is dropped and set_ stays as it
      // was.
      if (cur->data.count(tag)) return base::Errorf("i18n: the catalog has {} already", tag);
      next->data[tag] = lm;
      added.push_back(tag);
    }
    std::vector<std::string> rest(cur->langs.begin() + 1, cur->langs.end());
    rest.insert(rest.end(), added.begin(), added.end());
    std::sort(rest.begin(), rest.end());
    next->langs.push_back(source_);
    next->langs.insert(next->langs.end(), rest.begin(), rest.end());
    set_.store(std::move(next));
  }
  bool registered = false;
  {
    std::lock_guard lk(registryMu);
    for (const auto& r : registry) registered = registered || r.get() == this;
    // Raised for unregistered catalogs too, because their own cached tag lists and texts depend on
    // the languages.
    generation.fetch_add(1);
  }
  if (registered) {
    std::sort(added.begin(), added.end());
    declare(source_, added);
  }
  return base::Error();
}

// ---- lookup -----------------------------------------------------------------

std::shared_ptr<const Catalog::Cands> Catalog::candidates(std::string_view locale) {
  // Read before the language sets and the registry. If one changes meanwhile, the list carries the
  // old number and is rebuilt at the next call.
  uint64_t gen = generation.load();
  {
    std::lock_guard lk(candMu_);
    if (auto it = cands_.find(locale); it != cands_.end() && it->second->version == gen)
      return it->second;
  }
  auto c = std::make_shared<Cands>();
  c->version = gen;
  c->pseudo = pseudoKind(locale);
  std::string norm = Normalize(locale);
  std::string t(stripExtensions(norm));
  // Appends the tag's chain but keeps the first place of a tag already listed, so earlier calls to
  // add set the priority.
  auto add = [&](const std::string& tag) {
    for (const auto& x : chain(tag))
      if (std::find(c->tags.begin(), c->tags.end(), x) == c->tags.end()) c->tags.push_back(x);
  };
  std::vector<Catalog*> sources;
  // Only a catalog with a namespace consults the registered ones.
  if (!namespace_.empty()) {
    auto reg = registrySnapshot.load();
    sources = *reg;
  }
  sources.push_back(this);
  if (!t.empty() && !IsPseudo(t)) {
    add(t);
    // A catalog without exactly this language adds its closest match, behind the tags of the
    // requested one.
    for (Catalog* s : sources) {
      auto langs = s->set_.load()->langs;
      if (std::find(langs.begin(), langs.end(), t) != langs.end()) continue;
      std::string m = Match({t}, langs);
      if (!m.empty()) add(m);
    }
  }
  // Source languages are the last resort, that of the first registered catalog before the
  // library's own. With an application in de and a library in en, a locale nobody has tries de
  // before en.
  if (sources.size() > 1) add(sources.front()->source_);
  add(source_);
  std::lock_guard lk(candMu_);
  // An insert that finds 65 entries empties the cache first. Lists still in use live on through
  // their shared_ptr.
  if (cands_.size() > 64) cands_.clear();
  cands_.insert_or_assign(std::string(locale), c);
  return c;
}

const i18n::Message* Catalog::lookup(const Cands& cands, std::string_view key, std::string* lang) {
  std::shared_ptr<const std::vector<Catalog*>> reg;
  if (!namespace_.empty()) reg = registrySnapshot.load();
  size_t nreg = reg ? reg->size() : 0;
  std::string prefixed;
  // Tags are the outer loop, so language counts more than catalog: with tags fr and en, the
  // library's own fr text beats the application's en text. Within one tag the registered catalogs
  // come first, and s == nreg stands for this catalog.
  for (const auto& tag : cands.tags) {
    for (size_t s = 0; s <= nreg; s++) {
      Catalog* cat = s < nreg ? (*reg)[s] : this;
      std::string_view k = key;
      if (s < nreg) {
        // Registered catalogs hold the key under the namespace: key "open" of namespace "ui" is
        // sought as "ui.open".
        prefixed = namespace_ + "." + std::string(key);
        k = prefixed;
      }
      auto set = cat->set_.load();
      auto it = set->data.find(tag);
      if (it == set->data.end()) continue;
      it->second->load();
      auto m = it->second->msgs.find(k);
      if (m == it->second->msgs.end()) continue;
      if (lang) *lang = tag;
      // The pointer outlasts the local set, because Add carries the same LangMsgs objects over
      // into the next one.
      return &m->second;
    }
  }
  return nullptr;
}

void Catalog::formatUncached(std::string& out, std::string_view locale, std::string_view key,
                             ArgMap args) {
  auto cands = candidates(locale);
  std::string lang;
  const i18n::Message* m = lookup(*cands, key, &lang);
  // A key without a message shows as the key itself.
  if (!m) {
    out += key;
    return;
  }
  // Without a locale, the language the message was found in also sets the formatting, and no
  // pseudo form applies.
  std::string_view fmtLocale = locale.empty() ? std::string_view(lang) : locale;
  PseudoKind pk = locale.empty() ? PseudoKind::kNone : cands->pseudo;
  m->formatToKind(out, fmtLocale, lang, args, int(pk));
}

std::string Catalog::Format(std::string_view locale, std::string_view key, ArgMap args) {
  std::string out;
  // Texts with arguments differ from call to call and bypass the cache.
  if (!args.empty()) {
    formatUncached(out, locale, key, args);
    return out;
  }
  // Taken before formatting, so a text made while catalogs change is stored under the old number
  // and not served under the new one.
  uint64_t gen = generation.load();
  {
    std::shared_lock lk(textMu_);
    if (textsVersion_ == gen) {
      auto it = texts_.find(std::pair<std::string_view, std::string_view>(locale, key));
      if (it != texts_.end()) return it->second;
    }
  }
  formatUncached(out, locale, key, args);
  std::unique_lock lk(textMu_);
  // A new generation or 4096 stored texts empties the whole cache; entries are not dropped singly.
  if (textsVersion_ != gen || texts_.size() >= 4096) {
    texts_.clear();
    textsVersion_ = gen;
  }
  texts_.insert_or_assign(std::pair<std::string, std::string>(locale, key), out);
  return out;
}

// Returns the message unformatted. lang is the tag whose file held it, which may differ from the
// locale asked for.
Catalog::Found Catalog::Message(std::string_view locale, std::string_view key) {
  auto cands = candidates(locale);
  Found f;
  f.message = lookup(*cands, key, &f.lang);
  f.found = f.message != nullptr;
  if (!f.found) f.lang.clear();
  return f;
}

}  // namespace ruvo::i18n
