// Cell selection of table-kind lists: a block of columns over the selected
// rows, moved with Left and Right (mirrored right to left), extended with
// Shift, dragged across column headers, or all columns at once.
#include <algorithm>

#include "ruvo/ui/layout.h"
#include "ruvo/ui/list_internal.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

namespace {

// Ranges name columns by id, so positions are looked up afresh on each use; -1 means no current
// column has the id.
int colPos(const ListState& s, const std::string& id) {
  for (size_t i = 0; i < s.tableCols.size(); i++)
    if (s.tableCols[i].id == id) return int(i);
  return -1;
}

// Setting an equal range returns early, so dragging within one column doesn't report a change
// again and again.
void setCells(ListState& s, const ColumnRange& c) {
  if (s.Cells == c) return;
  s.Cells = c;
  listChanged(s);
}

}  // namespace

// Inclusive positions, whichever way the range was made: among columns a, b, c, d, anchor d and
// cursor b give {1, 3}. {0, -1} is the empty block, also returned when either end's column is
// gone; loops from lo to hi then run zero times.
std::pair<int, int> cellBlock(const ListState& s) {
  int n = int(s.tableCols.size());
  if (n == 0) return {0, -1};
  if (s.Cells.All) return {0, n - 1};
  int a = colPos(s, s.Cells.Anchor), c = colPos(s, s.Cells.Cursor);
  if (a < 0 || c < 0) return {0, -1};
  return {std::min(a, c), std::max(a, c)};
}

bool inCellBlock(const ListState& s, int pos) {
  auto [lo, hi] = cellBlock(s);
  return pos >= lo && pos <= hi && pos < int(s.tableCols.size()) && !s.tableCols[size_t(pos)].rowHeader;
}

bool ListState::CellSelected(int64_t row, int col) {
  if ((!Selected && !Selection) || row < 0 || row >= frame.n || (Header && Header(row))) return false;
  if (!selected(row, keyOf(row))) return false;
  if (!CellSelect || !Selection) return true;
  // Here the row is selected and cells matter: a row header cell counts only when all columns are
  // selected, and an unknown col counts as unselected.
  for (size_t i = 0; i < tableCols.size(); i++)
    if (tableCols[i].col == col) return tableCols[i].rowHeader ? Cells.All : inCellBlock(*this, int(i));
  return false;
}

std::vector<std::string> ListState::SelectedColumns() {
  std::vector<std::string> out;
  auto [lo, hi] = cellBlock(*this);
  for (int i = lo; i <= hi; i++)
    if (!tableCols[size_t(i)].rowHeader) out.push_back(tableCols[size_t(i)].id);
  return out;
}

void ListState::SelectColumns(const std::string& anchor, const std::string& cursor) {
  // Does nothing unless the list has been laid out in a live engine and allows cell selection.
  // ColumnRange takes the cursor before the anchor, the reverse of this method's parameters.
  std::shared_ptr<engine> rt = frame.rt.lock();
  if (!rt || rt->closed || !frame.e || !frame.flat || !CellSelect || !Selection) return;
  listChooseAll(*this);
  setCells(*this, {cursor, anchor, false});
}

// The column whose header is nearest horizontally, so a pointer outside the headers still finds
// one; -1 when no header has state. A tie goes to the earlier column.
int columnAt(ListState& s, float x, float y) {
  engine* rt = s.frame.c->rt;
  int best = -1;
  float bestD = 0;
  (void)y;
  for (size_t i = 0; i < s.tableCols.size(); i++) {
    state* st = s.tableCols[i].head ? rt->states.find(s.tableCols[i].head) : nullptr;
    if (!st) continue;
    auto [lx, ly] = st->local(x, y);
    (void)ly;
    // Zero inside the header, else the distance to its nearer side: lx 130 on a header 100 wide
    // gives 30.
    float d = std::max({-lx, lx - st->w, 0.0f});
    if (best < 0 || d < bestD) best = int(i), bestD = d;
  }
  return best;
}

