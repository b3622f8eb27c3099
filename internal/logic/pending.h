// What sits between the user's edits of the workspace tree and the daemon's
// view of it: optimistic renames and moves laid over each tree the daemon
// sends, the request bodies of the tree operations per multiplexer kind,
// and the worktree rules.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/logic/tree.h"

namespace nadro::logic {

struct PendingRename {
  std::string Base;
  std::string Label;
  bool operator==(const PendingRename&) const = default;
};
using PendingRenames = std::unordered_map<std::string, PendingRename>;

struct PendingMove {
  std::vector<std::string> BaseIDs;
  std::vector<std::string> MovedIDs;
};

struct WorkspaceFocusBody {
  std::string WorkspaceID, TabID, Session, Window, PaneID;
  bool AllowParentFallback = false;
  bool operator==(const WorkspaceFocusBody&) const = default;
};

struct WorkspaceCloseBody {
  std::string WorkspaceID, TabID, Session, Window, PaneID;
  bool operator==(const WorkspaceCloseBody&) const = default;
};

struct WorkspaceCreateBody {
  std::string WorkspaceID, TabID, Session, Window, PaneID;
  std::string Cwd, Label, Direction;
  double Ratio = 0;
  std::string Agent;
  bool operator==(const WorkspaceCreateBody&) const = default;
};

struct WorkspaceLaunchBody : WorkspaceCloseBody {
  std::string Agent;
  bool operator==(const WorkspaceLaunchBody&) const = default;
};

struct WorkspaceRenameBody : WorkspaceCloseBody {
  std::string Label;
  bool operator==(const WorkspaceRenameBody&) const = default;
};

struct WorkspaceMoveBody {
  std::string WorkspaceID, TabID, Session, Window;
  int64_t Index = 0;
  bool operator==(const WorkspaceMoveBody&) const = default;
};

// Shared handle to a group list so "the same list when nothing changes" is
// a pointer comparison.
using GroupList = std::shared_ptr<const std::vector<WorkspaceGroup>>;

GroupList ApplyPendingRenames(const GroupList& groups, const PendingRenames& pending);
// Returns nullopt when nothing is dropped (keep the table as it is).
std::optional<PendingRenames> PrunePendingRenames(const std::vector<WorkspaceGroup>& groups,
                                                  const PendingRenames& pending);

// The list in the order of a pending move, or nullopt when the move does not
// apply to it (the caller keeps its list).
template <typename T>
std::optional<std::vector<T>> ApplyPendingMove(const std::vector<T>& list,
                                               const std::function<std::string(const T&)>& idOf,
                                               const PendingMove* move) {
  if (!move || list.size() != move->BaseIDs.size()) return std::nullopt;
  for (size_t i = 0; i < list.size(); ++i)
    if (idOf(list[i]) != move->BaseIDs[i]) return std::nullopt;
  std::vector<T> out;
  out.reserve(move->MovedIDs.size());
  for (const auto& id : move->MovedIDs) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return idOf(e) == id; });
    if (it == list.end()) return std::nullopt;
    out.push_back(*it);
  }
  return out;
}

// Moves list[index] to the gap (0..size, clamped); nullopt when nothing moves.
template <typename T>
std::optional<std::vector<T>> MoveGap(const std::vector<T>& list, int64_t index, int64_t gap) {
  const auto n = static_cast<int64_t>(list.size());
  if (index < 0 || index >= n) return std::nullopt;
  gap = std::clamp<int64_t>(gap, 0, n);
  if (gap == index || gap == index + 1) return std::nullopt;
  std::vector<T> out = list;
  T moved = std::move(out[static_cast<size_t>(index)]);
  out.erase(out.begin() + index);
  int64_t at = index < gap ? gap - 1 : gap;
  out.insert(out.begin() + at, std::move(moved));
  return out;
}

// The window part of a tmux window id: the id without the session name and
// one separator, or empty when the id is not longer than the group id.
std::string TmuxWindowPart(const WorkspaceGroup& group, const WorkspaceChild& child);

std::optional<WorkspaceFocusBody> WorkspaceFocusBodyFor(std::string_view kind,
                                                        const WorkspaceGroup& group,
                                                        const WorkspaceChild* child,
                                                        const WorkspacePane* pane);
std::optional<WorkspaceCloseBody> WorkspaceCloseBodyFor(std::string_view kind,
                                                        const WorkspaceGroup& group,
                                                        const WorkspaceChild* child,
                                                        const WorkspacePane* pane);
std::optional<WorkspaceCreateBody> WorkspaceCreatePaneBody(std::string_view kind,
                                                           const WorkspaceGroup& group,
                                                           const WorkspaceChild* child,
                                                           const WorkspacePane* pane);
std::optional<WorkspaceLaunchBody> WorkspaceLaunchBodyFor(std::string_view kind,
                                                          const WorkspaceGroup& group,
                                                          const WorkspaceChild* child,
                                                          const WorkspacePane* pane,
                                                          std::string_view agent);
std::optional<WorkspaceRenameBody> WorkspaceRenameBodyFor(std::string_view kind,
                                                          const WorkspaceGroup& group,
                                                          const WorkspaceChild* child,
                                                          const WorkspacePane* pane,
                                                          std::string_view label);
std::optional<WorkspaceMoveBody> WorkspaceMoveBodyFor(std::string_view kind,
                                                      const WorkspaceGroup& group,
                                                      const WorkspaceChild* child, int64_t index);

bool CanCreateWorktree(std::string_view kind, const WorkspaceCapabilities* caps,
                       const WorkspaceGroup& group, bool fromDaemon);
std::string WorktreeBranchPathSlug(std::string_view branch);
std::string WorktreeCheckoutPath(std::string_view base, std::string_view repoFolder,
                                 std::string_view branch);

}  // namespace nadro::logic
