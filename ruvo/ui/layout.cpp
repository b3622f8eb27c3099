// The layout pass: box model, flex layout, absolute and anchored placement
// and the final placement with scroll offsets. Positions stay relative to
// the parent's border-box corner; the commit composes them into world
// transforms.
#include "ruvo/ui/form.h"
#include "ruvo/ui/layout.h"
#include "ruvo/ui/list.h"
#include "ruvo/ui/scroll.h"
#include "ruvo/ui/table.h"

#include <sys/mman.h>
#include <ucontext.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace ruvo::ui {

// One instance per thread, shared by nested flex passes: each works on the tail it appended.
// References into its vectors may go stale whenever a nested pass appends.
layoutScratch& scratch() {
  thread_local layoutScratch s;
  return s;
}

// ---- box model ----

std::pair<float, bool> resolveLength(const length& l, float r) {
  // An unbounded reference becomes -1, which leaves percentages unresolved: 50% of 200 gives 100,
  // while 50% of an unbounded size gives {0, false}. Points resolve against any reference.
  if (!finite(r)) r = -1;
  if (l.u == unit::points) return {l.v, true};
  if (l.u == unit::percent && r >= 0) return {r * (l.v / 100), true};
  return {0, false};
}

// Sides are indexed 0 top, 1 right, 2 bottom, 3 left throughout the pass.
float padBorderX(const node* e) { return e->ls.pad[1] + e->ls.pad[3] + e->ls.border[1] + e->ls.border[3]; }
float padBorderY(const node* e) { return e->ls.pad[0] + e->ls.pad[2] + e->ls.border[0] + e->ls.border[2]; }
float marginX(const node* e) { return solid(e->ls.margin[1]) + solid(e->ls.margin[3]); }
float marginY(const node* e) { return solid(e->ls.margin[0]) + solid(e->ls.margin[2]); }

namespace {

// The order sets the precedence: the minimum is applied after the maximum and so beats it, and the
// floor beats both. A value of 50 with maximum 80 and minimum 100 gives 100.
float clampBy(float v, const bound& lo, const bound& hi, float avail, float floor) {
  float r = finite(avail) ? avail : -1;
  if (auto [mx, ok] = hi.upper(r); ok) v = std::min(v, mx);
  if (auto [mn, ok] = lo.lower(r); ok) v = std::max(v, mn);
  return std::max(v, floor);
}

}  // namespace

float clampW(const node* e, float w, float avail) {
  return clampBy(w, e->ls.minW, e->ls.maxW, avail, padBorderX(e));
}
float clampH(const node* e, float h, float avail) {
  return clampBy(h, e->ls.minH, e->ls.maxH, avail, padBorderY(e));
}

std::pair<float, float> relative(const node* e, float refW, float refH) {
  const auto& in = e->ls.inset;
  if (in[0].u == unit::automatic && in[1].u == unit::automatic && in[2].u == unit::automatic &&
      in[3].u == unit::automatic)
    return {0, 0};
  // An in-flow sticky element is not offset by its insets here; stickyShift moves it later.
  if (e->ls.sticky && !(e->flags & flagAbsolute)) return {0, 0};
  auto [l, lok] = resolveLength(in[3], refW);
  auto [r, rok] = resolveLength(in[1], refW);
  // With both sides set, left wins in left-to-right text and right wins in right-to-left: left 10
  // and right 4 give 10 or -4. Vertically, top beats bottom.
  float dx = lok && (!rok || !rtl(e)) ? l : rok ? -r : 0;
  auto [t, tok] = resolveLength(in[0], refH);
  auto [b, bok] = resolveLength(in[2], refH);
  float dy = tok ? t : bok ? -b : 0;
  return {dx, dy};
}

// ---- the pass ----

void layoutBox(node* e, float w, float h) {
  // Without an engine there are no counters or records to keep, so the box is computed directly.
  engine* E = e->c ? e->c->rt : nullptr;
  if (!E) {
    computeBox(e, w, h);
    return;
  }
  // Taken before the children are laid out, so their numbers are higher than their parent's.
  uint64_t seq = ++E->lay.laySeq;
  e->laid = seq;
  const layoutRecord* r = recordOf(e);
  // Reuse needs bit 2 of lay and a record of exactly the same size. Lists are excluded and are
  // computed each time.
  if ((e->lay & 2) && r && r->sized && r->w == w && r->h == h && !listOf(e)) {
    reuseBox(E, e, *r);
    return;
  }
  E->lay.computed++;
  computeBox(e, w, h);
  // Bit 1 of lay asks for the result to be kept. This runs after computeBox, when the children
  // have their positions.
  if ((e->lay & 1) && r) keepBox(e, seq, w, h);
}

void computeBox(node* e, float w, float h) {
  // Label alignment and column fits come first because they influence the sizes that the rest of
  // this function reads.
  if (const nodeAccess* na = e->sideOf<nodeAccess>(); na && na->form) alignLabels(*na->form);
  if (const nodeWidgets* nw = e->sideOf<nodeWidgets>()) {
    if (nw->colFit && !nw->colFit->done) fitColumns(e);
    if (nw->overflow) layoutToolbar(e, std::max(0.0f, w - padBorderX(e)));
  }
  e->w = w;
  e->h = h;
  // The content box never goes negative: a width of 10 with 16 of padding and border leaves 0.
  float iw = std::max(0.0f, w - padBorderX(e));
  float ih = std::max(0.0f, h - padBorderY(e));
  switch (e->ls.kind) {
    case kindText:
      // Text gets a width of at least 1, even when padding uses up the whole box.
      e->tl = textLayout(e, std::max(iw, 1.0f));
      return;
    case kindTextInput:
      layoutInput(e, iw, ih);
      return;
    case kindImage:
    case kindIcon:
      return;
    default:
      break;
  }
  if (listOf(e)) {
    layoutList(e, w, h);
    return;
  }
  // An empty box that scrolls still goes on, because its content size has to be set below.
  if (!e->first && !(e->flags & (flagScrollX | flagScrollY))) return;
  // Column fits of the children, before their sizes are read.
  for (node* c = e->first; c; c = c->next)
    if (const nodeWidgets* cw = c->sideOf<nodeWidgets>(); cw && cw->colFit && !cw->colFit->done) fitColumns(c);
  // Content is measured without a limit along a scrolling axis, so it may grow past the viewport.
  float aw = scrollsX(e) ? kUnbounded : iw;
  float ah = scrollsY(e) ? kUnbounded : ih;
  auto [cw, ch] = boxLayout(e, true, aw, ah);
  // With an unbounded width the children were placed against the content's own width, so narrower
  // content has to be moved to the right edge: 200 of content in a 300 viewport moves by 100.
  if (scrollsX(e) && rtl(e) && cw < iw)
    for (node* c = e->first; c; c = c->next)
      if (!(c->flags & flagAbsolute)) c->x += iw - cw;
  if (e->ls.baselines) alignBaselines(e);
  if (e->flags & (flagScrollX | flagScrollY)) {
    // The content size counts padding and border and is never less than the viewport's, so short
    // content leaves nothing to scroll.
    e->contentW = double(std::max(cw, iw) + padBorderX(e));
    e->contentH = double(std::max(ch, ih) + padBorderY(e));
  }
  // Anchored children may target in-flow siblings, so these must have their positions first.
  layoutAbsolute(e);
}

