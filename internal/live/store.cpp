/*
 * Turns hub deliveries, tab changes and background requests into edits of one view, and decides
 * which hub watches stay open. The constructor primes the hub from stored settings, Start
 * registers the fixed watches and Close withdraws them. In between, reconcileLocked compares the
 * current tabs with the open watches and opens or drops those that no longer fit. Deliveries edit
 * the view under mu_, raise its revision and notify once that lock is released. Maps and trees in
 * the view are copied before a change, because earlier snapshots still point at them.
 */
#include "internal/live/store.h"

#include <algorithm>
#include <chrono>

#include "base/json/json.h"
#include "internal/gateway/admin.h"
#include "internal/gateway/workspace.h"

namespace nadro::live {

namespace json = base::json;
using logic::AllHostsMember;
using logic::HostTabsState;

// Absent dependencies are filled in first, because the objects built below are handed Focused and
// Clock. The starting view is written directly, without a lock or a commit, since no watch is
// registered yet; the first snapshot therefore has revision 0.
Store::Store(Deps deps) : deps_(std::move(deps)), hub_(*deps_.Hub), kv_(*deps_.Settings) {
  if (!deps_.Client) deps_.Client = gateway::Client{};
  client_ = *deps_.Client;
  if (!deps_.Focused) deps_.Focused = [] { return true; };
  if (!deps_.Clock) deps_.Clock = &base::RealClock();
  // Parent of every context made by ctx(), so one call of stop_ ends them together, before their
  // own timeouts.
  std::tie(root_, stop_) = base::WithCancel(base::Context::Background());

  all_.recency = logic::CreateRecencyState();
  tree_.reset();

  // The callbacks ask the hub at the time of the call, so attention and sound follow a host switch
  // without being rebuilt.
  attention_ = std::make_unique<logic::AttentionStore>(
      kv_, logic::AttentionDeps{
               [this] { return hub_.ActiveHost(); },
               [this] { return hub_.MuxFor(hub_.ActiveHost()); },
               [this](const std::string& h) { return hub_.MuxFor(h); },
               deps_.Focused,
               deps_.Clock,
           });
  sound_ = std::make_unique<logic::SoundEngine>(
      kv_, deps_.Player,
      logic::SoundEngineOptions{[this] {
                                  std::string h = hub_.ActiveHost();
                                  return logic::SoundTarget{h, hub_.MuxFor(h)};
                                },
                                deps_.Focused});
  tabs_ = std::make_unique<logic::HostTabs>(kv_, *this);

  std::string host = storedActiveHost();
  hub_.SetActiveHost(host);
  // The hub learns the stored mux of the active host and then of each open tab, so the MuxFor
  // lookup for ActiveMux below already answers from the settings.
  hub_.SetMuxFor(host, storedMuxFor(host));
  auto tabs = tabs_->State();
  for (const auto& t : tabs->Tabs) hub_.SetMuxFor(t->Host, storedMuxFor(t->Host));

  view_.Tabs = tabs;
  view_.TabAttention = std::make_shared<const TabAttentionMap>();
  view_.ActiveHost = host;
  view_.ActiveMux = hub_.MuxFor(host);
  view_.Health = SocketHealth::Reconnecting;
}

// Close cancels every subscription, waiting for deliveries in progress on
// other threads, so no listener of the store runs after it is gone.
Store::~Store() {
  Close();
  // Background tasks capture this, so they have to finish while the members exist. Close comes
  // first because it cancels the contexts those tasks wait on.
  WaitIdle();
}

base::Time Store::now() const { return base::Time::FromSystem(deps_.Clock->WallNow()); }

std::pair<base::Context, base::CancelFunc> Store::ctx() const {
  return base::WithTimeout(root_, std::chrono::seconds(20));
}

void Store::go(std::function<void()> f) { tasks_.Submit(std::move(f)); }

base::Result<std::vector<gw::MuxOption>> Store::Muxes(const std::string& host, const base::Context& ctx) const {
  return gateway::Muxes(client_.For(host), ctx);
}

void Store::WaitIdle() {
  tasks_.Wait();
}

Store::CfgLock::CfgLock(Store& s) : s_(s) {
  s_.cfgMu_.lock();
  // Recording the holder lets drop and notify tell a call made inside this lock from one made on
  // another thread.
  s_.cfgOwner_.store(std::this_thread::get_id());
}

// The deferred work is taken out while the lock still protects it and run after the unlock. The
// owner is cleared before the unlock, because clearing it afterwards could wipe the id of the next
// holder. Cancels run before notifications.
Store::CfgLock::~CfgLock() {
  int n = s_.pendingNotifies_;
  s_.pendingNotifies_ = 0;
  std::vector<Cancel> cancels;
  cancels.swap(s_.pendingCancels_);
  s_.cfgOwner_.store(std::thread::id());
  s_.cfgMu_.unlock();
  for (auto& c : cancels) c();
  for (int i = 0; i < n; ++i) s_.listeners_.Notify();
}

void Store::drop(Cancel c) {
  if (!c) return;
  // A thread can find its own id here only if it stored it, so the test is reliable without
  // holding cfgMu_.
  if (cfgOwner_.load() == std::this_thread::get_id()) {
    pendingCancels_.push_back(std::move(c));
    return;
  }
  c();
}

void Store::notify() {
  if (cfgOwner_.load() == std::this_thread::get_id()) {
    // A count and not a flag: three commits made under the lock give three listener calls after
    // it.
    ++pendingNotifies_;
    return;
  }
  listeners_.Notify();
}

// Runs step under mu_ and commits only if it returns true, so a delivery that changes nothing
// raises no revision and wakes no listener. The step must not take mu_ itself or call notify.
void Store::update(const std::function<bool(View&)>& step) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || !step(view_)) return;
    commitLocked();
  }
  notify();
}

