// The desktop bridge: the token-guarded HTTP handler inside the desktop
// program that answers, in place of a local daemon, the daemon requests
// for remote hosts (the "/hosts/<host>/" proxy, port forwards, remote
// terminal streams).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "hook/hostproxy/http.h"
#include "hook/hostproxy/server.h"

namespace hook::desktopbridge {

inline constexpr std::string_view kTokenHeader = "X-Nadro-Bridge-Token";

class DesktopBridge {
 public:
  DesktopBridge(std::string token, std::string controlDir);
  ~DesktopBridge();

  // Checks the token, admits and normalises the path, and calls its route.
  void ServeHTTP(hostproxy::ResponseWriter& w, hostproxy::Request& r);
  // Serves a connection the bridge front hands over (an in-process socket
  // pair): the front sets the token on each request, as for requests it
  // passes on itself. Takes the fd; blocks until the connection ends.
  void ServeConn(int fd);
  // Once: ends every host's control master (3 s at most). Later requests
  // still work, without a control master.
  void Close();

  hostproxy::Server& server() { return server_; }

 private:
  bool Authorized(const std::string& header) const;

  hostproxy::Server server_;
  std::string token_;
  std::once_flag close_;
};

base::Result<std::unique_ptr<DesktopBridge>> New(std::string token, std::string controlDir);

// $XDG_RUNTIME_DIR/nadro-desktop-ssh when the runtime folder is set and
// private to this user (no other user can take the name there first), else
// /tmp/nadro-desktop-ssh-<uid>.
std::string DefaultControlDir();

// The request with the token header removed (its own header list).
hostproxy::Request withoutBridgeToken(const hostproxy::Request& r);

}  // namespace hook::desktopbridge
