/*
 * Keeps the list of host tabs, stores it, and carries out switches between tabs. The free
 * functions are reducers that take an immutable snapshot and return a new one, or the same pointer
 * when nothing changes. HostTabs runs them through commit, which swaps the snapshot under the
 * mutex, writes it to storage, and after unlocking releases what closed tabs held and notifies
 * listeners. Methods that switch first compute the target tab from the current snapshot, then hand
 * reloadInto a reducer that repeats the work on whatever snapshot is current at commit. reloadInto
 * checks the host, commits, and then moves the gateway and the navigator.
 */
#include "internal/logic/host_tabs.h"

#include <unordered_set>

#include "base/ascii.h"
#include "base/scope_exit.h"
#include "internal/logic/tab_groups.h"

#include <algorithm>

namespace nadro::logic {

namespace json = base::json;

namespace {

// Each call allocates a new state, which commit sees as a change by its pointer. A reducer with
// nothing to change must therefore return its input and not an equal copy.
HostTabsSnapshot Make(std::vector<HostTabPtr> tabs, std::string active) {
  return std::make_shared<const HostTabsState>(HostTabsState{std::move(tabs), std::move(active)});
}


// Copies the one tab, lets change edit the copy, and swaps it into a new list that shares the
// other tabs by pointer. If the id is unknown or change returns false, the copy is dropped and the
// input snapshot comes back.
template <typename F>
HostTabsSnapshot ReplaceTab(const HostTabsSnapshot& s, std::string_view id, F change) {
  int i = hostTabsIndex(s->Tabs, id);
  if (i < 0) return s;
  HostTab copy = *s->Tabs[static_cast<size_t>(i)];
  if (!change(copy)) return s;
  std::vector<HostTabPtr> tabs = s->Tabs;
  tabs[static_cast<size_t>(i)] = std::make_shared<const HostTab>(std::move(copy));
  return Make(std::move(tabs), s->ActiveID);
}

}  // namespace

HostTabsSnapshot EmptyHostTabs() { return Make({}, ""); }

// The key doubles as the ID of a regular tab: host "devbox" with "tmux" gives "devbox|tmux", and
// an empty host gives "|tmux".
std::string TabKey(std::string_view host, std::string_view mux) {
  std::string k(host);
  k += '|';
  k += mux;
  return k;
}

bool IsAllTab(const HostTab* tab) { return tab && tab->Kind == "all"; }

int hostTabsIndex(const std::vector<HostTabPtr>& tabs, std::string_view id) {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i]->ID == id) return static_cast<int>(i);
  return -1;
}

// The returned pointer shares ownership, so the tab stays readable after a later commit has
// replaced the list. An unknown id gives null.
HostTabPtr FindTab(const HostTabsState& state, std::string_view id) {
  int i = hostTabsIndex(state.Tabs, id);
  return i < 0 ? nullptr : state.Tabs[static_cast<size_t>(i)];
}

// The All tab is left out because kMaxRegularTabs limits regular tabs alone.
int hostTabsRegularCount(const std::vector<HostTabPtr>& tabs) {
  int n = 0;
  for (const auto& t : tabs)
    if (!IsAllTab(t.get())) ++n;
  return n;
}

// Undoes TabKey by cutting at the first bar: "a|b|c" gives "a" and "b|c". A key without a bar is
// taken as a host with an empty mux.
std::pair<std::string, std::string> hostTabsSplitKey(std::string_view key) {
  size_t i = key.find('|');
  if (i == std::string_view::npos) return {std::string(key), ""};
  return {std::string(key.substr(0, i)), std::string(key.substr(i + 1))};
}

bool IsTabColor(std::string_view color) {
  return std::find(TabColors.begin(), TabColors.end(), color) != TabColors.end();
}

