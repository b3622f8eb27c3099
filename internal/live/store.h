// The live store: the application's one listenable picture of what runs on
// the hosts. Its snapshot types are in view.h; screens include that, never
// this. It registers watches on the event hub, folds every delivery
// into an immutable View with a revision raised by one per committed change,
// and notifies its listeners outside its locks. Screens take a Snapshot when
// they build. It owns the attention store, the sound engine and the host
// tabs (for which it is the gateway), and keeps the per-host settings.
//
// Locks: the configuration lock (cfgMu_) guards the set of watches; the data
// lock (mu_) guards the view and all cached data; the nickname cache has a
// lock of its own. Order: cfgMu_, then mu_, then the hub's and the tree
// cache's locks for short reads. mu_ is never held while a watch is
// registered or cancelled, while a hub operation that runs effects is called
// or while listeners run; delivery callbacks take only mu_.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/thread_pool.h"
#include "base/time.h"
#include "hook/gatewayapi/events.h"
#include "hook/gatewayapi/requests.h"
#include "internal/gateway/client.h"
#include "internal/gateway/transcripts.h"
#include "internal/live/hub.h"
#include "internal/live/view.h"
#include "internal/logic/agent_names.h"
#include "internal/logic/all_rows.h"
#include "internal/logic/attention.h"
#include "internal/logic/doctor.h"
#include "internal/logic/host_tabs.h"
#include "internal/logic/host_target.h"
#include "base/callback_list.h"
#include "internal/logic/sound.h"
#include "internal/logic/storage.h"
#include "internal/logic/usage.h"

namespace nadro::live {

struct Deps {
  std::optional<gateway::Client> Client;  // absent: the default local client
  live::Hub* Hub = nullptr;               // required
  logic::Storage* Settings = nullptr;     // required
  gateway::TranscriptSessions* Transcripts = nullptr;  // releases a closed tab's sessions
  logic::SoundPlayer* Player = nullptr;
  std::function<bool()> Focused;  // absent: always attended
  base::Clock* Clock = &base::RealClock();  // its wall clock: usage ages, attention marks
};

// Settings keys of the host preferences.
inline constexpr std::string_view kActiveHostKey = "nadro.activeHost";
inline constexpr std::string_view kActiveMuxKey = "nadro.activeMux";
inline constexpr std::string_view kHostNamesKey = "nadro.hostNames";
inline constexpr std::string_view kHostIconsKey = "nadro.hostIcons";
inline constexpr std::string_view kRecentHostsKey = "nadro.recentHosts";
inline constexpr std::string_view kLocalHostnameKey = "nadro.localHostname";
inline constexpr std::string_view kHostTransportsKey = "nadro.desktop.hostTransports";
inline constexpr std::string_view kTivraUseServerIPKey = "nadro.desktop.tivraUseServerIP";
inline constexpr std::string_view kTivraEnrollmentsKey = "nadro.desktop.tivraEnrollments";
inline constexpr int kMaxRecentHosts = 8;

// Pure helpers of the store, exposed for tests.
TreePtr cloneTree(const TreePtr& tree);
gw::AgentWatchStatus mergeAgentStatus(const std::optional<gw::AgentWatchStatus>& previous,
                                      const gw::AgentWatchStatus& next);
std::optional<gw::PendingPrompt> asPendingPrompt(const base::json::RawMessage& raw);

class Store final : public logic::HostTabsGateway {
 public:
  explicit Store(Deps deps);
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void Start();
  void Close();
  std::function<void()> Subscribe(std::function<void()> fn) { return listeners_.Subscribe(std::move(fn)); }
  View Snapshot() const;

  logic::HostTabs& Tabs() { return *tabs_; }
  const gateway::Client& Client() const { return client_; }
  // The multiplexers the daemon of host reports: the store's client aimed
  // at host (empty: the local daemon), GET "/v1/muxes".
  base::Result<std::vector<gw::MuxOption>> Muxes(const std::string& host, const base::Context& ctx) const;
  logic::SoundEngine& Sound() { return *sound_; }
  std::vector<std::function<void()>> TabResets();
  void RetryNow() { hub_.RetryNow(); }
  void SetViewed(const std::vector<std::string>& ids);
  void WindowAttentionChanged();

  // Tabs, watchers and discovery.
  void SetAllHostsWanted(bool wanted);

