/*
 * Walks a tree of groups, children and panes in stored order and derives lookups, outlines, counts
 * and status sections from it. For the sidebar order, WorkspaceWorkTimes turns a tree and the
 * previous marks into held times, BuildWorkspaceOutline nests the groups, and SortWorkspaceOutline
 * ranks those entries with the held times. SearchNodes carries the lookups by id and session, and
 * the send, follow and attach functions build on FindNodeByID. Entries, rows and node refs hold
 * raw pointers into the caller's groups, so those vectors must outlive the results and must not be
 * resized meanwhile.
 */
#include "internal/logic/tree.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace nadro::logic {

namespace {

// An absent list reads as an empty one. The fallback is static because the returned reference has
// to stay valid after the call.
const std::vector<WorkspaceGroup>& GroupsOf(const WorkspaceTree& tree) {
  static const std::vector<WorkspaceGroup> kNone;
  return tree.Groups ? *tree.Groups : kNone;
}

const std::vector<WorkspaceChild>& ChildrenOf(const WorkspaceGroup& g) {
  static const std::vector<WorkspaceChild> kNone;
  return g.Children ? *g.Children : kNone;
}

const std::vector<WorkspacePane>& PanesOf(const WorkspaceChild& c) {
  static const std::vector<WorkspacePane> kNone;
  return c.Panes ? *c.Panes : kNone;
}

// Either field is enough, so a node with a session id but no agent name still counts as an agent.
bool IsAgent(const std::string& agent, const std::string& session) {
  return !agent.empty() || !session.empty();
}

// These words put a row in a status section even when no agent is known; "idle" and "unknown" do
// not.
bool IsActiveWord(std::string_view s) { return s == "blocked" || s == "done" || s == "working"; }

// A zero AgentPaneCount falls back to PaneCount. With AgentPaneCount 2 and PaneCount 1 the result
// is 2.
int64_t AgentPanes(const WorkspaceChild& c) {
  return c.AgentPaneCount != 0 ? c.AgentPaneCount : c.PaneCount;
}

// Works on ASCII bytes only and ignores the locale, so bytes of multi-byte UTF-8 characters pass
// through unchanged. " Codex " becomes "codex", and a string of only spaces becomes empty.
std::string TrimLower(std::string_view s) {
  auto isSpace = [](unsigned char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
  };
  size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out(s.substr(b, e - b));
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

using PaneTest = std::function<bool(const WorkspacePane&)>;
using ChildTest = std::function<bool(const WorkspaceChild&)>;

// Depth-first search that returns the first match. A child's panes are tested before the child
// itself, so a pane wins over its own window, but a window wins over panes of later windows.
std::optional<WorkspaceNodeRef> SearchNodes(const WorkspaceTree* tree, const PaneTest& paneTest,
                                            const ChildTest& childTest) {
  if (!tree) return std::nullopt;
  for (const auto& g : GroupsOf(*tree)) {
    for (const auto& c : ChildrenOf(g)) {
      for (const auto& p : PanesOf(c))
        if (paneTest(p)) return WorkspaceNodeRef{&g, &c, &p};
      if (childTest(c)) return WorkspaceNodeRef{&g, &c, nullptr};
    }
  }
  return std::nullopt;
}

}  // namespace

// Matching is exact and case-sensitive: "Blocked" gives 0, the same as "unknown".
int StatusPriority(std::string_view status) {
  static const std::unordered_map<std::string_view, int> kTable = {
      {"blocked", 4}, {"done", 3}, {"working", 2}, {"idle", 1}, {"unknown", 0}};
  auto it = kTable.find(status);
  return it == kTable.end() ? 0 : it->second;
}

// The lists are static because callers receive references to them. A kind that is not listed gets
// the empty list, so nothing is allowed by default.
const std::vector<std::string>& DefaultMutations(std::string_view kind) {
  static const std::vector<std::string> kTmux = {"create", "close", "rename", "move", "launch"};
  static const std::vector<std::string> kHerdr = {"create", "close", "rename",
                                                  "move",   "launch", "worktree"};
  static const std::vector<std::string> kNone;
  if (kind == "tmux") return kTmux;
  if (kind == "herdr") return kHerdr;
  return kNone;
}

// The reference may point into caps, so it is valid only while caps lives and its list is
// unchanged.
const std::vector<std::string>& MutationList(const WorkspaceCapabilities* caps,
                                             std::string_view kind) {
  if (caps && caps->Mutations) return *caps->Mutations;
  return DefaultMutations(kind);
}

bool TreeAllows(const WorkspaceTree* tree, std::string_view op) {
  if (!tree) return false;
  // The &* turns the optional into a pointer to the value it holds, and an absent one is passed as
  // null so that the kind's defaults apply.
  const auto& list = MutationList(tree->Capabilities ? &*tree->Capabilities : nullptr, tree->Kind);
  return std::find(list.begin(), list.end(), op) != list.end();
}

// Nests linked worktrees under the main group of the same RepoKey, in input order. The main groups
// are collected in a first pass because a linked one may come before its main group in the list.
// With a main group "a" and a linked "la" of one repo, the result is a single entry for "a"
// holding "la". The maps are keyed by views into the groups' own strings, which therefore must not
// change during the call.
std::vector<WorkspaceOutlineEntry> BuildWorkspaceOutline(const std::vector<WorkspaceGroup>& groups) {
  std::unordered_map<std::string_view, std::string_view> mainByRepo;
  for (const auto& g : groups) {
    // emplace keeps the first main group of a repo; a later one with the same RepoKey stays an
    // ordinary entry with nothing nested.
    if (g.Worktree && !g.Worktree->RepoKey.empty() && !g.Worktree->IsLinkedWorktree)
      mainByRepo.emplace(g.Worktree->RepoKey, g.ID);
  }
  std::unordered_map<std::string_view, std::vector<const WorkspaceGroup*>> nested;
  std::vector<bool> isNested(groups.size(), false);
  for (size_t i = 0; i < groups.size(); ++i) {
    const auto& g = groups[i];
    if (!g.Worktree || !g.Worktree->IsLinkedWorktree || g.Worktree->RepoKey.empty()) continue;
    auto it = mainByRepo.find(g.Worktree->RepoKey);
    // Without a main group that has an ID, the linked group is left unmarked and so still appears
    // at the top level instead of vanishing.
    if (it == mainByRepo.end() || it->second.empty()) continue;
    isNested[i] = true;
    nested[it->second].push_back(&g);
  }
  std::vector<WorkspaceOutlineEntry> out;
  out.reserve(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    if (isNested[i]) continue;
    WorkspaceOutlineEntry e{&groups[i], {}};
    if (auto it = nested.find(groups[i].ID); it != nested.end()) e.LinkedWorktrees = it->second;
    out.push_back(std::move(e));
  }
  return out;
}

// Keeps the time at which work ended while a node stays idle. A node done at 100 and idle at 200
// gets the mark {idle, read, 100} and a held time of 100. Pass the returned Marks as previous on
// the next call, or the chain breaks. Marks are built afresh from this tree, so nodes that left it
// are dropped.
WorkTimesResult WorkspaceWorkTimes(const WorkspaceTree& tree, const WorkMarks& previous) {
  WorkTimesResult r;
  auto mark = [&](const std::string& key, const std::string& status, double at) {
    WorkMark m{status, false, at};
    if (status == "idle") {
      if (auto it = previous.find(key); it != previous.end()) {
        const WorkMark& p = it->second;
        // Read is set only on this path, so it carries the held time through repeated idle calls.
        // A node that went from working straight to idle has an unread mark and keeps its own
        // time.
        if (p.Status == "done" || (p.Read && p.Status == "idle")) {
          m = WorkMark{"idle", true, p.At};
          r.Held[key] = p.At;
        }
      }
    }
    r.Marks[key] = std::move(m);
  };
  for (const auto& g : GroupsOf(tree)) {
    // The prefix keeps a group's key apart from a child with the same id. GroupRecency looks the
    // times up by this same key, so both must change together.
    mark("group:" + g.ID, g.AgentStatus, g.StatusChangedAt);
    for (const auto& c : ChildrenOf(g)) mark(c.ID, c.AgentStatus, c.StatusChangedAt);
  }
  return r;
}

namespace {

// Latest time found on the group or its children. A held time replaces StatusChangedAt even when
// it is older: held 100 against a status time of 200 counts as 100. A NaN status time has no
// effect, because std::max returns its first argument when the comparison is false.
double GroupRecency(const WorkspaceGroup& g, const HeldTimes& held) {
  double best = static_cast<double>(g.ActivityAt);
  auto statusTime = [&](const std::string& key, double fallback) {
    auto it = held.find(key);
    return it != held.end() ? it->second : fallback;
  };
  best = std::max(best, statusTime("group:" + g.ID, g.StatusChangedAt));
  for (const auto& c : ChildrenOf(g)) {
    best = std::max(best, static_cast<double>(c.ActivityAt));
    best = std::max(best, statusTime(c.ID, c.StatusChangedAt));
  }
  return best;
}

// "blocked" has the highest priority in the table, so the maximum equals it exactly when the group
// or one of its children is blocked. A new word ranked above it would break this test.
bool GroupBlocked(const WorkspaceGroup& g) {
  int top = StatusPriority(g.AgentStatus);
  for (const auto& c : ChildrenOf(g)) top = std::max(top, StatusPriority(c.AgentStatus));
  return top == StatusPriority("blocked");
}

}  // namespace

// Ranks an entry together with its linked worktrees: it waits if one of them is blocked, and its
// recency is the latest among them. Waiting entries go first, then the more recent ones, and ties
// keep their input order. The keys are computed once before sorting, so the comparisons do not
// walk the children again.
std::vector<WorkspaceOutlineEntry> SortWorkspaceOutline(std::vector<WorkspaceOutlineEntry> entries,
                                                        const HeldTimes& held) {
  struct Keyed {
    bool Waiting;
    double Recency;
    size_t Index;
  };
  std::vector<Keyed> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    bool waiting = GroupBlocked(*e.Group);
    double rec = GroupRecency(*e.Group, held);
    for (const auto* l : e.LinkedWorktrees) {
      waiting = waiting || GroupBlocked(*l);
      double lr = GroupRecency(*l, held);
      if (lr > rec) rec = lr;
    }
    keys.push_back({waiting, rec, i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.Waiting != b.Waiting) return a.Waiting;
    // NaN goes after every number and two NaNs are equal. With plain > a NaN would tie with every
    // number, which is not the consistent order std::stable_sort requires.
    bool an = std::isnan(a.Recency), bn = std::isnan(b.Recency);
    if (an || bn) return !an && bn;
    return a.Recency > b.Recency;
  });
  std::vector<WorkspaceOutlineEntry> out;
  out.reserve(entries.size());
  // Each index occurs once in keys, so no entry is moved from twice.
  for (const auto& k : keys) out.push_back(std::move(entries[k.Index]));
  return out;
}

