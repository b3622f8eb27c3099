// The All tab's list: a section per open host tab with its workspaces and
// rows, one inbox of every agent on every host, or the matching rows of all
// hosts. A row of the host the window shows opens like a row of the tree; a
// row of another host is reached by a jump, which asks that host to focus
// the node first and then hands the pick to the app.
#include <algorithm>
#include <unordered_map>

#include "base/time.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/plain.h"
#include "internal/kit/row_glyphs.h"
#include "internal/kit/tip.h"
#include "internal/logic/attention.h"
#include "internal/logic/host_target.h"
#include "internal/screens/sidebar/sidebar.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::sidebar {

using logic::AllHostsEntry;
using logic::AllHostsRow;

namespace {

// The three statuses that get a mark in the gutter; allRow passes an empty status for the others.
bool marked(std::string_view status) { return status == "done" || status == "blocked" || status == "working"; }

// Text of nothing but whitespace ends up empty: the first search finds nothing and returns npos,
// so the first erase clears the string, and the second search then gives npos + 1, which wraps to
// 0.
std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\n\r"));
  s.erase(s.find_last_not_of(" \t\n\r") + 1);
  return s;
}

// The key of a host section in the collapsed map. One host can appear with several muxes, so both
// parts are needed.
std::string hostKeyOf(const std::string& host, const std::string& mux) { return host + "|" + mux; }
// Must give the same string as the "host|mux|group" keys built in allWorkspace and allDropWindow,
// because drag payloads and the keyboard leaves are matched by it.
std::string spaceKeyOf(const AllHostsRow& r) { return r.Host + "|" + r.Mux + "|" + r.Group->ID; }

// The inbox section of a row: every row of a host that is not connected is
// offline, whatever its status.
std::string_view inboxSection(const AllHostsRow& r) {
  // Tested before the status, since a stale row still carries the last status it had, such as
  // "working".
  if (r.Stale) return "offline";
  // The returned view points into the row's own Status, so the row has to outlive it.
  if (r.Status == "blocked" || r.Status == "done" || r.Status == "working") return r.Status;
  return "idle";
}

std::string inboxHeading(std::string_view s) {
  if (s == "blocked") return i18n::T("sidebar.sectionWaiting");
  if (s == "done") return i18n::T("sidebar.sectionDone");
  if (s == "working") return i18n::T("sidebar.sectionWorking");
  if (s == "offline") return i18n::T("allHosts.sectionOffline");
  return i18n::T("sidebar.sectionIdle");
}

}  // namespace

// Takes the first name it finds: the label handed in, then the machine name from the live store
// with a localized suffix, then a generic label.
std::string Sidebar::localLabel() const {
  if (!in_.LocalLabel.empty()) return in_.LocalLabel;
  if (opts_.Live) {
    std::string name = opts_.Live->LocalMachineName();
    if (!name.empty()) return i18n::T("connect.localSuffix", i18n::Vars{{"name", i18n::Var(name.c_str())}});
  }
  return i18n::T("connect.localMachine");
}

// An empty host means the local machine. The result depends on all_.local and all_.nicknames,
// which allHostsList refills at the start of each pass.
std::string Sidebar::hostLabel(const std::string& host) const {
  if (host.empty()) return all_.local;
  return logic::HostShortLabel(host, all_.local, all_.nicknames);
}

// Writes an explicit state for every known host and workspace, so the automatic folding of quiet
// workspaces in allWorkspace no longer decides for them. A workspace that arrives later has no
// entry and still follows the automatic rule.
void Sidebar::ExpandAllHosts(bool expand) {
  for (const auto& e : in_.All->Entries) {
    std::string hk = hostKeyOf(e.Host, e.Mux);
    all_.collapsed[hk] = !expand;
    if (!e.Tree || !e.Tree->Groups) continue;
    for (const auto& g : *e.Tree->Groups) {
      all_.groupsCollapsed[hk + "|" + g.ID] = !expand;
      // Expanding also reveals the quiet rows, which would otherwise stay hidden inside an open
      // workspace. Collapsing leaves the reveal flags as they were.
      if (expand) reveal_[hk + "|" + g.ID] = true;
    }
  }
}

// A node ID decides alone when there is one; the session is compared only without it. The host is
// not looked at, so callers must also check that the row belongs to the current host.
bool Sidebar::allRowActive(const AllHostsRow& r) const {
  const ActiveKeys& a = in_.Active;
  if (!a.NodeID.empty()) return r.NodeID() == a.NodeID;
  return !a.SessionID.empty() && r.NodeSessionID() == a.SessionID;
}

// Returns an empty string for rows that are not agents and when no names are loaded, which lets
// the caller fall back to the title or label.
std::string Sidebar::allCustomName(const AllHostsRow& r) const {
  if (!logic::IsAgentRow(r)) return "";
  auto names = st_.Names->Names();
  if (!names) return "";
  return logic::ResolveAgentName(*names, r.Host, r.NodeSessionID(), r.NodeID());
}

