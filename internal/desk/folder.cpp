/*
 * Picks the workspace folder from the flag, the working folder and the home folder, in that order
 * except for "/".
 */
#include "internal/desk/folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/path/path.h"

namespace nadro::desk {

std::string WorkspaceFolder(const std::string& dir, const std::optional<std::string>& cwd,
                            const std::optional<std::string>& home) {
  if (!dir.empty()) return dir;
  std::string wd = cwd ? base::path::Clean(*cwd) : "";
  // Started in "/" with home "/home/u", this gives "/home/u"; without a known home it stays "/".
  if ((!cwd || wd == "/") && home && !home->empty()) return *home;
  return cwd ? wd : base::path::Clean("");
}

std::string WorkspaceFolder(const std::string& dir) {
  std::optional<std::string> cwd, home;
  if (char buf[4096]; ::getcwd(buf, sizeof buf)) cwd = buf;
  // An empty HOME counts as unset.
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return WorkspaceFolder(dir, cwd, home);
}

}  // namespace nadro::desk
