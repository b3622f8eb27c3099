// Selections of rows, opening them, and opening nodes the user has just
// created once a tree shows them.
#include "internal/screens/sidebar/sidebar.h"

namespace nadro::screens::sidebar {

namespace {

// Either field alone is enough: a session id with no agent name still counts as an agent.
bool hasAgent(const std::string& agent, const std::string& session) { return !agent.empty() || !session.empty(); }

// The shared rule of every row kind: node is the pane or the tab whose
// agent fields decide, paneID the id to attach without a local record,
// nodeID the id the selection names.
std::optional<Selection> makeSelection(bool fromDaemon, const std::string& agent, const std::string& session,
                                       const std::string& paneID, const std::string& nodeID, const LocalPane* node,
                                       const LocalPane* group, const std::string& view) {
  Selection s;
  s.NodeID = nodeID;
  bool agentish = hasAgent(agent, session);
  // A local record decides first. Its ID is what gets attached and the asked view is kept even for
  // a plain node, but Source and SessionID are filled only for an agent.
  if (node) {
    s.PaneID = node->ID;
    s.View = view;
    if (agentish) {
      s.Source = agent;
      s.SessionID = session;
    }
    return s;
  }
  // Without a local record, a plain node opens as a terminal, and so does any node of a tree that
  // is not the daemon's. In that second case group's pane is the one thing left to attach to, so
  // no group means no selection. Agent and session stay empty here even when the node has them.
  if (!fromDaemon || !agentish) {
    if (!fromDaemon && !group) return std::nullopt;
    s.View = "term";
    s.PaneID = group ? group->ID : paneID;
    return s;
  }
  s.PaneID = paneID;
  s.View = view;
  s.Source = agent;
  s.SessionID = session;
  return s;
}

}  // namespace

std::optional<Selection> Sidebar::nodeSelection(const WorkspaceGroup&, const WorkspaceChild& t,
                                                const WorkspacePane* p, const LocalPane* node,
                                                const LocalPane* group, const std::string& view) const {
  // With no pane the tab itself is the node, and one id serves both for attaching and for naming.
  const std::string& id = p ? p->ID : t.ID;
  const std::string& agent = p ? p->Agent : t.Agent;
  const std::string& session = p ? p->SessionID : t.SessionID;
  return makeSelection(in_.FromDaemon, agent, session, id, id, node, group, view);
}

std::optional<Selection> Sidebar::tabSelection(const WorkspaceGroup&, const WorkspaceChild& t,
                                               const WorkspacePane* first, const LocalPane* node,
                                               const LocalPane* group, const std::string& view) const {
  // A multi-pane tab with a listed first pane takes agent, session and node
  // id from it; the terminal still attaches to the tab.
  const WorkspacePane* f = t.PaneCount > 1 && t.Panes && !t.Panes->empty() ? first : nullptr;
  const std::string& agent = f ? f->Agent : t.Agent;
  const std::string& session = f ? f->SessionID : t.SessionID;
  const std::string& nodeID = f ? f->ID : t.ID;
  bool agentish = hasAgent(agent, session);
  // Say tab t1 has panes p1 and p2 and no local record. If p1 has an agent, the daemon's tree
  // gives PaneID t1 and NodeID p1; if p1 has neither agent nor session, NodeID is t1 as well.
  return makeSelection(in_.FromDaemon, agent, session, t.ID, agentish ? nodeID : t.ID, node, group, view);
}

std::optional<Selection> Sidebar::paneSelection(const WorkspaceGroup&, const WorkspaceChild&, const WorkspacePane& p,
                                                const LocalPane* node, const LocalPane* group) const {
  // Without this check, makeSelection would answer an agent's pane that has no local record with a
  // terminal on the group's pane. Plain panes still take that route.
  if (!in_.FromDaemon && hasAgent(p.Agent, p.SessionID) && !node) return std::nullopt;
  std::string view = recall({p.ID});
  return makeSelection(in_.FromDaemon, p.Agent, p.SessionID, p.ID, p.ID, node, group, view);
}

// Looks only under the host and mux now shown; openCreated asks the store itself because its node
// may belong to another pair.
std::string Sidebar::recall(const std::vector<std::string>& keys) const {
  std::string v = st_.Surfaces->RecallSurface(in_.Host, in_.Mux, keys);
  return v.empty() ? "chat" : v;
}

void Sidebar::selectNode(const WorkspaceGroup& g, const WorkspaceChild& t, const WorkspacePane* p, Selection s) {
  openSelection(in_.Host, in_.Mux, in_.Tree ? in_.Tree->Kind : "", g, t, p, std::move(s));
}

// Host, mux and kind are parameters and not read from in_, since openCreated also opens nodes of a
// host that is not the one shown.
void Sidebar::openSelection(const std::string& host, const std::string& mux, const std::string& kind,
                            const WorkspaceGroup& g, const WorkspaceChild& t, const WorkspacePane* p, Selection s) {
  ++selGen_;
  s.Host = host;
  s.Mux = mux;
  s.Kind = kind;
  s.Group = g;
  s.Child = t;
  if (p)
    s.Pane = *p;
  else
    s.Pane.reset();
  if (opts_.OnSelect) opts_.OnSelect(s);
  if (auto body = logic::WorkspaceFocusBodyFor(kind, g, &t, p); body && opts_.Client) {
    // The work runs as a task, so it captures copies of the client, names and body, not the
    // reference parameters. The empty title keeps a failed focus request from raising a toast.
    auto client = opts_.Client;
    call(
        "",
        [client, host, mux, b = *body](const base::Context& ctx) { return client->FocusWorkspace(ctx, host, mux, b); },
        nullptr);
  }
  if (opts_.Live) opts_.Live->SetViewed({s.SessionID, s.NodeID});
}

// Records what exists before the create, so it must be called before the new node can appear in
// the tree. The returned function is meant for after the create and starts the wait.
std::function<void()> Sidebar::watchCreate(const std::string& host, const std::string& mux, const WorkspaceGroup& g,
                                           const WorkspaceChild* t, const std::string& agent) {
  pendingSelect w;
  w.host = host;
  w.mux = mux;
  w.groupID = g.ID;
  w.agent = agent;
  if (t) {
    w.childID = t->ID;
    // A count of 0 is raised to 1, so openCreated takes the tab as grown only from 2 panes on.
    w.paneCount = std::max<int64_t>(t->PaneCount, 1);
    // If the panes are not listed, existing stays unset, which is different from an empty set:
    // openCreated then goes by the focused pane.
    if (t->Panes) {
      w.existing.emplace();
      for (const auto& p : *t->Panes) w.existing->insert(p.ID);
    }
  } else {
    // Set even for a group without children, so that the first tab to appear there counts as new.
    w.existing.emplace();
    if (g.Children)
      for (const auto& c : *g.Children) w.existing->insert(c.ID);
  }
  return [this, w]() mutable {
    // The ten seconds start when this runs, not at the snapshot, so a slow create does not use
    // them up. Any earlier wait is replaced, and the tree is checked at once in case it already
    // shows the node.
    w.until = (opts_.Now ? opts_.Now() : std::chrono::system_clock::now()) + std::chrono::seconds(10);
    pendingSelect_ = w;
    openCreated();
  };
}

namespace {

// Pointers into the tree being searched. A null tab means nothing was found yet; a null pane means
// the tab itself is to be opened.
struct created {
  const WorkspaceChild* tab = nullptr;
  const WorkspacePane* pane = nullptr;
};

}  // namespace

// Tries once per call. Each early return other than the expired one leaves pendingSelect_ in
// place, so the next View tries again with a newer tree.
void Sidebar::openCreated() {
  if (!pendingSelect_) return;
  const pendingSelect& w = *pendingSelect_;
  WallTime now = opts_.Now ? opts_.Now() : std::chrono::system_clock::now();
  if (now > w.until) {
    pendingSelect_.reset();
    return;
  }
  bool current = !in_.All && w.host == in_.Host && w.mux == in_.Mux;
  const WorkspaceTree* tree = nullptr;
  if (in_.All) {
    for (const auto& e : in_.All->Entries)
      if (e.Host == w.host && e.Mux == w.mux) tree = e.Tree;
  } else if (current) {
    tree = in_.Tree.get();
  }
  if (!tree || !tree->Groups) return;
  const WorkspaceGroup* group = nullptr;
  for (const auto& g : *tree->Groups) {
    // When groups is set, the wanted group is the first one not in it and groupID is ignored;
    // otherwise the group is found by its id.
    if (w.groups ? !w.groups->count(g.ID) : g.ID == w.groupID) {
      group = &g;
      break;
    }
  }
  if (!group || !group->Children) return;
  created found;
  if (!w.childID.empty()) {
    for (const auto& t : *group->Children) {
      if (t.ID != w.childID) continue;
      // The tree does not show the new pane yet. With 1 pane recorded, a count of 1 keeps waiting
      // and 2 goes on to look for it.
      if (t.PaneCount <= w.paneCount) break;
      // The tab has grown but its panes are not listed. On the current host the list is requested
      // and the wait goes on; elsewhere the tab is opened as a whole.
      if (!t.Panes) {
        if (current && opts_.Live)
          opts_.Live->ExpandChild(group->ID, t.ID);
        else if (!current)
          found.tab = &t;
        break;
      }
      for (const auto& p : *t.Panes) {
        if (w.existing ? !w.existing->count(p.ID) : p.Focused) {
          found = {&t, &p};
          break;
        }
      }
      break;
    }
  } else {
    for (const auto& t : *group->Children)
      if (!w.existing || !w.existing->count(t.ID)) {
        found.tab = &t;
        break;
      }
  }
  if (!found.tab) return;
  // The copy has to come first, because w refers into pendingSelect_. Clearing before
  // openSelection means a wait started by the OnSelect handler is not wiped.
  pendingSelect wait = w;
  pendingSelect_.reset();
  const std::string& id = found.pane ? found.pane->ID : found.tab->ID;
  std::string agent = found.pane ? found.pane->Agent : found.tab->Agent;
  const std::string& session = found.pane ? found.pane->SessionID : found.tab->SessionID;
  // The tree may list the node before its agent is known, so the agent given to watchCreate fills
  // in.
  if (agent.empty() && session.empty()) agent = wait.agent;
  Selection s;
  s.PaneID = s.NodeID = id;
  s.View = "term";
  if (const LocalPane* rec = current ? localPane(id) : nullptr) s.PaneID = rec->ID;
  if (!agent.empty() || !session.empty()) {
    std::string v = st_.Surfaces->RecallSurface(wait.host, wait.mux, {id});
    s.View = v.empty() ? "chat" : v;
    s.Source = agent;
    s.SessionID = session;
  }
  // A node created on another host opens with its host in the pick, so the
  // app switches hosts before showing it.
  openSelection(wait.host, wait.mux, tree->Kind, *group, *found.tab, found.pane, std::move(s));
}

}  // namespace nadro::screens::sidebar
