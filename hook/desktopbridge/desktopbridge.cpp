#include "hook/desktopbridge/desktopbridge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/path/path.h"
#include "hook/hostproxy/ssh.h"

namespace hook::desktopbridge {

DesktopBridge::DesktopBridge(std::string token, std::string controlDir)
    : server_(std::move(controlDir)), token_(std::move(token)) {}

DesktopBridge::~DesktopBridge() = default;

base::Result<std::unique_ptr<DesktopBridge>> New(std::string token, std::string controlDir) {
  return std::make_unique<DesktopBridge>(std::move(token), std::move(controlDir));
}

std::string DefaultControlDir() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && *run && run[0] == '/') {
    struct stat st;
    if (::lstat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0) {
      std::string dir = base::path::Join(run, "nadro-desktop-ssh");
      if (dir.size() <= hostproxy::kMaxControlDirLen) return dir;
    }
  }
  return base::path::Join("/tmp", "nadro-desktop-ssh-" + std::to_string(::getuid()));
}

hostproxy::Request withoutBridgeToken(const hostproxy::Request& r) {
  hostproxy::Request c = r;
  c.header.Del(kTokenHeader);
  return c;
}

bool DesktopBridge::Authorized(const std::string& header) const {
  if (token_.empty() || header.size() != token_.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token_.size(); i++) diff |= static_cast<unsigned char>(header[i] ^ token_[i]);
  return diff == 0;
}

void DesktopBridge::ServeHTTP(hostproxy::ResponseWriter& w, hostproxy::Request& in) {
  if (!Authorized(in.header.Get(kTokenHeader))) return hostproxy::writeError(w, 401, "unauthorized");
  hostproxy::Request r = withoutBridgeToken(in);
  std::string path = r.path;
  if (path.size() >= 9 && path.compare(0, 9, "/gateway/") == 0) path = "/" + path.substr(9);
  bool admitted = path.compare(0, 7, "/hosts/") == 0 || path == "/v1/hosts/forward" || path == "/v1/hosts/forwards" ||
                  path == "/v1/hosts/unforward" || (path == "/v1/pty" && !r.Query("host").first.empty());
  hostproxy::Handler h = admitted ? server_.Handler(path) : nullptr;
  if (!h) return hostproxy::writeError(w, 404, "not found");
  if (path != r.path) {
    r.path = path;
    if (r.raw_path.size() >= 9 && r.raw_path.compare(0, 9, "/gateway/") == 0) r.raw_path = "/" + r.raw_path.substr(9);
    else r.raw_path = path;
  }
  h(w, r);
}

void DesktopBridge::ServeConn(int fd) {
  hostproxy::ServeConn(fd, [this](hostproxy::ResponseWriter& w, hostproxy::Request& r) {
    r.header.Set(std::string(kTokenHeader), token_);
    ServeHTTP(w, r);
  });
}

void DesktopBridge::Close() {
  std::call_once(close_, [this] {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(3));
    server_.Close(ctx);
    cancel();
  });
}

}  // namespace hook::desktopbridge
