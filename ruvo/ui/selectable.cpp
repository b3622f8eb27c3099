// Selectable static text: the scopes of selectable boxes, the hidden
// read-only editors of their texts, and the window's one selection across
// them (press, drag, keys, copy and select-all).
#include "ruvo/ui/selectable.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "ruvo/ui/editor.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

namespace {

namespace k = platform::keys;

bool isText(const node* n) { return n && n->ls.kind == kindText; }

// An element that keeps presses for itself: no selection starts through it.
bool blocks(const node* n) {
  // The flag or a state's input slot is enough. The slot is read through st, so a node without
  // state is judged by its flags alone.
  return (n->flags & (flagUnselectable | flagClicks | flagFocusable | flagTextInput)) || (n->st && n->st->input);
}

// The selectable box a text belongs to: itself when it was made selectable,
// else its nearest selectable ancestor, unless something that keeps
// presses stands between.
uint64_t scopeOf(const node* n, bool ownMark) {
  // A text nested in another text gets no scope of its own. collectSelectable never walks into a
  // text's children, so a scope given here would have no entry in the texts.
  if (isText(n->parent)) return 0;
  // Tested before blocks, so a text that was itself made selectable forms its own scope even when
  // it is focusable or clickable.
  if (ownMark) return n->id;
  if (blocks(n)) return 0;
  for (const node* p = n->parent; p; p = p->parent) {
    // The ancestor's selectable mark is looked at before its blocking flags, so a box that is both
    // selectable and clickable still serves as the scope.
    if (p->flags & flagSelectable) return p->id;
    if (blocks(p)) return 0;
  }
  return 0;
}

editor* editorOf(const state* st) { return st ? st->editor.get() : nullptr; }

}  // namespace

int selectGroup::indexOf(uint64_t id) const {
  for (size_t i = 0; i < texts.size(); i++)
    if (texts[i].id == id) return int(i);
  return -1;
}

// A point whose text is not in the list has index -1 and sorts before the listed ones, so this
// answer means something only once both ids are known to be listed.
bool selectGroup::before(const textPoint& a, const textPoint& b) const {
  int ia = indexOf(a.id), ib = indexOf(b.id);
  if (ia != ib) return ia < ib;
  return a.at < b.at;
}

selectGroup::bounds selectGroup::selectionBounds() const {
  bounds b;
  if (scope == 0) return b;
  int ia = indexOf(anchor.id), ic = indexOf(caret.id);
  // Both ends must be in the current list and still belong to the scope. When either text has left
  // the frame or changed scope, the result stays not ok and not non-empty.
  if (ia < 0 || ic < 0 || texts[size_t(ia)].scope != scope || texts[size_t(ic)].scope != scope) return b;
  b.ok = true;
  // The anchor stays where the selection began and the caret moves, so after a backward drag they
  // are swapped here: anchor (third text, 3) and caret (first text, 6) give start (first text, 6).
  if (before(caret, anchor)) {
    b.start = caret;
    b.end = anchor;
  } else {
    b.start = anchor;
    b.end = caret;
  }
  b.nonEmpty = !(anchor == caret);
  return b;
}

bool selectionShown(const node* n) {
  engine* e = n->st ? n->st->rt : nullptr;
  if (!e) return false;
  // Set ahead of the early returns below, so that a false answer also records that focus was read.
  e->focusRead = true;
  if (!e->windowFocused || disabled(n)) return false;
  if (e->focus.focused == n->id) return true;
  uint64_t scope = n->st->textScope;
  if (scope == 0 || e->sel.scope != scope) return false;
  const state* f = e->focus.focused ? e->states.find(e->focus.focused) : nullptr;
  return f && f->textScope == scope && !(f->flags & flagDisabled) && f->editor;
}

