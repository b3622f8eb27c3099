/*
 * Keeps a roaming link open for each enrolled host that wants one and routes the host's gateway
 * requests through a local port forwarded over it. Sync compares the wanted hosts with the open
 * links, closes stale ones and opens new ones; callbacks from the links then update status and
 * routes. A failed dial starts a chain of re-checks that may enroll the host again and reopen its
 * link. The manager's lock guards the maps and flags, a host link's lock its changing state; the
 * two are taken in turn, not nested, and links are closed with neither held.
 */
#include "internal/tivrahost/manager.h"

#include "base/json/json.h"
#include "internal/gateway/admin.h"
#include "internal/logic/host_target.h"

namespace nadro::tivrahost {

// One host's link with the values it was opened from. The host, enrollment, address and mode are
// not changed after open fills them in, so they are read without the lock.
struct Manager::hostLink {
  std::string host;
  logic::TivraEnrollment enr;
  std::string addr;
  bool isAuto = false;
  std::shared_ptr<tivra::Link> link;  // set once opened, before it is shared
  uint16_t port = 0;

  std::mutex mu;
  tivrahost::Status st;
  std::set<int> forwards;
  // True from the first failed dial until its chain of re-checks ends, so a link has one chain at
  // a time.
  bool rechecking = false;
  bool stopped = false;  // the stop signal: closed once
  base::Timer timer;     // the re-check waiting, stopped with the link

  std::string routeAddr() const { return "127.0.0.1:" + std::to_string(port); }

  // The route's Forward: each port once, under the link's lock so that
  // one port is never forwarded twice.
  base::Error forward(const std::vector<int>& ports) {
    std::lock_guard<std::mutex> l(mu);
    for (int p : ports) {
      // Ports out of range or already forwarded are skipped, not reported. If a later port fails,
      // those done before it stay recorded and a retry passes over them.
      if (p < 1 || p > 65535 || forwards.count(p)) continue;
      auto r = link->Forward(static_cast<uint16_t>(p), "127.0.0.1", static_cast<uint16_t>(p));
      if (!r.ok()) return r.error();
      forwards.insert(p);
    }
    return base::Error();
  }

  // The route's Detail: why gateway requests cannot go over the link.
  std::string downDetail() {
    std::lock_guard<std::mutex> l(mu);
    // An empty string means the link is up.
    if (st.State == tivra::Connected) return "";
    if (!st.Detail.empty()) return "tivra: " + st.Detail;
    return "tivra: connecting to " + addr;
  }
};

namespace {
std::string sshTargetOf(const std::string& host) { return logic::ParseHostTarget(host).Address; }
}  // namespace

Manager::Manager(Deps d) : d_(std::move(d)), timers_(d_.Clock ? *d_.Clock : base::RealClock()) {}

Manager::~Manager() {
  // Links go first, then the timers that could still submit work, then the task queue.
  Close();
  timers_.Close();
  tasks_.Shutdown();
}

void Manager::go(std::function<void()> f) {
  // Refused only once the manager is being destroyed: the work is dropped.
  tasks_.Submit(std::move(f));
}

void Manager::changed() {
  // Callers here have released their locks by now, so the callback may ask for Status.
  if (d_.Changed) d_.Changed();
}

gateway::Client Manager::clientFor(const std::string& host) const {
  gateway::Client c = d_.Client;
  c.Host = host;
  c.Bridged = true;
  return c;
}

// Empty both when the host is not enrolled and when its enrollment gives no address to dial.
std::optional<Manager::dial> Manager::dialAddr(const std::string& host) {
  auto [enr, ok] = d_.Store->TivraEnrollment(host);
  if (!ok) return std::nullopt;
  bool useIP = d_.Store->TivraUseServerIP(host);
  auto addr = logic::TivraDialAddr(enr, sshTargetOf(host), useIP);
  if (!addr) return std::nullopt;
  return dial{enr, *addr};
}

void Manager::Sync(const std::vector<std::string>& hosts) {
  struct Want {
    logic::TivraEnrollment enr;
    std::string addr;
    bool isAuto;
  };
  // Worked out before the lock is taken, as it calls the store. Without the library it stays
  // empty, so existing links all count as stale.
  std::map<std::string, Want> want;
  std::vector<std::string> order;
  if (tivra::Available()) {
    for (const auto& h : hosts) {
      // Empty names and repeats are dropped, so a host is opened at most once per call.
      if (h.empty() || want.count(h)) continue;
      std::string transport = d_.Store->HostTransport(h);
      if (!logic::WantsTivra(transport)) continue;
      auto da = dialAddr(h);
      if (!da) continue;
      want[h] = Want{da->enr, da->addr, transport == "auto"};
      order.push_back(h);
    }
  }
  std::vector<std::shared_ptr<hostLink>> stale;
  std::vector<std::string> fresh;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    for (auto it = links_.begin(); it != links_.end();) {
      auto w = want.find(it->first);
      const hostLink& hl = *it->second;
      // The QUIC port is not compared: a new one saved by onEvent does not bring down a working
      // link.
      if (w == want.end() || w->second.addr != hl.addr || w->second.enr.ServerKey != hl.enr.ServerKey ||
          w->second.isAuto != hl.isAuto) {
        stale.push_back(it->second);
        it = links_.erase(it);
      } else {
        ++it;
      }
    }
    // Runs after the erasing above, so a host whose address changed is in both lists: its old link
    // is closed, then a new one opened.
    for (const auto& h : order)
      if (!links_.count(h)) fresh.push_back(h);
  }
  for (const auto& hl : stale) {
    // The route goes before the link, so new requests are not sent to a port that is about to
    // close.
    gateway::ClearHostRoute(hl->host);
    closeLink(hl);
  }
  for (const auto& h : fresh) {
    const Want& w = want[h];
    // Kept for Status, which has no link to report on for this host.
    if (base::Error e = open(h, w.enr, w.addr, w.isAuto)) {
      std::lock_guard<std::mutex> l(mu_);
      setup_[h] = e;
    }
  }
  if (!stale.empty() || !fresh.empty()) changed();
}