// Splits the rows of one workspace into the IDs of quiet nodes and a count of the rest. No rows at
// all gives a count of 0, which allWorkspace treats like a workspace where everything is quiet.
std::pair<std::set<std::string>, int> Sidebar::allQuiet(const std::vector<AllHostsRow>& rows, bool current,
                                                         const logic::SidebarPrefs& prefs) const {
  std::set<std::string> quiet;
  int loud = 0;
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(prefs.QuietAfter());
  for (const auto& r : rows) {
    const WorkspacePane* p = r.Pane;
    const WorkspaceChild& t = *r.Child;
    // The active row of the current host is never quiet, so the selection can't be hidden. A pane
    // row is judged by the pane's own status time, a window row by the window's.
    bool q = !(current && allRowActive(r)) &&
             logic::QuietNode(r.Status, r.NodeAgent(), r.NodeSessionID(),
                              p ? p->StatusChangedAtApprox : t.StatusChangedAtApprox, now_, after,
                              p ? p->StatusChangedAt : t.StatusChangedAt);
    if (q)
      quiet.insert(r.NodeID());
    else
      ++loud;
  }
  return {quiet, loud};
}

// One pass over the list: reset what the last pass left, refresh the labels, emit the rows for the
// search, the host sections or the inbox, then draw them with rowList.
void Sidebar::allHostsList(ui::Context& c) {
  dropID_.clear();
  dropEdge_.clear();
  dragNext_.clear();
  rows_.clear();
  sweepMenuTargets();
  activeRow_ = pinnedActiveRow_ = -1;
  // The view keeps every tree its rows point into; closures share it.
  std::shared_ptr<const live::AllHostsView> view = in_.All;
  // The labels must be filled before any row is emitted, because hostLabel reads them for titles
  // and for the search.
  all_.local = localLabel();
  // Cleared first so that a nickname removed since the last pass does not linger.
  all_.nicknames.clear();
  if (opts_.Live)
    if (auto names = opts_.Live->HostNicknames()) all_.nicknames.insert(names->begin(), names->end());
  all_.tabs = opts_.Live ? opts_.Live->TabsState() : nullptr;
  // The sorted rows serve the search and the inbox. The host sections collect their own rows, in
  // the order of each host's tree.
  std::vector<AllHostsRow> rows = logic::SortRows(logic::CollectRows(view->Entries, &view->Recency));
  std::string q = trimmed(query_);
  // Returns null when no entry matches the row; allRow then leaves out the context menu.
  auto entryOf = [&](const AllHostsRow& r) -> const AllHostsEntry* {
    for (const auto& e : view->Entries)
      if (e.Host == r.Host && e.Mux == r.Mux) return &e;
    return nullptr;
  };
  auto current = [&](const AllHostsRow& r) { return r.Host == in_.Host && r.Mux == in_.Mux; };
  // The lambda is called on the spot, so its early returns end only the emitting; rowList and the
  // drag hand-over below run in every case.
  [&] {
    // The hint does not replace the list: the rows of a single host still follow it.
    if (view->Entries.size() < 2) {
      std::string mod = std::string(logic::MainModifierLabel()) + "+";
      emit("note:onlyOne", rowNote, [text = i18n::T("allHosts.onlyOne", i18n::Vars{{"mod", i18n::Var(mod.c_str())}})](ui::Context& c) {
        ui::Text(c, text)
            .FontSize(theme::FS(11))
            .LineHeight(1.625f)
            .TextColor(theme::Of(c).InkDim)
            .Padding({8, 16, 8, 16});
      });
    }
    // A search overrides the mode and lists hits flat from all hosts, matching on the host labels
    // and custom names as the user sees them.
    if (!q.empty()) {
      auto hits = logic::SearchAllHostsRows(
          rows, q, [this](const std::string& h) { return hostLabel(h); },
          [this](const AllHostsRow& r) { return allCustomName(r); });
      if (hits.empty()) {
        emitNote("note:noMatches", i18n::T("sidebar.noMatches"), {8, 16, 8, 16});
        return;
      }
      for (const auto& r : hits) allRow(view, r, entryOf(r), true, current(r), false, false);
      return;
    }
    if (Mode() != "agents") {
      for (const auto& e : view->Entries) hostSection(view, e, e.Host == in_.Host && e.Mux == in_.Mux);
      return;
    }
    // The sections hold pointers into rows, and their keys may be views into a row's Status, so
    // rows must not change or move until the sections have been emitted.
    std::map<std::string_view, std::vector<const AllHostsRow*>> sections;
    for (const auto& r : rows)
      if (logic::IsAgentRow(r)) sections[inboxSection(r)].push_back(&r);
    if (sections.empty()) {
      emitNote("note:empty", i18n::T("allHosts.empty"), {8, 16, 8, 16});
      return;
    }
    // This array fixes the order on screen, with blocked agents first, since the map itself sorts
    // by name. Sections without rows get no heading.
    for (std::string_view s : {"blocked", "done", "working", "idle", "offline"}) {
      auto it = sections.find(s);
      if (it == sections.end()) continue;
      emitSection(inboxHeading(s), int(it->second.size()), nullptr);
      for (const AllHostsRow* r : it->second) allRow(view, *r, entryOf(*r), true, current(*r), false, false);
    }
  }();
  rowList(c, {0, 0, 8, 0}, Mode() != "agents" && q.empty());
  // The drawn rows report a running drag in dragNext_ and read dragSource_ from the pass before.
  // That way rows drawn ahead of the dragged one can fade as well, and a finished drag clears
  // itself.
  dragSource_ = dragNext_;
}