void prepareSelectable(engine& e, node* n) {
  state* st = n->st;
  if (!st) return;
  nodeEdit* side = n->sideOf<nodeEdit>();
  // Further down this function sets the selectable flag on the node itself and notes that in
  // marked. Without the note, a second run on the same node would take the inherited flag for the
  // text's own mark and cut it off from its box's scope.
  bool own = (n->flags & flagSelectable) && !(side && side->marked);
  uint64_t scope = scopeOf(n, own);
  selectGroup& sel = e.sel;
  // Whether this text lies between the ends of the selection in scope s. The indices come from the
  // list of the last collection, since the new one is built after the commit; a text not listed
  // yet has index -1 and counts as outside.
  auto inSelection = [&](uint64_t s) {
    if (sel.scope == 0 || sel.scope != s) return false;
    auto b = sel.selectionBounds();
    if (!b.ok) return false;
    int i = sel.indexOf(n->id), a = sel.indexOf(b.start.id), z = sel.indexOf(b.end.id);
    return i >= a && i <= z && i >= 0;
  };
  if (st->textScope != scope) {
    // A selected text that moves to another scope would leave a hole in the selection, so the
    // whole selection goes. A text outside the selected range changes scope without touching it.
    if (st->textScope != 0 && inSelection(st->textScope)) sel.scope = 0;
    if (editor* ed = editorOf(st)) ed->anchor = ed->caret = 0;
    st->textScope = scope;
  }
  if (scope == 0) return;
  // Without this mark collectSelectable leaves the list empty and does not walk the tree.
  sel.seen = true;
  n->flags |= flagSelectable;
  n->sideFor<nodeEdit>().marked = true;
  // The editor is made once and stays with the state, so later commits merely compare its source
  // with the new text.
  if (!st->editor) {
    st->editor = std::make_unique<editor>();
    st->uses |= useEditor;
    engine* rt = &e;
    st->editor->clock = rt->clock;
    st->editor->multiline = true;
    st->editor->readOnly = true;
    st->editor->source.assign(1, '\x01');  // never a text: the first text loads
  }
  editor& ed = *st->editor;
  ed.rt = &e;
  ed.readOnly = true;
  const std::string& t = n->ls.text;
  if (ed.source != t) {
    bool first = ed.source == "\x01";
    // Text that was only appended to keeps its old offsets valid, so a selection survives
    // streaming: "gamma delta" growing to "gamma delta epsilon" counts, while "Gamma delta
    // epsilon" does not, as the old text is no longer its prefix. An empty old text is a prefix of
    // whatever follows it.
    bool grew = !first && t.size() > ed.source.size() && t.compare(0, ed.source.size(), ed.source) == 0;
    if (!first && !grew && inSelection(scope)) sel.scope = 0;
    // Read before setText, so that putting them back does not depend on what setText leaves in the
    // editor.
    int a = ed.anchor, c = ed.caret;
    ed.setText(t);
    ed.source.assign(t);
    if (grew) {
      ed.anchor = std::min(a, ed.length());
      ed.caret = std::min(c, ed.length());
    } else {
      ed.anchor = ed.caret = 0;
    }
  }
}

void collectSelectable(engine& e, node* root) {
  std::vector<selectText>& texts = e.sel.texts;
  // Cleared even when there is nothing to collect, as the entries hold raw state pointers from the
  // earlier commit.
  texts.clear();
  if (!e.sel.seen) return;
  e.sel.seen = false;
  struct walker {
    std::vector<selectText>& out;
    void walk(node* n) {
      state* st = n->st;
      // Returning here drops the whole subtree, so texts under a hidden, invisible or
      // input-ignoring element cannot be selected.
      if (!st || n->hidden || (n->flags & flagInvisible) || st->ignoreInput || st->invisible) return;
      if (isText(n) && !isText(n->parent)) {
        if ((n->flags & flagSelectable) && st->textScope != 0 && !(st->flags & flagDisabled) && st->editor)
          out.push_back({n->id, st->textScope, st, n->tl});
        return;
      }
      // Visiting children in sibling order puts the list in tree order, which indexOf, before and
      // the ranges between two texts rely on.
      for (node* c = n->first; c; c = c->next) walk(c);
    }
  } w{texts};
  if (root) w.walk(root);
}