// With place false the caller wants only the content size, and final child positions are not
// assigned.
std::pair<float, float> boxLayout(node* e, bool place, float availW, float availH) {
  if (e->ls.grid) return gridLayout(e, place, availW, availH);
  return flexLayout(e, place, availW, availH);
}

// ---- flex ----

bool stretches(const node* child, Align a, bool row) {
  Align s = child->ls.self == AlignUnset ? a : child->ls.self;
  // Icons keep their own size instead of stretching.
  if (s != AlignStretch || child->ls.kind == kindIcon) return false;
  const auto& m = child->ls.margin;
  // An auto margin on the cross axis takes up the free space, which leaves nothing to stretch
  // into.
  return row ? !isAuto(m[0]) && !isAuto(m[2]) : !isAuto(m[1]) && !isAuto(m[3]);
}

// The child's own alignment overrides the container's. Auto cross margins and reversed wrapping
// rule baseline alignment out.
bool byBaseline(const node* child, Align a, const node* parent) {
  Align s = child->ls.self == AlignUnset ? a : child->ls.self;
  if (s != AlignBaseline || parent->ls.wrapReverse) return false;
  const auto& m = child->ls.margin;
  bool rows = parent->ls.row || parent->ls.grid;
  return rows ? !isAuto(m[0]) && !isAuto(m[2]) : !isAuto(m[1]) && !isAuto(m[3]);
}

// The baseline is measured from the top of e's border box. The walk adds up child positions, so e
// must already be laid out at its final size.
std::pair<bool, float> boxBaseline(const node* e) {
  switch (e->ls.kind) {
    case kindText:
      if (!e->tl || e->tl->Lines.empty()) return {false, 0};
      return {true, e->ls.border[0] + e->ls.pad[0] + e->tl->Lines[0].Baseline};
    case kindImage:
    case kindIcon:
    case kindTextInput:
      return {false, 0};
    default:
      break;
  }
  // The first in-flow child, or in a flex row the first aligned by baseline;
  // nested boxes are followed down without recursion.
  float off = 0;
  for (const node* n = e;;) {
    const node* pick = nullptr;
    for (const node* c = n->first; c; c = c->next)
      if (!c->hidden && !(c->flags & flagAbsolute)) {
        pick = c;
        break;
      }
    // A nested box with nothing in flow counts its bottom edge as the baseline, whereas e itself
    // reports that it has none.
    if (!pick) return n == e ? std::pair{false, 0.0f} : std::pair{true, off + n->h};
    if (n->ls.row && !n->ls.grid) {
      Align a = n->ls.align == AlignUnset ? AlignStretch : n->ls.align;
      for (const node* c = n->first; c; c = c->next)
        if (!c->hidden && !(c->flags & flagAbsolute) && byBaseline(c, a, n)) {
          pick = c;
          break;
        }
    }
    // Offsets add up on the way down: a child at y 8 with 4 of top padding and a first line
    // baseline of 12 gives 24.
    off += pick->y;
    if (pick->ls.kind == kindText) {
      if (!pick->tl || pick->tl->Lines.empty()) return {true, off + pick->h};
      return {true, off + pick->ls.border[0] + pick->ls.pad[0] + pick->tl->Lines[0].Baseline};
    }
    if (pick->ls.kind != kindBox) return {true, off + pick->h};
    n = pick;
  }
}

namespace {

// Restores the scratch lists to the lengths a call found, on every way out.
struct flexMark {
  // Nested passes append to the same vectors, so each one has to cut them back or its caller's
  // items would no longer be the tail.
  layoutScratch& s;
  size_t items, lines;
  ~flexMark() {
    s.items.resize(items);
    s.lines.resize(lines);
  }
};

// Shares space among the items from..to-1. The space excludes gaps but includes margins. Only the
// proportion of the factors counts, so a lone item with grow 0.5 takes all the free space.
void resolveFlexible(std::vector<flexItem>& it, size_t from, size_t to, bool growing, float space) {
  for (size_t i = from; i < to; i++) {
    flexItem& f = it[i];
    f.frozen = false;
    // Shrinking is weighted by the base size without padding and border, so larger items give up
    // more and padding is not counted as shrinkable.
    f.factor = growing ? f.e->ls.grow : f.e->ls.shrink * std::max(f.base - f.pad, 0.0f);
    // Items that cannot move the wanted way are fixed at once: those with no factor, those already
    // held below their base by a maximum when growing, and those held above it by a minimum when
    // shrinking.
    if (f.factor == 0 || (growing && f.hyp < f.base) || (!growing && f.base < f.hyp)) {
      f.frozen = true;
      f.main = f.hyp;
    }
  }
  // A round that does not return freezes at least one item, so one round per item is enough.
  for (size_t round = 0; round < to - from; round++) {
    float remaining = space, factorSum = 0;
    for (size_t i = from; i < to; i++) {
      const flexItem& f = it[i];
      remaining -= (f.frozen ? f.main : f.base) + f.marginMain;
      if (!f.frozen) factorSum += f.factor;
    }
    if (factorSum == 0) return;
    float total = 0;
    for (size_t i = from; i < to; i++) {
      flexItem& f = it[i];
      if (f.frozen) continue;
      // Take 300 of space and two items with base 100 and grow 1, the first with maximum 120. Both
      // get 150, the first is cut to 120 and frozen, and the next round gives the second 100 + 80
      // = 180.
      f.main = f.base + remaining * f.factor / factorSum;
      float clamped = std::max(f.minMain, std::min(f.main, f.maxMain));
      f.violation = clamped - f.main;
      f.main = clamped;
      total += f.violation;
    }
    if (total == 0) return;
    for (size_t i = from; i < to; i++) {
      flexItem& f = it[i];
      // Only violations in the direction of the total are frozen. The other items stay flexible,
      // since the next round changes the space they share.
      if (!f.frozen && (total > 0 ? f.violation > 0 : f.violation < 0)) f.frozen = true;
    }
  }
}

}  // namespace