// Emits the header of one host and, when it is open, its workspaces. A host with no tree yet gets
// a "connecting" line instead.
void Sidebar::hostSection(const Hold& view, const AllHostsEntry& e, bool current) {
  std::string hk = hostKeyOf(e.Host, e.Mux);
  bool stale = logic::EntryIsStale(e);
  // The count check keeps a mere look from inserting the key into the map.
  bool collapsed = all_.collapsed.count(hk) && all_.collapsed[hk];
  std::string title = kit::Name(hostLabel(e.Host));
  // Falls back to the mux last seen when the entry names none.
  std::string suffix = kit::Name(!e.Mux.empty() ? e.Mux : e.SeenMux);
  if (suffix == "herdr:default") suffix = "herdr";
  // A name given to the tab replaces the host label, and the mux suffix goes with it.
  if (all_.tabs)
    if (auto tab = logic::FindTab(*all_.tabs, e.TabID); tab && !tab->Name.empty()) {
      title = kit::Name(tab->Name);
      suffix.clear();
    }
  // Stores the opposite of the state drawn instead of flipping the live one. The row and its
  // chevron share this closure, and if both ran for one click the result would be the same as for
  // one.
  auto toggle = [this, hk, collapsed] { all_.collapsed[hk] = !collapsed; };
  // The entry is copied into the row's closure; its tree lives in the view.
  emit("host:" + hk, rowHost, [this, view, e, hk, stale, collapsed, title, suffix, current, toggle](ui::Context& c) {
    const auto& th = theme::Of(c);
    ui::Color dot = e.Health == "connected" ? th.Accent : e.Health == "reconnecting" ? th.Warn : th.Danger;
    ui::Element row = ui::Row(c)
                          .Key(ui::Key::Of("host:" + hk))
                          .AlignItems(ui::AlignCenter)
                          .Padding({0, 10, 0, 8})
                          .Role(ui::Role::RoleListItem)
                          .Label(title);
    rowTint(c, row, false);
    if (opts_.Live)
      kit::ContextMenu(c, row, [this, entry = e](kit::Menu& m) {
        for (auto& it : hostMenu(entry)) m.Add(std::move(it));
      });
    // A stale host is dimmed and explained by a tooltip, but its header can still be folded.
    if (stale) {
      row.Opacity(0.6f);
      kit::TooltipKeys(c, row,
                       e.Health == "offline"
                           ? i18n::T("allHosts.unavailable", i18n::Vars{{"host", i18n::Var(title.c_str())}})
                           : i18n::T("hostChip.connecting"),
                       {});
    }
    row.OnClick(toggle);
    row.Children([&] {
      chevron(c, true, !collapsed, toggle);
      ui::Row(c).Grow(1).MinWidth(0).Gap(8).Padding({6}).AlignItems(ui::AlignCenter).Children([&] {
        ui::Box(c).Width(6).Height(6).Shrink(0).Radius({3}).Background(dot);
        ui::Text(c, title)
            .FontSize(theme::FS(12.5f))
            .FontWeight(400)
            .FixedLineHeight(18.75f)
            .TextColor(current ? th.Ink : th.InkMid)
            .SingleLine()
            .Shrink(1)
            .MinWidth(0);
        if (!suffix.empty())
          ui::Text(c, "· " + suffix).FontSize(theme::FS(10.5f)).TextColor(th.InkDim).SingleLine().Shrink(2).MinWidth(0);
      });
      // With no tree there are no capabilities to ask, so the button is offered; newWorkspace
      // applies the same leniency when it is pressed.
      if (!stale && (!e.Tree || logic::TreeAllows(e.Tree, "create"))) {
        ui::Element b = ui::Row(c)
                            .Padding({2})
                            .Radius({4})
                            .Shrink(0)
                            .Role(ui::Role::RoleButton)
                            .Label(i18n::T("sidebar.newWorkspace"))
                            .OnClick([this, host = e.Host, mux = e.Mux] { NewWorkspace(host, mux); });
        bool hot = b.Hovered();
        if (hot) b.Background(th.BgCard);
        b.Children([&] { kit::Icon(c, icons::Plus, 12, hot ? th.Ink : th.InkDim); });
      }
      // Attention counts appear only while folded; when open, the rows below show their own
      // status.
      if (collapsed) {
        logic::HostAttentionCounts n = logic::CountAttention(e.Tree);
        attentionMarks(c, n.Working, n.Blocked, n.Done, false);
      }
    });
  });
  if (collapsed) return;
  if (!e.Tree) {
    emit("connecting:" + hk, rowHostNote, [](ui::Context& c) {
      ui::Text(c, i18n::T("hostChip.connecting"))
          .FontSize(theme::FS(11))
          .TextColor(theme::Of(c).InkDim)
          .Padding({4, 12, 4, 32});
    });
    return;
  }
  if (!e.Tree->Groups) return;
  logic::SidebarPrefs prefs = st_.Prefs->Prefs();
  // Windows moved by a drag are drawn in their new order on a copy of the
  // tree until the host's order changes; the copy lives with the rows.
  Hold hold = view;
  // The entry shown lives with the rows too: their closures point at it.
  auto shown = std::make_shared<AllHostsEntry>(e);
  std::function<std::string(const WorkspaceChild&)> tid = [](const WorkspaceChild& t) { return t.ID; };
  std::shared_ptr<WorkspaceTree> copy;
  for (size_t i = 0; i < e.Tree->Groups->size(); ++i) {
    const WorkspaceGroup& g = (*e.Tree->Groups)[i];
    // Pending moves are stored per workspace, under the key allDropWindow writes.
    auto pm = all_.pendingMoves.find(hk + "|" + g.ID);
    if (pm == all_.pendingMoves.end() || !g.Children) continue;
    auto moved = logic::ApplyPendingMove(*g.Children, tid, &pm->second);
    // No result means there is nothing to redraw for this workspace, so the host's order stands.
    if (!moved) continue;
    // The tree is copied at most once, and only if some move applies. Group positions are the same
    // in both trees, so the index i fits either.
    if (!copy) copy = std::make_shared<WorkspaceTree>(*e.Tree);
    (*copy->Groups)[i].Children = std::move(*moved);
  }
  if (copy) shown->Tree = copy.get();
  // Bundles the view, the copied tree and the entry into one owner. Row closures keep raw pointers
  // into all three, so this hold, not the plain view, has to be passed on.
  hold = std::make_shared<std::tuple<Hold, std::shared_ptr<WorkspaceTree>, std::shared_ptr<AllHostsEntry>>>(view, copy,
                                                                                                           shown);
  // Collected again from the shown entry so that each row's Group points into the tree being
  // drawn. The loop below matches groups by address, and rows taken from the original tree would
  // match nothing once a copy is in use.
  std::vector<AllHostsRow> rows = logic::CollectRows({*shown}, nullptr);
  std::vector<logic::WorkspaceOutlineEntry> spaces;
  for (const auto& g : *shown->Tree->Groups) spaces.push_back({&g, {}});
  if (prefs.SortWorkspaces) spaces = logic::SortWorkspaceOutline(std::move(spaces), worked_[hk]);
  for (const auto& s : spaces) {
    std::vector<AllHostsRow> mine;
    for (const auto& r : rows)
      if (r.Group == s.Group) mine.push_back(r);
    // Sorting by status applies only when panes are flattened. The sort is stable, so rows of
    // equal rank keep the host's order and don't jump about between passes.
    if (prefs.FlattenPanes && prefs.AutoSortAgents)
      std::stable_sort(mine.begin(), mine.end(), [](const AllHostsRow& a, const AllHostsRow& b) {
        return logic::CompareStatusRows({a.Group, a.Child, a.Pane}, {b.Group, b.Child, b.Pane}) < 0;
      });
    allWorkspace(hold, *shown, *s.Group, mine, current, stale);
  }
}

