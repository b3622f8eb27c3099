// Forms: the texts a field shows, the shared width of a form's label
// column, and rows whose children line up on their first text baselines.
#include "ruvo/ui/form.h"

#include <algorithm>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/layout.h"
#include "ruvo/ui/table.h"

namespace ruvo::ui {

// The search starts at n itself, which must not be null. The static default theme gives the
// returned reference something lasting to bind to when no ancestor and no context has one.
const Theme& themeAt(const node* n) {
  for (const node* p = n; p; p = p->parent)
    if (p->themed) return *p->themed;
  if (n->c && n->c->theme) return *n->c->theme;
  static const Theme none;
  return none;
}

// Returns the result of formControl on every path, even when no text is made, so a caller can go
// on to write to the control.
node* node::fieldText(std::string_view text, ui::Color color) {
  const nodeAccess* a = sideOf<nodeAccess>();
  node* t = formControl();
  if (!a || !a->field || !a->field->content || !c) return t;
  node* content = a->field->content;
  node* was = c->parent;
  // The context's parent is switched only around newElement, so the text lands in the field's
  // content while later elements still go where the caller was building.
  c->parent = content;
  node* l = c->newElement(kindText);
  c->parent = was;
  l->ls.text.assign(text);
  textStyle& ts = l->tsFor();
  ts.color = color;
  ts.size = themeAt(content).Rem(1) - 1;
  ts.set |= tsColor | tsSize;
  return t;
}

namespace {

bool shows(const node* e) { return !e->hidden && !(e->flags & flagInvisible); }

bool inFlow(const node* e) { return shows(e) && !(e->flags & flagAbsolute); }

// Only the hidden flag counts here, on e or any ancestor; an element that is merely invisible
// still takes part in the label width.
bool hiddenUp(const node* e) {
  for (const node* p = e; p; p = p->parent)
    if (p->hidden) return true;
  return false;
}

const editor* inputEditor(const node* e) {
  return (e->flags & flagTextInput) && e->st ? e->st->editor.get() : nullptr;
}

}  // namespace

// Widths of 40, 96 and 30 with a hidden label of 200 give all four 96. If no label shows, the
// width is 0.
void alignLabels(formBuild& f) {
  if (f.aligned) return;
  f.aligned = true;
  float w = 0;
  for (node* l : f.labels)
    if (!hiddenUp(l)) w = std::max(w, intrinsic(l, true));
  for (node* l : f.labels) {
    l->ls.width = {w, unit::points};
    changedUp(l);
  }
}

// Searches depth first in child order. The pointer refers into the element's own layout, so use it
// before that layout is replaced.
const text::Line* firstLine(const node* e) {
  if (!shows(e)) return nullptr;
  if (e->ls.kind == kindText) return e->tl && !e->tl->Lines.empty() ? &e->tl->Lines[0] : nullptr;
  if (const editor* ed = inputEditor(e))
    return ed->layout && !ed->layout->Lines.empty() ? &ed->layout->Lines[0] : nullptr;
  for (const node* c = e->first; c; c = c->next)
    if (inFlow(c))
      if (const text::Line* l = firstLine(c)) return l;
  return nullptr;
}

// A line's baseline is measured inside border and padding, so these are added: border 1, padding 5
// and baseline 11 give 17. Each enclosing element then adds its child's y, so a child at 4 makes
// it 21.
std::pair<bool, float> firstBaseline(const node* e) {
  if (!shows(e)) return {false, 0};
  if (e->ls.kind == kindText) {
    if (!e->tl || e->tl->Lines.empty()) return {false, 0};
    return {true, e->ls.border[0] + e->ls.pad[0] + e->tl->Lines[0].Baseline};
  }
  if (e->flags & flagTextInput) {
    const editor* ed = inputEditor(e);
    if (!ed || !ed->layout || ed->layout->Lines.empty()) return {false, 0};
    return {true, ed->originY + ed->layout->Lines[0].Baseline};
  }
  for (const node* c = e->first; c; c = c->next)
    if (inFlow(c)) {
      auto [ok, off] = firstBaseline(c);
      if (ok) return {true, c->y + off};
    }
  return {false, 0};
}

std::tuple<bool, bool, float> anchor(const node* e, float ascent, float descent) {
  if (!shows(e)) return {false, false, 0};
  if (e->ls.kind == kindText || (e->flags & flagTextInput)) {
    auto [ok, off] = firstBaseline(e);
    return {ok, ok, off};
  }
  // A control is placed as one unit, so the anchors of its children are not weighed against each
  // other.
  bool control = e->flags & (flagClicks | flagFocusable);
  if (!control && e->first) {
    // The first child with an anchor decides; inside a row a text anchor
    // wins over a control's centre line that comes before it.
    bool row = e->ls.row && !e->ls.grid;
    bool kept = false;
    float keptOff = 0;
    for (const node* c = e->first; c; c = c->next) {
      if (!inFlow(c)) continue;
      auto [text, found, off] = anchor(c, ascent, descent);
      if (!found) continue;
      if (text || !row) return {text, true, c->y + off};
      if (!kept) {
        kept = true;
        keptOff = c->y + off;
      }
    }
    if (kept) return {false, true, keptOff};
    return {false, false, 0};
  }
  // Reached by controls and childless elements. Without text, a height of 20 with ascent 12 and
  // descent 4 gives 10 + 4 = 14: the 16 high line leaves 2 above it.
  auto [ok, off] = firstBaseline(e);
  if (ok) return {true, true, off};
  // A line of the reference font centred in the element.
  if (e->h > 0) return {false, true, 0.5f * e->h + 0.5f * (ascent - descent)};
  return {false, false, 0};
}

// Needs children that are already laid out, since it reads their y, height and lines. An ascent of
// 0 means no reference line yet, and a row without one stays as it is.
void alignBaselines(node* row) {
  float ascent = 0, descent = 0;
  for (const node* c = row->first; c && ascent == 0; c = c->next) {
    if (c->flags & flagAbsolute) continue;
    if (const text::Line* l = firstLine(c)) {
      ascent = l->Ascent;
      descent = l->Descent;
    }
  }
  if (ascent == 0) return;
  float base = -INFINITY;
  for (const node* c = row->first; c; c = c->next) {
    if (!inFlow(c)) continue;
    auto [text, found, off] = anchor(c, ascent, descent);
    // The lowest baseline is the target, so children move down or stay. With both at y 0 and
    // offsets 12 and 22, the target is 22 and they end at 10 and 0.
    if (found) base = std::max(base, c->y + off);
  }
  if (base == -INFINITY) return;
  for (node* c = row->first; c; c = c->next) {
    if (!inFlow(c)) continue;
    auto [text, found, off] = anchor(c, ascent, descent);
    if (found) c->y = base - off;
  }
}

}  // namespace ruvo::ui
