// Building a virtualised list: the constructors, the per-frame build record
// and the build of one row.
#include <algorithm>
#include <cmath>

#include "base/scope_exit.h"
#include "ruvo/ui/layout.h"
#include "ruvo/ui/list_internal.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

// Turns a ListState and a row count into elements for the rows in view. buildList binds the state
// to the current build through its listFrame and syncs it with the data. buildRows then plans a
// range and calls buildRow for each index, at once when a builder was given, otherwise when Rows
// supplies one. Layout can add rows later through buildLate, which reuses the same frame, so the
// builder, theme and list element stored there must still hold after the view function returns.
ListState* listOf(const node* n) {
  const nodeWidgets* w = n->sideOf<nodeWidgets>();
  return w ? w->list : nullptr;
}

// ---- focus adapters ----

node* ListState::owner(context* ic) const {
  // The frame record counts only inside the frame and epoch that wrote it; a record left from an
  // earlier build yields null. buildList relies on this to tell a state already bound in this
  // epoch from one that is merely being reused.
  if (!ic || frame.c != ic || !ic->rt || ic->rt->closed || !ic->rt->inFrame || frame.epoch != ic->rt->epoch)
    return nullptr;
  return frame.owner;
}

bool ListState::Shortcut(Context& c, platform::Modifiers mods, platform::Key key) {
  context* ic = internals::usable(c);
  if (!ic) return false;
  ic->rt->finalizeInputs(false);
  node* n = owner(ic);
  return n && elementShortcut(n, mods, key);
}

// ---- rows ----

bool ListRow::Selected() const {
  // A ListRow kept past its epoch answers false instead of reporting an old selection.
  if (!owner || !owner->c || !owner->c->rt || owner->c->rt->closed || owner->epoch != owner->c->rt->epoch) return false;
  return selected;
}
bool ListRow::ListFocused() const { return owner && owner->FocusWithin(); }
bool ListRow::Hovered() const { return row && row->Hovered(); }
bool ListRow::Pressed() const { return row && row->Pressed(); }

