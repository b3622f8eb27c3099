// The text-area engine: paragraph layouts made as the view needs them,
// heights estimated for the rest, scrolling by a paragraph anchor, the caret
// revealed after edits, and painting of the visible paragraphs.
#include <algorithm>
#include <cmath>

#include "base/utf/utf.h"
#include "ruvo/ui/editor.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/layout.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

namespace {

// At most this many paragraph layouts beyond the placed ones stay cached;
// an eviction keeps this many on either side.
constexpr int64_t kKeptLayouts = 512, kKeptAround = 128;

int runes(std::string_view s) { return int(base::utf::RuneCount(s)); }

// Where paragraph i ends: before its "\n", or at the end of the text.
int64_t paraEnd(const buffer& b, int64_t i) {
  return i + 1 < int64_t(b.paras.size()) ? b.next(i).first - 1 : b.n;
}

// The composition is shown in paragraph i.
bool composingIn(const editor& ed, int64_t i) { return !ed.compose.empty() && ed.buf.para(ed.caret) == i; }

// s with c inserted after its first k runes.
void insertAfterRunes(std::string& s, int64_t k, std::string_view c) {
  // The walk stops at the end of s, so a k beyond the last rune appends c.
  size_t i = 0;
  for (int64_t r = 0; r < k && i < s.size(); r++) {
    int sz = base::utf::DecodeRune(s, i).size;
    i += size_t(sz > 0 ? sz : 1);
  }
  s.insert(i, c);
}

}  // namespace

// True when the height index no longer describes the paragraphs: the buffer has moved to another
// version, or the counts differ.
bool area::behind(const editor& ed) const {
  return version != ed.buf.version || hs.count() != int64_t(ed.buf.paras.size());
}

// Keeps laid, the height index and the anchor in step with an edit that put r.count paragraphs at
// r.first in place of those in r.old. The buffer must already hold the new paragraphs.
void area::edited(const editor& ed, const buffer::replaced& r) {
  const buffer& b = ed.buf;
  int64_t old = int64_t(r.old.size());
  if (r.first == 0 && old == 0 && r.count == int64_t(b.paras.size())) {
    // The whole text was replaced: no record holds a layout.
    laid = 0;
  } else {
    for (const paragraph& p : r.old)
      if (p.layout) laid--;
    laid = std::max<int64_t>(laid, 0);
  }
  // Heights can be patched only if this edit is the single step since the version known here.
  // Otherwise version stays behind and sync rebuilds the index.
  if (b.version == version + 1) {
    version = b.version;
    // With the same number of paragraphs no index shifts, so zeroing the replaced heights is
    // enough; any other count means a rebuild.
    if (old == r.count && hs.count() == int64_t(b.paras.size())) {
      for (int64_t k = 0; k < old; k++)
        if (r.old[size_t(k)].h > 0) hs.update(r.first + k, r.old[size_t(k)].h, 0);
    } else {
      hs.reset(b.paras);
    }
  }
  // Keeps the same paragraph at the top of the view. With anchor 20, two breaks typed into
  // paragraph 5 turn one paragraph into three, and the anchor becomes 22. An anchor inside the
  // replaced stretch, past its first paragraph, moves to that first paragraph with no offset.
  if (anchor >= r.first + old) {
    anchor += r.count - old;
  } else if (anchor > r.first) {
    anchor = r.first;
    anchorOff = 0;
  }
  reveal = true;
}

