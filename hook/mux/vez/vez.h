// The Vez driver as the desktop uses it: kind, keys, session and pane
// attach, snapshots and its client name. Vez attaches run the host daemon's
// own command-line tool.
#pragma once

#include "hook/mux/unsupported.h"

namespace hook::mux::vez {

class Driver : public ControlFree, public PaneAttacher, public SnapshotAttacher, public ClientNamer {
 public:
  std::string Kind() const override { return "vez"; }
  std::vector<std::string> EnvKeys() const override { return {"VEZ_BLOCK", "VEZ_SERVER", "VEZ_SESSION"}; }
  std::vector<std::string> AttachArgs(const std::string& session) const override;
  std::vector<std::string> PaneAttachArgs(const Location& loc) const override;
  std::vector<std::string> SnapshotArgs(const std::string& token) const override { return {"--snapshot", token}; }
  // 8 to 64 ASCII letters and digits.
  bool ValidSnapshotToken(std::string_view token) const override;
  std::string ClientName() const override { return "nadro-hook"; }
  // This program's absolute path when a Vez server socket exists
  // ($VEZ_SERVER, the configured server, or the default socket), else "".
  std::string Binary() const override;
};

// The default server's socket: <data home>/vez/server.sock.
std::string DefaultServerSocket();

}  // namespace hook::mux::vez
