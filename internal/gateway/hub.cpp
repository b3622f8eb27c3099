#include "internal/gateway/hub.h"

#include <algorithm>

#include "base/queue.h"
#include "internal/gateway/files.h"

namespace nadro::gateway {

namespace gw = hook::gatewayapi;
namespace json = base::json;

namespace {

constexpr std::chrono::nanoseconds kFirstRetry = std::chrono::seconds(1);
constexpr std::chrono::nanoseconds kMaxRetry = std::chrono::seconds(15);
constexpr int kOfflineAfter = 3;

// The hub's reading view of one event frame.
struct eventsWatching {
  std::optional<bool> Usage;
  static constexpr auto JsonMembers() {
    return json::Fields("eventsWatching", json::Field("usage", &eventsWatching::Usage));
  }
};

struct eventsFrame {
  std::optional<gw::GatewayInfo> Gateway;
  std::optional<gw::TerminalContext> Context;
  std::optional<std::vector<gw::HTTPServer>> Servers;
  std::optional<std::vector<gw::Simulator>> Simulators;
  std::optional<eventsWatching> Watching;
  std::optional<gw::WorkspaceTree> Workspaces;
  std::optional<gw::AgentWatchStatus> AgentStatus;
  std::optional<std::vector<gw::UsageAccount>> Usage;
  json::RawMessage Doctor;