node* buildRow(listFrame& f, int64_t i) {
  ListState& s = *f.s;
  context* c = f.c;
  engine* rt = c->rt;
  ui::Key key = s.keyOf(i);
  // The key has to be in place before newElement, which creates the row's element.
  c->nextKey = key;
  c->keySet = true;
  node* r = c->newElement(kindBox);
  r->ls.shrink = 0;
  r->flags |= flagListRow;
  if (s.Label) r->label = s.Label(i);
  bool plain = s.PlainRows && !s.Selected && !s.Selection;
  r->role = f.grid || plain ? RoleNone : f.tree ? Role(28) : f.flat ? Role(24) : RoleListItem;
  state* st = r->st;
  // The drag selection that began on this row ends once the row is no longer pressed. Its clicks
  // are zeroed before rb reads them below, so the release that ends a drag doesn't also count as a
  // click.
  if (s.dragSel.on && s.dragSel.id == r->id && st && !st->pressed) {
    s.dragSel.on = false;
    st->clicks = st->doubleClicks = st->quietClicks = 0;
  }
  context::rowBuild rb;
  rb.row = r;
  rb.list = &s;
  rb.i = i;
  rb.key = key;
  if (st && !disabled(r)) {
    // With no modifiers, clicks = 1 and quietClicks = 0 give both clicked and single; quietClicks
    // = 1 leaves clicked alone. A modifier clears both, but dbl ignores modifiers.
    bool plain = st->clickMods == 0;
    rb.clicked = st->clicks >= 1 && plain;
    rb.dbl = st->doubleClicks > 0;
    rb.single = st->quietClicks < st->clicks && plain;
  }
  bool header = s.Header && s.Header(i);
  bool selectable = (s.Selected || s.Selection) && !header;
  const Theme* t = f.theme;
  if (selectable) {
    r->flags |= flagClicks | flagHover;
    if ((s.Selection && s.DragSelect) || (f.flat && s.CellSelect)) r->flags |= flagDrag;
    rb.chosen = s.selected(i, key);
    nodeWidgets& w = r->sideFor<nodeWidgets>();
    w.rowOf = &s;
    w.rowIndex = i;
    if (f.flat && s.CellSelect && s.Selection) {
      r->checked = rb.chosen ? 2 : 1;
      // Odd rows take the stripe, so row 0 has none and row 1 has it. A colour whose four channels
      // are all zero counts as unset and leaves the background alone.
      Color bg = rb.chosen ? s.CellsStyle.Row : i % 2 == 1 ? s.CellsStyle.Stripe : Color{};
      if (bg.R || bg.G || bg.B || bg.A) {
        r->Background(bg);
        r->fill = fillSolid;
      }
    } else {
      r->Selected(rb.chosen);
    }
    if (t && (!f.flat || s.RoundRows)) {
      float rad = t->Radius;
      std::array<float, 4> rr{rad, rad, rad, rad};
      // Touching chosen rows merge into one block. With rows 4 to 6 chosen, 4 keeps its top
      // corners, 5 has none rounded and 6 keeps its bottom ones. Headers and indices outside the
      // list count as not chosen, and any gap keeps every corner round.
      if (s.Selection && s.gap == 0 && rb.chosen) {
        auto sel = [&](int64_t j) { return j >= 0 && j < f.n && !(s.Header && s.Header(j)) && s.selected(j, s.keyOf(j)); };
        if (sel(i - 1)) rr[0] = rr[1] = 0;
        if (sel(i + 1)) rr[2] = rr[3] = 0;
      }
      r->radius = rr;
    }
    // Comes after the stripe so that hover paints over it, while a row with checked at 2 keeps its
    // chosen colour.
    if (t && r->checked != 2 && st && inHover(rt, r->id)) r->Background(t->SurfaceHover);
    // The lead row of a multiple selection, unselected, shows the
    // keyboard focus of the list as a ring inset by 3 points.
    if (s.Selection && !(f.flat && s.CellSelect) && i == s.lead && !rb.chosen && f.e->FocusVisible()) {
      Radii radii = r->radius;
      r->DrawOver([radii](Painter& p, Rect b) { p.FocusRing({b.X + 3, b.Y + 3, b.W - 6, b.H - 6}, radii); });
    }
    rt->afterInput(r, [&s, r, i] { rowInput(s, r, i); });
  }
  if ((s.Reorder || s.DragRows) && !header) {
    // The rows a drag from this row carries: the selection when it holds
    // it (gathered only while the row is pressed, when a drag can start).
    std::vector<int64_t> carried;
    // With rows 2, 5 and 7 chosen, a press on 5 carries all three, while a press on an unchosen 4
    // carries just 4. The scan visits all f.n rows, too costly to repeat for every row built.
    if (s.Selection && rb.chosen && st && st->pressed) {
      for (int64_t j = 0; j < f.n; j++)
        if (!(s.Header && s.Header(j)) && s.selected(j, s.keyOf(j))) carried.push_back(j);
    } else {
      carried.push_back(i);
    }
    // The drag carries the payload and shows the number of rows.
    int64_t count = int64_t(carried.size());
    // The count is taken beforehand because the reorder branch moves the vector away.
    if (s.DragRows)
      r->Drag(countedDrag{s.DragRows(carried), count});
    else
      r->Drag(countedDrag{rowDrag{&s, std::move(carried)}, count});
    if (rt->edit.drag.active && rt->edit.drag.source == r->id) r->Opacity(0.4f);
  }
  // rb lives on this stack frame, so c->row must not outlast the call. The scope exit restores the
  // previous value even if the builder throws, and gives an enclosing row its record back after a
  // nested list.
  context::rowBuild* saved = c->row;
  c->row = &rb;
  base::ScopeExit back([c, saved] { c->row = saved; });
  if (f.rows2) {
    ListRow lr{rt->pub.get(), i, f.owner, r, rb.chosen};
    r->Children([&] { f.rows2(lr); });
  } else if (f.row) {
    r->Children([&] { f.row(i); });
  }
  // The key is moved here, after its last use. Entries follow build order, not index order, since
  // extra and late rows are appended after the planned range.
  f.rows.push_back({i, std::move(key), r, 0});
  return r;
}