std::pair<float, float> flexLayout(node* e, bool place, float availW, float availH) {
  layoutScratch& S = scratch();
  // Nested passes append past these marks, so this call's items and lines stay contiguous from i0
  // and l0.
  const size_t i0 = S.items.size(), l0 = S.lines.size();
  flexMark mark{S, i0, l0};
  const bool row = e->ls.row, wrap = e->ls.wrap;
  const float mainAvail = row ? availW : availH, crossAvail = row ? availH : availW;
  const float gapMain = row ? e->ls.gapX : e->ls.gapY, gapCross = row ? e->ls.gapY : e->ls.gapX;
  const Align A = e->ls.align == AlignUnset ? AlignStretch : e->ls.align;
  bool needBase = A == AlignBaseline;

  // Step 1: items.
  for (node* c = e->first; c; c = c->next) {
    if (c->hidden || (c->flags & flagAbsolute)) continue;
    // Filled in as a local and appended last: the measuring calls below can run nested passes that
    // use the same vector.
    flexItem it;
    it.e = c;
    bool cand = stretches(c, A, row);
    it.marginMain = row ? marginX(c) : marginY(c);
    it.marginCr = row ? marginY(c) : marginX(c);
    float fixed = 0;
    bool fixedOK = false;
    // In a column the width is settled first, because the height measured below depends on it.
    if (!row) {
      std::tie(fixed, fixedOK) = resolveLength(c->ls.height, availH);
      auto [wv, wok] = resolveLength(c->ls.width, availW);
      if (wok)
        it.cross = clampW(c, wv, availW);
      else if (cand && finite(availW) && !wrap)
        it.cross = clampW(c, availW - marginX(c), availW);
      else
        it.cross = fitWidth(c, availW - marginX(c), availW);
      it.crossKnown = true;
      it.stretch = cand && !wok;
    } else {
      std::tie(fixed, fixedOK) = resolveLength(c->ls.width, availW);
      auto [hv, hok] = resolveLength(c->ls.height, availH);
      // An aspect ratio keeps a row item from stretching. Unless its height is set, that is
      // measured in step 4 from the width it ends up with.
      it.stretch = cand && !hok && c->ls.aspect == 0;
      if (hok) {
        it.cross = clampH(c, hv, availH);
        it.crossKnown = true;
      } else if (it.stretch && finite(availH) && !wrap) {
        // On a single bounded line the stretched height is known in advance. With wrapping it
        // depends on the line and waits for step 9.
        it.cross = clampH(c, availH - marginY(c), availH);
        it.crossKnown = true;
      }
    }
    auto [bv, bok] = resolveLength(c->ls.basis, mainAvail);
    // The base size comes from the flex basis, then from the set width or height, then from the
    // content.
    if (bok)
      it.base = bv;
    else if (fixedOK)
      it.base = fixed;
    else
      it.base = row ? contentWidth(c, true) : naturalHeight(c, it.cross, availH);
    float ref = finite(mainAvail) ? mainAvail : -1;
    auto [mx, mxok] = (row ? c->ls.maxW : c->ls.maxH).upper(ref);
    it.maxMain = mxok ? mx : kUnbounded;
    auto [mn, mnok] = (row ? c->ls.minW : c->ls.minH).lower(ref);
    // Without a set minimum, an item is kept from shrinking below its content, unless it scrolls
    // or clips on that axis. In a column, items that grow get no content minimum either.
    if (mnok) {
      it.minMain = mn;
    } else if (!row) {
      if (!(c->flags & (flagScrollY | flagClipY)) && c->ls.grow == 0) {
        it.minMain = std::min(heightAt(c, it.cross, kUnbounded), it.maxMain);
        if (fixedOK) it.minMain = std::min(it.minMain, fixed);
      }
    } else if (!(c->flags & (flagScrollX | flagClipX))) {
      it.minMain = std::min(intrinsic(c, false), it.maxMain);
      // A set size lowers the content minimum: content needing 80 in an item of width 50 gives a
      // minimum of 50.
      if (fixedOK) it.minMain = std::min(it.minMain, fixed);
    }
    it.pad = row ? padBorderX(c) : padBorderY(c);
    // Padding and border are a floor for all three sizes, even the maximum: a maximum of 10 with
    // 16 of padding becomes 16.
    it.base = std::max(it.base, it.pad);
    it.minMain = std::max(it.minMain, it.pad);
    it.maxMain = std::max(it.maxMain, it.pad);
    it.hyp = std::max(it.minMain, std::min(it.base, it.maxMain));
    // One child that asks for the baseline itself is enough to run step 5.
    if (c->ls.self == AlignBaseline) needBase = true;
    S.items.push_back(it);
  }
  const size_t i1 = S.items.size();

  // Step 2: lines.
  if (i1 > i0) {
    flexLine cur;
    cur.start = int64_t(i0);
    for (size_t k = i0; k < i1; k++) {
      flexItem& it = S.items[k];
      float outer = it.hyp + it.marginMain;
      // A line takes at least one item, however wide. With 100 available, a gap of 10 and items of
      // 40, two fit at 90, and the third would make 140 and starts a new line.
      if (wrap && finite(mainAvail) && int64_t(k) > cur.start && cur.main + gapMain + outer > mainAvail) {
        cur.end = int64_t(k);
        S.lines.push_back(cur);
        cur = flexLine{};
        cur.start = int64_t(k);
      } else if (int64_t(k) > cur.start) {
        cur.main += gapMain;
      }
      cur.main += outer;
      it.line = int32_t(S.lines.size() - l0);
    }
    cur.end = int64_t(i1);
    S.lines.push_back(cur);
  }
  const size_t l1 = S.lines.size(), nlines = l1 - l0;

  // Step 3: flexing; step 4: cross sizes.
  for (size_t li = l0; li < l1; li++) {
    size_t from = size_t(S.lines[li].start), to = size_t(S.lines[li].end);
    float k = float(to - from);
    for (size_t i = from; i < to; i++) S.items[i].main = S.items[i].hyp;
    if (finite(mainAvail)) {
      // Gaps do not flex, so they are taken out before sharing and added back to the line's length
      // afterwards.
      float space = mainAvail - gapMain * (k - 1);
      bool growing = S.lines[li].main - gapMain * (k - 1) < space;
      resolveFlexible(S.items, from, to, growing, space);
      float m = gapMain * (k - 1);
      for (size_t i = from; i < to; i++) m += S.items[i].main + S.items[i].marginMain;
      S.lines[li].main = m;
    }
    for (size_t i = from; i < to; i++) {
      if (!S.items[i].crossKnown) {
        // A row item's height can depend on its width, so it is measured after flexing. The items
        // are indexed afresh after the call because a nested pass may have moved the vector.
        float cr = heightAt(S.items[i].e, S.items[i].main, availH);
        S.items[i].cross = cr;
        S.items[i].crossKnown = true;
      }
      S.lines[li].cross = std::max(S.lines[li].cross, S.items[i].cross + S.items[i].marginCr);
    }
  }

  // Step 5: baselines.
  if (needBase) {
    for (size_t li = l0; li < l1; li++) {
      float above = 0, below = 0;
      bool any = false;
      for (size_t i = size_t(S.lines[li].start); i < size_t(S.lines[li].end); i++) {
        node* c = S.items[i].e;
        if (!byBaseline(c, A, e)) continue;
        float b;
        if (!row) {
          // Column items line up on their left edges. In right-to-left text the cross axis is
          // measured from the right, so that edge lies at the right margin plus the item's width.
          b = rtl(e) ? solid(c->ls.margin[1]) + S.items[i].cross : solid(c->ls.margin[3]);
        } else {
          // The baseline is known only once the child's content is placed. The size is final by
          // now, since an item aligned by baseline is never stretched, and laidOut saves a second
          // layout when placing.
          layoutBox(c, S.items[i].main, S.items[i].cross);
          S.items[i].laidOut = true;
          auto [ok, bl] = boxBaseline(c);
          // A child without a baseline sits on its bottom edge.
          b = (ok ? bl : S.items[i].cross) + solid(c->ls.margin[0]);
        }
        flexItem& it = S.items[i];
        it.baseline = b;
        it.byBase = true;
        any = true;
        above = std::max(above, b);
        // Boxes of height 24 with baseline 20 and height 30 with baseline 12 reach 20 above and 18
        // below the shared line, so the line needs 38, more than either box.
        below = std::max(below, it.marginCr + it.cross - b);
      }
      if (any) {
        S.lines[li].baseline = above;
        S.lines[li].cross = std::max(S.lines[li].cross, above + below);
      }
    }
  }

  // Step 6: a single line fills a bounded cross axis; step 7: total cross.
  if (nlines == 1 && finite(crossAvail) && !wrap) S.lines[l0].cross = crossAvail;
  float total = nlines > 1 ? gapCross * float(nlines - 1) : 0;
  for (size_t li = l0; li < l1; li++) total += S.lines[li].cross;

  // Step 8: distributing the lines.
  float lstart = 0, lbetween = 0;
  Align ac = e->ls.alignContent;
  if (ac != AlignUnset && finite(crossAvail) && nlines > 0 && (wrap || nlines >= 2)) {
    float free = crossAvail - total, n = float(nlines);
    if (ac == AlignStretch) {
      if (free > 0) {
        for (size_t li = l0; li < l1; li++) S.lines[li].cross += free / n;
        total = crossAvail;
      }
    } else {
      // Center and end use the negative remainder, so overflow spills to both sides or past the
      // start; the spacing modes treat it as 0. With 100 free and two lines, space-around gives 50
      // between and 25 at the start.
      float f = std::max(free, 0.0f);
      switch (ac) {
        case AlignCenter:
          lstart = free < 0 ? free / 2 : f / 2;
          break;
        case AlignEnd:
          lstart = free < 0 ? free : f;
          break;
        case AlignSpaceBetween:
          if (nlines >= 2) lbetween = f / (n - 1);
          break;
        case AlignSpaceAround:
          lbetween = f / n;
          lstart = lbetween / 2;
          break;
        case AlignSpaceEvenly:
          lstart = lbetween = f / (n + 1);
          break;
        default:
          break;
      }
    }
  }

  // Step 9: stretching.
  for (size_t li = l0; li < l1; li++)
    for (size_t i = size_t(S.lines[li].start); i < size_t(S.lines[li].end); i++) {
      flexItem& it = S.items[i];
      if (!it.stretch) continue;
      float lc = S.lines[li].cross - it.marginCr;
      // Clamping again keeps the item's minimum and maximum in force, so it may end up smaller or
      // larger than its line.
      it.cross = row ? clampH(it.e, lc, availH) : clampW(it.e, lc, availW);
    }

  // Step 10: result.
  float longest = 0;
  for (size_t li = l0; li < l1; li++) longest = std::max(longest, S.lines[li].main);
  std::pair<float, float> result = row ? std::pair{longest, total} : std::pair{total, longest};
  // A measuring call stops here, before any child's position is set.
  if (!place) return result;

  // Step 11: placing.
  const bool revMain = (row && rtl(e)) != e->ls.reverse;
  // Two reversals cancel out: a wrap-reversed column in right-to-left text runs its lines from
  // left to right again.
  const bool revCross = (!row && rtl(e)) != e->ls.wrapReverse;
  const float mA = finite(mainAvail) ? mainAvail : longest;
  const float cA = finite(crossAvail) ? crossAvail : total;
  // Positions are worked out from the leading side and mirrored at the end, so a reversed axis
  // swaps which margin counts as leading.
  size_t mLead = row ? 3 : 0, mTrail = row ? 1 : 2, cLead = row ? 0 : 3, cTrail = row ? 2 : 1;
  if (revMain) std::swap(mLead, mTrail);
  if (revCross) std::swap(cLead, cTrail);
  const float ox = e->ls.pad[3] + e->ls.border[3], oy = e->ls.border[0] + e->ls.pad[0];
  float lineCursor = lstart;
  for (size_t li = l0; li < l1; li++) {
    size_t from = size_t(S.lines[li].start), to = size_t(S.lines[li].end);
    float k = float(to - from);
    // A line that is too long has no free space to hand out, so it starts at the leading edge
    // whatever the justification.
    float free = std::max(mA - S.lines[li].main, 0.0f);
    int autos = 0;
    for (size_t i = from; i < to; i++) {
      const auto& m = S.items[i].e->ls.margin;
      autos += isAuto(m[mLead]) + isAuto(m[mTrail]);
    }
    float start = 0, between = 0, share = 0;
    switch (e->ls.justify) {
      case AlignCenter:
        start = free / 2;
        break;
      case AlignEnd:
        start = free;
        break;
      case AlignSpaceBetween:
        if (k >= 2) between = free / (k - 1);
        break;
      case AlignSpaceAround:
        between = free / k;
        start = between / 2;
        break;
      case AlignSpaceEvenly:
        start = between = free / (k + 1);
        break;
      default:
        break;
    }
    // Auto margins take all the free space before justification: 60 free with two auto margins
    // gives 30 each.
    if (autos >= 1) {
      share = free / float(autos);
      start = between = 0;
    }
    float cursor = start;
    // Copied, as is the item below, because laying out a child can run a nested pass that moves
    // both vectors.
    const float lineCross = S.lines[li].cross, lineBase = S.lines[li].baseline;
    for (size_t i = from; i < to; i++) {
      const flexItem it = S.items[i];
      node* c = it.e;
      const auto& m = c->ls.margin;
      float lead = isAuto(m[mLead]) ? share : m[mLead];
      float trail = isAuto(m[mTrail]) ? share : m[mTrail];
      float mainPos = cursor + lead;
      // Mirrors the position within the available length: an item of 100 at 0 in 300 lands at 200.
      if (revMain) mainPos = mA - mainPos - it.main;
      float crossFree = lineCross - it.cross - it.marginCr;
      bool al = isAuto(m[cLead]), at = isAuto(m[cTrail]);
      float off = 0;
      // Two auto margins center the item and a leading one pushes it to the far edge. A trailing
      // one alone leaves it at the near edge and overrides the alignment.
      if (al && at) {
        off = std::max(crossFree, 0.0f) / 2;
      } else if (al) {
        off = std::max(crossFree, 0.0f);
      } else if (!at) {
        if (it.byBase) {
          off = lineBase - it.baseline;
        } else {
          Align s = c->ls.self == AlignUnset ? A : c->ls.self;
          // The free space may be negative here, so a centered item that is too large overflows
          // both edges equally.
          off = s == AlignCenter ? crossFree / 2 : s == AlignEnd ? crossFree : 0;
        }
      }
      float crossPos = lineCursor + off + solid(m[cLead]);
      if (revCross) crossPos = cA - crossPos - it.cross;
      c->x = (row ? mainPos : crossPos) + ox;
      c->y = (row ? crossPos : mainPos) + oy;
      if (!(row && it.laidOut)) {
        if (row)
          layoutBox(c, it.main, it.cross);
        else
          layoutBox(c, it.cross, it.main);
      }
      // Added after placement and left out of the cursor, so an offset item does not push its
      // siblings.
      auto [dx, dy] = relative(c, availW, availH);
      c->x += dx;
      c->y += dy;
      cursor += lead + it.main + trail + gapMain + between;
    }
    lineCursor += lineCross + gapCross + lbetween;
  }
  return result;
}

