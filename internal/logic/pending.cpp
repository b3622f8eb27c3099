#include "internal/logic/pending.h"

#include <memory>

namespace nadro::logic {

namespace {

bool Renamed(const PendingRenames& pending, const std::string& id, const std::string& label,
             std::string& out) {
  auto it = pending.find(id);
  if (it == pending.end() || it->second.Base != label) return false;
  out = it->second.Label;
  return true;
}

}  // namespace

GroupList ApplyPendingRenames(const GroupList& groups, const PendingRenames& pending) {
  if (pending.empty() || !groups) return groups;
  std::shared_ptr<std::vector<WorkspaceGroup>> copy;
  std::string label;
  for (size_t gi = 0; gi < groups->size(); ++gi) {
    const WorkspaceGroup& g = (*groups)[gi];
    std::optional<std::vector<WorkspaceChild>> children;
    if (g.Children) {
      for (size_t ci = 0; ci < g.Children->size(); ++ci) {
        const WorkspaceChild& c = (*g.Children)[ci];
        std::optional<std::vector<WorkspacePane>> panes;
        if (c.Panes) {
          for (size_t pi = 0; pi < c.Panes->size(); ++pi) {
            const WorkspacePane& p = (*c.Panes)[pi];
            if (!Renamed(pending, p.ID, p.Label, label)) continue;
            if (!panes) panes = *c.Panes;
            (*panes)[pi].Label = label;
          }
        }
        bool childRenamed = Renamed(pending, c.ID, c.Label, label);
        if (!childRenamed && !panes) continue;
        if (!children) children = *g.Children;
        WorkspaceChild& nc = (*children)[ci];
        if (childRenamed) nc.Label = label;
        if (panes) nc.Panes = std::move(panes);
      }
    }
    bool groupRenamed = Renamed(pending, g.ID, g.Label, label);
    if (!groupRenamed && !children) continue;
    if (!copy) copy = std::make_shared<std::vector<WorkspaceGroup>>(*groups);
    WorkspaceGroup& ng = (*copy)[gi];
    if (groupRenamed) ng.Label = label;
    if (children) ng.Children = std::move(children);
  }
  if (!copy) return groups;
  return copy;
}

std::optional<PendingRenames> PrunePendingRenames(const std::vector<WorkspaceGroup>& groups,
                                                  const PendingRenames& pending) {
  if (pending.empty()) return std::nullopt;
  std::unordered_map<std::string_view, std::string_view> labels;
  for (const auto& g : groups) {
    labels.emplace(g.ID, g.Label);
    if (!g.Children) continue;
    for (const auto& c : *g.Children) {
      labels.emplace(c.ID, c.Label);
      if (!c.Panes) continue;
      for (const auto& p : *c.Panes) labels.emplace(p.ID, p.Label);
    }
  }
  PendingRenames kept;
  for (const auto& [id, r] : pending) {
    auto it = labels.find(id);
    if (it != labels.end() && it->second == r.Base) kept.emplace(id, r);
  }
  if (kept.size() == pending.size()) return std::nullopt;
  return kept;
}

std::string TmuxWindowPart(const WorkspaceGroup& group, const WorkspaceChild& child) {
  if (child.ID.size() <= group.ID.size()) return "";
  return child.ID.substr(group.ID.size() + 1);
}

namespace {

template <typename B>
void Generic(B& b, const WorkspaceGroup& g, const WorkspaceChild* c, const WorkspacePane* p) {
  b.WorkspaceID = g.ID;
  if (c) b.TabID = c->ID;
  if (p) b.PaneID = p->ID;
}

}  // namespace

std::optional<WorkspaceFocusBody> WorkspaceFocusBodyFor(std::string_view kind,
                                                        const WorkspaceGroup& group,
                                                        const WorkspaceChild* child,
                                                        const WorkspacePane* pane) {
  if (kind.empty()) return std::nullopt;
  WorkspaceFocusBody b;
  if (kind == "tmux") {
    b.Session = group.ID;
    if (child) b.Window = TmuxWindowPart(group, *child);
    if (pane) b.PaneID = pane->ID;
  } else {
    Generic(b, group, child, pane);
  }
  b.AllowParentFallback = true;
  return b;
}

std::optional<WorkspaceCloseBody> WorkspaceCloseBodyFor(std::string_view kind,
                                                        const WorkspaceGroup& group,
                                                        const WorkspaceChild* child,
                                                        const WorkspacePane* pane) {
  if (kind.empty()) return std::nullopt;
  WorkspaceCloseBody b;
  if (kind == "tmux") {
    if (pane) {
      b.PaneID = pane->ID;
    } else {
      b.Session = group.ID;
      if (child) b.Window = TmuxWindowPart(group, *child);
    }
  } else if (kind == "herdr") {
    if (pane) b.PaneID = pane->ID;
    else if (child) b.TabID = child->ID;
    else b.WorkspaceID = group.ID;
  } else {
    Generic(b, group, child, pane);
  }
  return b;
}

std::optional<WorkspaceCreateBody> WorkspaceCreatePaneBody(std::string_view kind,
                                                           const WorkspaceGroup& group,
                                                           const WorkspaceChild* child,
                                                           const WorkspacePane* pane) {
  if (kind.empty()) return std::nullopt;
  WorkspaceCreateBody b;
  if (kind == "tmux") {
    if (pane) {
      b.PaneID = pane->ID;
    } else {
      if (!child) return std::nullopt;
      b.Session = group.ID;
      b.Window = TmuxWindowPart(group, *child);
    }
  } else if (kind == "herdr") {
    if (pane) {
      b.PaneID = pane->ID;
    } else {
      if (!child) return std::nullopt;
      b.TabID = child->ID;
    }
  } else {
    Generic(b, group, child, pane);
  }
  return b;
}

std::optional<WorkspaceLaunchBody> WorkspaceLaunchBodyFor(std::string_view kind,
                                                          const WorkspaceGroup& group,
                                                          const WorkspaceChild* child,
                                                          const WorkspacePane* pane,
                                                          std::string_view agent) {
  auto close = WorkspaceCloseBodyFor(kind, group, child, pane);
  if (!close) return std::nullopt;
  WorkspaceLaunchBody b;
  static_cast<WorkspaceCloseBody&>(b) = *close;
  b.Agent = agent;
  return b;
}

std::optional<WorkspaceRenameBody> WorkspaceRenameBodyFor(std::string_view kind,
                                                          const WorkspaceGroup& group,
                                                          const WorkspaceChild* child,
                                                          const WorkspacePane* pane,
                                                          std::string_view label) {
  auto close = WorkspaceCloseBodyFor(kind, group, child, pane);
  if (!close) return std::nullopt;
  WorkspaceRenameBody b;
  static_cast<WorkspaceCloseBody&>(b) = *close;
  b.Label = label;
  return b;
}

std::optional<WorkspaceMoveBody> WorkspaceMoveBodyFor(std::string_view kind,
                                                      const WorkspaceGroup& group,
                                                      const WorkspaceChild* child, int64_t index) {
  if (kind.empty()) return std::nullopt;
  WorkspaceMoveBody b;
  b.Index = index;
  if (kind == "tmux") {
    if (!child) return std::nullopt;
    b.Session = group.ID;
    b.Window = TmuxWindowPart(group, *child);
  } else if (kind == "herdr") {
    if (child) b.TabID = child->ID;
    else b.WorkspaceID = group.ID;
  } else {
    b.WorkspaceID = group.ID;
    if (child) b.TabID = child->ID;
  }
  return b;
}

bool CanCreateWorktree(std::string_view kind, const WorkspaceCapabilities* caps,
                       const WorkspaceGroup& group, bool fromDaemon) {
  const auto& list = MutationList(caps, kind);
  if (std::find(list.begin(), list.end(), "worktree") == list.end()) return false;
  if (!fromDaemon) return false;
  return !(group.Worktree && group.Worktree->IsLinkedWorktree);
}

std::string WorktreeBranchPathSlug(std::string_view branch) {
  std::string out;
  bool inRun = false;
  for (char ch : branch) {
    bool alnum = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (alnum) {
      out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
      inRun = false;
    } else if (!inRun) {
      out.push_back('-');
      inRun = true;
    }
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "worktree";
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

std::string WorktreeCheckoutPath(std::string_view base, std::string_view repoFolder,
                                 std::string_view branch) {
  char sep = '\\';
  if ((!base.empty() && (base[0] == '/' || base[0] == '~')) ||
      base.find('\\') == std::string_view::npos)
    sep = '/';
  while (base.size() > 1 && base.back() == sep) base.remove_suffix(1);
  std::string out(base);
  out.push_back(sep);
  out.append(repoFolder);
  out.push_back(sep);
  out += WorktreeBranchPathSlug(branch);
  return out;
}

}  // namespace nadro::logic