// Counts children by status and uses the group's own status only when no child has a counted one.
// A blocked group with children "done" and "idle" adds one Done and no Blocked.
AttentionCounts SummarizeWorkspaceAttention(const WorkspaceGroup& group,
                                            const std::vector<const WorkspaceGroup*>& linked) {
  AttentionCounts n;
  auto add = [&](std::string_view s) {
    if (s == "working") ++n.Working;
    else if (s == "blocked") ++n.Blocked;
    else if (s == "done") ++n.Done;
    else return false;
    return true;
  };
  auto one = [&](const WorkspaceGroup& g) {
    bool any = false;
    // add stands before the || so that it runs for every child; the other way round, counting
    // would stop after the first hit.
    for (const auto& c : ChildrenOf(g)) any = add(c.AgentStatus) || any;
    if (!any) add(g.AgentStatus);
  };
  one(group);
  for (const auto* l : linked) one(*l);
  return n;
}

namespace {

// Judges the row's own node: a pane row is not an agent merely because its window has one.
bool RowIsAgent(const WorkspaceStatusRow& r) {
  return r.Pane ? IsAgent(r.Pane->Agent, r.Pane->SessionID) : IsAgent(r.Child->Agent, r.Child->SessionID);
}

}  // namespace

// Splits a child into pane rows only if it has more than one pane and the list holds some;
// otherwise it gives one window row, so a child with an unloaded list is still shown. With
// autoSort, agent rows come first by recency and the others follow in tree order.
std::vector<WorkspaceStatusRow> WorkspaceAgentRows(const WorkspaceGroup& group, bool autoSort) {
  std::vector<WorkspaceStatusRow> rows;
  for (const auto& c : ChildrenOf(group)) {
    if (c.PaneCount > 1 && c.Panes && !c.Panes->empty()) {
      for (const auto& p : *c.Panes) rows.push_back({&group, &c, &p});
    } else {
      rows.push_back({&group, &c, nullptr});
    }
  }
  if (!autoSort) return rows;
  std::vector<WorkspaceStatusRow> agents, others;
  for (const auto& r : rows) (RowIsAgent(r) ? agents : others).push_back(r);
  std::stable_sort(agents.begin(), agents.end(), [](const auto& a, const auto& b) {
    return CompareStatusRows(a, b) < 0;
  });
  agents.insert(agents.end(), others.begin(), others.end());
  return agents;
}

