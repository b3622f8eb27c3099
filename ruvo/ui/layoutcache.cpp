// Text in layout: the layout parameters of a text element from its
// inherited style, and its widths and paragraphs held in its state across
// frames (the two most recent layouts survive).
#include "ruvo/ui/layout.h"

namespace ruvo::ui {

void textParams(node* e, float width, text::Params& p) {
  textStyle ts = resolvedText(e);
  p.Text.assign(e->ls.text);
  p.Style.Family.assign(ts.family);
  p.Style.Size = ts.size;
  p.Style.Weight = ts.weight;
  p.Style.Italic = ts.italic;
  float lh = ts.lineHeight;
  if (ts.fixedLine && lh > 0) lh = lh / (ts.size > 0 ? ts.size : 14);
  p.Style.LineHeight = lh;
  p.Style.LetterSpacing = ts.spacing;
  p.Style.Features.assign(ts.features);
  p.Style.Lang.assign(ts.lang);
  p.Style.TabSize = ts.tabSize;
  p.Width = width;
  p.MaxLines = e->ls.maxLines;
  p.Ellipsis.assign(e->ls.ellipsis);
  p.TruncateMiddle = e->ls.middle;
  p.NoWrap = e->ls.noWrap;
  p.NoBreakWords = false;
  bool r = rtl(e);
  bool end = (ts.set & tsAlign) && ts.align == AlignEnd;
  if ((ts.set & tsAlign) && ts.align == AlignCenter)
    p.Align = 1;
  else if (r)
    p.Align = end ? 3 : 4;
  else
    p.Align = end ? 2 : 0;
  p.RTL = r;
  p.KeepSpaces = e->ls.keepSpaces;
  p.Balance = e->ls.balance;
  p.Pretty = e->ls.pretty;
  p.Spans.clear();
}

namespace {

text::System* systemOf(const node* e) { return e->c && e->c->rt ? e->c->rt->text : nullptr; }

// The held text of e for the current generation, or null with caching off.
heldText* held(node* e, text::System* sys) {
  state* st = e->st;
  if (!st) return nullptr;
  if (!st->text) st->text = std::make_unique<heldText>();
  heldText& h = *st->text;
  uint64_t gen = sys->Generation();
  if (h.gen != gen) {
    h.zero();
    h.gen = gen;
  }
  return &h;
}

}  // namespace

std::pair<float, float> textWidths(node* e) {
  text::System* sys = systemOf(e);
  if (!sys) return {0, 0};
  text::Params& p = scratch().params;
  textParams(e, 0, p);
  p.MaxLines = 0;
  heldText* h = held(e, sys);
  if (h && h->leafOK && h->leafSingle == e->ls.single && h->leafKey == p) return {h->leaf[0], h->leaf[1]};
  text::LayoutPtr full = sys->LayoutFrom(nullptr, p);
  float mx = full ? full->Width : 0, mn = 0;
  if (e->ls.noWrap) {
    mn = mx;
  } else if (!e->ls.single) {
    text::Params narrow = p;
    narrow.Width = 1;
    narrow.NoBreakWords = true;
    text::LayoutPtr l = sys->LayoutFrom(full, narrow);
    mn = l ? l->Width : 0;
  }
  if (h) {
    h->leafKey = p;
    h->leafSingle = e->ls.single;
    h->leaf = {mx, mn};
    h->leafOK = true;
  }
  return {mx, mn};
}

text::LayoutPtr textLayout(node* e, float width) {
  text::System* sys = systemOf(e);
  if (!sys) return nullptr;
  text::Params& p = scratch().params;
  textParams(e, width, p);
  heldText* h = held(e, sys);
  if (!h) return sys->LayoutFrom(nullptr, p);
  for (const auto& l : h->at)
    if (l && l->Params == p) return l;
  const text::LayoutPtr& recent = h->at[h->next ^ 1];
  text::LayoutPtr l = sys->LayoutFrom(recent, p);
  h->at[h->next] = l;
  h->next ^= 1;
  return l;
}

}  // namespace ruvo::ui
