/*
 * Compares a scene with the remembered one and gives the pixel rectangles to draw again. Diff
 * trims equal ops from both ends and pairs up the middle, or, for a scene that follows the
 * remembered one, looks only at remade and watched ops. It leaves the new frame's bounds, notes
 * and clip flags in next_, notes2_, encloses2_ and watch2_, and Remember swaps these with the kept
 * ones. Hence the order is Diff, then AddBackdrops, which reads next_, then Remember with the same
 * scene. Match and Follow translate op indices using what the last Diff found.
 */
#include "ruvo/internal/scene/differ.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ruvo::scene {

namespace {

// Rounds outward after widening by g, so partly covered pixels are included: X = 1.5, W = 3 and g
// = 1 give 0 to 6. The swaps keep the corners ordered when a negative size turns the rectangle
// round.
IntRect intBounds(const Rect& r, float g) {
  int64_t x0 = FloorInt(r.X - g), y0 = FloorInt(r.Y - g);
  int64_t x1 = CeilInt(r.X + r.W + g), y1 = CeilInt(r.Y + r.H + g);
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  return IntRect::Of(x0, y0, x1, y1);
}

Rect grow(const Rect& r, float e) { return {r.X - e, r.Y - e, r.W + 2 * e, r.H + 2 * e}; }

Rect joinRect(const Rect& a, const Rect& b) {
  float x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  float x1 = std::max(a.X + a.W, b.X + b.W), y1 = std::max(a.Y + a.H, b.Y + b.H);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Equal in every field except Start, End, Stops and Wide, and except the
// animation phase of spinners and pulses.
bool sameRecord(const Op& a, const Op& b) {
  bool phase = (a.Kind == KindSpinner && b.Kind == KindSpinner) ||
               (a.Kind == KindPulse && b.Kind == KindPulse);
  if (a.Kind != b.Kind || !(a.Rect == b.Rect) || !(a.Transform == b.Transform) ||
      a.Radii != b.Radii || a.Continuous != b.Continuous || !(a.Color == b.Color) ||
      a.Paint != b.Paint || !(a.Color2 == b.Color2))
    return false;
  // Gradient[0] is the phase that spinners and pulses skip, so an advance of it alone damages
  // nothing here.
  for (size_t k = phase ? 1 : 0; k < 4; k++)
    if (a.Gradient[k] != b.Gradient[k]) return false;
  return a.Border == b.Border && a.BorderColor == b.BorderColor && a.Dashed == b.Dashed &&
         a.BorderPaint == b.BorderPaint && a.Inset == b.Inset && a.Blur == b.Blur &&
         a.Cast == b.Cast && a.CastRadii == b.CastRadii && a.Image == b.Image && a.Src == b.Src &&
         a.Grayscale == b.Grayscale && a.Pixelated == b.Pixelated && a.Opacity == b.Opacity;
}

bool sameStops(std::span<const Stop> la, std::span<const Stop> lb, std::array<int32_t, 2> a,
               std::array<int32_t, 2> b) {
  // Taken in 64 bits so that extreme indices cannot overflow the subtraction. Only length and
  // contents count: stops 4 to 7 of one list can equal stops 9 to 12 of the other.
  int64_t na = int64_t(a[1]) - a[0], nb = int64_t(b[1]) - b[0];
  if (na != nb) return false;
  // Two empty or reversed ranges of the same length are equal without a look at their positions.
  if (na <= 0) return true;
  if (a[0] < 0 || a[1] > int64_t(la.size()) || b[0] < 0 || b[1] > int64_t(lb.size())) return false;
  for (int64_t k = 0; k < na; k++)
    if (!(la[size_t(a[0] + k)] == lb[size_t(b[0] + k)])) return false;
  return true;
}

// The glyphs [start, end) of a list, or (nothing, false) for a range outside it.
std::pair<std::span<const Glyph>, bool> glyphRange(std::span<const Glyph> gs, int32_t start,
                                                   int32_t end) {
  if (start < 0 || end < start || int64_t(end) > int64_t(gs.size())) return {{}, false};
  return {gs.subspan(size_t(start), size_t(end - start)), true};
}

}  // namespace

// Adds r to the first rectangle within 8 pixels, else as a new entry, and keeps the list shorter
// than MaxRects. One ending at x = 10 takes in one starting at 17 if their rows are near too. The
// grown rectangle is not checked against the rest, so entries may come to overlap; AddBackdrops
// joins those itself.
void Differ::addRect(std::vector<IntRect>& list, const IntRect& r) {
  if (r.Empty()) return;
  for (IntRect& k : list) {
    IntRect g = IntRect::Of(k.Min.X - 8, k.Min.Y - 8, k.Max.X + 8, k.Max.Y + 8);
    if (g.Overlaps(r)) {
      k = k.Union(r);
      return;
    }
  }
  list.push_back(r);
  if (list.size() < MaxRects) return;
  // One too many: the two whose union adds the fewest pixels become it,
  // and it takes in those it now comes near.
  auto area = [](const IntRect& a) { return a.Empty() ? 0 : a.Dx() * a.Dy(); };
  size_t a = 0, b = 1;
  int64_t least = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < list.size(); i++)
    for (size_t j = i + 1; j < list.size(); j++) {
      // The cost is negative for overlapping rectangles, which therefore merge first: two 10 × 10
      // squares sharing half their area cost 150 − 200 = −50, while two set 10 pixels apart in a
      // row cost 300 − 200 = 100.
      int64_t cost = area(list[i].Union(list[j])) - area(list[i]) - area(list[j]);
      if (cost < least) least = cost, a = i, b = j;
    }
  list[a] = list[a].Union(list[b]);
  list.erase(list.begin() + int64_t(b));
  // Each union can bring the rectangle near another, so the scan restarts with a new margin until
  // a pass takes nothing.
  for (bool took = true; took;) {
    took = false;
    IntRect g = IntRect::Of(list[a].Min.X - 8, list[a].Min.Y - 8, list[a].Max.X + 8, list[a].Max.Y + 8);
    for (size_t k = 0; k < list.size(); k++) {
      if (k == a || !g.Overlaps(list[k])) continue;
      list[a] = list[a].Union(list[k]);
      list.erase(list.begin() + int64_t(k));
      // Erasing an earlier entry shifts the merged one down by one place.
      if (k < a) a--;
      took = true;
      break;
    }
  }
}

