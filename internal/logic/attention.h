// The attention overlay: rewrites the agent statuses of a freshly received
// workspace tree so that an agent that finished while nobody looked shows
// "done" until the user views it, and a "done" the user has seen shows
// "idle". Both facts persist in settings for seven days.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/callback_list.h"
#include "internal/logic/storage.h"
#include "internal/logic/tree.h"

namespace nadro::logic {

inline constexpr std::string_view kAttentionKey = "nadro.attention.v1";
inline constexpr std::string_view kAttentionSeenKey = "nadro.attention.seen.v1";
inline constexpr std::string_view kAttentionLastViewedKey = "nadro.attention.lastViewed.v1";
// Marks older than this many milliseconds are forgotten.
inline constexpr double kAttentionTTLMillis = 604800000.0;

struct AttentionDeps {
  std::function<std::string()> ActiveHost;
  std::function<std::string()> ActiveMux;
  std::function<std::string(const std::string&)> ActiveMuxFor;
  std::function<bool()> WindowAttended;
  base::Clock* Clock = &base::RealClock();  // its wall clock dates the marks
};

struct SavedAttention {
  double Order = 0;
  double At = 0;
  static constexpr auto JsonMembers() {
    return base::json::Fields("SavedAttention", base::json::Field("order", &SavedAttention::Order),
                              base::json::Field("at", &SavedAttention::At));
  }
  bool operator==(const SavedAttention&) const = default;
};
using SavedAttentionMap = std::map<std::string, SavedAttention>;

struct HostAttentionCounts {
  int Working = 0;
  int Blocked = 0;
  int Done = 0;
  bool operator==(const HostAttentionCounts&) const = default;
};

std::string MigrateAttentionKey(std::string_view key);
std::string AttnKeyFor(std::string_view host, std::string_view mux, std::string_view id);
// Pane count above 1 with the panes listed: the panes count, not the window.
bool AllHostsUsePanes(const WorkspaceChild& child);
HostAttentionCounts CountAttention(const WorkspaceTree* tree);

// Reads one persisted table, dropping malformed and expired members.
SavedAttentionMap LoadAttentionTable(const KV& kv, std::string_view key, double now);

// Not locked: its owner calls every operation under its own mutex.
class AttentionStore {
 public:
  AttentionStore(Storage& s, AttentionDeps deps);

  WorkspaceTree& ApplyAttentionOverlay(WorkspaceTree& tree);
  WorkspaceTree& ApplyAttentionOverlayHost(WorkspaceTree& tree, const std::string& host);
  WorkspaceTree& ApplyAttentionOverlayMux(WorkspaceTree& tree, const std::string& host,
                                          const std::string& mux);

  void MarkAttentionSeen(const std::vector<std::string>& ids);
  std::function<void()> OnAttentionOverlayChange(std::function<void()> fn) {
    return listeners_.Subscribe(std::move(fn));
  }
  void WindowAttentionChanged() { listeners_.Notify(); }

 private:
  struct Pass;
  void OverlayNode(Pass& p, const std::string& id, const std::string& agent,
                   const std::string& session, uint64_t order, std::string& status);

  Storage& s_;
  AttentionDeps deps_;
  std::unordered_set<std::string> viewedIDs_;
  std::unordered_map<std::string, std::string> prevStatus_;
  base::CallbackList<void()> listeners_;
};

}  // namespace nadro::logic