namespace {

// The rune offset of the window point in the text.
int textHit(const selectText& t, float x, float y) {
  // Points above the layout map to offset 0 and points below it to the text's end, whatever their
  // x. That lets a drag past a text take in all of it on that side.
  editor* ed = editorOf(t.st);
  int n = ed ? ed->length() : 0;
  if (!t.tl) return 0;
  auto [lx, ly] = t.st->local(x, y);
  lx -= t.st->cx;
  ly -= t.st->cy;
  if (ly < 0) return 0;
  if (ly >= t.tl->Height) return n;
  return std::clamp(t.tl->PositionAt(lx, ly).Index, 0, n);
}

// The text point of the scope under the window point, else the nearest.
bool textSelectionAt(engine& e, uint64_t scope, float x, float y, textPoint& out) {
  selectGroup& sel = e.sel;
  std::vector<uint64_t> chain;
  // A text of the scope directly under the point wins; distances are measured only when there is
  // none, as in a gap between paragraphs or over unselectable content.
  e.hitChain(chain, x, y);
  for (uint64_t id : chain) {
    int i = sel.indexOf(id);
    if (i < 0) continue;
    const selectText& t = sel.texts[size_t(i)];
    if (t.scope != scope || (t.st->flags & flagDisabled)) continue;
    out = {id, textHit(t, x, y)};
    return true;
  }
  float best = std::numeric_limits<float>::infinity();
  const selectText* pick = nullptr;
  for (const selectText& t : sel.texts) {
    if (t.scope != scope || !t.tl || !(t.st->vw > 0 && t.st->vh > 0)) continue;
    Rect vis{t.st->vx, t.st->vy, t.st->vw, t.st->vh};
    for (const text::Line& l : t.tl->Lines) {
      Rect b = clipIntersect(transformRect(t.st->world, {t.st->cx + l.X, t.st->cy + l.Y, l.Width, l.Height}), vis);
      // Lines that are clipped away entirely cannot be the nearest, so a drag does not jump to
      // text scrolled out of view.
      if (!(b.W > 0 && b.H > 0)) continue;
      // The distance is zero on an axis where the point lies within the line's box. For a box
      // spanning x 0 to 25 and y 0 to 10, the point (30, 12) gives dx 5, dy 2 and a squared
      // distance of 29.
      float dx = x < b.X ? b.X - x : (x > b.X + b.W ? x - b.X - b.W : 0);
      float dy = y < b.Y ? b.Y - y : (y > b.Y + b.H ? y - b.Y - b.H : 0);
      float d = dx * dx + dy * dy;
      // The strict comparison keeps the earlier text in tree order when two are equally near.
      if (d < best) best = d, pick = &t;
    }
  }
  if (!pick) return false;
  out = {pick->id, textHit(*pick, x, y)};
  return true;
}

// The word or visual line around a point, as two points.
std::pair<textPoint, textPoint> unitAround(engine& e, const textPoint& p, int unit) {
  // The point must name a listed text, as those from textSelectionAt do, because the index is used
  // without a check.
  int i = e.sel.indexOf(p.id);
  const selectText& t = e.sel.texts[size_t(i)];
  editor* ed = editorOf(t.st);
  if (unit == 2) {
    auto [a, b] = ed->buf.wordAt(p.at);
    return {{p.id, int(a)}, {p.id, int(b)}};
  }
  if (t.tl && !t.tl->Lines.empty()) {
    // The unit is the laid-out line, so in a wrapped paragraph a triple click takes one row of it.
    // A text without laid-out lines is taken whole.
    int li = std::clamp(t.tl->LineAt(p.at), 0, int(t.tl->Lines.size()) - 1);
    const text::Line& l = t.tl->Lines[size_t(li)];
    return {{p.id, l.Start}, {p.id, l.End}};
  }
  return {{p.id, 0}, {p.id, ed->length()}};
}

void moveTextSelection(engine& e, float x, float y) {
  selectGroup& sel = e.sel;
  textPoint p;
  // With no reachable text the selection stays as it was.
  if (!textSelectionAt(e, sel.scope, x, y, p)) return;
  if (sel.unit <= 1) {
    sel.caret = p;
    return;
  }
  auto [us, ue] = unitAround(e, p, sel.unit);
  // The unit first pressed stays selected whichever way the drag goes, so the anchor switches to
  // its far side. With "three" (8 to 13) pressed in "one two three four", dragging to "two" gives
  // anchor 13 and caret 4, and dragging to "four" gives anchor 8 and caret 18.
  auto [first, last] = sel.start;
  if (sel.before(p, first)) {
    sel.anchor = last;
    sel.caret = us;
  } else {
    sel.anchor = first;
    sel.caret = sel.before(ue, last) ? last : ue;
  }
}

// Every text of the scope from the selection's start to its end, with the
// selected rune range of each.
template <class Visit>
void eachSelected(const selectGroup& sel, const selectGroup::bounds& b, Visit&& visit) {
  // Bounds must be ok here. A start that is not listed gives -1 and the loop does not run.
  int from = sel.indexOf(b.start.id), to = sel.indexOf(b.end.id);
  for (int i = from; i <= to && i >= 0; i++) {
    const selectText& t = sel.texts[size_t(i)];
    editor* ed = editorOf(t.st);
    // A text inside the box can be a scope of its own and sit between the two ends; it is passed
    // over.
    if (t.scope != sel.scope || !ed) continue;
    int n = ed->length();
    // The first text starts at the selection's start, the last ends at its end, and those between
    // are whole. From offset 6 of a 10-rune text, over an 11-rune one, to offset 3 of the last,
    // the ranges are 6 to 10, 0 to 11 and 0 to 3. Offsets past a text's length are cut to it.
    int a = i == from ? std::min(b.start.at, n) : 0;
    int z = i == to && b.end.at <= n ? b.end.at : n;
    visit(t, *ed, a, z);
  }
}

}  // namespace