// Gives the op's pixel bounds before clipping and fills the note: the atlas cells its glyphs show,
// and check when the cells alone cannot tell whether the picture changed. Bounds get Reach on each
// side, and 3 more under a set transform. Kinds not listed get empty bounds.
IntRect Differ::opRect(const Scene& s, const Op& op, opNote& note) const {
  float g = Reach + (op.Transform.Set ? 3.0f : 0.0f);
  // The atlas cells a glyph list shows.
  auto cells = [&](std::span<const Glyph> gs) {
    for (const Glyph& gl : gs) {
      IntRect cell = IntRect::Of(gl.U, gl.V, int64_t(gl.U) + gl.UW, int64_t(gl.V) + gl.VH);
      IntRect& in = gl.Colored ? note.color : note.mask;
      in = in.Union(cell);
    }
  };
  IntRect r;
  switch (op.Kind) {
    case KindFill:
    case KindImage:
    case KindHole:
    case KindSpinner:
    case KindPulse:
    case KindPushClip:
      r = intBounds(op.Transform.Bounds(op.Rect), g);
      break;
    case KindEffect: {
      r = intBounds(op.Transform.Bounds(op.Rect), g);
      // The effect cannot be looked up, so check makes the shorter comparison in diffRemade visit
      // the op as well; same then reports it as changed.
      if (op.Start < 0 || size_t(op.Start) >= s.Effects.size()) {
        note.check = true;
        break;
      }
      const EffectOp& e = s.Effects[size_t(op.Start)];
      if (!e.Masked()) break;
      auto [gs, ok] = glyphRange(s.Glyphs, e.Glyphs[0], e.Glyphs[1]);
      if (ok)
        cells(gs);
      else
        note.check = true;
      break;
    }
    case KindShadow:
      // An inset shadow is bounded by its Cast rectangle. An outer one spreads by 1.5 times the
      // blur plus 1, so a blur of 10 adds 16 on each side before g.
      if (op.Inset)
        r = intBounds(op.Transform.Bounds(op.Cast), g);
      else
        r = intBounds(op.Transform.Bounds(grow(op.Rect, 1.5f * op.Blur + 1)), g);
      break;
    case KindGlyphs: {
      // A range outside the glyph list draws nothing and has no bounds.
      auto [gs, ok] = glyphRange(s.Glyphs, op.Start, op.End);
      if (!ok) {
        note.check = true;
        break;
      }
      cells(gs);
      bool any = false;
      Rect box;
      for (const Glyph& gl : gs) {
        Rect b{gl.X, gl.Y, std::max(gl.W, float(gl.UW)), std::max(gl.H, float(gl.VH))};
        // A glyph with its own transform is bounded alone under the combined transform. The others
        // are joined in the op's space and transformed once at the end.
        if (gl.Transform.Set) {
          Affine t = op.Transform.Mul(gl.Transform);
          r = r.Union(intBounds(t.Bounds(b), Reach + (t.Set ? 3.0f : 0.0f)));
        } else {
          box = any ? joinRect(box, b) : b;
          any = true;
        }
      }
      if (any) r = r.Union(intBounds(op.Transform.Bounds(box), g));
      break;
    }
    default:
      break;
  }
  // Its picture may change under the same record.
  if (op.Image) note.check = true;
  return r;
}