// ---- absolute and anchored placement ----

namespace {

std::pair<float, float> anchorPoint(Anchor anchor, bool rightToLeft) {
  int a = int(anchor);
  // The first nine anchors form a grid, row by row: 4 is the center and 8 the bottom right corner.
  if (a < 9) return {float(a % 3) * 0.5f, float(a / 3) * 0.5f};
  int i = a - 9;
  bool start = i < 3;
  float fy = float(i % 3) * 0.5f;
  // The other six are start and end anchors, which swap sides in right-to-left text, each with
  // top, middle and bottom.
  return {start != rightToLeft ? 0.0f : 1.0f, fy};
}

struct fractions {
  float tfx, tfy, sfx, sfy;
};

fractions attachFractions(const node* c) {
  // attach packs both anchors as target * 15 + own + 1, which leaves 0 for an element that is not
  // attached: 24 means target anchor 1 and own anchor 8.
  int v = c->attach - 1;
  auto [tfx, tfy] = anchorPoint(Anchor(v / 15), rtl(c));
  auto [sfx, sfy] = anchorPoint(Anchor(v % 15), rtl(c));
  return {tfx, tfy, sfx, sfy};
}

float edgeOf(const node* c) {
  const nodePaint* p = c->paintOf();
  return p && p->edgeMarginSet ? p->edgeMargin : 4.0f;
}

float over(float p, float s, float W, float edge) {
  // Adds the overhang at both ends: position -10 with size 50 in a window of 100 and an edge of 4
  // overhangs by 14.
  return std::max(0.0f, edge - p) + std::max(0.0f, p + s - (W - edge));
}

}  // namespace