// The fallbacks count only when the times are equal. Two non-positive times are still compared by
// value, so 0 goes before -1.
int CompareStatusRecency(double aTime, double aFallback, double bTime, double bFallback) {
  bool ap = aTime > 0, bp = bTime > 0;
  if (ap != bp) return ap ? -1 : 1;
  if (aTime > bTime) return -1;
  if (aTime < bTime) return 1;
  if (aFallback > bFallback) return -1;
  if (aFallback < bFallback) return 1;
  return 0;
}

int CompareStatusRows(const WorkspaceStatusRow& a, const WorkspaceStatusRow& b) {
  auto timeOf = [](const WorkspaceStatusRow& r) {
    return r.Pane ? r.Pane->StatusChangedAt : r.Child->StatusChangedAt;
  };
  // Takes the first nonzero value of the pane's order, the child's order and the child's
  // ActivityAt.
  auto fallbackOf = [](const WorkspaceStatusRow& r) {
    if (r.Pane && r.Pane->StateChangeOrder != 0) return static_cast<double>(r.Pane->StateChangeOrder);
    if (r.Child->StateChangeOrder != 0) return static_cast<double>(r.Child->StateChangeOrder);
    return static_cast<double>(r.Child->ActivityAt);
  };
  return CompareStatusRecency(timeOf(a), fallbackOf(a), timeOf(b), fallbackOf(b));
}

