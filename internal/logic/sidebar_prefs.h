// The navigation sidebar's preferences and display mode, kept in settings,
// and the rules that use them: quiet rows and the context figure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/callback_list.h"
#include "internal/logic/storage.h"
#include "internal/logic/tree.h"

namespace nadro::logic {

// The flags share one JSON object under the first key; the quiet time is plain decimal text under
// the second.
inline constexpr std::string_view kSidebarPrefsKey = "nadro.sidebar.prefs";
inline constexpr std::string_view kSidebarQuietAfterKey = "nadro.desktop.sidebarQuietAfter";
inline constexpr std::string_view kSidebarViewKey = "nadro.sidebar.view";

// The initial values are the defaults a user gets for anything not stored.
struct SidebarPrefs {
  bool ContextUsed = false;
  bool FlattenPanes = true;
  bool AutoSortAgents = false;
  bool AgentSubtitles = false;
  bool SortWorkspaces = false;
  bool MuxNames = false;
  // Read back from storage this is 0, 30, 60 or 240, and 0 turns quiet rows off.
  int64_t QuietAfterMinutes = 60;

  std::chrono::minutes QuietAfter() const { return std::chrono::minutes(QuietAfterMinutes); }
  bool operator==(const SidebarPrefs&) const = default;
};

// An empty optional means leave that setting as it is, so false and 0 can be set explicitly.
struct SidebarPrefsPatch {
  std::optional<bool> ContextUsed, FlattenPanes, AutoSortAgents, AgentSubtitles, SortWorkspaces, MuxNames;
  std::optional<int64_t> QuietAfterMinutes;
};

// present tells a missing key from stored text; when it is false the text is ignored.
SidebarPrefs ParseSidebarPrefs(std::string_view text, bool present);
int64_t ParseQuietAfter(std::string_view text, bool present);
int ContextPercent(bool used, double remaining);

using SidebarTime = std::chrono::system_clock::time_point;
// changedAt is the node's status time in Unix seconds.
bool QuietNode(std::string_view status, std::string_view agent, std::string_view sessionID, bool approx,
               SidebarTime now, std::chrono::milliseconds quietAfter, double changedAt);
// pane may be null, and then the child itself is judged.
bool QuietRow(const WorkspaceGroup& group, const WorkspaceChild& child, const WorkspacePane* pane,
              SidebarTime now, std::chrono::milliseconds quietAfter);
bool QuietTab(const WorkspaceGroup& group, const WorkspaceChild& child, SidebarTime now,
              std::chrono::milliseconds quietAfter);

// Holds the storage by reference, so the storage must outlive the store. The constructor reads
// without notifying.
class SidebarPrefsStore : public base::CallbackList<void()> {
 public:
  explicit SidebarPrefsStore(Storage& s) : s_(s) { read(); }
  SidebarPrefs Prefs() const { return prefs_; }
  void SetSidebarPrefs(const SidebarPrefsPatch& patch);
  // Listeners are called even when the values read are the same as before.
  void Reload() {
    read();
    Notify();
  }

 private:
  void read();
  Storage& s_;
  SidebarPrefs prefs_;
};

class SidebarModeStore : public base::CallbackList<void()> {
 public:
  explicit SidebarModeStore(Storage& s) : s_(s), mode_(read()) {}
  std::string Mode() const { return mode_; }
  void SetSidebarMode(std::string_view mode);
  void ToggleSidebarMode() { SetSidebarMode(mode_ == "agents" ? "workspaces" : "agents"); }
  void Reload() {
    mode_ = read();
    Notify();
  }

 private:
  std::string read() const;
  // Must stay declared above mode_: members are initialised in this order, and the read() that
  // fills mode_ uses s_.
  Storage& s_;
  std::string mode_;
};

}  // namespace nadro::logic