// One axis of an anchored element: its position and whether it flipped.
std::pair<float, bool> alongTarget(float t, float ts, float tf, float sf, float s, float m, float W, float edge) {
  // A target at 80 of size 20, with an element of 50 after it in a window of 120 and an edge of 4,
  // gives position 100 and an overhang of 34. The flipped position, 30, has none and is taken.
  float pos = t + ts * tf - s * sf + m;
  bool flip = false;
  if (over(pos, s, W, edge) > 0) {
    float alt = t + ts * (1 - tf) - s * (1 - sf) - m;
    // The flip must be a strict improvement, so on a tie the element stays on the side it asked
    // for.
    if (over(alt, s, W, edge) < over(pos, s, W, edge)) {
      pos = alt;
      flip = true;
    }
  }
  bool beside = (tf == 1 && sf == 0) || (tf == 0 && sf == 1);
  // An element beside its target is not slid, since that could cover the target. Others are moved
  // into the window, and one that is too large keeps its near edge in view.
  if (!beside && over(pos, s, W, edge) > 0) pos = std::max(edge, std::min(pos, W - edge - s));
  return {pos, flip};
}

namespace {

std::pair<float, float> attachedAt(node* c, node* e, Rect t, float cbW, float cbH, float w, float h) {
  fractions f = attachFractions(c);
  float edge = edgeOf(c);
  float W = e->c ? e->c->w : 0, H = e->c ? e->c->h : 0;
  const auto& m = c->ls.margin;
  // Target and window share one coordinate space here. The origin of e is subtracted at the end to
  // make the result relative to the parent.
  auto [x, fx] = alongTarget(t.X, t.W, f.tfx, f.sfx, w, solid(m[3]) - solid(m[1]), W, edge);
  auto [y, fy] = alongTarget(t.Y, t.H, f.tfy, f.sfy, h, solid(m[0]) - solid(m[2]), H, edge);
  c->placed = flipped(c->attach, fx, fy);
  c->flips = uint8_t((fx ? 1 : 0) | (fy ? 2 : 0));
  if (c->st && liveEngine(c)) {
    c->st->placed = c->placed;
    c->st->asked = c->attach;
  }
  if (c->originAttached) {
    nodeGeom& g = c->sideFor<nodeGeom>();
    // The transform origin follows a flip, so that it stays at the end next to the target.
    g.originX = fx ? 1 - f.sfx : f.sfx;
    g.originY = fy ? 1 - f.sfy : f.sfy;
    g.originSet = true;
  }
  // Insets are added after the flip and slide decisions, so they can move the element past the
  // window's edge margin.
  auto [dx, dy] = relative(c, cbW, cbH);
  auto [ex, ey] = laidOutOrigin(e);
  return {x + dx - ex, y + dy - ey};
}

bool hiddenChain(const node* n) {
  for (; n; n = n->parent)
    if (n->hidden) return true;
  return false;
}

void attachToParent(node* c, node* e, float cbW, float cbH) {
  auto [wv, wok] = resolveLength(c->ls.width, cbW);
  float w = wok ? clampW(c, wv, cbW) : fitWidth(c, cbW, cbW);
  auto [hv, hok] = resolveLength(c->ls.height, cbH);
  float h = hok ? clampH(c, hv, cbH) : heightAt(c, w, cbH);
  fractions f = attachFractions(c);
  auto [dx, dy] = relative(c, cbW, cbH);
  // Placed within the parent's padding box with neither flip nor slide: a centered child of 80 in
  // 200 lands at 60 plus the left border.
  c->x = dx + e->ls.border[3] + f.tfx * cbW - f.sfx * w;
  c->y = dy + e->ls.border[0] + f.tfy * cbH - f.sfy * h;
  layoutBox(c, w, h);
}

void attachToTarget(node* c, node* e, float cbW, float cbH) {
  auto [wv, wok] = resolveLength(c->ls.width, cbW);
  float w = wok ? clampW(c, wv, cbW) : fitWidth(c, cbW, cbW);
  auto [hv, hok] = resolveLength(c->ls.height, cbH);
  float h = hok ? clampH(c, hv, cbH) : clampH(c, naturalHeight(c, w, cbH), cbH);
  Rect t = laidOutVisualBox(c->popover);
  if (scrollsY(c)) {
    float edge = edgeOf(c), H = e->c ? e->c->h : 0;
    float mY = marginY(c);
    // A scrolling element is cut to the room it has, so that its content scrolls instead of
    // leaving the window.
    float room = H - 2 * edge - mY;
    fractions f = attachFractions(c);
    if ((f.tfy == 1 && f.sfy == 0) || (f.tfy == 0 && f.sfy == 1))
      room = std::max(t.Y, H - (t.Y + t.H)) - edge - mY;
    // Above or below its target, the room is the larger of the two sides, since the placement may
    // flip. In a window of 600 with a target from 400 to 430 and an edge of 4 it is 396.
    h = std::min(h, std::max(room, 0.0f));
  }
  auto [x, y] = attachedAt(c, e, t, cbW, cbH, w, h);
  c->x = x;
  c->y = y;
  // Laid out only after the height is capped, so the content sees the final viewport.
  layoutBox(c, w, h);
}

}  // namespace

