// Host tabs: one tab per machine-and-multiplexer pair plus at most one All
// tab. Snapshots are immutable; every change is a reducer from a snapshot to
// a new one, and a reducer that changes nothing returns the very same
// snapshot (pointer identity).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/json/json.h"

namespace nadro::logic {

inline constexpr std::string_view kHostTabsKey = "nadro.hostTabs";
inline constexpr std::string_view kAllTabID = "all";
inline constexpr int kMaxRegularTabs = 9;
inline constexpr std::array<std::string_view, 11> TabColors = {
    "red", "orange", "yellow", "green", "teal", "cyan", "blue", "indigo", "purple", "pink", "slate"};

struct HostTab {
  std::string ID;
  std::string Kind;
  std::string Host;
  std::string Mux;
  std::string Path;
  std::string SeenMux;
  std::string Name;
  std::string Color;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("HostTab", json::Field("id", &HostTab::ID),
                        json::Field("kind", &HostTab::Kind, json::omitempty),
                        json::Field("host", &HostTab::Host), json::Field("mux", &HostTab::Mux),
                        json::Field("path", &HostTab::Path, json::omitempty),
                        json::Field("seenMux", &HostTab::SeenMux, json::omitempty),
                        json::Field("name", &HostTab::Name, json::omitempty),
                        json::Field("color", &HostTab::Color, json::omitempty));
  }
  bool operator==(const HostTab&) const = default;
};
using HostTabPtr = std::shared_ptr<const HostTab>;

struct HostTabsState {
  std::vector<HostTabPtr> Tabs;
  std::string ActiveID;
};
using HostTabsSnapshot = std::shared_ptr<const HostTabsState>;

HostTabsSnapshot EmptyHostTabs();
std::string TabKey(std::string_view host, std::string_view mux);
bool IsAllTab(const HostTab* tab);
HostTabPtr FindTab(const HostTabsState& state, std::string_view id);
int hostTabsIndex(const std::vector<HostTabPtr>& tabs, std::string_view id);
int hostTabsRegularCount(const std::vector<HostTabPtr>& tabs);
std::pair<std::string, std::string> hostTabsSplitKey(std::string_view key);
bool IsTabColor(std::string_view color);

// The persisted form: {"tabs": [...], "activeId": id or null}.
std::optional<std::string> MarshalHostTabs(const HostTabsState& state);
HostTabsSnapshot ParseHostTabs(const base::json::Value& value);

std::pair<HostTabsSnapshot, HostTabPtr> OpenTab(const HostTabsSnapshot& s, std::string_view host,
                                                std::string_view mux);
std::pair<HostTabsSnapshot, HostTabPtr> OpenAllTab(const HostTabsSnapshot& s, std::string_view host,
                                                   std::string_view mux);
std::pair<HostTabsSnapshot, HostTabPtr> ViewAllTab(const HostTabsSnapshot& s, std::string_view host,
                                                   std::string_view mux);
std::pair<HostTabsSnapshot, HostTabPtr> CloseTab(const HostTabsSnapshot& s, std::string_view id);
HostTabsSnapshot MoveTab(const HostTabsSnapshot& s, std::string_view id, int index);
HostTabsSnapshot RecordTabPath(const HostTabsSnapshot& s, std::string_view id, std::string_view path);
HostTabsSnapshot RecordTabSeenMux(const HostTabsSnapshot& s, std::string_view id, std::string_view mux);
HostTabsSnapshot NameTab(const HostTabsSnapshot& s, std::string_view id, std::string_view name);
HostTabsSnapshot ColorTab(const HostTabsSnapshot& s, std::string_view id, std::string_view color);

}  // namespace nadro::logic

#include <functional>
#include <map>
#include <mutex>

#include "base/callback_list.h"
#include "internal/logic/storage.h"

namespace nadro::logic {

struct HostTarget {
  std::string Host;
  std::string Mux;
  bool operator==(const HostTarget&) const = default;
};

struct HostSwitchGate {
  bool OK = true;
  std::string Reason;
  std::string Version;
  std::string Detail;
  bool operator==(const HostSwitchGate&) const = default;
};

class HostTabsGateway {
 public:
  virtual ~HostTabsGateway() = default;
  virtual std::string ActiveHost() = 0;
  virtual std::string ActiveMux() = 0;
  virtual std::string ActiveMuxFor(const std::string& host) = 0;
  // Checks host before a switch to it; ends early, refused, once ctx is done.
  virtual HostSwitchGate GuardHostSwitch(const std::string& host, const base::Context& ctx) = 0;
  virtual bool HasWarmEventsConnection(const std::string& host, const std::string& mux) = 0;
  virtual void ReleaseEventsConnection(const std::string& host, const std::string& mux) = 0;
  virtual void SelectHost(const std::string& host) = 0;
  virtual void SetActiveMuxFor(const std::string& host, const std::string& mux) = 0;
  virtual void SwitchToHost(const std::string& host, const std::string& route) = 0;
};

class TabNavigator {
 public:
  virtual ~TabNavigator() = default;
  virtual void AfterUnmount() = 0;
  virtual void Invalidate() = 0;
  virtual void Navigate(const std::string& route) = 0;
};

// The tab list of the window. Every change applies a reducer to the snapshot
// current at commit time, under the mutex: a change computed from an older
// snapshot (a background adoption racing a user's close or move) is re-applied
// to the newer one instead of overwriting it.
class HostTabs {
 public:
  using Reducer = std::function<HostTabsSnapshot(const HostTabsSnapshot&)>;

