// The event hub as the live store uses it (GatewayHub adapts the gateway's
// hub; tests put a scripted hub in its place): the active host and the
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
#include "internal/gateway/hub.h"

namespace nadro::live {

namespace gw = hook::gatewayapi;

// The hub's own records: health, trees, servers and usage reports.
using gateway::HealthText;
using gateway::SocketHealth;
using TreePtr = gateway::WorkspaceTreePtr;  // null: absent
using ServersMessage = gateway::ServersMessage;
using HubUsageReport = gateway::UsageReport;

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
  virtual Cancel WatchSocketHealth(std::function<void(SocketHealth)> f) = 0;
  virtual Cancel WatchSocketHealthFor(const std::string& host, const std::string& mux,
                                      std::function<void(SocketHealth)> f) = 0;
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

// The live store's view of the gateway's event hub.
class GatewayHub final : public Hub {
 public:
  explicit GatewayHub(std::shared_ptr<gateway::Hub> hub) : h_(std::move(hub)) {}
  gateway::Hub& hub() { return *h_; }

  std::string ActiveHost() override { return h_->ActiveHost(); }
  std::string MuxFor(const std::string& host) override { return h_->MuxFor(host); }
  void SetActiveHost(const std::string& host) override { h_->SetActiveHost(host); }
  void SetMuxFor(const std::string& host, const std::string& mux) override { h_->SetMuxFor(host, mux); }
  void Reset() override { h_->Reset(); }
  void RetryNow() override { h_->RetryNow(); }
  void ReleaseConnection(const std::string& host, const std::string& mux) override {
    h_->ReleaseConnection(host, mux);
  }
  SocketHealth SocketHealthFor(const std::string& host, const std::string& mux) override {
    return h_->SocketHealthFor(host, mux);
  }
  TreePtr CachedTree(const std::string& host, const std::string& mux) override;

  Cancel WatchAllSocketResets(std::function<void(const std::string&, const std::string&)> f) override;
  Cancel WatchAllWorkspaceTrees(
      std::function<void(const std::string&, const std::string&, const TreePtr&)> f) override;
  Cancel WatchSocketHealth(std::function<void(SocketHealth)> f) override;
  Cancel WatchSocketHealthFor(const std::string& host, const std::string& mux,
                              std::function<void(SocketHealth)> f) override;
  Cancel WatchWorkspaceTree(std::function<void(const TreePtr&)> f) override;
  Cancel WatchWorkspaceTreeFor(const std::string& host, const std::string& mux,
                               std::function<void(const TreePtr&)> f) override;
  Cancel WatchGatewayInfo(std::function<void(const std::optional<gw::GatewayInfo>&)> f) override;
  Cancel WatchDoctor(std::function<void(const std::string& raw)> f) override;
  Cancel WatchServersFor(const std::string& host, const std::string& mux,
                         std::function<void(const ServersMessage&)> f) override;
  Cancel WatchTerminalContext(std::function<void(const gw::TerminalContext&)> f) override;
  Cancel WatchAgentStatus(const std::string& source, const std::string& session,
                          std::function<void(const std::optional<gw::AgentWatchStatus>&)> f) override;
  Cancel WatchUsage(std::function<void(const HubUsageReport&)> f) override;
  Cancel WatchUsageFor(const std::string& host, const std::string& mux,
                       std::function<void(const HubUsageReport&)> f) override;

 private:
  std::shared_ptr<gateway::Hub> h_;
};

}  // namespace nadro::live