// Usage is worked out here and not at delivery, because accounts age out with the clock alone. Two
// snapshots of the same revision can therefore differ in Usage.
View Store::Snapshot() const {
  std::lock_guard lock(mu_);
  View v = view_;
  v.Usage = usageLocked();
  return v;
}

std::vector<std::function<void()>> Store::TabResets() {
  return {[this] { hub_.Reset(); }};
}

void Store::Start() {
  CfgLock cfg(*this);
  base_.push_back(hub_.WatchAllSocketResets(
      [this](const EventsTarget& t) { sound_->OnSocketReset(t.Host, t.Mux); }));
  base_.push_back(hub_.WatchAllWorkspaceTrees([this](const EventsTarget& at, const TreePtr& t) {
    if (t) sound_->OnTree(at.Host, at.Mux, *t);
  }));
  base_.push_back(hub_.WatchSocketHealth([this](HubHealth h) {
    SocketHealth health = h;
    update([&](View& v) {
      if (v.Health == health) return false;
      v.Health = health;
      return true;
    });
  }));
  base_.push_back(hub_.WatchWorkspaceTree([this](const TreePtr& t) { ingestTree(t); }));
  base_.push_back(hub_.WatchGatewayInfo([this](const std::optional<gw::GatewayInfo>& info) {
    auto p = info ? std::make_shared<const gw::GatewayInfo>(*info) : nullptr;
    update([&](View& v) {
      v.Gateway = p;
      return true;
    });
  }));
  base_.push_back(hub_.WatchDoctor([this](const base::json::RawMessage& raw) {
    // The report stays null for an empty message, for text that does not parse and for JSON that
    // is no doctor report. Each of these still commits, so an old report is not left standing.
    std::shared_ptr<const logic::DoctorReport> report;
    if (!raw.empty())
      if (auto value = json::Parse(raw.bytes); value.ok())
        if (auto r = logic::ParseDoctorReport(*value)) report = std::make_shared<const logic::DoctorReport>(*r);
    update([&](View& v) {
      v.Doctor = report;
      return true;
    });
  }));
  // The refresh makes a request that can take until its timeout, so it goes to the pool and does
  // not hold up the thread that announced the change.
  base_.push_back(gateway::SubscribeForwardsChanged([this] { go([this] { refreshForwards(); }); }));
  base_.push_back(tabs_->Subscribe([this] { onTabsChanged(); }));
  base_.push_back(tabs_->RegisterTabResourceRelease([this](const std::string& id) {
    if (deps_.Transcripts) deps_.Transcripts->ReleaseTab(id);
  }));
  go([this] { refreshForwards(); });
  reconcileLocked();
}

