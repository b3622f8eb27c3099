// Message catalogs: the texts of one component in many languages, one JSON
// file per language in a read-only file system, loaded on first need.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ruvo/i18n/message.h"

namespace ruvo::i18n {

// A read-only file system.
class FS {
 public:
  virtual ~FS() = default;
  // Names at the root that match "*.json".
  virtual base::Result<std::vector<std::string>> GlobJSON() const = 0;
  virtual base::Result<std::string> ReadFile(std::string_view name) const = 0;
};

// An in-memory file system: path -> content ("en.json", "messages/en.json").
class MapFS : public FS {
 public:
  MapFS() = default;
  explicit MapFS(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  base::Result<std::vector<std::string>> GlobJSON() const override;
  base::Result<std::string> ReadFile(std::string_view name) const override;
  // The files under dir, renamed relative to it; an error when none is there.
  base::Result<std::shared_ptr<const MapFS>> Sub(std::string_view dir) const;

 private:
  std::map<std::string, std::string> files_;
};

// A folder of the real file system.
class DirFS : public FS {
 public:
  explicit DirFS(std::string dir) : dir_(std::move(dir)) {}
  base::Result<std::vector<std::string>> GlobJSON() const override;
  base::Result<std::string> ReadFile(std::string_view name) const override;

 private:
  std::string dir_;
};

class Catalog;
using CatalogPtr = std::shared_ptr<Catalog>;

base::Result<CatalogPtr> newCatalog(std::shared_ptr<const FS> fsys, std::string_view source);
base::Result<CatalogPtr> newLibraryCatalog(std::shared_ptr<const FS> fsys,
                                           std::string_view source, std::string_view ns);

// The library-catalog constructor hook read by the framework's catalog.
using LibraryCatalogFunc = base::Result<std::shared_ptr<void>> (*)(
    std::shared_ptr<const FS> fsys, std::string_view source, std::string_view ns);
LibraryCatalogFunc LibraryCatalogHook();

// Registers an application catalog: library catalogs then look keys up in it
// first, under "<namespace>.<key>", and its languages are declared.
void Register(const CatalogPtr& c);

// The function that returns the application's current locale (may be null).
void SetLocaleFunc(std::function<std::string()> f);
std::string CurrentLocale();  // "" when no function is set

struct TextKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    std::string_view a1 = a.first, b1 = b.first;
    if (a1 != b1) return a1 < b1;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};

class Catalog {
 public:
  const std::string& Source() const { return source_; }
  const std::string& Namespace() const { return namespace_; }
  std::vector<std::string> Languages() const;
  base::Error Add(std::shared_ptr<const FS> fsys);

  std::string Format(std::string_view locale, std::string_view key, ArgMap args = {});

  struct Found {
    const i18n::Message* message = nullptr;  // lives as long as the catalog
    std::string lang;
    bool found = false;
  };
  Found Message(std::string_view locale, std::string_view key);

  struct LangMsgs;
  struct LangSet;
  struct Cands;

 private:
  friend base::Result<CatalogPtr> newCatalog(std::shared_ptr<const FS>, std::string_view);
  friend base::Result<CatalogPtr> newLibraryCatalog(std::shared_ptr<const FS>, std::string_view,
                                                    std::string_view);
  struct Source;
  std::shared_ptr<const Cands> candidates(std::string_view locale);
  const i18n::Message* lookup(const Cands& cands, std::string_view key, std::string* lang);
  void formatUncached(std::string& out, std::string_view locale, std::string_view key,
                      ArgMap args);

  std::string source_;
  std::string namespace_;
  std::atomic<std::shared_ptr<const LangSet>> set_;
  std::mutex addMu_;
  std::mutex candMu_;
  std::map<std::string, std::shared_ptr<const Cands>, std::less<>> cands_;
  std::shared_mutex textMu_;
  std::map<std::pair<std::string, std::string>, std::string, TextKeyLess> texts_;
  uint64_t textsVersion_ = 0;
};

}  // namespace ruvo::i18n