// Emits the row of one workspace and, unless folded, the rows inside it. The view passed in must
// own both e and g, since the closures keep pointers to them.
void Sidebar::allWorkspace(const Hold& view, const AllHostsEntry& e, const WorkspaceGroup& g,
                           const std::vector<AllHostsRow>& rows, bool current, bool stale) {
  logic::SidebarPrefs prefs = st_.Prefs->Prefs();
  std::string sk = hostKeyOf(e.Host, e.Mux) + "|" + g.ID;
  auto [quiet, loud] = allQuiet(rows, current, prefs);
  auto gc = all_.groupsCollapsed.find(sk);
  // A choice made by the user wins. Otherwise the workspace starts folded if the quiet setting is
  // on and no row is loud: three quiet rows give loud 0 and fold, one loud row among them gives
  // loud 1 and stays open.
  bool collapsed = gc != all_.groupsCollapsed.end() ? gc->second : prefs.QuietAfterMinutes > 0 && loud == 0;
  bool revealed = reveal_.count(sk) && reveal_[sk];
  bool hasRows = !rows.empty();
  spaceLook look;
  look.hasRows = hasRows;
  look.expanded = !collapsed;
  look.revealed = revealed;
  look.quiet = int(quiet.size());
  look.busyKey = sk;
  look.gap = 6;
  look.branch = g.Git ? g.Git->Branch : "";
  look.marks = collapsed;
  // Each comparison adds 0 or 1, so the sums count rows and not windows: a window shown as two
  // working panes adds 2.
  if (collapsed)
    for (const auto& r : rows) {
      look.working += r.Status == "working";
      look.blocked += r.Status == "blocked";
      look.done += r.Status == "done";
    }
  {
    // Builds the drift from the parts that apply: 2 ahead, 1 behind and uncommitted changes give
    // "↑2 ↓1 *".
    std::string drift;
    if (g.Git) {
      if (g.Git->Ahead > 0) drift += "↑" + std::to_string(g.Git->Ahead);
      if (g.Git->Behind > 0) drift += (drift.empty() ? "" : " ") + ("↓" + std::to_string(g.Git->Behind));
      if (g.Git->Dirty) drift += (drift.empty() ? "" : " ") + std::string("*");
    }
    // Trimming removes the two separating spaces when either side is missing, so a workspace with
    // no branch and no drift yields an empty line.
    std::string first = trimmed(look.branch + "  " + drift);
    // The path is the worktree's checkout if known, else the folder of the focused window, else
    // the first window that has a folder.
    std::string path;
    if (g.Worktree && !g.Worktree->CheckoutPath.empty()) {
      path = g.Worktree->CheckoutPath;
    } else if (g.Children) {
      for (const auto& t : *g.Children)
        if (t.Focused && !t.Cwd.empty()) {
          path = t.Cwd;
          break;
        }
      if (path.empty())
        for (const auto& t : *g.Children)
          if (!t.Cwd.empty()) {
            path = t.Cwd;
            break;
          }
    }
    look.tip = first;
    if (!path.empty()) look.tip += (look.tip.empty() ? "" : "\n") + path;
  }
  // Opening by hand also reveals the quiet rows; without that, a workspace folded because all its
  // rows are quiet would open with none of them showing. Folding resets the reveal.
  auto toggle = [this, sk, collapsed] {
    all_.groupsCollapsed[sk] = !collapsed;
    reveal_[sk] = collapsed;
  };
  // Shares ownership with the view while pointing at this one group, so the menu can hold on to
  // the group without copying it.
  GroupPtr gp(view, &g);
  // The closure keeps e as a bare pointer, which stays valid because view is captured beside it.
  emit("space:" + sk, rowSpace,
       [this, view, gp, ep = &e, rows, look = std::move(look), toggle, sk, hasRows, collapsed, current, stale,
        flatten = prefs.FlattenPanes](ui::Context& c) {
         const WorkspaceGroup& g = *gp;
         const AllHostsEntry& e = *ep;
         ui::Element row = ui::Row(c)
                               .Key(ui::Key::Of("space:" + sk))
                               .AlignItems(ui::AlignCenter)
                               .Padding({0, 10, 0, 24})
                               .Role(ui::Role::RoleListItem)
                               .Label(kit::Name(g.Label));
         rowTint(c, row, false);
         // Only a connected host gets the menu and the click, since both lead to requests to it.
         if (!stale) {
           nodeMenuOn(c, row, menuTarget{gp, std::nullopt, std::nullopt, false, flatten}, e.Host, e.Mux, e.Tree);
           row.OnClick([this, view, rows, hasRows, collapsed, toggle, current] {
             // A click on a folded workspace opens its focused row and unfolds it; on an open one
             // it only folds, leaving the selection alone.
             if (collapsed || !hasRows) allOpenWorkspace(view, rows, current);
             if (hasRows) toggle();
           });
         }
         row.Children([&] {
           spaceRowBody(c, g, look, toggle, [this, sk] { reveal_[sk] = !(reveal_.count(sk) && reveal_[sk]); });
         });
       });
  if (collapsed) return;
  bool autoSorted = prefs.FlattenPanes && prefs.AutoSortAgents;
  // Dragging needs at least two windows and the host's own order on screen. Under automatic
  // sorting a drop position would say nothing about that order.
  bool drag = !stale && !autoSorted && g.Children && g.Children->size() > 1;
  for (const auto& r : rows) {
    bool q = quiet.count(r.NodeID()) > 0;
    // Quiet rows are left out until revealed. The move permission is checked per row, from the
    // kind and capabilities the row carries.
    if (!q || revealed) allRow(view, r, &e, false, current, q, drag && mutationAllowed(r.Kind, r.Caps, true, "move"));
  }
}