// Each tab is marshalled to text and parsed back to get a JSON value that fits into the array. One
// failing tab fails the whole list, and commit then leaves the previously stored text in place.
std::optional<std::string> MarshalHostTabs(const HostTabsState& state) {
  json::Value::Array tabs;
  for (const auto& t : state.Tabs) {
    auto text = json::Marshal(*t);
    if (!text.ok()) return std::nullopt;
    auto v = json::Parse(*text);
    if (!v.ok()) return std::nullopt;
    tabs.push_back(std::move(*v));
  }
  json::Value obj = json::Value::MakeObject(
      {{"tabs", json::Value::MakeArray(std::move(tabs))},
       {"activeId", state.ActiveID.empty() ? json::Value::Null() : json::Value::String(state.ActiveID)}});
  auto text = json::Marshal(obj);
  if (!text.ok()) return std::nullopt;
  return *text;
}

// Tolerates damaged input: a wrong outer shape gives the empty state, while a bad entry is skipped
// and the rest still loads. Every tab built here satisfies the same rules that the reducers keep.
HostTabsSnapshot ParseHostTabs(const json::Value& value) {
  if (!value.is_object()) return EmptyHostTabs();
  const json::Value* arr = value.Find("tabs");
  if (!arr || !arr->is_array()) return EmptyHostTabs();
  std::vector<HostTabPtr> tabs;
  int regular = 0;
  // The pointer refers into the JSON value and is null for a missing member or one that is not a
  // string. An empty string is still a hit, which matters for host and mux, where empty is
  // allowed.
  auto str = [](const json::Value& o, std::string_view k) -> const std::string* {
    const json::Value* v = o.Find(k);
    return v && v->is_string() ? &v->string() : nullptr;
  };
  for (const auto& e : arr->array()) {
    if (!e.is_object()) continue;
    const std::string* host = str(e, "host");
    const std::string* mux = str(e, "mux");
    if (!host || !mux) continue;
    const std::string* kind = str(e, "kind");
    const bool all = kind && *kind == "all";
    HostTab t;
    // The ID is rebuilt from host and mux and a stored "id" is ignored, so an ID cannot disagree
    // with the pair it stands for. Of two entries with the same ID the first one wins.
    t.ID = all ? std::string(kAllTabID) : TabKey(*host, *mux);
    if (hostTabsIndex(tabs, t.ID) >= 0) continue;
    // Skips instead of ending the loop, because an All tab may still follow the ninth regular one.
    if (!all && regular >= kMaxRegularTabs) continue;
    t.Host = *host;
    t.Mux = *mux;
    if (all) t.Kind = "all";
    // "/session/" is itself nine characters long, so the bare prefix is the shortest path
    // accepted. Anything else leaves Path empty, and reloadInto then uses its default route.
    if (const std::string* p = str(e, "path"); p && p->size() >= 9 && p->rfind("/session/", 0) == 0)
      t.Path = *p;
    if (const std::string* sm = str(e, "seenMux"); sm && !sm->empty() && t.Mux.empty()) t.SeenMux = *sm;
    if (!all) {
      if (const std::string* n = str(e, "name")) t.Name = base::TrimAsciiSpace(*n);
      if (const std::string* c = str(e, "color"); c && IsTabColor(*c)) t.Color = *c;
      ++regular;
    }
    tabs.push_back(std::make_shared<const HostTab>(std::move(t)));
  }
  std::string active;
  // Compared with the rebuilt IDs, so ActiveID is either empty or names a tab that was kept.
  if (const std::string* a = str(value, "activeId"); a && hostTabsIndex(tabs, *a) >= 0) active = *a;
  return Make(std::move(tabs), std::move(active));
}