WorkspaceSections BuildStatusSections(const std::vector<WorkspaceGroup>& groups,
                                      const HeldStatusRow* held) {
  static const char* const kOrder[] = {"blocked", "done", "working", "idle"};
  WorkspaceSections out;
  // Creates all four keys up front, so each section is present even when it has no rows.
  for (const char* s : kOrder) out[s];
  // Picks the section name and returns false when the node gets no row. An active status beats the
  // held one; the held status applies only to an agent whose key matches, and its text is used as
  // the section name unchanged.
  auto sectionOf = [&](const std::string& status, bool agent, const std::string& key,
                       std::string& into) {
    if (IsActiveWord(status)) {
      into = status;
      return true;
    }
    if (!agent) return false;
    into = (held && held->Key == key) ? held->Status : "idle";
    return true;
  };
  std::string section, key;
  for (const auto& g : groups) {
    for (const auto& c : ChildrenOf(g)) {
      bool anyPane = false;
      for (const auto& p : PanesOf(c)) {
        key.clear();
        key.append(g.ID).append("/").append(c.ID).append("/").append(p.ID);
        if (sectionOf(p.AgentStatus, IsAgent(p.Agent, p.SessionID), key, section)) {
          out[section].push_back({&g, &c, &p});
          anyPane = true;
        }
      }
      // The window gets a row of its own only when none of its panes did, which avoids listing the
      // same work twice.
      if (anyPane) continue;
      key.clear();
      key.append(g.ID).append("/").append(c.ID).append("/");
      if (sectionOf(c.AgentStatus, IsAgent(c.Agent, c.SessionID), key, section))
        out[section].push_back({&g, &c, nullptr});
    }
  }
  for (const char* s : kOrder) {
    auto& rows = out[s];
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return CompareStatusRows(a, b) < 0; });
  }
  return out;
}

std::optional<WorkspaceNodeRef> FindNodeByID(const WorkspaceTree* tree, std::string_view id) {
  return SearchNodes(
      tree, [&](const WorkspacePane& p) { return p.ID == id; },
      [&](const WorkspaceChild& c) { return c.ID == id; });
}

// The comparison is plain equality, so an empty session matches the first node whose SessionID is
// empty.
std::optional<WorkspaceNodeRef> FindNodeBySession(const WorkspaceTree* tree, std::string_view session) {
  return SearchNodes(
      tree, [&](const WorkspacePane& p) { return p.SessionID == session; },
      [&](const WorkspaceChild& c) { return c.SessionID == session; });
}