// Walks the whole scene with a stack of clips and fills the new frame's clipped bounds, notes,
// watch list and enclosing-clip flags. The arrays are indexed by op, and watch2_ comes out in
// ascending order, which diffRemade relies on when it merges by position.
void Differ::opBounds(const Scene& s) {
  clips_.clear();
  pushes_.clear();
  corners_.Reset();
  size_t n = s.Ops.size();
  encloses2_.assign(n, false);
  next_.resize(n);
  notes2_.resize(n);
  watch2_.clear();
  nextReach_ = Reach;
  IntRect clip = IntRect::Of(0, 0, s.Width, s.Height);
  for (size_t i = 0; i < n; i++) {
    const Op& op = s.Ops[i];
    opNote& note = notes2_[i];
    note = {};
    IntRect r = opRect(s, op, note);
    bool reshaping = false;
    if (op.Kind == KindPushClip) {
      // The outer clip is saved before it is narrowed. A push op's note thus holds the narrowed
      // clip, and its pop's note the restored one.
      clips_.push_back(clip);
      pushes_.push_back(int64_t(i));
      clip = clip.Intersect(r);
      reshaping = corners_.Push(op) >= 0;
    } else if (op.Kind == KindPopClip) {
      // A pop without an open clip is ignored. Otherwise the three stacks shrink together.
      if (!clips_.empty()) {
        clip = clips_.back();
        clips_.pop_back();
        pushes_.pop_back();
        if (corners_.Size() > 0) corners_.Pop();
      }
    }
    if (op.Kind != KindPopClip && !reshaping) reshaping = Reshaped(s, op);
    if (reshaping) {
      size_t end = pushes_.size();
      if (op.Kind == KindPushClip && end > 0) end--;
      // Marks the open clips around a reshaping op from the inside out. It can stop at a marked
      // one because those outside it were marked in the same way: with pushes 2, 5 and 9 open the
      // first such op marks all three, and a later one inside 2 and 5 stops at 5 at once.
      for (size_t k = end; k-- > 0;) {
        size_t p = size_t(pushes_[k]);
        if (encloses2_[p]) break;
        encloses2_[p] = true;
      }
    }
    note.clip = clip;
    note.reshapes = reshaping;
    next_[i] = r.Intersect(clip);
    if (note.watched()) watch2_.push_back(int32_t(i));
  }
}

Differ::atlasChanges Differ::changesOf(const atlasMark& m, const std::shared_ptr<Atlas>& a) {
  atlasChanges c;
  if (a && m.atlas) {
    // The remembered generation and version mean nothing for another atlas object, so its log is
    // not asked.
    if (a != m.atlas) return c;
    auto [rects, all] = a->Changes(m.gen, m.version);
    c.rects = std::move(rects);
    c.known = !all;
    return c;
  }
  // An atlas that appeared or went away cannot be compared; with none on either side there is
  // simply nothing changed.
  c.known = !a && !m.atlas;
  return c;
}

// Returns the damage and whether the frames could be compared. With false the list is empty and
// does not mean that nothing changed. The returned reference is to damage_, which the next Diff
// clears.
std::pair<const std::vector<IntRect>&, bool> Differ::Diff(const Scene& s) {
  pre_ = suf_ = n_ = 0;
  synced_ = false;
  m_ = int64_t(s.Ops.size());
  compared_ = 0;
  remade_ = nullptr;
  damage_.clear();
  damage_.reserve(MaxRects);
  bool comparable = valid_ && s.Width == w_ && s.Height == h_ && s.Clear == clear_ && s.Text == text_;
  atlasChanges mask, color;
  if (comparable) {
    mask = changesOf(mask_, s.MaskAtlas);
    color = changesOf(color_, s.ColorAtlas);
    comparable = mask.known && color.known;
  }
  // diffRemade makes its refusals before it adds damage, so the full comparison below can start
  // from an empty list.
  if (comparable && diffRemade(s, mask, color)) {
    remade_ = &s;
    return {damage_, true};
  }
  // Needed even when nothing can be compared, since Remember keeps these bounds. It must also come
  // before same, which reads encloses2_.
  opBounds(s);
  if (!comparable) return {damage_, false};

  int64_t n = int64_t(ops_.size()), m = int64_t(s.Ops.size());
  int64_t pre = 0;
  while (pre < std::min(n, m) && same(s, size_t(pre), size_t(pre), mask, color)) pre++;
  int64_t suf = 0;
  // Counting only what the prefix left keeps an op out of both runs: for old A A and new A A A,
  // pre is 2 and suf is 0, leaving one added op.
  while (suf < std::min(n - pre, m - pre) &&
         same(s, size_t(n - 1 - suf), size_t(m - 1 - suf), mask, color))
    suf++;
  pre_ = pre, suf_ = suf, n_ = n, m_ = m;
  synced_ = false;
  if (n == m) {
    for (int64_t i = pre; i < n - suf; i++) {
      if (same(s, size_t(i), size_t(i), mask, color)) continue;
      // The old place must be drawn again to remove the op and the new place to show it.
      addRect(damage_, bounds_[size_t(i)]);
      addRect(damage_, next_[size_t(i)]);
    }
  } else if (!resync(s, mask, color)) {
    for (int64_t i = pre; i < n - suf; i++) addRect(damage_, bounds_[size_t(i)]);
    for (int64_t j = pre; j < m - suf; j++) addRect(damage_, next_[size_t(j)]);
  }
  return {damage_, true};
}

