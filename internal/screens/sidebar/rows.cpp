// The openable rows: tabs with their panes, flat agent rows, and the rows of
// the inbox, the pinned section and the search results.
#include <algorithm>
#include <cmath>

#include "base/time.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/plain.h"
#include "internal/kit/row_glyphs.h"
#include "internal/screens/sidebar/sidebar.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::sidebar {

namespace {

bool marked(std::string_view status) { return status == "done" || status == "blocked" || status == "working"; }

// The row's glyph: the agent's mark, else the terminal glyph of its command.
void glyph(ui::Context& c, const std::string& agent, const std::string& command) {
  if (!agent.empty())
    kit::AgentBadge(c, agent);
  else
    kit::TerminalGlyph(c, command, 12);
}

// The part of an agent's row after its gutter mark, taller when the row
// shows two lines; its children are the caller's.
ui::Element rowInside(ui::Context& c, bool twoLine) {
  const float pad = twoLine ? 6.0f : 4.0f;
  return ui::Row(c).Grow(1).MinWidth(0).Gap(8).Padding({pad, 6, pad, 6}).AlignItems(ui::AlignCenter);
}

ui::Element nameText(ui::Context& c, std::string_view text, bool active, bool mono, float size) {
  const auto& t = theme::Of(c);
  ui::Element e = ui::Text(c, kit::Name(text))
                      .FontSize(theme::FS(size))
                      .TextColor(active ? t.Ink : t.InkMid)
                      .FixedLineHeight(18.75f)
                      .SingleLine()
                      .Shrink(1)
                      .MinWidth(0);
  if (mono) e.Font("JetBrains Mono");
  return e;
}

// How a row opens, shared by the row and its leaf: the selection is made as
// the row opens, from the records and the remembered surface of that moment.
// A tree from a daemon gives every row a selection; only a local tree has
// rows without one (none then), so only there is it made to know.
// One allocation per row: a big tree plans tens of thousands a frame.
struct openNode {
  virtual ~openNode() = default;
  virtual void operator()() const = 0;
};
using Opener = std::shared_ptr<const openNode>;
template <class Pick>
Opener openerOf(Sidebar& sb, bool fromDaemon, const GroupPtr& gp, Pick pick, const WorkspaceChild* t,
                const WorkspacePane* p) {
  struct opener final : openNode {
    opener(Sidebar& sb, GroupPtr gp, Pick pick, const WorkspaceChild* t, const WorkspacePane* p)
        : sb(sb), gp(std::move(gp)), pick(std::move(pick)), t(t), p(p) {}
    void operator()() const override {
      if (auto s = pick()) sb.selectNode(*gp, *t, p, *s);
    }
    Sidebar& sb;
    GroupPtr gp;
    Pick pick;
    const WorkspaceChild* t;
    const WorkspacePane* p;
  };
  if (!fromDaemon && !pick()) return nullptr;
  return std::make_shared<const opener>(sb, gp, std::move(pick), t, p);
}

// A leaf opens through its row's opener, which the leaves hold beside it.
void addLeaf(leafRows& leaves, const std::string& node, const std::string& space, bool active, const Opener& open) {
  leaves.next.push_back({node, space, active, [o = open.get()] { (*o)(); }});
  leaves.heldNext.push_back(open);
}

}  // namespace