base::Result<tivrahost::Identity> Manager::identity() {
  // Held during the call to Identity, so two callers at once cannot both make a device key. A
  // failure is not remembered, and the next call tries again.
  std::lock_guard<std::mutex> l(idMu_);
  if (id_) return *id_;
  if (!d_.Identity) return base::Error::New("tivra: no device identity");
  auto r = d_.Identity();
  if (!r.ok()) return r.error();
  id_ = *r;
  return *r;
}

base::Error Manager::open(const std::string& host, const logic::TivraEnrollment& enr, const std::string& addr,
                          bool isAuto) {
  auto id = identity();
  if (!id.ok()) return id.error();
  auto hl = std::make_shared<hostLink>();
  hl->host = host;
  hl->enr = enr;
  hl->addr = addr;
  hl->isAuto = isAuto;
  // The callbacks hold the host link weakly: the library's registry keeps
  // them until the link is closed, and the link belongs to the host link.
  std::weak_ptr<hostLink> weak = hl;
  tivra::Events ev;
  ev.OnState = [this, weak](tivra::State s, const std::string& d) {
    if (auto h = weak.lock()) onState(h, s, d);
  };
  ev.OnStats = [this, weak](uint32_t, const std::string& t) {
    if (auto h = weak.lock()) onStats(h, t);
  };
  ev.OnEvent = [this, weak](const std::string& j) {
    if (auto h = weak.lock()) onEvent(h, j);
  };
  // Clamped before the cast: 70000 becomes 65535 instead of wrapping round to 4464.
  auto link = tivra::OpenLink(addr, enr.ServerKey, static_cast<uint16_t>(std::clamp<int64_t>(enr.QUICPort, 0, 65535)),
                              id->Key, id->ClientID, id->Name, std::move(ev));
  if (!link.ok()) return link.error();
  int gatewayPort = logic::ParseHostTarget(host).Port;
  // Local port 0 leaves the choice to the link; the port it returns is the one gateway requests
  // are routed to.
  auto port = (*link)->Forward(0, "127.0.0.1", static_cast<uint16_t>(gatewayPort));
  // No host link owns the opened link yet, so it has to be closed here.
  if (!port.ok()) {
    (*link)->Close();
    return port.error();
  }
  {
    // Callbacks may already be running on this host link, so the lock is needed even before it is
    // in the map.
    std::lock_guard<std::mutex> l(hl->mu);
    hl->link = *link;
    hl->port = *port;
  }
  bool lost = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Closed meanwhile, or another open won: the existing link stays.
    lost = closed_ || links_.count(host);
    // Publishing the link also clears an earlier setup error.
    if (!lost) {
      links_[host] = hl;
      setup_.erase(host);
    }
  }
  if (lost) {
    closeLink(hl);  // outside the lock: the link's callbacks take it
    return base::Error();
  }
  if (isAuto) {
    // A Connected report that came before the map held this link was ignored by routeAuto, so the
    // state is read again now.
    bool up;
    {
      std::lock_guard<std::mutex> l(hl->mu);
      up = hl->st.State == tivra::Connected;
    }
    routeAuto(hl, up);
  } else {
    // Outside auto mode the route stays in place while the link is down, and downDetail tells why
    // requests fail.
    gateway::SetHostRoute(host, hl->routeAddr(), [hl](const std::vector<int>& p) { return hl->forward(p); },
                          [hl] { return hl->downDetail(); });
  }
  return base::Error();
}

