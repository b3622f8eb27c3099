// Inline text: paragraph text, spans and placement of text elements inside
// a text element.
#include "ruvo/ui/inline.h"

#include <algorithm>
#include <cmath>

#include "base/utf/utf.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/richtext.h"

namespace ruvo::ui {

namespace {

// Joins the texts of nested text elements into one paragraph, turns their styles into spans and,
// after layout, maps rune ranges back to rectangles. inlineText() has to run first, children
// before parents, because it stores the ranges that placement and the accessibility functions
// read. A range counts from the start of the direct parent's text, so the walks that use ranges
// add up a base on the way down. The accessibility functions describe the same text with some
// children cut out, and shift their offsets to match.
int runeCount(std::string_view s) { return int(base::utf::RuneCount(s)); }

// The theme an element is built under: its nearest themed ancestor's, else
// the window's.
const Theme* themeOf(const node* n) {
  // The walk starts at n itself, so an element's own theme wins over its ancestors'.
  for (const node* p = n; p; p = p->parent)
    if (p->themed) return p->themed;
  if (n->c) return n->c->window ? n->c->window : n->c->theme;
  return nullptr;
}

// Scales an alpha, clamped and rounded: 255 at factor 0.5 gives 127.5, stored as 128.
uint8_t fadeAlpha(uint8_t a, float factor) {
  return uint8_t(std::round(255 * std::clamp(float(a) / 255 * factor, 0.0f, 1.0f)));
}

}  // namespace

void inlineText(node* n) {
  nodeEdit& side = n->sideFor<nodeEdit>();
  // The first call saves the element's own text. Later calls rebuild from that copy, since ls.text
  // then holds the children's text too and would grow with each call.
  if (!side.paragraph) {
    side.ownText = n->ls.text;
    side.paragraph = true;
  }
  n->ls.text.assign(side.ownText);
  // Offsets are runes, not bytes. Own text "ab" with children "cd" and "ef" gives them the ranges
  // [2, 4) and [4, 6).
  int at = runeCount(side.ownText);
  for (node* c = n->first; c; c = c->next) {
    nodeEdit& cs = c->sideFor<nodeEdit>();
    cs.runeStart = at;
    if (!c->hidden) {
      n->ls.text += c->ls.text;
      at += runeCount(c->ls.text);
    }
    cs.runeEnd = at;
  }
}

float spanStyle(const node* n, Span& s) {
  // Clearing first lets callers reuse one Span for a row of siblings without a style leaking from
  // one to the next.
  s = Span{};
  const textStyle* ts = n->tsOf();
  uint32_t set = ts ? ts->set : 0;
  if (set & tsFamily) s.Font = ts->family;
  if (set & tsSize) s.Size = ts->size;
  if (set & tsWeight) s.Weight = ts->weight;
  if (set & tsItalic) s.Italic = ts->italic;
  if (set & tsColor) {
    s.Color = ts->color;
    // Raised only for an explicit colour with alpha 0, to tell it from no colour at all.
    s.colorSet = ts->color.A == 0;
  }
  if ((set & tsUnderline) && ts->underline) {
    // The plain line gives way to a wavy or dotted one.
    s.Underline = !ts->wavy && !ts->dotted;
    s.WavyUnderline = ts->wavy;
    s.DottedUnderline = ts->dotted;
    s.solid = ts->solid;
  }
  if (set & tsStrike) s.Strikethrough = ts->strike;
  if (set & tsSpacing) {
    s.LetterSpacing = ts->spacing;
    // over() reads a spacing of 0 as unset; this flag keeps an explicit 0 from being replaced by
    // the parent's spacing.
    s.NoLetterSpacing = ts->spacing == 0;
  }
  if (set & tsFeatures) s.Features = ts->features;
  if (set & tsLang) s.Lang = ts->lang;
  if (set & tsDecoColor) {
    s.DecorationColor = ts->decoColor;
    s.decoColorSet = ts->decoColor.A == 0;
  }
  if (set & tsDecoThick) s.DecorationThickness = ts->decoThick;
  if (set & tsDecoOffset) {
    s.UnderlineOffset = ts->decoOffset;
    s.offsetSet = true;
  }
  if (set & tsStroke) {
    s.strokeWidth = ts->strokeWidth;
    s.strokeColor = ts->strokeColor;
    s.strokeSet = true;
  }
  if (set & tsShadow) {
    s.Shadow = {ts->shadow.x, ts->shadow.y, ts->shadow.blur, ts->shadow.color};
    s.shadowSet = true;
  }
  // A background in the text style wins over the element's solid fill.
  if (set & tsBackground)
    s.Background = ts->background;
  else if (n->fill == fillSolid && n->bg.A != 0)
    s.Background = n->bg;

  // Invisible overrides the rest with 0. Otherwise dimming and opacity multiply: a disabled child
  // with opacity 0.5 ends at 0.25.
  float factor = 1;
  if (n->flags & flagInvisible) {
    factor = 0;
  } else {
    const nodePaint* look = n->paintOf();
    const Theme* th = themeOf(n);
    if (n->IsDisabled() && !(look && look->undimmed) && !(th && th->DisableAutoDimming)) factor = 0.5f;
    if (n->opacitySet) factor *= n->opacity;
  }
  if (factor < 1) {
    // The inherited colours become the run's own so that they fade.
    textStyle r = resolvedText(n);
    s.Color = r.color;
    s.colorSet = r.color.A == 0;
    if (r.decoColor.A != 0) s.DecorationColor = r.decoColor;
    if (r.strokeWidth > 0) {
      s.strokeWidth = r.strokeWidth;
      s.strokeColor = r.strokeColor;
      s.strokeSet = true;
    }
    if (r.shadow.color.A != 0) {
      s.Shadow = {r.shadow.x, r.shadow.y, r.shadow.blur, r.shadow.color};
      s.shadowSet = true;
    }
    // The style returned is already faded, so a caller applies the factor only to runs it
    // collected elsewhere.
    s = faded(std::move(s), factor);
  }
  return factor;
}

Span faded(Span s, float factor) {
  if (hasColor(s)) {
    s.Color.A = fadeAlpha(s.Color.A, factor);
    // A colour faded to 0 has to stay set, or over() would fill it with the parent's visible
    // colour.
    s.colorSet = s.Color.A == 0;
  }
  if (hasDecoColor(s)) {
    s.DecorationColor.A = fadeAlpha(s.DecorationColor.A, factor);
    s.decoColorSet = s.DecorationColor.A == 0;
  }
  if (s.strokeSet) s.strokeColor.A = fadeAlpha(s.strokeColor.A, factor);
  if (hasShadow(s)) {
    s.Shadow.color.A = fadeAlpha(s.Shadow.color.A, factor);
    s.shadowSet = true;
  }
  // Background has no such flag: at alpha 0 it counts as unset in over().
  s.Background.A = fadeAlpha(s.Background.A, factor);
  return s;
}

Span over(Span s, const Span& b) {
  if (s.Font.empty()) s.Font = b.Font;
  if (s.Size == 0) s.Size = b.Size;
  if (s.Weight == 0) s.Weight = b.Weight;
  // A value and its flag move together, so that an explicit transparent colour survives further
  // levels of nesting.
  if (!hasColor(s)) s.Color = b.Color, s.colorSet = b.colorSet;
  if (!hasDecoColor(s)) s.DecorationColor = b.DecorationColor, s.decoColorSet = b.decoColorSet;
  if (s.DecorationThickness == 0) s.DecorationThickness = b.DecorationThickness;
  if (!hasOffset(s)) s.UnderlineOffset = b.UnderlineOffset, s.offsetSet = b.offsetSet;
  if (s.Background.A == 0) s.Background = b.Background;
  if (!s.strokeSet) s.strokeWidth = b.strokeWidth, s.strokeColor = b.strokeColor, s.strokeSet = b.strokeSet;
  if (!hasShadow(s)) s.Shadow = b.Shadow, s.shadowSet = b.shadowSet;
  if (!s.NoLetterSpacing && s.LetterSpacing == 0) s.LetterSpacing = b.LetterSpacing, s.NoLetterSpacing = b.NoLetterSpacing;
  if (s.Features.empty()) s.Features = b.Features;
  if (s.Lang.empty()) s.Lang = b.Lang;
  // Switches are joined by "or": an inner span can add italic or a line but cannot turn off one
  // from the enclosing span.
  s.Italic = s.Italic || b.Italic;
  s.Underline = s.Underline || b.Underline;
  s.WavyUnderline = s.WavyUnderline || b.WavyUnderline;
  s.DottedUnderline = s.DottedUnderline || b.DottedUnderline;
  s.solid = s.solid || b.solid;
  s.Strikethrough = s.Strikethrough || b.Strikethrough;
  return s;
}

namespace {

// The own runs of n: its spans, else one run of its own text.
void ownRuns(const node* n, const std::string& own, std::vector<Span>& out) {
  const nodeEdit* side = n->sideOf<nodeEdit>();
  if (side && !side->spans.empty()) {
    out.insert(out.end(), side->spans.begin(), side->spans.end());
  } else if (!own.empty()) {
    // The run carries text only; the caller lays the element's style under it with over().
    Span s;
    s.Text = own;
    out.push_back(std::move(s));
  }
}

void appendRuns(const node* n, std::vector<Span>& out) {
  const nodeEdit* side = n->sideOf<nodeEdit>();
  if (n->first && side && side->merged) {
    // Merged already (its spans are the whole paragraph).
    out.insert(out.end(), side->spans.begin(), side->spans.end());
    return;
  }
  if (!n->first) {
    ownRuns(n, n->ls.text, out);
    return;
  }
  // ls.text already includes the children here, so using it would emit their text twice once the
  // loop adds their runs.
  ownRuns(n, side && side->paragraph ? side->ownText : n->ls.text, out);
  Span style;
  for (const node* c = n->first; c; c = c->next) {
    // inlineText() leaves hidden children out as well, which keeps the runs in step with the
    // paragraph text.
    if (c->hidden) continue;
    // Runs from this index on belong to c and its descendants; earlier ones must not take its
    // style.
    size_t from = out.size();
    appendRuns(c, out);
    float factor = spanStyle(c, style);
    for (size_t i = from; i < out.size(); i++) {
      // Fading comes before over(), because style is already faded. In the other order a colour
      // taken from style would fade twice, at factor 0.5 from 255 to 128 to 64.
      if (factor < 1) out[i] = faded(std::move(out[i]), factor);
      out[i] = over(std::move(out[i]), style);
    }
  }
}

// Places the children of q, whose text starts at rune base of paragraph p and whose box sits at
// (ox, oy) in p. Only p has the layout that is asked for rectangles.
void place(node* p, node* q, int base, float ox, float oy, std::vector<text::Rect>& scratch) {
  // Selection rectangles start at the text, so padding and border are added to reach p's
  // coordinates.
  float cx = p->ls.pad[3] + p->ls.border[3], cy = p->ls.pad[0] + p->ls.border[0];
  for (node* c = q->first; c; c = c->next) {
    c->frags.clear();
    const nodeEdit* cs = c->sideOf<nodeEdit>();
    int start = cs ? cs->runeStart : 0, end = cs ? cs->runeEnd : 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (p->tl && end > start) {
      scratch.clear();
      scratch = p->tl->AppendSelection(std::move(scratch), base + start, base + end, false);
      // The box is the union of the line pieces. Pieces (35, 0, 35, 20) and (0, 20, 28, 20) give a
      // box at (0, 0) of 70 by 40.
      bool first = true;
      for (const text::Rect& r : scratch) {
        float rx = r.X + cx, ry = r.Y + cy;
        if (first) {
          x0 = rx, y0 = ry, x1 = rx + r.W, y1 = ry + r.H;
          first = false;
        } else {
          x0 = std::min(x0, rx), y0 = std::min(y0, ry);
          x1 = std::max(x1, rx + r.W), y1 = std::max(y1, ry + r.H);
        }
      }
      // Fragments in the child's own coordinates.
      for (const text::Rect& r : scratch) c->frags.push_back({r.X + cx - x0, r.Y + cy - y0, r.W, r.H});
    }
    // The box relative to its parent q, which sits at (ox, oy) in p.
    c->x = x0 - ox;
    c->y = y0 - oy;
    c->w = x1 - x0;
    c->h = y1 - y0;
    // With no text rectangles x0 and y0 are still 0, and the subtraction above would leave a stray
    // -ox, -oy.
    if (c->frags.empty()) c->x = c->y = 0;
    // The recursion overwrites scratch, so it has to come after c's fragments are copied out.
    place(p, c, base + start, x0, y0, scratch);
  }
}

}  // namespace

void inlineSpans(node* n, std::vector<Span>& out) {
  state* st = n->st;
  std::vector<Span> buf;
  std::vector<Span>& runs = st && st->spans ? st->spans->inlineRuns : buf;
  runs.clear();
  appendRuns(n, runs);
  // Swapping hands over the runs without copying and leaves out's old storage in the shared
  // buffer, which the next call clears and reuses.
  out.swap(runs);
}

void placeInline(node* p) {
  thread_local std::vector<text::Rect> own;
  // Either buffer only saves allocations; place() clears it before each use.
  std::vector<text::Rect>& scratch = p->c && p->c->rt ? p->c->rt->selectionRects : own;
  place(p, p, 0, 0, 0, scratch);
}

void accessCuts(const node* n, std::vector<std::pair<int, int>>& cuts, int base) {
  for (const node* c = n->first; c; c = c->next) {
    const nodeEdit* cs = c->sideOf<nodeEdit>();
    int start = cs ? cs->runeStart : 0, end = cs ? cs->runeEnd : 0;
    // A cut child is not descended into, since its range covers its descendants' text.
    if (end > start && c->accessHidden)
      cuts.push_back({base + start, base + end});
    else
      accessCuts(c, cuts, base + start);
  }
}

namespace {

// The code-point offset in the accessible text of offset r in the
// paragraph text: the cut runes before it are left out.
int64_t cutOffset(const std::vector<std::pair<int, int>>& cuts, int r) {
  // Expects cuts in ascending order, as it stops at the first one starting at or after r. With the
  // cut [11, 18), offset 24 becomes 17, and 14, inside the cut, becomes 11.
  int64_t out = r;
  for (auto [a, b] : cuts) {
    if (r <= a) break;
    out -= std::min(r, b) - a;
  }
  return out;
}

// The address a link element gives: its accessible value.
const std::string* linkOf(const node* n) {
  // Null also stands for a link without a value, so the caller then keeps the enclosing link's
  // address.
  if (n->role != RoleLink) return nullptr;
  const nodeAccess* a = n->sideOf<nodeAccess>();
  return a && !a->accValue.empty() ? &a->accValue : nullptr;
}

void runsOf(const node* n, const Span& base, int at, const std::vector<std::pair<int, int>>& cuts,
            const std::string* link, std::vector<platform::AccessTextRun>& out) {
  Span style;
  for (const node* c = n->first; c; c = c->next) {
    const nodeEdit* cs = c->sideOf<nodeEdit>();
    int start = at + (cs ? cs->runeStart : 0), end = at + (cs ? cs->runeEnd : 0);
    if (c->hidden || c->accessHidden || end <= start) continue;
    // Runs inside a link carry the innermost link's address.
    const std::string* inLink = link;
    if (const std::string* l = linkOf(c)) inLink = l;
    spanStyle(c, style);
    // The combined style is also the base for c's own children, which is how nested runs inherit.
    Span s = over(style, base);
    platform::AccessTextRun r;
    r.Start = cutOffset(cuts, start);
    r.End = cutOffset(cuts, end);
    r.Family = s.Font;
    r.Size = s.Size;
    r.Weight = s.Weight;
    r.Italic = s.Italic;
    r.Underline = s.Underline || s.WavyUnderline || s.DottedUnderline;
    r.Strikethrough = s.Strikethrough;
    if (s.Color.A != 0) r.Color = {s.Color.R, s.Color.G, s.Color.B, s.Color.A};
    if (s.Background.A != 0) r.Background = {s.Background.R, s.Background.G, s.Background.B, s.Background.A};
    // Taken from c alone: unlike the style and link, the heading level is not passed down to
    // nested runs.
    if (const nodeAccess* a = c->sideOf<nodeAccess>(); a && c->role == RoleHeading) r.Heading = a->level;
    if (inLink) r.Link = *inLink;
    // A child whose text is cut out entirely collapses to an empty range and gets no run.
    if (r.End > r.Start) out.push_back(std::move(r));
    runsOf(c, s, start, cuts, inLink, out);
  }
}

}  // namespace

void accessRuns(const node* n, std::vector<platform::AccessTextRun>& out) {
  if (!n->first) return;
  std::vector<std::pair<int, int>> cuts;
  accessCuts(n, cuts, 0);
  // The base is an empty span, so the paragraph's own style is not reported in the runs, though
  // its own link address is.
  runsOf(n, Span{}, 0, cuts, linkOf(n), out);
}

std::string accessText(const node* n) {
  std::vector<std::pair<int, int>> cuts;
  accessCuts(n, cuts, 0);
  if (cuts.empty()) return n->ls.text;
  const std::string& t = n->ls.text;
  std::string out;
  // Rune offsets to byte offsets in one walk.
  size_t byte = 0;
  int rune = 0;
  // Only moves forward, so the cuts must come in ascending order; it stops at the end of the text
  // if an offset lies beyond it.
  auto seek = [&](int to) {
    while (rune < to && byte < t.size()) {
      byte += size_t(base::utf::DecodeRune(t, byte).size);
      rune++;
    }
    return byte;
  };
  size_t from = 0;
  // Copies the text between cuts: "Send now" with the cut [5, 8) gives "Send ".
  for (auto [a, b] : cuts) {
    size_t ba = seek(a);
    if (ba > from) out.append(t, from, ba - from);
    from = std::max(from, seek(b));
  }
  if (from < t.size()) out.append(t, from, std::string::npos);
  return out;
}

}  // namespace ruvo::ui
