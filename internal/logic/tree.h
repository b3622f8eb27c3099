// Pure functions over one multiplexer's workspace tree: allowed operations,
// the sidebar outline and its order, agent status sections, node lookups and
// the windows whose pane lists the live store watches. Nothing here keeps
// state or modifies the tree: results point into the tree they were given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hook/gatewayapi/events.h"

namespace nadro::logic {

using WorkspaceTree = hook::gatewayapi::WorkspaceTree;
using WorkspaceGroup = hook::gatewayapi::WorkspaceGroup;
using WorkspaceChild = hook::gatewayapi::WorkspaceChild;
using WorkspacePane = hook::gatewayapi::WorkspacePane;
using WorkspaceCapabilities = hook::gatewayapi::WorkspaceCapabilities;

// Priority of a status word: "blocked" 4, "done" 3, "working" 2, "idle" 1,
// anything else 0.
int StatusPriority(std::string_view status);

struct WorkspaceOutlineEntry {
  const WorkspaceGroup* Group = nullptr;
  std::vector<const WorkspaceGroup*> LinkedWorktrees;
};

struct WorkspaceStatusRow {
  const WorkspaceGroup* Group = nullptr;
  const WorkspaceChild* Child = nullptr;
  const WorkspacePane* Pane = nullptr;  // null for a window row
};

using WorkspaceSections = std::unordered_map<std::string, std::vector<WorkspaceStatusRow>>;

struct HeldStatusRow {
  std::string Key;  // group id "/" window id "/" pane id (empty for a window)
  std::string Status;
};

struct WorkMark {
  std::string Status;
  bool Read = false;
  double At = 0;
  bool operator==(const WorkMark&) const = default;
};

using WorkMarks = std::unordered_map<std::string, WorkMark>;
using HeldTimes = std::unordered_map<std::string, double>;

struct WorkspaceNodeRef {
  const WorkspaceGroup* Group = nullptr;
  const WorkspaceChild* Child = nullptr;
  const WorkspacePane* Pane = nullptr;  // null for a window node

  const std::string& NodeID() const { return Pane ? Pane->ID : Child->ID; }
  const std::string& NodeAgent() const { return Pane ? Pane->Agent : Child->Agent; }
  const std::string& NodeSessionID() const { return Pane ? Pane->SessionID : Child->SessionID; }
};

struct LiveAgentSendTarget {
  std::string Pane;
  std::string Tab;
  bool operator==(const LiveAgentSendTarget&) const = default;
};

struct ChatFollowTarget {
  std::string View;
  std::string Node;
  std::string Source;
  std::string Session;
  bool operator==(const ChatFollowTarget&) const = default;
};

struct WorkspacePaneTarget {
  std::string GroupID;
  std::string ChildID;
  bool operator==(const WorkspacePaneTarget&) const = default;
};

// The operations a multiplexer kind allows when its tree names none.
const std::vector<std::string>& DefaultMutations(std::string_view kind);
// The allowed operations: the capabilities' list when present (even
// empty), else the kind's defaults.
const std::vector<std::string>& MutationList(const WorkspaceCapabilities* caps,
                                             std::string_view kind);

bool TreeAllows(const WorkspaceTree* tree, std::string_view op);

std::vector<WorkspaceOutlineEntry> BuildWorkspaceOutline(const std::vector<WorkspaceGroup>& groups);

struct WorkTimesResult {
  WorkMarks Marks;
  HeldTimes Held;
};
WorkTimesResult WorkspaceWorkTimes(const WorkspaceTree& tree, const WorkMarks& previous);

std::vector<WorkspaceOutlineEntry> SortWorkspaceOutline(std::vector<WorkspaceOutlineEntry> entries,
                                                        const HeldTimes& held);

struct AttentionCounts {
  int Working = 0;
  int Blocked = 0;
  int Done = 0;
  bool operator==(const AttentionCounts&) const = default;
};
AttentionCounts SummarizeWorkspaceAttention(const WorkspaceGroup& group,
                                            const std::vector<const WorkspaceGroup*>& linked);

std::vector<WorkspaceStatusRow> WorkspaceAgentRows(const WorkspaceGroup& group, bool autoSort);

// Recency order of two status rows: a positive status time goes before a
// non-positive one, later times first, then the larger fallback.
int CompareStatusRecency(double aTime, double aFallback, double bTime, double bFallback);
int CompareStatusRows(const WorkspaceStatusRow& a, const WorkspaceStatusRow& b);

WorkspaceSections BuildStatusSections(const std::vector<WorkspaceGroup>& groups,
                                      const HeldStatusRow* held);

std::optional<WorkspaceNodeRef> FindNodeByID(const WorkspaceTree* tree, std::string_view id);
std::optional<WorkspaceNodeRef> FindNodeBySession(const WorkspaceTree* tree, std::string_view session);
std::optional<WorkspaceNodeRef> FirstPaneNode(const WorkspaceTree* tree);
std::optional<WorkspaceNodeRef> FindFocusedNode(const WorkspaceTree* tree);

std::string TmuxAttachSessionForNode(const WorkspaceTree& tree, std::string_view nodeID);

std::optional<LiveAgentSendTarget> LiveAgentSendTargetFor(const WorkspaceTree* tree,
                                                          std::string_view nodeID,
                                                          std::string_view agent,
                                                          std::string_view sessionID);

std::optional<ChatFollowTarget> ChatSessionFollowTarget(const WorkspaceTree* tree,
                                                        std::string_view nodeID,
                                                        std::string_view source,
                                                        std::string_view currentSession);

std::vector<WorkspacePaneTarget> WorkspacePaneTargets(
    const WorkspaceTree* tree, const std::unordered_map<std::string, std::string>& watches);

}  // namespace nadro::logic