  static constexpr auto JsonMembers() {
    return json::Fields("eventsFrame", json::Field("gateway", &eventsFrame::Gateway),
                        json::Field("context", &eventsFrame::Context),
                        json::Field("servers", &eventsFrame::Servers),
                        json::Field("simulators", &eventsFrame::Simulators),
                        json::Field("watching", &eventsFrame::Watching),
                        json::Field("workspaces", &eventsFrame::Workspaces),
                        json::Field("agentStatus", &eventsFrame::AgentStatus),
                        json::Field("usage", &eventsFrame::Usage), json::Field("doctor", &eventsFrame::Doctor));
  }
};

struct watchBody {
  bool Workspaces = false;
  std::optional<gw::EventWatchAgent> Agent;
  bool Context = false;
  bool Usage = false;
  std::string Mux;
  static constexpr auto JsonMembers() {
    return json::Fields("Watch", json::Field("workspaces", &watchBody::Workspaces),
                        json::Field("agent", &watchBody::Agent), json::Field("context", &watchBody::Context),
                        json::Field("usage", &watchBody::Usage),
                        json::Field("mux", &watchBody::Mux, json::omitempty));
  }
};

struct watchFrame {
  watchBody Watch;
  static constexpr auto JsonMembers() {
    return json::Fields("watchFrame", json::Field("watch", &watchFrame::Watch));
  }
};

}  // namespace

struct Hub::eventsConn {
  std::string host, mux, url;
  std::shared_ptr<Socket> ws;
  bool open = false;
  bool closedForIdle = true;
  base::Timer stopRetry;
  std::chrono::nanoseconds retryDelay = kFirstRetry;
  int failed = 0;
  Health health = Health::Reconnecting;
  bool primed = true;
  List<ServersMessage> ownServers;
  List<WorkspaceTreePtr> ownTree;
  List<Health> ownHealth;
  List<UsageReport> ownUsage;
  std::optional<ServersMessage> lastServers;
  std::optional<gw::TerminalContext> lastContext;
  UsageReport lastUsage;
  json::RawMessage lastDoctor;
  std::optional<gw::GatewayInfo> lastInfo;
};

bool validDoctorReport(const json::RawMessage& raw) {
  std::map<std::string, json::Value> obj;
  base::json::Decoder d(raw.bytes);
  d.SkipSpace();
  if (d.Peek() != '{') return false;
  return !json::Unmarshal(raw.bytes, obj);
}

std::shared_ptr<Hub> NewHub(HubOptions opts) {
  if (!opts.Dial) opts.Dial = DialWebSocket;
  if (!opts.Clock) opts.Clock = &base::RealClock();
  if (!opts.Trees) opts.Trees = NewTreeCache();
  if (!opts.ValidDoctor) opts.ValidDoctor = validDoctorReport;
  return std::shared_ptr<Hub>(new Hub(std::move(opts)));
}

Hub::Hub(HubOptions opts) : opts_(std::move(opts)) {}

Hub::~Hub() {
  for (auto& [t, c] : conns_) {
    clearRetry(*c);
    if (c->ws) c->ws->Close();
  }
  if (selected_ && selected_->ws) selected_->ws->Close();
}

// ---------------------------------------------------------------------------
// Internal operations (inside a step).

Hub::ConnPtr Hub::newConn(const std::string& host, const std::string& mux) {
  auto c = std::make_shared<eventsConn>();
  c->host = host;
  c->mux = mux;
  c->url = EventsSocketURL(opts_.Client.For(host));
  return c;
}

Hub::ConnPtr Hub::connectionFor(const std::string& host, const std::string& mux) {
  EventsTarget t{host, mux};
  auto it = conns_.find(t);
  if (it != conns_.end()) return it->second;
  ConnPtr c = newConn(host, mux);
  conns_.emplace(t, c);
  return c;
}

Hub::ConnPtr Hub::current() {
  auto it = muxFor_.find(activeHost_);
  return connectionFor(activeHost_, it == muxFor_.end() ? "" : it->second);
}

void Hub::clearRetry(eventsConn& c) {
  if (c.stopRetry) {
    base::Timer t = std::move(c.stopRetry);
    c.stopRetry = base::Timer();
    t.Stop();
  }
}

bool Hub::hasListeners(const eventsConn& c) const {
  return c.primed || !c.ownTree.Empty() || !c.ownServers.Empty() || !serversL_.Empty() || !treeL_.Empty() ||
         !agentL_.empty() || !contextL_.Empty() || !usageL_.Empty() || !c.ownUsage.Empty() || !doctorL_.Empty() ||
         !infoL_.Empty();
}

void Hub::connect(const ConnPtr& c) {
  c->closedForIdle = false;
  if (c->ws || !hasListeners(*c)) return;
  clearRetry(*c);
  auto cell = std::make_shared<std::weak_ptr<Socket>>();
  std::weak_ptr<Hub> weak = weak_from_this();
  // The connection holds its socket and the socket its handler, so the
  // handler holds the connection weakly: the hub's maps own it.
  std::weak_ptr<eventsConn> wc = c;
  SocketHandler h;
  h.OnOpen = [weak, wc, cell] {
    auto hub = weak.lock();
    if (auto c = wc.lock(); hub && c) hub->with([&] { hub->onOpen(c, cell->lock().get()); });
  };
  h.OnMessage = [weak, wc, cell](std::string bytes) {
    auto hub = weak.lock();
    if (auto c = wc.lock(); hub && c) hub->with([&] { hub->onMessage(c, cell->lock().get(), bytes); });
  };
  h.OnClose = [weak, wc, cell] {
    auto hub = weak.lock();
    if (auto c = wc.lock(); hub && c) hub->with([&] { hub->onClose(c, cell->lock().get()); });
  };
  std::shared_ptr<Socket> s = opts_.Dial(c->url, std::move(h));
  c->ws = s;
  *cell = s;
  c->open = false;
}

void Hub::onOpen(const ConnPtr& c, const Socket* s) {
  if (!s || s != c->ws.get()) return;
  c->open = true;
  c->retryDelay = kFirstRetry;
  c->failed = 0;
  setHealth(c, Health::Connected);
  if (isActive(c)) emit(o_, resetL_);
  emit(o_, anyResetL_, EventsTarget{c->host, c->mux});
  sendWatch(c);
}

void Hub::onMessage(const ConnPtr& c, const Socket* s, const std::string& bytes) {
  if (!s || s != c->ws.get()) return;
  handleMessage(c, bytes);
}

void Hub::onClose(const ConnPtr& c, const Socket* s) {
  if (!s || s != c->ws.get()) return;
  c->ws.reset();
  c->open = false;
  if (c->lastInfo) {
    c->lastInfo.reset();
    if (isActive(c)) emit(o_, infoL_, std::optional<gw::GatewayInfo>());
  }
  if (c->closedForIdle || !hasListeners(*c)) return;
  c->failed++;
  setHealth(c, c->failed < kOfflineAfter ? Health::Reconnecting : Health::Offline);
  clearRetry(*c);
  std::weak_ptr<Hub> weak = weak_from_this();
  std::weak_ptr<eventsConn> wc = c;
  c->stopRetry = opts_.Clock->AfterFunc(c->retryDelay, [weak, wc] {
    auto hub = weak.lock();
    if (auto c = wc.lock(); hub && c) hub->with([&] { hub->connect(c); });
  });
  c->retryDelay = std::min(c->retryDelay * 2, kMaxRetry);
}

void Hub::suspend(const ConnPtr& c) {
  c->closedForIdle = true;
  clearRetry(*c);
  std::shared_ptr<Socket> s = std::move(c->ws);
  c->ws.reset();
  c->open = false;
  if (s) {
    effect([s] { s->Close(); });
    setHealth(c, Health::Reconnecting);
  }
}

void Hub::dispose(const ConnPtr& c) {
  suspend(c);
  c->primed = false;
}

void Hub::retry(const ConnPtr& c) {
  if (c->ws && c->open) return;
  clearRetry(*c);
  c->retryDelay = kFirstRetry;
  setHealth(c, Health::Reconnecting);
  connect(c);
}

void Hub::setHealth(const ConnPtr& c, Health h) {
  if (c->health == h) return;
  c->health = h;
  if (isActive(c)) emit(o_, healthL_, c->health);
  emit(o_, c->ownHealth, c->health);
}

void Hub::reset() {
  ConnPtr prev = selected_;
  selected_ = current();
  if (prev) sendWatch(prev);
  emit(o_, resetL_);
  emit(o_, healthL_, selected_->health);
  connect(selected_);
  sendWatch(selected_);
  if (WorkspaceTreePtr t = opts_.Trees->Get(selected_->host, selected_->mux)) emit(o_, treeL_, t);
  if (selected_ != prev) {
    emit(o_, usageL_, selected_->lastUsage);
    emit(o_, doctorL_, selected_->lastDoctor);
    emit(o_, infoL_, selected_->lastInfo);
  }
}

void Hub::connectActive() {
  ConnPtr c = current();
  if (c == selected_) connect(c);
  else reset();
}

// ---------------------------------------------------------------------------
// Frames.

void Hub::handleMessage(const ConnPtr& c, const std::string& bytes) {
  eventsFrame f;
  if (json::Unmarshal(bytes, f)) return;
  const bool sel = isActive(c);
  const EventsTarget target{c->host, c->mux};
  if (f.Servers || f.Simulators) {
    ServersMessage m{f.Servers, f.Simulators};
    if (c->lastServers) {
      if (!m.Servers) m.Servers = c->lastServers->Servers;
      if (!m.Simulators) m.Simulators = c->lastServers->Simulators;
    }
    c->lastServers = m;
    if (sel) emit(o_, serversL_, m);
    emit(o_, c->ownServers, m);
  }
  if (f.Workspaces && f.Workspaces->Groups) {
    auto tree = std::make_shared<const gw::WorkspaceTree>(std::move(*f.Workspaces));
    opts_.Trees->Set(c->host, c->mux, tree);
    if (sel) emit(o_, treeL_, WorkspaceTreePtr(tree));
    emit(o_, c->ownTree, WorkspaceTreePtr(tree));
    emit(o_, anyTreeL_, target, WorkspaceTreePtr(tree));
  }
  if (f.AgentStatus) {
    std::string key = f.AgentStatus->Source + "\n" + f.AgentStatus->Session;
    auto it = agentL_.find(key);
    if (it != agentL_.end() && sel) emit(o_, it->second, *f.AgentStatus);
  }
  if (f.Gateway) {
    c->lastInfo = f.Gateway;
    if (sel) emit(o_, infoL_, c->lastInfo);
  }
  if (f.Watching && f.Watching->Usage && !*f.Watching->Usage && wantsUsage(c))
    publishUsage(c, UsageReport{true, std::nullopt});
  if (f.Usage) publishUsage(c, UsageReport{false, std::move(f.Usage)});
  if (!f.Doctor.empty() && opts_.ValidDoctor(f.Doctor)) {
    c->lastDoctor = f.Doctor;
    if (sel) emit(o_, doctorL_, c->lastDoctor);
  }
  if (f.Context) {
    c->lastContext = f.Context;
    if (sel) emit(o_, contextL_, *c->lastContext);
  }
}

void Hub::publishUsage(const ConnPtr& c, UsageReport r) {
  c->lastUsage = std::move(r);
  if (isActive(c)) emit(o_, usageL_, c->lastUsage);
  emit(o_, c->ownUsage, c->lastUsage);
}

bool Hub::wantsUsage(const ConnPtr& c) const {
  return (isActive(c) && !usageL_.Empty()) || !c->ownUsage.Empty();
}

std::string Hub::activeAgentKeyLocked() const { return agentOrder_.empty() ? "" : agentOrder_.back(); }

void Hub::sendWatch(const ConnPtr& c) {
  if (!c->ws || !c->open) return;
  watchFrame f;
  f.Watch.Workspaces = c->primed || !treeL_.Empty() || !c->ownTree.Empty();
  if (isActive(c)) {
    std::string key = activeAgentKeyLocked();
    size_t nl = key.find('\n');
    if (nl != std::string::npos && nl > 0 && nl + 1 < key.size())
      f.Watch.Agent = gw::EventWatchAgent{key.substr(0, nl), key.substr(nl + 1)};
  }
  f.Watch.Context = isActive(c) && !contextL_.Empty();
  f.Watch.Usage = wantsUsage(c);
  f.Watch.Mux = c->mux;
  base::Result<std::string> s = json::Marshal(f);
  if (s.ok()) c->ws->Send(std::move(*s));
}

// ---------------------------------------------------------------------------
// Operations.

void Hub::SetActiveHost(const std::string& host) {
  with([&] { activeHost_ = host; });
}
void Hub::SetMuxFor(const std::string& host, const std::string& mux) {
  with([&] { muxFor_[host] = mux; });
}
void Hub::Select(const std::string& host, const std::string& mux) {
  with([&] {
    muxFor_[host] = mux;
    activeHost_ = host;
    reset();
  });
}
void Hub::Reset() {
  with([&] { reset(); });
}
void Hub::Prime() { Reset(); }

std::string Hub::ActiveHost() {
  std::lock_guard lk(o_.mu);
  return activeHost_;
}
std::string Hub::MuxFor(const std::string& host) {
  std::lock_guard lk(o_.mu);
  auto it = muxFor_.find(host);
  return it == muxFor_.end() ? "" : it->second;
}
WorkspaceTreePtr Hub::CachedWorkspaceTree() {
  std::string host, mux;
  {
    std::lock_guard lk(o_.mu);
    host = activeHost_;
    auto it = muxFor_.find(host);
    if (it != muxFor_.end()) mux = it->second;
  }
  return opts_.Trees->Get(host, mux);
}

void Hub::Suspend() {
  with([&] {
    for (auto& [t, c] : conns_) suspend(c);
  });
}
void Hub::Resume() {
  with([&] {
    reset();
    for (auto& [t, c] : conns_) connect(c);
  });
}
void Hub::RetryNow() {
  with([&] { retry(current()); });
}
void Hub::ReleaseConnection(const std::string& host, const std::string& mux) {
  with([&] {
    auto it = conns_.find(EventsTarget{host, mux});
    if (it == conns_.end()) return;
    ConnPtr c = it->second;
    dispose(c);
    conns_.erase(it);
  });
}

Hub::Health Hub::SocketHealth() {
  std::lock_guard lk(o_.mu);
  return current()->health;
}
Hub::Health Hub::SocketHealthFor(const std::string& host, const std::string& mux) {
  std::lock_guard lk(o_.mu);
  auto it = conns_.find(EventsTarget{host, mux});
  return it == conns_.end() ? Health::Reconnecting : it->second->health;
}
bool Hub::HasWarmConnection(const std::string& host, const std::string& mux) {
  return SocketHealthFor(host, mux) == Health::Connected;
}

std::string Hub::activeAgentKey() {
  std::lock_guard lk(o_.mu);
  return activeAgentKeyLocked();
}

// ---------------------------------------------------------------------------
// Watches.

namespace {
// A cancel function that acts once.
Hub::Cancel Once(std::function<void()> f) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, f = std::move(f)] {
    if (!done->exchange(true)) f();
  };
}
}  // namespace