void Store::Close() {
  CfgLock cfg(*this);
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // Set before the watches are withdrawn, so a delivery that still gets through finds it under
    // mu_ and leaves the view alone. Raising the tree and all-hosts counters marks work begun
    // earlier as out of date.
    closed_ = true;
    ++tree_.rev;
    all_.revBump();
  }
  stop_();
  std::vector<Cancel> cancels;
  auto take = [&](Cancel& c) {
    if (c) cancels.push_back(std::move(c));
    c = nullptr;
  };
  for (auto& c : base_) take(c);
  take(agentU_);
  take(ctxU_);
  for (auto& [k, c] : tabU_) take(c);
  for (auto& [k, c] : discU_) take(c);
  for (auto& c : usageU_) take(c);
  for (auto& c : allU_) take(c);
  base_.clear();
  usageU_.clear();
  allU_.clear();
  tabU_.clear();
  discU_.clear();
  // With the configuration lock held, drop only queues. The cancels run when cfg is destroyed at
  // the end of this method.
  for (auto& c : cancels) drop(std::move(c));
}

void Store::refreshForwards() {
  auto [c, cancel] = ctx();
  auto got = gateway::Forwards(client_.Local(), c);
  cancel();
  // A failed request publishes an empty list, not null, so null means that no refresh has finished
  // yet.
  auto list = std::make_shared<const std::vector<gw::HostForward>>(
      got.ok() ? *got : std::vector<gw::HostForward>{});
  update([&](View& v) {
    v.Forwards = list;
    return true;
  });
}

void Store::SetViewed(const std::vector<std::string>& ids) {
  sound_->SetViewedSessionIDs(ids);
  bool changed;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    attention_->MarkAttentionSeen(ids);
    changed = reoverlayLocked();
  }
  if (changed) notify();
}

void Store::WindowAttentionChanged() {
  attention_->WindowAttentionChanged();
  bool changed;
  {
    std::lock_guard lock(mu_);
    changed = reoverlayLocked();
  }
  if (changed) notify();
}

// Recomputes everything that depends on attention marks, from the trees already held and without a
// new delivery. It reports true whenever the store is open, even if no count moved, so callers
// notify each time.
bool Store::reoverlayLocked() {
  if (closed_) return false;
  if (view_.Tree) {
    // The clone belongs to this call alone until it is published, which is why casting away const
    // and overlaying it in place cannot disturb a snapshot.
    auto copy = std::const_pointer_cast<gw::WorkspaceTree>(cloneTree(view_.Tree));
    attention_->ApplyAttentionOverlay(*copy);
    view_.Tree = copy;
  }
  reprepareAllLocked();
  recountTabsLocked();
  commitLocked();
  return true;
}

// ---------------------------------------------------------------------------
// Tabs gateway, host selection and reconciliation.

logic::HostSwitchGate Store::GuardHostSwitch(const std::string& host, const base::Context& ctx) {
  auto g = client_.For(host).GuardHostSwitch(ctx);
  logic::HostSwitchGate out;
  out.OK = g.OK;
  if (g.Reason) out.Reason = std::string(gateway::HostVersionStateText(*g.Reason));
  out.Version = g.Version;
  out.Detail = g.Detail;
  return out;
}

bool Store::HasWarmEventsConnection(const std::string& host, const std::string& mux) {
  return hub_.SocketHealthFor(host, mux) == HubHealth::Connected;
}

void Store::ReleaseEventsConnection(const std::string& host, const std::string& mux) {
  hub_.ReleaseConnection(host, mux);
}