// Picks the nearer end of a window drawn as several pane rows, counting in half rows. With 3 panes
// there are 6 halves: the upper half of the middle row is 2 * 1 + 0 = 2, below 3, so "above"; its
// lower half is 3, so "below".
std::string windowEdge(size_t index, size_t count, bool lowerHalf) {
  return 2 * index + (lowerHalf ? 1 : 0) < count ? "above" : "below";
}

// Makes a row both a drag source and a drop target. What moves is the whole window: a pane row
// stands for the window it belongs to.
void Sidebar::allDragRow(ui::Context& c, const ui::Element& row, const AllHostsRow& r) {
  std::string sk = spaceKeyOf(r);
  std::string hm = r.Host + "|" + r.Mux + "|";
  // Has to stay a reference: the index in edgeOf is the distance from the start of t.Panes to
  // r.Pane, which holds only within the same vector.
  const WorkspaceChild& t = *r.Child;
  row.Drag(std::any(dragNode{sk, t.ID}));
  if (row.Dragging()) dragNext_ = hm + t.ID;
  auto edgeOf = [&] {
    auto [x, y, inside] = row.PointerPosition();
    (void)x;
    (void)inside;
    bool lower = y >= row.Bounds().H / 2;
    // A row that is a window by itself needs no pane count; the half under the pointer decides.
    if (!r.Pane || !t.Panes) return std::string(lower ? "below" : "above");
    size_t i = size_t(r.Pane - t.Panes->data());
    return windowEdge(i, t.Panes->size(), lower);
  };
  // Names the row that carries the drop mark. For a window with panes a, b and c it is a for
  // "above" and c for "below", so the line sits at the window's border and never between its
  // panes.
  auto dropKey = [&](const std::string& edge) {
    if (!r.Pane || !t.Panes || t.Panes->empty()) return hm + t.ID;
    return hm + (edge == "above" ? t.Panes->front().ID : t.Panes->back().ID);
  };
  // A window can be dropped only within its own workspace, so drags from elsewhere leave no mark.
  if (auto [over, ok] = ui::DragOver<dragNode>(row); ok && over.Group == sk && !over.Tab.empty()) {
    dropEdge_ = edgeOf();
    dropID_ = dropKey(dropEdge_);
  }
  if (auto [dropped, ok] = ui::Drop<dragNode>(row); ok) {
    // The edge is worked out before the drag state is cleared. The state is cleared even when the
    // drop is refused, so no mark or faded row stays behind.
    std::string edge = edgeOf();
    dropID_.clear();
    dropEdge_.clear();
    dragSource_.clear();
    dragNext_.clear();
    if (dropped.Group == sk && !dropped.Tab.empty()) allDropWindow(r.Host, r.Mux, r.Kind, *r.Group, t.ID, dropped.Tab, edge);
  }
  dropMark(c, row, hm + r.NodeID());
}