template <class... A, class Pick, class Added, class Removed>
Hub::Cancel Hub::watch(std::function<void(A...)> l, Pick pick, Added added, Removed removed) {
  std::weak_ptr<Hub> weak = weak_from_this();
  std::function<void()> cancel = with([&] {
    auto sub = pick().Subscribe(std::move(l));
    added(sub.target());
    return std::function<void()>(sub);
  });
  return Once([weak, cancel, removed] {
    // Outside the hub's lock: the cancel may wait for a delivery in progress.
    cancel();
    if (auto h = weak.lock()) h->with([&] { removed(*h); });
  });
}

template <class... A, class Added>
Hub::Cancel Hub::watchFor(const std::string& host, const std::string& mux, List<A...> eventsConn::*list,
                          std::function<void(A...)> l, Added added, bool resend) {
  auto conn = std::make_shared<ConnPtr>();
  return watch(
      std::move(l),
      [&]() -> List<A...>& {
        *conn = connectionFor(host, mux);
        return (**conn).*list;
      },
      [&](const typename List<A...>::Target& t) { added(*conn, t); },
      [conn, host, mux, resend](Hub& h) {
        if (!resend) return;
        auto it = h.conns_.find(EventsTarget{host, mux});
        if (it != h.conns_.end() && it->second == *conn) h.sendWatch(*conn);
      });
}

