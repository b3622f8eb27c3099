#include "ruvo/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "base/strconv.h"
#include "ruvo/application.h"
#include "ruvo/launch.h"

namespace ruvo {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

base::Result<std::string> homeDir() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::string(pw->pw_dir);
  return base::Error::New("$HOME is not defined");
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string baseName(const std::string& p) {
  auto s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string dirName(const std::string& p) {
  auto s = p.find_last_of('/');
  if (s == std::string::npos) return ".";
  if (s == 0) return "/";
  return p.substr(0, s);
}

// MkdirAll with the given permissions.
base::Error mkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Errorf("mkdir {}: not a directory", path);
  }
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (base::Error e = mkdirAll(parent, mode)) return e;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    return base::Errorf("mkdir {}: {}", path, std::strerror(errno));
  return {};
}

// An XDG base directory: the variable when it holds an absolute path, else
// the home folder joined with the fallback.
base::Result<std::string> xdgDir(const char* var, const char* fallback) {
  std::string dir = env(var);
  if (dir.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return base::Errorf("neither ${} nor $HOME are defined", var);
    return join(home, fallback);
  }
  if (dir.front() != '/') return base::Errorf("path in ${} is relative", var);
  return dir;
}

// The XDG user folder the user-dirs.dirs file names for a key, with $HOME
// expanded; empty when not set there.
std::string xdgUserDir(const std::string& home, const std::string& key) {
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') config = join(home, ".config");
  std::ifstream in(join(config, "user-dirs.dirs"));
  std::string line;
  const std::string prefix = key + "=\"";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    auto end = line.rfind('"');
    if (end == std::string::npos || end < prefix.size()) continue;
    std::string v = line.substr(prefix.size(), end - prefix.size());
    if (v.rfind("$HOME", 0) == 0) {
      v = home + v.substr(5);
    } else if (v.empty() || v.front() != '/') {
      continue;
    }
    return v;
  }
  return "";
}

}  // namespace

base::Result<std::string> userCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }
base::Result<std::string> userConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }

std::string userDir(const std::string& home, const PathName& name) {
  static const std::map<std::string, std::pair<std::string, std::string>> dirs = {
      {"desktop", {"XDG_DESKTOP_DIR", "Desktop"}},
      {"documents", {"XDG_DOCUMENTS_DIR", "Documents"}},
      {"downloads", {"XDG_DOWNLOAD_DIR", "Downloads"}},
      {"music", {"XDG_MUSIC_DIR", "Music"}},
      {"pictures", {"XDG_PICTURES_DIR", "Pictures"}},
      {"videos", {"XDG_VIDEOS_DIR", "Videos"}},
  };
  auto it = dirs.find(name);
  if (it == dirs.end()) return home;
  std::string configured = home.empty() ? "" : xdgUserDir(home, it->second.first);
  if (!configured.empty()) return configured;
  return join(home, it->second.second);
}

std::string resourcesDir(const std::string& exePath, const std::string& workingDir) {
  std::string exe = exePath;
  char buf[PATH_MAX];
  if (::realpath(exePath.c_str(), buf)) exe = buf;
  std::string dir = dirName(exe);
  // An installed program: <prefix>/bin/<exe> with <prefix>/share/<exe>.
  if (baseName(dir) == "bin") {
    std::string share = join(join(dirName(dir), "share"), baseName(exe));
    struct stat st;
    if (::stat(share.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return share;
  }
  // A development run from a CMake build folder.
  std::string d = dir;
  for (int i = 0; i < 3; ++i) {
    if (baseName(d).rfind("build", 0) == 0) return join(workingDir, "resources");
    std::string up = dirName(d);
    if (up == d) break;
    d = up;
  }
  return dir;
}

DefaultPath defaultPath(const PathName& name, const std::string& appName) {
  std::string home = homeDir().value_or("");
  if (name == "exe") {
    const LaunchRecord& lr = launchRecord();
    if (lr.exeErr) return {"", false, lr.exeErr};
    return {lr.exePath, false, {}};
  }
  if (name == "home") return {home, false, {}};
  if (name == "logs") {
    auto state = xdgDir("XDG_STATE_HOME", ".local/state");
    if (!state.ok()) return {"", false, state.error()};
    return {join(join(state.value(), appName), "logs"), true, {}};
  }
  if (name == "temp") {
    std::string t = env("TMPDIR");
    return {t.empty() ? "/tmp" : t, false, {}};
  }
  if (name == "cache") {
    auto c = userCacheDir();
    if (!c.ok()) return {"", false, c.error()};
    return {join(c.value(), appName), true, {}};
  }
  if (name == "appData" || name == "userData") {
    auto c = userConfigDir();
    if (!c.ok()) return {"", false, c.error()};
    if (name == "appData") return {c.value(), false, {}};
    return {join(c.value(), appName), true, {}};
  }
  if (name == "desktop" || name == "documents" || name == "downloads" || name == "music" ||
      name == "pictures" || name == "videos")
    return {userDir(home, name), false, {}};
  if (name == "resources") {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return {"", false, base::Errorf("getwd: {}", std::strerror(errno))};
    const LaunchRecord& lr = launchRecord();
    return {resourcesDir(lr.exePath, buf), false, {}};
  }
  return {"", false, base::Errorf("ruvo: unknown path {}", base::Quote(name))};
}

std::string Application::pathOverride(const PathName& name) const {
  std::lock_guard lock(mu_);
  auto it = paths_.find(name);
  return it == paths_.end() ? std::string() : it->second;
}

base::Result<std::string> Application::Path(const PathName& name) const {
  if (std::string o = pathOverride(name); !o.empty()) return o;
  DefaultPath d = defaultPath(name, Name());
  if (d.err) return d.err;
  if (d.create) {
    if (base::Error e = mkdirAll(d.path, 0755)) return e;
  }
  return d.path;
}

base::Result<std::string> Application::pathOf(const PathName& name) const {
  if (std::string o = pathOverride(name); !o.empty()) return o;
  DefaultPath d = defaultPath(name, Name());
  if (d.err) return d.err;
  return d.path;
}

void Application::SetPath(const PathName& name, std::string path) {
  std::lock_guard lock(mu_);
  paths_[name] = std::move(path);
}

base::Result<std::string> readAppFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("open {}: {}", path, std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Errorf("read {}: {}", path, std::strerror(errno));
  return data;
}

}  // namespace ruvo