// Brings the text system, parameters and heights up to date; layout calls it before placing
// anything. Without a text system it leaves the rest untouched.
void area::sync(editor& ed, const text::Params& p) {
  if (ed.rt && ed.rt->text) sys = ed.rt->text;
  if (!sys) return;
  std::vector<paragraph>& paras = ed.buf.paras;
  // Layouts made for another width or font can't be reused, so every slot is cleared and the count
  // restarts.
  if (!hasParams || !(p == params)) {
    for (paragraph& q : paras) q.clearSlot();
    laid = 0;
    params = p;
    hasParams = true;
    version = 0;
    text::Params e = p;
    // An empty text is laid out to learn the height of one line, the fallback estimate while no
    // paragraph has been measured.
    e.Text.clear();
    e.Spans.clear();
    text::LayoutPtr l = sys->Layout(e);
    lineH = !l ? 0 : l->Lines.empty() ? l->Height : l->Lines[0].Height;
  }
  if (version != ed.buf.version) laid = 0;
  if (behind(ed)) {
    hs.reset(paras);
    version = ed.buf.version;
    anchor = std::clamp<int64_t>(anchor, 0, int64_t(paras.size()) - 1);
  }
  // The old estimate is cleared before the sums are read, so it can't feed into the new one. The
  // new one is the mean measured height: 20 paragraphs adding up to 240 give 12.
  hs.est = 0;
  auto [sum, unknown] = hs.sums();
  int64_t measured = int64_t(paras.size()) - unknown;
  hs.est = measured > 0 ? sum / double(measured) : double(lineH);
}

// Returns paragraph i's layout, making a new one when its composition or style key differs from
// the kept one. A new layout also replaces the paragraph's height, which can move the top of every
// paragraph below, so callers read top() again afterwards.
text::LayoutPtr area::paraLayout(editor& ed, int64_t i) {
  buffer& b = ed.buf;
  i = std::clamp<int64_t>(i, 0, int64_t(b.paras.size()) - 1);
  paragraph& slot = b.paras[size_t(i)];
  bool here = composingIn(ed, i);
  static const std::string none;
  const std::string& want = here ? ed.compose : none;
  // Without style ranges a kept layout is reused before any offset is
  // looked up (each costs a walk of the document in snapshot mode).
  if (slot.layout && slot.compose == want && ed.ranges.empty() && slot.spans.empty()) return slot.layout;
  int64_t a = b.start(i), e = paraEnd(b, i);
  std::string key = ed.rangeKey(int(a), int(e));
  if (slot.layout && slot.compose == want && slot.spans == key) return slot.layout;
  if (!sys) return slot.layout;
  text::Params q = params;
  q.Text = b.slice(a, e);
  if (here) insertAfterRunes(q.Text, ed.caret - a, ed.compose);
  q.Spans = key;
  text::LayoutPtr l = sys->Layout(q);
  if (!l) return slot.layout;
  // Only a slot that was empty adds to the count; replacing a layout leaves it as it is.
  if (!slot.layout) laid++;
  float h = l->Height;
  // Must run before slot.h is overwritten, since the index is told both the old height and the
  // new.
  hs.update(i, slot.h, h);
  slot.layout = l;
  slot.compose = want;
  slot.spans = std::move(key);
  slot.h = h;
  return l;
}

// Turns a document offset into an index in the paragraph's layout, where the composition sits at
// the caret. With the paragraph starting at 3, the caret at 5 and "xy" composed, offset 6 gives 3
// + 2 = 5, while offset 5 stays in front of the composition at 2.
int area::local(const editor& ed, int64_t i, int64_t r) const {
  int64_t k = r - ed.buf.start(i);
  if (r > ed.caret && composingIn(ed, i)) k += runes(ed.compose);
  return int(k);
}

// The reverse of local: an index inside the composition falls back to the caret. In the same
// example index 5 gives offset 6, and index 3 gives the caret, 5.
int64_t area::global(const editor& ed, int64_t i, int k) const {
  int64_t s = ed.buf.start(i);
  if (composingIn(ed, i)) {
    int64_t c = ed.caret - s, n = runes(ed.compose);
    if (k > c + n) {
      k -= int(n);
    } else if (k > c) {
      k = int(c);
    }
  }
  return std::clamp<int64_t>(s + k, s, paraEnd(ed.buf, i));
}

// Sets scroll, anchor and anchorOff together. Over paragraphs 10 high, y = 205 gives anchor 20 and
// offset 5.
void area::setScroll(double y) {
  scroll = y;
  anchor = hs.at(y);
  anchorOff = y - top(anchor);
}

