#include "ruvo/plugins/terminal/internal/library/library.h"


#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/os/file.h"
#include "base/path/path.h"
#include "base/context.h"
#include "ruvo/ffi/library.h"
#include "ruvo/internal/download/download.h"
#include "ruvo/internal/nativelib/manifest.h"
#include "ruvo/internal/update/sha256.h"

namespace ruvo::plugins::terminal::library {
namespace {

// The framework's cached download: verified against the digest, one copy
// per path shared between processes, at most 120 s.
base::Error cachedFetch(const std::string& url, const std::string& sha256, const std::string& dest) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(120));
  base::Error e = download::Cached(ctx, url, sha256, download::Options{}, dest);
  cancel();
  return e;
}

std::mutex fetchMu;
Fetch& fetchSlot() {
  static Fetch f = cachedFetch;
  return f;
}

bool exists(const std::string& p) {
  auto st = base::os::Stat(p);
  return st.ok() && st->IsRegular();
}

}  // namespace

void SetFetch(Fetch f) {
  std::lock_guard lock(fetchMu);
  fetchSlot() = f ? std::move(f) : Fetch(cachedFetch);
}

base::Result<std::string> FileSHA256(const std::string& path) { return ruvo::update::FileSHA256(path); }

base::Result<std::string> Find(std::string_view manifest) {
  if (const char* v = std::getenv("RUVO_GHOSTTY_VT"); v && *v) return std::string(v);
  auto m = nativelib::Parse(manifest);
  if (!m) return m.error();
  const nativelib::File* file = nullptr;
  for (const nativelib::Library& l : m->Libraries) {
    if (l.Name != "libghostty-vt") continue;
    if (auto it = l.Files.find(std::string(kTarget)); it != l.Files.end()) {
      file = &it->second;
      break;
    }
  }
  if (!file) return base::Errorf("terminal: libghostty-vt has no build for {}", kTarget);

  const ffi::Host& host = ffi::CurrentHost();
  std::vector<std::string> dirs;
  if (host.resources)
    if (auto r = host.resources(); r.ok()) dirs.push_back(*r);
  if (std::string exe = host.executable ? host.executable() : ""; !exe.empty())
    dirs.push_back(base::path::Dir(exe));
  auto cache = nativelib::CachePath(*file);
  for (const std::string& d : dirs)
    if (std::string p = base::path::Join(d, file->Name); exists(p)) return p;
  // The cache folder is writable by every program of the user: a file there
  // is taken only when it is the very build the manifest names.
  if (cache.ok() && exists(*cache))
    if (auto sum = FileSHA256(*cache); sum.ok() && *sum == file->SHA256) return *cache;

  if (host.packaged && host.packaged())
    return base::Errorf("terminal: {} is missing from the app: build it with ruvo build", file->Name);
  if (!cache) return cache.error();
  if (file->URL.empty() || file->SHA256.empty())
    return base::Errorf("terminal: no download of {} for {}/{}", file->Name, kOS, kArch);
  Fetch fetch;
  {
    std::lock_guard lock(fetchMu);
    fetch = fetchSlot();
  }
  std::fprintf(stderr, "terminal: downloading %s into %s\n", file->URL.c_str(), base::path::Dir(*cache).c_str());
  if (base::Error e = fetch(file->URL, file->SHA256, *cache))
    return base::Error::WithCause(fmt::format("terminal: downloading {}: {}", file->Name, e.Message()), e);
  return *cache;
}

}  // namespace ruvo::plugins::terminal::library