// Short path for a scene whose Follows names the remembered serial. It needs the same op count,
// settings that match those behind the kept bounds, and side lists no shorter than the remembered
// ones, because rememberRemade appends only their tails.
bool Differ::diffRemade(const Scene& s, const atlasChanges& mask, const atlasChanges& color) {
  const int64_t n = int64_t(ops_.size());
  if (s.Follows == 0 || s.Follows != serial_ || int64_t(s.Ops.size()) != n || notes_.size() != size_t(n) ||
      bounds_.size() != size_t(n) || !(Reach == reach_) || Wide != wideKept_ || s.Glyphs.size() < glyphs_.size() ||
      s.Stops.size() < stops_.size() || s.Effects.size() < effects_.size() || (Wide && s.Wide.size() < wide_.size()))
    return false;
  // A clip op remade, or one that reshapes the clips around it, may change
  // what every op after it draws.
  auto isClip = [](uint8_t k) { return k == KindPushClip || k == KindPopClip; };
  int64_t at = 0;
  for (const auto& [from, to] : s.Remade) {
    // Ranges must ascend without overlap and stay within the ops: 2 to 4 then 4 to 6 passes, 2 to
    // 5 then 4 to 6 does not. The single forward walks below depend on it.
    if (from < at || to < from || to > n) return false;
    for (int64_t i = from; i < to; i++)
      if (isClip(ops_[size_t(i)].Kind) || isClip(s.Ops[size_t(i)].Kind) || notes_[size_t(i)].reshapes ||
          Reshaped(s, s.Ops[size_t(i)]))
        return false;
    at = to;
  }
  // The other ops keep their bounds, clips and notes.
  next_.assign(bounds_.begin(), bounds_.end());
  notes2_.assign(notes_.begin(), notes_.end());
  encloses2_ = encloses_;
  nextReach_ = Reach;
  watch2_.clear();
  size_t w = 0;
  for (const auto& [from, to] : s.Remade) {
    // Merges two ascending lists: watched ops before the range carry over, those inside it are
    // dropped and judged anew from their remade records.
    for (; w < watch_.size() && watch_[w] < from; w++) watch2_.push_back(watch_[w]);
    while (w < watch_.size() && watch_[w] < to) w++;
    for (int32_t i = from; i < to; i++) {
      opNote note;
      IntRect r = opRect(s, s.Ops[size_t(i)], note);
      // No clip op was remade, so the clip in force at this index is still the remembered one.
      note.clip = notes_[size_t(i)].clip;
      next_[size_t(i)] = r.Intersect(note.clip);
      notes2_[size_t(i)] = note;
      if (note.watched()) watch2_.push_back(i);
    }
  }
  for (; w < watch_.size(); w++) watch2_.push_back(watch_[w]);

  // In op order, as the whole comparison damages them: the remade ops,
  // and each watched op whose picture may have changed or whose glyphs'
  // cells were written since.
  auto touched = [](const IntRect& cells, const atlasChanges& c) {
    if (cells.Empty()) return false;
    for (const IntRect& r : c.rects)
      if (cells.Overlaps(r)) return true;
    return false;
  };
  int64_t first = n, last = -1;
  auto compare = [&](int64_t i) {
    if (same(s, size_t(i), size_t(i), mask, color)) return;
    addRect(damage_, bounds_[size_t(i)]);
    addRect(damage_, next_[size_t(i)]);
    first = std::min(first, i);
    last = i;
  };
  auto watchedOp = [&](int32_t i) {
    const opNote& note = notes2_[size_t(i)];
    // The note's cells are a union and may touch a write that none of the glyphs shows. This test
    // only picks candidates, and same settles it glyph by glyph.
    if (note.check || touched(note.mask, mask) || touched(note.color, color)) compare(i);
  };
  w = 0;
  for (const auto& [from, to] : s.Remade) {
    for (; w < watch2_.size() && watch2_[w] < from; w++) watchedOp(watch2_[w]);
    while (w < watch2_.size() && watch2_[w] < to) w++;
    for (int64_t i = from; i < to; i++) compare(i);
  }
  for (; w < watch2_.size(); w++) watchedOp(watch2_[w]);
  // With n = 10 and changes at ops 3 and 6, both pre_ and suf_ become 3. If nothing differs, pre_
  // is n and suf_ is 0, so each op matches itself.
  pre_ = first;
  suf_ = last < 0 ? 0 : n - 1 - last;
  n_ = m_ = n;
  return true;
}