void Sidebar::childBranch(const GroupPtr& gp, const std::string& space, const WorkspaceChild& t, bool worktree,
                          bool quiet) {
  const WorkspaceGroup& g = *gp;
  logic::SidebarPrefs prefs = st_.Prefs->Prefs();
  int64_t panes = std::max<int64_t>(t.PaneCount, 1);
  bool multi = panes > 1;
  bool autoOpen = multi && logic::StatusPriority(t.AgentStatus) > 1;
  if (autoOpen) openLatch_.insert(t.ID);
  bool defaultOpen = autoOpen || openLatch_.count(t.ID);
  auto ex = expansion_.find(t.ID);
  bool open = ex != expansion_.end() ? ex->second : defaultOpen;
  const WorkspacePane* first = multi && t.Panes && !t.Panes->empty() ? &t.Panes->front() : nullptr;
  const std::string& nodeID = first ? first->ID : t.ID;
  const std::string& session = first ? first->SessionID : t.SessionID;
  const LocalPane* rec = localPane(nodeID);
  if (!rec) rec = localPane(t.ID);
  bool openWithPanes = multi && open && t.Panes && !t.Panes->empty();
  bool active = !openWithPanes && isActive(t.ID, session, rec, &t);
  bool hasAgent = !t.Agent.empty() || !t.SessionID.empty();
  bool twoLine = prefs.AgentSubtitles && !multi && hasAgent;
  const WorkspaceChild* tp = &t;
  Opener sel = openerOf(
      *this, in_.FromDaemon, gp,
      [this, g = gp.get(), tp, first]() -> std::optional<Selection> {
        const std::string& nodeID = first ? first->ID : tp->ID;
        const LocalPane* rec = localPane(nodeID);
        if (!rec) rec = localPane(tp->ID);
        return tabSelection(*g, *tp, first, rec, localPane(g->ID), recall({nodeID, tp->ID}));
      },
      tp, first);

  auto toggle = [this, id = t.ID, gid = g.ID, open, loaded = t.Panes.has_value()] {
    expansion_[id] = !open;
    if (!open && opts_.Live && !loaded) opts_.Live->ExpandChild(gid, id);
  };
  // The tab and its first pane live inside the shared space, which the
  // closures keep alive.
  if (sel && !openWithPanes) addLeaf(leaves_, t.ID, space, active, sel);
  if (active) activeRow_ = int64_t(rows_.size());
  bool muxNames = prefs.MuxNames;
  emit("tab:" + t.ID, rowTab,
       [this, gp, tp, first, rec, sel, multi, open, openWithPanes, active, twoLine, hasAgent, muxNames, panes, worktree,
        quiet, toggle](ui::Context& c) {
         const WorkspaceGroup& g = *gp;
         const WorkspaceChild& t = *tp;
         const auto& th = theme::Of(c);
         std::string name;
         if (!multi && hasAgent && !muxNames) {
           name = agentName(t.SessionID, t.ID);
           if (name.empty()) name = t.Title;
         }
         std::string shown = kit::Name(name.empty() ? t.Label : name);
         ui::Element row = ui::Row(c)
                               .Key(ui::Key::Of("tab:" + t.ID))
                               .AlignItems(ui::AlignCenter)
                               .Padding({0, 10, 0, worktree ? 40.0f : 24.0f})
                               .Role(ui::Role::RoleListItem)
                               .Label(shown);
         rowTint(c, row, active);
         tabRow(c, row, g, t, std::nullopt);
         nodeMenu(c, row, menuOf(gp, t, nullptr, false, false));
         if (dragSource_ == t.ID)
           row.Opacity(0.4f);
         else if (quiet)
           row.Opacity(0.6f);
         row.OnClick([sel, multi, open, toggle] {
           if (multi && !open) toggle();
           if (sel) (*sel)();
         });
         row.Children([&] {
           if (multi) {
             if (openWithPanes)
               chevron(c, true, open, toggle);
             else
               kit::GutterMark(c, marked(t.AgentStatus) ? t.AgentStatus : "", worktree ? 26.0f : 10.0f);
           } else if (!twoLine) {
             kit::GutterMark(c, marked(t.AgentStatus) ? t.AgentStatus : "", worktree ? 30.0f : 14.0f);
           }
           rowInside(c, twoLine).Children([&] {
             if (twoLine) {
               agentRowContentOn(c, g, t, nullptr, rec, active, true, in_.Host, "", 4);
               return;
             }
             if (!multi) {
               glyph(c, t.Agent, t.Command);
               nameText(c, shown, active, false, 12.5f);
               return;
             }
             nameText(c, shown, active, false, 12.5f);
             ui::Spacer(c).Grow(1);
             kit::Mono(c, i18n::T("sidebar.paneCount", i18n::Vars{{"count", i18n::Var(panes)}}), 9.5f, th.InkFaint)
                 .Shrink(0);
           });
         });
       });
  if (!multi || !open) return;
  if (t.Panes && !t.Panes->empty()) {
    for (const auto& p : *t.Panes) paneRow(gp, space, t, p, worktree);
    return;
  }
  bool loaded = t.Panes.has_value();
  emit("panes:" + t.ID, rowPanesNote, [loaded, worktree](ui::Context& c) {
    const auto& th = theme::Of(c);
    ui::Text(c, i18n::T(loaded ? "sidebar.noPanes" : "sidebar.loadingPanes"))
        .Font("JetBrains Mono")
        .FontSize(theme::FS(10))
        .TextColor(loaded ? th.InkFaint : th.InkDim)
        .Padding({2, 10, 2, worktree ? 70.0f : 54.0f});
  });
}