// Activates the tab of this pair, adding it at the end if it is missing. The input snapshot comes
// back when that tab is already active, which OpenTabAndActivate reads as nothing to do.
std::pair<HostTabsSnapshot, HostTabPtr> OpenTab(const HostTabsSnapshot& s, std::string_view host,
                                                std::string_view mux) {
  std::string id = TabKey(host, mux);
  if (auto t = FindTab(*s, id)) {
    if (s->ActiveID == id) return {s, t};
    return {Make(s->Tabs, id), t};
  }
  auto tab = std::make_shared<const HostTab>(HostTab{id, "", std::string(host), std::string(mux), "", "", "", ""});
  std::vector<HostTabPtr> tabs = s->Tabs;
  // Makes room by dropping the first regular tab that is not active. With nine regular tabs and
  // the first one active, the second goes; with the All tab active, the first goes.
  if (hostTabsRegularCount(tabs) >= kMaxRegularTabs) {
    int victim = -1, firstRegular = -1;
    for (size_t i = 0; i < tabs.size(); ++i) {
      if (IsAllTab(tabs[i].get())) continue;
      if (firstRegular < 0) firstRegular = static_cast<int>(i);
      if (tabs[i]->ID != s->ActiveID) {
        victim = static_cast<int>(i);
        break;
      }
    }
    if (victim < 0) victim = firstRegular;
    if (victim >= 0) tabs.erase(tabs.begin() + victim);
  }
  tabs.push_back(tab);
  return {Make(std::move(tabs), id), tab};
}

// An existing All tab is activated with the host and mux it already has; the arguments count only
// when the tab has to be created. A new one goes to the front of the list.
std::pair<HostTabsSnapshot, HostTabPtr> OpenAllTab(const HostTabsSnapshot& s, std::string_view host,
                                                   std::string_view mux) {
  if (auto t = FindTab(*s, kAllTabID)) {
    if (s->ActiveID == kAllTabID) return {s, t};
    return {Make(s->Tabs, std::string(kAllTabID)), t};
  }
  auto tab = std::make_shared<const HostTab>(
      HostTab{std::string(kAllTabID), "all", std::string(host), std::string(mux), "", "", "", ""});
  std::vector<HostTabPtr> tabs;
  tabs.reserve(s->Tabs.size() + 1);
  tabs.push_back(tab);
  tabs.insert(tabs.end(), s->Tabs.begin(), s->Tabs.end());
  return {Make(std::move(tabs), std::string(kAllTabID)), tab};
}

// Points the All tab at another pair without activating it, except when it is missing and
// OpenAllTab creates it. The rebuilt tab keeps its ID and position but starts without Path and
// SeenMux, which were recorded while it showed the former pair.
std::pair<HostTabsSnapshot, HostTabPtr> ViewAllTab(const HostTabsSnapshot& s, std::string_view host,
                                                   std::string_view mux) {
  int i = hostTabsIndex(s->Tabs, kAllTabID);
  if (i < 0) return OpenAllTab(s, host, mux);
  const auto& cur = s->Tabs[static_cast<size_t>(i)];
  if (cur->Host == host && cur->Mux == mux) return {s, cur};
  auto tab = std::make_shared<const HostTab>(
      HostTab{std::string(kAllTabID), "all", std::string(host), std::string(mux), "", "", "", ""});
  std::vector<HostTabPtr> tabs = s->Tabs;
  tabs[static_cast<size_t>(i)] = tab;
  return {Make(std::move(tabs), s->ActiveID), tab};
}

// The second result is the tab to activate, and it is null unless the active tab was closed. The
// last remaining tab cannot be closed; the snapshot then comes back unchanged.
std::pair<HostTabsSnapshot, HostTabPtr> CloseTab(const HostTabsSnapshot& s, std::string_view id) {
  int i = hostTabsIndex(s->Tabs, id);
  if (i < 0 || s->Tabs.size() <= 1) return {s, nullptr};
  std::vector<HostTabPtr> tabs = s->Tabs;
  tabs.erase(tabs.begin() + i);
  if (s->ActiveID != id) return {Make(std::move(tabs), s->ActiveID), nullptr};
  // Takes the left neighbour, or the new first tab if the first was closed. From a, b, c, closing
  // b selects a, and closing a selects b.
  HostTabPtr next = tabs[static_cast<size_t>(std::max(i - 1, 0))];
  return {Make(std::move(tabs), next->ID), next};
}