// Turns a drop into a move request and draws the new order at once, without waiting for the host.
void Sidebar::allDropWindow(const std::string& host, const std::string& mux, const std::string& kind,
                            const WorkspaceGroup& g, const std::string& target, const std::string& dragged,
                            const std::string& edge) {
  std::vector<std::string> drawn;
  if (g.Children)
    for (const auto& t : *g.Children) drawn.push_back(t.ID);
  // A gap is a position between windows, from 0 to the count, measured with the dragged window
  // still in place. In a, b, c, dropping a above c gives from 0 and gap 2; below c gives gap 3.
  int64_t gap = int64_t(drawn.size()), from = -1;
  for (size_t i = 0; i < drawn.size(); ++i) {
    if (drawn[i] == target) gap = int64_t(i) + (edge == "above" ? 0 : 1);
    if (drawn[i] == dragged) from = int64_t(i);
  }
  // If no order or no request body results, nothing is recorded or sent.
  auto moved = logic::MoveGap(drawn, from, gap);
  if (!moved) return;
  auto body = logic::WorkspaceMoveBodyFor(kind, g, &(*g.Children)[size_t(from)], gap);
  if (!body) return;
  // The base is the host's own order as received, without pending moves.
  std::vector<std::string> base = drawn;
  if (in_.All)
    for (const auto& e : in_.All->Entries) {
      if (e.Host != host || e.Mux != mux || !e.Tree || !e.Tree->Groups) continue;
      for (const auto& hg : *e.Tree->Groups)
        if (hg.ID == g.ID) {
          base.clear();
          if (hg.Children)
            for (const auto& t : *hg.Children) base.push_back(t.ID);
        }
    }
  std::string sk = host + "|" + mux + "|" + g.ID;
  // The shared pointer doubles as the identity of this move: a second move in the same workspace
  // stores a new pointer under the same key.
  auto pending = std::make_shared<const logic::PendingMove>(logic::PendingMove{base, *moved});
  all_.pendingMoves[sk] = *pending;
  all_.pendingMoveIDs[sk] = pending;
  move(host, mux, *body, [this, sk, pending] {
    auto it = all_.pendingMoveIDs.find(sk);
    // A later move has taken the key, so its pending order must survive the answer to this one.
    if (it == all_.pendingMoveIDs.end() || it->second != pending) return;
    all_.pendingMoveIDs.erase(it);
    all_.pendingMoves.erase(sk);
  });
}