void Store::SwitchToHost(const std::string& host, const std::string&) {
  selectHost(host);
  hub_.Reset();
}

// Must be called without the configuration lock, which is not recursive and is taken at the end.
// An empty host is accepted, but is not added to the recent hosts.
void Store::selectHost(const std::string& host) {
  if (!host.empty()) rememberHost(host);
  setStoredActiveHost(host);
  // The mux is set before the host becomes active, so the hub does not pass through a state with
  // the new host and an outdated mux.
  hub_.SetMuxFor(host, ActiveMuxFor(host));
  hub_.SetActiveHost(host);
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      // The tree and the details of the previous host are cleared in one commit with the new host
      // name, so no snapshot pairs one host's name with another's tree. Health is left for the hub
      // to report.
      tree_.reset();
      view_.Tree.reset();
      view_.Doctor.reset();
      view_.Gateway.reset();
      view_.TerminalContext.reset();
      view_.ActiveHost = host;
      view_.ActiveMux = hub_.MuxFor(host);
      commitLocked();
    }
  }
  notify();
  CfgLock cfg(*this);
  reconcileLocked();
}

void Store::onTabsChanged() {
  CfgLock cfg(*this);
  auto state = tabs_->State();
  update([&](View& v) {
    v.Tabs = state;
    return true;
  });
  reconcileLocked();
}

void Store::SetAllHostsWanted(bool wanted) {
  CfgLock cfg(*this);
  {
    std::lock_guard lock(mu_);
    allWanted_ = wanted;
  }
  reconcileLocked();
}

// Needs the configuration lock, and mu_ must be free. It is safe to repeat: each step compares
// what is wanted with what is open, so it is simply called after any change of tabs, host or the
// all-hosts wish.
void Store::reconcileLocked() {
  bool wanted;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    wanted = allWanted_;
  }
  auto state = tabs_->State();
  bool allActive = state->ActiveID == logic::kAllTabID;
  auto members = logic::AllHostsMembers(state->Tabs);
  reconcileTabWatchers(*state);
  reconcileDiscovery(allActive, members);
  reconcileUsage(allActive, members);
  if (allActive || wanted) reconcileAllHosts(members);
  else reconcileAllHosts(std::nullopt);
}

// Keeps one watch per host and mux pair. Two tabs on the same pair share a key, and emplace keeps
// the first. Watches whose key remains are not touched, so they are not replayed.
void Store::reconcileTabWatchers(const HostTabsState& state) {
  std::map<std::string, logic::HostTarget> wanted;
  for (const auto& t : state.Tabs)
    if (!logic::IsAllTab(t.get())) wanted.emplace(logic::TabKey(t->Host, t->Mux), logic::HostTarget{t->Host, t->Mux});
  int removed = 0;
  for (auto it = tabU_.begin(); it != tabU_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    drop(std::move(it->second));
    std::string key = it->first;
    it = tabU_.erase(it);
    std::lock_guard lock(mu_);
    if (view_.TabAttention->count(key)) {
      auto copy = std::make_shared<TabAttentionMap>(*view_.TabAttention);
      copy->erase(key);
      view_.TabAttention = copy;
      commitLocked();
      ++removed;
    }
  }
  for (const auto& [key, target] : wanted) {
    if (tabU_.count(key)) continue;
    // The delivered tree is ignored; it only signals that the hub's cached tree should be counted
    // again. Key and target are captured by value because the wanted map ends with this call.
    tabU_[key] = hub_.WatchWorkspaceTreeFor(target.Host, target.Mux, [this, key, target](const TreePtr&) {
      bool changed = false;
      {
        std::lock_guard lock(mu_);
        if (closed_) return;
        changed = recountTabLocked(key, target.Host, target.Mux);
        if (changed) commitLocked();
      }
      if (changed) notify();
    });
  }
  for (int i = 0; i < removed; ++i) notify();
}