void layoutAbsolute(node* e) {
  if (!e->ls.absoluteChild) return;
  // Absolute children are placed in the padding box; the borders are left out here and added back
  // to the position.
  const float cbW = e->w - e->ls.border[1] - e->ls.border[3];
  const float cbH = e->h - e->ls.border[0] - e->ls.border[2];
  for (node* c = e->first; c; c = c->next) {
    if (!(c->flags & flagAbsolute) || c->hidden) continue;
    if (c->attach) {
      if (c->popover) {
        if (hiddenChain(c->popover)) {
          // A popover whose target is hidden, by itself or through an ancestor, is hidden too, as
          // there is nothing to attach it to.
          c->hidden = true;
          continue;
        }
        attachToTarget(c, e, cbW, cbH);
      } else {
        attachToParent(c, e, cbW, cbH);
      }
      continue;
    }
    const float bw = cbW, bh = cbH;
    const auto& in = c->ls.inset;
    auto [t, tok] = resolveLength(in[0], bh);
    auto [r, rok] = resolveLength(in[1], bw);
    auto [b, bok] = resolveLength(in[2], bh);
    auto [l, lok] = resolveLength(in[3], bw);
    float w, h;
    // A set width wins, two opposite insets stretch the box between them, and otherwise it fits
    // its content. Left 20 and right 30 in 300 give 250. Height follows the same order.
    if (auto [wv, wok] = resolveLength(c->ls.width, bw); wok)
      w = clampW(c, wv, bw);
    else if (lok && rok)
      w = clampW(c, bw - l - r - marginX(c), bw);
    else
      w = fitWidth(c, bw - marginX(c), bw);
    if (auto [hv, hok] = resolveLength(c->ls.height, bh); hok)
      h = clampH(c, hv, bh);
    else if (tok && bok)
      h = clampH(c, bh - t - b - marginY(c), bh);
    else
      h = heightAt(c, w, bh);
    const auto& m = c->ls.margin;
    float x, y;
    // An unresolved inset reads as 0, so the same base also serves a child with no insets.
    float base = solid(m[3]) + l;
    if (lok && rok) {
      float free = bw - l - r - w - marginX(c);
      bool la = isAuto(m[3]), ra = isAuto(m[1]);
      // With both insets fixed, auto margins take what is left over. Without them the box keeps to
      // the left inset, or to the right one in right-to-left text.
      x = la && ra ? base + std::max(free, 0.0f) / 2 : la ? base + std::max(free, 0.0f) : ra ? base : rtl(c) ? base + free : base;
    } else if (lok) {
      x = base;
    } else if (rok || rtl(c)) {
      // Right-to-left children with neither inset also come here; r is then 0, which puts them at
      // the right edge.
      x = bw - r - w - solid(m[1]);
    } else {
      x = base;
    }
    base = solid(m[0]) + t;
    if (tok && bok) {
      float free = bh - t - b - h - marginY(c);
      bool ta = isAuto(m[0]), ba = isAuto(m[2]);
      y = ta && ba ? base + std::max(free, 0.0f) / 2 : ta ? base + std::max(free, 0.0f) : base;
    } else if (bok) {
      y = bh - b - h - solid(m[2]);
    } else {
      y = base;
    }
    c->x = x + e->ls.border[3];
    c->y = y + e->ls.border[0];
    layoutBox(c, w, h);
  }
}

