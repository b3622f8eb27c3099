// TextLayout: UTF-16 queries over a laid-out text.
#include "ruvo/ui/textlayout.h"

#include <algorithm>

#include "base/utf/utf.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/paint.h"

namespace ruvo::ui {

// Lays out text and answers caret, hit-test, selection and painting queries, converting between
// the caller's UTF-16 offsets and the engine's rune indices. newTextLayout first builds two
// tables: units holds the UTF-16 offset of each rune plus the total, and boundaries holds the
// cluster starts as rune indices plus the rune count. Queries take offsets in through runeAt and
// bring results back through unitsOf. Both helpers expect mu to be held already and must not lock
// it, since std::mutex is not recursive.
std::shared_ptr<TextLayout> newTextLayout(text::System& sys, std::string_view s, const text::Style& style,
                                          std::vector<Span> spans, float width) {
  auto out = std::make_shared<TextLayout>();
  std::string joined;
  for (const Span& sp : spans) joined += sp.Text;
  // Spans that do not spell s exactly are all dropped, so the text is laid out and later painted
  // without them.
  if (joined != s) spans.clear();
  text::Params p;
  p.Text.assign(s);
  p.Style = style;
  p.Width = width > 0 ? width : 0;
  p.KeepSpaces = true;
  if (!spans.empty()) p.Spans = text::EncodeSpans(textSpans(spans));
  out->l = sys.Layout(p);
  // An empty layout stands in when the engine returns none, so the queries can dereference l
  // unchecked.
  if (!out->l) out->l = std::make_shared<text::Layout>();
  const std::vector<char32_t>& runes = out->l->Runes;
  out->units.reserve(runes.size() + 1);
  int64_t u = 0;
  for (char32_t r : runes) {
    out->units.push_back(u);
    u += r > 0xFFFF ? 2 : 1;
  }
  // The closing total lets the end of the text convert like a rune: a letter, an emoji above
  // 0xFFFF and a letter give 0, 1, 3, 4.
  out->units.push_back(u);
  text::Boundaries b;
  b.Reset(runes);
  out->boundaries = b.GraphemeOffsets();
  // The list must start at 0 and end at the rune count, because the queries read front() and
  // back() unchecked. Empty text leaves the single entry 0.
  if (out->boundaries.empty() || out->boundaries.front() != 0) out->boundaries.insert(out->boundaries.begin(), 0);
  if (out->boundaries.back() != int(runes.size())) out->boundaries.push_back(int(runes.size()));
  out->spans = std::move(spans);
  return out;
}

std::shared_ptr<TextLayout> NewTextLayout(std::string_view s, const text::Style& style, std::vector<Span> spans,
                                          float width) {
  return newTextLayout(text::SharedSystem(), s, style, std::move(spans), width);
}

int TextLayout::runeAt(int64_t offset, bool towardEnd) const {
  // Clamping keeps the search from reaching end(), so *it can be read. With units 0, 1, 3, 4,
  // offset 2 finds index 2, which gives rune 1 toward the start and rune 2 toward the end.
  offset = std::clamp<int64_t>(offset, 0, units.back());
  auto it = std::lower_bound(units.begin(), units.end(), offset);
  int r = int(it - units.begin());
  // Inside a surrogate pair: the pair's rune toward the start, the next
  // toward the end.
  if (*it != offset && !towardEnd) r--;
  // A rune inside a cluster moves to the cluster's edge: with boundaries 0, 1, 3, 4, rune 2
  // becomes 1 toward the start and 3 toward the end.
  auto b = std::lower_bound(boundaries.begin(), boundaries.end(), r);
  if (b != boundaries.end() && *b == r) return r;
  if (towardEnd) return b == boundaries.end() ? boundaries.back() : *b;
  return b == boundaries.begin() ? 0 : *std::prev(b);
}

int64_t TextLayout::unitsOf(int rune) const { return units[size_t(std::clamp(rune, 0, int(units.size()) - 1))]; }

ui::Rect TextLayout::CaretAt(int64_t offset, uint8_t affinity) const {
  std::lock_guard<std::mutex> g(mu);
  text::Layout::CaretBox c = l->CaretAt({runeAt(offset, false), affinity});
  return {c.x, c.y, 1, c.h};
}

std::pair<int64_t, bool> TextLayout::PositionAt(float x, float y) const {
  std::lock_guard<std::mutex> g(mu);
  text::CaretPosition p = l->PositionAt(x, y);
  // The engine gives a position even for a point off the text, so exactness is tested apart,
  // against line boxes that exclude their right and bottom edges.
  bool exact = false;
  for (const text::Line& line : l->Lines)
    if (y >= line.Y && y < line.Y + line.Height && x >= line.X && x < line.X + line.Width) exact = true;
  return {unitsOf(p.Index), exact};
}

std::pair<int64_t, uint8_t> TextLayout::MoveCaret(int64_t offset, uint8_t affinity, int direction) const {
  std::lock_guard<std::mutex> g(mu);
  // Without a direction the arguments come back as given, neither clamped nor snapped.
  if (direction == 0) return {offset, affinity};
  text::CaretPosition p = l->MoveCaret({runeAt(offset, false), affinity}, direction);
  return {unitsOf(p.Index), p.Affinity};
}

std::vector<platform::TextRange> TextLayout::SelectionRanges(int64_t a, uint8_t aAffinity, int64_t b,
                                                             uint8_t bAffinity) const {
  std::lock_guard<std::mutex> g(mu);
  std::vector<platform::TextRange> out;
  for (const text::Range& r : l->SelectionRanges({runeAt(a, false), aAffinity}, {runeAt(b, false), bAffinity}))
    out.push_back({unitsOf(r.Start), unitsOf(r.End)});
  return out;
}

std::vector<ui::Rect> TextLayout::SelectionRects(const std::vector<platform::TextRange>& ranges) const {
  std::lock_guard<std::mutex> g(mu);
  std::vector<ui::Rect> out;
  for (const platform::TextRange& r : ranges) {
    // The ends may come in either order. The lower snaps toward the start and the higher toward
    // the end, so a partly covered cluster is highlighted whole.
    int a = runeAt(std::min(r.Start, r.End), false), b = runeAt(std::max(r.Start, r.End), true);
    for (const text::Rect& q : l->Selection(a, b)) out.push_back({q.X, q.Y, q.W, q.H});
  }
  return out;
}

std::vector<TextLine> TextLayout::Lines() const {
  std::lock_guard<std::mutex> g(mu);
  std::vector<TextLine> out;
  out.reserve(l->Lines.size());
  for (const text::Line& line : l->Lines)
    out.push_back({{line.X, line.Y, line.Width, line.Height}, line.Baseline, line.Ascent, line.Descent,
                   unitsOf(line.Start), unitsOf(line.End), line.RTL});
  return out;
}

std::vector<TextObject> TextLayout::Objects() const {
  std::lock_guard<std::mutex> g(mu);
  std::vector<TextObject> out;
  std::vector<text::Span> decoded;
  bool read = false;
  for (const text::Line& line : l->Lines) {
    for (const text::Glyph& gl : line.Glyphs) {
      if (!gl.Object) continue;
      if (!read) {
        decoded = text::DecodeSpans(l->Params.Spans);
        read = true;
      }
      // The first span ending past the glyph's rune covers it, which relies on spans in text
      // order. With none, the box stays flat on the baseline.
      auto cover = std::find_if(decoded.begin(), decoded.end(), [&](const text::Span& s) { return s.End > gl.Cluster; });
      ui::Rect box{line.X + gl.X, line.Baseline, gl.Advance, 0};
      if (cover != decoded.end()) {
        box.Y = line.Baseline - (cover->BaselineShift + cover->ObjectHeight);
        box.H = cover->ObjectHeight + cover->ObjectDescent;
      }
      out.push_back({unitsOf(gl.Cluster), box});
    }
  }
  return out;
}

std::pair<float, float> TextLayout::Size() const {
  std::lock_guard<std::mutex> g(mu);
  return {l->Width, l->Height};
}

int64_t TextLayout::PreviousBoundary(int64_t offset) const {
  std::lock_guard<std::mutex> g(mu);
  int r = runeAt(offset, false);
  size_t p = size_t(std::lower_bound(boundaries.begin(), boundaries.end(), r) - boundaries.begin());
  // r is already a boundary, so p is its own index. From the first or second boundary the answer
  // is the start of the text.
  return unitsOf(p <= 1 ? boundaries.front() : boundaries[p - 1]);
}

int64_t TextLayout::NextBoundary(int64_t offset) const {
  std::lock_guard<std::mutex> g(mu);
  int r = runeAt(offset, false);
  size_t p = size_t(std::lower_bound(boundaries.begin(), boundaries.end(), r) - boundaries.begin());
  return unitsOf(boundaries[std::min(p + 1, boundaries.size() - 1)]);
}

text::LayoutPtr TextLayout::engineLayout() const {
  std::lock_guard<std::mutex> g(mu);
  return l;
}

std::vector<Span> TextLayout::spansForPaint() const {
  std::lock_guard<std::mutex> g(mu);
  return spans;
}

void Painter::TextLayout(const ui::TextLayout* tl, float x, float y, Color c) {
  if (!tl) return;
  text::LayoutPtr l = tl->engineLayout();
  textStyle ts;
  ts.size = l->Params.Style.FontSize();
  ts.color = c;
  ts.set = tsSize | tsColor;
  std::vector<Span> spans = tl->spansForPaint();
  if (spans.empty()) {
    textLayout(l, nullptr, x, y, ts);
    return;
  }
  // The spans' colours, backgrounds and decorations.
  std::vector<text::Span> styles = textSpans(spans);
  // sp points at the local spans and styles, so both must outlive the textLayout call.
  spanPaint sp{&spans, &styles};
  textLayout(l, &sp, x, y, ts);
}

}  // namespace ruvo::ui
