// The scrolling list under the search field: search results, pinned agents,
// and then the inbox sections or the spaces with their rows.
#include <algorithm>

#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/kit/plain.h"
#include "internal/kit/tip.h"
#include "internal/logic/sidebar_search.h"
#include "internal/screens/sidebar/sidebar.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"

namespace nadro::screens::sidebar {

namespace {

// This order is both the order of the inbox sections and the order in which pinned rows are
// collected before they are ranked.
const char* const kSections[] = {"blocked", "done", "working", "idle"};

std::string sectionHeading(std::string_view s) {
  if (s == "blocked") return i18n::T("sidebar.sectionWaiting");
  if (s == "done") return i18n::T("sidebar.sectionDone");
  if (s == "working") return i18n::T("sidebar.sectionWorking");
  return i18n::T("sidebar.sectionIdle");
}

// Returns a reference, so a space without children needs an empty vector that outlives the call;
// the static supplies it. Otherwise the result points into g and is valid only as long as g is.
const std::vector<WorkspaceChild>& tabsOf(const WorkspaceGroup& g) {
  static const std::vector<WorkspaceChild> none;
  return g.Children ? *g.Children : none;
}

}  // namespace

// Gives an empty string when there is no name table yet. The lookup is tied to the current host.
std::string Sidebar::agentName(const std::string& sessionID, const std::string& nodeID) const {
  auto names = st_.Names->Names();
  if (!names) return "";
  return logic::ResolveAgentName(*names, in_.Host, sessionID, nodeID);
}

// Lays the user's pending changes over the last tree, in the order renames, moves of spaces, moves
// of tabs. The tree itself is not modified: each layer that changes something yields a new list.
// The result is never null for a missing tree, so callers dereference it without a check.
logic::GroupList Sidebar::shownGroups() const {
  if (!in_.Tree || !in_.Tree->Groups) return std::make_shared<const std::vector<WorkspaceGroup>>();
  // The aliasing constructor points at the Groups vector but shares ownership of the whole tree,
  // so nothing is copied and the tree stays alive as long as the list is held.
  logic::GroupList base(in_.Tree, &*in_.Tree->Groups);
  logic::GroupList groups = logic::ApplyPendingRenames(base, pendingRenames_);
  std::function<std::string(const WorkspaceGroup&)> gid = [](const WorkspaceGroup& g) { return g.ID; };
  // An empty result means the move changes nothing, and the list from the previous step is kept as
  // it is.
  if (auto moved = logic::ApplyPendingMove(*groups, gid, pendingGroupMove_ ? &*pendingGroupMove_ : nullptr))
    groups = std::make_shared<const std::vector<WorkspaceGroup>>(std::move(*moved));
  if (pendingTabMoves_.empty()) return groups;
  std::function<std::string(const WorkspaceChild&)> tid = [](const WorkspaceChild& t) { return t.ID; };
  // Made only when a tab move really applies. With moves pending for two spaces, the first to
  // apply copies the whole list and the second writes into that same copy.
  std::shared_ptr<std::vector<WorkspaceGroup>> copy;
  for (size_t i = 0; i < groups->size(); ++i) {
    const WorkspaceGroup& g = (*groups)[i];
    auto it = pendingTabMoves_.find(g.ID);
    if (it == pendingTabMoves_.end() || !g.Children) continue;
    auto moved = logic::ApplyPendingMove(*g.Children, tid, &it->second);
    if (!moved) continue;
    // The copy has the same order as groups, so index i names the same space in both. g still
    // refers to the old list, which stays untouched while the loop reads it.
    if (!copy) copy = std::make_shared<std::vector<WorkspaceGroup>>(*groups);
    (*copy)[i].Children = std::move(*moved);
  }
  if (copy) groups = std::move(copy);
  return groups;
}

std::vector<WorkspaceGroup> Sidebar::displayGroups() const { return *shownGroups(); }

// Tells whether the order of spaces is kept on this side. That holds without a daemon or a tree,
// for an empty or tmux kind, and for other kinds whose tree does not allow "move".
bool Sidebar::groupOrderIsLocal() const {
  if (!in_.FromDaemon || !in_.Tree) return true;
  const std::string& kind = in_.Tree->Kind;
  if (kind.empty() || kind == "tmux") return true;
  return !logic::TreeAllows(in_.Tree.get(), "move");
}

// The saved order is applied only where the order is local; elsewhere the order of the tree
// stands, with pending moves already in it. An empty result from ApplySpaceOrder keeps the list
// unchanged.
logic::GroupList Sidebar::orderedShown() const {
  logic::GroupList groups = shownGroups();
  if (!groupOrderIsLocal()) return groups;
  std::function<std::string(const WorkspaceGroup&)> gid = [](const WorkspaceGroup& g) { return g.ID; };
  if (auto ordered = logic::ApplySpaceOrder(*groups, gid, st_.SpaceOrder->Order()))
    return std::make_shared<const std::vector<WorkspaceGroup>>(std::move(*ordered));
  return groups;
}

// Compares by the strongest key at hand. If the active node ID is set, it alone decides; otherwise
// the row's session ID does, and only a row without a session falls back to its local pane record.
// Pass tabWide when the row stands for a whole tab, so that an active pane inside it counts too.
bool Sidebar::isActive(const std::string& nodeID, const std::string& sessionID, const LocalPane* rec,
                       const WorkspaceChild* tabWide) const {
  const ActiveKeys& a = in_.Active;
  bool active = false;
  if (!a.NodeID.empty())
    active = nodeID == a.NodeID;
  else if (!sessionID.empty())
    active = sessionID == a.SessionID;
  else if (rec && rec->ID == a.PaneID)
    active = rec->SessionID == a.SessionID;
  if (active || !tabWide || !tabWide->Panes) return active;
  for (const auto& p : *tabWide->Panes) {
    // The same precedence for each pane: node ID if one is active, else session ID. The check for
    // an empty session keeps a pane without a session from matching an active key whose session is
    // empty as well.
    if (!a.NodeID.empty() ? p.ID == a.NodeID : !p.SessionID.empty() && p.SessionID == a.SessionID) return true;
  }
  return false;
}

// Sorts the rows of a space into quiet IDs and a count of the rest. The active row always counts
// as loud, so it is not hidden however long it has been idle. The IDs are those of panes or tabs
// when FlattenPanes is on, and of tabs otherwise, matching the rows workspaceRow emits.
std::pair<std::set<std::string>, int> Sidebar::quietSplit(const WorkspaceGroup& g,
                                                          const logic::SidebarPrefs& p) const {
  std::set<std::string> quiet;
  int loud = 0;
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(p.QuietAfter());
  if (p.FlattenPanes) {
    // The row order passed here does not matter, as only a set and a count come out. A row without
    // a pane stands for its tab.
    for (const auto& r : logic::WorkspaceAgentRows(g, false)) {
      const std::string& id = r.Pane ? r.Pane->ID : r.Child->ID;
      const std::string& session = r.Pane ? r.Pane->SessionID : r.Child->SessionID;
      bool active = isActive(id, session, localPane(id), r.Pane ? nullptr : r.Child);
      if (!active && logic::QuietRow(g, *r.Child, r.Pane, now_, after))
        quiet.insert(id);
      else
        ++loud;
    }
  } else {
    for (const auto& t : tabsOf(g)) {
      bool active = isActive(t.ID, t.SessionID, localPane(t.ID), &t);
      if (!active && logic::QuietTab(g, t, now_, after))
        quiet.insert(t.ID);
      else
        ++loud;
    }
  }
  return {quiet, loud};
}

// Opens the focused tab of the space, or the first one if none is focused, and applies the same
// rule to the panes inside it. A space without tabs is left alone.
void Sidebar::openWorkspace(const WorkspaceGroup& g) {
  const auto& tabs = tabsOf(g);
  if (tabs.empty()) return;
  const WorkspaceChild* tab = &tabs.front();
  for (const auto& t : tabs)
    if (t.Focused) {
      tab = &t;
      break;
    }
  const WorkspacePane* pane = nullptr;
  // A pane is picked only when the tab has more than one and the list is filled; otherwise the tab
  // itself is the target and pane stays null.
  if (tab->PaneCount > 1 && tab->Panes && !tab->Panes->empty()) {
    pane = &tab->Panes->front();
    for (const auto& p : *tab->Panes)
      if (p.Focused) {
        pane = &p;
        break;
      }
  }
  const std::string& id = pane ? pane->ID : tab->ID;
  std::string view = recall({id, tab->ID});
  if (auto s = nodeSelection(g, *tab, pane, localPane(id), localPane(g.ID), view)) selectNode(g, *tab, pane, *s);
}

// Updates the work times that list() uses to sort spaces, for every entry when all hosts are shown
// and otherwise for the current one. The previous marks go in and the new ones replace them, so
// each tree has to be fed in once and in turn.
void Sidebar::noteRead() {
  auto note = [this](const std::string& key, const WorkspaceTree* tree) {
    if (!tree) return;
    auto it = readOn_.find(key);
    // Trees are told apart by pointer. The same pointer as last time means nothing new was read,
    // and the stored marks and times stay.
    if (it != readOn_.end() && it->second == tree) return;
    readOn_[key] = tree;
    auto r = logic::WorkspaceWorkTimes(*tree, marks_[key]);
    marks_[key] = std::move(r.Marks);
    worked_[key] = std::move(r.Held);
  };
  if (in_.All) {
    // The "host|mux" key must be built the same way here, in the branch below and where list()
    // reads worked_.
    for (const auto& e : in_.All->Entries) note(e.Host + "|" + e.Mux, e.Tree);
  } else {
    note(in_.Host + "|" + in_.Mux, in_.Tree.get());
  }
}

void Sidebar::rowTint(ui::Context& c, const ui::Element& e, bool active) {
  if (active) e.Background(theme::Of(c).ActiveRow);
  glide_.Track(e);
}

void Sidebar::chevron(ui::Context& c, bool hasChildren, bool expanded, std::function<void()> toggle) {
  // An empty cell of the same 18 width keeps the labels of rows with and without a chevron in
  // line.
  if (!hasChildren) {
    ui::Box(c).Width(18).Shrink(0);
    return;
  }
  const auto& t = theme::Of(c);
  ui::Element cell = ui::Box(c)
                         .Width(18)
                         .Shrink(0)
                         .PaddingY(4)
                         .Center()
                         .Role(ui::Role::RoleButton)
                         .Label(i18n::T(expanded ? "sidebar.collapse" : "sidebar.expand"))
                         .OnClick(std::move(toggle));
  cell.Children([&] {
    kit::Icon(c, expanded ? icons::ChevronDown : icons::ChevronRight, 10, cell.Hovered() ? t.InkMid : t.InkDim);
  });
}

void Sidebar::quietChip(ui::Context& c, int count, bool revealed, std::function<void()> toggle) {
  const auto& t = theme::Of(c);
  std::string label = i18n::T(revealed ? "desktopSidebar.quietHide" : "desktopSidebar.quietShow");
  ui::Element chip = ui::Row(c)
                         .Shrink(0)
                         .Gap(2)
                         .PaddingX(4)
                         .Radius({4})
                         .AlignItems(ui::AlignCenter)
                         .Role(ui::Role::RoleButton)
                         .Label(label)
                         .OnClick(std::move(toggle));
  bool hot = chip.Hovered();
  if (hot) chip.Background(t.LineSoft);
  ui::Color ink = hot ? t.Ink : t.InkDim;
  kit::TooltipKeys(c, chip, label, {});
  chip.Children([&] {
    if (revealed) {
      kit::Icon(c, icons::ListCollapse, 11, ink);
    } else {
      kit::Icon(c, icons::ArrowDownToLine, 11, ink);
      kit::Mono(c, std::to_string(count), 10.5f, ink).FixedLineHeight(15.75f);
    }
  });
}

// Draws one dot per status with a positive count. With counts on, blocked comes first and every
// number is written out. With counts off, working comes first and a number appears only from two:
// working 1 and blocked 3 give a bare dot, then a dot with "×3".
void Sidebar::attentionMarks(ui::Context& c, int working, int blocked, int done, bool counts) {
  if (working == 0 && blocked == 0 && done == 0) return;
  const auto& t = theme::Of(c);
  struct mark {
    const char* status;
    int n;
  };
  std::vector<mark> order = counts ? std::vector<mark>{{"blocked", blocked}, {"done", done}, {"working", working}}
                                   : std::vector<mark>{{"working", working}, {"blocked", blocked}, {"done", done}};
  ui::Row(c).Shrink(0).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
    for (const auto& m : order) {
      if (m.n <= 0) continue;
      kit::StatusDot(c, m.status);
      if (counts)
        kit::Mono(c, std::to_string(m.n), 10.5f, t.InkDim);
      else if (m.n >= 2)
        kit::Label(c, "×" + std::to_string(m.n), 10, t.InkDim);
    }
  });
}