void Manager::routeAuto(const std::shared_ptr<hostLink>& hl, bool up) {
  // Held across the check and the route change. Closing removes the map entry first and clears the
  // route afterwards, so a late callback cannot put back the route of a removed link or alter its
  // successor's.
  std::lock_guard<std::mutex> l(mu_);
  auto it = links_.find(hl->host);
  if (it == links_.end() || it->second != hl || !hl->link) return;
  if (up) {
    // The route's functions own the host link, which therefore lives at least as long as they are
    // kept.
    gateway::SetHostRoute(hl->host, hl->routeAddr(), [hl](const std::vector<int>& p) { return hl->forward(p); },
                          [hl] { return hl->downDetail(); });
  } else {
    gateway::ClearHostRoute(hl->host);
  }
}

void Manager::onState(const std::shared_ptr<hostLink>& hl, tivra::State s, const std::string& detail) {
  {
    std::lock_guard<std::mutex> l(hl->mu);
    hl->st.State = s;
    // Connecting clears the last failure, so it is not shown beside a working link.
    hl->st.Detail = s == tivra::Connected ? "" : detail;
  }
  if (hl->isAuto) routeAuto(hl, s == tivra::Connected);
  // A detail in these states is taken as a failed attempt; without one the link is just on its
  // way.
  if ((s == tivra::Connecting || s == tivra::Reconnecting) && !detail.empty()) dialFailed(hl);
  changed();
}

void Manager::onStats(const std::shared_ptr<hostLink>& hl, const std::string& text) {
  {
    std::lock_guard<std::mutex> l(hl->mu);
    hl->st.Carrier = text;
  }
  changed();
}

// Acts on an object such as {"type":"carriers","quic_port":4433} and ignores other events. The new
// port goes to the store for later opens; this link keeps its own enrollment.
void Manager::onEvent(const std::shared_ptr<hostLink>& hl, const std::string& json) {
  auto v = base::json::Parse(json);
  if (!v.ok() || !v->is_object()) return;
  const base::json::Value* type = v->Find("type");
  const base::json::Value* port = v->Find("quic_port");
  if (!type || !type->is_string() || type->string() != "carriers" || !port || !port->is_number()) return;
  double p = port->number();
  if (!(p > 0) || p > 65535) return;
  auto [enr, ok] = d_.Store->TivraEnrollment(hl->host);
  // The host may have been enrolled again since this link opened; a different server key means the
  // port is not for the stored enrollment.
  if (!ok || enr.ServerKey != hl->enr.ServerKey) return;
  enr.QUICPort = static_cast<int64_t>(p);
  d_.Store->SaveTivraEnrollment(hl->host, enr);
}

std::pair<tivrahost::Status, bool> Manager::Status(const std::string& host) {
  std::shared_ptr<hostLink> hl;
  base::Error setup;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = links_.find(host);
    if (it != links_.end()) hl = it->second;
    auto s = setup_.find(host);
    if (s != setup_.end()) setup = s->second;
  }
  // A link outranks a recorded setup error; the error is reported as a Closed status, and the
  // false flag means nothing is known of the host.
  if (hl) {
    std::lock_guard<std::mutex> l(hl->mu);
    return {hl->st, true};
  }
  if (setup) return {tivrahost::Status{tivra::Closed, setup.Message(), "", {}}, true};
  return {tivrahost::Status{}, false};
}

bool Manager::NeedsSetup(const std::string& host) {
  auto [st, known] = Status(host);
  // A host with a live link can still need setup, if its stored enrollment no longer gives an
  // address.
  if (known && st.State != tivra::Closed) return !dialAddr(host).has_value();
  return true;
}

std::shared_ptr<tivra::Link> Manager::Link(const std::string& host) {
  std::shared_ptr<hostLink> hl;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = links_.find(host);
    if (it == links_.end()) return nullptr;
    hl = it->second;
  }
  std::lock_guard<std::mutex> l(hl->mu);
  // In auto mode a link that is not connected is withheld; otherwise it is returned in whatever
  // state it is.
  if (hl->isAuto && hl->st.State != tivra::Connected) return nullptr;
  return hl->link;
}