void Sidebar::paneRow(const GroupPtr& gp, const std::string& space, const WorkspaceChild& t, const WorkspacePane& p,
                      bool worktree) {
  logic::SidebarPrefs prefs = st_.Prefs->Prefs();
  const LocalPane* rec = localPane(p.ID);
  bool active = isActive(p.ID, p.SessionID, rec, nullptr);
  Opener open = openerOf(
      *this, in_.FromDaemon, gp,
      [this, g = gp.get(), tp = &t, pp = &p] { return paneSelection(*g, *tp, *pp, localPane(pp->ID), localPane(g->ID)); },
      &t, &p);
  if (open) addLeaf(leaves_, p.ID, space, active, open);
  if (active) activeRow_ = int64_t(rows_.size());
  agentPlans_.push_back({gp, &t, &p, rec, open, prefs, active, worktree, false});
  emit("pane:" + p.ID, rowPane,
       [this, i = agentPlans_.size() - 1](ui::Context& c) {
         const agentPlan& a = agentPlans_[i];
         const GroupPtr& gp = a.gp;
         const WorkspaceGroup& g = *gp;
         const WorkspaceChild& t = *a.t;
         const WorkspacePane& p = *a.p;
         const LocalPane* rec = a.rec;
         const bool active = a.active, worktree = a.worktree;
         const bool hasAgent = !p.Agent.empty() || !p.SessionID.empty();
         const bool twoLine = a.prefs.AgentSubtitles && hasAgent, muxNames = a.prefs.MuxNames;
         std::string name;
         if (hasAgent && !muxNames) {
           name = agentName(p.SessionID, p.ID);
           if (name.empty()) name = p.Title;
           if (name.empty() && p.SessionID == t.SessionID) name = t.Title;
         }
         std::string shown = kit::Name(name.empty() ? p.Label : name);
         float indent = float(std::clamp<int64_t>(p.Depth, 0, 3)) * 16;
         ui::Element row =
             ui::Row(c)
                 .Key(ui::Key::Of("pane:" + p.ID))
                 .Gap(8)
                 .AlignItems(ui::AlignCenter)
                 .Padding({twoLine ? 6.0f : 4.0f, 10, twoLine ? 6.0f : 4.0f, (worktree ? 70.0f : 54.0f) + indent})
                 .Role(ui::Role::RoleListItem)
                 .Label(shown);
         rowTint(c, row, active);
         nodeMenu(c, row, menuOf(gp, t, &p, false, false));
         if (a.open) row.OnClick([open = a.open] { (*static_cast<const openNode*>(open.get()))(); });
         row.Children([&] {
           if (twoLine) {
             agentRowContentOn(c, g, t, &p, rec, active, true, in_.Host, "", 4);
             return;
           }
           glyph(c, p.Agent, p.Command);
           nameText(c, shown, active, true, 11);
           kit::GutterMark(c, marked(p.AgentStatus) ? p.AgentStatus : "", (worktree ? 54.0f : 38.0f) + indent);
         });
       });
}

