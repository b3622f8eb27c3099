/*
 * Turns a tool name into a path by trying sources in a fixed order and taking the first hit. The
 * Resolve functions check their environment override, then hand over to resolveTool, which asks
 * the search path and only after a miss builds a candidate list for firstExecutable. The fixed
 * system folders go through Sys, so one shared static root moves them together, while paths under
 * the home folder stay put.
 */
#include "hook/binpath/binpath.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "base/ascii.h"
#include "base/os/exec.h"
#include "base/os/env.h"
#include "base/path/path.h"

namespace hook::binpath {

namespace {

std::string& FallbackRoot() {
  static std::string root;
  return root;
}

std::string Sys(std::string_view abs) { return FallbackRoot() + std::string(abs); }

std::string Home() { return base::os::Getenv("HOME"); }

// The override when it names an executable file.
std::string Override(const char* key) {
  // Blanks around the value are dropped, and an unusable override counts as unset, so the caller
  // goes on to the normal search.
  std::string p = base::TrimAsciiSpace(base::os::Getenv(key));
  return !p.empty() && executableFile(p) ? p : "";
}

}  // namespace

void SetFallbackRootForTest(std::string root) { FallbackRoot() = std::move(root); }

bool executableFile(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  // One of the three execute bits is enough: mode 0744 passes, 0644 does not.
  return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string firstExecutable(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    // stat follows links, so a working link is returned under its own path, not its target's.
    if (executableFile(c)) return c;
    char buf[PATH_MAX];
    std::string resolved = ::realpath(c.c_str(), buf) ? std::string(buf) : c;
    if (resolved != c && executableFile(resolved)) return resolved;
  }
  return "";
}

std::string effectiveUsername(std::string_view home, std::string_view user) {
  std::string u = base::TrimAsciiSpace(user);
  if (!u.empty()) return u;
  std::string h = base::path::Clean(base::TrimAsciiSpace(home));
  // A blank or root home has no last element to serve as a name, while "/Users/alice/" gives
  // "alice".
  if (h == "." || h == "/") return "";
  return base::path::Base(h);
}

std::vector<std::string> NixProfileBinDirs(std::string_view home, std::string_view user) {
  std::vector<std::string> out;
  if (!base::TrimAsciiSpace(home).empty()) out.push_back(base::path::Join(std::string(home), ".nix-profile", "bin"));
  // Without a user name the per-user folder is left out; the two system folders below are added
  // regardless.
  if (std::string name = effectiveUsername(home, user); !name.empty())
    out.push_back(base::path::Join(Sys("/etc/profiles/per-user"), name, "bin"));
  out.push_back(Sys("/run/current-system/sw/bin"));
  out.push_back(Sys("/nix/var/nix/profiles/default/bin"));
  return out;
}

std::string resolveTool(std::string_view name, const std::vector<std::string>& extra) {
  if (auto p = base::os::LookPath(name); p.ok()) return *p;
  std::string home = Home();
  std::vector<std::string> c;
  for (const std::string& dir : NixProfileBinDirs(home, base::os::Getenv("USER")))
    c.push_back(base::path::Join(dir, name));
  if (!home.empty()) c.push_back(base::path::Join(home, ".local", "bin", name));
  for (const char* dir : {"/opt/homebrew/bin/", "/usr/local/bin/", "/opt/local/bin/"})
    c.push_back(Sys(dir) + std::string(name));
  // The extras go last, so a copy in a common folder wins over an application bundle.
  c.insert(c.end(), extra.begin(), extra.end());
  return firstExecutable(c);
}

std::string ResolveHerdr() {
  if (std::string p = Override("NADRO_HERDR_PATH"); !p.empty()) return p;
  return resolveTool("herdr", {});
}

std::string ResolveHC() {
  if (std::string p = Override("NADRO_HC_PATH"); !p.empty()) return p;
  // The whole search runs for herdr-core before hc is tried, so herdr-core in the last folder
  // beats hc on the search path.
  if (std::string p = resolveTool("herdr-core", {}); !p.empty()) return p;
  return resolveTool("hc", {});
}

std::string ResolveTern() {
  if (std::string p = Override("NADRO_TERN_PATH"); !p.empty()) return p;
  std::vector<std::string> extra{Sys("/Applications/Tern.app/Contents/MacOS/tern")};
  if (std::string home = Home(); !home.empty())
    extra.push_back(base::path::Join(home, "Applications", "Tern.app", "Contents", "MacOS", "tern"));
  return resolveTool("tern", extra);
}

std::string ResolveTUIOS() {
  if (std::string p = Override("NADRO_TUIOS_PATH"); !p.empty()) return p;
  std::vector<std::string> extra;
  if (std::string home = Home(); !home.empty()) extra.push_back(base::path::Join(home, "go", "bin", "tuios"));
  return resolveTool("tuios", extra);
}

}  // namespace hook::binpath
