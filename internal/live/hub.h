// The event hub as the live store uses it: the active host and the
// multiplexer chosen per host, connection health, the shared tree cache and
// the watches through which the hub delivers what its sockets push. Every
// watch returns the function that cancels it. A watch may deliver a
// remembered value on the registering thread before it returns; deliveries
// never come under a lock of the store.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hook/gatewayapi/events.h"

namespace nadro::live {

namespace gw = hook::gatewayapi;

// "connected", "reconnecting" or "offline".
using SocketHealth = std::string;
inline constexpr const char* kHealthConnected = "connected";
inline constexpr const char* kHealthReconnecting = "reconnecting";
inline constexpr const char* kHealthOffline = "offline";

using TreePtr = std::shared_ptr<const gw::WorkspaceTree>;  // null: absent

// Discovered servers and simulators of one host; an absent list was not sent.
struct ServersMessage {
  std::optional<std::vector<gw::HTTPServer>> Servers;
  std::optional<std::vector<gw::Simulator>> Simulators;
};

// Usage as one connection reported it.
struct HubUsageReport {
  bool Off = false;
  std::optional<std::vector<gw::UsageAccount>> Accounts;
};

using Cancel = std::function<void()>;

class Hub {
 public:
  virtual ~Hub() = default;

  virtual std::string ActiveHost() = 0;
  virtual std::string MuxFor(const std::string& host) = 0;
  virtual void SetActiveHost(const std::string& host) = 0;
  virtual void SetMuxFor(const std::string& host, const std::string& mux) = 0;
  virtual void Reset() = 0;
  virtual void RetryNow() = 0;
  virtual void ReleaseConnection(const std::string& host, const std::string& mux) = 0;
  virtual SocketHealth SocketHealthFor(const std::string& host, const std::string& mux) = 0;
  // The tree cache's tree of a target, or null.
  virtual TreePtr CachedTree(const std::string& host, const std::string& mux) = 0;

  virtual Cancel WatchAllSocketResets(std::function<void(const std::string& host, const std::string& mux)> f) = 0;
  virtual Cancel WatchAllWorkspaceTrees(
      std::function<void(const std::string& host, const std::string& mux, const TreePtr&)> f) = 0;
  virtual Cancel WatchSocketHealth(std::function<void(const SocketHealth&)> f) = 0;
  virtual Cancel WatchSocketHealthFor(const std::string& host, const std::string& mux,
                                      std::function<void(const SocketHealth&)> f) = 0;
  virtual Cancel WatchWorkspaceTree(std::function<void(const TreePtr&)> f) = 0;
  virtual Cancel WatchWorkspaceTreeFor(const std::string& host, const std::string& mux,
                                       std::function<void(const TreePtr&)> f) = 0;
  virtual Cancel WatchGatewayInfo(std::function<void(const std::optional<gw::GatewayInfo>&)> f) = 0;
  virtual Cancel WatchDoctor(std::function<void(const std::string& raw)> f) = 0;
  virtual Cancel WatchServersFor(const std::string& host, const std::string& mux,
                                 std::function<void(const ServersMessage&)> f) = 0;
  virtual Cancel WatchTerminalContext(std::function<void(const gw::TerminalContext&)> f) = 0;
  virtual Cancel WatchAgentStatus(const std::string& source, const std::string& session,
                                  std::function<void(const std::optional<gw::AgentWatchStatus>&)> f) = 0;
  virtual Cancel WatchUsage(std::function<void(const HubUsageReport&)> f) = 0;
  virtual Cancel WatchUsageFor(const std::string& host, const std::string& mux,
                               std::function<void(const HubUsageReport&)> f) = 0;
};

}  // namespace nadro::live