void Sidebar::agentNodeRow(const GroupPtr& gp, const std::string& space, const WorkspaceChild& t,
                           const WorkspacePane* p, bool worktree, bool quiet) {
  logic::SidebarPrefs prefs = st_.Prefs->Prefs();
  const std::string& id = p ? p->ID : t.ID;
  const std::string& session = p ? p->SessionID : t.SessionID;
  const LocalPane* rec = localPane(id);
  bool active = isActive(id, session, rec, p ? nullptr : &t);
  Opener open = openerOf(
      *this, in_.FromDaemon, gp,
      [this, g = gp.get(), tp = &t, p] {
        const std::string& id = p ? p->ID : tp->ID;
        return nodeSelection(*g, *tp, p, localPane(id), localPane(g->ID), recall({id, tp->ID}));
      },
      &t, p);
  if (open) addLeaf(leaves_, id, space, active, open);
  if (active) activeRow_ = int64_t(rows_.size());
  agentPlans_.push_back({gp, &t, p, rec, open, prefs, active, worktree, quiet});
  emit("node:" + id, rowAgent, [this, i = agentPlans_.size() - 1](ui::Context& c) {
    const agentPlan& a = agentPlans_[i];
    const GroupPtr& gp = a.gp;
    const WorkspaceGroup& g = *gp;
    const WorkspaceChild& t = *a.t;
    const WorkspacePane* p = a.p;
    const LocalPane* rec = a.rec;
    const logic::SidebarPrefs& prefs = a.prefs;
    const bool active = a.active, worktree = a.worktree, quiet = a.quiet;
    const std::string& id = p ? p->ID : t.ID;
    const std::string& agent = p ? p->Agent : t.Agent;
    const std::string& session = p ? p->SessionID : t.SessionID;
    const std::string& label = p ? p->Label : t.Label;
    const std::string& command = p ? p->Command : t.Command;
    const std::string& status = p ? p->AgentStatus : t.AgentStatus;
    std::string title, stored;
    if (!prefs.MuxNames) {
      if (p) title = p->Title;
      if (title.empty() && (!p || p->SessionID == t.SessionID)) title = t.Title;
      if (!agent.empty() || !session.empty()) stored = agentName(session, id);
    }
    std::string shown = kit::Name(!stored.empty() ? stored : !title.empty() ? title : label);
    float indent = !prefs.AutoSortAgents && p ? float(std::clamp<int64_t>(p->Depth, 0, 3)) * 16 : 0;
    bool twoLine = !agent.empty() && prefs.AgentSubtitles;
    ui::Element row = ui::Row(c)
                          .Key(ui::Key::Of("node:" + id))
                          .AlignItems(ui::AlignCenter)
                          .Padding({0, 10, 0, (worktree ? 40.0f : 24.0f) + indent})
                          .Role(ui::Role::RoleListItem)
                          .Label(shown);
    rowTint(c, row, active);
    if (!prefs.AutoSortAgents) {
      std::optional<std::pair<std::vector<std::string>, size_t>> pos;
      if (p && t.Panes) {
        pos.emplace();
        for (size_t i = 0; i < t.Panes->size(); ++i) {
          pos->first.push_back((*t.Panes)[i].ID);
          if ((*t.Panes)[i].ID == p->ID) pos->second = i;
        }
      }
      tabRow(c, row, g, t, pos);
    } else {
      ui::DragOver<dragNode>(row);
    }
    nodeMenu(c, row, menuOf(gp, t, p, false, true));
    if (dragSource_ == id || (p && dragSource_ == t.ID))
      row.Opacity(0.4f);
    else if (quiet)
      row.Opacity(0.6f);
    // The click may come after the next frame planned its rows again.
    if (a.open) row.OnClick([open = a.open] { (*static_cast<const openNode*>(open.get()))(); });
    row.Children([&] {
      if (!twoLine) kit::GutterMark(c, marked(status) ? status : "", (worktree ? 30.0f : 14.0f) + indent);
      rowInside(c, twoLine).Children([&] {
        if (twoLine) {
          agentRowContentOn(c, g, t, p, rec, active, true, in_.Host, "", 4);
          return;
        }
        glyph(c, agent, command);
        nameText(c, shown, active, false, 12.5f).FontWeight(400);
      });
    });
  });
}

