// Native dynamic libraries by name: finding the file (an environment
// override, the application's own folders and, in development runs, the
// project's build folders and a cache of downloaded releases), opening it
// once, looking up exported C symbols and binding them to typed slots.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "ruvo/internal/nativelib/manifest.h"

namespace ruvo::ffi {

// The target this program runs on; the manifest's files and the build
// folders are keyed by it.
inline constexpr std::string_view kOS = "linux";
inline constexpr std::string_view kArch = "amd64";
inline constexpr std::string_view kTarget = "linux-amd64";
// The file whose folder ends the upward search for build folders.
inline constexpr std::string_view kModuleFile = "ruvo.mod";

// What the search asks of the running program; by default the current
// application and the launch record. Tests install their own.
struct Host {
  std::function<base::Result<std::string>()> resources{};
  std::function<std::string()> executable{};  // empty when unknown
  std::function<std::string()> workingDir{};  // empty when unknown
  std::function<bool()> packaged{};
};
Host DefaultHost();
void SetHost(Host h);
const Host& CurrentHost();

// Fetches a file to dest and succeeds only when it matches the digest. None
// is installed in this program.
using DownloadHook = std::function<base::Error(const std::string& name, const std::string& url,
                                               const std::string& sha256, const std::string& sourceHash,
                                               const std::string& dest)>;
void SetDownloadHook(DownloadHook h);

// The default symbol name of a member: OpenDB -> open_db.
std::string SnakeCase(std::string_view s);

class Library {
 public:
  // With the text of a "ruvo-plugin.json" (nullopt when there is none). A
  // failure is kept and returned by every later operation.
  static std::shared_ptr<Library> New(std::string name, std::optional<std::string_view> manifest = {});

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Adds a development folder to search; chainable.
  Library& From(std::string dir);
  const std::string& Name() const { return name_; }

  base::Result<std::string> Path() const;
  // Locates and opens the library once; later calls repeat the outcome.
  base::Error Load();
  base::Result<void*> Symbol(const std::string& name);

  // Fills *slot with the C function named symbol; once per slot.
  template <class F>
  base::Error BindFunc(F* slot, const std::string& symbol) {
    static_assert(std::is_function_v<std::remove_pointer_t<F>>, "ffi: BindFunc needs a pointer to a function");
    return once(slot, [&]() -> base::Error {
      auto p = Symbol(symbol);
      if (!p) return p.error();
      *slot = reinterpret_cast<F>(*p);
      return {};
    });
  }

  // Fills every empty slot of a record from its member table (FfiMembers:
  // a tuple of ffi::Slot); once per record. Tags are "name[,optional]" or
  // "-"; an empty name gives SnakeCase of the member's name.
  template <class T>
  base::Error Bind(T* rec) {
    return once(rec, [&]() -> base::Error {
      if (base::Error e = Load()) return e;
      base::Error out;
      std::apply([&](const auto&... m) { ((out ? void() : void(out = bindOne(*rec, m, T::kFfiName))), ...); },
                 T::FfiMembers());
      return out;
    });
  }

 private:
  Library() = default;
  base::Error once(const void* target, const std::function<base::Error()>& f);
  base::Result<std::pair<std::string, bool>> slotSymbol(std::string_view field, std::string_view tag,
                                                        std::string_view type) const;
  template <class T, class F>
  base::Error bindOne(T& rec, const std::tuple<std::string_view, std::string_view, F T::*>& m,
                      std::string_view type) {
    auto& [field, tag, ptr] = m;
    if (tag == "-" || rec.*ptr != nullptr) return {};
    auto sym = slotSymbol(field, tag, type);
    if (!sym) return sym.error();
    auto p = Symbol(sym->first);
    if (!p) return sym->second ? base::Error() : p.error();
    rec.*ptr = reinterpret_cast<F>(*p);
    return {};
  }

  std::string name_;
  nativelib::Library lib_;
  base::Error bad_;
  std::string dir_;
  std::once_flag loadOnce_;
  void* handle_ = nullptr;
  std::string path_;
  base::Error err_;
  std::mutex mu_;
  std::map<const void*, base::Error> bound_;
};

// One member of a record's FfiMembers table: its name, its tag and the slot.
template <class T, class F>
constexpr std::tuple<std::string_view, std::string_view, F T::*> Slot(std::string_view field, F T::*slot,
                                                                      std::string_view tag = "") {
  return {field, tag, slot};
}

}  // namespace ruvo::ffi