void syncTextSelection(engine& e) {
  selectGroup& sel = e.sel;
  // The ranges are rebuilt from nothing, in texts of other scopes too, so no editor keeps a part
  // of an earlier selection.
  for (const selectText& t : sel.texts)
    if (editor* ed = editorOf(t.st)) ed->anchor = ed->caret = 0;
  e.edit.textSelection.clear();
  if (sel.scope == 0) return;
  int ia = sel.indexOf(sel.anchor.id), ic = sel.indexOf(sel.caret.id);
  // An end whose text vanished or changed scope ends the selection and the drag with it.
  if (ia < 0 || ic < 0 || sel.texts[size_t(ia)].scope != sel.scope || sel.texts[size_t(ic)].scope != sel.scope) {
    sel.scope = 0;
    sel.dragging = false;
    return;
  }
  // Done again after the commit with the last pointer position, so that content scrolled under a
  // resting pointer extends the selection without a pointer event.
  if (sel.dragging && e.input.pressed) moveTextSelection(e, e.input.pointerX, e.input.pointerY);
  selectGroup::bounds b = sel.selectionBounds();
  if (!b.ok) return;
  eachSelected(sel, b, [&](const selectText& t, editor& ed, int a, int z) {
    // The editors get the range in forward order even after a backward drag; the direction is kept
    // solely in the group's anchor and caret.
    ed.anchor = a;
    ed.caret = z;
    ed.visualSelection = false;
    ed.selected.clear();
    // An empty selection still places the caret in its text's editor but is not listed as selected
    // text.
    if (b.nonEmpty) e.edit.textSelection.push_back({t.id, ed.String(), a, z});
  });
}

void scrollTextSelection(engine& e) {
  selectGroup& sel = e.sel;
  if (!sel.dragging || sel.scope == 0 || !e.input.pressed) return;
  // The nearest vertically scrolling element decides alone. When it cannot move further, those
  // outside it are not tried.
  for (state* s = e.input.pressed; s; s = s->parent ? e.states.find(s->parent) : nullptr) {
    if (!(s->flags & flagScrollY)) continue;
    float y = s->local(e.input.pointerX, e.input.pointerY).second, h = s->h;
    float dy = 0;
    // Half the depth into the 32-point zone, at most 16 points a call: in a box 100 high, y 90
    // gives (32 - 10) / 2 = 11 and y 130 gives 16. The top is tested first, so it wins where the
    // zones overlap in a low box.
    if (y < 32)
      dy = -std::min(32.0f, 32 - y) / 2;
    else if (h - y < 32)
      dy = std::min(32.0f, 32 - (h - y)) / 2;
    if (dy != 0 && scrollBy(s, 0, dy)) e.animating = true;
    return;
  }
}