void Sidebar::emit(std::string key, rowKind kind, std::function<void(ui::Context&)> build) {
  ui::Key k(std::move(key));
  // The kind fills the top byte and the key's hash, shifted down by 8 bits, the 56 below it, so
  // the two cannot overlap. It must be computed before k is moved into the row.
  uint64_t shape = uint64_t(kind) << 56 | (k.hash() >> 8);
  rows_.push_back({std::move(k), shape, std::move(build)});
}

void Sidebar::emitSection(std::string label, int count, std::function<void(ui::Context&)> trailing) {
  // Copied out of label before the lambda moves label away. Two sections with the same label would
  // get the same key.
  std::string key = "section:" + label;
  emit(std::move(key), rowSection, [this, label = std::move(label), count, trailing = std::move(trailing)](ui::Context& c) {
    std::function<void()> t;
    // Holds references to the current context and to the stored callback, so it is good only
    // during this build. It stays empty when there is no trailing content.
    if (trailing) t = [&] { trailing(c); };
    sectionLabel(c, label, count, t);
  });
}

void Sidebar::emitNote(std::string key, std::string text, std::array<float, 4> pad) {
  emit(std::move(key), rowNote, [text = std::move(text), pad](ui::Context& c) {
    ui::Text(c, text).FontSize(theme::FS(11)).TextColor(theme::Of(c).InkDim).Padding({pad[0], pad[1], pad[2], pad[3]});
  });
}

