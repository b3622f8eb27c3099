// Layout and painting of text inputs: the shown text, style ranges as
// spans, the single-line layout with its horizontal scroll, and painting of
// placeholder, selection, text, composition underline and the blinking caret.
// Text areas hand their paragraphs to their area (textarea.cpp).
#include <algorithm>
#include <cmath>

#include "base/utf/utf.h"
#include "ruvo/ui/editor.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/layout.h"
#include "ruvo/ui/paint.h"

namespace ruvo::ui {

namespace {

constexpr std::string_view kBullet = "\u2022";

int runes(std::string_view s) { return int(base::utf::RuneCount(s)); }

// Null while the editor has no engine; callers then keep the layout they have or draw nothing.
text::System* systemOf(const editor& ed) { return ed.rt ? ed.rt->text : nullptr; }

bool focusedOn(const node* n) {
  engine* e = n->c ? n->c->rt : nullptr;
  return e && n->st && e->focus.focused == n->id;
}

// One styled run: its end (runes from the start of the shown range) and the
// range that styles it (null for an unstyled run).
struct styleRun {
  int end = 0;
  const TextRange* r = nullptr;
};

}  // namespace

std::string editor::displayText() const {
  std::string s = buf.string();
  if (!compose.empty()) s.insert(size_t(buf.byteOf(caret)), compose);
  if (!password) return s;
  std::string out;
  int n = runes(s);
  out.reserve(size_t(n) * kBullet.size());
  // One bullet per rune, composition included, so that rune offsets and caret positions are the
  // same in the masked text as in the real one.
  for (int i = 0; i < n; i++) out += kBullet;
  return out;
}

std::pair<const TextRange*, const TextRange*> editor::inReach(int pos) {
  const std::vector<TextRange>& rs = mergedRanges();
  // Merged ranges are sorted and disjoint, so at most one range starting before pos can reach past
  // it. With 0..5 and 8..10, pos 3 steps back to 0..5, while pos 5 stays at 8..10.
  auto it = std::lower_bound(rs.begin(), rs.end(), pos, [](const TextRange& r, int p) { return r.Start < p; });
  if (it != rs.begin() && std::prev(it)->End > pos) --it;
  return {rs.data() + (it - rs.begin()), rs.data() + rs.size()};
}

namespace {

// The runs of [from, to): gaps unstyled; with a composition shown at a
// caret inside, boundaries after the caret move by its length and a range
// strictly holding the caret is split around an unstyled composition run.
void styleRuns(editor& ed, int from, int to, std::vector<styleRun>& out) {
  out.clear();
  int c = runes(ed.compose);
  bool composing = c > 0 && ed.caret >= from && ed.caret <= to;
  // Converts a buffer offset to one in the shown piece. The caret itself does not move, offsets
  // behind it shift by the composition.
  auto shown = [&](int at) { return at - from + (composing && at > ed.caret ? c : 0); };
  int pos = from;
  auto emit = [&](int end, const TextRange* r) {
    // Empty runs are dropped.
    if (end <= pos) return;
    out.push_back({shown(end), r});
    pos = end;
  };
  auto [it, stop] = ed.inReach(from);
  for (; it != stop && it->Start < to; ++it) {
    int s = std::max(it->Start, from), e = std::min(it->End, to);
    if (e <= s) continue;
    emit(s, nullptr);
    // Runes 0 to 6, a range 1..5, caret 3 and two composed runes give the run ends 1, 3, 5, 7, 8,
    // with the run ending at 5 being the composition.
    if (composing && s < ed.caret && ed.caret < e) {
      emit(ed.caret, it);
      // Pushed directly: emit works in buffer offsets, where the composition has no length, and
      // would drop the run.
      out.push_back({ed.caret - from + c, nullptr});
      emit(e, it);
    } else {
      emit(e, it);
    }
  }
  emit(to, nullptr);
}

// Shared by rangeKey and rangeSpans to save allocations. The contents last until the next call of
// either on this thread.
thread_local std::vector<styleRun> runScratch;

}  // namespace

std::string editor::rangeKey(int from, int to) {
  if (ranges.empty()) return {};
  bool weighted = false;
  for (auto [it, stop] = inReach(from); it != stop && it->Start < to; ++it)
    if (it->End > from && it->Weight > 0) weighted = true;
  // Colours do not affect shaping, so ranges that set no weight leave the key empty and a change
  // of colour does not force a new layout.
  if (!weighted) return {};
  styleRuns(*this, from, to, runScratch);
  std::vector<text::Span> spans;
  spans.reserve(runScratch.size());
  for (const styleRun& r : runScratch) {
    text::Span s;
    s.End = r.end;
    if (r.r) s.Weight = r.r->Weight;
    spans.push_back(std::move(s));
  }
  return text::EncodeSpans(spans);
}

// The result points into members of the editor and is overwritten by the next call, so it must be
// used before then.
const spanPaint* editor::rangeSpans(int from, int to) {
  if (ranges.empty()) return nullptr;
  styleRuns(*this, from, to, runScratch);
  paintSpans.resize(runScratch.size());
  paintStyles.resize(runScratch.size());
  bool colours = false;
  for (size_t i = 0; i < runScratch.size(); i++) {
    const styleRun& r = runScratch[i];
    Span& s = paintSpans[i];
    // resize keeps old elements, so settings from an earlier call are cleared here.
    s = Span{};
    text::Span& t = paintStyles[i];
    t = text::Span{};
    t.End = r.end;
    if (r.r) {
      s.Weight = t.Weight = r.r->Weight;
      s.Color = r.r->Color;
      // A fully transparent colour means that the range sets none.
      s.colorSet = r.r->Color.A != 0;
      colours = colours || s.colorSet;
    }
  }
  if (!colours) return nullptr;
  painted = {&paintSpans, &paintStyles};
  return &painted;
}

void editor::inputParams(node* n, float width, text::Params& p) {
  textParams(n, width, p);
  p.Text = displayText();
  // Weights on a password would reveal where its ranges lie, and the bullets are shaped alike
  // without them.
  p.Spans = password ? std::string() : rangeKey(0, length());
  p.KeepSpaces = true;
  p.MaxLines = 0;
  p.Ellipsis.clear();
  p.TruncateMiddle = false;
  if (!multiline) p.Width = 0;
}

text::LayoutPtr editor::shapeInput(const text::Params& p) {
  text::System* sys = systemOf(*this);
  // Without a text system the last layout is returned, which may be null.
  if (!sys) return layout;
  uint64_t gen = sys->Generation();
  if (layout && layoutGeneration == gen && p == lineParams) return layout;
  layout = sys->Layout(p);
  // These fields record what the layout was made from; lineLayout compares them to see whether an
  // edit has outdated it.
  lineParams = p;
  layoutVersion = buf.version;
  layoutGeneration = gen;
  layoutCompose = compose;
  layoutPassword = password;
  return layout;
}

text::LayoutPtr editor::lineLayout() {
  if (!layout) return nullptr;
  text::System* sys = systemOf(*this);
  if (layoutVersion == buf.version && layoutCompose == compose && layoutPassword == password &&
      (!sys || layoutGeneration == sys->Generation()))
    return layout;
  // A copy keeps the style of the last layout pass while text and spans are renewed. Changing
  // lineParams itself would make shapeInput's comparison succeed and return the old layout.
  text::Params p = lineParams;
  p.Text = displayText();
  p.Spans = password ? std::string() : rangeKey(0, length());
  return shapeInput(p);
}

namespace {

// The element's area parameters at width: its text style, no text.
void areaParams(node* n, float width, text::Params& p) {
  textParams(n, width, p);
  p.Text.clear();
  p.Spans.clear();
  p.KeepSpaces = true;
  p.MaxLines = 0;
  p.Ellipsis.clear();
  p.TruncateMiddle = false;
  p.NoWrap = false;
}

float firstLineHeight(const text::LayoutPtr& l) {
  if (!l) return 0;
  return l->Lines.empty() ? l->Height : l->Lines[0].Height;
}

}  // namespace

float inputHeight(node* n, float width) {
  editor* ed = n->st ? n->st->editor.get() : nullptr;
  text::System* sys = n->c && n->c->rt ? n->c->rt->text : nullptr;
  if (!ed || !sys) return 0;
  if (ed->area) {
    text::Params p;
    areaParams(n, width, p);
    // The parameters hold no text, so this measures the height of one empty line.
    float L = firstLineHeight(sys->Layout(p));
    if (ed->lines.second > 0) {
      float h = ed->area->wrappedHeight(*ed, n, width);
      // With L 20 and lines {2, 5}, a wrapped height of 30 becomes 40 and one of 130 becomes 100.
      h = std::max(h, float(ed->lines.first) * L);
      return std::min(h, float(ed->lines.second) * L);
    }
    // Without an upper limit paragraphs are counted, not wrapped lines, with a minimum of three:
    // two paragraphs at L 20 give 60.
    return float(std::max<int64_t>(int64_t(ed->buf.paras.size()), 3)) * L;
  }
  text::Params p;
  ed->inputParams(n, 0, p);
  return firstLineHeight(ed->shapeInput(p));
}

void layoutInput(node* n, float w, float h) {
  editor* ed = n->st ? n->st->editor.get() : nullptr;
  if (!ed) return;
  const auto& b = n->ls.border;
  const auto& pd = n->ls.pad;
  ed->contentW = w;
  ed->originX = pd[3] + b[3];
  ed->originY = pd[0] + b[0];
  if (ed->area) {
    ed->area->layout(*ed, n, w, h);
    return;
  }
  text::Params p;
  ed->inputParams(n, 0, p);
  text::LayoutPtr l = ed->shapeInput(p);
  if (!l) return;
  // Centres the line vertically. Text taller than the box stays at the top instead of moving above
  // it.
  ed->originY += std::max((h - firstLineHeight(l)) * 0.5f, 0.0f);
  // One point is kept for the caret: at w 100 and a text width of 59, e is 40, and centred text
  // moves by 20.
  float e = w - l->Width - 1;
  if (e > 0) {
    textStyle ts = resolvedText(n);
    bool set = (ts.set & tsAlign) != 0;
    if (set && ts.align == AlignCenter) {
      ed->originX += e * 0.5f;
    } else if ((set && ts.align == AlignEnd) != rtl(n)) {
      // Reached for end alignment in left-to-right elements, and in right-to-left ones for any
      // alignment but end and centre.
      ed->originX += e;
    }
  }
  // The furthest the text may scroll, with room for the caret behind it: width 150 in w 100 gives
  // 51.
  float room = std::max(l->Width - w + 1, 0.0f);
  if (focusedOn(n)) {
    float x = l->CaretAt({ed->caret + ed->composeCaret, ed->caretAffinity}).x;
    if (x - ed->scrollX < 0) {
      ed->scrollX = x;
    } else if (x - ed->scrollX > w - 1) {
      // Scrolls just far enough: a caret at x 120 in w 100 sets scrollX to 21, which puts it at
      // 99, the last point of the box.
      ed->scrollX = x - w + 1;
    }
  } else {
    // Without focus the line shows its beginning, which in a right-to-left element is the right
    // end.
    ed->scrollX = rtl(n) ? room : 0;
  }
  // Text may have become shorter since the last pass, so an old offset is brought back into range.
  ed->scrollX = std::clamp(ed->scrollX, 0.0f, room);
}

Rect editor::caretRect(float h) {
  // An area answers once it has a line height and has placed paragraphs; otherwise the fallback
  // box at the end is used.
  if (area && area->usable() && area->last >= area->first) {
    text::Layout::CaretBox c = area->caretAt(*this, caret, composeCaret);
    return {originX + c.x, originY + c.y - float(area->scroll), 1, c.h};
  }
  if (!multiline) {
    if (text::LayoutPtr l = lineLayout()) {
      text::Layout::CaretBox c = l->CaretAt({caret + composeCaret, caretAffinity});
      return {originX + c.x - scrollX, originY + c.y, 1, c.h};
    }
  }
  return {0, 0, 1, h};
}

void paintRuns(Painter& p, const text::LayoutPtr& l, float x, float y, const textStyle& ts, const spanPaint* sp) {
  // Each glyph in its span's colour.
  p.textForeground(l, sp, x, y, ts);
}

// The caret of an editor at a box (local points) whose height is the line's,
// blinking: drawn in even half-periods, repaints asked for 30 s. It is a
// part of its own, so its blinks and the frames of an animation elsewhere
// in the window paint it alone, not the whole tree.
void paintCaret(Painter& p, const editor& ed, const textStyle& ts, float x, float y, float h) {
  // The part holds the editor by pointer and reads caretWidth when it is painted; the colour
  // settings and the box are copied.
  const editor* e = &ed;
  bool set = ts.set & tsCaret;
  Color caret = ts.caret;
  p.drawPart([e, set, caret, x, y, h](Painter& p) {
    base::Clock::duration t = p.Now() - p.rt->focus.blinkStart;
    if (t.count() < 0) t = {};
    // Even half-periods show the caret: 600 ms is in period 1 and hidden, 1100 ms in period 2 and
    // visible.
    if ((t / kBlinkHalf) % 2 == 0 && e->caretWidth > 0) {
      Color c = set ? caret : p.CurrentTheme().Accent;
      scene::Op op;
      op.Kind = scene::KindFill;
      op.Continuous = true;
      op.Rect = p.place(x, y, 0, h);
      // Rounded to whole device pixels and at least one, so a thin caret does not vanish: width 1
      // at scale 1.5 becomes 2.
      op.Rect.W = std::max(std::round(e->caretWidth * p.scale), 1.0f);
      op.Color = c;
      op.Opacity = p.opacity;
      op.Wide = p.wide(c, {}, {});
      p.add(op);
    }
    // Wakes at the next change of visibility: at 600 ms, 70 ms into the half-period, the delay is
    // 460 ms.
    if (t < kBlinkFor) p.After(kBlinkHalf - t % kBlinkHalf);
  });
}

void paintInput(node* n, Painter& p) {
  editor* ed = n->st ? n->st->editor.get() : nullptr;
  if (!ed || (!ed->layout && !ed->area)) return;
  const ui::Theme& theme = p.CurrentTheme();
  const auto& b = n->ls.border;
  const auto& pd = n->ls.pad;
  Rect saved = p.clip;
  // The clip follows the inner edge of the border, so text scrolled sideways may show in the
  // padding.
  p.pushClip({b[3], b[0], n->w - b[1] - b[3], n->h - b[0] - b[2]}, {});
  textStyle ts = resolvedText(n);
  if (!(ts.set & tsColor)) ts.color = theme.Text;
  float y0 = ed->originY;
  // A composition hides the placeholder although the buffer is still empty.
  if (ed->length() == 0 && ed->compose.empty() && !ed->placeholder.empty()) {
    text::Params q;
    textParams(n, ed->area ? ed->contentW : 0, q);
    q.Text = ed->placeholder;
    q.MaxLines = 0;
    q.Ellipsis.clear();
    q.NoWrap = !ed->area;
    if (!ed->area) q.Width = 0;
    if (text::System* sys = systemOf(*ed)) {
      textStyle ps = ts;
      ps.color = ed->placeholderColorSet ? ed->placeholderColor : theme.TextMuted;
      p.textLayout(sys->Layout(q), nullptr, b[3] + pd[3], y0, ps);
    }
  }
  bool focused = focusedOn(n);
  if (focused) p.rt->focusRead = true;
  if (ed->area) {
    ed->area->paint(*ed, n, p, ed->originX, y0);
  } else if (text::LayoutPtr l = ed->lineLayout()) {
    float x0 = ed->originX - ed->scrollX;
    p.textBackgrounds(l, nullptr, x0, y0, ts);
    // Painted before the text so that the glyphs lie on top of the selection.
    if (focused) {
      Color sel = (ts.set & tsSelection) ? ts.selection : theme.Selection;
      // Selection offsets count the buffer; toLayout moves them to the layout, which includes the
      // composition.
      for (const text::Range& r : ed->selectedRanges())
        for (const text::Rect& q : l->Selection(ed->toLayout(r.Start), ed->toLayout(r.End)))
          p.fill(x0 + q.X, y0 + q.Y, q.W, q.H, 0, {}, sel, {});
    }
    paintRuns(p, l, x0, y0, ts, ed->password ? nullptr : ed->rangeSpans(0, ed->length()));
    if (!ed->compose.empty()) {
      int k = runes(ed->compose);
      // The layout holds the composition from the caret on, so its runes are caret to caret + k; a
      // composition that covers several rectangles is underlined in each.
      for (const text::Rect& q : l->Selection(ed->caret, ed->caret + k))
        p.fill(x0 + q.X, y0 + q.Y + q.H - 2, q.W, 1, 0, {}, ts.color, {});
    }
    if (focused && !ed->readOnly) {
      // During a composition the caret stands composeCaret runes into it, not at the buffer's
      // caret.
      text::Layout::CaretBox c = l->CaretAt({ed->caret + ed->composeCaret, ed->caretAffinity});
      paintCaret(p, *ed, ts, x0 + c.x, y0 + c.y, c.h);
    }
  }
  p.popClip(saved);
}

}  // namespace ruvo::ui
