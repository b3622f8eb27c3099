// Grid layout: placement of the items on the tracks, track sizing from
// fixed sizes, fractions and content, distribution and item alignment.
#include <algorithm>

#include "ruvo/ui/layout.h"

namespace ruvo::ui {

namespace {

// Restores the grid scratch lists to the lengths a call found.
struct gridMark {
  // Must be constructed before the call adds to the lists. Sizes a caller reads from S.f have to
  // be summed or copied first, since the destructor cuts off everything the call appended.
  layoutScratch& s;
  size_t items, occ, cs, f;
  ~gridMark() {
    s.gitems.resize(items);
    s.occ.resize(occ);
    s.cs.resize(cs);
    s.f.resize(f);
  }
};

// The shared empty list gives a node without grid geometry a reference that stays valid, so it
// behaves like a grid with no declared tracks.
const std::vector<Track>& tracksOf(const node* e, bool cols) {
  static const std::vector<Track> none;
  const nodeGeom* g = e->sideOf<nodeGeom>();
  if (!g) return none;
  return cols ? g->cols : g->rows;
}

// Items can land past the declared tracks; such indices, and negative ones, get the defaults of
// Track{}.
Track trackAt(const std::vector<Track>& t, int64_t i) { return i >= 0 && size_t(i) < t.size() ? t[size_t(i)] : Track{}; }

// A negative span runs to the last declared track: with 4 tracks, start 1 gives 3 and an unset
// start (-1) gives 4. A start past the end, such as 6, still gives 1, and a zero span counts as 1,
// so the result is at least 1.
int64_t spanOf(int16_t span, int64_t start, int64_t tracks) {
  if (span < 0) return std::max<int64_t>(tracks - (start < 0 ? 0 : start), 1);
  return span == 0 ? 1 : span;
}

// Occupancy of cells, row-major over `cols` columns, from offset o0 of the
// scratch; cells beyond the list are free.
struct occupancy {
  std::vector<uint8_t>& v;
  size_t o0;
  int64_t cols;
  // Rows past the stored cells read as free, which is what lets the searches in gridPlace end:
  // going down far enough reaches an empty row.
  bool taken(int64_t r, int64_t c) const {
    if (r < 0 || c < 0 || c >= cols) return false;
    size_t i = o0 + size_t(r * cols + c);
    return i < v.size() && v[i];
  }
  bool free(int64_t r, int64_t c, int64_t rs, int64_t cs) const {
    for (int64_t i = r; i < r + rs; i++)
      for (int64_t j = c; j < c + cs; j++)
        if (taken(i, j)) return false;
    return true;
  }
  // Grows the list just to the last row touched, filling new cells with 0. Columns are clipped
  // because an index outside 0..cols would mark a cell of a neighbouring row.
  void mark(int64_t r, int64_t c, int64_t rs, int64_t cs) {
    size_t need = o0 + size_t((r + rs) * cols);
    if (v.size() < need) v.resize(need, 0);
    for (int64_t i = r; i < r + rs; i++)
      for (int64_t j = std::max<int64_t>(c, 0); j < std::min(c + cs, cols); j++) v[o0 + size_t(i * cols + j)] = 1;
  }
};

// The items are kept as an index range [g0, g1) into S.gitems, not as pointers, because measuring
// children can grow and reallocate that list.
struct placed {
  size_t g0, g1;
  int64_t columns, rows;
};

// Places items in three passes: those with both row and column set, then those with only a row,
// then the rest. The earlier passes reserve their cells so that automatic items flow around them.
placed gridPlace(node* e, layoutScratch& S) {
  const auto& ct = tracksOf(e, true);
  const auto& rt = tracksOf(e, false);
  size_t g0 = S.gitems.size();
  int64_t columns = std::max<int64_t>(int64_t(ct.size()), 1);
  for (node* c = e->first; c; c = c->next) {
    if (c->hidden || (c->flags & flagAbsolute)) continue;
    gridItem it;
    it.e = c;
    // Cells are numbered from 1 in the style and from 0 here: 3 becomes 2, and 0 becomes -1, which
    // means automatic. Further negatives are folded into -1 below.
    it.col = int64_t(c->ls.cell.col) - 1;
    it.row = int64_t(c->ls.cell.row) - 1;
    if (it.col < -1) it.col = -1;
    if (it.row < -1) it.row = -1;
    it.colSpan = spanOf(c->ls.cell.colSpan, it.col, int64_t(ct.size()));
    it.rowSpan = spanOf(c->ls.cell.rowSpan, it.row, int64_t(rt.size()));
    // The column count has to be final before any cell is marked, because it is the stride of the
    // occupancy list. It also ends up at least as large as each item's span, which the automatic
    // search relies on.
    columns = std::max(columns, std::max<int64_t>(it.col, 0) + it.colSpan);
    S.gitems.push_back(it);
  }
  size_t g1 = S.gitems.size();
  occupancy occ{S.occ, S.occ.size(), columns};
  int64_t used = 0;
  for (size_t i = g0; i < g1; i++) {
    gridItem& it = S.gitems[i];
    if (it.row < 0 || it.col < 0) continue;
    // Nothing is tested here, so two items given the same cell overlap.
    occ.mark(it.row, it.col, it.rowSpan, it.colSpan);
    used = std::max(used, it.row + it.rowSpan);
  }
  for (size_t i = g0; i < g1; i++) {
    gridItem& it = S.gitems[i];
    if (it.row < 0 || it.col >= 0) continue;
    int64_t at = -1;
    // The last possible start, columns - colSpan, is not tested because it is also the fallback:
    // an item that fits nowhere in its row goes there and may overlap.
    for (int64_t p = 0; p + it.colSpan < columns; p++)
      if (occ.free(it.row, p, it.rowSpan, it.colSpan)) {
        at = p;
        break;
      }
    it.col = at >= 0 ? at : columns - it.colSpan;
    occ.mark(it.row, it.col, it.rowSpan, it.colSpan);
    used = std::max(used, it.row + it.rowSpan);
  }
  // The cursor (cr, cc) only moves forward, so gaps are not filled later. In 3 columns, spans 2,
  // 2, 1 land at (0,0), (1,0) and (1,2), leaving (0,2) empty.
  int64_t cr = 0, cc = 0;
  for (size_t i = g0; i < g1; i++) {
    gridItem& it = S.gitems[i];
    if (it.row >= 0) continue;
    if (it.col >= 0) {
      // A column left of the cursor means the current row has been passed, so the item starts on
      // the next one and document order is kept.
      if (it.col < cc) cr++;
      while (!occ.free(cr, it.col, it.rowSpan, it.colSpan)) cr++;
      cc = it.col;
    } else {
      for (;;) {
        // Wrapping ends only because colSpan never exceeds columns; a wider item would keep
        // starting new rows forever.
        if (cc + it.colSpan > columns) {
          cr++;
          cc = 0;
          continue;
        }
        if (occ.free(cr, cc, it.rowSpan, it.colSpan)) break;
        cc++;
      }
      it.col = cc;
      cc += it.colSpan;
    }
    it.row = cr;
    occ.mark(it.row, it.col, it.rowSpan, it.colSpan);
    used = std::max(used, it.row + it.rowSpan);
  }
  return {g0, g1, columns, std::max<int64_t>(int64_t(rt.size()), used)};
}

// The size of one fraction when the fraction tracks share space.
float frSize(const std::vector<Track>& tr, int64_t count, const float* base, float space) {
  float leftover = space, sum = 0;
  for (int64_t i = 0; i < count; i++) {
    Track t = trackAt(tr, i);
    if (t.kind == 2)
      sum += t.v;
    else
      leftover -= base[i];
  }
  // Dividing by at least 1 makes a sum below one fraction leave space unused: a lone 0.5fr track
  // in 200 gets 100.
  float fr = std::max(leftover, 0.0f) / std::max(sum, 1.0f);
  for (int64_t fixedBefore = 0;;) {
    int64_t fixedNow = 0;
    float lo = leftover, su = sum;
    for (int64_t i = 0; i < count; i++) {
      Track t = trackAt(tr, i);
      if (t.kind == 2 && base[i] > fr * t.v) {
        fixedNow++;
        lo -= base[i];
        su -= t.v;
      }
    }
    // Another round runs only if more tracks were set aside than before, which bounds the loop by
    // the track count.
    if (fixedNow <= fixedBefore) return fr;
    fixedBefore = fixedNow;
    fr = std::max(lo, 0.0f) / std::max(su, 1.0f);
  }
}

// Sizes count tracks from the contributions [c0, c1); the sizes end in
// S.f[b0 .. b0 + count).
void sizeTracks(layoutScratch& S, const std::vector<Track>& tr, int64_t count, size_t c0, size_t c1, bool minMode,
                bool stretchAuto, size_t b0, float avail, float gap) {
  // Three arrays of count floats sit one after another: base sizes, growth limits and pending
  // extras. Only the first is the result, but all three stay in S.f, so callers must take
  // S.f.size() again before appending.
  size_t l0 = b0 + size_t(count), x0 = l0 + size_t(count);
  S.f.resize(x0 + size_t(count));
  auto base = [&](int64_t i) -> float& { return S.f[b0 + size_t(i)]; };
  auto limit = [&](int64_t i) -> float& { return S.f[l0 + size_t(i)]; };
  auto extra = [&](int64_t i) -> float& { return S.f[x0 + size_t(i)]; };
  bool anyMin = false;
  for (int64_t i = 0; i < count; i++) {
    Track t = trackAt(tr, i);
    base(i) = t.min;
    limit(i) = 0;
    extra(i) = 0;
    // A fixed track gets equal base and limit.
    if (t.kind == 1) base(i) = limit(i) = std::max(t.v, t.min);
    if (t.minContent) anyMin = true;
  }
  for (size_t k = c0; k < c1; k++) {
    const contrib& c = S.cs[k];
    if (c.span != 1 || c.start >= count) continue;
    Track t = trackAt(tr, c.start);
    // Kind 0 is sized by content, 1 is fixed and 2 is a fraction. A fraction ignores its content's
    // minimum unless minContent is set, so wide content does not push it past its share.
    if (t.kind == 0) {
      base(c.start) = std::max(base(c.start), c.min);
      limit(c.start) = std::max(limit(c.start), c.max);
    } else if (t.kind == 2 && t.minContent) {
      base(c.start) = std::max(base(c.start), c.min);
    }
  }
  for (size_t k = c0; k < c1; k++) {
    const contrib c = S.cs[k];
    if (c.span < 2) continue;
    int64_t end = std::min(c.start + c.span, count), n = 0;
    bool fraction = false;
    float sumBase = gap * float(c.span - 1), sumLimit = sumBase;
    for (int64_t i = c.start; i < end; i++) {
      Track t = trackAt(tr, i);
      fraction |= t.kind == 2;
      n += t.kind == 0;
      sumBase += base(i);
      sumLimit += std::max(limit(i), base(i));
    }
    // An item that crosses a fraction leaves the content tracks alone here, since the fraction can
    // absorb its size; without a content track there is nothing to grow.
    if (fraction || n == 0) continue;
    for (int64_t i = c.start; i < end; i++) {
      if (trackAt(tr, i).kind != 0) continue;
      if (c.min > sumBase) base(i) += (c.min - sumBase) / float(n);
      if (c.max > sumLimit) limit(i) = std::max(limit(i), base(i)) + (c.max - sumLimit) / float(n);
    }
  }
  if (anyMin) {
    for (size_t k = c0; k < c1; k++) {
      const contrib c = S.cs[k];
      if (c.span < 2) continue;
      int64_t end = std::min(c.start + c.span, count);
      // What remains of the item's minimum after gaps and current bases is the amount its
      // minContent tracks must still take up.
      float need = c.min - gap * float(c.span - 1), s = 0;
      int64_t kmin = 0;
      for (int64_t i = c.start; i < end; i++) {
        need -= base(i);
        Track t = trackAt(tr, i);
        if (t.minContent) kmin++, s += t.v;
      }
      if (kmin == 0 || need <= 0) continue;
      for (int64_t i = c.start; i < end; i++) {
        Track t = trackAt(tr, i);
        // The weights add up to 1 even when the fractions sum to less: 0.2 and 0.3 give 0.2 + 0.25
        // and 0.3 + 0.25, that is 0.45 and 0.55 of the need.
        if (t.minContent)
          extra(i) = std::max(extra(i), need * (t.v / std::max(s, 1.0f) + std::max(1 - s, 0.0f) / float(kmin)));
      }
    }
    // Extras are applied once, after all items, as the largest request per track. Adding them
    // inside the loop would make the result depend on item order.
    for (int64_t i = 0; i < count; i++)
      if (trackAt(tr, i).minContent) base(i) += extra(i);
  }
  float frSum = 0;
  bool flexed = false;
  int64_t autos = 0;
  for (int64_t i = 0; i < count; i++) {
    limit(i) = std::max(limit(i), base(i));
    Track t = trackAt(tr, i);
    if (t.kind == 2) {
      frSum += t.v;
      flexed |= base(i) > 0;
    }
    autos += t.kind == 0;
  }
  // The minimum width needs the bases alone, so free space and fraction shares are not worked out.
  if (minMode) return;
  if (finite(avail)) {
    float free = avail - gap * float(count - 1);
    for (int64_t i = 0; i < count; i++) free -= base(i);
    // Content tracks grow in equal shares up to their limits, and what a full track cannot take
    // goes round again. With 100 free and room for 20 and 200, round one gives 20 and 50, round
    // two gives the second track the last 30.
    for (int64_t round = 0; free > 0.01f && round <= count; round++) {
      int64_t m = 0;
      for (int64_t i = 0; i < count; i++) m += trackAt(tr, i).kind == 0 && base(i) < limit(i);
      if (m == 0) break;
      float share = free / float(m), given = 0;
      for (int64_t i = 0; i < count; i++)
        if (trackAt(tr, i).kind == 0 && base(i) < limit(i)) {
          float g = std::min(share, limit(i) - base(i));
          base(i) += g;
          given += g;
        }
      free -= given;
    }
    float rest = std::max(free, 0.0f);
    if (frSum > 0) {
      // With all fraction bases at zero the rest can be divided directly. Otherwise the bases were
      // already subtracted from free, so frSize starts over from the full space less gaps.
      float fr = flexed ? frSize(tr, count, &S.f[b0], avail - gap * float(count - 1)) : rest / std::max(frSum, 1.0f);
      for (int64_t i = 0; i < count; i++) {
        Track t = trackAt(tr, i);
        if (t.kind == 2) base(i) = std::max(base(i), fr * t.v);
      }
    } else if (stretchAuto && rest > 0 && autos > 0) {
      for (int64_t i = 0; i < count; i++)
        if (trackAt(tr, i).kind == 0) base(i) += rest / float(autos);
    }
    return;
  }
  // Without a bounded size the fraction comes from content: the largest value any item needs. An
  // item of 130 over 1fr and 2fr with gap 10 asks for (130 - 10) / 3 = 40, giving tracks of 40 and
  // 80.
  float fr = 0;
  for (size_t k = c0; k < c1; k++) {
    const contrib c = S.cs[k];
    int64_t end = std::min(c.start + c.span, count);
    float s = 0, others = 0;
    for (int64_t i = c.start; i < end; i++) {
      Track t = trackAt(tr, i);
      if (t.kind == 2)
        s += t.v;
      else
        others += limit(i);
    }
    if (s > 0) fr = std::max(fr, (c.max - others - gap * float(c.span - 1)) / s);
  }
  if (flexed)
    for (int64_t i = 0; i < count; i++) {
      Track t = trackAt(tr, i);
      if (t.kind == 2) fr = std::max(fr, base(i) / std::max(t.v, 1.0f));
    }
  for (int64_t i = 0; i < count; i++) {
    Track t = trackAt(tr, i);
    if (t.kind != 2)
      base(i) = limit(i);
    else
      base(i) = std::max(base(i), fr * t.v);
  }
}

// Sizes the columns of the placed items; the widths end at S.f[b0 ..].
void gridColumns(node* e, layoutScratch& S, const placed& p, bool minMode, float availW, size_t b0) {
  const auto& ct = tracksOf(e, true);
  size_t c0 = S.cs.size();
  for (size_t i = p.g0; i < p.g1; i++) {
    // A copy, because intrinsic() may lay out a nested grid that grows S.gitems and would leave a
    // reference dangling.
    const gridItem it = S.gitems[i];
    node* c = it.e;
    if (c->ls.width.u == unit::points) {
      float v = clampW(c, c->ls.width.v, kUnbounded) + marginX(c);
      S.cs.push_back({it.col, it.colSpan, v, v});
      continue;
    }
    // Measuring content is costly, so it is skipped when no spanned track would use it, for
    // instance over fixed tracks, or plain fractions within a bounded width.
    bool content = false;
    for (int64_t j = it.col; j < it.col + it.colSpan; j++) {
      Track t = trackAt(ct, j);
      if (t.kind == 0 || (t.kind == 2 && (t.minContent || (!minMode && !finite(availW))))) content = true;
    }
    if (!content) continue;
    float mn = intrinsic(c, false) + marginX(c);
    float mx = intrinsic(c, true) + marginX(c);
    S.cs.push_back({it.col, it.colSpan, mn, mx});
  }
  sizeTracks(S, ct, p.columns, c0, S.cs.size(), minMode, e->ls.justify == AlignUnset, b0, availW, e->ls.gapX);
}

// Negative free space counts as 0, so overflowing tracks begin at the start edge. For free 60 and
// 3 tracks, space-between puts 30 between them, space-around 10 before and 20 between,
// space-evenly 15 in both places.
void distribute(Align a, float free, int64_t n, float& start, float& between) {
  start = between = 0;
  float f = std::max(free, 0.0f), k = float(n);
  switch (a) {
    case AlignCenter:
      start = f / 2;
      break;
    case AlignEnd:
      start = f;
      break;
    case AlignSpaceBetween:
      if (n >= 2) between = f / (k - 1);
      break;
    case AlignSpaceAround:
      if (n >= 1) between = f / k, start = between / 2;
      break;
    case AlignSpaceEvenly:
      start = between = f / (k + 1);
      break;
    default:
      break;
  }
}

// One axis of an item in its area: (size, offset).
template <class Fit, class Clamp>
std::pair<float, float> gridPlaceIn(const node* c, bool vertical, float leadM, float trailM, Align align, Fit fit,
                                    Clamp clamp, float area, const length& len, float margins) {
  float size;
  // An explicit length wins. Otherwise the item fills the area only when it stretches, has no auto
  // margin on this axis, is not an icon, and has no aspect ratio deciding its height.
  if (auto [v, ok] = resolveLength(len, area); ok)
    size = clamp(v, area);
  else if (align != AlignStretch || isAuto(leadM) || isAuto(trailM) || c->ls.kind == kindIcon ||
           (vertical && c->ls.aspect > 0))
    size = fit(area - margins);
  else
    size = clamp(area - margins, area);
  float lead = solid(leadM), free = area - size - margins, off;
  bool la = isAuto(leadM), ta = isAuto(trailM);
  // Auto margins take the free space before alignment is considered, and never pull the item
  // backwards. Alignment has no such floor: a centred item 20 too large starts 10 before its area.
  if (la && ta)
    off = lead + std::max(free, 0.0f) / 2;
  else if (la)
    off = lead + std::max(free, 0.0f);
  else if (ta)
    off = lead;
  else
    off = align == AlignCenter ? lead + free / 2 : align == AlignEnd ? lead + free : lead;
  return {size, off};
}

}  // namespace

// Returns tracks plus gaps, without the node's own padding or border. The unbounded width makes
// sizeTracks take sizes from content.
float gridIntrinsic(node* e, bool max) {
  layoutScratch& S = scratch();
  gridMark mark{S, S.gitems.size(), S.occ.size(), S.cs.size(), S.f.size()};
  placed p = gridPlace(e, S);
  size_t b0 = S.f.size();
  gridColumns(e, S, p, !max, kUnbounded, b0);
  float w = e->ls.gapX * float(std::max<int64_t>(p.columns - 1, 0));
  for (int64_t i = 0; i < p.columns; i++) w += S.f[b0 + size_t(i)];
  return w;
}

// Columns are sized first because item heights depend on widths, and rows follow from those
// heights. Returns the content size without padding, border or distributed space.
std::pair<float, float> gridLayout(node* e, bool place, float availW, float availH) {
  layoutScratch& S = scratch();
  gridMark mark{S, S.gitems.size(), S.occ.size(), S.cs.size(), S.f.size()};
  placed p = gridPlace(e, S);
  const int64_t C = p.columns, R = p.rows;
  // Column widths, then room for the row heights and row baselines.
  size_t cb = S.f.size();
  gridColumns(e, S, p, false, availW, cb);
  size_t rb = S.f.size();
  S.f.resize(rb + size_t(R), 0.0f);  // row baselines
  const bool r2l = rtl(e);
  const Align A = e->ls.align == AlignUnset ? AlignStretch : e->ls.align;
  // Margins run top, right, bottom, left, so in right-to-left layout the leading side is index 1.
  size_t leadX = r2l ? 1 : 3, trailX = r2l ? 3 : 1;
  size_t c0 = S.cs.size();
  for (size_t i = p.g0; i < p.g1; i++) {
    node* c = S.gitems[i].e;
    int64_t col = S.gitems[i].col, span = S.gitems[i].colSpan;
    float areaW = e->ls.gapX * float(span - 1);
    for (int64_t j = col; j < col + span && j < C; j++) areaW += S.f[cb + size_t(j)];
    Align ja = c->ls.justifySelf != AlignUnset ? c->ls.justifySelf
               : e->ls.justifyItems != AlignUnset ? e->ls.justifyItems
                                                  : AlignStretch;
    auto [w, xo] = gridPlaceIn(
        c, false, c->ls.margin[leadX], c->ls.margin[trailX], ja,
        [&](float space) { return fitWidth(c, space, areaW); }, [&](float v, float a) { return clampW(c, v, a); },
        areaW, c->ls.width, marginX(c));
    // The row height is not known yet, so the height is measured without a bound and serves as
    // both minimum and maximum for the row.
    float natural = heightAt(c, w, kUnbounded);
    gridItem& it = S.gitems[i];
    it.w = w;
    it.xOff = xo;
    it.natural = natural;
    // Only items spanning one row share a baseline. They have to be laid out now, since
    // boxBaseline reads the finished box.
    if (it.rowSpan == 1 && byBaseline(c, A, e)) {
      layoutBox(c, w, natural);
      auto [ok, b] = boxBaseline(c);
      // Fetched again because layoutBox may have reallocated S.gitems.
      gridItem& again = S.gitems[i];
      again.laidOut = true;
      again.baseline = (ok ? b : natural) + solid(c->ls.margin[0]);
      float& rbase = S.f[rb + size_t(again.row)];
      rbase = std::max(rbase, again.baseline);
    }
    S.cs.push_back({S.gitems[i].row, S.gitems[i].rowSpan, natural + marginY(c), natural + marginY(c)});
  }
  // Index k pairs with i because the loop above pushes exactly one contribution per item. Aligning
  // pushes an item down, so its row must grow: baselines 20 and 12 add 8 to the second item's
  // height.
  for (size_t i = p.g0, k = c0; i < p.g1; i++, k++)
    if (S.gitems[i].laidOut) {
      float d = S.f[rb + size_t(S.gitems[i].row)] - S.gitems[i].baseline;
      S.cs[k].min += d;
      S.cs[k].max += d;
    }
  size_t hb = S.f.size();
  sizeTracks(S, tracksOf(e, false), R, c0, S.cs.size(), false, e->ls.alignContent == AlignUnset, hb, availH,
             e->ls.gapY);
  float contentW = e->ls.gapX * float(std::max<int64_t>(C - 1, 0));
  for (int64_t j = 0; j < C; j++) contentW += S.f[cb + size_t(j)];
  float contentH = e->ls.gapY * float(std::max<int64_t>(R - 1, 0));
  for (int64_t j = 0; j < R; j++) contentH += S.f[hb + size_t(j)];
  // A measuring call stops before any child position is written, though baseline items have
  // already been laid out.
  if (!place) return {contentW, contentH};

  float xs = 0, xb = 0, ys = 0, yb = 0;
  if (finite(availW)) distribute(e->ls.justify, availW - contentW, C, xs, xb);
  if (finite(availH) && e->ls.alignContent != AlignUnset) distribute(e->ls.alignContent, availH - contentH, R, ys, yb);
  // Track positions follow the sizes in the scratch.
  size_t cp = S.f.size();
  // Column positions come first, C of them, then the R row positions from rp.
  S.f.resize(cp + size_t(C + R));
  for (int64_t j = 0, at = 0; j < C; j++) {
    float pos = j == 0 ? xs : S.f[cp + size_t(at)] + S.f[cb + size_t(j - 1)] + e->ls.gapX + xb;
    S.f[cp + size_t(j)] = pos;
    at = j;
  }
  size_t rp = cp + size_t(C);
  for (int64_t j = 0; j < R; j++)
    S.f[rp + size_t(j)] = j == 0 ? ys : S.f[rp + size_t(j - 1)] + S.f[hb + size_t(j - 1)] + e->ls.gapY + yb;
  const float ox = e->ls.pad[3] + e->ls.border[3], oy = e->ls.border[0] + e->ls.pad[0];
  for (size_t i = p.g0; i < p.g1; i++) {
    const gridItem it = S.gitems[i];
    node* c = it.e;
    float areaW = e->ls.gapX * float(it.colSpan - 1);
    for (int64_t j = it.col; j < it.col + it.colSpan && j < C; j++) areaW += S.f[cb + size_t(j)];
    // The area of an item spanning rows also takes in the space distributed between them.
    float areaH = (e->ls.gapY + yb) * float(it.rowSpan - 1);
    for (int64_t j = it.row; j < it.row + it.rowSpan && j < R; j++) areaH += S.f[hb + size_t(j)];
    Align va = c->ls.self == AlignUnset ? A : c->ls.self;
    float w = it.w;
    auto [h, yo] = gridPlaceIn(
        c, true, c->ls.margin[0], c->ls.margin[2], va,
        [&](float) { return c->ls.aspect > 0 ? clampH(c, w / c->ls.aspect, areaH) : heightAt(c, w, areaH); },
        [&](float v, float a) { return clampH(c, v, a); }, areaH, c->ls.height, marginY(c));
    // The baseline includes the top margin, so this puts the item's baseline on the row's and
    // replaces the offset that alignment gave.
    if (it.laidOut) yo = solid(c->ls.margin[0]) + S.f[rb + size_t(it.row)] - it.baseline;
    float y = S.f[rp + size_t(it.row)] + yo;
    float x = S.f[cp + size_t(it.col)] + it.xOff;
    // Positions were built from the leading edge; right-to-left mirrors them. In a width of 300,
    // an item 100 wide at 0 moves to 200.
    if (r2l) x = (finite(availW) ? availW : contentW) - x - w;
    c->x = x + ox;
    c->y = y + oy;
    // The earlier baseline layout used the same width, so it is kept if the final height matches
    // too.
    if (!(it.laidOut && h == it.natural)) layoutBox(c, w, h);
    // The relative shift comes last and moves only this child; tracks and siblings keep their
    // places.
    auto [dx, dy] = relative(c, areaW, areaH);
    c->x += dx;
    c->y += dy;
  }
  return {contentW, contentH};
}

}  // namespace ruvo::ui