// The child test always fails, so windows without panes are passed over.
std::optional<WorkspaceNodeRef> FirstPaneNode(const WorkspaceTree* tree) {
  return SearchNodes(
      tree, [](const WorkspacePane&) { return true; }, [](const WorkspaceChild&) { return false; });
}

// Looks only into the first focused group and its first focused child, and never tries later ones.
// If that child has no focused pane, the window itself is the node.
std::optional<WorkspaceNodeRef> FindFocusedNode(const WorkspaceTree* tree) {
  if (!tree) return std::nullopt;
  for (const auto& g : GroupsOf(*tree)) {
    if (!g.Focused) continue;
    for (const auto& c : ChildrenOf(g)) {
      if (!c.Focused) continue;
      for (const auto& p : PanesOf(c))
        if (p.Focused) return WorkspaceNodeRef{&g, &c, &p};
      return WorkspaceNodeRef{&g, &c, nullptr};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The result is the ID of the group that holds the node. An empty or unknown nodeID falls back to
// the focused node; with none, or for another kind, the result is empty.
std::string TmuxAttachSessionForNode(const WorkspaceTree& tree, std::string_view nodeID) {
  if (tree.Kind != "tmux") return "";
  std::optional<WorkspaceNodeRef> node;
  if (!nodeID.empty()) node = FindNodeByID(&tree, nodeID);
  if (!node) node = FindFocusedNode(&tree);
  return node ? node->Group->ID : "";
}

// Fills exactly one field of the target: Pane for a pane node, Tab for a window. The agent name
// must match exactly, while an empty sessionID skips the session check.
std::optional<LiveAgentSendTarget> LiveAgentSendTargetFor(const WorkspaceTree* tree,
                                                          std::string_view nodeID,
                                                          std::string_view agent,
                                                          std::string_view sessionID) {
  if (nodeID.empty() || agent.empty()) return std::nullopt;
  auto node = FindNodeByID(tree, nodeID);
  if (!node) return std::nullopt;
  if (node->NodeAgent() != agent) return std::nullopt;
  if (!sessionID.empty() && node->NodeSessionID() != sessionID) return std::nullopt;
  if (node->Pane) return LiveAgentSendTarget{std::string(nodeID), ""};
  // With two or more panes the window id alone does not tell which one to reach, so there is no
  // target.
  if (AgentPanes(*node->Child) <= 1) return LiveAgentSendTarget{"", std::string(nodeID)};
  return std::nullopt;
}

// Gives a target when the node runs the same agent as source but in another session. Names are
// compared trimmed and in lower case, and the target carries that normalised name.
std::optional<ChatFollowTarget> ChatSessionFollowTarget(const WorkspaceTree* tree,
                                                        std::string_view nodeID,
                                                        std::string_view source,
                                                        std::string_view currentSession) {
  auto node = FindNodeByID(tree, nodeID);
  if (!node) return std::nullopt;
  std::string agent = TrimLower(node->NodeAgent());
  if (agent.empty() || agent != TrimLower(source)) return std::nullopt;
  if (!node->Pane && AgentPanes(*node->Child) > 1) return std::nullopt;
  const std::string& session = node->NodeSessionID();
  if (session == currentSession) return std::nullopt;
  return ChatFollowTarget{"chat", node->NodeID(), agent, session};
}

std::vector<WorkspacePaneTarget> WorkspacePaneTargets(
    const WorkspaceTree* tree, const std::unordered_map<std::string, std::string>& watches) {
  std::vector<WorkspacePaneTarget> out;
  if (!tree) return out;
  for (const auto& g : GroupsOf(*tree)) {
    for (const auto& c : ChildrenOf(g)) {
      // A list that is present, even an empty one, rules the child out, watched or not.
      if (c.Panes) continue;
      bool target = false;
      // watches maps a child id to its group id, so an entry no longer matches once the child sits
      // in another group.
      if (auto it = watches.find(c.ID); it != watches.end() && it->second == g.ID) target = true;
      // Priority above 1 means working, done or blocked. An idle child with three panes and no
      // agent is not picked.
      if (!target && c.PaneCount >= 2 &&
          (IsAgent(c.Agent, c.SessionID) || StatusPriority(c.AgentStatus) > 1))
        target = true;
      if (target) out.push_back({g.ID, c.ID});
    }
  }
  return out;
}

}  // namespace nadro::logic
