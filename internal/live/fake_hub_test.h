// An in-memory event hub for the store's tests: it remembers the values a
// real hub caches, delivers them on registration as the real one does, and
// lets a test push deliveries and count live watches.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/live/hub.h"
#include "internal/live/view.h"

namespace nadro::live::testhub {

// Watch methods file a callback under a string key through add, and delivery methods call the
// callbacks whose key matches exactly through emit. mu_ guards the registries and the cached
// values and is not recursive, so callbacks run with it released and may call back into the hub.
// The hub must outlive the Cancel functions it hands out, because they point into it.
class FakeHub final : public Hub {
 public:
  // Values the hub remembers and replays to new watches.
  void SetCachedTree(const std::string& host, const std::string& mux, TreePtr t) {
    // Only stores the tree for later watches and CachedTree calls; a watch already registered
    // hears nothing until the test calls Tree.
    std::lock_guard lock(mu_);
    trees_[{host, mux}] = std::move(t);
  }
  void SetHealthFor(const std::string& host, const std::string& mux, SocketHealth h) {
    std::lock_guard lock(mu_);
    health_[{host, mux}] = h;
  }

  std::string ActiveHost() override {
    std::lock_guard lock(mu_);
    return active_;
  }
  std::string MuxFor(const std::string& host) override {
    std::lock_guard lock(mu_);
    auto it = mux_.find(host);
    // An unknown host gives an empty string, the same answer as a host whose multiplexer was set
    // to empty.
    return it == mux_.end() ? std::string() : it->second;
  }
  void SetActiveHost(const std::string& host) override {
    std::lock_guard lock(mu_);
    active_ = host;
  }
  void SetMuxFor(const std::string& host, const std::string& mux) override {
    std::lock_guard lock(mu_);
    mux_[host] = mux;
  }
  void Reset() override { ++resets; }
  void RetryNow() override { ++retries; }
  void ReleaseConnection(const std::string& host, const std::string& mux) override {
    std::lock_guard lock(mu_);
    // Recorded in call order as "host|mux", so releasing the same connection twice leaves two
    // entries.
    released.push_back(host + "|" + mux);
  }
  HubHealth SocketHealthFor(const std::string& host, const std::string& mux) override {
    std::lock_guard lock(mu_);
    auto it = health_.find({host, mux});
    // A pair with no health set counts as Reconnecting, so a new health watch has a value to start
    // with.
    return it == health_.end() ? HubHealth::Reconnecting : it->second;
  }
  TreePtr CachedTree(const std::string& host, const std::string& mux) override {
    std::lock_guard lock(mu_);
    auto it = trees_.find({host, mux});
    // Null means nothing is cached, and the tree watches then skip their first delivery.
    return it == trees_.end() ? nullptr : it->second;
  }

  Cancel WatchAllSocketResets(std::function<void(EventsTarget)> f) override {
    // A reset is an event with no remembered value, so nothing is replayed here.
    return add(resetL_, "", std::move(f));
  }
  Cancel WatchAllWorkspaceTrees(std::function<void(EventsTarget, TreePtr)> f) override {
    return add(anyTreeL_, "", std::move(f));
  }
  Cancel WatchSocketHealth(std::function<void(HubHealth)> f) override {
    // The selection is resolved once, at registration, and only for the replayed value. The watch
    // itself is filed under "", so a later SetActiveHost neither moves it nor triggers a delivery.
    // These calls each take mu_, so it must not be held here.
    auto h = SocketHealthFor(ActiveHost(), MuxFor(ActiveHost()));
    auto c = add(healthL_, "", f);
    f(h);
    return c;
  }
  Cancel WatchSocketHealthFor(const std::string& host, const std::string& mux,
                              std::function<void(HubHealth)> f) override {
    auto h = SocketHealthFor(host, mux);
    // add gets a copy of f, since f is still needed for the replay on the next line. The replay
    // runs on the caller's thread before this returns, so the caller doesn't have its Cancel yet
    // when the first value arrives.
    auto c = add(healthL_, host + "|" + mux, f);
    f(h);
    return c;
  }
  Cancel WatchWorkspaceTree(std::function<void(TreePtr)> f) override {
    auto t = CachedTree(ActiveHost(), MuxFor(ActiveHost()));
    auto c = add(treeL_, "", f);
    // Unlike health, a tree has no default: with an empty cache the watcher's first call comes
    // from Tree.
    if (t) f(t);
    return c;
  }
  Cancel WatchWorkspaceTreeFor(const std::string& host, const std::string& mux,
                               std::function<void(TreePtr)> f) override {
    auto t = CachedTree(host, mux);
    auto c = add(treeL_, host + "|" + mux, f);
    if (t) f(t);
    return c;
  }
  Cancel WatchGatewayInfo(std::function<void(std::optional<gw::GatewayInfo>)> f) override {
    auto c = add(infoL_, "", f);
    // No gateway info is cached, so each new watch starts with nullopt, even after an earlier Info
    // delivery.
    f(std::nullopt);
    return c;
  }
  Cancel WatchDoctor(std::function<void(base::json::RawMessage)> f) override {
    auto c = add(doctorL_, "", f);
    // Starts the watch with a default-constructed message; earlier Doctor deliveries are not
    // replayed.
    f({});
    return c;
  }
  Cancel WatchServersFor(const std::string& host, const std::string& mux,
                         std::function<void(ServersMessage)> f) override {
    return add(serversL_, host + "|" + mux, std::move(f));
  }
  Cancel WatchTerminalContext(std::function<void(gw::TerminalContext)> f) override {
    return add(contextL_, "", std::move(f));
  }
  Cancel WatchAgentStatus(const std::string& source, const std::string& session,
                          std::function<void(gw::AgentWatchStatus)> f) override {
    // The key joins source and session with a newline, so a test must pass Agent the same joined
    // text, for example "codex\ns-1".
    return add(agentL_, source + "\n" + session, std::move(f));
  }
  Cancel WatchUsage(std::function<void(HubUsageReport)> f) override {
    // Usage watches on the selection are filed under "active", so Usage("active", r) reaches them
    // and Usage("", r) does not.
    return add(usageL_, "active", std::move(f));
  }
  Cancel WatchUsageFor(const std::string& host, const std::string& mux,
                       std::function<void(HubUsageReport)> f) override {
    return add(usageL_, host + "|" + mux, std::move(f));
  }