// Finds first and last, the paragraphs to show, laying out each one on the way. It starts from the
// anchor, not from scroll, because measuring paragraphs above changes the anchor's top.
void area::place(editor& ed, float height, float padTop, float padBottom) {
  int64_t n = int64_t(ed.buf.paras.size());
  anchor = std::clamp<int64_t>(anchor, 0, n - 1);
  paraLayout(ed, anchor);
  first = anchor;
  while (first > 0 && top(anchor) + anchorOff - top(first) < padTop) paraLayout(ed, --first);
  // Recomputed from the anchor's new top, so the anchored text stays in place on screen when
  // estimates above it become real heights.
  setScroll(std::max(0.0, top(anchor) + anchorOff));
  int64_t j = first;
  for (;; j++) {
    paraLayout(ed, j);
    double bottom = top(j) + double(ed.buf.paras[size_t(j)].h);
    // With scroll 0, a height of 100, no padding and paragraphs 10 high, the loop ends at
    // paragraph 9.
    if (bottom >= scroll + double(height) + double(padBottom) || j >= n - 1) break;
  }
  last = std::min(j, n - 1);
}

// Gives the caret box in document coordinates, not view ones. c counts runes into the composition.
// The stored affinity applies only when r is the caret itself.
text::Layout::CaretBox area::caretAt(editor& ed, int64_t r, int c) {
  int64_t i = ed.buf.para(r);
  text::LayoutPtr l = paraLayout(ed, i);
  if (!l) return {};
  uint8_t aff = r == ed.caret ? ed.caretAffinity : 0;
  text::Layout::CaretBox box = l->CaretAt({local(ed, i, r) + c, aff});
  box.y += float(top(i));
  return box;
}

// The order matters: sync first, then take over an outside scroll, place, reveal the caret, clamp,
// and publish the result.
void area::layout(editor& ed, node* n, float w, float h) {
  text::Params p;
  textParams(n, w, p);
  // The parameters are shared by all paragraphs and compared in sync. Text or spans left in them
  // would make an edit look like a style change and drop every layout.
  p.Text.clear();
  p.Spans.clear();
  p.KeepSpaces = true;
  p.MaxLines = 0;
  p.Ellipsis.clear();
  p.TruncateMiddle = false;
  p.NoWrap = false;
  sync(ed, p);
  if (!sys) return;
  state* st = n->st;
  adoptScroll(n);
  // A difference from lastScroll means the position was set from outside since the last layout.
  // Otherwise the anchor is kept, even if edits have moved its top.
  if (st && st->scrollY != lastScroll) setScroll(st->scrollY);
  float padTop = n->ls.pad[0], padBottom = n->ls.pad[2];
  place(ed, h, padTop, padBottom);
  if (reveal) {
    // Cleared at once, so the view can later be scrolled away from the caret without jumping back.
    reveal = false;
    text::Layout::CaretBox c = caretAt(ed, ed.caret, ed.composeCaret);
    if (c.y < scroll) {
      setScroll(c.y);
    } else if (double(c.y) + c.h > scroll + h) {
      // Real heights above the caret decide the scroll: lay out upward
      // until they cover the view.
      int64_t k = ed.buf.para(ed.caret);
      while (k > 0 && double(c.y) + c.h - top(k) < h) {
        paraLayout(ed, --k);
        // Measuring a paragraph above shifts the caret's y, so it is read again after each step.
        c = caretAt(ed, ed.caret, ed.composeCaret);
      }
      c = caretAt(ed, ed.caret, ed.composeCaret);
      // Puts the caret's bottom at the view's bottom: a caret ending at 1010 in a view 100 high
      // scrolls to 910.
      setScroll(double(c.y) + c.h - h);
    }
    place(ed, h, padTop, padBottom);
  }
  // Taken after placing, because newly measured heights change the total and with it the furthest
  // scroll.
  double total = top(int64_t(ed.buf.paras.size()));
  double limit = std::max(0.0, total - h);
  if (scroll < 0 || scroll > limit) {
    setScroll(std::clamp(scroll, 0.0, limit));
    place(ed, h, padTop, padBottom);
  }
  n->contentW = double(n->w);
  n->contentH = total + double(padBorderY(n));
  if (st) {
    st->scrollY = scroll;
    publishScroll(n);
  }
  lastScroll = scroll;
  if (laid > (last - first) + kKeptLayouts) evict(ed);
}