// The index is the position the tab ends up at, counted after its removal: moving a to 2 in a, b,
// c erases it and inserts it behind c. Values outside the list are clamped to its ends.
HostTabsSnapshot MoveTab(const HostTabsSnapshot& s, std::string_view id, int index) {
  int i = hostTabsIndex(s->Tabs, id);
  if (i < 0) return s;
  index = std::clamp(index, 0, static_cast<int>(s->Tabs.size()) - 1);
  if (index == i) return s;
  std::vector<HostTabPtr> tabs = s->Tabs;
  HostTabPtr t = tabs[static_cast<size_t>(i)];
  tabs.erase(tabs.begin() + i);
  tabs.insert(tabs.begin() + index, std::move(t));
  return Make(std::move(tabs), s->ActiveID);
}

HostTabsSnapshot RecordTabPath(const HostTabsSnapshot& s, std::string_view id, std::string_view path) {
  return ReplaceTab(s, id, [&](HostTab& t) {
    if (t.Path == path) return false;
    t.Path = path;
    return true;
  });
}

// Applies just to tabs whose own Mux is empty, the same condition under which ParseHostTabs reads
// the value back.
HostTabsSnapshot RecordTabSeenMux(const HostTabsSnapshot& s, std::string_view id, std::string_view mux) {
  return ReplaceTab(s, id, [&](HostTab& t) {
    if (!t.Mux.empty() || t.SeenMux == mux) return false;
    t.SeenMux = mux;
    return true;
  });
}

// Trimmed before the comparison, so a name that differs in outer spaces alone is no change. A
// blank name clears the stored one.
HostTabsSnapshot NameTab(const HostTabsSnapshot& s, std::string_view id, std::string_view name) {
  std::string trimmed = base::TrimAsciiSpace(name);
  return ReplaceTab(s, id, [&](HostTab& t) {
    if (IsAllTab(&t) || t.Name == trimmed) return false;
    t.Name = trimmed;
    return true;
  });
}

// An empty color removes the color, so it has to pass although IsTabColor rejects it.
HostTabsSnapshot ColorTab(const HostTabsSnapshot& s, std::string_view id, std::string_view color) {
  if (!color.empty() && !IsTabColor(color)) return s;
  return ReplaceTab(s, id, [&](HostTab& t) {
    if (IsAllTab(&t) || t.Color == color) return false;
    t.Color = color;
    return true;
  });
}

}  // namespace nadro::logic

