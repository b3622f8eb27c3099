/*
 * Forwards the hub interface to the gateway hub held in h_, adapting callback signatures on the
 * way. The gateway hub passes its values by value, while callers here take most of them by const
 * reference or as separate host and mux strings. Each watch wraps the caller's function in a
 * lambda that owns it and returns the gateway hub's own Cancel, so no watch state is kept here. A
 * reference passed to a callback points at the lambda's parameter and ends with the call, so a
 * callback must copy what it wants to keep.
 */
#include "internal/live/hub.h"

namespace nadro::live {

// The gateway hub may have no tree cache; that gives null instead of a lookup.
TreePtr GatewayHub::CachedTree(const std::string& host, const std::string& mux) {
  auto trees = h_->Trees();
  return trees ? trees->Get(host, mux) : nullptr;
}

Cancel GatewayHub::WatchAllSocketResets(std::function<void(const std::string&, const std::string&)> f) {
  // Splits the target into its host and mux, so callers don't need the gateway's target type.
  return h_->WatchAllSocketResets([f = std::move(f)](gateway::EventsTarget t) { f(t.Host, t.Mux); });
}

Cancel GatewayHub::WatchAllWorkspaceTrees(
    std::function<void(const std::string&, const std::string&, const TreePtr&)> f) {
  return h_->WatchAllWorkspaceTrees(
      [f = std::move(f)](gateway::EventsTarget t, TreePtr tree) { f(t.Host, t.Mux, tree); });
}

Cancel GatewayHub::WatchSocketHealth(std::function<void(SocketHealth)> f) {
  return h_->WatchSocketHealth([f = std::move(f)](SocketHealth h) { f(h); });
}

Cancel GatewayHub::WatchSocketHealthFor(const std::string& host, const std::string& mux,
                                        std::function<void(SocketHealth)> f) {
  return h_->WatchSocketHealthFor(host, mux, [f = std::move(f)](SocketHealth h) { f(h); });
}

Cancel GatewayHub::WatchWorkspaceTree(std::function<void(const TreePtr&)> f) {
  return h_->WatchWorkspaceTree([f = std::move(f)](TreePtr t) { f(t); });
}

Cancel GatewayHub::WatchWorkspaceTreeFor(const std::string& host, const std::string& mux,
                                         std::function<void(const TreePtr&)> f) {
  // The tree pointer is passed on as it comes, without a null check here.
  return h_->WatchWorkspaceTreeFor(host, mux, [f = std::move(f)](TreePtr t) { f(t); });
}

Cancel GatewayHub::WatchGatewayInfo(std::function<void(const std::optional<gw::GatewayInfo>&)> f) {
  return h_->WatchGatewayInfo([f = std::move(f)](std::optional<gw::GatewayInfo> i) { f(i); });
}

Cancel GatewayHub::WatchDoctor(std::function<void(const std::string&)> f) {
  // Hands over the raw JSON bytes unparsed; the callback does any parsing.
  return h_->WatchDoctor([f = std::move(f)](base::json::RawMessage raw) { f(raw.bytes); });
}

Cancel GatewayHub::WatchServersFor(const std::string& host, const std::string& mux,
                                   std::function<void(const ServersMessage&)> f) {
  return h_->WatchServersFor(host, mux, [f = std::move(f)](ServersMessage m) { f(m); });
}

Cancel GatewayHub::WatchTerminalContext(std::function<void(const gw::TerminalContext&)> f) {
  return h_->WatchTerminalContext([f = std::move(f)](gw::TerminalContext c) { f(c); });
}

Cancel GatewayHub::WatchAgentStatus(const std::string& source, const std::string& session,
                                    std::function<void(const std::optional<gw::AgentWatchStatus>&)> f) {
  // The status is converted to an optional for the call, so callbacks registered here always get
  // one that holds a value.
  return h_->WatchAgentStatus(source, session, [f = std::move(f)](gw::AgentWatchStatus s) { f(s); });
}

Cancel GatewayHub::WatchUsage(std::function<void(const HubUsageReport&)> f) {
  return h_->WatchUsage([f = std::move(f)](HubUsageReport r) { f(r); });
}

Cancel GatewayHub::WatchUsageFor(const std::string& host, const std::string& mux,
                                 std::function<void(const HubUsageReport&)> f) {
  return h_->WatchUsageFor(host, mux, [f = std::move(f)](HubUsageReport r) { f(r); });
}

}  // namespace nadro::live
