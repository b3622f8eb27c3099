/*
 * Turns workspace trees, host tabs and previews into one ordered list, searches that list and
 * works out where a chosen entry leads. Build places the tree entries straight into one vector,
 * ranks the agents, drops repeated sessions, appends the other rows and moves recently visited
 * entries to the front. Prepare then caches the searchable texts and visit ranks that Find scores;
 * without a fitting cache Find makes its own for the call. Positions in Entries tie these steps
 * together, so Prepare belongs after the last change to the list. Jump works on a single entry and
 * looks its node up again in the tree it came from.
 */
#include "internal/screens/palette/model.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/url/url.h"
#include "internal/logic/file_index.h"

namespace nadro::screens::palette {

namespace {

// Either field is enough. Counting and placing both rely on this test, and they must agree for
// Build's split of the vector to hold.
bool isAgent(const std::string& agent, const std::string& session) { return !agent.empty() || !session.empty(); }

// Zero means that no order is known, so the fallback counts instead.
double orderOf(uint64_t stateOrder, double fallback) { return stateOrder != 0 ? double(stateOrder) : fallback; }

// A higher rank sorts earlier; an unknown or empty status gets 0 and comes last.
int statusRank(std::string_view s) {
  if (s == "blocked") return 3;
  if (s == "done") return 2;
  if (s == "working") return 1;
  return 0;
}

// The short label a host's entries are marked with.
std::string hostLabel(const std::string& host, const Input& in) {
  std::unordered_map<std::string, std::string> names(in.HostNames.begin(), in.HostNames.end());
  return logic::HostShortLabel(host, in.LocalLabel, names);
}

// Marks entries of one tree with its host and its label (their keys were
// made with the host).
void withHost(std::span<Entry> entries, const std::string& host, const std::string& mux, const std::string& label) {
  constexpr std::string_view dot = " · ";
  for (Entry& e : entries) {
    // A flag of its own is needed because an empty Host is a valid host, as surfaces() shows by
    // giving it the local label.
    e.HasHost = true;
    e.Host = host;
    e.Mux = mux;
    std::string sub;
    sub.reserve(label.size() + dot.size() + e.Subtitle.size());
    sub.append(label).append(dot).append(e.Subtitle);
    e.Subtitle = std::move(sub);
    // The label joins the searched texts too, so a query for the host finds its entries.
    e.Labels.append(" ").append(label);
  }
}

// How many entries a tree gives: one per tab and one per pane.
size_t entryCount(const logic::WorkspaceTree* tree) {
  // Must count just what placeTreeEntries places: Build sizes its vector by this sum and then
  // writes by index without a bounds check.
  size_t n = 0;
  if (!tree || !tree->Groups) return n;
  for (const auto& g : *tree->Groups) {
    if (!g.Children) continue;
    for (const auto& ch : *g.Children) n += 1 + (ch.Panes ? ch.Panes->size() : 0);
  }
  return n;
}

void appendTreeEntries(const logic::WorkspaceTree* tree, const std::string& untitled, std::vector<Entry>& out);

// An unmarked entry comes from the active host's tree.
std::string hostOf(const Entry& e, const std::string& active) { return e.HasHost ? e.Host : active; }

// A node entry's visit key, its session's or else its focus's id.
const std::string& nodeKey(const Entry& e) { return e.SessionID.empty() ? e.FocusID : e.SessionID; }

// Skips empty parts so that no stray separator is left: {"", "app"} gives just "app".
std::string joinNonEmpty(std::initializer_list<std::string> parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

std::string VisitKey(const Entry& e) {
  switch (e.Kind) {
    case KindNode: return nodeKey(e);
    case KindSurface: return "embed:" + e.Embed.Kind + ":" + e.Embed.URL;
    default: return e.Key;
  }
}

namespace {

// A session of a host's multiplexer, its parts borrowed from an entry.
struct sessionOf {
  // The views point into an entry's strings, so a value is good only while that entry stays
  // unmoved and unchanged.
  std::string_view host, mux, id;
  bool operator==(const sessionOf&) const = default;
};
struct sessionHash {
  size_t operator()(const sessionOf& s) const {
    std::hash<std::string_view> h;
    size_t v = h(s.host);
    v = v * 31 + h(s.mux);
    return v * 31 + h(s.id);
  }
};

// Lays the texts of all entries end to end; entry i owns those from from[i] up to from[i + 1]. Two
// entries with 3 and 2 texts give from = {0, 3, 5}.
Prepared prepare(const List& l) {
  Prepared p;
  p.from.reserve(l.Entries.size() + 1);
  p.rank.reserve(l.Entries.size());
  size_t bytes = 0;
  for (const Entry& e : l.Entries)
    bytes += e.Title.size() + e.Subtitle.size() + e.Workspace.size() + e.Labels.size() + e.Agent.size();
  // Five is the most texts that one entry adds below.
  p.texts.Reserve(5 * l.Entries.size(), bytes);
  for (const Entry& e : l.Entries) {
    p.from.push_back(p.texts.Size());
    auto add = [&p](std::initializer_list<const std::string*> texts) {
      for (const std::string* t : texts)
        if (!t->empty()) p.texts.Add(*t);
    };
    if (e.Kind == KindSurface) {
      // The port is searched as text, so typing its digits finds the preview.
      const std::string port = std::to_string(e.Port);
      add({&e.Title, &e.Subtitle, &port});
    } else if (e.Kind == KindHostTab) {
      add({&e.Title, &e.Subtitle});
    } else {
      add({&e.Title, &e.Subtitle, &e.Workspace, &e.Labels, &e.Agent});
    }
    // An entry that was never visited goes behind visited ones of equal score.
    int rank = INT32_MAX;
    if (!l.ranks.empty()) {
      // A node's key is its own field: looked up without a copy.
      auto r = e.Kind == KindNode ? l.ranks.find(std::string_view(nodeKey(e))) : l.ranks.find(VisitKey(e));
      if (r != l.ranks.end()) rank = r->second;
    }
    p.rank.push_back(rank);
  }
  // The closing bound: without it the last entry would have no from[i + 1].
  p.from.push_back(p.texts.Size());
  return p;
}

}  // namespace

// Pins are stored as host, a bar, then the session id or else the focus id, such as "box|s1".
// Build makes the same key when it ranks the agents, so the two must change together.
bool Input::Pinned(const Entry& e) const {
  const std::string key = hostOf(e, ActiveHost) + "|" + nodeKey(e);
  return std::find(Pins.begin(), Pins.end(), key) != Pins.end();
}

// Quoting keeps the parts apart: {"a,b", "c"} and {"a", "b,c"} give different keys, where a plain
// join would make both a,b,c.
std::string jsonKey(const std::vector<std::string>& parts) {
  std::string out = "[";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ",";
    out += base::Quote(parts[i]);
  }
  return out + "]";
}

// Keeps the tree's own order: no ranking, no dropping of repeated sessions and no host marks.
std::vector<Entry> buildTreeOnlyEntries(const logic::WorkspaceTree* tree, const std::string& untitled) {
  std::vector<Entry> out;
  out.reserve(entryCount(tree));
  appendTreeEntries(tree, untitled, out);
  return out;
}

namespace {

// Builds a tree's tab and pane entries in the tree's order, each in the
// place that place(whether it is an agent's) gives: an entry is large to
// move, so it is built where it stays. Keys begin with keyPrefix.
template <typename Place>
void placeTreeEntries(const logic::WorkspaceTree* tree, const std::string& untitled, std::string_view keyPrefix,
                      Place&& place) {
  if (!tree || !tree->Groups) return;
  for (const auto& g : *tree->Groups) {
    if (!g.Children) continue;
    for (const auto& ch : *g.Children) {
      // A tab without a change order falls back to its activity time, and its panes in turn fall
      // back to this value.
      const double order = orderOf(ch.StateChangeOrder, double(ch.ActivityAt));
      const bool tabAgent = isAgent(ch.Agent, ch.SessionID);
      // The reference is used only until the next call of place, which may append to a vector and
      // so move the earlier entries.
      Entry& t = place(tabAgent);
      t.Kind = KindNode;
      t.Section = "tab";
      t.Depth = "tab";
      t.View = "term";
      t.Key.reserve(keyPrefix.size() + g.ID.size() + 1 + ch.ID.size());
      // Group g1 and tab t1 give "g1/t1"; a pane p1 below adds "/p1", and a marked tree puts
      // "host|mux|" in front.
      t.Key.append(keyPrefix).append(g.ID).append("/").append(ch.ID);
      t.Title = ch.Label;
      t.Subtitle = g.Label;
      t.Workspace = g.Label;
      t.Labels = ch.Label;
      t.Agent = ch.Agent;
      t.SessionID = ch.SessionID;
      t.Status = ch.AgentStatus;
      // For a tab entry all three hold the tab's id, PaneID included.
      t.PaneID = t.Node = t.FocusID = ch.ID;
      t.Order = order;
      t.ChangedAt = ch.StatusChangedAt;
      if (tabAgent) {
        t.Section = "agent";
        t.View = "chat";
        t.Title = ch.Title;
        if (t.Title.empty()) {
          t.Title = untitled;
          // Remembers that the title is a placeholder, so applyAgentNames does not keep it as a
          // search text.
          t.Untitled = true;
          t.Subtitle = g.Label + " / " + ch.Label;
        }
      }
      if (!ch.Panes) continue;
      for (const auto& p : *ch.Panes) {
        const bool agent = isAgent(p.Agent, p.SessionID);
        Entry& e = place(agent);
        e.Kind = KindNode;
        e.Section = "tab";
        e.Depth = "pane";
        e.View = "term";
        e.Key.reserve(keyPrefix.size() + g.ID.size() + ch.ID.size() + p.ID.size() + 2);
        e.Key.append(keyPrefix).append(g.ID).append("/").append(ch.ID).append("/").append(p.ID);
        e.Workspace = g.Label;
        e.Labels = ch.Label + " " + p.Label;
        e.Agent = p.Agent;
        e.SessionID = p.SessionID;
        e.Status = p.AgentStatus;
        e.PaneID = e.Node = e.FocusID = p.ID;
        e.ChangedAt = p.StatusChangedAt;
        // A pane without a change order of its own takes the tab's, so it sorts beside its tab.
        e.Order = orderOf(p.StateChangeOrder, order);
        e.Title = p.Title;
        if (e.Title.empty()) {
          if (agent) {
            e.Title = untitled;
            e.Untitled = true;
          } else {
            e.Title = p.Label;
          }
        }
        // The subtitle says what the title leaves open: a titled pane needs only its group, an
        // untitled agent both group and tab, and a plain pane named by its label the tab.
        if (!p.Title.empty()) e.Subtitle = g.Label;
        else if (agent) e.Subtitle = g.Label + " / " + ch.Label;
        else e.Subtitle = ch.Label;
        if (agent) {
          e.Section = "agent";
          e.View = "chat";
        }
      }
    }
  }
}

void appendTreeEntries(const logic::WorkspaceTree* tree, const std::string& untitled, std::vector<Entry>& out) {
  // Ignores whether the entry is an agent's, so agents and the rest stay mixed in tree order.
  placeTreeEntries(tree, untitled, "", [&out](bool) -> Entry& { return out.emplace_back(); });
}

// How many of a tree's entries are agents'.
size_t agentCount(const logic::WorkspaceTree* tree) {
  size_t n = 0;
  if (!tree || !tree->Groups) return n;
  for (const auto& g : *tree->Groups) {
    if (!g.Children) continue;
    for (const auto& ch : *g.Children) {
      // The bool adds 0 or 1, by the same test that placeTreeEntries passes to place.
      n += isAgent(ch.Agent, ch.SessionID);
      if (ch.Panes)
        for (const auto& p : *ch.Panes) n += isAgent(p.Agent, p.SessionID);
    }
  }
  return n;
}

}  // namespace

void applyAgentNames(std::span<Entry> entries, const std::map<std::string, std::string>& names,
                     const std::string& host) {
  if (names.empty()) return;
  for (Entry& e : entries) {
    if (!isAgent(e.Agent, e.SessionID)) continue;
    auto it = names.find(host + "|" + nodeKey(e));
    // A name may be stored under the focus id although the agent has a session, so that key is
    // tried second.
    if (it == names.end()) it = names.find(host + "|" + e.FocusID);
    if (it == names.end() || it->second.empty()) continue;
    // The replaced title moves into the labels and can still be searched; a placeholder title is
    // left out.
    e.Labels = joinNonEmpty({e.Labels, e.Untitled ? std::string() : e.Title}, " ");
    e.Title = it->second;
    e.Untitled = false;
    e.Subtitle = e.Workspace;
  }
}

std::vector<Entry> surfaces(const Input& in) {
  std::vector<Entry> out;
  if (!in.Surfaces) return out;
  auto source = [&](const std::string& host) { return host.empty() ? in.LocalLabel : host; };
  for (const auto& s : in.Simulators) {
    const std::string port = std::to_string(s.Port);
    std::string title = s.Name, second = s.DeviceName, embedTitle = s.Name + " :" + port,
                url = "http://localhost:" + port;
    if (s.Kind == "vesk") {
      // Of this kind only booted simulators are listed, and an empty state counts as booted.
      if (!s.State.empty() && s.State != "Booted") continue;
      title = s.DeviceName.empty() ? s.Name : s.DeviceName;
      second = s.Runtime;
      embedTitle = title;
      url += "/?sim=" + base::url::QueryEscape(s.UDID);
    }
    Entry e;
    e.Kind = KindSurface;
    e.Variant = "simulator";
    e.Key = "surface:sim:" + jsonKey({s.SourceHost, s.ID});
    e.SourceHost = s.SourceHost;
    e.Title = title;
    e.Subtitle = joinNonEmpty({source(s.SourceHost), second}, " · ");
    e.Port = s.Port;
    // The main port comes first, then the helper ports; Jump hands the whole list on.
    e.Ports.push_back(s.Port);
    e.Ports.insert(e.Ports.end(), s.HelperPorts.begin(), s.HelperPorts.end());
    e.Embed = {"simulator", embedTitle, url};
    out.push_back(std::move(e));
  }
  for (const auto& s : in.Servers) {
    const std::string port = std::to_string(s.Port);
    Entry e;
    e.Kind = KindSurface;
    e.Variant = "server";
    e.Key = "surface:srv:" + jsonKey({s.SourceHost, s.ID});
    e.SourceHost = s.SourceHost;
    e.Title = s.Name;
    e.Subtitle = joinNonEmpty({source(s.SourceHost), s.Cwd}, " · ");
    e.Port = s.Port;
    e.Ports = {s.Port};
    e.Embed = {"web", s.Name + " :" + port, "http://localhost:" + port};
    out.push_back(std::move(e));
  }
  for (const auto& f : in.Forwards) {
    // Forwards are listed only for other hosts, and only where no server or simulator of the same
    // host and port is in the input, so a port does not show twice.
    if (f.Host == in.ActiveHost) continue;
    bool listed = false;
    for (const auto& s : in.Servers) listed = listed || (s.SourceHost == f.Host && s.Port == f.Port);
    for (const auto& s : in.Simulators) listed = listed || (s.SourceHost == f.Host && s.Port == f.Port);
    if (listed) continue;
    const std::string port = std::to_string(f.Port);
    Entry e;
    e.Kind = KindSurface;
    e.Variant = "tunnel";
    e.Key = "surface:fwd:" + f.Host + ":" + port;
    e.Title = !f.Name.empty() ? f.Name : !f.Host.empty() ? f.Host : in.SSHTunnel;
    // The host goes here only when a name fills the title; otherwise the title already shows it.
    e.Subtitle = f.Name.empty() ? "" : f.Host;
    e.Port = f.Port;
    e.Embed = {"web", e.Title + " :" + port, "http://localhost:" + port};
    out.push_back(std::move(e));
  }
  return out;
}

// The result runs: recent entries, agents by rank, other tabs and panes in tree order, host tabs,
// previews.
List Build(const Input& in) {
  // Entries are large: every tree's entries are built in place in one
  // vector sized up front, never moved between vectors.
  // The tree entries are put in order in place (fresh memory costs page
  // faults on every frame), so the vector has room for the rows after them.
  std::vector<Entry> surfaceEntries = surfaces(in);
  // An upper bound, since the active host tab is skipped below; with it reserved, appending those
  // rows never reallocates.
  const size_t extra = in.HostTabs.size() + surfaceEntries.size();
  // The trees, each with the host and multiplexer its entries are marked
  // with (the All tab's), or the active one's unmarked.
  struct source {
    const logic::WorkspaceTree* tree;
    const std::string *host, *mux;
    bool marked;
  };
  std::vector<source> trees;
  if (in.AllTab) {
    // The active tree is added from in.Tree only if AllEntries does not list its host and
    // multiplexer, or its entries would come twice.
    bool own = true;
    for (const auto* m : in.AllEntries)
      if (m->Host == in.ActiveHost && m->Mux == in.ActiveMux) own = false;
    if (own && in.Tree) trees.push_back({in.Tree, &in.ActiveHost, &in.ActiveMux, true});
    for (const auto* m : in.AllEntries)
      if (m->Tree) trees.push_back({m->Tree, &m->Host, &m->Mux, true});
  } else if (in.Tree) {
    trees.push_back({in.Tree, &in.ActiveHost, &in.ActiveMux, false});
  }
  // Agents come first, ranked, and the rest keep their order: each entry is
  // built in its part of the list (the agents', then the rest's), in the
  // trees' order, and only the agents are put in order after.
  size_t total = 0, agentsN = 0;
  for (const source& t : trees) {
    total += entryCount(t.tree);
    agentsN += agentCount(t.tree);
  }
  std::vector<Entry> nodes;
  nodes.reserve(total + extra);
  nodes.resize(total);
  // Agents fill [0, agentsN) and the rest [agentsN, total). With 2 agents among 5 entries the rest
  // starts at index 2.
  size_t nextAgent = 0, nextRest = agentsN;
  for (const source& t : trees) {
    // Remembers where this tree starts in both parts, so names and marks touch only its own
    // entries.
    const size_t a0 = nextAgent, r0 = nextRest;
    // A marked entry's key names its host and multiplexer first.
    const std::string prefix = t.marked ? *t.host + "|" + *t.mux + "|" : std::string();
    placeTreeEntries(t.tree, in.NewSession, prefix,
                     [&](bool agent) -> Entry& { return nodes[agent ? nextAgent++ : nextRest++]; });
    // Only agents take names.
    const std::span<Entry> agentsOf(nodes.data() + a0, nextAgent - a0), restOf(nodes.data() + r0, nextRest - r0);
    // Must run before withHost: a name resets the subtitle to the workspace, which would wipe out
    // the host label put in front.
    applyAgentNames(agentsOf, in.Names, *t.host);
    if (t.marked) {
      const std::string label = hostLabel(*t.host, in);
      withHost(agentsOf, *t.host, *t.mux, label);
      withHost(restOf, *t.host, *t.mux, label);
    }
  }

  std::vector<size_t> agents(agentsN);
  for (size_t i = 0; i < agentsN; ++i) agents[i] = i;
  // Unpinned agents get a position past every pin: with 3 pins they hold 3, the pinned ones 0 to
  // 2.
  std::vector<size_t> pin(agentsN, in.Pins.size());
  if (!in.Pins.empty())
    for (size_t i : agents) {
      const Entry& e = nodes[i];
      const std::string key = hostOf(e, in.ActiveHost) + "|" + nodeKey(e);
      auto it = std::find(in.Pins.begin(), in.Pins.end(), key);
      if (it != in.Pins.end()) pin[i] = size_t(it - in.Pins.begin());
    }
  // Sorts indices rather than the large entries: pin position, status, recency, then tab before
  // pane. What is still equal keeps the trees' order.
  std::stable_sort(agents.begin(), agents.end(), [&](size_t a, size_t b) {
    if (pin[a] != pin[b]) return pin[a] < pin[b];
    const Entry& x = nodes[a];
    const Entry& y = nodes[b];
    if (int rx = statusRank(x.Status), ry = statusRank(y.Status); rx != ry) return rx > ry;
    if (int c = logic::CompareStatusRecency(x.ChangedAt, x.Order, y.ChangedAt, y.Order); c != 0) return c < 0;
    return x.Depth == "tab" && y.Depth != "tab";
  });

  // The agents' order as a permutation: the kept, then those dropped as
  // repeats of a session (cut off below).
  std::vector<size_t> perm;
  perm.reserve(agentsN);
  std::vector<size_t> dropped;
  // Its keys borrow strings from nodes, so it must not be used again once the entries move below.
  std::unordered_set<sessionOf, sessionHash> sessions;
  sessions.reserve(agentsN);
  for (size_t i : agents) {
    const Entry& e = nodes[i];
    // The best ranked entry of a session stays; if a tab and its pane tie on all else, that is the
    // tab. Entries without a session id are never repeats.
    if (!e.SessionID.empty() && !sessions.insert({e.Host, e.Mux, e.SessionID}).second) {
      dropped.push_back(i);
      continue;
    }
    perm.push_back(i);
  }
  const size_t kept = perm.size();
  // The cycles below need every agent index exactly once, so the dropped ones go to the tail
  // instead of being left out.
  perm.insert(perm.end(), dropped.begin(), dropped.end());
  // Applied in place by following its cycles: position j takes nodes[perm[j]].
  std::vector<bool> placed(agentsN, false);
  for (size_t i = 0; i < agentsN; ++i) {
    if (placed[i] || perm[i] == i) continue;
    // Lifting out one entry frees a place for the whole cycle. With perm {2, 0, 1}, place 0 takes
    // entry 2, place 2 takes entry 1, and place 1 gets the held entry 0.
    Entry held = std::move(nodes[i]);
    size_t j = i;
    while (true) {
      placed[j] = true;
      const size_t from = perm[j];
      if (from == i) {
        nodes[j] = std::move(held);
        break;
      }
      nodes[j] = std::move(nodes[from]);
      j = from;
    }
  }
  // The dropped agents now sit together in [kept, agentsN), so a single erase closes the gap
  // before the rest.
  nodes.erase(nodes.begin() + ptrdiff_t(kept), nodes.begin() + ptrdiff_t(agentsN));
  std::vector<Entry> list = std::move(nodes);
  for (const HostTab& t : in.HostTabs) {
    if (t.ID == in.ActiveTab) continue;
    Entry e;
    e.Kind = KindHostTab;
    e.Key = "hosttab:" + t.ID;
    e.TabID = t.ID;
    e.Title = t.Machine;
    e.Subtitle = t.Mux;
    if (t.All) e.Variant = "all";
    list.push_back(std::move(e));
  }
  for (Entry& e : surfaceEntries) list.push_back(std::move(e));

  // The first entry of each visited key (entries of other hosts' trees
  // left out): only the visits' keys are looked for, so no key is made or
  // kept for every entry.
  constexpr size_t none = size_t(-1);
  std::unordered_map<std::string_view, size_t> at;
  at.reserve(in.Visits.size());
  // emplace ignores a repeated visit; none marks a key for which no entry has been found yet.
  for (const std::string& v : in.Visits) at.emplace(v, none);
  if (!at.empty()) {
    // Lives outside the loop body so that key, a view, still has its string when it is looked up.
    std::string made;
    for (size_t i = 0; i < list.size(); ++i) {
      const Entry& e = list[i];
      if (e.Kind == KindNode && e.HasHost && !(e.Host == in.ActiveHost && e.Mux == in.ActiveMux)) continue;
      std::string_view key;
      if (e.Kind == KindNode) {
        key = nodeKey(e);
      } else {
        made = VisitKey(e);
        key = made;
      }
      auto it = at.find(key);
      // Only the first match counts, so with equal keys the agents' part wins over what follows
      // it.
      if (it != at.end() && it->second == none) it->second = i;
    }
  }
  std::vector<size_t> recent;
  for (const std::string& v : in.Visits) {
    // At most five entries become recent; visits without an entry are passed over and use up no
    // place.
    if (recent.size() >= 5) break;
    auto it = at.find(v);
    if (it == at.end() || it->second == none || std::find(recent.begin(), recent.end(), it->second) != recent.end())
      continue;
    recent.push_back(it->second);
  }

  List out;
  // emplace keeps the first position of a repeated visit, which is its best rank.
  for (size_t i = 0; i < in.Visits.size(); ++i) out.ranks.emplace(in.Visits[i], int(i));
  // The recent entries move to the front in visit order; the others keep
  // their order behind them.
  for (size_t k = 0; k < recent.size(); ++k) {
    const size_t from = recent[k];
    // Brings one entry to place k and shifts those between back by one; positions still to come
    // must shift too. With A B C D and recent {2, 0}, the first step gives C A B D and turns the 0
    // into 1.
    std::rotate(list.begin() + ptrdiff_t(k), list.begin() + ptrdiff_t(from), list.begin() + ptrdiff_t(from) + 1);
    for (size_t j = k + 1; j < recent.size(); ++j)
      if (recent[j] >= k && recent[j] < from) ++recent[j];
  }
  out.Entries = std::move(list);
  out.RecentCount = int(recent.size());
  out.visits = in.Visits;
  return out;
}

// The cache describes Entries as they are now. Find compares only the number of entries, so call
// this again after any change to them.
void List::Prepare() { prepared = std::make_shared<const Prepared>(prepare(*this)); }

// Order holds the matches best first, while all holds them in list order for the next, narrower
// search. A prev must come from this same list, as its positions are reused.
Found List::Find(std::string_view query, const Found* prev) const {
  Found f;
  f.query = logic::FuzzyQuery(query);
  if (f.query.Empty()) {
    f.all.resize(Entries.size());
    for (size_t i = 0; i < f.all.size(); ++i) f.all[i] = i;
    f.Order = f.all;
    return f;
  }
  // Owns the texts for this one call when the cache is absent or of another size.
  std::optional<Prepared> local;
  const Prepared* p = prepared.get();
  if (!p || p->rank.size() != Entries.size()) p = &local.emplace(prepare(*this));
  // A blank query narrows nothing (and an empty Found is no search at all).
  const bool narrowed = prev && !prev->query.Empty() && f.query.Narrows(prev->query);
  const size_t n = narrowed ? prev->all.size() : Entries.size();
  struct scored {
    double score;
    int rank;
    size_t pos;
  };
  std::vector<scored> kept;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = narrowed ? prev->all[k] : k;
    // Guards the index into from and rank against a position that is past the end of this list.
    if (i >= Entries.size()) continue;
    auto [ok, score] = logic::FuzzyMatch(p->texts, p->from[i], p->from[i + 1], f.query);
    if (!ok) continue;
    kept.push_back({score, p->rank[i], i});
    f.all.push_back(i);
  }
  // Equal scores go to the more recently ranked visit, then keep list order because the sort is
  // stable.
  std::stable_sort(kept.begin(), kept.end(), [](const scored& a, const scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.rank < b.rank;
  });
  f.Order.reserve(kept.size());
  for (const scored& s : kept) f.Order.push_back(s.pos);
  return f;
}

std::vector<Entry> List::Match(std::string_view query) const {
  // Blank input returns every entry in Build's order and makes no search.
  if (base::TrimSpace(query).empty()) return Entries;
  const Found f = Find(query, nullptr);
  std::vector<Entry> out;
  out.reserve(f.Order.size());
  for (size_t i : f.Order) out.push_back(Entries[i]);
  return out;
}

// If the first entry is also the first visit, the second row is selected. With visits {a, b} both
// listed that gives 1; if a has no entry, b leads the list and the result is 0.
int List::DefaultSelection(std::string_view query) const {
  if (base::TrimSpace(query).empty() && RecentCount >= 2 && !visits.empty() && !Entries.empty() &&
      VisitKey(Entries.front()) == visits.front())
    return 1;
  return 0;
}

// Files are told first, so they never fall under recent; for the others a recent place outranks
// the kind. An index past the end throws, through at().
std::string List::SectionAt(const std::vector<Entry>& shown, size_t index) const {
  const Entry& e = shown.at(index);
  if (e.Kind == KindFile) return "files";
  if (int64_t(index) < RecentCount) return "recent";
  if (e.Kind == KindSurface) return "previews";
  if (e.Kind == KindHostTab) return "hosts";
  if (e.Section == "agent") return "agents";
  return "tabs";
}

// Previews, host tabs and files return early with their own fields; only node entries go on to
// parameters and focus.
Target Jump(const JumpInput& in, const Entry& e) {
  Target t;
  t.Entry = e;
  switch (e.Kind) {
    case KindSurface:
      t.Embed = std::make_shared<const Embed>(e.Embed);
      t.Ports = e.Ports;
      t.SourceHost = e.SourceHost;
      return t;
    case KindHostTab: t.TabID = e.TabID; return t;
    case KindFile:
      t.FilePath = e.Path;
      t.FileURL = in.FileURL;
      return t;
    default: break;
  }
  t.Params["view"] = e.View;
  if (e.View == "chat") {
    if (!e.SessionID.empty()) t.Params["session"] = e.SessionID;
    if (!e.Agent.empty()) t.Params["source"] = e.Agent;
  }
  if (!e.Node.empty()) t.Params["node"] = e.Node;
  t.PaneID = e.PaneID;
  t.Host = e.HasHost ? e.Host : in.ActiveHost;
  t.Mux = e.HasHost ? e.Mux : in.ActiveMux;
  // True only for a marked entry outside the active host and multiplexer; such a node is looked up
  // in its own tree from AllEntries.
  t.Foreign = e.HasHost && (e.Host != in.ActiveHost || e.Mux != in.ActiveMux);
  const logic::WorkspaceTree* tree = in.Tree;
  if (t.Foreign)
    for (const auto* m : in.AllEntries)
      if (m->Host == e.Host && m->Mux == e.Mux) tree = m->Tree;
  const logic::WorkspacePane* pane = nullptr;
  if (tree) {
    if (auto ref = logic::FindNodeByID(tree, e.FocusID)) {
      pane = ref->Pane;
      // The id may name a tab whose session runs in one of its panes; the focus then goes to that
      // pane.
      if (!pane && !e.SessionID.empty() && ref->Child->Panes)
        for (const auto& p : *ref->Child->Panes)
          if (p.SessionID == e.SessionID) {
            pane = &p;
            break;
          }
      t.Focus = logic::WorkspaceFocusBodyFor(tree->Kind, *ref->Group, ref->Child, pane);
    }
  }
  // A chat entry opens as a terminal if that is what is recalled for it. The pane's id is offered
  // before the focus id, and the node parameter is set to the pane where one was found.
  if (e.View == "chat" && in.RecallSurface) {
    std::vector<std::string> ids;
    if (pane) ids.push_back(pane->ID);
    ids.push_back(e.FocusID);
    if (in.RecallSurface(t.Host, t.Mux, ids) == "term") {
      t.Params["view"] = "term";
      t.Params["node"] = pane ? pane->ID : e.FocusID;
    }
  }
  return t;
}

}  // namespace nadro::screens::palette