  // Deliveries; the key is "" for selection watches, else "host|mux".
  void Health(const std::string& key, SocketHealth h) { emit(healthL_, key, h); }
  void Tree(const std::string& key, const TreePtr& t) { emit(treeL_, key, t); }
  void AnyTree(const std::string& host, const std::string& mux, const TreePtr& t) {
    // The target travels as an argument instead of in the key, so every watch of this kind gets
    // the trees of all hosts.
    emit(anyTreeL_, "", EventsTarget{host, mux}, t);
  }
  void AnyReset(const std::string& host, const std::string& mux) { emit(resetL_, "", EventsTarget{host, mux}); }
  void Info(const std::optional<gw::GatewayInfo>& i) { emit(infoL_, "", i); }
  void Doctor(const std::string& raw) { emit(doctorL_, "", base::json::RawMessage{raw}); }
  void Servers(const std::string& key, const ServersMessage& m) { emit(serversL_, key, m); }
  void Context(const gw::TerminalContext& c) { emit(contextL_, "", c); }
  void Agent(const std::string& key, const gw::AgentWatchStatus& s) { emit(agentL_, key, s); }
  void Usage(const std::string& key, const HubUsageReport& r) { emit(usageL_, key, r); }

  // Live watches of a kind, by key.
  std::multiset<std::string> Watches(const std::string& kind) {
    std::lock_guard lock(mu_);
    // A multiset keeps duplicates: two watches on "box|tmux" count as two, which lets a test
    // notice a doubled or leaked watch.
    std::multiset<std::string> out;
    auto collect = [&](auto& reg) {
      for (const auto& [id, e] : reg) out.insert(e.first);
    };
    // Kinds without a line here, such as resets, all-host trees and gateway info, give an empty
    // set; TotalWatches does count them.
    if (kind == "tree") collect(treeL_);
    if (kind == "health") collect(healthL_);
    if (kind == "servers") collect(serversL_);
    if (kind == "usage") collect(usageL_);
    if (kind == "agent") collect(agentL_);
    if (kind == "context") collect(contextL_);
    if (kind == "doctor") collect(doctorL_);
    return out;
  }
  size_t TotalWatches() {
    std::lock_guard lock(mu_);
    return resetL_.size() + anyTreeL_.size() + healthL_.size() + treeL_.size() + infoL_.size() +
           doctorL_.size() + serversL_.size() + contextL_.size() + agentL_.size() + usageL_.size();
  }

  int resets = 0;
  int retries = 0;
  std::vector<std::string> released;

 private:
  // Ordered by id, and ids only grow, so emit calls watches in the order they were registered.
  template <class F>
  using Reg = std::map<uint64_t, std::pair<std::string, F>>;

  template <class F>
  Cancel add(Reg<F>& reg, std::string key, F f) {
    std::lock_guard lock(mu_);
    uint64_t id = next_++;
    reg.emplace(id, std::make_pair(std::move(key), std::move(f)));
    // Captures the registry by reference and the watch by id. Erasing an id that is already gone
    // does nothing, so a Cancel may be called twice.
    return [this, &reg, id] {
      std::lock_guard lock(mu_);
      reg.erase(id);
    };
  }
  template <class F, class... A>
  void emit(Reg<F>& reg, const std::string& key, const A&... args) {
    // Matching callbacks are copied under the lock and called after it is released. A callback can
    // therefore add or cancel watches without deadlocking on mu_ or disturbing the loop over the
    // registry.
    std::vector<F> fs;
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, e] : reg)
        if (e.first == key) fs.push_back(e.second);
    }
    for (auto& f : fs) f(args...);
  }

  std::mutex mu_;
  uint64_t next_ = 0;
  std::string active_;
  std::map<std::string, std::string> mux_;
  std::map<std::pair<std::string, std::string>, TreePtr> trees_;
  std::map<std::pair<std::string, std::string>, HubHealth> health_;
  Reg<std::function<void(EventsTarget)>> resetL_;
  Reg<std::function<void(EventsTarget, TreePtr)>> anyTreeL_;
  Reg<std::function<void(HubHealth)>> healthL_;
  Reg<std::function<void(TreePtr)>> treeL_;
  Reg<std::function<void(std::optional<gw::GatewayInfo>)>> infoL_;
  Reg<std::function<void(base::json::RawMessage)>> doctorL_;
  Reg<std::function<void(ServersMessage)>> serversL_;
  Reg<std::function<void(gw::TerminalContext)>> contextL_;
  Reg<std::function<void(gw::AgentWatchStatus)>> agentL_;
  Reg<std::function<void(HubUsageReport)>> usageL_;
};

}  // namespace nadro::live::testhub