// Returns true only if the counts differ from the published ones or the key is new. The caller
// then commits, or lets a larger commit cover it.
bool Store::recountTabLocked(const std::string& key, const std::string& host, const std::string& mux) {
  TreePtr tree = hub_.CachedTree(host, mux);
  TreePtr prepared;
  const gw::WorkspaceTree* counted = nullptr;
  // The published tree can be counted only if it was prepared from this same object for this same
  // host and mux. Cached panes rule it out, since they would add to the counts.
  if (tree && tree == tree_.raw && view_.Tree && host == tree_.host && mux == tree_.mux &&
      tree_.paneCache.empty()) {
    // The active tree without inserted panes is this very preparation.
    counted = view_.Tree.get();
  } else if (tree) {
    prepared = prepareMemberLocked(tree, host, mux, nullptr);
    counted = prepared.get();
  }
  logic::HostAttentionCounts counts = logic::CountAttention(counted);
  auto it = view_.TabAttention->find(key);
  if (it != view_.TabAttention->end() && it->second == counts) return false;
  auto copy = std::make_shared<TabAttentionMap>(*view_.TabAttention);
  (*copy)[key] = counts;
  view_.TabAttention = copy;
  return true;
}

void Store::recountTabsLocked() {
  if (!view_.Tabs) return;
  for (const auto& t : view_.Tabs->Tabs)
    if (!logic::IsAllTab(t.get())) recountTabLocked(logic::TabKey(t->Host, t->Mux), t->Host, t->Mux);
}

// Watches servers once per host, not once per tab. With members (a, m1), (a, m2) and (b, m1) the
// targets are a with m1 and b with m1, because the first member of a host decides its mux.
void Store::reconcileDiscovery(bool allActive, const std::vector<AllHostsMember>& members) {
  std::vector<logic::HostTarget> targets;
  if (allActive) {
    for (const auto& m : members)
      if (std::none_of(targets.begin(), targets.end(), [&](const auto& t) { return t.Host == m.Host; }))
        targets.push_back({m.Host, m.Mux});
  } else {
    std::string h = hub_.ActiveHost();
    targets.push_back({h, hub_.MuxFor(h)});
  }
  std::string key;
  for (const auto& t : targets) key += t.Host + "|" + t.Mux + "\n";
  // An all-hosts view without members has an empty key, equal to the initial discK_, so discSet_
  // is needed to tell the first run from an unchanged one.
  if (discSet_ && key == discK_ && discU_.size() == targets.size()) return;
  discK_ = key;
  discSet_ = true;
  for (auto& [h, c] : discU_) drop(std::move(c));
  discU_.clear();
  {
    std::lock_guard lock(mu_);
    disc_.clear();
    discOrder_.clear();
    for (const auto& t : targets) discOrder_.push_back(t.Host);
    publishDiscoveryLocked();
    commitLocked();
  }
  notify();
  for (const auto& t : targets) {
    std::string host = t.Host;
    discU_[host] = hub_.WatchServersFor(t.Host, t.Mux, [this, host](const ServersMessage& msg) {
      {
        std::lock_guard lock(mu_);
        // A cancel can be deferred, so a watch may still deliver after the targets changed; hosts
        // outside the current order are ignored.
        if (closed_ || std::find(discOrder_.begin(), discOrder_.end(), host) == discOrder_.end()) return;
        disc_[host] = msg;
        publishDiscoveryLocked();
        commitLocked();
      }
      notify();
    });
  }
}

// Follows the order of the targets, not of arrival. A list stays null until some host reports one,
// and is present but empty if the hosts reported empty lists.
void Store::publishDiscoveryLocked() {
  std::shared_ptr<std::vector<HostServer>> servers;
  std::shared_ptr<std::vector<HostSimulator>> sims;
  for (const auto& host : discOrder_) {
    auto it = disc_.find(host);
    if (it == disc_.end()) continue;
    if (it->second.Servers) {
      if (!servers) servers = std::make_shared<std::vector<HostServer>>();
      for (const auto& s : *it->second.Servers) servers->push_back(HostServer{s, host});
    }
    if (it->second.Simulators) {
      if (!sims) sims = std::make_shared<std::vector<HostSimulator>>();
      for (const auto& s : *it->second.Simulators) sims->push_back(HostSimulator{s, host});
    }
  }
  view_.Servers = servers;
  view_.Simulators = sims;
}

