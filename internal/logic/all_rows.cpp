/*
 * Builds the row list for all watched hosts. AllHostsMembers picks the host and multiplexer pairs,
 * NoteTreeRecency stamps nodes whose change order rises, and CollectRows flattens the trees into
 * rows and looks those stamps up again. The two meet only through RowIdentity, so both must build
 * the key from the same parts. SortRows and SearchAllHostsRows then work on copies of the rows,
 * which still point into the trees.
 */
#include "internal/logic/all_rows.h"

#include <algorithm>
#include <unordered_set>

#include "base/json/json.h"
#include "internal/logic/attention.h"

namespace nadro::logic {

namespace {

// Undoes the encoder's HTML escapes (\u003c, \u003e, \u0026) outside
// escaped backslashes, giving the unescaped form.
std::string UnescapeHTML(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    if (s.compare(i, 6, "\\u003c") == 0) out.push_back('<');
    else if (s.compare(i, 6, "\\u003e") == 0) out.push_back('>');
    else if (s.compare(i, 6, "\\u0026") == 0) out.push_back('&');
    else {
      out.append(s, i, 2);
      ++i;
      continue;
    }
    // Together with the loop's own step this skips the six characters of the escape.
    i += 5;
  }
  return out;
}

std::string TrimLower(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = s.size();
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  std::string out(s.substr(b, e - b));
  // Only ASCII letters are folded; other bytes pass through, as they do in Has, so both sides of a
  // search compare alike.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// q must already be in lower case, since only the text is folded here.
bool Has(std::string_view text, const std::string& q) {
  if (text.empty()) return false;
  std::string l(text);
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return l.find(q) != std::string::npos;
}

}  // namespace

std::vector<AllHostsMember> AllHostsMembers(const std::vector<HostTabPtr>& tabs) {
  std::vector<AllHostsMember> out;
  std::unordered_set<std::string> seen;
  // The first pass takes tabs with an empty host and the second takes the rest, each in tab order.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& t : tabs) {
      if (IsAllTab(t.get()) || (pass == 0) != t->Host.empty()) continue;
      // When several tabs share a host and multiplexer, the first one supplies the TabID and
      // SeenMux.
      if (!seen.insert(TabKey(t->Host, t->Mux)).second) continue;
      AllHostsMember m;
      m.Host = t->Host;
      m.Mux = t->Mux;
      m.TabID = t->ID;
      m.SeenMux = t->SeenMux;
      out.push_back(std::move(m));
    }
  }
  return out;
}

std::string RowIdentity(std::string_view host, std::string_view mux, std::string_view nodeID,
                        std::string_view sessionID) {
  // A JSON array keeps the parts apart whatever characters they contain, where a plain separator
  // could make two different rows collide. The session id replaces the node id when there is one.
  std::vector<std::string> v = {std::string(host), std::string(mux),
                                std::string(sessionID.empty() ? nodeID : sessionID)};
  auto text = base::json::Marshal(v);
  return text.ok() ? UnescapeHTML(*text) : std::string();
}

RecencyState CreateRecencyState() { return RecencyState{}; }

void NoteTreeRecency(RecencyState& state, std::string_view host, std::string_view mux,
                     const WorkspaceTree& tree) {
  auto note = [&](const std::string& id, const std::string& session, uint64_t n) {
    std::string key = RowIdentity(host, mux, id, session);
    auto it = state.Orders.find(key);
    bool had = it != state.Orders.end();
    uint64_t prev = had ? it->second : 0;
    state.Orders[key] = n;
    // The first sight of a node only records its order, so a freshly loaded tree stamps nothing.
    // Going from 7 to 8 stamps the node, while an equal or lower order is stored without a stamp.
    if (had && prev < n) {
      // One clock serves every host in this state, so stamps from different trees can be compared.
      state.Clock += 1;
      state.Recency[key] = state.Clock;
    }
  };
  if (!tree.Groups) return;
  for (const auto& g : *tree.Groups) {
    if (!g.Children) continue;
    for (const auto& c : *g.Children) {
      note(c.ID, c.SessionID, c.StateChangeOrder);
      if (c.Panes)
        for (const auto& p : *c.Panes) note(p.ID, p.SessionID, p.StateChangeOrder);
    }
  }
}

// Any other health text counts as stale, an empty one included.
bool EntryIsStale(const AllHostsEntry& entry) { return entry.Health != "connected"; }

