// The context menus of the sidebar's nodes: which entries a node gets, the
// one rule that gates the entries changing the multiplexer, and what each
// entry does on the host.
#include <regex>

#include "base/ascii.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/logic/focus.h"
#include "internal/logic/terminal_input.h"
#include "internal/screens/sidebar/sidebar.h"

namespace nadro::screens::sidebar {

namespace {

// The key of the multiplexer rename while the list is built, so that the
// gate can tell it from the display-name rename.
const std::string kMuxRenameKey = std::string("rename\0mux", 10);

std::string mutationOf(const std::string& key) {
  if (key == "create-agent" || key == "create-terminal" || key == "new-tab" || key == "new-pane") return "create";
  if (key == "run-agent") return "launch";
  if (key == "close") return "close";
  if (key == kMuxRenameKey) return "rename";
  return "";
}

}  // namespace

// The folder a new terminal of the space starts in: the worktree checkout
// when the space has worktree facts, else the folder of its first focused
// tab that has one, else the first tab folder there is.
std::string groupCwd(const WorkspaceGroup& g) {
  if (g.Worktree) return g.Worktree->CheckoutPath;
  if (!g.Children) return "";
  for (const auto& c : *g.Children)
    if (c.Focused && !c.Cwd.empty()) return c.Cwd;
  for (const auto& c : *g.Children)
    if (!c.Cwd.empty()) return c.Cwd;
  return "";
}

// The body that creates a tab in the space: tmux names its session, every
// other kind the workspace id; no body without a kind.
std::optional<logic::WorkspaceCreateBody> createTabBody(std::string_view kind, const WorkspaceGroup& g) {
  if (kind.empty()) return std::nullopt;
  logic::WorkspaceCreateBody b;
  if (kind == "tmux")
    b.Session = g.ID;
  else
    b.WorkspaceID = g.ID;
  return b;
}


bool mutationAllowed(std::string_view kind, const logic::WorkspaceCapabilities* caps, bool fromDaemon,
                     std::string_view action) {
  if (!fromDaemon || kind.empty()) return true;
  const auto& list = logic::MutationList(caps, kind);
  return std::find(list.begin(), list.end(), action) != list.end();
}

std::vector<kit::MenuItem> gateMutations(std::vector<kit::MenuItem> items, const menuEnv& env) {
  std::vector<kit::MenuItem> out;
  for (auto& it : items) {
    std::string m = mutationOf(it.Key);
    if (!m.empty() && !mutationAllowed(env.Kind, env.Caps ? &*env.Caps : nullptr, env.FromDaemon, m)) continue;
    if (it.Key == kMuxRenameKey) it.Key = "rename";
    out.push_back(std::move(it));
  }
  return out;
}

std::optional<std::string> copyMuxIDText(const menuTarget& t, const menuEnv& env) {
  if (!t.Child || !env.FromDaemon || env.Kind.empty()) return std::nullopt;
  auto q = [](std::string_view s) { return logic::ShellEscapePath(s); };
  const WorkspaceChild& tab = *t.Child;
  const WorkspacePane* p = t.Pane ? &*t.Pane : nullptr;
  if (env.Kind == "tmux") return p ? "tmux pane " + q(p->ID) : "tmux window " + q(tab.ID);
  if (env.Kind == "herdr") {
    std::string s = p ? "herdr pane " + q(p->ID) : "herdr tab " + q(tab.ID);
    static const std::regex session("^herdr:(.+)$");
    std::smatch m;
    if (std::regex_match(env.Mux, m, session)) s += " --session " + q(m[1].str());
    return s;
  }
  if (env.Kind == "hc") {
    std::string id;
    if (p) {
      id = p->ID;
    } else {
      if (!tab.Panes || tab.Panes->empty()) return std::nullopt;
      id = tab.Panes->front().ID;
      for (const auto& pp : *tab.Panes)
        if (pp.Focused) {
          id = pp.ID;
          break;
        }
    }
    std::string s = "hc terminal " + q(id);
    std::string session = logic::DriverSessionForPin(env.Mux);
    if (!session.empty()) s = "HC_SESSION=" + q(session) + " " + s;
    return s;
  }
  return q(env.Kind) + " " + q(p ? p->ID : tab.ID);
}

menuEnv Sidebar::makeMenuEnv(const std::string& host, const std::string& mux, const WorkspaceTree* tree,
                             bool fromDaemon) {
  menuEnv e;
  e.Host = host;
  e.Mux = mux;
  e.FromDaemon = fromDaemon;
  if (tree) {
    e.Kind = tree->Kind;
    e.Caps = tree->Capabilities;
  }
  e.MuxNames = st_.Prefs->Prefs().MuxNames;
  return e;
}

std::string Sidebar::workingFolder(const menuTarget& t) const {
  if (t.Pane && !t.Pane->Cwd.empty()) return t.Pane->Cwd;
  if (t.Child && !t.Child->Cwd.empty()) return t.Child->Cwd;
  if (t.Group->Worktree) {
    if (!t.Group->Worktree->CheckoutPath.empty()) return t.Group->Worktree->CheckoutPath;
  } else if (!t.Child && t.Group->Children) {
    for (const auto& c : *t.Group->Children)
      if (c.Focused && !c.Cwd.empty()) return c.Cwd;
    for (const auto& c : *t.Group->Children)
      if (!c.Cwd.empty()) return c.Cwd;
  }
  const std::string& id = t.Pane ? t.Pane->ID : t.Child ? t.Child->ID : t.Group->ID;
  if (const LocalPane* rec = localPane(id)) return rec->Cwd;
  return "";
}

void Sidebar::renameNode(const std::string& host, const std::string& mux, const logic::WorkspaceRenameBody& body,
                         const std::string& nodeID, const std::string& base, const std::string& label,
                         std::function<void(bool)> done) {
  bool recorded = false;
  if (!in_.All) {
    auto it = pendingRenames_.find(nodeID);
    pendingRenames_[nodeID] = logic::PendingRename{it != pendingRenames_.end() ? it->second.Base : base, label};
    recorded = true;
  }
  auto client = opts_.Client;
  if (!client) {
    if (recorded) pendingRenames_.erase(nodeID);
    done(false);
    return;
  }
  call(
      "", [client, host, mux, body](const base::Context& ctx) { return client->RenameWorkspace(ctx, host, mux, body); },
      [this, recorded, nodeID, done](base::Error err) {
        if (err && recorded) pendingRenames_.erase(nodeID);
        done(!err);
      });
}

std::vector<kit::MenuItem> Sidebar::menuItems(const menuTarget& t, const menuEnv& env) {
  std::vector<kit::MenuItem> items;
  const WorkspaceGroup& g = *t.Group;
  const WorkspaceChild* tab = t.Child ? &*t.Child : nullptr;
  const WorkspacePane* pane = t.Pane ? &*t.Pane : nullptr;
  std::string nodeID = pane ? pane->ID : tab ? tab->ID : g.ID;
  std::string agent = pane ? pane->Agent : tab ? tab->Agent : "";
  std::string session = pane ? pane->SessionID : tab ? tab->SessionID : "";
  std::string command = pane ? pane->Command : tab ? tab->Command : "";
  bool hasAgent = !agent.empty() || !session.empty();
  std::string folder = workingFolder(t);
  auto daemon = opts_.Client;

  auto copyItem = [&](std::string key, std::string label, std::string shortcut, const icons::Icon& icon,
                      std::string text) {
    kit::MenuItem it;
    it.Key = std::move(key);
    it.Label = std::move(label);
    it.Shortcut = std::move(shortcut);
    it.Icon = icon;
    it.Do = [svc = svc_, text] { svc.WriteClipboard(text); };
    return it;
  };
  auto openTerm = [&]() -> std::optional<kit::MenuItem> {
    std::string paneID;
    if (const LocalPane* rec = localPane(g.ID))
      paneID = rec->ID;
    else if (env.FromDaemon)
      paneID = nodeID;
    if (paneID.empty() || !tab) return std::nullopt;
    kit::MenuItem it;
    it.Key = "open-term";
    it.Label = i18n::T("sidebar.openTerminal");
    it.Shortcut = "T";
    it.Icon = icons::TerminalPrompt;
    it.Do = [this, env, g, tc = *tab, pc = t.Pane, paneID, nodeID] {
      Selection s;
      s.PaneID = paneID;
      s.View = "term";
      s.NodeID = nodeID;
      openSelection(env.Host, env.Mux, env.Kind, g, tc, pc ? &*pc : nullptr, s);
    };
    return it;
  };
  auto muxRename = [&]() -> std::optional<kit::MenuItem> {
    if (pane && env.Kind == "hc") return std::nullopt;
    kit::MenuItem it;
    it.Key = kMuxRenameKey;
    it.Label = i18n::T("sidebar.rename");
    it.Shortcut = "R";
    it.Icon = icons::Pencil;
    it.Input = true;
    it.FailedLabel = i18n::T("sidebar.renameFailed");
    std::string old = pane ? pane->Label : tab ? tab->Label : g.Label;
    it.Initial = old;
    it.Run = [this, env, g, tc = t.Child, pc = t.Pane, nodeID, old](const std::string& text,
                                                                    std::function<void(bool)> finish) {
      std::string label = base::TrimAsciiSpace(text);
      if (label.empty()) return finish(false);
      auto body = logic::WorkspaceRenameBodyFor(env.Kind, g, tc ? &*tc : nullptr, pc ? &*pc : nullptr, label);
      if (!body) return finish(false);
      renameNode(env.Host, env.Mux, *body, nodeID, old, label, finish);
    };
    return it;
  };
  auto nameRename = [&]() {
    kit::MenuItem it;
    it.Key = "rename";
    it.Label = i18n::T("sidebar.rename");
    it.Shortcut = "R";
    it.Icon = icons::Pencil;
    it.Input = true;
    std::string key = env.Host + "|" + (session.empty() ? nodeID : session);
    auto names = st_.Names->Names();
    std::string initial;
    if (names) {
      auto f = names->find(key);
      if (f == names->end()) f = names->find(env.Host + "|" + nodeID);
      if (f != names->end()) initial = f->second;
    }
    for (const std::string* s : {pane ? &pane->Title : nullptr, tab ? &tab->Title : nullptr,
                                 pane ? &pane->Label : nullptr, tab ? &tab->Label : nullptr})
      if (initial.empty() && s) initial = *s;
    it.Initial = initial;
    it.Run = [names = st_.Names, key](const std::string& text, std::function<void(bool)> finish) {
      std::string name = base::TrimAsciiSpace(text);
      if (name.empty()) return finish(false);
      names->SetAgentName(key, name);
      finish(true);
    };
    return it;
  };
  auto pinItem = [&]() {
    std::string key = logic::AgentPinKey(env.Host, session, nodeID);
    bool pinned = st_.Pins->IsAgentPinned(key);
    kit::MenuItem it;
    it.Key = "pin";
    it.Label = i18n::T(pinned ? "sidebar.unpinAgent" : "sidebar.pinAgent");
    it.Shortcut = "P";
    it.Icon = icons::Pin;
    it.Do = [pins = st_.Pins, key] { pins->ToggleAgentPin(key); };
    return it;
  };
  auto closeItem = [&](std::string label) {
    kit::MenuItem it;
    it.Key = "close";
    it.Label = std::move(label);
    it.Shortcut = "⌫";
    it.Icon = icons::Cross;
    it.Danger = true;
    it.ConfirmLabel = i18n::T("sidebar.confirmClose");
    it.FailedLabel = i18n::T("sidebar.closeFailed");
    auto body = logic::WorkspaceCloseBodyFor(env.Kind, g, tab, pane);
    it.Run = [this, daemon, env, body](const std::string&, std::function<void(bool)> finish) {
      if (!body || !daemon) return finish(false);
      call(
          "",
          [daemon, env, b = *body](const base::Context& ctx) {
            return daemon->CloseWorkspace(ctx, env.Host, env.Mux, b);
          },
          [finish](base::Error err) { finish(!err); });
    };
    return it;
  };
  auto createItem = [&](std::string key, std::string label, std::string shortcut, const icons::Icon& icon) {
    kit::MenuItem it;
    it.Key = key;
    it.Label = std::move(label);
    it.Shortcut = std::move(shortcut);
    it.Icon = icon;
    it.FailedLabel = i18n::T("sidebar.createFailed");
    std::optional<logic::WorkspaceCreateBody> body;
    if (key == "new-pane") {
      body = logic::WorkspaceCreatePaneBody(env.Kind, g, tab, pane);
    } else if (auto tb = createTabBody(env.Kind, g)) {
      body = tb;
      if (key == "create-terminal") body->Cwd = groupCwd(g);
    }
    std::optional<WorkspaceChild> watchTab = key == "new-pane" && tab ? std::optional<WorkspaceChild>(*tab) : std::nullopt;
    it.Run = [this, daemon, env, body, g, watchTab](const std::string&, std::function<void(bool)> finish) {
      if (!body || !daemon) return finish(false);
      auto arm = watchCreate(env.Host, env.Mux, g, watchTab ? &*watchTab : nullptr, "");
      call(
          "",
          [daemon, env, b = *body](const base::Context& ctx) {
            return daemon->CreateWorkspace(ctx, env.Host, env.Mux, b);
          },
          [finish, arm](base::Error err) {
            if (!err) arm();
            finish(!err);
          });
    };
    return it;
  };

  if (t.AgentRow && tab) {
    if (auto it = openTerm()) items.push_back(*it);
    if (!folder.empty())
      items.push_back(copyItem("copy-path", i18n::T("sidebar.copyPath"), "C", icons::Copy, folder));
    if (env.MuxNames) {
      if (auto it = muxRename()) items.push_back(*it);
    } else {
      items.push_back(nameRename());
    }
    if (!session.empty())
      items.push_back(copyItem("copy-session", i18n::T("sidebar.copySessionId"), "S", icons::Hash, session));
    if (auto text = copyMuxIDText(t, env))
      items.push_back(copyItem("copy-mux-id", i18n::T("sidebar.copyMuxId", i18n::Vars{{"mux", i18n::Var(env.Kind)}}),
                               "I", icons::Hash, *text));
    items.push_back(pinItem());
    items.push_back(closeItem(i18n::T("sidebar.closeAgent")));
    return gateMutations(std::move(items), env);
  }
  auto agentItem = [&](std::string key, std::string shortcut, bool launch) {
    kit::MenuItem it;
    it.Key = key;
    it.Label = i18n::T(launch ? "sidebar.runAgentHere" : "sidebar.createAgent");
    it.Shortcut = std::move(shortcut);
    it.Icon = icons::Bot;
    menuTarget target = t;
    target.Launch = launch;
    if (!launch && !t.AgentSpace && tab) target.Pane.reset();
    it.Do = [this, target, env] { openAgentDialog(target, env.Host, env.Mux, env.Kind); };
    return it;
  };
  bool idle = !hasAgent && command.empty();
  if (!tab) {
    if (t.AgentSpace) {
      items.push_back(agentItem("create-agent", "N", false));
      items.push_back(createItem("create-terminal", i18n::T("sidebar.createTerminal"), "T", icons::TerminalSquare));
    } else {
      items.push_back(agentItem("create-agent", "A", false));
      items.push_back(createItem("new-tab", i18n::T("sidebar.newTab"), "N", icons::Plus));
    }
  } else if (t.AgentSpace) {
    if (idle) items.push_back(agentItem("run-agent", "A", true));
  } else {
    if (!pane) items.push_back(agentItem("create-agent", "A", false));
    if (pane && idle) items.push_back(agentItem("run-agent", "A", true));
    items.push_back(createItem("new-pane", i18n::T("sidebar.newPane"), "N", icons::SplitPane));
  }
  if (!tab && daemon && logic::CanCreateWorktree(env.Kind, env.Caps ? &*env.Caps : nullptr, g, env.FromDaemon)) {
    kit::MenuItem it;
    it.Key = "new-worktree";
    it.Label = i18n::T("sidebar.newWorktree");
    it.Shortcut = "W";
    it.Icon = icons::GitBranchPlus;
    it.Do = [this, space = t.Group, env] { openWorktreeDialog(space, env.Host, env.Mux); };
    items.push_back(std::move(it));
  }
  if (env.MuxNames || !tab || !hasAgent) {
    if (auto it = muxRename()) items.push_back(*it);
  } else {
    items.push_back(nameRename());
  }
  if (!folder.empty()) items.push_back(copyItem("copy-path", i18n::T("sidebar.copyPath"), "C", icons::Copy, folder));
  if (hasAgent && !session.empty())
    items.push_back(copyItem("copy-session", i18n::T("sidebar.copySessionId"), "S", icons::Hash, session));
  if (auto text = copyMuxIDText(t, env))
    items.push_back(copyItem("copy-mux-id", i18n::T("sidebar.copyMuxId", i18n::Vars{{"mux", i18n::Var(env.Kind)}}),
                             "I", icons::Hash, *text));
  if (t.AgentSpace && tab && hasAgent) items.push_back(pinItem());
  std::string closeLabel = hasAgent ? "sidebar.closeAgent"
                           : pane   ? "sidebar.closePane"
                           : tab    ? "sidebar.closeTab"
                                    : "sidebar.closeWorkspace";
  items.push_back(closeItem(i18n::T(closeLabel)));
  return gateMutations(std::move(items), env);
}

std::optional<menuTarget> Sidebar::activeNode() const {
  if (!in_.Tree || !in_.Tree->Groups) return std::nullopt;
  const ActiveKeys& a = in_.Active;
  auto active = [&](const std::string& id, const std::string& session) {
    if (!a.NodeID.empty()) return id == a.NodeID;
    if (!session.empty()) return session == a.SessionID;
    if (const LocalPane* rec = localPane(id)) return rec->ID == a.PaneID && rec->SessionID == a.SessionID;
    return false;
  };
  for (const auto& g : *in_.Tree->Groups) {
    if (!g.Children) continue;
    for (const auto& t : *g.Children) {
      if (t.Panes)
        for (const auto& p : *t.Panes)
          if (active(p.ID, p.SessionID)) return menuTarget{GroupPtr(in_.Tree, &g), t, p, false, false, false};
      if (active(t.ID, t.SessionID)) return menuTarget{GroupPtr(in_.Tree, &g), t, std::nullopt, false, false, false};
    }
  }
  return std::nullopt;
}

std::vector<NodeMenu> Sidebar::ActiveMenus(Input in) {
  in_ = std::move(in);
  if (in_.All || !in_.Tree) return {};
  auto node = activeNode();
  if (!node) return {};
  bool flat = st_.Prefs->Prefs().FlattenPanes;
  node->AgentSpace = flat;
  menuEnv env = makeMenuEnv(in_.Host, in_.Mux, in_.Tree.get(), in_.FromDaemon);
  std::string title;
  for (const std::string* s : {node->Pane ? &node->Pane->Title : nullptr, node->Pane ? &node->Pane->Label : nullptr,
                               &node->Child->Title, &node->Child->Label})
    if (title.empty() && s) title = *s;
  menuTarget space{node->Group, std::nullopt, std::nullopt, false, flat, false};
  return {NodeMenu{title, menuItems(*node, env)}, NodeMenu{node->Group->Label, menuItems(space, env)}};
}

void Sidebar::nodeMenu(ui::Context& c, const ui::Element& row, menuTarget t) {
  nodeMenuOn(c, row, std::move(t), in_.Host, in_.Mux, in_.Tree.get());
}

void Sidebar::nodeMenu(ui::Context& c, const ui::Element& row, std::shared_ptr<const menuTarget> t) {
  nodeMenuOn(c, row, std::move(t), in_.Host, in_.Mux, in_.Tree.get());
}

void Sidebar::nodeMenuOn(ui::Context& c, const ui::Element& row, menuTarget t, const std::string& host,
                         const std::string& mux, const WorkspaceTree* tree) {
  nodeMenuOn(c, row, std::make_shared<const menuTarget>(std::move(t)), host, mux, tree);
}

void Sidebar::nodeMenuOn(ui::Context& c, const ui::Element& row, std::shared_ptr<const menuTarget> target,
                         const std::string& host, const std::string& mux, const WorkspaceTree* tree) {
  menuEnv env = makeMenuEnv(host, mux, tree, in_.All ? true : in_.FromDaemon);
  // The menu's closure is copied with the frame's input; it shares one target.
  kit::ContextMenu(c, row, [this, target = std::move(target), env](kit::Menu& m) {
    for (auto& it : menuItems(*target, env)) m.Add(std::move(it));
  });
}

size_t Sidebar::menuSourceHash::operator()(const menuSource& s) const {
  size_t h = std::hash<const void*>{}(s.g);
  h = h * 31 + std::hash<const void*>{}(s.t);
  h = h * 31 + std::hash<const void*>{}(s.p);
  return h * 4 + size_t(s.agentRow) * 2 + size_t(s.agentSpace);
}

std::shared_ptr<const menuTarget> Sidebar::menuOf(const GroupPtr& gp, const WorkspaceChild& t, const WorkspacePane* p,
                                                  bool agentRow, bool agentSpace) {
  menuHeld& held = menuTargets_[menuSource{gp.get(), &t, p, agentRow, agentSpace}];
  held.pass = menuPass_;
  if (!held.target)
    held.target = std::make_shared<const menuTarget>(
        menuTarget{gp, t, p ? std::optional<WorkspacePane>(*p) : std::nullopt, agentRow, agentSpace});
  return held.target;
}

void Sidebar::sweepMenuTargets() {
  std::erase_if(menuTargets_, [this](const auto& e) { return e.second.pass != menuPass_; });
  menuPass_++;
}

}  // namespace nadro::screens::sidebar