void Sidebar::rowList(ui::Context& c, std::array<float, 4> pad, bool reveal) {
  ui::ListState& s = *list_;
  // The bounds checks matter because rows_ is cleared and refilled by each list() call, and an
  // index from a longer list may no longer exist.
  s.Key = [this](int64_t i) { return i >= 0 && size_t(i) < rows_.size() ? rows_[size_t(i)].key : ui::Key(); };
  // Each row is a list item of its own.
  s.PlainRows = true;
  s.Shape = [this](int64_t i) { return i >= 0 && size_t(i) < rows_.size() ? rows_[size_t(i)].shape : 0; };
  const auto& th = theme::Of(c);
  // Must come before the rows are built: rowTint registers each row with glide_, and the Draw
  // callback below paints the hover from what was tracked.
  glide_.Begin();
  ui::Column(c).Grow(1).MinHeight(0).Children([&] {
    ui::Element l = ui::List(c, &s, int64_t(rows_.size()), {[this, &c](int64_t i) {
                      if (i >= 0 && size_t(i) < rows_.size()) rows_[size_t(i)].build(c);
                    }})
                        .Grow(1)
                        .MinHeight(0)
                        .Padding({pad[0], pad[1], pad[2], pad[3]});
    kit::Frame f = kit::FrameOf(c);
    l.Draw([this, f, l, color = th.RowHover](ui::Painter&, ui::Rect) mutable { glide_.Paint(f, l, color); });
  });
  // Scrolls only when the active keys change, so the user can scroll away from the active row
  // freely. The new keys are recorded even if no row matches, and a row that turns up later does
  // not move the list.
  if (!activeSeen_ || *activeSeen_ != in_.Active) {
    activeSeen_ = in_.Active;
    // An active agent may have a row among the pins and another under its space; the pinned one
    // wins.
    int64_t target = pinnedActiveRow_ >= 0 ? pinnedActiveRow_ : activeRow_;
    if (reveal && target >= 0) s.ScrollIntoView(target);
  }
}