bool Differ::resync(const Scene& s, const atlasChanges& mask, const atlasChanges& color) {
  // The middles of both lists walked together: equal ops pair up; after
  // ops added or taken away (up to kSync in a row) the walk finds its
  // place again, and an op changed in place pairs with its new self. A
  // clip op added, taken away or paired with another kind changes what
  // every op after it draws: then the middles are damaged whole.
  const int64_t ie = n_ - suf_, je = m_ - suf_;
  auto isClip = [](uint8_t k) { return k == KindPushClip || k == KindPopClip; };
  // Indexed from pre_ in the new list; −1 marks an op with no old counterpart.
  oldOf_.assign(size_t(je - pre_), -1);
  std::vector<IntRect>& dmg = resyncDamage_;
  // Damage is collected apart, so giving up halfway leaves damage_ untouched for the caller's
  // fallback.
  dmg.clear();
  int64_t i = pre_, j = pre_, changed = 0;
  while (i < ie && j < je) {
    if (same(s, size_t(i), size_t(j), mask, color)) {
      oldOf_[size_t(j - pre_)] = i++;
      j++;
      continue;
    }
    bool found = false;
    // Tries the shortest skip first, and at each distance an addition before a removal. With old
    // middle B C and new middle X B E, B is found one ahead and X alone is damaged; C and E then
    // pair as changed in place.
    for (int64_t d = 1; d <= kSync && !found; d++) {
      if (j + d < je && same(s, size_t(i), size_t(j + d), mask, color)) {
        for (int64_t k = j; k < j + d; k++) {
          if (isClip(s.Ops[size_t(k)].Kind)) return false;
          addRect(dmg, next_[size_t(k)]);
        }
        j += d, found = true;
      } else if (i + d < ie && same(s, size_t(i + d), size_t(j), mask, color)) {
        for (int64_t k = i; k < i + d; k++) {
          if (isClip(ops_[size_t(k)].Kind)) return false;
          addRect(dmg, bounds_[size_t(k)]);
        }
        i += d, found = true;
      }
    }
    if (found) continue;
    // Ops changed in place, past what a few changes take: the middles are
    // mostly new (a scroll), drawn whole.
    if (++changed > kChanged) return false;
    // A push paired with a changed push is fine: its old and new bounds hold whatever was drawn
    // inside it, so damaging both covers the change.
    if ((isClip(ops_[size_t(i)].Kind) || isClip(s.Ops[size_t(j)].Kind)) && ops_[size_t(i)].Kind != s.Ops[size_t(j)].Kind)
      return false;
    addRect(dmg, bounds_[size_t(i)]);
    addRect(dmg, next_[size_t(j)]);
    // Changed ops are paired too, so a hit from Match or Follow names a counterpart, not an equal
    // op.
    oldOf_[size_t(j - pre_)] = i++;
    j++;
  }
  for (; i < ie; i++) {
    if (isClip(ops_[size_t(i)].Kind)) return false;
    addRect(dmg, bounds_[size_t(i)]);
  }
  for (; j < je; j++) {
    if (isClip(s.Ops[size_t(j)].Kind)) return false;
    addRect(dmg, next_[size_t(j)]);
  }
  for (const IntRect& r : dmg) addRect(damage_, r);
  synced_ = true;
  return true;
}

// Here a indexes the remembered list and b the scene's. Both count from 1, with 0 for no wide
// colors, so the arguments cannot be exchanged.
bool Differ::sameWide(const Scene& s, uint16_t a, uint16_t b) const {
  if (a == 0 && b == 0) return true;
  if (a == 0 || b == 0) return false;
  const WideColors* nb = s.WideAt(b);
  if (a > wide_.size() || !nb) return false;
  return wide_[a - 1] == *nb;
}

bool Differ::sameGlyphs(const Scene& s, std::span<const Glyph> a, std::span<const Glyph> b,
                        const atlasChanges& mask, const atlasChanges& color) const {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); k++) {
    const Glyph& ga = a[k];
    const Glyph& gb = b[k];
    if (!(ga == gb)) {
      // The glyphs may differ in the Wide index alone, which can move between frames while the
      // colors stay equal. The copy levels that index so the other fields can be compared, and the
      // colors are then looked up.
      Glyph g = ga;
      g.Wide = gb.Wide;
      if (!(g == gb)) return false;
      if (Wide && !sameWide(s, ga.Wide, gb.Wide)) return false;
    } else if (Wide && ga.Wide != 0) {
      // An equal index can still name different colors in the two lists.
      if (!sameWide(s, ga.Wide, gb.Wide)) return false;
    }
    // Equal records do not mean equal pictures: a write into the glyph's cell since the remembered
    // frame also counts as a change.
    IntRect cell = IntRect::Of(gb.U, gb.V, int64_t(gb.U) + gb.UW, int64_t(gb.V) + gb.VH);
    for (const IntRect& r : (gb.Colored ? color : mask).rects)
      if (cell.Overlaps(r)) return false;
  }
  return true;
}