void reattach(node* e) {
  const float cbW = e->w - e->ls.border[1] - e->ls.border[3];
  const float cbH = e->h - e->ls.border[0] - e->ls.border[2];
  for (node* c = e->first; c; c = c->next) {
    if (!c->popover || !c->attach || !(c->flags & flagAbsolute) || c->hidden) continue;
    // Keeps the size from the earlier layout and recomputes only the position, so nothing is laid
    // out again.
    auto [x, y] = attachedAt(c, e, laidOutVisualBox(c->popover), cbW, cbH, c->w, c->h);
    c->x = x;
    c->y = y;
  }
}

// ---- positions ----

namespace {

// How far the children of p are shifted by its scrolling and by the element
// it follows horizontally.
std::pair<float, float> childShift(const node* p) {
  float sx = 0, sy = 0;
  const nodeGeom* g = p->sideOf<nodeGeom>();
  if (g && g->followX && g->followX->st) {
    float off = float(g->followX->st->scrollX);
    // A followed element's scroll offset counts from its right edge in right-to-left text, hence
    // the opposite sign.
    sx += rtl(g->followX) ? -off : off;
  }
  if (p->st && (p->flags & (flagScrollX | flagScrollY))) {
    float maxX = scrollsX(p) ? std::max(0.0f, float(p->contentW) - p->w) : 0;
    float ox = float(p->st->scrollX);
    // In right-to-left text offset 0 shows the right end: content of 500 in 300 is shifted by 200
    // at offset 0 and by 0 at offset 200.
    if (scrollsX(p)) sx += rtl(p) ? maxX - ox : ox;
    if (scrollsY(p)) sy += float(p->st->scrollY - (g ? g->scrollBase : 0));
  }
  return {sx, sy};
}

}  // namespace

// Leaves out only e's own sticky shift; its parent's origin already includes those further up.
std::pair<float, float> unstuckOrigin(const node* e) {
  if (!e->parent) return {e->x, e->y};
  auto [x, y] = laidOutOrigin(e->parent);
  x += e->x;
  y += e->y;
  // Absolute children do not move with their parent's scrolling.
  if (!(e->flags & flagAbsolute)) {
    auto [sx, sy] = childShift(e->parent);
    x -= sx;
    y -= sy;
  }
  return {x, y};
}

// For positions before placeTree, which folds the scroll shifts into x and y; after it they would
// be subtracted twice. The recursive path is taken only when something on the way up is sticky.
std::pair<float, float> laidOutOrigin(const node* e) {
  bool stuck = false;
  for (const node* n = e; n && !stuck; n = n->parent)
    stuck = n->ls.sticky && !(n->flags & flagAbsolute) && n->parent && n->parent->ls.kind != kindText;
  if (stuck) {
    // Sticky elements on the way are where they will be drawn.
    auto [x, y] = unstuckOrigin(e);
    if (e->ls.sticky && !(e->flags & flagAbsolute) && e->parent && e->parent->ls.kind != kindText) {
      auto [dx, dy] = e->stickyShift(laidOutOrigin, x, y);
      x += dx;
      y += dy;
    }
    return {x, y};
  }
  float x = 0, y = 0;
  for (const node* n = e; n; n = n->parent) {
    x += n->x;
    y += n->y;
    if (n->parent && !(n->flags & flagAbsolute)) {
      auto [sx, sy] = childShift(n->parent);
      x -= sx;
      y -= sy;
    }
  }
  return {x, y};
}

Rect laidOutBox(const node* e) {
  auto [x, y] = laidOutOrigin(e);
  return {x, y, e->w, e->h};
}

// Unlike laidOutBox, this applies the transforms on the way down, so a popover attaches to its
// target where the transforms put it.
Rect laidOutVisualBox(const node* e) {
  // The chain from the root (or overlay root) down to e, composed in order.
  thread_local std::vector<const node*> chain;
  chain.clear();
  for (const node* n = e; n; n = n->parent) {
    chain.push_back(n);
    // The walk ends at the overlay root, even if that has a parent.
    if (n->id == kOverlayID) break;
  }
  scene::Affine w;
  for (size_t i = chain.size(); i-- > 0;) {
    const node* n = chain[i];
    float px = n->x, py = n->y;
    if (n->parent && i + 1 < chain.size() && !(n->flags & flagAbsolute)) {
      auto [sx, sy] = childShift(n->parent);
      px -= sx;
      py -= sy;
    }
    scene::Affine t = n->transformAt(px, py);
    w = i + 1 < chain.size() ? w.Mul(t) : t;
  }
  return transformRect(w, {0, 0, e->w, e->h});
}

// Must run once per layout, since it subtracts scroll shifts in place. A parent is handled before
// its children, so their ancestors are already final, and the explicit list avoids recursion.
void placeTree(node* root) {
  thread_local std::vector<node*> todo;
  todo.clear();
  todo.push_back(root);
  while (!todo.empty()) {
    node* e = todo.back();
    todo.pop_back();
    if (e->hidden || !e->first) continue;
    if (e->st && (e->flags & (flagScrollX | flagScrollY))) {
      // Comes before childShift, which reads the scroll offsets from the same state.
      adoptScroll(e);
      const nodeGeom* g = e->sideOf<nodeGeom>();
      if (geomInstalled(e).snap && ((g && g->snap != SnapNone) || e->st->snap)) placeSnaps(e);
      publishScroll(e);
    } else if (e->st && e->st->snap) {
      // An element that no longer scrolls drops the snap state it had.
      e->st->snap.reset();
    }
    auto [sx, sy] = childShift(e);
    for (node* c = e->first; c; c = c->next) {
      if (!(c->flags & flagAbsolute)) {
        c->x -= sx;
        c->y -= sy;
      }
      // Bit 4 of lay leaves out the subtree, but the child itself has already been shifted.
      if (!(c->lay & 4)) todo.push_back(c);
    }
    if (e->ls.kind != kindText)
      for (node* c = e->first; c; c = c->next)
        if (c->ls.sticky && !(c->flags & flagAbsolute)) {
          auto [ox, oy] = placedOrigin(c);
          auto [dx, dy] = c->stickyShift(placedOrigin, ox, oy);
          c->x += dx;
          c->y += dy;
        }
  }
}