// Rebuilds the rows for this frame. The per-frame state is reset first, then rows are emitted in
// display order, and only then does rowList lay them out. A query shows search results alone;
// otherwise pins come first, followed by the inbox or the spaces, depending on the mode.
void Sidebar::list(ui::Context& c) {
  dropID_.clear();
  dropEdge_.clear();
  dragNext_.clear();
  reorder_ = reorderCtx();
  rows_.clear();
  agentPlans_.clear();
  sweepMenuTargets();
  activeRow_ = pinnedActiveRow_ = -1;
  // The frame's spaces are held once; each row shares its space from here.
  logic::GroupList held = shownGroups();
  const std::vector<WorkspaceGroup>& groups = *held;
  // Gives a pointer to one space that keeps its whole list alive. g must point into the list that
  // hold owns, so rows from held and from orderedHeld each pass their own owner.
  auto share = [](const auto& hold, const WorkspaceGroup* g) { return GroupPtr(hold, g); };
  // Called on the spot, so that an early return ends the emitting of rows but still reaches
  // rowList below.
  [&] {
    std::string q = query_;
    // A query of only blanks ends up empty and counts as no search: the first erase removes
    // everything, and in the second npos + 1 wraps to 0, which is a valid position in an empty
    // string.
    q.erase(0, q.find_first_not_of(" \t\n\r"));
    q.erase(q.find_last_not_of(" \t\n\r") + 1);
    if (!q.empty()) {
      auto rows = logic::SearchWorkspaceRows(
          groups, q, [this](const std::string& session, const std::string& node) { return agentName(session, node); });
      if (rows.empty()) {
        emitNote("note:noMatches", i18n::T("sidebar.noMatches"), {8, 16, 8, 16});
        return;
      }
      for (const auto& r : rows) statusRow("search", share(held, r.Group), *r.Child, r.Pane, "");
      return;
    }
    // The status sections feed the pinned rows and the inbox only.
    std::vector<std::string> pins = st_.Pins->Pins();
    bool inbox = Mode() == "agents";
    logic::WorkspaceSections sections;
    if (!pins.empty() || inbox) sections = logic::BuildStatusSections(groups, heldRow_ ? &*heldRow_ : nullptr);
    if (!pins.empty()) {
      std::vector<logic::WorkspaceStatusRow> pinned;
      for (const char* s : kSections) {
        auto& rows = sections[s];
        std::vector<logic::WorkspaceStatusRow> keep;
        // Pinned rows are taken out of their section, so an agent is not listed twice in the inbox
        // and the section counts leave it out.
        for (const auto& r : rows) {
          // A pane without a session of its own uses that of its tab. The rank lambda below must
          // derive the key in the same way, or a pinned row would not be found in pins.
          const std::string& session = r.Pane && !r.Pane->SessionID.empty() ? r.Pane->SessionID : r.Child->SessionID;
          const std::string& node = r.Pane ? r.Pane->ID : r.Child->ID;
          std::string key = logic::AgentPinKey(in_.Host, session, node);
          (std::find(pins.begin(), pins.end(), key) != pins.end() ? pinned : keep).push_back(r);
        }
        rows = std::move(keep);
      }
      auto rank = [&](const logic::WorkspaceStatusRow& r) {
        const std::string& session = r.Pane && !r.Pane->SessionID.empty() ? r.Pane->SessionID : r.Child->SessionID;
        const std::string& node = r.Pane ? r.Pane->ID : r.Child->ID;
        return std::find(pins.begin(), pins.end(), logic::AgentPinKey(in_.Host, session, node)) - pins.begin();
      };
      // Pins appear in the order in which they were pinned in the list. Rows that share a key have
      // equal rank and stay in section order, blocked before done, thanks to the stable sort.
      std::stable_sort(pinned.begin(), pinned.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
      if (!pinned.empty()) {
        emitSection(i18n::T("sidebar.sectionPinned"), -1, nullptr);
        for (const auto& r : pinned) statusRow("pin", share(held, r.Group), *r.Child, r.Pane, "");
      }
    }
    if (inbox) {
      for (const char* s : kSections) {
        const auto& rows = sections[s];
        if (rows.empty()) continue;
        emitSection(sectionHeading(s), int(rows.size()), nullptr);
        for (const auto& r : rows) statusRow("status", share(held, r.Group), *r.Child, r.Pane, s);
      }
      return;
    }
    std::function<void(ui::Context&)> plus;
    // The button is offered while there is no tree as well; with a tree, it depends on the tree
    // allowing "create".
    if (!in_.Tree || logic::TreeAllows(in_.Tree.get(), "create"))
      plus = [this](ui::Context& c) {
        const auto& th = theme::Of(c);
        ui::Element b = ui::Row(c)
                            .Padding({2})
                            .Radius({4})
                            .Role(ui::Role::RoleButton)
                            .Label(i18n::T("sidebar.newWorkspace"))
                            .OnClick([this] { newWorkspace(in_.Host, in_.Mux, in_.Tree.get(), in_.FromDaemon); });
        b.Children([&] { kit::Icon(c, icons::Plus, 12, b.Hovered() ? th.InkMid : th.InkDim); });
      };
    emitSection(i18n::T("sidebar.sectionWorkspaces"), -1, std::move(plus));
    // A second list beside held, since the saved order may have produced a new vector. The outline
    // points into this one, so its rows must share orderedHeld.
    logic::GroupList orderedHeld = orderedShown();
    const std::vector<WorkspaceGroup>& ordered = *orderedHeld;
    auto outline = logic::BuildWorkspaceOutline(ordered);
    if (st_.Prefs->Prefs().SortWorkspaces)
      outline = logic::SortWorkspaceOutline(std::move(outline), worked_[in_.Host + "|" + in_.Mux]);
    reorder_ = reorderContext(orderedHeld, outline, st_.Prefs->Prefs());
    // Linked worktrees follow their main space as rows of their own. They are also handed to the
    // main row, which passes them on when it sums up attention marks.
    for (const auto& e : outline) {
      workspaceRow(share(orderedHeld, e.Group), e.LinkedWorktrees, false);
      for (const WorkspaceGroup* l : e.LinkedWorktrees) workspaceRow(share(orderedHeld, l), {}, true);
    }
  }();
  rowList(c, {4, 0, 4, 0}, true);
  // Copied only after rowList. Rows read dragSource_ to fade the dragged space, so they work from
  // the value left by the previous pass while dragNext_ collects the next one.
  dragSource_ = dragNext_;
}

void Sidebar::spaceRowBody(ui::Context& c, const WorkspaceGroup& g, const spaceLook& look, std::function<void()> toggle,
                           std::function<void()> reveal) {
  const auto& th = theme::Of(c);
  chevron(c, look.hasRows, look.expanded, std::move(toggle));
  ui::Element label = ui::Row(c).Grow(1).MinWidth(0).Gap(look.gap).Padding({6}).AlignItems(ui::AlignCenter);
  if (!look.tip.empty()) kit::TooltipKeys(c, label, look.tip, {});
  label.Children([&] {
    if (g.Worktree && g.Worktree->IsLinkedWorktree) kit::Icon(c, icons::GitBranch, 11, th.InkDim);
    ui::Text(c, kit::Name(g.Label))
        .FontSize(theme::FS(12.5f))
        .TextColor(th.InkMid)
        .FontWeight(400)
        .FixedLineHeight(18.75f)
        .SingleLine()
        .Shrink(1)
        .MinWidth(0);
    if (!look.branch.empty()) {
      kit::Icon(c, icons::GitBranch, 10, th.InkDim);
      ui::Text(c, kit::Name(look.branch))
          .FontSize(theme::FS(10.5f))
          .TextColor(th.InkDim)
          .FixedLineHeight(15.75f)
          .SingleLine();
    }
    if (g.Git) {
      if (g.Git->Ahead > 0) kit::Mono(c, "↑" + std::to_string(g.Git->Ahead), 10.5f, th.DiffAdd);
      if (g.Git->Behind > 0) kit::Mono(c, "↓" + std::to_string(g.Git->Behind), 10.5f, th.DiffDel);
      if (g.Git->Dirty) kit::Mono(c, "*", 10.5f, th.Warn);
    }
    // busyKey is the spaceKey of the row, and a loader shows while its count in gitBusy_ is above
    // zero.
    auto busy = gitBusy_.find(look.busyKey);
    if (busy != gitBusy_.end() && busy->second > 0) kit::LoaderStroke(c, 10, 1.5f, th.InkDim);
  });
  // The chip makes sense only on an open space with quiet rows; when closed, all its rows are
  // hidden anyway.
  if (look.hasRows && look.expanded && look.quiet > 0) quietChip(c, look.quiet, look.revealed, std::move(reveal));
  if (look.marks) attentionMarks(c, look.working, look.blocked, look.done, false);
}

// Emits the row of a space and, if it is open, the rows beneath it. What depends on the tree and
// the preferences is worked out here; the closures given to emit hold copies and gp, so they do
// not rely on this call's locals.
void Sidebar::workspaceRow(const GroupPtr& gp, const std::vector<const WorkspaceGroup*>& linked, bool worktree) {
  const WorkspaceGroup& g = *gp;
  logic::SidebarPrefs prefs = st_.Prefs->Prefs();
  auto [quiet, loud] = quietSplit(g, prefs);
  bool hasTabs = !tabsOf(g).empty();
  // Without a choice by the user, a space opens if quieting is off or at least one row is loud.
  // With QuietAfterMinutes at 30 and three tabs that are all quiet, loud is 0 and it starts
  // closed. An entry in expansion_ overrides this.
  bool defaultOpen = prefs.QuietAfterMinutes == 0 || loud > 0;
  auto ex = expansion_.find(g.ID);
  bool expanded = ex != expansion_.end() ? ex->second : defaultOpen;
  std::string key = spaceKey(g.ID);
  // count() comes first so that a mere look does not insert an entry through operator[].
  bool revealed = reveal_.count(key) && reveal_[key];
  spaceLook look;
  look.hasRows = hasTabs;
  look.expanded = expanded;
  look.revealed = revealed;
  look.quiet = int(quiet.size());
  look.busyKey = key;
  // The marks stand in for rows that cannot be seen. On an open space with tabs, the summary is
  // not computed.
  look.marks = !expanded || !hasTabs;
  if (look.marks) {
    logic::AttentionCounts att = logic::SummarizeWorkspaceAttention(g, linked);
    look.working = att.Working;
    look.blocked = att.Blocked;
    look.done = att.Done;
  }
  std::string branch = g.Git ? g.Git->Branch : "";
  const LocalPane* rec = localPane(g.ID);
  if (branch.empty() && rec) branch = rec->Branch;
  look.branch = branch;
  // Ahead 2, behind 1 and dirty give "↑2 ↓1 *"; zero counts are left out.
  std::string marks;
  if (g.Git) {
    std::vector<std::string> parts;
    if (g.Git->Ahead > 0) parts.push_back("↑" + std::to_string(g.Git->Ahead));
    if (g.Git->Behind > 0) parts.push_back("↓" + std::to_string(g.Git->Behind));
    if (g.Git->Dirty) parts.push_back("*");
    for (size_t i = 0; i < parts.size(); ++i) marks += (i ? " " : "") + parts[i];
  }
  {
    // The trimming removes the two joining spaces when either side is missing: branch "main"
    // without marks gives "main". With both missing nothing is left, and the tip starts directly
    // with the local directory, if known.
    std::string first = branch + "  " + marks;
    first.erase(0, first.find_first_not_of(' '));
    first.erase(first.find_last_not_of(' ') + 1);
    if (!first.empty()) look.tip = first;
    if (rec && !rec->Cwd.empty()) look.tip += (look.tip.empty() ? "" : "\n") + rec->Cwd;
  }
  // Opening by hand also reveals the quiet rows, since a space whose rows are all quiet would
  // otherwise open with nothing under it. Closing resets both. The new state is derived from the
  // value drawn in this frame, not from a fresh lookup.
  auto toggle = [this, id = g.ID, key, expanded] {
    reveal_[key] = !expanded;
    expansion_[id] = !expanded;
  };
  bool flatten = prefs.FlattenPanes;
  emit("ws:" + g.ID, rowSpace, [this, gp, worktree, look = std::move(look), toggle, hasTabs, expanded, flatten, key](ui::Context& c) {
    const WorkspaceGroup& g = *gp;
    ui::Element row = ui::Row(c)
                          .Key(ui::Key::Of("ws:" + g.ID))
                          .AlignItems(ui::AlignCenter)
                          .Padding({0, 10, 0, worktree ? 24.0f : 8.0f})
                          .Role(ui::Role::RoleListItem)
                          .Label(kit::Name(g.Label));
    rowTint(c, row, false);
    groupRow(c, row, g, !worktree);
    nodeMenu(c, row, menuTarget{gp, std::nullopt, std::nullopt, false, flatten});
    if (dragSource_ == g.ID) row.Opacity(0.4f);
    // A click on a closed space goes to its focused tab and expands it; a click on an open one
    // only collapses it and leaves the selection alone.
    row.OnClick([this, gp, hasTabs, expanded, toggle] {
      if (!hasTabs || !expanded) openWorkspace(*gp);
      if (hasTabs) toggle();
    });
    row.Children([&] {
      // The chip flips only the quiet rows, without touching whether the space is open. The state
      // is read again at click time.
      spaceRowBody(c, g, look, toggle, [this, key] { reveal_[key] = !(reveal_.count(key) && reveal_[key]); });
    });
  });
  // The child rows are emitted after the row of the space because the order in rows_ is the order
  // on screen.
  if (!hasTabs || !expanded) return;
  if (prefs.FlattenPanes) {
    for (const auto& r : logic::WorkspaceAgentRows(g, prefs.AutoSortAgents)) {
      const std::string& id = r.Pane ? r.Pane->ID : r.Child->ID;
      // The IDs here must be chosen as in quietSplit, or quiet rows would not be recognised.
      // Revealed quiet rows are still passed on as quiet.
      bool q = quiet.count(id) > 0;
      if (!q || revealed) agentNodeRow(gp, key, *r.Child, r.Pane, worktree, q);
    }
  } else {
    for (const auto& t : tabsOf(g)) {
      bool q = quiet.count(t.ID) > 0;
      if (!q || revealed) childBranch(gp, key, t, worktree, q);
    }
  }
}

}  // namespace nadro::screens::sidebar