void revealColumn(ListState& s, int pos) {
  engine* rt = s.frame.c->rt;
  state* head = s.tableCols[size_t(pos)].head ? rt->states.find(s.tableCols[size_t(pos)].head) : nullptr;
  state* list = s.frame.e ? s.frame.e->st : nullptr;
  if (!head || !list) return;
  Rect c = transformRect(head->world, {0, 0, head->w, head->h});
  Rect L = transformRect(list->world, {0, 0, list->w, list->h});
  // On the right side the smaller shift wins, so a column wider than the list stops at its left
  // edge. With the list at 0 to 300, a column at 250 to 350 gives 50, and one at 100 to 500 gives
  // 100, not 200.
  float d = 0;
  if (c.X < L.X)
    d = c.X - L.X;
  else if (c.X + c.W > L.X + L.W)
    d = std::min(c.X + c.W - (L.X + L.W), c.X - L.X);
  if (d != 0 && scrollBy(list, list->rtl ? -d : d, 0)) rt->consumed = true;
}

void cellKeys(ListState& s, bool move, bool all) {
  listFrame& f = s.frame;
  node* e = f.e;
  namespace keys = platform::keys;
  int d = 0;
  bool extend = false;
  if (!f.tree) {
    if (elementShortcut(e, 0, keys::Left)) d = -1;
    if (elementShortcut(e, 0, keys::Right)) d = +1;
    if (elementShortcut(e, platform::ModShift, keys::Left)) d = -1, extend = true;
    if (elementShortcut(e, platform::ModShift, keys::Right)) d = +1, extend = true;
  }
  if (rtl(e)) d = -d;
  std::string cursor = s.Cells.Cursor;
  if (d != 0) {
    int n = int(s.tableCols.size());
    int p = colPos(s, cursor);
    // With no cursor column the walk starts just outside the columns, so the first step lands on
    // the first or last one.
    if (p < 0) p = d > 0 ? -1 : n;
    for (p += d; p >= 0 && p < n && s.tableCols[size_t(p)].rowHeader; p += d) {
    }
    // Walking off the end leaves the cursor where it was.
    if (p >= 0 && p < n) {
      revealColumn(s, p);
      cursor = s.tableCols[size_t(p)].id;
    }
    // Without Shift the block collapses to the cursor column, even when the cursor could not move.
    if (!extend) {
      int64_t c = s.current();
      if (c >= 0 && c < f.n && !(s.Header && s.Header(c))) listChoose(s, c);
      move = true;
    }
  }
  // all wins over move; move drops All and puts the anchor on the cursor; otherwise the anchor and
  // All stay, which is how Shift extends the block.
  ColumnRange next{cursor, move ? cursor : s.Cells.Anchor, all ? true : move ? false : s.Cells.All};
  setCells(s, next);
}

void startDragCells(ListState& s, bool shift, float x, float y) {
  if (shift && colPos(s, s.Cells.Anchor) >= 0) {
    s.dragSel.fromCol = s.Cells.Anchor;
    return;
  }
  // Cleared first, so the early returns below don't leave an earlier drag's start column behind.
  s.dragSel.fromCol.clear();
  int c = columnAt(s, x, y);
  if (c < 0) return;
  if (s.tableCols[size_t(c)].rowHeader) {
    ColumnRange next = s.Cells;
    next.All = true;
    setCells(s, next);
    return;
  }
  s.dragSel.fromCol = s.tableCols[size_t(c)].id;
}

void dragCells(ListState& s, float x, float y) {
  int i = colPos(s, s.dragSel.fromCol);
  // The loop below steps c toward i past row headers, and it ends because i itself is not one.
  if (i < 0 || s.tableCols[size_t(i)].rowHeader) return;
  int c = columnAt(s, x, y);
  if (c < 0) return;
  while (c != i && s.tableCols[size_t(c)].rowHeader) c += c < i ? 1 : -1;
  setCells(s, {s.tableCols[size_t(c)].id, s.dragSel.fromCol, false});
}

}  // namespace ruvo::ui
