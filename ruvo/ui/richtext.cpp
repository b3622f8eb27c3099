// Rich-text spans: the layout key of a text element's spans, the span paint
// and its runs, the measured-span cache, and the Painter's RichText and
// MeasureText.
#include "ruvo/ui/richtext.h"

#include <algorithm>

#include "ruvo/ui/inline.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/paint.h"

namespace ruvo::ui {

// Finds the first span whose End lies past the cluster. Ends are exclusive running rune counts and
// must ascend for the binary search: with ends 2 and 3, cluster 1 gives 0, cluster 2 gives 1, and
// cluster 3 gives -1.
int spanPaint::index(int cluster) const {
  const std::vector<text::Span>& s = *styles;
  auto it = std::upper_bound(s.begin(), s.end(), cluster, [](int c, const text::Span& sp) { return c < sp.End; });
  return it == s.end() ? -1 : int(it - s.begin());
}

// An index of -1 from index() takes the fallback, while a span set explicitly to transparent keeps
// its own colour.
Color spanPaint::color(int i, Color fallback) const {
  if (i < 0 || size_t(i) >= spans->size()) return fallback;
  const Span& s = (*spans)[size_t(i)];
  return hasColor(s) ? s.Color : fallback;
}

bool spansPaint(const std::vector<Span>& spans) {
  for (const Span& s : spans)
    if (hasColor(s) || s.Underline || s.WavyUnderline || s.DottedUnderline || s.Strikethrough ||
        s.Background.A != 0 || s.strokeSet || s.shadowSet || s.Shadow.color.A != 0)
      return true;
  return false;
}

const std::string& textSpans(node* n) {
  nodeEdit* side = n->sideOf<nodeEdit>();
  if (n->first && n->ls.kind == kindText && !(side && side->merged)) {
    side = &n->sideFor<nodeEdit>();
    inlineSpans(n, side->spans);
    side->merged = true;
    // The merge has replaced the spans, so a key made from the earlier ones must be encoded again
    // below.
    side->keyed = false;
  }
  if (!side || side->spans.empty()) {
    n->ls.spans.clear();
    return n->ls.spans;
  }
  if (side->keyed) return n->ls.spans;
  state* st = n->st;
  // With a state, the key goes through its cache, which also holds the styles that paintSpans
  // hands out; without one it is encoded directly.
  if (st) {
    if (!st->spans) st->spans = std::make_unique<spanCache>();
    st->spans->update(side->spans);
    n->ls.spans.assign(st->spans->key);
  } else {
    n->ls.spans = text::EncodeSpans(ui::textSpans(side->spans));
  }
  side->keyed = true;
  return n->ls.spans;
}

spanPaint paintSpans(node* n) {
  nodeEdit* side = n->sideOf<nodeEdit>();
  if (!side || !n->st) return {};
  // Keying runs the cache's update, so it has to come before paints and styles are read.
  if (!side->keyed) textSpans(n);
  if (side->spans.empty() || !n->st->spans || !n->st->spans->paints) return {};
  // Both pointers are borrowed, from the node's side data and the state's cache, so the result
  // must not outlive either.
  return {&side->spans, &n->st->spans->styles};
}

// The returned reference points into a ring slot, which later misses overwrite once the ring wraps
// round.
const text::Params& richParams(engine* e, const Theme* t, const std::vector<Span>& spans, float width) {
  text::Style style;
  if (t) {
    style.Family = t->Font;
    style.Size = t->FontSize;
  }
  style.Lang = e->lang;
  // Empty spans never match, so an unused slot cannot pass for a hit.
  for (auto& m : e->edit.measured)
    if (m.p.Width == width && m.p.Style == style && m.spans == spans && !m.spans.empty()) return m.p;
  auto& m = e->edit.measured[e->edit.nextMeasured];
  e->edit.nextMeasured = (e->edit.nextMeasured + 1) % e->edit.measured.size();
  m.spans = spans;
  m.p = text::Params{};
  for (const Span& s : spans) m.p.Text += s.Text;
  m.p.Width = width;
  m.p.Style = std::move(style);
  m.p.Spans = text::EncodeSpans(ui::textSpans(spans));
  return m.p;
}

std::pair<float, float> Painter::MeasureText(const std::vector<Span>& spans, float width) {
  if (!rt) return {};
  text::LayoutPtr l = rt->text->Layout(richParams(rt, &CurrentTheme(), spans, width));
  if (!l) return {};
  return {l->Width, l->Height};
}

std::pair<float, float> Painter::RichText(const std::vector<Span>& spans, float x, float y, float width) {
  if (!rt || !s) return {};
  const Theme& t = CurrentTheme();
  text::LayoutPtr l = rt->text->Layout(richParams(rt, &t, spans, width));
  if (!l) return {};
  textStyle ts;
  ts.size = t.FontSize;
  ts.color = t.Text;
  spanPaint sp;
  std::vector<text::Span> styles;
  // Without such spans sp stays empty and textLayout gets null.
  if (spansPaint(spans)) {
    styles = ui::textSpans(spans);
    sp = {&spans, &styles};
  }
  textLayout(l, sp.spans ? &sp : nullptr, x, y, ts);
  return {l->Width, l->Height};
}

}  // namespace ruvo::ui