// Compares remembered op i with scene op j, looking through indices at the stops, glyphs, colors
// and effects they name. A glyph range outside its list makes the ops unequal, even to themselves.
bool Differ::same(const Scene& s, size_t i, size_t j, const atlasChanges& mask,
                  const atlasChanges& color) const {
  compared_++;
  const Op& a = ops_[i];
  const Op& b = s.Ops[j];
  std::span<const Glyph> ga, gb;
  if (a.Kind == KindGlyphs && b.Kind == KindGlyphs) {
    auto [x, okx] = glyphRange(glyphs_, a.Start, a.End);
    auto [y, oky] = glyphRange(s.Glyphs, b.Start, b.End);
    if (!okx || !oky) return false;
    ga = x, gb = y;
  } else if (a.Kind == KindEffect && b.Kind == KindEffect && a.Start >= 0 &&
             size_t(a.Start) < effects_.size() && b.Start >= 0 &&
             size_t(b.Start) < s.Effects.size()) {
    const EffectOp& ea = effects_[size_t(a.Start)];
    const EffectOp& eb = s.Effects[size_t(b.Start)];
    if (ea.Masked() || eb.Masked()) {
      auto [x, okx] = glyphRange(glyphs_, ea.Glyphs[0], ea.Glyphs[1]);
      auto [y, oky] = glyphRange(s.Glyphs, eb.Glyphs[0], eb.Glyphs[1]);
      if (!okx || !oky) return false;
      ga = x, gb = y;
    }
  }
  // A clip that starts or stops enclosing a reshaping op counts as changed although its own record
  // is the same.
  if (a.Kind == KindPushClip && encloses_[i] != encloses2_[j]) return false;
  if (!sameStops(stops_, s.Stops, a.Stops, b.Stops)) return false;
  if (!sameRecord(a, b)) return false;
  if (Wide && !sameWide(s, a.Wide, b.Wide)) return false;
  if (!sameGlyphs(s, ga, gb, mask, color)) return false;
  switch (b.Kind) {
    case KindImage:
    case KindPushClip:
      // sameRecord has already found the same image object, so only its version can show that its
      // contents changed.
      return !b.Image || versions_[i] == b.Image->Version();
    case KindEffect:
      if (a.Start < 0 || size_t(a.Start) >= effects_.size() || b.Start < 0 ||
          size_t(b.Start) >= s.Effects.size())
        return false;
      return effects_[size_t(a.Start)].Same(s.Effects[size_t(b.Start)], words_, s.Words);
    default:
      return true;
  }
}

// Gives the old index of new op i. With n_ = 10, m_ = 12, pre_ = 3 and suf_ = 4, op 8 is the first
// of the suffix and maps to 6. After a Diff that could not compare, n_ is 0 and nothing matches.
std::pair<int64_t, bool> Differ::Match(int64_t i) const {
  if (i < 0) return {0, false};
  if (i < pre_) return {i, true};
  if (m_ - suf_ <= i && i < m_) return {i + n_ - m_, true};
  if (n_ == m_ && i < m_) return {i, true};
  if (synced_ && i < m_ - suf_ && oldOf_[size_t(i - pre_)] >= 0) return {oldOf_[size_t(i - pre_)], true};
  return {0, false};
}

std::pair<int64_t, bool> Differ::Follow(int64_t j) const {
  if (j < 0) return {0, false};
  if (j < pre_) return {j, true};
  if (n_ - suf_ <= j && j < n_) return {j + m_ - n_, true};
  if (n_ == m_ && j < n_) return {j, true};
  if (synced_ && j < n_ - suf_) {
    // oldOf_ runs from new to old, so this direction has to search it.
    for (size_t k = 0; k < oldOf_.size(); k++)
      if (oldOf_[k] == j) return {pre_ + int64_t(k), true};
  }
  return {0, false};
}

