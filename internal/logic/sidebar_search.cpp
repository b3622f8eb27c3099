/*
 * Flattens the workspace tree into the rows that match a query. Matching rows are collected in
 * tree order, then reduced to one per session, then sorted by urgency. The result holds pointers
 * into groups, so groups must outlive it and stay unmodified while it is in use.
 */
#include "internal/logic/sidebar_search.h"

#include <algorithm>
#include <unordered_map>

#include "internal/logic/links.h"

namespace nadro::logic {

namespace {

std::string TrimLower(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = s.size();
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  return detail::LowerASCII(s.substr(b, e - b));
}

// q must be lower-cased already, as TrimLower leaves it; only text is folded here.
bool Has(std::string_view text, const std::string& q) {
  return !text.empty() && detail::LowerASCII(text).find(q) != std::string::npos;
}

const std::string& RowSession(const WorkspaceStatusRow& r) {
  return r.Pane ? r.Pane->SessionID : r.Child->SessionID;
}

const std::string& RowStatus(const WorkspaceStatusRow& r) {
  return r.Pane ? r.Pane->AgentStatus : r.Child->AgentStatus;
}

}  // namespace

std::vector<WorkspaceStatusRow> SearchWorkspaceRows(const std::vector<WorkspaceGroup>& groups,
                                                    std::string_view query,
                                                    const AgentLabelFunc& agentLabel) {
  std::vector<WorkspaceStatusRow> rows;
  const std::string q = TrimLower(query);
  // A blank query gives no rows; without this check an empty q would be found in any non-empty
  // label.
  if (q.empty()) return rows;
  auto label = [&](const std::string& session, const std::string& id) {
    return agentLabel ? agentLabel(session, id) : std::string();
  };
  for (const auto& g : groups) {
    // A hit on the group's label or branch carries down to all its children and their panes.
    const bool groupHit = Has(g.Label, q) || (g.Git && Has(g.Git->Branch, q));
    if (!g.Children) continue;
    for (const auto& c : *g.Children) {
      const bool childHit = groupHit || Has(c.Label, q) || Has(c.Title, q) || Has(label(c.SessionID, c.ID), q);
      // A child with several panes is listed pane by pane; any other child is one row, and its
      // panes are not searched.
      if (c.PaneCount >= 2 && c.Panes && !c.Panes->empty()) {
        for (const auto& p : *c.Panes)
          if (childHit || Has(p.Label, q) || Has(p.Title, q) || Has(label(p.SessionID, p.ID), q))
            rows.push_back({&g, &c, &p});
      } else if (childHit) {
        rows.push_back({&g, &c, nullptr});
      }
    }
  }
  // One row per agent session; a pane row replaces an earlier child row.
  std::vector<WorkspaceStatusRow> kept;
  // The keys view strings owned by groups, not by kept, so they stay valid when kept grows or a
  // row is replaced.
  std::unordered_map<std::string_view, size_t> bySession;
  for (const auto& r : rows) {
    const std::string& s = RowSession(r);
    if (s.empty()) {
      kept.push_back(r);
      continue;
    }
    auto it = bySession.find(s);
    if (it == bySession.end()) {
      bySession.emplace(s, kept.size());
      kept.push_back(r);
    } else if (r.Pane && !kept[it->second].Pane) {
      // The pane takes over the child's slot, so the index in bySession remains correct.
      kept[it->second] = r;
    }
  }
  // Higher priority comes first and CompareStatusRows settles ties; rows equal in both keep tree
  // order.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    int pa = StatusPriority(RowStatus(a)), pb = StatusPriority(RowStatus(b));
    if (pa != pb) return pa > pb;
    return CompareStatusRows(a, b) < 0;
  });
  return kept;
}

}  // namespace nadro::logic