bool pressTextSelection(engine& e, state* target, platform::Modifiers mods, int64_t clicks, float x, float y) {
  if (!target || (target->flags & flagDisabled)) return false;
  selectGroup& sel = e.sel;
  uint64_t scope = target->textScope;
  // A press on the box itself, such as between its paragraphs, has no text scope. It counts when
  // some listed text belongs to the box, and then goes to the nearest text.
  if (scope == 0 && (target->flags & flagSelectable) && !target->editor) {
    for (const selectText& t : sel.texts)
      if (t.scope == target->id) scope = target->id;
  }
  if (scope == 0) return false;
  // Unselectable content inside the selectable box keeps its presses.
  std::vector<uint64_t> chain;
  e.hitChain(chain, x, y);
  for (uint64_t id : chain) {
    // Marks on the scope box and on what follows it in the chain do not matter, so the search ends
    // there.
    if (id == scope) break;
    const state* s = e.states.find(id);
    if (s && (s->flags & flagUnselectable)) return false;
  }
  textPoint p;
  if (!textSelectionAt(e, scope, x, y, p)) return false;
  // Shift extends from the old anchor if that is still listed and in the same scope. For double
  // and triple clicks the anchor is replaced by the unit's start further down anyway.
  bool keep = (mods & platform::ModShift) && sel.scope == scope && sel.indexOf(sel.anchor.id) >= 0;
  if (!keep) sel.anchor = p;
  sel.scope = scope;
  sel.caret = p;
  // Click counts are held to the three units: 0 becomes 1 and 5 becomes 3.
  sel.unit = int(std::min<int64_t>(std::max<int64_t>(clicks, 1), 3));
  sel.dragging = true;
  sel.hasDesired = false;
  if (sel.unit > 1) std::tie(sel.anchor, sel.caret) = unitAround(e, p, sel.unit);
  // moveTextSelection needs the unit first pressed for as long as the drag lasts, while anchor and
  // caret change.
  sel.start = {sel.anchor, sel.caret};
  state* text = e.states.find(p.id);
  if (!text) return false;
  // Focus goes to the text at the point, which may not be the element pressed, so that keys and
  // copy reach the selection through it.
  e.moveFocus(p.id);
  if (e.input.pressed && e.input.pressed != text) e.input.pressed->pressed = false;
  e.beginPress(text, 0, clicks, x, y);
  e.requestFrame();
  return true;
}

void releaseTextSelection(engine& e) {
  selectGroup& sel = e.sel;
  if (!sel.dragging) return;
  // The release point counts even when no frame ran since the last move. The scope can already be
  // 0 here, as a commit during the drag may drop the selection.
  if (sel.scope != 0) moveTextSelection(e, e.input.pointerX, e.input.pointerY);
  sel.dragging = false;
  e.requestFrame();
}

bool textSelectionCommand(engine& e, state* el, const std::string& command) {
  if (!el || el->textScope == 0) return false;
  if (el->flags & flagDisabled) return true;
  selectGroup& sel = e.sel;
  uint64_t scope = el->textScope;
  if (command == "copy") {
    selectGroup::bounds b = sel.selectionBounds();
    // Copying with nothing selected in this scope counts as handled and leaves the clipboard as it
    // was.
    if (!b.nonEmpty || sel.scope != scope) return true;
    state* box = e.states.find(scope);
    if (box && box->copyData) {
      e.h->writeClipboardData(box->copyData(selectedTexts(e, scope)));
      return true;
    }
    std::string out;
    bool first = true;
    eachSelected(sel, b, [&](const selectText&, editor& ed, int a, int z) {
      // Parts are separated by count, not by content, so a selection that ends at offset 0 of the
      // next text still copies a trailing line break.
      if (!first) out += "\n";
      first = false;
      out += ed.buf.slice(a, z);
    });
    e.h->writeClipboard(out);
    return true;
  }
  if (command == "selectAll") {
    const selectText *firstT = nullptr, *lastT = nullptr;
    for (const selectText& t : sel.texts)
      if (t.scope == scope) {
        if (!firstT) firstT = &t;
        lastT = &t;
      }
    if (!firstT) return true;
    sel.scope = scope;
    sel.anchor = {firstT->id, 0};
    editor* ed = editorOf(lastT->st);
    sel.caret = {lastT->id, ed ? ed->length() : 0};
    sel.dragging = false;
    e.requestFrame();
    return true;
  }
  // Other commands are swallowed too, since the text is read-only.
  return true;
}

