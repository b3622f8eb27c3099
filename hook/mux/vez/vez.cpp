#include "hook/mux/vez/vez.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/path/path.h"
#include "hook/config/config.h"

namespace hook::mux::vez {

namespace {

bool IsSocket(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string SelfExe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, static_cast<size_t>(n));
  return base::path::IsAbs(p) ? p : "";
}

}  // namespace

std::vector<std::string> Driver::AttachArgs(const std::string& session) const {
  std::vector<std::string> a{"vez", "attach"};
  if (!session.empty()) a.insert(a.end(), {"--session", session});
  return a;
}

std::vector<std::string> Driver::PaneAttachArgs(const Location& loc) const {
  std::vector<std::string> a{"vez", "attach"};
  if (!loc.Session.empty()) a.insert(a.end(), {"--session", loc.Session});
  if (!loc.Pane.empty()) a.insert(a.end(), {"--block", loc.Pane});
  return a;
}

bool Driver::ValidSnapshotToken(std::string_view t) const {
  if (t.size() < 8 || t.size() > 64) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string DefaultServerSocket() {
  std::string data;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    data = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    data = base::path::Join(h, ".local", "share");
  } else {
    return "";
  }
  return base::path::Join(data, "vez", "server.sock");
}

std::string Driver::Binary() const {
  bool found = false;
  if (const char* s = std::getenv("VEZ_SERVER"); s && IsSocket(s)) found = true;
  if (!found) {
    base::Result<std::string> configured = config::VezServer();
    if (configured.ok() && IsSocket(*configured)) found = true;
  }
  if (!found) found = IsSocket(DefaultServerSocket());
  return found ? SelfExe() : "";
}

}  // namespace hook::mux::vez
