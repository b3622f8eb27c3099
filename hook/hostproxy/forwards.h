// Port forwards through a host's control master, the listing of every ssh
// tunnel listening here, the friendly names shown beside them, and the
// forward state file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace hook::hostproxy {

struct ListeningPort {
  std::string Host;
  int Port = 0;
  std::string Process;
  pid_t PID = 0;
  bool operator==(const ListeningPort&) const = default;
};

// Whether this process can listen on 127.0.0.1:port right now.
bool localPortFree(int port);
// "127.0.0.1:P:127.0.0.1:P".
std::string forwardSpec(int port);
// The destination written in an ssh command line, or "".
std::string sshTunnelTarget(std::string_view commandLine);
// lsof -Fpcn output to sockets.
std::vector<ListeningPort> parseLsofListening(std::string_view out);

// Platform hooks (replaceable by tests).
extern std::function<base::Result<std::vector<ListeningPort>>(const base::Context&)> listListeningPorts;
extern std::function<bool(std::string_view name)> isSSHTunnelListener;
extern std::function<std::string(const base::Context&, pid_t)> processCommandLine;
extern std::function<base::Result<std::string>(const base::Context&)> tailscaleStatus;

bool sshListenerMatches(const base::Context& ctx, int port, pid_t pid);

// The text after the last "@", without one leading "[" and one trailing "]".
std::string sshTargetHostPart(std::string_view target);
// Lower-cased HostName to the first alias naming it.
std::map<std::string, std::string> parseSSHConfigNames(std::string_view text);
// Lower-cased address, DNS name and first label to the machine name.
std::map<std::string, std::string> parseTailscaleNames(std::string_view json);

// Friendly names of tunnel hosts: the user's ssh configuration (read again
// when it changes), then Tailscale (asked at most once per 60 s).
class tunnelNameResolver {
 public:
  explicit tunnelNameResolver(base::Clock& clock) : clock_(clock) {}
  std::string resolve(const base::Context& ctx, std::string_view target);

 private:
  void refreshSSHLocked();
  void refreshTailscaleLocked(const base::Context& ctx);

  base::Clock& clock_;
  std::mutex mu_;
  std::string sshPath_;
  std::optional<int64_t> sshMtime_;
  std::optional<std::map<std::string, std::string>> sshNames_;
  base::Clock::time_point tailscaleAt_{};
  std::optional<std::map<std::string, std::string>> tailscaleNames_;
};

tunnelNameResolver& tunnelNames();

}  // namespace hook::hostproxy