  // Tree and watched agent.
  void ExpandChild(const std::string& groupID, const std::string& windowID);
  void WatchSession(const std::string& source, const std::string& sessionID);
  void SetTerminalSurface(bool shown);

  // Host settings.
  std::shared_ptr<const logic::HostNames> HostNicknames();
  std::string HostNickname(const std::string& host);
  void SetHostNickname(const std::string& host, const std::string& name);
  std::string HostIcon(const std::string& host);
  void SetHostIcon(const std::string& host, const std::string& icon);
  std::string LocalMachineName();
  std::string LocalHostname();
  void RememberLocalHostname(const std::string& name);
  std::vector<std::string> RecentHosts();
  void AddHost(const std::string& host) { rememberHost(host); }
  void ForgetHost(const std::string& host);
  void RenameHost(const std::string& oldHost, const std::string& newHost);
  std::string HostTransport(const std::string& host);
  void SetHostTransport(const std::string& host, const std::string& transport);
  bool TivraUseServerIP(const std::string& host);
  void SetTivraUseServerIP(const std::string& host, bool on);
  std::pair<logic::TivraEnrollment, bool> TivraEnrollment(const std::string& host);
  void SaveTivraEnrollment(const std::string& host, const logic::TivraEnrollment& e);
  void ForgetTivraEnrollment(const std::string& host);

  // The tabs gateway.
  std::string ActiveHost() override { return hub_.ActiveHost(); }
  std::string ActiveMux() override { return ActiveMuxFor(hub_.ActiveHost()); }
  std::string ActiveMuxFor(const std::string& host) override;
  logic::HostSwitchGate GuardHostSwitch(const std::string& host, const base::Context& ctx) override;
  bool HasWarmEventsConnection(const std::string& host, const std::string& mux) override;
  void ReleaseEventsConnection(const std::string& host, const std::string& mux) override;
  void SelectHost(const std::string& host) override { selectHost(host); }
  void SetActiveMuxFor(const std::string& host, const std::string& mux) override;
  void SwitchToHost(const std::string& host, const std::string& route) override;

  // Waits for the store's background tasks started so far (tests, shutdown).
  void WaitIdle();

 private:
  struct treeState {
    TreePtr raw;
    std::string host, mux;
    uint64_t rev = 0;
    std::unordered_map<std::string, std::string> subscribed;  // window id -> group id
    std::unordered_map<std::string, std::vector<gw::WorkspacePane>> paneCache;
    void reset() {
      raw.reset();
      ++rev;
      subscribed.clear();
      paneCache.clear();
    }
  };
  struct memberState {
    HubHealth health = HubHealth::Reconnecting;
    TreePtr tree;
  };
  using PaneCache = std::unordered_map<std::string, std::vector<gw::WorkspacePane>>;
  struct allState {
    std::optional<std::vector<logic::AllHostsMember>> members;
    std::unordered_map<std::string, memberState> state;
    logic::RecencyState recency;
    std::unordered_map<std::string, PaneCache> paneCaches;
    std::unordered_map<std::string, uint64_t> paneRevs;
    uint64_t gen = 0;
    void revBump() { ++gen; }
  };
  struct hostNamesCache {
    std::mutex mu;
    std::optional<std::string> raw;
    std::shared_ptr<const logic::HostNames> names;
  };

  // Holds the configuration lock. Listener calls made meanwhile on the
  // holding thread (commits, and deliveries the hub replays while a watch is
  // registered) are deferred until the lock is released, so no listener
  // ever runs under a lock of the store and a listener may call any
  // operation of the store.
  class CfgLock {
   public:
    explicit CfgLock(Store& s);
    ~CfgLock();
    CfgLock(const CfgLock&) = delete;
    CfgLock& operator=(const CfgLock&) = delete;

   private:
    Store& s_;
  };

  // Commit protocol.
  void update(const std::function<bool(View&)>& step);
  void commitLocked() { ++view_.Rev; }
  void notify();
  // Cancels a subscription; under the configuration lock, once the lock is
  // released, because a cancel waits for a delivery in progress on another
  // thread and that delivery may be waiting for the lock.
  void drop(Cancel c);
  std::pair<base::Context, base::CancelFunc> ctx() const;
  void go(std::function<void()> task);
  base::Time now() const;

  void refreshForwards();
  bool reoverlayLocked();

