// The event hub: one event socket ("/events") per host and multiplexer,
// opened while wanted and reopened with a growing delay after it closes; its
// health; the selected connection (the active host with its multiplexer)
// whose pushes reach the hub-wide listeners; and the watch operations
// through which listeners register. Listeners run on the hub's serial queue,
// never under its lock, one at a time in the order the steps produced them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/callback_list.h"
#include "base/context.h"
#include "base/json/json.h"
#include "hook/gatewayapi/events.h"
#include "internal/gateway/client.h"
#include "internal/gateway/health.h"
#include "internal/gateway/socket.h"
#include "internal/gateway/workspace.h"

namespace nadro::gateway {

struct EventsTarget {
  std::string Host;
  std::string Mux;
  bool operator==(const EventsTarget&) const = default;
  bool operator<(const EventsTarget& o) const {
    return Host != o.Host ? Host < o.Host : Mux < o.Mux;
  }
};

using WorkspaceTreePtr = std::shared_ptr<const hook::gatewayapi::WorkspaceTree>;

struct ServersMessage {
  std::optional<std::vector<hook::gatewayapi::HTTPServer>> Servers;
  std::optional<std::vector<hook::gatewayapi::Simulator>> Simulators;
  bool operator==(const ServersMessage&) const = default;
};

struct UsageReport {
  bool Off = false;
  std::optional<std::vector<hook::gatewayapi::UsageAccount>> Accounts;
  // Something was reported: Off, or a (possibly empty) account list.
  bool Known() const { return Off || Accounts.has_value(); }
  bool operator==(const UsageReport&) const = default;
};

struct HubOptions {
  ::nadro::gateway::Client Client;
  Dialer Dial;
  // The retry timers' clock.
  base::Clock* Clock = &base::RealClock();
  std::shared_ptr<TreeCache> Trees;
  std::function<bool(const base::json::RawMessage&)> ValidDoctor;
};

// The default doctor check: the report decodes as a JSON object.
bool validDoctorReport(const base::json::RawMessage& raw);

// The hub as the live store sees it: the selection, connection health, the
// shared tree cache and the watches through which pushes are delivered.
// Tests put a scripted hub in its place. A watch may deliver a remembered
// value on the registering thread before it returns; each returns the
// function that cancels it.
class EventHub {
 public:
  using Cancel = std::function<void()>;
  using Health = ::nadro::gateway::SocketHealth;
  virtual ~EventHub() = default;

  virtual std::string ActiveHost() = 0;
  virtual std::string MuxFor(const std::string& host) = 0;
  virtual void SetActiveHost(const std::string& host) = 0;
  virtual void SetMuxFor(const std::string& host, const std::string& mux) = 0;
  virtual void Reset() = 0;
  virtual void RetryNow() = 0;
  virtual void ReleaseConnection(const std::string& host, const std::string& mux) = 0;
  virtual Health SocketHealthFor(const std::string& host, const std::string& mux) = 0;
  // The tree cache's tree of a target, or null.
  virtual WorkspaceTreePtr CachedTree(const std::string& host, const std::string& mux) = 0;

  virtual Cancel WatchSocketHealth(std::function<void(Health)> l) = 0;
  virtual Cancel WatchSocketHealthFor(const std::string& host, const std::string& mux,
                                      std::function<void(Health)> l) = 0;
  virtual Cancel WatchAllSocketResets(std::function<void(EventsTarget)> l) = 0;
  virtual Cancel WatchAllWorkspaceTrees(std::function<void(EventsTarget, WorkspaceTreePtr)> l) = 0;
  virtual Cancel WatchWorkspaceTree(std::function<void(WorkspaceTreePtr)> l) = 0;
  virtual Cancel WatchWorkspaceTreeFor(const std::string& host, const std::string& mux,
                                       std::function<void(WorkspaceTreePtr)> l) = 0;
  virtual Cancel WatchServersFor(const std::string& host, const std::string& mux,
                                 std::function<void(ServersMessage)> l) = 0;
  virtual Cancel WatchTerminalContext(std::function<void(hook::gatewayapi::TerminalContext)> l) = 0;
  virtual Cancel WatchAgentStatus(const std::string& source, const std::string& session,
                                  std::function<void(hook::gatewayapi::AgentWatchStatus)> l) = 0;
  virtual Cancel WatchUsage(std::function<void(UsageReport)> l) = 0;
  virtual Cancel WatchUsageFor(const std::string& host, const std::string& mux,
                               std::function<void(UsageReport)> l) = 0;
  virtual Cancel WatchDoctor(std::function<void(base::json::RawMessage)> l) = 0;
  virtual Cancel WatchGatewayInfo(std::function<void(std::optional<hook::gatewayapi::GatewayInfo>)> l) = 0;
};

class Hub;
std::shared_ptr<Hub> NewHub(HubOptions opts);

class Hub final : public EventHub, public std::enable_shared_from_this<Hub> {
 public:
  using Cancel = EventHub::Cancel;

  // Selection.
  void SetActiveHost(const std::string& host) override;
  void SetMuxFor(const std::string& host, const std::string& mux) override;
  void Select(const std::string& host, const std::string& mux);
  void Reset() override;
  void Prime();
  std::string ActiveHost() override;
  std::string MuxFor(const std::string& host) override;
  WorkspaceTreePtr CachedWorkspaceTree();
  std::shared_ptr<TreeCache> Trees() const { return opts_.Trees; }
  WorkspaceTreePtr CachedTree(const std::string& host, const std::string& mux) override;