namespace nadro::logic {

namespace {
constexpr std::string_view kDefaultRoute = "/session/main?view=chat";
}

// Text that is missing, empty or not valid JSON leaves the empty state from the initializer. The
// loaded state is not written back; storage is next written by a commit that changes something.
HostTabs::HostTabs(Storage& storage, HostTabsGateway& gw)
    : storage_(storage), gw_(gw), state_(EmptyHostTabs()) {
  auto [text, ok] = storage_.Get(kHostTabsKey);
  if (ok && !text.empty())
    if (auto v = json::Parse(text); v.ok()) state_ = ParseHostTabs(*v);
}

// The lock covers just the copy of the pointer. The snapshot itself is immutable, so callers read
// it without the lock and may hold one that is already outdated.
HostTabsSnapshot HostTabs::State() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

bool HostTabs::IsAllTabActive() const { return State()->ActiveID == kAllTabID; }

HostTarget HostTabs::TargetForHost(const std::string& host) { return {host, gw_.ActiveMuxFor(host)}; }

// The reducer runs with mu_ held, and std::mutex is not recursive, so it must not call State or
// any other locking method. In return it may read guarded fields directly, as the one in
// AdoptCurrentTab does.
HostTabsSnapshot HostTabs::commit(const Reducer& reducer) {
  HostTabsSnapshot old, next;
  std::vector<HostTabPtr> removed;
  std::vector<std::string> dropped;
  std::vector<std::function<void(const std::string&)>> releasers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = state_;
    next = GroupByHost(reducer(old));
    if (next == old) return old;
    // IDs and pairs are tracked apart because the All tab can show the same pair as a regular tab.
    // If "devbox|tmux" is closed while All shows that pair, the tab counts as removed but its
    // connection is kept. If All moves to another pair, the reverse can happen.
    std::unordered_set<std::string> ids, pairs;
    for (const auto& t : next->Tabs) {
      ids.insert(t->ID);
      pairs.insert(TabKey(t->Host, t->Mux));
    }
    // Lists a dropped pair once, even if a regular tab and the All tab both had it.
    std::unordered_set<std::string> seen;
    for (const auto& t : old->Tabs) {
      if (!ids.count(t->ID)) removed.push_back(t);
      std::string key = TabKey(t->Host, t->Mux);
      if (!pairs.count(key) && seen.insert(key).second) dropped.push_back(key);
    }
    // Invalidates the check handed out by BeginAllJump and any serial a caller holds for
    // AdoptCurrentTab.
    if (old->ActiveID != next->ActiveID) ++allJumpSerial_, ++switchSerial_;
    state_ = next;
    // Written under the lock so that concurrent commits reach the storage in
    // the order they were made: the stored tabs are always the latest ones.
    if (auto text = MarshalHostTabs(*next)) storage_.Set(kHostTabsKey, *text);
    // Copied so that the callbacks run after the lock is gone; one that called back into HostTabs
    // would otherwise deadlock.
    for (const auto& [id, fn] : releasers_) releasers.push_back(fn);
  }
  // From here the new state is already visible through State. Connections are released first, then
  // the resources of removed tabs, and listeners are told last.
  for (const auto& key : dropped) {
    auto [host, mux] = hostTabsSplitKey(key);
    gw_.ReleaseEventsConnection(host, mux);
  }
  for (const auto& t : removed)
    for (const auto& fn : releasers) fn(t->ID);
  listeners_.Notify();
  return next;
}

// Notifies after unlocking, so that a listener can call Switching.
void HostTabs::setSwitching(bool on) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    switching_ = on;
  }
  switchListeners_.Notify();
}

bool HostTabs::Switching() const {
  std::lock_guard<std::mutex> lock(mu_);
  return switching_;
}

// Runs a switch in a fixed order: host check, cancellation, guard, commit, then the gateway and
// navigator. Everything that can refuse comes before the commit, so a refused switch leaves tabs,
// storage and gateway as they were.
HostSwitchGate HostTabs::reloadInto(const HostTab& tab, const Reducer& reducer, const std::string& route,
                                    const std::function<bool()>& guard, const base::Context& ctx) {
  HostSwitchGate gate;
  // A warm connection replaces the check; the gate then keeps its default, which is OK.
  if (!gw_.HasWarmEventsConnection(tab.Host, tab.Mux)) gate = gw_.GuardHostSwitch(tab.Host, ctx);
  if (!gate.OK) return gate;
  // A caller that gave up meanwhile gets no switch.
  if (ctx.Done()) return HostSwitchGate{false, "unreachable", "", ""};
  // The guard runs after the host check, which may have taken a while. A guard that says no gives
  // a default gate, so the caller sees OK although nothing was switched.
  if (guard && !guard()) return HostSwitchGate{};
  {
    // Marks the stretch in which the tab list and the gateway may disagree. The serial changes at
    // both ends, and switchesMoving_ stays above zero in between, which also stops an adoption
    // whose serial was read during the switch.
    std::lock_guard<std::mutex> lock(mu_);
    ++switchSerial_, ++switchesMoving_;
  }
  base::ScopeExit moved([this] {
    std::lock_guard<std::mutex> lock(mu_);
    ++switchSerial_, --switchesMoving_;
  });
  commit(reducer);
  gw_.SetActiveMuxFor(tab.Host, tab.Mux);
  // An explicit route comes first, then the path last recorded for the tab, then the default.
  std::string r = !route.empty() ? route : !tab.Path.empty() ? tab.Path : std::string(kDefaultRoute);
  std::shared_ptr<TabNavigator> nav;
  std::vector<std::function<void()>> hooks;
  {
    // The copies let the hooks and the navigator run unlocked, and the shared pointer keeps the
    // navigator alive if it is unregistered during the switch.
    std::lock_guard<std::mutex> lock(mu_);
    nav = navigator_;
    hooks = resetHooks_;
  }
  // Without a navigator the gateway does the whole switch, route included, and the reset hooks do
  // not run.
  if (!nav) {
    gw_.SwitchToHost(tab.Host, r);
    return gate;
  }
  setSwitching(true);
  base::ScopeExit clear([this] { setSwitching(false); });
  // The host is selected after AfterUnmount returns and before the hooks run, so the hooks reset
  // against the new host. Navigation comes last, once they are done.
  nav->AfterUnmount();
  gw_.SelectHost(tab.Host);
  for (const auto& h : hooks)
    if (h) h();
  nav->Navigate(r);
  nav->Invalidate();
  return gate;
}

