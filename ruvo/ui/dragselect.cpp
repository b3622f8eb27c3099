// Drag selection: pressing a row and moving selects the range from it to
// the row under the pointer; near the list's top or bottom edge the list
// scrolls by itself, at most 32 points a frame.
#include <algorithm>

#include "ruvo/ui/list_internal.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

namespace {

// The index of the row built this pass whose element has the state's id.
int64_t builtRow(const listFrame& f, uint64_t id) {
  for (const listRow& r : f.rows)
    if (r.e->id == id) return r.i;
  return -1;
}

}  // namespace

int64_t rowAtPoint(ListState& s, float x, float y) {
  listFrame& f = s.frame;
  engine* rt = f.c->rt;
  int64_t top = -1, bottom = -1;
  float topY = 0, bottomY = 0;
  // Rows on screen at the last layout only: a row above or below the view
  // would be scrolled into view by the selection's lead, racing ahead of
  // the edge scrolling.
  for (const listRow& r : f.rows) {
    if (r.i >= f.n || r.i < s.first || r.i > s.last) continue;
    state* st = rt->states.find(r.e->id);
    if (!st || !(st->h > 0)) continue;
    auto [lx, ly] = st->local(x, y);
    (void)lx;
    if (ly >= 0 && ly < st->h) return r.i;
    if (top < 0 || r.i < top) top = r.i, topY = ly;
    if (bottom < 0 || r.i > bottom) bottom = r.i, bottomY = ly - st->h;
  }
  if (top >= 0 && topY < 0) return top;
  if (bottom >= 0 && bottomY >= 0) return bottom;
  return -1;
}

void dragSelect(ListState& s, state* press) {
  listFrame& f = s.frame;
  engine* rt = f.c->rt;
  bool table = f.flat && s.CellSelect;
  if (!s.Selection || !(s.DragSelect || table)) {
    s.dragSel.on = false;
    return;
  }
  int64_t row = press && press->pressButton == 0 ? builtRow(f, press->id) : -1;
  if (row < 0) {
    if (s.dragSel.on && builtRow(f, s.dragSel.id) < 0) s.dragSel.on = false;
    if (!s.dragSel.on) rt->widgets.dragSelect = {};
    return;
  }
  if (!s.dragSel.on) {
    if (!press->drag.far || row >= f.n || (s.Header && s.Header(row))) return;
    bool add = press->pressMods & platform::ModCommand;
    s.dragSel = {true, add, row, press->id, {}};
    if (!(press->pressMods & platform::ModShift)) {
      if (add) {
        // The row becomes the current one; the selection stays.
        s.lead = row;
        s.pivot = row;
        s.span = 0;
        rt->consumed = true;
      } else {
        listChoose(s, row);
      }
    }
    if (table) startDragCells(s, press->pressMods & platform::ModShift, rt->input.pointerX, rt->input.pointerY);
  }
  if (press->id != s.dragSel.id) return;
  rt->widgets.dragSelect = {f.e->id, press->id, table};
  float px = rt->input.pointerX, py = rt->input.pointerY;
  if (press->releaseLater.due) px = press->releaseLater.x, py = press->releaseLater.y;
  int64_t r = rowAtPoint(s, px, py);
  if (r >= 0 && !(s.Header && s.Header(r))) listExtend(s, r);
  if (table) dragCells(s, px, py);
}

bool ListState::DragSelecting() {
  std::shared_ptr<engine> rt = frame.rt.lock();
  if (!dragSel.on || !rt || rt->closed) return false;
  state* p = rt->input.pressed;
  return p && p->id == dragSel.id;
}

void engine::scrollDragSelect() {
  auto& d = widgets.dragSelect;
  state* pressed = input.pressed;
  if (!d.row || !pressed || pressed->id != d.row || input.pressButton != 0) return;
  state* list = states.find(d.list);
  if (!list) return;
  auto [lx, ly] = list->local(input.pointerX, input.pointerY);
  float H = list->h, W = list->w;
  float e = std::min(H / 2, 32.0f);
  float dy = ly < e ? -0.5f * std::min(e - ly, 64.0f) : ly > H - e ? 0.5f * std::min(ly - (H - e), 64.0f) : 0;
  float dx = 0;
  if (d.cells) {
    float ex = std::min(W / 2, 32.0f);
    dx = lx < ex ? -0.5f * std::min(ex - lx, 64.0f) : lx > W - ex ? 0.5f * std::min(lx - (W - ex), 64.0f) : 0;
  }
  if ((dx != 0 || dy != 0) && scrollBy(list, dx, dy)) animating = true;
}

}  // namespace ruvo::ui