void Manager::SetRTT(const std::string& host, std::chrono::nanoseconds rtt, const std::string& carrier) {
  std::shared_ptr<hostLink> hl;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = links_.find(host);
    if (it == links_.end()) return;
    hl = it->second;
  }
  bool diff;
  {
    std::lock_guard<std::mutex> l(hl->mu);
    // An empty carrier means no news: the old text stays and does not count as a change.
    diff = rtt != hl->st.RTT || (!carrier.empty() && carrier != hl->st.Carrier);
    hl->st.RTT = rtt;
    if (!carrier.empty()) hl->st.Carrier = carrier;
  }
  if (diff) changed();
}

void Manager::each(const std::function<void(tivra::Link&)>& f) {
  // Copied so that the function runs without the lock, which link callbacks take; the shared
  // pointers keep the links alive meanwhile.
  std::vector<std::shared_ptr<tivra::Link>> all;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& [h, hl] : links_)
      if (hl->link) all.push_back(hl->link);
  }
  for (auto& l : all) f(*l);
}

void Manager::NetworkChanged() {
  each([](tivra::Link& l) { l.NetworkChanged(); });
}

void Manager::Pause() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Also makes recheck skip its requests to the host, while its timer keeps going until Wake.
    paused_ = true;
  }
  each([](tivra::Link& l) { l.Pause(); });
}

void Manager::Wake() {
  {
    std::lock_guard<std::mutex> l(mu_);
    paused_ = false;
  }
  each([](tivra::Link& l) { l.Wake(); });
}

void Manager::Close() {
  std::map<std::string, std::shared_ptr<hostLink>> taken;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Set together with emptying the map, so an open still under way sees it and closes its own
    // link. A second call finds nothing to close.
    closed_ = true;
    taken.swap(links_);
  }
  for (auto& [h, hl] : taken) {
    gateway::ClearHostRoute(h);
    closeLink(hl);
  }
}

void Manager::closeLink(const std::shared_ptr<hostLink>& hl) {
  std::shared_ptr<tivra::Link> link;
  // The timer's callback holds the link entry: the timer is let go of, not
  // only stopped, or the two keep each other alive. Dropped outside the lock.
  base::Timer timer;
  {
    std::lock_guard<std::mutex> l(hl->mu);
    // Set under the same lock that recheck holds when it arms the timer, so no timer is armed
    // after this.
    hl->stopped = true;
    hl->timer.Stop();
    timer = std::move(hl->timer);
    hl->timer = base::Timer();
    link = hl->link;
  }
  // Outside the lock, since the link's state callbacks take it.
  if (link) link->Close();
}

base::Error Manager::Enroll(const base::Context& ctx, const std::string& host,
                            const std::function<void(const std::string&)>&) {
  // The outcome is recorded either way: an error for Status to show, or a success that clears the
  // last one.
  base::Error err = enroll(ctx, host);
  {
    std::lock_guard<std::mutex> l(mu_);
    if (err)
      setup_[host] = err;
    else
      setup_.erase(host);
  }
  changed();
  return err;
}

// Checks come first and cost the least: library, identity, host status, then builds and ssh
// probes. The store is written only after the host has accepted the enrollment.
base::Error Manager::enroll(const base::Context& ctx, const std::string& host) {
  if (!tivra::Available())
    return logic::MakeTivraSetupError({"unavailable", "tivra is not built into this app", {}});
  auto id = identity();
  if (!id.ok()) return id.error();
  gateway::Client c = clientFor(host);
  auto status = gateway::TivraStatus(c, ctx);
  if (!status.ok()) return status.error();
  auto own = tivra::BuildInfo();
  logic::TivraBuild mine;
  if (own) mine = logic::TivraBuild{own->Tivra, own->Version, own->Ghostty, own->SnapshotVersion};
  if (auto refuse = logic::PlanTivraEnroll(*status)) return logic::MakeTivraSetupError(*refuse);
  // Compared only when the host reports a build.
  if (status->Build && !logic::TivraBuildsCompatible(*status->Build, mine))
    return logic::MakeTivraSetupError({"incompatible", "tivra versions differ", status->Build});
  std::string target = sshTargetOf(host);
  Probe resolve = d_.Resolve ? d_.Resolve : Probe(SSHHostname);
  auto dialHost = resolve(ctx, target);
  if (!dialHost.ok())
    return logic::MakeTivraSetupError({"failed", "ssh -G " + target + ": " + dialHost.error().Message(), {}});
  // Read once and used to the end, so the probe, the saved enrollment and the address compared
  // below follow the same setting.
  bool useIP = d_.Store->TivraUseServerIP(host);
  std::string serverIP;
  if (useIP) {
    Probe probe = d_.ServerIP ? d_.ServerIP : Probe(SSHServerIP);
    auto ip = probe(ctx, target);
    // Passed on as it is: SSHServerIP already returns setup errors, unlike the name lookup above.
    if (!ip.ok()) return ip.error();
    serverIP = *ip;
  }
  auto buildJSON = base::json::Marshal(mine);
  base::json::Value build = base::json::Parse(buildJSON.value_or("null")).value_or(base::json::Value());
  auto enr = gateway::TivraEnroll(c, ctx, id->Name, id->Public, build, {}, *dialHost,
                                  (d_.Clock ? *d_.Clock : base::RealClock()).WallNow());
  if (!enr.ok()) return enr.error();
  if (useIP) {
    // The probed address replaces the resolved name and is saved with the ssh target it was probed
    // for.
    enr->DialHost = serverIP;
    enr->DialHostFor = target;
  }
  d_.Store->SaveTivraEnrollment(host, *enr);
  auto addr = logic::TivraDialAddr(*enr, target, useIP);
  std::shared_ptr<hostLink> gone;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = links_.find(host);
    // A link whose address and server key still match is left running. One that differs is closed
    // here, and a new one is opened by reopen or the next Sync.
    if (it != links_.end() && (!addr || it->second->addr != *addr || it->second->enr.ServerKey != enr->ServerKey)) {
      gone = it->second;
      links_.erase(it);
    }
  }
  if (gone) {
    gateway::ClearHostRoute(host);
    closeLink(gone);
  }
  return base::Error();
}