// Extends the damage so that effects reading what lies beneath them are drawn correctly. A first
// pass in op order carries changes through the effects, then a loop grows and joins rectangles
// until nothing moves. Without a copy callback each effect counts as having no copy.
std::vector<IntRect> Differ::AddBackdrops(const Scene& s, std::vector<IntRect> damage,
                                          const std::function<Copy(size_t)>& copy,
                                          const std::function<void(size_t, const IntRect&)>& stale) const {
  bool anyEffect = false;
  for (const Op& op : s.Ops)
    if (op.Kind == KindEffect) anyEffect = true;
  if (!anyEffect || damage.empty()) return damage;
  // The effect op's, when it reads a backdrop; with no pixels of its own
  // this frame only when `hidden`.
  auto backdropOf = [&](size_t i, bool hidden = false) -> const EffectOp* {
    const Op& op = s.Ops[i];
    if (op.Kind != KindEffect || op.Start < 0 || size_t(op.Start) >= s.Effects.size()) return nullptr;
    const EffectOp& e = s.Effects[size_t(op.Start)];
    if (i >= next_.size() || (next_[i].Empty() && !hidden) || !e.Effect || !e.Effect->Backdrop) return nullptr;
    return &e;
  };
  auto copyOf = [&](size_t i) { return copy ? copy(i) : Copy::None; };
  // In op order, what changed beneath each effect spreads through it: a
  // stale copy shows a change near where it lies, a read one anywhere over
  // its op.
  changes_.assign(damage.begin(), damage.end());
  mends_.clear();
  for (size_t i = 0; i < s.Ops.size(); i++) {
    const EffectOp* e = backdropOf(i, true);
    if (!e) continue;
    Copy c = copyOf(i);
    if (c == Copy::Kept || (c == Copy::None && next_[i].Empty())) continue;
    const Op& op = s.Ops[i];
    Backdrop bk = s.EffectBackdrop(*e, s.Width, s.Height, op.Transform.Bounds(op.Rect));
    // The count is fixed before the op adds its own output, so the op does not react to itself,
    // while later effects do see it.
    size_t n = changes_.size();
    if (c == Copy::None) {
      for (size_t k = 0; k < n; k++)
        if (changes_[k].Overlaps(bk.Area)) {
          changes_.push_back(next_[i]);
          break;
        }
      continue;
    }
    // A stale op that draws nothing this frame still has its texels named
    // (its copy must not be drawn from later as it is), but shows nothing.
    for (size_t k = 0; k < n; k++) {
      IntRect t = bk.TexelsOf(changes_[k]);
      if (t.Empty()) continue;
      if (stale) stale(i, t);
      if (next_[i].Empty()) continue;
      // The texels' pixels and where the change shows are kept apart: a
      // change beside the op (within the blur's reach) shows over its edge
      // only, and the pixels between them are left as they are.
      IntRect shown = bk.ShownBy(t, next_[i]), blocks = bk.BlocksOf(t);
      addRect(damage, blocks);
      if (shown.Empty()) continue;
      addRect(damage, shown);
      changes_.push_back(shown);
      mends_.push_back({blocks, shown});
    }
  }
  // Each union may touch a further effect or rectangle, so the passes repeat until one changes
  // nothing.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < s.Ops.size(); i++) {
      const EffectOp* e = backdropOf(i);
      if (!e || copyOf(i) != Copy::None) continue;
      const Op& op = s.Ops[i];
      Rect r = op.Transform.Bounds(op.Rect);
      IntRect u = s.EffectBackdrop(*e, s.Width, s.Height, r).Area.Union(next_[i]);
      bool held = false, touched = false;
      for (const IntRect& d : damage) {
        // One rectangle must hold the whole area read and drawn; two that cover it side by side
        // are not enough, and the area is then added as one.
        if (u.In(d)) {
          held = true;
          break;
        }
        if (u.Overlaps(d)) touched = true;
      }
      if (!held && touched) {
        addRect(damage, u);
        changed = true;
      }
    }
    for (size_t k = 0; k < damage.size(); k++) {
      for (size_t l = k + 1; l < damage.size();) {
        if (damage[k].Overlaps(damage[l])) {
          damage[k] = damage[k].Union(damage[l]);
          damage.erase(damage.begin() + int64_t(l));
          // The grown rectangle may now overlap ones already passed, so the inner scan starts
          // over. Those before k are caught by the next round.
          l = k + 1;
          changed = true;
        } else {
          l++;
        }
      }
    }
    // Ordering comes last, once the rectangles are settled. A false result means two were joined,
    // which calls for another round.
    if (!changed && !mendsFirst(damage)) changed = true;
  }
  return damage;
}

// Orders the rectangles so that each comes after those whose mended blocks it shows. If only
// rectangle 1 waits on 2, then 0, 1, 2 becomes 0, 2, 1. On a cycle it joins two and returns false.
bool Differ::mendsFirst(std::vector<IntRect>& damage) const {
  const size_t n = damage.size();
  if (mends_.empty() || n < 2) return true;
  // after_[a * n + b]: rectangle b shows texels that rectangle a mends.
  after_.assign(n * n, 0);
  for (const auto& [blocks, shown] : mends_) {
    size_t a = 0;
    while (a < n && !blocks.In(damage[a])) a++;
    if (a == n) continue;
    for (size_t b = 0; b < n; b++)
      if (b != a && damage[b].Overlaps(shown)) after_[a * n + b] = 1;
  }
  // Each next the first left that shows nothing still to be mended, so
  // that rectangles free of these keep their places.
  order_.clear();
  placed_.assign(n, 0);
  while (order_.size() < n) {
    size_t pick = n;
    for (size_t b = 0; b < n && pick == n; b++) {
      if (placed_[b]) continue;
      bool waits = false;
      for (size_t a = 0; a < n && !waits; a++) waits = !placed_[a] && after_[a * n + b];
      if (!waits) pick = b;
    }
    if (pick == n) {
      // Each left waits on another: two that wait on each other (or the
      // first one waited on and the one waiting) become one.
      for (size_t b = 0; b < n; b++) {
        if (placed_[b]) continue;
        for (size_t a = 0; a < n; a++)
          if (!placed_[a] && after_[a * n + b]) {
            // The union goes to the lower index and the higher is erased, so the erase does not
            // shift it.
            damage[std::min(a, b)] = damage[a].Union(damage[b]);
            damage.erase(damage.begin() + int64_t(std::max(a, b)));
            return false;
          }
      }
      return true;  // not reached: a rectangle left waits on one left
    }
    placed_[pick] = 1;
    order_.push_back(pick);
  }
  sorted_.clear();
  for (size_t k : order_) sorted_.push_back(damage[k]);
  damage.assign(sorted_.begin(), sorted_.end());
  return true;
}