// Drops layouts more than kKeptAround paragraphs from the placed ones. With 1000 to 1009 placed,
// 872 to 1137 keep theirs.
void area::evict(editor& ed) {
  int64_t lo = first - kKeptAround, hi = last + kKeptAround;
  std::vector<paragraph>& paras = ed.buf.paras;
  for (int64_t i = 0; i < int64_t(paras.size()); i++) {
    if (i >= lo && i <= hi) continue;
    paragraph& q = paras[size_t(i)];
    if (!q.layout) continue;
    // The measured height stays.
    q.layout.reset();
    q.compose.clear();
    q.spans.clear();
    laid--;
  }
  laid = std::max<int64_t>(laid, 0);
}

// Returns the document offsets of the visual row holding r, or of the whole paragraph when there
// is no layout to ask.
std::pair<int, int> area::lineEdges(editor& ed, int64_t r) {
  int64_t i = ed.buf.para(r);
  text::LayoutPtr l = paraLayout(ed, i);
  if (!l || l->Lines.empty()) return {int(ed.buf.start(i)), int(paraEnd(ed.buf, i))};
  int k = local(ed, i, r);
  const std::vector<text::Line>& ls = l->Lines;
  size_t pick = ls.size() - 1;
  for (size_t j = 0; j < ls.size(); j++) {
    // An offset where one row ends and the next begins belongs to the next: with rows 0..4 and
    // 4..7, k = 4 picks the second.
    if (k < ls[j].End || (k == ls[j].End && (j + 1 == ls.size() || ls[j + 1].Start > k))) {
      pick = j;
      break;
    }
  }
  return {int(global(ed, i, ls[pick].Start)), int(global(ed, i, ls[pick].End))};
}

// Starts from the paragraph the current heights suggest, lays it out, and steps up or down while
// its real height leaves y outside. The step count is bounded by the number of paragraphs. Points
// below the text land in the last one.
text::CaretPosition area::hitPosition(editor& ed, bool composed, float x, float y) {
  if (behind(ed) && hasParams) sync(ed, params);
  int64_t n = int64_t(ed.buf.paras.size());
  if (!sys) return {0, 0};
  double yy = std::max(double(y), 0.0);
  int64_t i = hs.at(yy);
  for (int64_t step = 0; step < n; step++) {
    text::LayoutPtr l = paraLayout(ed, i);
    double t = top(i);
    if (yy < t && i > 0) {
      i--;
    } else if (yy >= t + double(ed.buf.paras[size_t(i)].h) && i < n - 1) {
      i++;
    } else {
      if (!l) break;
      text::CaretPosition at = l->PositionAt(x, float(yy - t));
      if (!composed) return {int(global(ed, i, at.Index)), at.Affinity};
      // The composed offset counts the composition as text. The layout index already includes it
      // in the caret's own paragraph; later paragraphs add its length.
      int64_t pos = ed.buf.start(i) + at.Index;
      if (!ed.compose.empty() && ed.buf.para(ed.caret) < i) pos += runes(ed.compose);
      return {int(pos), at.Affinity};
    }
  }
  return {int(ed.buf.n), 0};
}

float area::wrappedHeight(editor& ed, node* n, float width) {
  if (ed.rt && ed.rt->text) sys = ed.rt->text;
  if (!sys) return 0;
  width = std::max(width, 1.0f);
  text::Params p;
  textParams(n, width, p);
  p.KeepSpaces = true;
  p.MaxLines = 0;
  p.Ellipsis.clear();
  p.TruncateMiddle = false;
  p.NoWrap = false;
  // Without a paragraph index the whole displayed text is one layout, and its text and spans are
  // part of the cache key.
  if (!ed.buf.indexed) {
    p.Text = ed.displayText();
    p.Spans = ed.rangeKey(0, ed.length());
    if (wrappedSet && p == wrappedParams) return wrapped;
    text::LayoutPtr l = sys->Layout(p);
    wrapped = l ? l->Height : 0;
    wrappedParams = std::move(p);
    wrappedSet = true;
    return wrapped;
  }
  p.Text.clear();
  p.Spans.clear();
  // The text isn't in these parameters, so the version and the composition stand for it in the
  // key.
  if (wrappedSet && p == wrappedParams && wrappedVersion == ed.buf.version && wrappedCompose == ed.compose)
    return wrapped;
  text::Params e = p;
  text::LayoutPtr el = sys->Layout(e);
  float L = !el ? 0 : el->Lines.empty() ? el->Height : el->Lines[0].Height;
  // Paragraphs past the maximum height needn't be measured. At most four lines of 10 give 40, so
  // four one-row paragraphs end the loop. The sum can exceed the cap when the last one wraps.
  double cap = double(std::max(ed.lines.second, 0)) * L;
  double sum = 0;
  for (int64_t i = 0; i < int64_t(ed.buf.paras.size()) && sum < cap; i++) {
    text::Params q = p;
    int64_t a = ed.buf.start(i);
    q.Text = ed.buf.slice(a, paraEnd(ed.buf, i));
    if (composingIn(ed, i)) insertAfterRunes(q.Text, ed.caret - a, ed.compose);
    q.Spans = ed.rangeKey(int(a), int(paraEnd(ed.buf, i)));
    if (text::LayoutPtr l = sys->Layout(q)) sum += l->Height;
  }
  wrapped = float(sum);
  wrappedParams = std::move(p);
  wrappedVersion = ed.buf.version;
  wrappedCompose = ed.compose;
  wrappedSet = true;
  return wrapped;
}