// ---- the frame's pass ----

namespace {

// Deeper trees than this are laid out on a stack of their own, sized by
// the depth, so that nesting never overflows the thread's stack.
constexpr int kShallow = 200;
// Bytes of stack per tree level. A depth of 1000 takes 16,384,000 bytes, plus the fixed megabyte
// added in runDeepRaw.
constexpr size_t kPerLevel = 16 * 1024;

}  // namespace

// Walks with a list of its own, because recursion here could itself overflow on the trees it is
// meant to detect. The root counts as 1 and hidden nodes are included.
int treeDepth(const node* root) {
  int deepest = 0;
  thread_local std::vector<std::pair<const node*, int>> todo;
  todo.clear();
  todo.push_back({root, 1});
  while (!todo.empty()) {
    auto [n, d] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, d);
    for (const node* c = n->first; c; c = c->next) todo.push_back({c, d + 1});
  }
  return deepest;
}

namespace {

// The sanitizers follow the switch to the layout stack and back: without
// being told they take the other stack for a corrupted one.
struct deepCall {
  void (*fn)(void*);
  void* arg;
  ucontext_t back;
  const void* callerBottom = nullptr;
  size_t callerSize = 0;
  void* callerFiber = nullptr;
  // What fn threw, thrown again on the caller's stack: an exception cannot
  // unwind past the start of this one.
  std::exception_ptr thrown = nullptr;
};
// Hands the call to trampoline, which takes no arguments. While set, it also tells runDeepRaw that
// the thread is already on a layout stack.
thread_local deepCall* running = nullptr;

// Leaves by jumping back to the caller, never by returning. ThreadSanitizer
// keeps a stack of calls per fiber, and a return after the switch back
// would pop the caller's: each deep pass would take one frame off it, until
// it ran out and the runtime read and wrote outside it.
[[noreturn]] void trampoline() {
  deepCall* d = running;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(nullptr, &d->callerBottom, &d->callerSize);
#endif
  try {
    d->fn(d->arg);
  } catch (...) {
    d->thrown = std::current_exception();
  }
#if defined(__SANITIZE_ADDRESS__)
  // This stack is left for good: nothing of it is saved.
  __sanitizer_start_switch_fiber(nullptr, d->callerBottom, d->callerSize);
#endif
#if defined(__SANITIZE_THREAD__)
  __tsan_switch_to_fiber(d->callerFiber, 0);
#endif
  // Resumes runDeepRaw just after its swapcontext; the line below is reached only if the jump
  // fails.
  setcontext(&d->back);
  std::abort();
}

}  // namespace

void runDeepRaw(int depth, void (*fn)(void*), void* arg) {
  // Already on a stack sized for this tree: nested passes stay on it.
  if (depth <= kShallow || running) {
    fn(arg);
    return;
  }
  size_t size = size_t(depth) * kPerLevel + (1 << 20);
  // Pages are backed by memory only once touched, so a generous size costs little when the tree
  // needs less.
  void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) {
    // Without a new stack, the pass runs on the current one.
    fn(arg);
    return;
  }
  // The lowest page stays unmapped for access, so a stack that still runs
  // out faults instead of writing over its neighbour.
  mprotect(stack, 4096, PROT_NONE);
  deepCall d{fn, arg, {}};
  ucontext_t ctx;
  getcontext(&ctx);
  ctx.uc_stack.ss_sp = stack;
  ctx.uc_stack.ss_size = size;
  // No successor context is needed, because trampoline jumps back by itself.
  ctx.uc_link = nullptr;
  makecontext(&ctx, trampoline, 0);
  deepCall* outer = running;
  running = &d;
#if defined(__SANITIZE_THREAD__)
  d.callerFiber = __tsan_get_current_fiber();
  void* fiber = __tsan_create_fiber(0);
  __tsan_switch_to_fiber(fiber, 0);
#endif
#if defined(__SANITIZE_ADDRESS__)
  void* saved = nullptr;
  __sanitizer_start_switch_fiber(&saved, stack, size);
#endif
  swapcontext(&d.back, &ctx);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(saved, nullptr, nullptr);
#endif
#if defined(__SANITIZE_THREAD__)
  __tsan_destroy_fiber(fiber);
#endif
  // Cleared and unmapped before rethrowing, so a failed pass neither leaks its stack nor makes the
  // next one look nested.
  running = outer;
  munmap(stack, size);
  if (d.thrown) std::rethrow_exception(d.thrown);
}

void engine::layoutTree(node* root, float w, float hh) {
  consumed = false;
  builtBeforeLayout = nbuilt;
  root->x = root->y = 0;
  // Marks from an earlier epoch are stale and made again. They serve one pass, so the flag is
  // cleared right after.
  if (!lay.marked || lay.markedEpoch != epoch) markTree(root);
  lay.marked = false;
  int depth = lay.depth;
  runDeep(depth, [&] {
    layoutBox(root, w, hh);
    // Targets have moved to their final places only now, so anchored overlay children are
    // positioned once more.
    if (c.overlay) reattach(c.overlay);
    revealAll(*this, root);
    settleLate(root, true);
    animateLayout(*this, root, w, hh);
    settleLate(root, false);
    // Comes after the steps that read positions without scroll shifts, such as reattach.
    placeTree(root);
    if (motion.matches) motion.matches->move();
  });
}

// Rows built during layout ran their row functions outside the build passes.
// The input steps they registered run as at a pass's end, their one-pass
// input is then dropped as a pass's end drops it, and input they took is
// noted for the frame, which builds once more to show it. An overlay root
// that a late row made first (its popover, say) was not in the tree yet: it
// joins the root and is laid out over the window.
void engine::settleLate(node* root, bool overlayToo) {
  if (!late) return;
  // Cleared first, so the second call in layoutTree acts only if rows were built since.
  late = false;
  finalizeInputs(false);
  input.forget(*this, builtBeforeLayout);
  // Moves the mark forward, so a second call counts only what was built after this one.
  builtBeforeLayout = nbuilt;
  if (consumed) lateTook = true;
  // Only the first call may add the overlay, while placeTree is still to come, and the parent
  // check keeps it from being added twice.
  if (overlayToo && c.overlay && !c.overlay->parent) {
    root->add(c.overlay);
    layoutAbsolute(root);
  }
}

}  // namespace ruvo::ui