  // Tabs, watchers, discovery, usage.
  void selectHost(const std::string& host);
  void onTabsChanged();
  void reconcileLocked();
  void reconcileTabWatchers(const logic::HostTabsState& state);
  bool recountTabLocked(const std::string& key, const std::string& host, const std::string& mux);
  void recountTabsLocked();
  void reconcileDiscovery(bool allActive, const std::vector<logic::AllHostsMember>& members);
  void publishDiscoveryLocked();
  void reconcileUsage(bool allActive, const std::vector<logic::AllHostsMember>& members);
  std::shared_ptr<const logic::UsageReport> usageLocked() const;

  // Tree and agent.
  TreePtr prepareTreeLocked(const TreePtr& tree);
  void ingestTree(const TreePtr& tree);
  void fetchPanes(std::string host, std::string mux, uint64_t rev, TreePtr tree,
                  std::vector<logic::WorkspacePaneTarget> targets);
  void onAgentFrame(const std::string& key, const std::string& source, const std::string& session,
                    const gw::AgentWatchStatus& status);

  // All hosts.
  void reconcileAllHosts(const std::optional<std::vector<logic::AllHostsMember>>& members);
  TreePtr prepareMemberLocked(const TreePtr& tree, const std::string& host, const std::string& mux,
                              const PaneCache* cache);
  void reprepareAllLocked();
  void onMemberHealth(uint64_t gen, const logic::AllHostsMember& m, HubHealth health);
  void onMemberTree(uint64_t gen, const logic::AllHostsMember& m, const TreePtr& tree);
  void publishMemberLocked(const std::string& key, const logic::AllHostsMember& m, const TreePtr& tree);
  void publishAllLocked();

  // Host settings.
  std::string storedActiveHost();
  void setStoredActiveHost(const std::string& host);
  std::string storedMuxFor(const std::string& host);
  void rememberHost(const std::string& host);
  void saveRecentHosts(const std::vector<std::string>& hosts);
  void moveHostNickname(const std::string& oldHost, const std::string& newHost);
  void moveHostIcon(const std::string& oldHost, const std::string& newHost);
  void moveHostTransport(const std::string& oldHost, const std::string& newHost);
  std::map<std::string, bool> tivraServerIPHosts();
  template <class T>
  void saveJSON(std::string_view key, const T& value);

  Deps deps_;
  gateway::Client client_;
  Hub& hub_;
  logic::Storage& kv_;
  hostNamesCache hostNames_;
  std::recursive_mutex settingsMu_;  // serialises read-modify-write of host settings keys
  std::unique_ptr<logic::AttentionStore> attention_;
  std::unique_ptr<logic::SoundEngine> sound_;
  std::unique_ptr<logic::HostTabs> tabs_;
  base::CallbackList<void()> listeners_;

  mutable std::mutex cfgMu_;
  std::atomic<std::thread::id> cfgOwner_{};
  int pendingNotifies_ = 0;  // by the cfgMu_ holder only
  std::vector<Cancel> pendingCancels_;  // by the cfgMu_ holder only
  std::vector<Cancel> base_;
  Cancel agentU_, ctxU_;
  std::map<std::string, Cancel> tabU_;
  std::map<std::string, Cancel> discU_;
  std::string discK_;
  bool discSet_ = false;
  std::vector<Cancel> usageU_;
  std::string usageK_;
  bool usageSet_ = false;
  std::vector<Cancel> allU_;
  std::string allK_;
  bool allSet_ = false;

  mutable std::mutex mu_;
  View view_;
  treeState tree_;
  std::string agentKey_;
  std::optional<gw::AgentWatchStatus> agentRaw_;
  std::map<std::string, ServersMessage> disc_;
  std::vector<std::string> discOrder_;
  std::map<std::string, HubUsageReport> usage_;
  std::vector<std::string> usageOrder_;
  struct usageCache {
    bool valid = false;
    base::Time from, until;  // the combination holds for now in [from, until)
    std::shared_ptr<const logic::UsageReport> report;
  };
  mutable usageCache usageCache_;
  bool allWanted_ = false;
  allState all_;
  bool closed_ = false;

  base::Context root_;
  base::CancelFunc stop_;
  // Background fetches; declared last, so destroyed (and joined) first.
  base::ThreadPool tasks_{4};
};

}  // namespace nadro::live