void Manager::dialFailed(const std::shared_ptr<hostLink>& hl) {
  {
    std::lock_guard<std::mutex> l(hl->mu);
    if (hl->rechecking || hl->stopped) return;
    hl->rechecking = true;
  }
  // Handed to a task because the re-check makes network requests and this runs in a link callback.
  go([this, hl] { recheck(hl, std::chrono::nanoseconds(0)); });
}

// One re-check, then the wait for the next: at once, then recheckMin,
// doubling up to recheckMax, while the link keeps failing.
void Manager::recheck(std::shared_ptr<hostLink> hl, std::chrono::nanoseconds delay) {
  std::shared_ptr<hostLink> current;
  bool paused;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = links_.find(hl->host);
    if (it != links_.end()) current = it->second;
    paused = paused_;
  }
  {
    std::lock_guard<std::mutex> l(hl->mu);
    // The chain ends when the link is closed, replaced or connected, or reports Closed. A later
    // failed dial starts a new one without delay.
    if (hl->stopped || current != hl || hl->st.State == tivra::Connected || hl->st.State == tivra::Closed) {
      hl->rechecking = false;
      return;
    }
  }
  if (!paused) reenrollIfNeeded(hl->host);
  // The delays run 0, recheckMin, twice that, four times that, and so on up to recheckMax.
  auto next = delay.count() == 0 ? recheckMin : std::min(delay * 2, recheckMax);
  std::lock_guard<std::mutex> l(hl->mu);
  // Checked again because enrolling can take long and may have closed this very link; a timer
  // armed now would keep it alive.
  if (hl->stopped) {
    hl->rechecking = false;
    return;
  }
  hl->timer = timers_.AfterFunc(next, [this, hl, next] { go([this, hl, next] { recheck(hl, next); }); });
}

void Manager::reenrollIfNeeded(const std::string& host) {
  // One limit of 120 seconds covers both the status request and the enrollment that may follow.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(120));
  auto status = gateway::TivraStatus(clientFor(host), ctx);
  // A host that cannot be reached is left as it is; the next re-check asks again.
  if (!status.ok()) {
    cancel();
    return;
  }
  auto [enr, ok] = d_.Store->TivraEnrollment(host);
  if (!ok || !logic::TivraNeedsEnroll(*status, enr)) {
    cancel();
    return;
  }
  base::Error e = Enroll(ctx, host);
  cancel();
  // Does nothing if Enroll kept the existing link.
  if (!e) reopen(host);
}

void Manager::reopen(const std::string& host) {
  bool has, closed;
  {
    std::lock_guard<std::mutex> l(mu_);
    has = links_.count(host) > 0;
    closed = closed_;
  }
  std::string transport = d_.Store->HostTransport(host);
  // An early way out only: open checks the map and the closed flag again under the lock before it
  // publishes a link.
  if (has || closed || !logic::WantsTivra(transport)) return;
  auto da = dialAddr(host);
  if (!da) return;
  if (base::Error e = open(host, da->enr, da->addr, transport == "auto")) {
    std::lock_guard<std::mutex> l(mu_);
    setup_[host] = e;
  }
  changed();
}

}  // namespace nadro::tivrahost