// Watches of the selection.

WorkspaceTreePtr Hub::CachedTree(const std::string& host, const std::string& mux) {
  return opts_.Trees ? opts_.Trees->Get(host, mux) : nullptr;
}

Hub::Cancel Hub::WatchSocketHealth(std::function<void(Health)> l) {
  return watch(
      std::move(l), [&]() -> auto& { return healthL_; },
      [&](const auto& t) { effect([t, h = current()->health] { t(h); }); }, [](Hub&) {});
}

Hub::Cancel Hub::WatchSocketReset(std::function<void()> l) {
  return watch(
      std::move(l), [&]() -> auto& { return resetL_; }, [](const auto&) {}, [](Hub&) {});
}

Hub::Cancel Hub::WatchAllSocketResets(std::function<void(EventsTarget)> l) {
  return watch(
      std::move(l), [&]() -> auto& { return anyResetL_; }, [](const auto&) {}, [](Hub&) {});
}

Hub::Cancel Hub::WatchAllWorkspaceTrees(std::function<void(EventsTarget, WorkspaceTreePtr)> l) {
  return watch(
      std::move(l), [&]() -> auto& { return anyTreeL_; }, [](const auto&) {}, [](Hub&) {});
}

Hub::Cancel Hub::WatchWorkspaceTree(std::function<void(WorkspaceTreePtr)> l) {
  return watch(
      std::move(l), [&]() -> auto& { return treeL_; },
      [&](const auto& t) {
        connectActive();
        sendWatch(current());
        std::string mux;
        if (auto it = muxFor_.find(activeHost_); it != muxFor_.end()) mux = it->second;
        if (WorkspaceTreePtr tree = opts_.Trees->Get(activeHost_, mux)) effect([t, tree] { t(tree); });
      },
      [](Hub& h) { h.sendWatch(h.current()); });
}