  HostTabs(Storage& storage, HostTabsGateway& gw);

  HostTabsSnapshot State() const;
  std::function<void()> Subscribe(std::function<void()> fn) { return listeners_.Subscribe(std::move(fn)); }
  bool IsAllTabActive() const;
  HostTarget TargetForHost(const std::string& host);

  // Makes the gateway's current host and multiplexer a tab and activates it.
  // Given a SwitchSerial, only while no switch has begun or ended since it
  // and none is under way: a switch commits before it moves the gateway, so
  // what was read from the gateway meanwhile may be the tab it left, even
  // when the switch has come back to the tab that was active before.
  HostTabPtr AdoptCurrentTab(std::optional<uint64_t> whileSerial = std::nullopt);
  // Changes with every change of the active tab and at both ends of every
  // switch.
  uint64_t SwitchSerial() const;
  void AdoptTab(const HostTarget& target);
  void RecordActiveTabPath(const std::string& route);
  // Given whileActive, only on that tab, and only while it is active.
  void RecordActiveTabSeenMux(const std::string& mux, const std::optional<std::string>& whileActive = std::nullopt);
  void MoveTabTo(const std::string& id, int index);
  void MoveGroupTo(const std::string& host, int index);
  void MoveTabInGroupTo(const std::string& id, int index);
  void SetHostColor(const std::string& host, const std::string& color);
  void SetTabName(const std::string& id, const std::string& name);
  void SetTabColor(const std::string& id, const std::string& color);

  // The switches. Each checks the target host first (unless its events
  // connection is warm); once ctx is done the check ends and the switch is
  // refused without changing anything, so a caller going away need not wait
  // for a slow host.
  HostSwitchGate ActivateTab(const std::string& id, const base::Context& ctx = base::Context::Background());
  HostSwitchGate OpenTabAndActivate(const HostTarget& target,
                                    const base::Context& ctx = base::Context::Background());
  HostSwitchGate OpenAllTabAndActivate(const base::Context& ctx = base::Context::Background());
  HostSwitchGate ViewInAllTab(const HostTarget& target, const std::string& route,
                              std::function<bool()> check = nullptr,
                              const base::Context& ctx = base::Context::Background());
  HostSwitchGate CloseTabAndActivate(const std::string& id, const base::Context& ctx = base::Context::Background());
  HostSwitchGate CloseHostAndActivate(const std::string& host,
                                      const base::Context& ctx = base::Context::Background());

  std::function<bool()> BeginAllJump();
  std::function<void()> RegisterTabResourceRelease(std::function<void(const std::string&)> fn);
  std::function<void()> RegisterTabSwitching(std::shared_ptr<TabNavigator> navigator,
                                             std::vector<std::function<void()>> resetHooks);
  bool Switching() const;
  std::function<void()> SubscribeSwitching(std::function<void()> fn) {
    return switchListeners_.Subscribe(std::move(fn));
  }

 private:
  // Applies reducer to the current snapshot and commits the regrouped result;
  // returns the committed (or unchanged current) snapshot.
  HostTabsSnapshot commit(const Reducer& reducer);
  HostSwitchGate reloadInto(const HostTab& tab, const Reducer& reducer, const std::string& route,
                            const std::function<bool()>& guard, const base::Context& ctx);
  void setSwitching(bool on);

  mutable std::mutex mu_;
  Storage& storage_;
  HostTabsGateway& gw_;
  HostTabsSnapshot state_;
  uint64_t allJumpSerial_ = 0;
  uint64_t switchSerial_ = 0;
  int switchesMoving_ = 0;  // switches between their commit and the gateway's move
  base::CallbackList<void()> listeners_;
  uint64_t releaseNext_ = 0;
  std::map<uint64_t, std::function<void(const std::string&)>> releasers_;
  std::shared_ptr<TabNavigator> navigator_;
  std::vector<std::function<void()>> resetHooks_;
  bool switching_ = false;
  base::CallbackList<void()> switchListeners_;
};

}  // namespace nadro::logic