node* buildLate(listFrame& f, int64_t i) {
  context* c = f.c;
  if (!c || (!f.row && !f.rows2)) return nullptr;
  node* savedParent = c->parent;
  const Theme* savedTheme = c->theme;
  // The context's parent and theme at this point need not be the list's, so the recorded ones are
  // swapped in to make a late row match its neighbours.
  c->parent = f.e;
  c->theme = f.theme;
  node* r = buildRow(f, i);
  c->parent = savedParent;
  c->theme = savedTheme;
  if (r) {
    c->rt->lateRows.push_back(r->id);
    c->rt->late = true;
  }
  return r;
}

namespace {

// The row holding the element id (keyboard focus, a drag's source), when
// it is in range.
std::pair<int64_t, bool> rowHolding(ListState& s, node* list, int64_t n, uint64_t id) {
  engine* rt = list->c->rt;
  if (!id || s.rows.empty()) return {0, false};
  // Climbs parent links until an element directly under the list is reached; the list itself holds
  // no row. The depth limit ends the walk even if the links form a loop.
  for (int depth = 0; id && depth < 10000; depth++) {
    if (id == list->id) return {0, false};
    state* st = rt->states.find(id);
    if (!st) return {0, false};
    if (st->parent == list->id) {
      auto it = s.rows.find(id);
      if (it == s.rows.end()) return {0, false};
      int64_t row = it->second.row;
      // The recorded index may predate a data change. If the row was 7 and two rows were inserted
      // above it, Key(7) no longer matches and findKey looks nearby, finding it at 9.
      if (s.Key && (row >= n || row < 0 || !(s.Key(row) == it->second.key))) {
        auto [r, ok] = findKey(s, it->second.key, row, n);
        if (!ok) return {0, false};
        row = r;
      }
      return {row, row >= 0 && row < n};
    }
    id = st->parent;
  }
  return {0, false};
}

void buildRows(ListState& s, node* list, int64_t n) {
  listFrame& f = s.frame;
  auto [anchor, from, to] = planList(s, list, n);
  list->Children([&] {
    for (int64_t i = from; i < to; i++) buildRow(f, i);
    // Rows out of the planned range that must be there, each once.
    std::array<int64_t, 4> extra{};
    size_t extras = 0;
    auto also = [&](int64_t r) {
      // With a planned range of 10 to 20, row 12 is skipped as already built, and row 3 is built
      // once even if it holds both focus and the drag source. The four calls below are what the
      // array's size allows for.
      if (r < 0 || r >= n || (r >= from && r < to)) return;
      for (size_t k = 0; k < extras; k++)
        if (extra[k] == r) return;
      extra[extras++] = r;
      buildRow(f, r);
    };
    engine* rt = list->c->rt;
    if (auto [fr, ok] = rowHolding(s, list, n, rt->focus.focused); ok) also(fr);
    // The source of a running drag stays built while the list scrolls it
    // away: its subtree paints under the pointer and takes the drop's miss.
    if (rt->edit.drag.active)
      if (auto [dr, ok] = rowHolding(s, list, n, rt->edit.drag.source); ok) also(dr);
    if (s.dragSel.on) also(s.dragSel.from);
    if (s.Header && n > 0) also(headerAbove(&s, anchor, n));
  });
}

}  // namespace

