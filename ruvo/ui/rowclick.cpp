// What a list does with clicks, keys and type-ahead: the single or multiple
// selection, its lead row, pivot and range, keyboard navigation, the
// right-clicked row, and the row children's click questions.
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/utf/utf.h"
#include "ruvo/ui/list_internal.h"
#include "ruvo/ui/edit.h"

namespace ruvo::ui {

namespace {

namespace keys = platform::keys;

struct ops {
  ListState& s;
  listFrame& f;
  engine* rt;

  int64_t n() const { return f.n; }
  bool header(int64_t i) const { return s.Header && i >= 0 && i < f.n && s.Header(i); }
  bool inRange(int64_t i) const { return i >= 0 && i < f.n; }
  void changed() {
    if (f.owner && f.owner->st) changeNotice(f.owner->st);
  }
  void consumed() { rt->consumed = true; }

  void lead(int64_t r, bool resetPivot) {
    if (r != s.current()) {
      if (s.Selected)
        *s.Selected = r;
      else if (s.Selection)
        s.lead = r;
      if (s.Selected || !s.Selection) changed();
    }
    consumed();
    if (resetPivot) {
      s.pivot = r;
      s.span = 0;
    }
    s.req = {};
    s.req.set = s.req.near = true;
    s.req.row = r;
    s.scrolled = true;
  }

  void choose(int64_t r) {
    if (s.Selection) {
      ui::Key k = s.keyOf(r);
      if (!(s.Selection->size() == 1 && s.Selection->has(k))) {
        s.Selection->clear();
        s.Selection->set(k, true);
        changed();
        consumed();
      }
    }
    lead(r, true);
  }

  void toggle(int64_t r) {
    ui::Key k = s.keyOf(r);
    s.Selection->set(k, !s.Selection->has(k));
    changed();
    consumed();
    lead(r, true);
  }

  void extendBy(int64_t a) {
    if (!s.Selection || !inRange(s.pivot) || header(s.pivot)) {
      choose(a);
      return;
    }
    int64_t p = s.pivot, lo = std::min(a, p), hi = std::max(a, p);
    int64_t e = std::clamp<int64_t>(p + s.span, 0, n() - 1);
    bool moved = false;
    for (int64_t i = std::min(e, p); i <= std::max(e, p); i++)
      if ((i < lo || i > hi) && !header(i)) moved |= s.Selection->set(s.keyOf(i), false);
    for (int64_t i = lo; i <= hi; i++)
      if (!header(i)) moved |= s.Selection->set(s.keyOf(i), true);
    if (moved) {
      changed();
      consumed();
    }
    s.span = a - p;
    lead(a, false);
  }

  void click(int64_t r, platform::Modifiers m) {
    if (s.Selection) {
      if (m & platform::ModShift)
        extendBy(r);
      else if (m & platform::ModCommand)
        toggle(r);
      else
        choose(r);
      return;
    }
    choose(r);
  }

  // Cell selection of a flat list, where a table builder's hooks say which
  // cells a point and a click reach.
  bool cells() const { return f.flat && s.CellSelect && s.Selection; }

  bool chosenAt(int64_t r, float x, float y) {
    if (!s.selected(r, s.keyOf(r))) return false;
    if (cells() && s.cellInBlock) return s.cellInBlock(s, r, x, y);
    return true;
  }

  void clickAt(int64_t r, platform::Modifiers m, float x, float y) {
    click(r, m);
    if (cells() && s.cellClick) s.cellClick(s, r, m, x, y);
  }

  void chooseAll() {
    bool moved = false;
    for (int64_t i = 0; i < n(); i++)
      if (!header(i)) moved |= s.Selection->set(s.keyOf(i), true);
    if (moved) {
      changed();
      consumed();
    }
  }

  int64_t step(int64_t from, int d) const {
    int64_t r = from + d;
    while (inRange(r) && header(r)) r += d;
    return inRange(r) ? r : -1;
  }