uint64_t HostTabs::SwitchSerial() const {
  std::lock_guard<std::mutex> lock(mu_);
  return switchSerial_;
}

// With the All tab active the gateway's pair is shown in that tab; otherwise it gets a regular
// tab. Returns null when the serial no longer holds. A switch between two tabs raises the serial
// three times, at its start, in commit and at its end, so a 4 read before it has become 7
// afterwards.
HostTabPtr HostTabs::AdoptCurrentTab(std::optional<uint64_t> whileSerial) {
  const std::string host = gw_.ActiveHost(), mux = gw_.ActiveMux();
  HostTabPtr tab;
  // The reducer runs under the lock that guards the serial.
  commit([&](const HostTabsSnapshot& s) {
    if (whileSerial && (switchSerial_ != *whileSerial || switchesMoving_ > 0)) return s;
    auto r = s->ActiveID == kAllTabID ? ViewAllTab(s, host, mux) : OpenTab(s, host, mux);
    tab = r.second;
    return r.first;
  });
  return tab;
}

void HostTabs::AdoptTab(const HostTarget& t) {
  commit([&](const HostTabsSnapshot& s) { return OpenTab(s, t.Host, t.Mux).first; });
}

// The active ID is read inside the reducer, so the path goes to the tab active at commit time.
// With no active tab nothing is recorded.
void HostTabs::RecordActiveTabPath(const std::string& route) {
  commit([&](const HostTabsSnapshot& s) {
    return s->ActiveID.empty() ? s : RecordTabPath(s, s->ActiveID, route);
  });
}

void HostTabs::RecordActiveTabSeenMux(const std::string& mux, const std::optional<std::string>& whileActive) {
  // An empty mux carries no information and must not overwrite one seen earlier.
  if (mux.empty()) return;
  commit([&](const HostTabsSnapshot& s) {
    if (whileActive && s->ActiveID != *whileActive) return s;
    return s->ActiveID.empty() ? s : RecordTabSeenMux(s, s->ActiveID, mux);
  });
}

// The index refers to the whole list. Since commit groups the result by host, the tab may end up
// elsewhere.
void HostTabs::MoveTabTo(const std::string& id, int index) {
  commit([&](const HostTabsSnapshot& s) { return MoveTab(s, id, index); });
}
void HostTabs::MoveGroupTo(const std::string& host, int index) {
  commit([&](const HostTabsSnapshot& s) { return MoveGroup(s, host, index); });
}
void HostTabs::MoveTabInGroupTo(const std::string& id, int index) {
  commit([&](const HostTabsSnapshot& s) { return MoveTabInGroup(s, id, index); });
}
void HostTabs::SetHostColor(const std::string& host, const std::string& color) {
  commit([&](const HostTabsSnapshot& s) { return ColorHost(s, host, color).first; });
}
void HostTabs::SetTabName(const std::string& id, const std::string& name) {
  commit([&](const HostTabsSnapshot& s) { return NameTab(s, id, name); });
}
void HostTabs::SetTabColor(const std::string& id, const std::string& color) {
  commit([&](const HostTabsSnapshot& s) { return ColorTab(s, id, color); });
}