bool IsAgentRow(const AllHostsRow& row) { return !row.NodeAgent().empty() || !row.NodeSessionID().empty(); }

std::vector<AllHostsRow> CollectRows(const std::vector<AllHostsEntry>& entries, const RecencyState* state) {
  std::vector<AllHostsRow> rows;
  for (const auto& e : entries) {
    if (!e.Tree || !e.Tree->Groups) continue;
    const bool stale = EntryIsStale(e);
    // The row keeps pointers into the entry's tree, so the tree must stay alive and unmoved for as
    // long as the row is used.
    auto add = [&](const WorkspaceGroup& g, const WorkspaceChild& c, const WorkspacePane* p) {
      AllHostsRow r;
      r.Host = e.Host;
      r.Mux = e.Mux;
      r.TabID = e.TabID;
      r.Kind = e.Tree->Kind;
      r.Caps = e.Tree->Capabilities ? &*e.Tree->Capabilities : nullptr;
      r.Group = &g;
      r.Child = &c;
      r.Pane = p;
      r.Status = p ? p->AgentStatus : c.AgentStatus;
      r.Stale = stale;
      if (state) {
        // NodeID and NodeSessionID read Pane and Child, so those must be set before this lookup.
        auto it = state->Recency.find(RowIdentity(e.Host, e.Mux, r.NodeID(), r.NodeSessionID()));
        if (it != state->Recency.end()) r.Recency = it->second;
      }
      rows.push_back(std::move(r));
    };
    for (const auto& g : *e.Tree->Groups) {
      if (!g.Children) continue;
      for (const auto& c : *g.Children) {
        // A child with several listed panes gives one row per pane and none for itself. The check
        // also ensures that Panes is set before it is dereferenced.
        if (AllHostsUsePanes(c)) {
          for (const auto& p : *c.Panes) add(g, c, &p);
        } else {
          add(g, c, nullptr);
        }
      }
    }
  }
  return rows;
}

std::vector<AllHostsRow> SortRows(const std::vector<AllHostsRow>& rows) {
  std::vector<AllHostsRow> out = rows;
  std::stable_sort(out.begin(), out.end(), [](const AllHostsRow& a, const AllHostsRow& b) {
    // Rows of connected hosts come first whatever their status, then higher status priority, then
    // recency. The stable sort keeps the collected order for full ties.
    if (a.Stale != b.Stale) return !a.Stale;
    int pa = StatusPriority(a.Status), pb = StatusPriority(b.Status);
    if (pa != pb) return pa > pb;
    // The time comes from the same node that supplied the row's Status.
    double ta = a.Pane ? a.Pane->StatusChangedAt : a.Child->StatusChangedAt;
    double tb = b.Pane ? b.Pane->StatusChangedAt : b.Child->StatusChangedAt;
    return CompareStatusRecency(ta, a.Recency, tb, b.Recency) < 0;
  });
  return out;
}

std::vector<AllHostsRow> SearchAllHostsRows(const std::vector<AllHostsRow>& rows, std::string_view query,
                                            const std::function<std::string(const std::string&)>& hostLabel,
                                            const std::function<std::string(const AllHostsRow&)>& rowLabel) {
  std::vector<AllHostsRow> out;
  const std::string q = TrimLower(query);
  // A blank query finds nothing rather than everything.
  if (q.empty()) return out;
  for (const auto& r : rows) {
    // Either label callback may be empty, and its text is then left out of the search.
    bool hit = (hostLabel && Has(hostLabel(r.Host), q)) || Has(r.Group->Label, q) ||
               (r.Group->Git && Has(r.Group->Git->Branch, q)) || Has(r.Child->Label, q) ||
               Has(r.Child->Title, q) || (r.Pane && (Has(r.Pane->Label, q) || Has(r.Pane->Title, q))) ||
               (rowLabel && Has(rowLabel(r), q));
    if (hit) out.push_back(r);
  }
  return out;
}

std::string HostShortLabel(std::string_view host, std::string_view localLabel,
                           const std::unordered_map<std::string, std::string>& names) {
  if (host.empty()) return std::string(localLabel);
  // An empty name counts as no name and falls through to the host text.
  if (auto it = names.find(std::string(host)); it != names.end() && !it->second.empty()) return it->second;
  // Drops everything up to the last '@', so "me@box" gives "box".
  size_t at = host.rfind('@');
  return std::string(at == std::string_view::npos ? host : host.substr(at + 1));
}

}  // namespace nadro::logic