  int64_t page(int d) {
    int64_t c = s.current();
    double vh = f.e && f.e->st ? f.e->st->h : 0;
    if (!inRange(c) || !s.laidOut || vh <= 0) return step(-1, +1);
    int64_t t = s.heights.rowAt(std::max(0.0, s.heights.top(c, s.gap) + d * vh), s.gap);
    if (d > 0 && s.first <= c && c < s.last) t = s.last;
    if (d < 0 && s.first < c && c <= s.last) t = s.first;
    t = std::clamp<int64_t>(t, 0, n() - 1);
    if (header(t)) {
      int64_t g = step(t, d);
      t = g >= 0 ? g : step(t, -d);
    }
    return t;
  }

  // The first row from the current one whose label starts with the typed
  // text, compared by code point under simple case folding.
  int64_t typed(const std::string& t) {
    if (t.empty() || !s.Label || n() == 0) return -1;
    std::u32string want;
    for (size_t i = 0; i < t.size();) {
      auto r = base::utf::DecodeRune(t, i);
      want.push_back(char32_t(u_foldCase(UChar32(r.r), U_FOLD_CASE_DEFAULT)));
      i += size_t(r.size);
    }
    bool repeated = std::all_of(want.begin(), want.end(), [&](char32_t c) { return c == want[0]; });
    int64_t c = s.current();
    int64_t start = repeated ? (c < 0 ? 0 : c + 1) : (c < 0 ? 0 : c);
    if (repeated) want.resize(1);
    for (int64_t i = 0; i < n(); i++) {
      int64_t r = ((start + i) % n() + n()) % n();
      if (header(r)) continue;
      std::string label = s.Label(r);
      size_t at = 0, k = 0;
      for (; k < want.size() && at < label.size(); k++) {
        auto ru = base::utf::DecodeRune(label, at);
        if (char32_t(u_foldCase(UChar32(ru.r), U_FOLD_CASE_DEFAULT)) != want[k]) break;
        at += size_t(ru.size);
      }
      if (k == want.size()) return r;
    }
    return -1;
  }
};

ops opsOf(ListState& s) { return ops{s, s.frame, s.frame.c->rt}; }

bool live(ListState& s) {
  listFrame& f = s.frame;
  return f.c && f.e && f.c->rt && !f.c->rt->closed && f.epoch == f.c->rt->epoch;
}

void navigate(ListState& s) {
  ops o = opsOf(s);
  node* e = s.frame.e;
  if (s.Label) e->flags |= flagTypeAhead;
  if (o.n() == 0) return;
  const platform::Key order[] = {keys::Down, keys::Up, keys::Home, keys::End, keys::PageDown, keys::PageUp};
  int mode = 0;
  platform::Key key = 0;
  for (platform::Key k : order) {
    if (elementShortcut(e, 0, k)) mode = 1, key = k;
    if (s.Selection && elementShortcut(e, platform::ModShift, k)) mode = 2, key = k;
  }
  bool all = s.Selection && elementShortcut(e, platform::ModCommand, keys::A);
  int64_t c = s.current();
  if (s.editables && o.inRange(c) && !o.header(c)) {
    // Rows with editable cells: Enter or F2 asks to edit the current row.
    bool enter = elementShortcut(e, 0, keys::Enter), f2 = elementShortcut(e, 0, platform::Key(17));
    if (enter || f2) {
      s.editKey = s.keyOf(c);
      s.editAsked = true;
      s.req = {};
      s.req.set = s.req.near = true;
      s.req.row = c;
      s.scrolled = true;
      o.consumed();
    }
  } else if (elementShortcut(e, 0, keys::Enter) && o.inRange(c) && !o.header(c) && e->st) {
    submitNotice(e->st);
  }
  if (key) {
    int64_t g = -1;
    switch (key) {
      case keys::Home:
        g = o.step(-1, +1);
        break;
      case keys::End:
        g = o.step(o.n(), -1);
        break;
      case keys::PageUp:
        g = o.page(-1);
        break;
      case keys::PageDown:
        g = o.page(+1);
        break;
      case keys::Up:
        g = o.inRange(c) ? o.step(c, -1) : o.step(-1, +1);
        break;
      default:
        g = o.step(std::max<int64_t>(c, -1), +1);
        break;
    }
    if (g < 0 && o.inRange(c)) {
      s.req = {};
      s.req.set = s.req.near = true;
      s.req.row = c;
      s.scrolled = true;
    } else if (g >= 0) {
      if (mode == 1)
        o.choose(g);
      else
        o.extendBy(g);
    }
  }
  if (s.frame.flat && s.CellSelect && s.Selection) cellKeys(s, mode == 1, all);
  if (all) o.chooseAll();
  state* st = e->st;
  if (st && s.Label && !st->typeAhead.empty() && st->typeAheadNew) {
    st->typeAheadNew = false;
    int64_t g = o.typed(st->typeAhead);
    if (g >= 0) o.choose(g);
  }
}

}  // namespace

namespace {

// A list's rows as a drop sees them: index, element, and whether a header.
struct dropRow {
  int64_t i;
  uint64_t id;
  bool header;
};

std::vector<dropRow> dropRows(ListState& s) {
  std::vector<dropRow> rows;
  rows.reserve(s.frame.rows.size());
  for (const listRow& r : s.frame.rows) rows.push_back({r.i, r.e->id, s.Header && s.Header(r.i)});
  return rows;
}

state* laidOut(engine* rt, const dropRow& r) {
  state* st = rt->states.find(r.id);
  return st && st->h > 0 ? st : nullptr;
}

// The row a drop at list-local y lands before (n: after the last row).
int64_t landing(engine* rt, const std::vector<dropRow>& rows, int64_t n, float y) {
  int64_t best = -1, above = -1;
  for (const dropRow& r : rows) {
    state* st = laidOut(rt, r);
    if (r.header || !st) continue;
    if (st->y + st->h / 2 > y) {
      if (best < 0 || r.i < best) best = r.i;
    } else {
      above = std::max(above, r.i);
    }
  }
  if (best >= 0) return best;
  return std::min<int64_t>(above + 1, n);
}

}  // namespace

// While this list's rows are dragged over it: a bar with a dot where they
// would land. The place is found when the frame paints, from the rows as
// this frame laid them out: a drag near an edge scrolls the list while it
// builds, and the bar stays on the rows drawn, not where they were.
void dropIndicator(ListState& s, node* e) {
  engine* rt = s.frame.c->rt;
  const uint64_t list = e->id;
  const int64_t n = s.frame.n;
  const double gap = s.gap;
  const Theme* t = s.frame.theme;
  Color accent = t ? t->Accent : Color{};
  float left = e->ls.pad[3] + e->ls.border[3], right = e->ls.pad[1] + e->ls.border[1];
  e->DrawOver([=, rows = dropRows(s)](Painter& p, Rect b) {
    state* ls = rt->states.find(list);
    if (!ls) return;
    int64_t a = landing(rt, rows, n, ls->local(rt->input.pointerX, rt->input.pointerY).second);
    std::optional<double> y;
    for (const dropRow& r : rows)
      if (state* st = laidOut(rt, r); st && r.i == a) y = st->y - gap / 2;
    if (!y)
      for (const dropRow& r : rows)
        if (state* st = laidOut(rt, r); st && r.i == a - 1) y = st->y + st->h + gap / 2;
    if (!y) return;
    float at = float(*y);
    p.Fill({left + 4, at - 1, b.W - right - left - 4, 2}, accent, 1);
    p.Fill({left, at - 4, 8, 8}, accent, 4);
  });
}

// The drop side of reordering: a drop of this list's rows calls Reorder,
// unless one row would land where it is.
void reorder(ListState& s) {
  if (!s.Reorder) return;
  node* e = s.frame.e;
  detail::dropTarget(e, &detail::isType<rowDrag>);
  const std::any* v = detail::droppedOn(e, &detail::isType<rowDrag>);
  if (!v) {
    const std::any* over = detail::draggedOver(e);
    const rowDrag* d = over ? std::any_cast<rowDrag>(over) : nullptr;
    if (d && d->s == &s && e->st) dropIndicator(s, e);
    return;
  }
  const rowDrag& d = std::any_cast<const rowDrag&>(*v);
  if (d.s != &s || !e->st) return;
  int64_t a = dropAt(s, e->st->dropY);
  if (d.rows.size() == 1 && (a == d.rows[0] || a == d.rows[0] + 1)) return;
  std::vector<int64_t> rows = d.rows;
  e->st->hasDropped = false;
  s.Reorder(rows, a);
  s.frame.c->rt->consumed = true;
}

void listInput(ListState& s) {
  if (!live(s) || disabled(s.frame.owner) || disabled(s.frame.e)) return;
  engine* rt = s.frame.c->rt;
  dragSelect(s, rt->input.pressEnded);
  dragSelect(s, rt->input.pressed);
  if (s.Selected || s.Selection) navigate(s);
  reorder(s);
}

void listChoose(ListState& s, int64_t row) { opsOf(s).choose(row); }
void listExtend(ListState& s, int64_t row) { opsOf(s).extendBy(row); }
void listChooseAll(ListState& s) { opsOf(s).chooseAll(); }
void listChanged(ListState& s) {
  ops o = opsOf(s);
  o.changed();
  o.consumed();
}

int64_t dropAt(ListState& s, float y) { return landing(s.frame.c->rt, dropRows(s), s.frame.n, y); }

void rowInput(ListState& s, node* row, int64_t i) {
  if (!live(s) || disabled(row) || disabled(s.frame.e) || disabled(s.frame.owner)) return;
  state* st = row->st;
  if (!st || i >= s.frame.n) return;
  ops o = opsOf(s);
  auto& press = s.rowPress;
  if (st->pressPending) {
    Rect at = transformRect(st->world, {st->pressX, st->pressY, 0, 0});
    press = {st->id, false, at.X, at.Y};
    // Lists that select by dragging choose at the press, so the row shows
    // selected while the pointer is still down.
    bool dragging = s.Selection && (s.DragSelect || (s.frame.flat && s.CellSelect));
    if (st->pressButton == 0 && dragging && !o.chosenAt(i, at.X, at.Y)) {
      o.clickAt(i, st->pressMods, at.X, at.Y);
      press.chose = true;
    }
  }
  if (st->clicks > 0) {
    bool pressedHere = press.id == st->id;
    if (!(pressedHere && press.chose)) {
      if (pressedHere)
        o.clickAt(i, st->clickMods, press.x, press.y);
      else
        o.click(i, st->clickMods);
    }
    node* owner = s.frame.owner;
    if (owner && !owner->FocusWithin()) owner->Focus({FocusOptions{.PreventScroll = true}});
  }
  if (st->doubleClicks > 0 && s.frame.e->st) submitNotice(s.frame.e->st);
  if (!st->pressed && press.id == st->id) press = {};
}

// A secondary press: the first enabled list row of the hit chain is
// remembered, so its list selects it in the next build (before the menu it
// opens shows). A disabled row is passed over.
void engine::chooseRowAt(const std::vector<uint64_t>& chain, float x, float y) {
  for (uint64_t id : chain) {
    state* st = states.find(id);
    if (!st || !(st->flags & flagListRow) || (st->flags & flagDisabled)) continue;
    widgets.rowPick = {id, x, y, frame};
    requestFrame();
    return;
  }
}

void pickForMenu(ListState& s) {
  engine* rt = s.frame.c->rt;
  auto& pick = rt->widgets.rowPick;
  if (!pick.id) return;
  auto it = s.rows.find(pick.id);
  if (it == s.rows.end()) return;
  uint64_t id = pick.id, at = pick.frame;
  float px = pick.x, py = pick.y;
  pick = {};
  if (at + 1 != rt->frame || !s.Selection || s.MenuKeepsSelection) return;
  int64_t r = it->second.row;
  int64_t n = s.frame.n;
  if (s.Key) {
    auto [fr, ok] = findKey(s, it->second.key, r, n);
    if (!ok) return;
    r = fr;
  }
  (void)id;
  if (r < 0 || r >= n || (s.Header && s.Header(r))) return;
  ops o = opsOf(s);
  if (!o.chosenAt(r, px, py)) o.clickAt(r, 0, px, py);
}

// ---- the context-menu key ----

// At the end of a pass: the selected current row of each list built in it,
// by element ids only (the states may not outlive the frame).
void engine::noteChosenRows() {
  input.chosenRows.clear();
  for (ListState* s : input.listsBuilt) {
    const listFrame& f = s->frame;
    if (!f.owner || !f.e || f.frame != frame) continue;
    int64_t cur = s->current();
    if (cur < 0 || cur >= f.n || s->header_(cur) || !s->selected(cur, s->keyOf(cur))) continue;
    for (const listRow& r : f.rows)
      if (r.i == cur && r.e) {
        input.chosenRows.push_back({f.owner->id, r.e->id});
        break;
      }
  }
  input.listsBuilt.clear();
}

namespace {

// The row is the selected current row of a list built in the last pass
// whose owner holds focus (its parent is that list: rows are the list's
// children).
bool isChosenRow(const engine& rt, const state* row) {
  for (auto [owner, id] : rt.input.chosenRows)
    if (id == row->id && owner == rt.focus.focused) return true;
  return false;
}

}  // namespace

// The menu the context-menu key opens over a focused list's chosen row:
// from each hit region's element up, the enabled element with a menu
// nearest to the chosen row on that way (a cell's own menu, the row's, or
// the list's and above), and that row.
std::pair<state*, state*> engine::chosenRowMenu() {
  if (input.chosenRows.empty()) return {nullptr, nullptr};
  state *menu = nullptr, *row = nullptr;
  int best = 0;
  for (const hit& h : hits) {
    state *m = nullptr, *r = nullptr;
    int mAt = 0, rAt = 0, depth = 0;
    for (state* s = h.st; s && depth < 10000; depth++) {
      if (!m && (s->flags & flagContextMenu) && !(s->flags & flagDisabled)) m = s, mAt = depth;
      if (!r && s->parent && isChosenRow(*this, s)) r = s, rAt = depth;
      if (m && r) break;
      s = s->parent ? states.find(s->parent) : nullptr;
    }
    if (!m || !r) continue;
    int d = std::abs(mAt - rAt);
    if (!row || d < best) menu = m, row = r, best = d;
  }
  return {menu, row};
}

void ListState::ExtendTo(int64_t row) {
  std::shared_ptr<engine> rt = frame.rt.lock();
  if (!rt || rt->closed || !Selection || !frame.e || row < 0 || row >= frame.n || (Header && Header(row))) return;
  opsOf(*this).extendBy(row);
}

// ---- row children ----

// A row's click goes to the element the pointer is over; a click that did not
// come from the pointer (an accessibility action) to the first that asks.
bool node::RowClicked() {
  context::rowBuild* rb = c ? c->row : nullptr;
  if (!rb) return false;
  rb->row->flags |= flagClicks;
  if (!rb->single) return false;
  engine* e = c->rt;
  bool got;
  if (inHover(e, rb->row->id)) {
    got = inHover(e, id);
  } else {
    got = !rb->singleTaken;
    rb->singleTaken = true;
  }
  if (got) e->consumed = true;
  return got;
}

bool node::RowDoubleClicked() {
  context::rowBuild* rb = c ? c->row : nullptr;
  return rb && rb->dbl && inHover(c->rt, id);
}

}  // namespace ruvo::ui