HostSwitchGate HostTabs::ActivateTab(const std::string& id, const base::Context& ctx) {
  auto s = State();
  auto tab = FindTab(*s, id);
  // An unknown or already active tab is no refusal: the default gate is OK and no host is checked.
  if (!tab || s->ActiveID == id) return {};
  return reloadInto(*tab, [id](const HostTabsSnapshot& cur) {
    // Looked up again because the tab may have been closed during the host check. Setting the ID
    // regardless would leave ActiveID naming no tab.
    if (!FindTab(*cur, id) || cur->ActiveID == id) return cur;
    return std::make_shared<const HostTabsState>(HostTabsState{cur->Tabs, id});
  }, "", nullptr, ctx);
}

HostSwitchGate HostTabs::OpenTabAndActivate(const HostTarget& t, const base::Context& ctx) {
  auto s = State();
  // This first run finds the target tab and tells whether anything would change; its snapshot is
  // discarded. The reducer below opens the tab again on the snapshot current at commit.
  auto [next, tab] = OpenTab(s, t.Host, t.Mux);
  if (next == s) return {};
  return reloadInto(*tab, [t](const HostTabsSnapshot& cur) { return OpenTab(cur, t.Host, t.Mux).first; },
                    "", nullptr, ctx);
}

HostSwitchGate HostTabs::OpenAllTabAndActivate(const base::Context& ctx) {
  const std::string host = gw_.ActiveHost(), mux = gw_.ActiveMux();
  auto s = State();
  auto [next, all] = OpenAllTab(s, host, mux);
  if (next == s) return {};
  // A new All tab has no path yet, so it takes over the path of the tab being left. If that is
  // empty too, reloadInto picks the default route.
  std::string route = all->Path;
  if (route.empty())
    if (auto prev = FindTab(*s, s->ActiveID)) route = prev->Path;
  return reloadInto(*all, [host, mux](const HostTabsSnapshot& cur) { return OpenAllTab(cur, host, mux).first; },
                    route, nullptr, ctx);
}

HostSwitchGate HostTabs::ViewInAllTab(const HostTarget& t, const std::string& route,
                                      std::function<bool()> check, const base::Context& ctx) {
  if (!check) check = [] { return true; };
  if (!check()) return {};
  auto s = State();
  auto [next, all] = ViewAllTab(s, t.Host, t.Mux);
  std::shared_ptr<TabNavigator> nav;
  {
    std::lock_guard<std::mutex> lock(mu_);
    nav = navigator_;
  }
  // The All tab already shows this pair, so moving within the page is enough and neither the host
  // check nor a commit is needed.
  if (next == s && nav) {
    nav->Navigate(route);
    return {};
  }
  auto reducer = [t](const HostTabsSnapshot& cur) { return ViewAllTab(cur, t.Host, t.Mux).first; };
  // Asked again after the host check, so a user who has left the All tab meanwhile is not pulled
  // to another host.
  return reloadInto(*all, reducer, route, [this, check] { return IsAllTabActive() && check(); }, ctx);
}