Hub::Cancel Hub::WatchServers(std::function<void(ServersMessage)> l) {
  return watch(
      std::move(l), [&]() -> auto& { return serversL_; },
      [&](const auto& t) {
        connectActive();
        ConnPtr c = current();
        if (c->lastServers) effect([t, m = *c->lastServers] { t(m); });
      },
      [](Hub& h) { h.sendWatch(h.current()); });
}

Hub::Cancel Hub::WatchTerminalContext(std::function<void(gw::TerminalContext)> l) {
  return watch(
      std::move(l), [&]() -> auto& { return contextL_; },
      [&](const auto& t) {
        connectActive();
        ConnPtr c = current();
        sendWatch(c);
        if (c->lastContext) effect([t, v = *c->lastContext] { t(v); });
      },
      [](Hub& h) { h.sendWatch(h.current()); });
}

Hub::Cancel Hub::WatchAgentStatus(const std::string& source, const std::string& session,
                                  std::function<void(gw::AgentWatchStatus)> l) {
  std::string key = source + "\n" + session;
  return watch(
      std::move(l),
      [&]() -> auto& {
        auto [it, made] = agentL_.try_emplace(key);
        if (made) agentOrder_.push_back(key);
        return it->second;
      },
      [&](const auto&) {
        connectActive();
        sendWatch(current());
      },
      [key](Hub& h) {
        auto it = h.agentL_.find(key);
        if (it != h.agentL_.end() && it->second.Empty()) {
          h.agentL_.erase(it);
          h.agentOrder_.erase(std::remove(h.agentOrder_.begin(), h.agentOrder_.end(), key), h.agentOrder_.end());
        }
        h.sendWatch(h.current());
      });
}