void area::paint(editor& ed, node* n, Painter& p, float x, float y) {
  if (last < first) return;
  const ui::Theme& theme = p.CurrentTheme();
  textStyle ts = resolvedText(n);
  if (!(ts.set & tsColor)) ts.color = theme.Text;
  Color sel = (ts.set & tsSelection) ? ts.selection : theme.Selection;
  engine* rt = p.rt;
  bool focused = rt && n->st && rt->focus.focused == n->id;
  std::vector<text::Range> ranges;
  if (focused) ranges = ed.selectedRanges();
  int64_t count = int64_t(ed.buf.paras.size());
  int64_t caretPara = ed.compose.empty() ? -1 : ed.buf.para(ed.caret);
  for (int64_t j = first; j <= last && j < count; j++) {
    text::LayoutPtr l = paraLayout(ed, j);
    if (!l) continue;
    // Subtracted as doubles before narrowing, which keeps precision far down a long document.
    float ty = float(top(j) - scroll) + y;
    p.textBackgrounds(l, nullptr, x, ty, ts);
    int64_t s = 0, e = 0;
    if (!ranges.empty()) s = ed.buf.start(j), e = paraEnd(ed.buf, j);
    for (const text::Range& r : ranges) {
      if (r.Start == r.End || r.Start > e || r.End < s) continue;
      // A selection ending at this paragraph's start covers only the break above, which the
      // previous paragraph paints.
      if (r.End == s && j > 0) continue;
      int a = local(ed, j, std::max<int64_t>(r.Start, s)), b = local(ed, j, std::min<int64_t>(r.End, e));
      // The selection goes on past this paragraph's break, which the layout needs to know for the
      // end of its last row.
      bool continues = r.End > e && j + 1 < count;
      for (const text::Rect& q : l->SelectionOn(a, b, continues)) p.fill(x + q.X, ty + q.Y, q.W, q.H, 0, {}, sel, {});
    }
    const spanPaint* sp = nullptr;
    if (!ed.ranges.empty()) {
      // The offsets were looked up above only if something is selected; the style ranges need them
      // too.
      if (ranges.empty()) s = ed.buf.start(j), e = paraEnd(ed.buf, j);
      sp = ed.rangeSpans(int(s), int(e));
    }
    paintRuns(p, l, x, ty, ts, sp);
    if (j == caretPara) {
      int c = local(ed, j, ed.caret);
      for (const text::Rect& q : l->Selection(c, c + runes(ed.compose)))
        p.fill(x + q.X, ty + q.Y + q.H - 2, q.W, 1, 0, {}, ts.color, {});
    }
  }
  if (focused && !ed.readOnly) {
    // Painted after the paragraphs, so it lies over the text, and placed inside the composition by
    // composeCaret.
    text::Layout::CaretBox c = caretAt(ed, ed.caret, ed.composeCaret);
    paintCaret(p, ed, ts, x + c.x, float(double(c.y) - scroll) + y, c.h);
  }
}

}  // namespace ruvo::ui