// Distinguishes three cases: the active tab closes and a neighbour takes over, the active All tab
// shows the pair being closed, or no switch is needed. In the first two the closing is part of the
// switch's reducer, so if the host check refuses, the tab stays open.
HostSwitchGate HostTabs::CloseTabAndActivate(const std::string& id, const base::Context& ctx) {
  auto s = State();
  auto closed = FindTab(*s, id);
  auto [next, activate] = CloseTab(s, id);
  if (next == s) return {};
  auto closeReducer = [id](const HostTabsSnapshot& cur) { return CloseTab(cur, id).first; };
  if (activate) {
    return reloadInto(*activate, [id, act = activate->ID](const HostTabsSnapshot& cur) {
      auto c = CloseTab(cur, id).first;
      // If the chosen neighbour has gone in the meantime, the result of CloseTab stands with its
      // own choice of active tab.
      if (!FindTab(*c, act)) return c;
      return std::make_shared<const HostTabsState>(HostTabsState{c->Tabs, act});
    }, "", nullptr, ctx);
  }
  auto all = FindTab(*next, kAllTabID);
  // The All tab would go on showing the pair just closed, so it moves to the empty host. A closed
  // tab that is itself on the empty host is excluded, since there is nowhere else to move to.
  if (s->ActiveID == kAllTabID && all && closed && all->Host == closed->Host && all->Mux == closed->Mux &&
      !closed->Host.empty()) {
    const std::string mux = gw_.ActiveMuxFor("");
    auto local = ViewAllTab(next, "", mux).second;
    return reloadInto(*local, [id, mux](const HostTabsSnapshot& cur) {
      return ViewAllTab(CloseTab(cur, id).first, "", mux).first;
    }, "", nullptr, ctx);
  }
  commit(closeReducer);
  return {};
}

// Follows the same three cases as CloseTabAndActivate, but compares the All tab by host alone,
// whatever multiplexer it shows.
HostSwitchGate HostTabs::CloseHostAndActivate(const std::string& host, const base::Context& ctx) {
  auto s = State();
  auto [next, activate] = CloseHost(s, host);
  if (next == s) return {};
  if (activate) {
    return reloadInto(*activate, [host, act = activate->ID](const HostTabsSnapshot& cur) {
      auto c = CloseHost(cur, host).first;
      if (!FindTab(*c, act)) return c;
      return std::make_shared<const HostTabsState>(HostTabsState{c->Tabs, act});
    }, "", nullptr, ctx);
  }
  auto all = FindTab(*next, kAllTabID);
  if (s->ActiveID == kAllTabID && all && all->Host == host && !host.empty()) {
    const std::string mux = gw_.ActiveMuxFor("");
    auto local = ViewAllTab(next, "", mux).second;
    return reloadInto(*local, [host, mux](const HostTabsSnapshot& cur) {
      return ViewAllTab(CloseHost(cur, host).first, "", mux).first;
    }, "", nullptr, ctx);
  }
  commit([host](const HostTabsSnapshot& cur) { return CloseHost(cur, host).first; });
  return {};
}

// The returned check holds until another jump begins or the active tab changes. It captures this,
// so it must not outlive the HostTabs.
std::function<bool()> HostTabs::BeginAllJump() {
  uint64_t n;
  {
    std::lock_guard<std::mutex> lock(mu_);
    n = ++allJumpSerial_;
  }
  return [this, n] {
    std::lock_guard<std::mutex> lock(mu_);
    return allJumpSerial_ == n;
  };
}

// The returned function unregisters the callback, and calling it twice is harmless since ids are
// not reused. A commit that has already copied the list may still call the callback once after
// that.
std::function<void()> HostTabs::RegisterTabResourceRelease(std::function<void(const std::string&)> fn) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = releaseNext_++;
    releasers_.emplace(id, std::move(fn));
  }
  return [this, id] {
    std::lock_guard<std::mutex> lock(mu_);
    releasers_.erase(id);
  };
}

std::function<void()> HostTabs::RegisterTabSwitching(std::shared_ptr<TabNavigator> navigator,
                                                     std::vector<std::function<void()>> resetHooks) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    navigator_ = navigator;
    resetHooks_ = std::move(resetHooks);
  }
  // The weak pointer keeps the returned function from prolonging the navigator's life. Comparing
  // it with the current one matters when a newer navigator has registered: a late unregistration
  // of the old one must not remove it.
  std::weak_ptr<TabNavigator> weak = navigator;
  return [this, weak] {
    std::lock_guard<std::mutex> lock(mu_);
    if (navigator_ && navigator_ == weak.lock()) navigator_.reset();
  };
}

}  // namespace nadro::logic