// Emits one node, either nested under its workspace or flat for the inbox and the search, where
// the row has to name its host and workspace itself.
void Sidebar::allRow(const Hold& view, const AllHostsRow& r, const AllHostsEntry* entry, bool flat, bool current,
                     bool quiet, bool drag) {
  // The host check matters because allRowActive compares IDs alone, and two hosts may use the same
  // ones.
  bool active = current && allRowActive(r);
  std::function<void()> open;
  // Rows of a host that is not connected get no open action and are not added to leaves_.
  if (!r.Stale) {
    // The row and the view it points into stay alive with the closure.
    open = [this, view, r, current] { allOpen(view, r, current); };
    leaves_.next.push_back({r.NodeID(), spaceKeyOf(r), active, open});
  }
  // Taken before the emit, while the size of rows_ is still the number of rows ahead of this one.
  if (active) activeRow_ = int64_t(rows_.size());
  std::string key = "all:" + r.Host + "|" + r.Mux + "|" + r.NodeID();
  emit(key, rowAllRow, [this, view, r, entry, flat, current, quiet, drag, active, open, key](ui::Context& c) {
    const auto& th = theme::Of(c);
    logic::SidebarPrefs prefs = st_.Prefs->Prefs();
    bool autoSorted = prefs.FlattenPanes && prefs.AutoSortAgents;
    const WorkspacePane* p = r.Pane;
    const WorkspaceChild& t = *r.Child;
    float indent = 10;
    // Nested rows start at 48 and step 16 per pane level, capped at 3 levels: depth 2 gives 80,
    // depth 5 gives 96. Under automatic sorting a pane may no longer follow its parent, so depth
    // is ignored.
    if (!flat) indent = 48 + (p && !autoSorted ? float(std::clamp<int64_t>(p->Depth, 0, 3)) * 16 : 0);
    bool agentRow = logic::IsAgentRow(r);
    std::string title;
    if (!prefs.MuxNames) {
      title = p ? p->Title : t.Title;
      // A pane without a title borrows the window's, but only if both belong to the same session;
      // otherwise it would show the title of another one.
      if (p && title.empty() && p->SessionID == t.SessionID) title = t.Title;
    }
    std::string custom = agentRow && !prefs.MuxNames ? allCustomName(r) : "";
    const std::string& label = p ? p->Label : t.Label;
    // A custom name goes before the title and the title before the mux label. With MuxNames set
    // the first two are empty, so the label is shown.
    std::string shown = kit::Name(!custom.empty() ? custom : !title.empty() ? title : label);
    std::vector<std::string> pins = st_.Pins->Pins();
    bool pinned = agentRow && std::find(pins.begin(), pins.end(),
                                        logic::AgentPinKey(r.Host, r.NodeSessionID(), r.NodeID())) != pins.end();
    bool subtitled = prefs.AgentSubtitles && !r.NodeAgent().empty();
    std::string host = kit::Name(hostLabel(r.Host));

    ui::Element row = ui::Row(c)
                          .Key(ui::Key::Of(key))
                          .AlignItems(ui::AlignCenter)
                          .Padding({0, 10, 0, indent})
                          .Role(ui::Role::RoleListItem)
                          .Label(shown);
    rowTint(c, row, active);
    if (r.Stale) {
      row.Opacity(0.5f);
      kit::TooltipKeys(c, row, i18n::T("allHosts.unavailable", i18n::Vars{{"host", i18n::Var(host.c_str())}}), {});
    } else {
      row.OnClick(open);
      if (drag) allDragRow(c, row, r);
      // Compared by window, so all pane rows of the dragged window fade together. This takes
      // precedence over the lighter dimming of quiet rows.
      if (dragSource_ == r.Host + "|" + r.Mux + "|" + t.ID)
        row.Opacity(0.4f);
      else if (quiet)
        row.Opacity(0.6f);
      if (entry)
        nodeMenuOn(c, row,
                   menuTarget{GroupPtr(view, r.Group), t, p ? std::optional<WorkspacePane>(*p) : std::nullopt,
                              flat && agentRow, false},
                   r.Host, r.Mux, entry->Tree);
    }
    row.Children([&] {
      if (subtitled) {
        ui::Row(c).Grow(1).MinWidth(0).Gap(8).Padding({6, 6, 6, 6}).AlignItems(ui::AlignCenter).Children([&] {
          // Gets the host name only in a flat row; a nested one already stands under its host's
          // header.
          agentRowContentOn(c, *r.Group, t, p, nullptr, active, !flat, r.Host, flat ? host : "", indent - 10);
        });
      } else {
        kit::GutterMark(c, marked(r.Status) ? r.Status : "", indent - 10);
        ui::Element inner = ui::Row(c).Grow(1).MinWidth(0).Gap(8).Padding({4, 6, 4, 6}).AlignItems(ui::AlignCenter);
        // While a jump runs, the rows of the hosts it may leave for pulse.
        if (all_.busy && !current) inner.Opacity(kit::Pulse(c, kit::FrameOf(c), kit::StartTime()));
        inner.Children([&] {
          ui::Column(c).Grow(1).MinWidth(0).Gap(1).Children([&] {
            ui::Row(c).Gap(6).MinWidth(0).AlignItems(ui::AlignCenter).Children([&] {
              const std::string& agent = r.NodeAgent();
              if (!agent.empty())
                kit::AgentBadge(c, agent);
              else
                kit::TerminalGlyph(c, p ? p->Command : t.Command, 12);
              ui::Text(c, shown)
                  .FontSize(theme::FS(12.5f))
                  .FixedLineHeight(18.75f)
                  .TextColor(active ? th.Ink : th.InkMid)
                  .FontWeight(400)
                  .SingleLine()
                  .Shrink(1)
                  .MinWidth(0);
            });
            // The second line, with host and workspace, is for flat rows only.
            if (!flat) return;
            ui::Row(c).Gap(4).MinWidth(0).AlignItems(ui::AlignCenter).Children([&] {
              kit::Icon(c, icons::Monitor, 10, th.InkDim);
              kit::Mono(c, host, 10.5f, th.InkDim).SingleLine().Shrink(1).MinWidth(0);
              kit::Icon(c, icons::FolderOutline, 10, th.InkDim);
              kit::Mono(c, r.Group->Label, 10.5f, th.InkDim).SingleLine().Shrink(2).MinWidth(0);
            });
          });
          if (pinned) kit::Icon(c, icons::Pin, 11, th.InkDim);
          if (agentRow)
            kit::StatusAge(c, p ? p->StatusChangedAtApprox : t.StatusChangedAtApprox, base::Time::FromSystem(now_),
                           p ? p->StatusChangedAt : t.StatusChangedAt);
        });
      }
    });
  });
}