  // Connections.
  void Suspend();
  void Resume();
  void RetryNow() override;
  void ReleaseConnection(const std::string& host, const std::string& mux) override;
  // The current connection's health (its entry is made when missing).
  Health SocketHealth();
  Health SocketHealthFor(const std::string& host, const std::string& mux) override;
  bool HasWarmConnection(const std::string& host, const std::string& mux);

  // Watches; each returns its cancel function.
  Cancel WatchSocketHealth(std::function<void(Health)> l) override;
  Cancel WatchSocketHealthFor(const std::string& host, const std::string& mux,
                              std::function<void(Health)> l) override;
  Cancel WatchSocketReset(std::function<void()> l);
  Cancel WatchAllSocketResets(std::function<void(EventsTarget)> l) override;
  Cancel WatchAllWorkspaceTrees(std::function<void(EventsTarget, WorkspaceTreePtr)> l) override;
  Cancel WatchWorkspaceTree(std::function<void(WorkspaceTreePtr)> l) override;
  Cancel WatchWorkspaceTreeFor(const std::string& host, const std::string& mux,
                               std::function<void(WorkspaceTreePtr)> l) override;
  Cancel WatchServers(std::function<void(ServersMessage)> l);
  Cancel WatchServersFor(const std::string& host, const std::string& mux,
                         std::function<void(ServersMessage)> l) override;
  Cancel WatchTerminalContext(std::function<void(hook::gatewayapi::TerminalContext)> l) override;
  Cancel WatchAgentStatus(const std::string& source, const std::string& session,
                          std::function<void(hook::gatewayapi::AgentWatchStatus)> l) override;
  Cancel WatchUsage(std::function<void(UsageReport)> l) override;
  Cancel WatchUsageFor(const std::string& host, const std::string& mux, std::function<void(UsageReport)> l) override;
  Cancel WatchDoctor(std::function<void(base::json::RawMessage)> l) override;
  Cancel WatchGatewayInfo(std::function<void(std::optional<hook::gatewayapi::GatewayInfo>)> l) override;

  // The key of the agent session the selected socket watches: the last key
  // of agentOrder, "" when none.
  std::string activeAgentKey();

  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;
  ~Hub();

 private:
  friend std::shared_ptr<Hub> NewHub(HubOptions opts);
  explicit Hub(HubOptions opts);

  struct eventsConn;
  using ConnPtr = std::shared_ptr<eventsConn>;
  template <class... A>
  using List = base::CallbackList<void(A...)>;

  // Internal operations; each runs inside a locked step.
  ConnPtr connectionFor(const std::string& host, const std::string& mux);
  ConnPtr current();
  ConnPtr newConn(const std::string& host, const std::string& mux);
  void effect(std::function<void()> f) { o_.effect(std::move(f)); }
  bool isActive(const ConnPtr& c) const { return c && c == selected_; }
  void clearRetry(eventsConn& c);
  bool hasListeners(const eventsConn& c) const;
  void connect(const ConnPtr& c);
  void onOpen(const ConnPtr& c, const Socket* s);
  void onMessage(const ConnPtr& c, const Socket* s, const std::string& bytes);
  void onClose(const ConnPtr& c, const Socket* s);
  void suspend(const ConnPtr& c);
  void dispose(const ConnPtr& c);
  void retry(const ConnPtr& c);
  void setHealth(const ConnPtr& c, Health h);
  void reset();
  void connectActive();
  void handleMessage(const ConnPtr& c, const std::string& bytes);
  void sendWatch(const ConnPtr& c);
  void publishUsage(const ConnPtr& c, UsageReport r);
  bool wantsUsage(const ConnPtr& c) const;
  std::string activeAgentKeyLocked() const;

  // The two shapes of a watch. watch adds l to the hub-wide list pick()
  // returns, then runs added(target) in the same step (to connect, send the
  // watch frame, replay a remembered value to the new listener). watchFor
  // does the same with the list member of the connection to host and mux.
  // Their cancel removes l (waiting for a delivery to it in progress on
  // another thread), then runs removed(hub) in a step of its own.
  template <class... A, class Pick, class Added, class Removed>
  Cancel watch(std::function<void(A...)> l, Pick pick, Added added, Removed removed);
  template <class... A, class Added>
  Cancel watchFor(const std::string& host, const std::string& mux, List<A...> eventsConn::*list,
                  std::function<void(A...)> l, Added added, bool resend);

  template <class F>
  auto with(F&& step) {
    return o_.with(std::forward<F>(step));
  }

  owner o_;
  HubOptions opts_;
  std::string activeHost_;
  std::unordered_map<std::string, std::string> muxFor_;
  ConnPtr selected_;
  std::map<EventsTarget, ConnPtr> conns_;
  List<> resetL_;
  List<ServersMessage> serversL_;
  List<WorkspaceTreePtr> treeL_;
  List<hook::gatewayapi::TerminalContext> contextL_;
  List<UsageReport> usageL_;
  List<base::json::RawMessage> doctorL_;
  List<std::optional<hook::gatewayapi::GatewayInfo>> infoL_;
  List<Health> healthL_;
  std::vector<std::string> agentOrder_;
  std::unordered_map<std::string, List<hook::gatewayapi::AgentWatchStatus>> agentL_;
  List<EventsTarget, WorkspaceTreePtr> anyTreeL_;
  List<EventsTarget> anyResetL_;
};

// Asks the client's host daemon for a fresh doctor report over a socket of
// its own; true when one came before the socket closed, the time-out
// (<= 0: 20 s) or the end of ctx. dial may be empty (DialWebSocket).
bool RequestDoctorRefresh(const Client& c, const base::Context& ctx, Dialer dial,
                          std::chrono::nanoseconds timeout);

}  // namespace nadro::gateway
