// Reordering spaces and tabs by dragging, and stepping through the rows.
#include <algorithm>

#include "internal/screens/sidebar/sidebar.h"
#include "internal/theme/theme.h"

namespace nadro::screens::sidebar {

namespace {

// The upper half of a row means a drop above it, the lower half a drop below. In a row 28 high, y
// = 13 gives "above" and y = 14 gives "below".
std::string edgeAt(const ui::Element& e) {
  auto [x, y, inside] = e.PointerPosition();
  (void)x;
  (void)inside;
  return y < e.Bounds().H / 2 ? "above" : "below";
}

}  // namespace

// Gathers what the row handlers need to decide on a drag. Spaces can be dragged only while they
// are not sorted automatically and there are at least two entries; tabs need a tree from the
// daemon that allows "move". The outline is stored as IDs, so it does not depend on the lifetime
// of the entries.
reorderCtx Sidebar::reorderContext(logic::GroupList ordered, const std::vector<logic::WorkspaceOutlineEntry>& outline,
                                   const logic::SidebarPrefs& prefs) const {
  reorderCtx r;
  r.canGroups = !prefs.SortWorkspaces && outline.size() > 1;
  r.canTabs = in_.FromDaemon && logic::TreeAllows(in_.Tree.get(), "move");
  for (const auto& e : outline) {
    std::vector<std::string> linked;
    for (const WorkspaceGroup* l : e.LinkedWorktrees) linked.push_back(l->ID);
    r.outline.push_back({e.Group->ID, std::move(linked)});
  }
  r.ordered = std::move(ordered);
  return r;
}

void Sidebar::dropMark(ui::Context& c, const ui::Element& e, const std::string& key) {
  if (dropID_ != key || dropEdge_.empty()) return;
  ui::Color ink = theme::Of(c).InkDim;
  bool below = dropEdge_ == "below";
  e.DrawOver([ink, below](ui::Painter& p, ui::Rect r) { p.Fill({r.X, below ? r.Y + r.H - 2 : r.Y, r.W, 2}, ink); });
}

void Sidebar::groupRow(ui::Context& c, const ui::Element& row, const WorkspaceGroup& g, bool draggable) {
  if (!reorder_.canGroups) return;
  if (draggable) {
    // An empty second field marks the payload as a space; tabRow fills in both. The tests of Tab
    // below rely on this to tell the two kinds of drag apart.
    row.Drag(std::any(dragNode{g.ID, ""}));
    if (row.Dragging()) dragNext_ = g.ID;
  }
  if (auto [over, ok] = ui::DragOver<dragNode>(row); ok && over.Tab.empty()) {
    dropID_ = g.ID;
    dropEdge_ = edgeAt(row);
  }
  if (auto [dropped, ok] = ui::Drop<dragNode>(row); ok) {
    std::string edge = edgeAt(row);
    // The drag state is cleared even if the dropped item was a tab, which a space row does not
    // accept. Since dropMark runs after this, the line is gone in the same draw as the drop.
    dropID_.clear();
    dropEdge_.clear();
    dragSource_.clear();
    dragNext_.clear();
    if (dropped.Tab.empty()) dropGroup(dropped.Group, g.ID, edge);
  }
  dropMark(c, row, g.ID);
}

void Sidebar::dropGroup(const std::string& dragged, const std::string& target, const std::string& edge) {
  static const std::vector<WorkspaceGroup> none;
  const auto& ordered = reorder_.ordered ? *reorder_.ordered : none;
  auto indexOf = [&](const std::string& id) -> int64_t {
    for (size_t i = 0; i < ordered.size(); ++i)
      if (ordered[i].ID == id) return int64_t(i);
    return -1;
  };
  // A gap is a position between entries, counted in the order before the move: gap 0 lies before
  // the first entry, and the list's size lies after the last.
  int64_t gap = -1;
  if (edge == "above") {
    gap = indexOf(target);
  } else {
    // Below a space means before the next outline entry, not simply one place further. If the
    // order is A, W, B and the outline has A, with W linked to it, and then B, a drop below A
    // gives gap 2, so W is not cut off from A. Below the last entry the gap is the end of the
    // list. A target that is not an outline entry leaves the gap at -1 and ends the move.
    for (size_t i = 0; i < reorder_.outline.size(); ++i) {
      if (reorder_.outline[i].first != target) continue;
      gap = i + 1 < reorder_.outline.size() ? indexOf(reorder_.outline[i + 1].first) : int64_t(ordered.size());
      break;
    }
  }
  if (gap < 0) return;
  int64_t from = indexOf(dragged);
  auto moved = logic::MoveGap(ordered, from, gap);
  if (!moved) return;
  std::vector<std::string> ids;
  for (const auto& g : *moved) ids.push_back(g.ID);
  // With a local order the new sequence is saved directly, and no request or pending move is
  // needed.
  if (groupOrderIsLocal()) {
    st_.SpaceOrder->SaveSpaceOrder(ids);
    return;
  }
  auto body = logic::WorkspaceMoveBodyFor(in_.Tree->Kind, ordered[size_t(from)], nullptr, gap);
  if (!body) return;
  std::vector<std::string> base;
  if (in_.Tree->Groups)
    for (const auto& g : *in_.Tree->Groups) base.push_back(g.ID);
  // The shared pointer identifies this one move. If a second drag replaces it before the first
  // request fails, the comparison below finds another pointer and leaves the newer pending order
  // in place.
  auto pending = std::make_shared<const logic::PendingMove>(logic::PendingMove{base, ids});
  pendingGroupMove_ = *pending;
  pendingGroupMoveID_ = pending;
  move(in_.Host, in_.Mux, *body, [this, pending] {
    if (pendingGroupMoveID_ == pending) {
      pendingGroupMove_.reset();
      pendingGroupMoveID_.reset();
    }
  });
}

void Sidebar::tabRow(ui::Context& c, const ui::Element& row, const WorkspaceGroup& g, const WorkspaceChild& t,
                     const std::optional<std::pair<std::vector<std::string>, size_t>>& panePos) {
  if (!reorder_.canTabs || !g.Children || g.Children->size() < 2) return;
  row.Drag(std::any(dragNode{g.ID, t.ID}));
  if (row.Dragging()) dragNext_ = t.ID;
  // When a tab is drawn as several pane rows, these act as one block, split at the middle of the
  // block rather than of each row. With three panes, the upper half of the second gives 2 * 1 + 0
  // = 2, below 3, so "above"; its lower half gives 3, so "below".
  auto edgeOf = [&] {
    if (!panePos) return edgeAt(row);
    auto [x, y, inside] = row.PointerPosition();
    (void)x;
    (void)inside;
    size_t n = panePos->first.size();
    size_t twice = 2 * panePos->second + (y >= row.Bounds().H / 2 ? 1 : 0);
    return std::string(twice < n ? "above" : "below");
  };
  // A tab can be dropped only within its own space, so a drag from another space gets no mark
  // here.
  if (auto [over, ok] = ui::DragOver<dragNode>(row); ok && !over.Tab.empty() && over.Group == g.ID) {
    dropEdge_ = edgeOf();
    if (!panePos)
      dropID_ = t.ID;
    else
      dropID_ = dropEdge_ == "above" ? panePos->first.front() : panePos->first.back();
  }
  if (auto [dropped, ok] = ui::Drop<dragNode>(row); ok) {
    std::string edge = edgeOf();
    dropID_.clear();
    dropEdge_.clear();
    dragSource_.clear();
    dragNext_.clear();
    if (!dropped.Tab.empty() && dropped.Group == g.ID) dropTab(g, t.ID, dropped.Tab, edge);
  }
  dropMark(c, row, panePos ? (panePos->first.empty() ? t.ID : panePos->first[panePos->second]) : t.ID);
}

void Sidebar::dropTab(const WorkspaceGroup& g, const std::string& target, const std::string& dragged,
                      const std::string& edge) {
  static const std::vector<WorkspaceChild> none;
  const auto& tabs = g.Children ? *g.Children : none;
  int64_t gap = int64_t(tabs.size()), from = -1;
  for (size_t i = 0; i < tabs.size(); ++i) {
    // Dropping below the tab at index 1 gives gap 2, above it gap 1. A target that is no longer in
    // the list keeps the default, the end.
    if (tabs[i].ID == target) gap = int64_t(i) + (edge == "above" ? 0 : 1);
    if (tabs[i].ID == dragged) from = int64_t(i);
  }
  auto moved = logic::MoveGap(tabs, from, gap);
  if (!moved) return;
  auto body = logic::WorkspaceMoveBodyFor(in_.Tree ? in_.Tree->Kind : "", g, &tabs[size_t(from)], gap);
  if (!body) return;
  std::vector<std::string> base, ids;
  for (const auto& t : tabs) base.push_back(t.ID);
  // The base order is taken from the tree itself if it holds this space, and from the drawn tabs
  // otherwise. The ids come from the drawn tabs with the move applied.
  if (in_.Tree && in_.Tree->Groups)
    for (const auto& hg : *in_.Tree->Groups)
      if (hg.ID == g.ID) {
        base.clear();
        if (hg.Children)
          for (const auto& t : *hg.Children) base.push_back(t.ID);
      }
  for (const auto& t : *moved) ids.push_back(t.ID);
  auto pending = std::make_shared<const logic::PendingMove>(logic::PendingMove{base, ids});
  pendingTabMoves_[g.ID] = *pending;
  pendingTabMoveIDs_[g.ID] = pending;
  // Only a failure removes the pending order, and only if no later move in the same space has
  // replaced it. Each space has its own entry, so moves in two spaces do not disturb each other.
  move(in_.Host, in_.Mux, *body, [this, gid = g.ID, pending] {
    auto it = pendingTabMoveIDs_.find(gid);
    if (it == pendingTabMoveIDs_.end() || it->second != pending) return;
    pendingTabMoveIDs_.erase(it);
    pendingTabMoves_.erase(gid);
  });
}

void Sidebar::move(const std::string& host, const std::string& mux, const logic::WorkspaceMoveBody& body,
                   std::function<void()> failed) {
  if (!opts_.Client) return;
  auto client = opts_.Client;
  call(
      "", [client, host, mux, body](const base::Context& ctx) { return client->MoveWorkspace(ctx, host, mux, body); },
      [failed](base::Error err) {
        if (err && failed) failed();
      });
}

// Moves through the rows of the active row's space and wraps at both ends. With no active row it
// opens the first row for a positive delta and the last one otherwise.
void Sidebar::StepRow(int delta) {
  const auto& rows = leaves_.drawn;
  if (rows.empty()) return;
  auto active = std::find_if(rows.begin(), rows.end(), [](const leafRow& r) { return r.active; });
  if (active == rows.end()) {
    auto open = delta <= 0 ? rows.back().open : rows.front().open;
    if (open) open();
    return;
  }
  // The rows of the active row's space, each node once at its last place.
  std::vector<const leafRow*> cands;
  for (const auto& r : rows) {
    if (r.space != active->space) continue;
    cands.erase(std::remove_if(cands.begin(), cands.end(), [&](const leafRow* c) { return c->node == r.node; }),
                cands.end());
    cands.push_back(&r);
  }
  int64_t k = int64_t(cands.size()), c = 0;
  for (int64_t i = 0; i < k; ++i)
    if (cands[size_t(i)]->node == active->node) c = i;
  // The remainder in C++ keeps the sign of the dividend, hence the second step: with three rows,
  // position 0 and delta -1, it is (-1 + 3) % 3 = 2, the last row. The count is never 0, as the
  // active row is itself a candidate.
  int64_t at = ((c + delta) % k + k) % k;
  // A copy of the function, so it stays valid if the call replaces the drawn rows.
  auto open = cands[size_t(at)]->open;
  if (open) open();
}

}  // namespace nadro::screens::sidebar