// Copies the words of a range into words_ and points the range there, so remembered effects do not
// depend on the scene's list. If words_ holds 12 entries, a range of 4 gets Start 12 and the list
// grows to 16.
void Differ::copyWords(WordRange& r, const Scene& s) {
  if (r.Len == 0) return;
  auto w = r.In(s.Words);
  if (w.size() != r.Len) {
    // Keep an invalid range invalid: it must never compare as equal.
    r.Start = std::numeric_limits<uint32_t>::max();
    return;
  }
  r.Start = uint32_t(words_.size());
  words_.insert(words_.end(), w.begin(), w.end());
}

void Differ::Remember(const Scene& s) {
  // Holds only if the last Diff took the short path for this very scene object; otherwise
  // everything is copied afresh.
  if (remade_ == &s) {
    rememberRemade(s);
  } else {
    valid_ = true;
    w_ = s.Width, h_ = s.Height;
    clear_ = s.Clear;
    text_ = s.Text;
    ops_.assign(s.Ops.begin(), s.Ops.end());
    glyphs_.assign(s.Glyphs.begin(), s.Glyphs.end());
    stops_.assign(s.Stops.begin(), s.Stops.end());
    if (Wide)
      wide_.assign(s.Wide.begin(), s.Wide.end());
    else
      wide_.clear();
    effects_.assign(s.Effects.begin(), s.Effects.end());
    words_.clear();
    for (EffectOp& e : effects_) copyWords(e.Uniforms, s);
    for (EffectOp& e : effects_) copyWords(e.WideUniforms, s);
    versions_.resize(s.Ops.size());
    for (size_t i = 0; i < s.Ops.size(); i++)
      versions_[i] = s.Ops[i].Image ? s.Ops[i].Image->Version() : 0;
  }
  remade_ = nullptr;
  // The swaps take over what the last Diff worked out and leave the old buffers to be refilled, so
  // s must be the scene that Diff was given.
  std::swap(bounds_, next_);
  std::swap(encloses_, encloses2_);
  std::swap(notes_, notes2_);
  std::swap(watch_, watch2_);
  serial_ = s.Serial;
  reach_ = nextReach_;
  wideKept_ = Wide;
  // The atlas state is noted here, so the next Diff asks for writes made after this point.
  mask_ = {s.MaskAtlas, s.MaskAtlas ? s.MaskAtlas->Generation() : 0,
           s.MaskAtlas ? s.MaskAtlas->Version() : 0};
  color_ = {s.ColorAtlas, s.ColorAtlas ? s.ColorAtlas->Generation() : 0,
            s.ColorAtlas ? s.ColorAtlas->Version() : 0};
}

// The remembered frame made the scene's: its remade ops, the lists' new
// tails, and the versions of the pictures shown.
void Differ::rememberRemade(const Scene& s) {
  for (const auto& [from, to] : s.Remade)
    for (int32_t i = from; i < to; i++) {
      const Op& op = s.Ops[size_t(i)];
      ops_[size_t(i)] = op;
      versions_[size_t(i)] = op.Image ? op.Image->Version() : 0;
    }
  // A watched op outside the remade ranges keeps its record, but its image may have a new version.
  for (int32_t i : watch2_)
    if (const auto& img = s.Ops[size_t(i)].Image) versions_[size_t(i)] = img->Version();
  glyphs_.insert(glyphs_.end(), s.Glyphs.begin() + ptrdiff_t(glyphs_.size()), s.Glyphs.end());
  stops_.insert(stops_.end(), s.Stops.begin() + ptrdiff_t(stops_.size()), s.Stops.end());
  if (Wide) wide_.insert(wide_.end(), s.Wide.begin() + ptrdiff_t(wide_.size()), s.Wide.end());
  // Only effects from e0 on still point into the scene's words. The earlier ones already point
  // into words_ and must not be converted twice.
  size_t e0 = effects_.size();
  effects_.insert(effects_.end(), s.Effects.begin() + ptrdiff_t(e0), s.Effects.end());
  for (size_t k = e0; k < effects_.size(); k++) copyWords(effects_[k].Uniforms, s);
  for (size_t k = e0; k < effects_.size(); k++) copyWords(effects_[k].WideUniforms, s);
}

void Differ::Release() {
  float reach = Reach;
  bool wide = Wide;
  *this = Differ{};
  // The reset drops the remembered frame and the index maps; these two settings are put back.
  Reach = reach;
  Wide = wide;
}

}  // namespace ruvo::scene