node* buildList(context* c, node* list, node* owner, ListState* s, int64_t n, RowFunc row, int kind) {
  engine* rt = c->rt;
  // Must run before the frame is overwritten below, since owner() reads the previous binding.
  if (s->owner(c)) throw Misuse("ui: a ListState shown by two Lists");
  if (((s->DragSelect || (s->CellSelect && (kind == 1 || kind == 3))) && (s->Reorder || s->DragRows)))
    throw Misuse("ui: a list cannot both DragSelect (or CellSelect) and Reorder (or DragRows)");
  if (s->Reorder && s->DragRows) throw Misuse("ui: a list cannot both Reorder and DragRows");
  listFrame& f = s->frame;
  f.rt = rt->weak_from_this();
  f.c = c;
  f.e = list;
  f.owner = owner;
  owner->handle().Bind(*s);
  rt->input.listsBuilt.push_back(s);
  f.s = s;
  f.n = std::max<int64_t>(n, 0);
  f.row = std::move(row);
  f.rows2 = nullptr;
  f.frame = rt->frame;
  f.pass = rt->pass;
  f.epoch = rt->epoch;
  f.flat = kind == 1 || kind == 3;
  f.tree = kind == 2 || kind == 3;
  f.grid = kind == 4;
  f.theme = c->theme;
  f.rows.clear();
  f.fit = nullptr;
  // The value gathered during the previous frame is taken over on the first pass only; later
  // passes of the same frame keep seeing it.
  if (rt->pass == 0) {
    s->editables = s->editablesNow;
    s->editablesNow = false;
  }
  list->sideFor<nodeWidgets>().list = s;
  owner->sideFor<nodeWidgets>().rowsOf = s;
  syncList(*s, list, f.n);
  pickForMenu(*s);
  if ((s->Selected || s->Selection) && list == owner) list->flags |= flagFocusable;
  if (f.row) buildRows(*s, list, f.n);
  rt->afterInput(owner, [s] { listInput(*s); });
  return list;
}

node* coreList(context* c, ListState* s, int64_t n, RowFunc row) {
  node* l = c->newElement(kindBox);
  l->flags |= flagHover | flagScrollY;
  l->widget = "List";
  l->role = RoleList;
  if (!s) s = coreLocal<ListState>(l, ui::Key("list"), [] { return ListState{}; });
  if (!s) return l;
  // Read before the move below empties the builder.
  bool rows = bool(row);
  buildList(c, l, l, s, n, std::move(row), 0);
  if (!rows) {
    nodeWidgets& w = l->sideFor<nodeWidgets>();
    w.listed = s;
    w.listedCount = std::max<int64_t>(n, 0);
    w.listedBuilt = false;
  }
  return l;
}

Element List(Context& c, ListState* s, int64_t n, std::initializer_list<RowFunc> rows, Here at) {
  if (rows.size() > 1) throw Misuse("ui: List accepts one row builder");
  return construct(c, at, [&](context* ic) { return coreList(ic, s, n, rows.size() ? *rows.begin() : RowFunc()); });
}

node* node::Rows(std::function<void(ListRow&)> fn) {
  nodeWidgets* w = sideOf<nodeWidgets>();
  if (!w || !w->listed || !c) return this;
  if (w->listedBuilt) throw Misuse("ui: List.Rows called twice in one pass");
  w->listedBuilt = true;
  ListState& s = *w->listed;
  // The builder stays in the frame for buildLate, so whatever it captures by reference must live
  // through layout.
  s.frame.rows2 = std::move(fn);
  // A position adopted between List and Rows (TrackScroll, which finds no
  // rows yet and so asks for no second pass) is taken before the rows are
  // planned.
  if (st && (std::isfinite(st->scrollY) ? st->scrollY : 0) != s.wroteY) syncScroll(s, this);
  buildRows(s, this, s.frame.n);
  return this;
}

node* node::ItemKey(std::function<ui::Key(int64_t)> k) {
  // Call before Rows, because rows are planned and built there with the key function then in
  // place.
  if (ListState* s = listOf(this)) s->Key = std::move(k);
  return this;
}

node* node::Selection(std::shared_ptr<ui::Selector> sel) {
  if (ListState* s = listOf(this)) s->Selection = std::move(sel);
  return this;
}

}  // namespace ruvo::ui