Hub::Cancel Hub::WatchUsage(std::function<void(UsageReport)> l) {
  return watch(
      std::move(l), [&]() -> auto& { return usageL_; },
      [&](const auto& t) {
        connectActive();
        ConnPtr c = current();
        sendWatch(c);
        if (c->lastUsage.Known()) effect([t, r = c->lastUsage] { t(r); });
      },
      [](Hub& h) { h.sendWatch(h.current()); });
}

Hub::Cancel Hub::WatchDoctor(std::function<void(json::RawMessage)> l) {
  return watch(
      std::move(l), [&]() -> auto& { return doctorL_; },
      [&](const auto& t) {
        connectActive();
        effect([t, d = current()->lastDoctor] { t(d); });
      },
      [](Hub& h) { h.sendWatch(h.current()); });
}

Hub::Cancel Hub::WatchGatewayInfo(std::function<void(std::optional<gw::GatewayInfo>)> l) {
  return watch(
      std::move(l), [&]() -> auto& { return infoL_; },
      [&](const auto& t) {
        connectActive();
        effect([t, v = current()->lastInfo] { t(v); });
      },
      [](Hub& h) { h.sendWatch(h.current()); });
}

// Watches of one connection.

Hub::Cancel Hub::WatchSocketHealthFor(const std::string& host, const std::string& mux,
                                      std::function<void(Health)> l) {
  return watchFor(
      host, mux, &eventsConn::ownHealth, std::move(l),
      [&](const ConnPtr& c, const auto& t) { effect([t, h = c->health] { t(h); }); }, false);
}

Hub::Cancel Hub::WatchWorkspaceTreeFor(const std::string& host, const std::string& mux,
                                       std::function<void(WorkspaceTreePtr)> l) {
  return watchFor(
      host, mux, &eventsConn::ownTree, std::move(l),
      [&](const ConnPtr& c, const auto& t) {
        connect(c);
        sendWatch(c);
        if (WorkspaceTreePtr tree = opts_.Trees->Get(host, mux)) effect([t, tree] { t(tree); });
      },
      true);
}

Hub::Cancel Hub::WatchServersFor(const std::string& host, const std::string& mux,
                                 std::function<void(ServersMessage)> l) {
  return watchFor(
      host, mux, &eventsConn::ownServers, std::move(l),
      [&](const ConnPtr& c, const auto& t) {
        connect(c);
        if (c->lastServers) effect([t, m = *c->lastServers] { t(m); });
      },
      false);
}

Hub::Cancel Hub::WatchUsageFor(const std::string& host, const std::string& mux,
                               std::function<void(UsageReport)> l) {
  return watchFor(
      host, mux, &eventsConn::ownUsage, std::move(l),
      [&](const ConnPtr& c, const auto& t) {
        connect(c);
        sendWatch(c);
        if (c->lastUsage.Known()) effect([t, r = c->lastUsage] { t(r); });
      },
      true);
}

// ---------------------------------------------------------------------------
// Doctor refresh.

bool RequestDoctorRefresh(const Client& c, const base::Context& ctx, Dialer dial,
                          std::chrono::nanoseconds timeout) {
  if (!dial) dial = DialWebSocket;
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = std::chrono::seconds(20);
  auto results = std::make_shared<base::BoundedQueue<bool>>(1);
  SocketHandler h;
  h.OnOpen = [] {};
  h.OnMessage = [results](std::string bytes) {
    struct doctorOnly {
      json::RawMessage Doctor;
      static constexpr auto JsonMembers() {
        return json::Fields("doctorOnly", json::Field("doctor", &doctorOnly::Doctor));
      }
    } m;
    if (!json::Unmarshal(bytes, m) && !m.Doctor.empty()) results->TryPush(true);
  };
  h.OnClose = [results] { results->TryPush(false); };
  std::shared_ptr<Socket> s = dial(EventsSocketURL(c) + "?doctor=refresh", std::move(h));
  auto [wctx, cancel] = base::WithTimeout(ctx, timeout);
  base::Result<bool> r = results->Pop(wctx);
  cancel();
  s->Close();
  return r.ok() && *r;
}

}  // namespace nadro::gateway