namespace {

// Up or Down from the caret: one line in its text, else into the last line
// of the previous text or the first line of the next text of the scope (or
// to the text's start or end when there is none), at the remembered x.
void verticalMove(engine&, selectGroup& sel, int ci, bool down) {
  const selectText& t = sel.texts[size_t(ci)];
  editor* ed = editorOf(t.st);
  if (!t.tl || !ed) return;
  text::Layout::CaretBox c = t.tl->Caret(sel.caret.at);
  Rect at = transformRect(t.st->world, {t.st->cx + c.x, t.st->cy + c.y, 0, 0});
  // The x is kept in window coordinates, so it holds across texts that start at different places,
  // and through short lines, until a sideways move or a press resets it.
  if (!sel.hasDesired) {
    sel.desiredX = at.X;
    sel.hasDesired = true;
  }
  // Aims at the middle of the adjacent line: with c.y 0 and c.h 10, y is 15 for Down and -5 for
  // Up. Both fall outside a single-line text 10 high, so the search goes on to a neighbour.
  float y = c.y + (down ? c.h : -c.h) + c.h / 2;
  const selectText* target = &t;
  float ty = y;
  if (y < 0 || y >= t.tl->Height) {
    target = nullptr;
    for (int i = ci + (down ? 1 : -1); i >= 0 && i < int(sel.texts.size()); i += down ? 1 : -1) {
      const selectText& o = sel.texts[size_t(i)];
      if (o.scope == sel.scope && o.tl && !o.tl->Lines.empty()) {
        target = &o;
        break;
      }
    }
    if (!target) {
      sel.caret.at = down ? ed->length() : 0;
      return;
    }
    const text::Line& l = down ? target->tl->Lines.front() : target->tl->Lines.back();
    ty = l.Y + l.Height / 2;
  }
  // The remembered x in the target text's own coordinates.
  Rect origin = transformRect(target->st->world, {target->st->cx, target->st->cy, 0, 0});
  editor* te = editorOf(target->st);
  int n = te ? te->length() : 0;
  // With a remembered x of 15, an origin at 0 and runes 5 wide, the caret lands at offset 3.
  sel.caret = {target->id, std::clamp(target->tl->PositionAt(sel.desiredX - origin.X, ty).Index, 0, n)};
}

}  // namespace