void Sidebar::statusRow(std::string_view kind, const GroupPtr& gp, const WorkspaceChild& t, const WorkspacePane* p,
                        const std::string& section) {
  const WorkspaceGroup& g = *gp;
  const std::string& id = p ? p->ID : t.ID;
  const std::string& agent = p ? p->Agent : t.Agent;
  const std::string& session = p ? p->SessionID : t.SessionID;
  const LocalPane* rec = localPane(id);
  if (!rec) rec = localPane(g.ID);
  bool plain = agent.empty() && session.empty();
  std::string view = plain ? "term" : recall({id, t.ID});
  bool active = isActive(id, session, rec, nullptr);
  std::string path = g.ID + "/" + t.ID + "/" + (p ? p->ID : "");
  std::string paneToOpen = rec ? rec->ID : in_.FromDaemon ? id : "";
  std::function<void()> open;
  if (!paneToOpen.empty()) {
    open = [this, gp, tp = &t, p, path, section, paneToOpen, view, plain] {
      openStatusRow(*gp, *tp, p, path, section, paneToOpen, view, plain);
    };
    leaves_.next.push_back({id, spaceKey(g.ID), active, open});
  }
  if (active) {
    activeRow_ = int64_t(rows_.size());
    if (kind == "pin") pinnedActiveRow_ = activeRow_;
  }
  std::string key = std::string(kind) + ":" + path;
  emit(key, rowStatus, [this, key, gp, tp = &t, p, rec, plain, active, open](ui::Context& c) {
    const WorkspaceGroup& g = *gp;
    const WorkspaceChild& t = *tp;
    const std::string& id = p ? p->ID : t.ID;
    const std::string& session = p ? p->SessionID : t.SessionID;
    ui::Element row = ui::Row(c)
                          .Key(ui::Key::Of(key))
                          .Gap(8)
                          .AlignItems(ui::AlignCenter)
                          .Padding({6, 16, 6, 30})
                          .Role(ui::Role::RoleListItem);
    rowTint(c, row, active);
    nodeMenu(c, row, menuOf(gp, t, p, !plain, plain));
    if (open) row.OnClick(open);
    row.Children([&] { agentRowContentOn(c, g, t, p, rec, active, false, in_.Host, "", 4); });
    // The row's accessible name is its first line, the name a user reads.
    std::string name = agentName(session.empty() ? t.SessionID : session, id);
    if (name.empty() && p) name = p->Title;
    if (name.empty() && (!p || p->SessionID == t.SessionID)) name = t.Title;
    row.Label(kit::Name(plain ? (p ? p->Label : t.Label) : name.empty() ? i18n::T("common.newSession") : name));
  });
}

void Sidebar::openStatusRow(const WorkspaceGroup& g, const WorkspaceChild& t, const WorkspacePane* p,
                            const std::string& path, const std::string& section, const std::string& paneToOpen,
                            const std::string& view, bool plain) {
  if (!section.empty())
    heldRow_ = logic::HeldStatusRow{path, section};
  else
    heldRow_.reset();
  const std::string& session = p ? p->SessionID : t.SessionID;
  if (!p && !session.empty() && t.Panes)
    for (const auto& q : *t.Panes)
      if (q.SessionID == session) {
        p = &q;
        break;
      }
  Selection s;
  s.PaneID = paneToOpen;
  s.View = view;
  s.NodeID = p ? p->ID : t.ID;
  if (!plain) {
    s.Source = p ? p->Agent : t.Agent;
    s.SessionID = session;
  }
  selectNode(g, t, p, s);
}

