#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/os/exec.h"
#include "base/path/path.h"
#include "base/unicode.h"
#include "base/url/url.h"
#include "hook/config/config.h"
#include "hook/mux/unixconn.h"
#include "hook/mux/vez/vez.h"

namespace hook::mux::vez {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The configuration folder: $XDG_CONFIG_HOME, else ~/.config.
std::string ConfigHome() {
  if (std::string x = Env("XDG_CONFIG_HOME"); !x.empty()) return x;
  if (std::string h = Env("HOME"); !h.empty()) return base::path::Join(h, ".config");
  return "";
}

}  // namespace

std::string SocketPath(std::string_view designation) {
  std::string_view d = base::TrimSpace(designation);
  if (d.size() >= 7 && d.substr(0, 7) == "unix://") {
    auto u = base::url::URL::Parse(d);
    return u.ok() ? u->Path : "";
  }
  if (!d.empty() && d[0] == '/') return std::string(d);
  return "";
}

std::string Socket(const Location& loc) {
  if (!loc.Socket.empty()) {
    if (std::string p = SocketPath(loc.Socket); !p.empty()) return p;
  }
  return DefaultSocket();
}

std::string DefaultSocket() { return firstSocket(defaultSockets()); }

std::vector<socketCandidate> defaultSockets() {
  std::vector<socketCandidate> out;
  if (std::string s = Env("VEZ_SERVER"); !s.empty()) out.push_back({SocketPath(s), false});
  if (std::string c = configuredServer(); !c.empty()) out.push_back({c, false});
  if (std::string cfg = ConfigHome(); !cfg.empty())
    out.push_back({base::path::Join(cfg, "vez", "server.sock"), false});
  return out;
}

bool answers(const std::string& path) {
  auto c = UnixConn::Dial(base::Context::Background(), path,
                          std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  return c.ok();
}

std::string firstSocket(const std::vector<socketCandidate>& cands) {
  for (const socketCandidate& c : cands) {
    if (c.path.empty()) continue;
    if (c.mustAnswer) {
      if (answers(c.path)) return c.path;
      continue;
    }
    // Only a socket can serve; anything else here would hide the later
    // candidates behind a path that never answers.
    struct stat st;
    if (::stat(c.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return c.path;
  }
  return "";
}

std::function<std::string()> cachedServer(base::Clock& clock, std::function<base::Result<std::string>()> read) {
  struct Cache {
    std::mutex mu;
    std::string value;
    std::optional<base::Clock::time_point> at;
  };
  auto cache = std::make_shared<Cache>();
  return [&clock, read = std::move(read), cache] {
    std::lock_guard lk(cache->mu);
    if (!cache->at || clock.Since(*cache->at) > std::chrono::seconds(2)) {
      auto r = read();
      cache->value = r.ok() ? *r : "";
      cache->at = clock.Now();
    }
    return cache->value;
  };
}

std::function<std::string()> configuredServer = cachedServer(base::RealClock(), [] { return config::VezServer(); });

std::string CLIPath() {
  if (std::string p = Env("NADRO_VEZ_PATH"); !p.empty()) return p;
  std::vector<std::string> cands;
  if (std::string d = Env("VEZ_BIN_DIR"); !d.empty()) cands.push_back(base::path::Join(d, "vez"));
  if (auto p = base::os::LookPath("vez"); p.ok()) cands.push_back(*p);
  if (std::string h = Env("HOME"); !h.empty())
    cands.push_back(base::path::Join(h, "Library", "Application Support", vezSupportFolder, "VezServer", "Versions",
                                     "Current", "Vez Server.app", "Contents", "MacOS", "vez"));
  cands.push_back("/usr/bin/vez");
  for (const std::string& c : cands) {
    struct stat st;
    if (::stat(c.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return c;
  }
  return "";
}

}  // namespace hook::mux::vez
