/*
 * Finds a native library's file, opens it and looks up its symbols. Path chooses the file, Load
 * opens it once and keeps the outcome, Symbol loads before it looks up, and once remembers the
 * result for each bound target. The host functions and the download hook are process-wide and are
 * consulted when Path runs. A manifest error found by New is kept in bad_ and comes out through
 * Path, and so through Load and Symbol.
 */
#include "ruvo/ffi/library.h"

#include <dlfcn.h>

#include <cwctype>

#include "base/os/file.h"
#include "base/path/path.h"
#include "base/strconv.h"
#include "ruvo/application.h"
#include "ruvo/internal/update/sha256.h"
#include "ruvo/launch.h"

namespace ruvo::ffi {
namespace {

std::mutex hostMu;
// A local static, so the default is built at first use and does not depend on the order of static
// initialization.
Host& hostSlot() {
  static Host h = DefaultHost();
  return h;
}
DownloadHook& downloadHook() {
  static DownloadHook h;
  return h;
}

// "my-lib2" gives RUVO_NATIVE_MY_LIB2. Names that differ only in case or punctuation, such as a-b
// and A_b, share one variable.
std::string envName(std::string_view name) {
  std::string out = "RUVO_NATIVE_";
  for (char c : name) {
    if (c >= 'a' && c <= 'z') out += char(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    else out += '_';
  }
  return out;
}

bool regularFile(const std::string& p) {
  auto st = base::os::Stat(p);  // follows links; a dangling link fails
  return st.ok() && st->IsRegular();
}

// start/.ruvo/native/<target> and the same under each parent, up to the
// folder holding the module file or the root.
void buildFolders(const std::string& start, std::vector<std::string>& out) {
  std::string d = base::path::Clean(start);
  for (;;) {
    // Added before the module file is looked for, so that file's own folder is included. From /p/a
    // with the module file in /p, the result is /p/a/.ruvo/native/linux-amd64, then
    // /p/.ruvo/native/linux-amd64: nearest first.
    out.push_back(base::path::Join(d, ".ruvo", "native", kTarget));
    if (base::os::Stat(base::path::Join(d, kModuleFile)).ok()) return;
    std::string parent = base::path::Dir(d);
    // At the top Dir returns its argument; without this check the loop would not end.
    if (parent == d) return;
    d = parent;
  }
}


}  // namespace

// The lambdas ask at call time, so a Host can be made before there is a current application.
Host DefaultHost() {
  return Host{
      .resources = [] { return currentApp().Path("resources"); },
      .executable = [] { return launchRecord().exePath; },
      .workingDir = [] { return launchRecord().workingDir; },
      .packaged = [] { return currentApp().packageInfo().known; },
  };
}

void SetHost(Host h) {
  std::lock_guard lock(hostMu);
  hostSlot() = std::move(h);
}

const Host& CurrentHost() {
  std::lock_guard lock(hostMu);
  return hostSlot();
}

void SetDownloadHook(DownloadHook h) { downloadHook() = std::move(h); }

std::string SnakeCase(std::string_view s) {
  // Letters are ASCII in every symbol name this program binds; wide
  // characters are passed through by their code units.
  std::string out;
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (upper(c)) {
      bool prevUpper = i > 0 && upper(s[i - 1]);
      bool nextLower = i + 1 < s.size() && lower(s[i + 1]);
      // A capital starts a word after a non-capital, or as the last of a run before a lowercase
      // letter: HTTPServer gives http_server, userID gives user_id, but DBs gives d_bs. An
      // underscore already there is not doubled.
      if (i > 0 && s[i - 1] != '_' && (!prevUpper || nextLower)) out += '_';
      out += char(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::shared_ptr<Library> Library::New(std::string name, std::optional<std::string_view> manifest) {
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<Library> l(new Library);
  l->name_ = name;
  l->lib_.Name = name;
  if (manifest) {
    auto m = nativelib::Parse(*manifest);
    if (!m) {
      // Kept instead of returned, so New always yields a library and the error appears at first
      // use.
      l->bad_ = base::Error::WithCause(fmt::format("ffi: ruvo-plugin.json: {}", m.error().Message()), m.error());
    } else if (const nativelib::Library* e = m->Lookup(name)) {
      l->lib_ = *e;
    } else {
      l->bad_ = base::Errorf("ffi: ruvo-plugin.json names no library {}", name);
    }
  }
  return l;
}

Library& Library::From(std::string dir) {
  dir_ = std::move(dir);
  return *this;
}

base::Result<std::string> Library::Path() const {
  // Comes before the environment override, so a bad manifest fails even when the variable is set.
  if (bad_) return bad_;
  const Host& host = CurrentHost();
  std::string wd = host.workingDir ? host.workingDir() : "";
  // An empty variable counts as unset. The file is not checked here; a wrong path shows up as a
  // dlopen error in Load.
  if (const char* v = getenv(envName(name_).c_str()); v && *v) {
    std::string p = v;
    if (!base::path::IsAbs(p)) p = base::path::Join(wd, p);
    return base::path::Clean(p);
  }
  const std::string file = lib_.FileName(kOS, kArch);
  // Filled in order of preference: the first folder that holds the file wins. A failing resources
  // call only drops its folder.
  std::vector<std::string> dirs;
  if (host.resources)
    if (auto r = host.resources(); r.ok()) dirs.push_back(*r);
  if (std::string exe = host.executable ? host.executable() : ""; !exe.empty()) {
    std::string exeDir = base::path::Dir(exe);
    dirs.push_back(base::path::Join(exeDir, "..", "Frameworks"));
    dirs.push_back(exeDir);
  }
  bool packaged = host.packaged && host.packaged();
  // A packaged application looks in its own folders only, and returns below before the cache or a
  // download is considered.
  if (!packaged) {
    if (!dir_.empty()) buildFolders(dir_, dirs);
    if (!wd.empty()) buildFolders(wd, dirs);
  }
  for (const std::string& d : dirs) {
    std::string p = base::path::Join(d, file);
    if (regularFile(p)) return p;
  }
  if (packaged) return base::Errorf("ffi: {} is missing from the app: build it with ruvo build", file);
  std::optional<nativelib::File> f = lib_.File(kOS, kArch);
  if (!f) {
    if (lib_.Build)
      return base::Errorf(
          "ffi: {} is not built for {}: build it from its sources with ruvo native build -target host (or run "
          "the app with ruvo dev)",
          name_, kTarget);
    return base::Errorf("ffi: {} has no build for {}", name_, kTarget);
  }
  // An archive cannot be opened by dlopen, so the answer is to build the library.
  if (f->Name.ends_with(".tar.gz"))
    return base::Errorf(
        "ffi: {} is not built for {}: build it with ruvo native build -target host (or run the app with ruvo dev)",
        name_, kTarget);
  auto cache = nativelib::CachePath(*f);
  if (!cache) return cache.error();
  // A cached file counts only when its digest matches the manifest; a missing or changed one goes
  // on to the download.
  if (auto sum = update::FileSHA256(*cache); sum.ok() && *sum == f->SHA256) return *cache;
  if (f->URL.empty())
    return base::Errorf("ffi: the build of {} for {} is not published yet (ruvo native build -release <url>)", name_,
                        kTarget);
  if (const DownloadHook& hook = downloadHook()) {
    // The hook's contract includes checking the digest, so the file is not hashed again.
    if (base::Error e = hook(f->Name, f->URL, f->SHA256, f->SourceHash, *cache))
      return base::Error::WithCause(fmt::format("ffi: downloading {}: {}", f->Name, e.Message()), e);
    return *cache;
  }
  return base::Errorf("ffi: {} is missing: this build of the program downloads no libraries; build it with ruvo build",
                      file);
}

base::Error Library::Load() {
  // A failure is final for this object: a file built later is not noticed. Concurrent callers wait
  // for the first one to finish.
  std::call_once(loadOnce_, [&] {
    auto p = Path();
    if (!p) {
      err_ = p.error();
      return;
    }
    path_ = *p;
    // RTLD_NOW makes unresolved function references fail here and not at their first call;
    // RTLD_LOCAL keeps the symbols from satisfying libraries loaded later.
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* e = ::dlerror();
      err_ = base::Errorf("ffi: loading {}: {}", path_, e ? e : "unknown error");
    }
  });
  return err_;
}

base::Result<void*> Library::Symbol(const std::string& name) {
  if (base::Error e = Load()) return e;
  ::dlerror();
  // The error state was cleared just before, so a message read afterwards belongs to this lookup.
  // A symbol whose address is null is reported as missing too.
  void* p = ::dlsym(handle_, name.c_str());
  if (p) return p;
  const char* e = ::dlerror();
  return base::Errorf(
      "ffi: {} has no symbol {} ({}): export it, as with #[no_mangle] pub extern \"C\" fn in Rust or export fn in "
      "Zig",
      base::path::Base(path_), name, e ? e : "not found");
}

base::Error Library::once(const void* target, const std::function<base::Error()>& f) {
  // Held while f runs, so binds on one library happen one at a time. f must not come back into
  // once, as the mutex is not recursive; Load and Symbol do not take it.
  std::lock_guard lock(mu_);
  auto it = bound_.find(target);
  if (it != bound_.end()) return it->second;
  base::Error e = f();
  // Failures are stored as well, so a failed bind is not tried again.
  bound_[target] = e;
  return e;
}

base::Result<std::pair<std::string, bool>> Library::slotSymbol(std::string_view field, std::string_view tag,
                                                               std::string_view type) const {
  std::string_view name = tag, option;
  // Splits at the first comma: "open,optional" gives open, ",optional" on OpenDB gives open_db,
  // and "a,b,optional" fails because the option is then "b,optional".
  if (size_t comma = tag.find(','); comma != std::string_view::npos) {
    name = tag.substr(0, comma);
    option = tag.substr(comma + 1);
  }
  if (!option.empty() && option != "optional")
    return base::Errorf("ffi: Bind: field {} of {}: unknown option {} in its tag, want optional", field, type,
                        base::Quote(option));
  return std::pair<std::string, bool>{name.empty() ? SnakeCase(field) : std::string(name), option == "optional"};
}

}  // namespace ruvo::ffi