void Sidebar::agentRowContentOn(ui::Context& c, const WorkspaceGroup& g, const WorkspaceChild& t,
                                const WorkspacePane* p, const LocalPane* rec, bool active, bool inTree,
                                const std::string& host, const std::string& extra, float gutter) {
  const auto& th = theme::Of(c);
  logic::SidebarPrefs prefs = st_.Prefs->Prefs();
  const std::string& id = p ? p->ID : t.ID;
  const std::string& agent = p ? p->Agent : t.Agent;
  const std::string& session = p ? p->SessionID : t.SessionID;
  const std::string& label = p ? p->Label : t.Label;
  const std::string& command = p ? p->Command : t.Command;
  const std::string& status = p ? p->AgentStatus : t.AgentStatus;
  bool plain = agent.empty() && session.empty();
  bool same = !p || p->SessionID == t.SessionID;
  std::string name;
  if (prefs.MuxNames) {
    name = label;
  } else {
    auto names = st_.Names->Names();
    if (names) {
      std::string sess = !session.empty() ? session : t.SessionID;
      std::string key = host + "|" + (!sess.empty() ? sess : id);
      auto it = names->find(key);
      if (it == names->end()) it = names->find(host + "|" + id);
      if (it != names->end()) name = it->second;
    }
    if (name.empty() && p) name = p->Title;
    if (name.empty() && same) name = t.Title;
  }
  std::vector<std::string> labels;
  auto keepLabel = [&](const std::string& l) {
    if (!l.empty() && l != g.Label && l != agent) labels.push_back(l);
  };
  keepLabel(t.Label);
  if (p) keepLabel(p->Label);
  std::string model = p ? (!p->Model.empty() ? p->Model : same ? t.Model : "") : t.Model;
  int64_t ctx = p ? (p->ContextRemaining != 0 ? p->ContextRemaining : same ? t.ContextRemaining : 0)
                  : t.ContextRemaining;
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& s : parts)
      if (!s.empty()) out += (out.empty() ? "" : " / ") + s;
    return out;
  };
  std::string base = inTree ? "" : g.Label;
  std::string location;
  if (plain) {
    location = join({base, p ? t.Label : ""});
  } else if (name.empty()) {
    std::string rest = labels.empty() ? (rec ? rec->Cwd : "") : join(labels);
    location = join({base, rest});
  } else {
    location = base;
  }
  std::string modelLine = plain || name.empty() ? "" : !model.empty() ? model : agent;
  std::string ctxText;
  if (!name.empty() && !plain && ctx != 0) {
    int pct = logic::ContextPercent(prefs.ContextUsed, double(ctx));
    ctxText = i18n::T(prefs.ContextUsed ? "sidebar.contextUsed" : "sidebar.contextLeft",
                      i18n::Vars{{"percent", i18n::Var(int64_t(pct))}});
  }
  ui::Column(c).Grow(1).MinWidth(0).Gap(1).Children([&] {
    if (marked(status)) kit::GutterMark(c, status, -(gutter + 12));
    ui::Row(c).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
      if (!agent.empty())
        kit::AgentBadge(c, agent);
      else if (plain)
        kit::TerminalGlyph(c, command, 12);
      std::string first = plain ? label : name;
      ui::Element e = nameText(c, first.empty() ? i18n::T("common.newSession") : first, active, false, 12.5f)
                          .FontWeight(active ? 500 : 400);
      if (!plain && name.empty()) e.TextColor(th.InkDim).Italic();
    });
    if (extra.empty() && location.empty() && modelLine.empty() && ctxText.empty()) return;
    ui::Row(c).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
      auto part = [&](const icons::Icon& icon, const std::string& text, float shrink) {
        ui::Row(c).Gap(4).AlignItems(ui::AlignCenter).Shrink(shrink).MinWidth(0).Children([&] {
          kit::Icon(c, icon, 10, th.InkDim);
          kit::Mono(c, kit::Name(text), 10.5f, th.InkDim).FixedLineHeight(15.75f).SingleLine().Shrink(1).MinWidth(0);
        });
      };
      if (!extra.empty()) part(icons::Monitor, extra, 1);
      if (!location.empty()) part(icons::FolderOutline, location, 2);
      if (!modelLine.empty()) part(icons::Cpu, modelLine, 1);
      if (!ctxText.empty()) kit::Mono(c, ctxText, 10.5f, th.InkDim).Shrink(0);
    });
  });
  double since = p ? p->StatusChangedAt : t.StatusChangedAt;
  bool approx = p ? p->StatusChangedAtApprox : t.StatusChangedAtApprox;
  kit::StatusAge(c, approx, base::Time::FromSystem(now_), since);
}

}  // namespace nadro::screens::sidebar