bool textSelectionKey(engine& e, state* f, platform::Modifiers mods, platform::Key key) {
  if (!f || f->textScope == 0 || !f->editor) return false;
  if (f->flags & flagDisabled) return true;
  selectGroup& sel = e.sel;
  uint64_t scope = f->textScope;
  bool cmd = mods & platform::ModCommand;
  // Command must be the sole modifier; with Shift added, these letters are not handled here.
  if (cmd && !(mods & ~platform::ModCommand) && key == k::A) return textSelectionCommand(e, f, "selectAll");
  if (cmd && !(mods & ~platform::ModCommand) && key == k::A + 2) return textSelectionCommand(e, f, "copy");
  // Only caret keys move the selection; Tab, Escape and the rest go on.
  if (key != k::Left && key != k::Right && key != k::Up && key != k::Down && key != k::Home && key != k::End)
    return false;
  // Without a selection in this scope, the caret keys start from an empty one in the focused text.
  if (sel.scope != scope || sel.indexOf(sel.caret.id) < 0) {
    sel.scope = scope;
    sel.anchor = sel.caret = {f->id, std::min(f->editor->caret, f->editor->length())};
  }
  // Shift makes no difference to the caret keys: they move the caret and leave the anchor, so a
  // plain arrow extends the selection as well.
  platform::Modifiers plain = mods & ~platform::ModShift;
  int ci = sel.indexOf(sel.caret.id);
  auto firstOfScope = [&]() -> int {
    for (size_t i = 0; i < sel.texts.size(); i++)
      if (sel.texts[i].scope == scope) return int(i);
    return -1;
  };
  auto lastOfScope = [&]() -> int {
    for (size_t i = sel.texts.size(); i-- > 0;)
      if (sel.texts[i].scope == scope) return int(i);
    return -1;
  };
  auto lengthOf = [&](int i) {
    editor* ed = editorOf(sel.texts[size_t(i)].st);
    return ed ? ed->length() : 0;
  };
  // To the start of the scope's first text or the end of its last.
  if ((plain == platform::ModCommand && (key == k::Up || key == k::Down)) ||
      (plain == platform::ModControl && (key == k::Home || key == k::End))) {
    bool toStart = key == k::Up || key == k::Home;
    int i = toStart ? firstOfScope() : lastOfScope();
    if (i >= 0) sel.caret = {sel.texts[size_t(i)].id, toStart ? 0 : lengthOf(i)};
    sel.hasDesired = false;
  } else if (plain == 0 && (key == k::Up || key == k::Down)) {
    verticalMove(e, sel, ci, key == k::Down);
  } else {
    sel.hasDesired = false;
    auto neighbour = [&](int step) {
      for (int i = ci + step; i >= 0 && i < int(sel.texts.size()); i += step)
        if (sel.texts[size_t(i)].scope == scope) return i;
      return -1;
    };
    int n = lengthOf(ci);
    int prev = neighbour(-1), next = neighbour(1);
    // The caret changes text only when it already stands at the edge, so crossing takes a key
    // press of its own: Right at the end of one text leads to offset 0 of the next, not to 1.
    if (!cmd && key == k::Left && sel.caret.at == 0 && prev >= 0) {
      sel.caret = {sel.texts[size_t(prev)].id, lengthOf(prev)};
    } else if (!cmd && key == k::Right && sel.caret.at >= n && next >= 0) {
      sel.caret = {sel.texts[size_t(next)].id, 0};
    } else {
      // Character, word and line moves as a read-only editor makes them.
      editor* ed = editorOf(sel.texts[size_t(ci)].st);
      // The text's editor is borrowed to work out the move. It is collapsed at the caret first,
      // and just its new caret is read back; the next syncTextSelection writes the proper range
      // into it again.
      ed->caret = ed->anchor = std::min(sel.caret.at, ed->length());
      ed->visualSelection = false;
      ed->selected.clear();
      ed->key(&e.c, sel.texts[size_t(ci)].st, mods | platform::ModShift, key, "", 0, false);
      sel.caret.at = ed->caret;
    }
  }
  e.requestFrame();
  return true;
}

bool textSelectionMenu(engine& e, state* el, float x, float y) {
  if (!el || el->textScope == 0 || !el->editor) return false;
  selectGroup& sel = e.sel;
  int i = sel.indexOf(el->id);
  if (i < 0) return false;
  uint64_t scope = el->textScope;
  textPoint p{el->id, textHit(sel.texts[size_t(i)], x, y)};
  const state* f = e.focus.focused ? e.states.find(e.focus.focused) : nullptr;
  selectGroup::bounds b = sel.selectionBounds();
  // Both ends count as inside: with 6 to 10 selected, a press at offset 10 keeps the selection.
  // The focus conditions mean that a selection not shown as active collapses instead of being
  // kept.
  bool keep = e.windowFocused && !(el->flags & flagDisabled) && sel.scope == scope && f && f->textScope == scope &&
              !(f->flags & flagDisabled) && f->editor && b.nonEmpty && !sel.before(p, b.start) &&
              !sel.before(b.end, p);
  if (!keep) {
    sel.scope = scope;
    sel.anchor = sel.caret = p;
    sel.dragging = false;
  }
  e.moveFocus(el->id);
  e.requestFrame();
  return true;
}

std::vector<SelectedText> selectedTexts(engine& e, uint64_t scope) {
  std::vector<SelectedText> out;
  selectGroup& sel = e.sel;
  // Worked out from the group itself, not from the list written at the last sync, so a copy right
  // after a key move has the current range. Each entry carries the whole text with its selected
  // offsets.
  selectGroup::bounds b = sel.selectionBounds();
  if (!b.nonEmpty || sel.scope != scope) return out;
  eachSelected(sel, b, [&](const selectText& t, editor& ed, int a, int z) { out.push_back({t.id, ed.String(), a, z}); });
  return out;
}

}  // namespace ruvo::ui