// Builds the selection for a row. Agents reopen on the surface last used for them, or on chat if
// none is remembered; other nodes open as a terminal.
void Sidebar::allOpen(const Hold& /*view*/, const AllHostsRow& r, bool current) {
  Selection s;
  s.PaneID = s.NodeID = r.NodeID();
  s.View = "term";
  if (logic::IsAgentRow(r)) {
    std::string v = st_.Surfaces->RecallSurface(r.Host, r.Mux, {r.NodeID(), r.Child->ID});
    s.View = v.empty() ? "chat" : v;
    s.Source = r.NodeAgent();
    s.SessionID = r.NodeSessionID();
  }
  // On the current host the selection opens directly; any other host needs the jump.
  if (current) {
    openSelection(r.Host, r.Mux, r.Kind, *r.Group, *r.Child, r.Pane, std::move(s));
    return;
  }
  jump(r, std::move(s));
}

void Sidebar::allOpenWorkspace(const Hold& view,
                               const std::vector<AllHostsRow>& rows, bool current) {
  if (rows.empty()) return;
  // The first row is the fallback when no window is focused. A pane row must be focused itself as
  // well, not just its window.
  const AllHostsRow* pick = &rows.front();
  for (const auto& r : rows)
    if (r.Child->Focused && (!r.Pane || r.Pane->Focused)) {
      pick = &r;
      break;
    }
  allOpen(view, *pick, current);
}

void Sidebar::jump(const AllHostsRow& r, Selection s) {
  // One jump at a time: further clicks are ignored until finish clears the flag.
  if (all_.busy) return;
  all_.busy = true;
  // Marks this jump as the latest pick. finish compares the number and drops its result if selGen_
  // has moved on.
  uint64_t gen = ++selGen_;
  s.Host = r.Host;
  s.Mux = r.Mux;
  s.Kind = r.Kind;
  // The group, window and pane are copied out of the row, so the selection stays usable when the
  // tree is replaced during the wait.
  s.Group = *r.Group;
  s.Child = *r.Child;
  if (r.Pane)
    s.Pane = *r.Pane;
  else
    s.Pane.reset();
  std::optional<logic::WorkspaceFocusBody> body = logic::WorkspaceFocusBodyFor(r.Kind, *r.Group, r.Child, r.Pane);
  // The focus answer is not looked at: the pick goes to the app either way,
  // unless a later jump or pick replaced it or the All tab closed meanwhile.
  auto finish = [this, gen, s = std::move(s)] {
    // Cleared before the check below; otherwise an outdated jump would leave the flag set and
    // block every later one.
    all_.busy = false;
    if (selGen_ != gen || !in_.All) return;
    if (opts_.OnSelect) opts_.OnSelect(s);
    if (opts_.Live) opts_.Live->SetViewed({s.SessionID, s.NodeID});
  };
  // Runs in the background, so it captures copies and not the sidebar. Without a client or a body
  // it returns at once and finish still runs.
  auto work = [client = opts_.Client, host = r.Host, mux = r.Mux, body](const base::Context& parent) {
    if (!client || !body) return;
    // Limits the wait for the host to four seconds, and with it the time that other jumps are
    // refused.
    auto [ctx, cancel] = base::WithTimeout(parent, std::chrono::seconds(4));
    (void)client->FocusWorkspace(ctx, host, mux, *body);
    cancel();
  };
  tasks_->Start(work, finish);
}

}  // namespace nadro::screens::sidebar

namespace nadro::screens::sidebar {

// The menu of a host header: rename, reset if a nickname is set, and close. Without a live store
// it is empty. The actions hold the store by shared pointer, so it outlives an open menu.
std::vector<kit::MenuItem> Sidebar::hostMenu(const AllHostsEntry& e) {
  std::vector<kit::MenuItem> items;
  std::shared_ptr<Live> store = opts_.Live;
  if (!store) return items;
  std::string nickname = store->HostNickname(e.Host);
  kit::MenuItem rename;
  rename.Key = "rename";
  rename.Label = i18n::T("connect.renameHost");
  rename.Icon = icons::Pencil;
  rename.Input = true;
  rename.Initial = nickname;
  // Shows the name used without a nickname: the local hostname or the address part of the host
  // target.
  rename.Placeholder = e.Host.empty() ? store->LocalHostname() : logic::ParseHostTarget(e.Host).Address;
  rename.Run = [store, host = e.Host](const std::string& text, std::function<void(bool)> done) {
    // Blank input is trimmed to an empty string, the same value the reset item stores.
    store->SetHostNickname(host, trimmed(text));
    done(true);
  };
  items.push_back(std::move(rename));
  if (!nickname.empty()) {
    kit::MenuItem reset;
    reset.Key = "reset-name";
    reset.Label = i18n::T("connect.clearHostName");
    reset.Icon = icons::Cross;
    reset.Do = [store, host = e.Host] { store->SetHostNickname(host, ""); };
    items.push_back(std::move(reset));
  }
  kit::MenuItem close;
  close.Key = "close";
  close.Label = i18n::T("tabs.close");
  close.Icon = icons::Cross;
  close.Danger = true;
  close.NoConfirm = true;
  // Closing the tab may switch hosts, which waits on the network: it runs
  // in the background and its answer comes back to the UI thread.
  close.Run = [this, store, id = e.TabID](const std::string&, std::function<void(bool)> done) {
    tasks_->Start([store, id](const base::Context& ctx) { return store->CloseTabAndActivate(id, ctx); }, done);
  };
  items.push_back(std::move(close));
  return items;
}

}  // namespace nadro::screens::sidebar