void Store::reconcileUsage(bool allActive, const std::vector<AllHostsMember>& members) {
  std::string key = "active";
  if (allActive) {
    key = "all:";
    for (const auto& m : members) key += m.Host + "|" + m.Mux + "\n";
  }
  // In active mode the key names no host, so switching hosts keeps the one watch and its last
  // report.
  if (usageSet_ && key == usageK_) return;
  usageK_ = key;
  usageSet_ = true;
  for (auto& c : usageU_) drop(std::move(c));
  usageU_.clear();
  std::vector<std::pair<std::string, logic::HostTarget>> watches;
  if (allActive)
    for (const auto& m : members) watches.push_back({logic::TabKey(m.Host, m.Mux), {m.Host, m.Mux}});
  {
    std::lock_guard lock(mu_);
    usage_.clear();
    usageOrder_.clear();
    usageCache_.valid = false;
    if (allActive)
      for (const auto& [k, t] : watches) usageOrder_.push_back(k);
    else
      usageOrder_.push_back("active");
    commitLocked();
  }
  notify();
  auto deliver = [this](const std::string& k) {
    return [this, k](const HubUsageReport& r) {
      {
        std::lock_guard lock(mu_);
        if (closed_ || std::find(usageOrder_.begin(), usageOrder_.end(), k) == usageOrder_.end()) return;
        usage_[k] = r;
        usageCache_.valid = false;
        commitLocked();
      }
      notify();
    };
  };
  if (allActive)
    for (const auto& [k, t] : watches) usageU_.push_back(hub_.WatchUsageFor(t.Host, t.Mux, deliver(k)));
  else
    usageU_.push_back(hub_.WatchUsage(deliver("active")));
}

std::shared_ptr<const logic::UsageReport> Store::usageLocked() const {
  // The combination changes only with the reports or when one of its
  // accounts reaches the 72-hour limit, so it is kept until then.
  base::Time now = this->now();
  // A clock set back to before from also misses the cache, because accounts left out as too old
  // might count again.
  if (usageCache_.valid && !now.Before(usageCache_.from) && now.Before(usageCache_.until))
    return usageCache_.report;
  std::vector<logic::UsageReport> entries;
  std::vector<bool> present;
  entries.reserve(usageOrder_.size());
  // A far limit of about a hundred years, used when no account is due to expire.
  base::Time until = now.Add(std::chrono::hours(24 * 365 * 100));
  for (const auto& k : usageOrder_) {
    auto it = usage_.find(k);
    if (it == usage_.end()) continue;
    bool known = it->second.Known();
    entries.push_back(known ? logic::UsageReport{it->second.Accounts, it->second.Off} : logic::UsageReport{});
    present.push_back(known);
    if (it->second.Accounts)
      for (const auto& a : *it->second.Accounts) {
        base::Time expires = a.CapturedAt.Add(std::chrono::hours(72));
        // The nearest future expiry wins. For accounts captured at 0h and 1h, asked at 71h, until
        // is 72h; asked again at 72h, the first no longer counts and until becomes 73h. Accounts
        // without a capture time set no limit.
        if (!a.CapturedAt.IsZero() && expires.After(now) && expires.Before(until)) until = expires;
      }
  }
  std::shared_ptr<const logic::UsageReport> out;
  if (!entries.empty()) {
    std::vector<const logic::UsageReport*> list;
    // Pointers are taken only after entries is complete, so growth cannot move what they point at.
    // A report that is not known is passed as null, while a key without any report was skipped
    // above.
    for (size_t i = 0; i < entries.size(); ++i) list.push_back(present[i] ? &entries[i] : nullptr);
    if (auto r = logic::CombineUsageReports(list, now)) out = std::make_shared<const logic::UsageReport>(std::move(*r));
  }
  usageCache_ = {true, now, until, out};
  return out;
}

}  // namespace nadro::live
