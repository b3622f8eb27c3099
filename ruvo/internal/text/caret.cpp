// Carets, hit testing and selection geometry of a laid-out text. The caret
// data is filled on first use inside the shared layout, under its own lock,
// so layouts shared between threads can be queried from any of them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/internal.h"

namespace ruvo::text {

namespace {

// Horizontal extent and rune range of one glyph cluster. x0 is its left edge and x1 its right edge
// in either direction; rtl tells which of them is the leading one.
struct gcluster {
  float x0 = 0, x1 = 0;
  int start = 0, runes = 0;
  bool rtl = false;
};

// Merges neighbouring glyphs with equal Cluster and Runes into one cluster that spans them, then
// calls f once for it, in glyph order.
template <typename F>
void eachCluster(const Line& l, F f) {
  size_t i = 0, n = l.Glyphs.size();
  while (i < n) {
    const Glyph& g = l.Glyphs[i];
    gcluster c{g.X, g.X + g.Advance, g.Cluster, g.Runes, g.RTL};
    size_t j = i + 1;
    while (j < n && l.Glyphs[j].Cluster == g.Cluster && l.Glyphs[j].Runes == g.Runes) {
      c.x0 = std::min(c.x0, l.Glyphs[j].X);
      c.x1 = std::max(c.x1, l.Glyphs[j].X + l.Glyphs[j].Advance);
      j++;
    }
    // Callbacks divide by runes, so a cluster without any is dropped here.
    if (c.runes >= 1) f(c);
    i = j;
  }
}

}  // namespace

// An empty vector means not computed yet. This and the two fillers below expect caretMu_ to be
// held, since they write to the shared layout.
const std::vector<int>& Layout::graphemes() const {
  if (boundaries.empty()) {
    Boundaries b;
    b.Reset(Runes);
    boundaries = b.GraphemeOffsets();
  }
  return boundaries;
}

// Gives one downstream x per rune offset, 0 to n. Leading edges go in first, trailing edges only
// where nothing starts: in "ab", alef, bet, "cd" with 5-wide glyphs, offset 2 gets alef's right
// edge, 20, and not b's, 10.
const std::vector<float>& Layout::lineCarets(const Line& l) const {
  int n = l.End - l.Start;
  if (n < 0) n = 0;
  if (l.carets.size() == size_t(n) + 1) return l.carets;
  std::vector<float> x(size_t(n) + 1, 0);
  std::vector<bool> set(size_t(n) + 1, false);
  std::vector<gcluster> cs;
  eachCluster(l, [&](const gcluster& c) { cs.push_back(c); });
  for (const gcluster& c : cs)
    for (int j = 0; j < c.runes; j++) {
      int p = c.start + j - l.Start;
      if (p < 0 || p > n) continue;
      // A cluster's width is shared evenly among its runes: three runes over 15 units put carets
      // at 0, 5 and 10.
      float t = float(j) / float(c.runes);
      x[size_t(p)] = c.rtl ? c.x1 - t * (c.x1 - c.x0) : c.x0 + t * (c.x1 - c.x0);
      set[size_t(p)] = true;
    }
  for (const gcluster& c : cs) {
    int p = c.start + c.runes - l.Start;
    if (p < 0 || p > n || set[size_t(p)]) continue;
    x[size_t(p)] = c.rtl ? c.x0 : c.x1;
    set[size_t(p)] = true;
  }
  // Offsets no cluster touched copy the next one's x, so the loop must run backwards and settle n
  // first.
  for (int p = n; p >= 0; p--) {
    if (set[size_t(p)]) continue;
    if (p == n)
      x[size_t(p)] = l.RTL ? l.X : l.X + l.Width;
    else
      x[size_t(p)] = x[size_t(p + 1)];
  }
  l.carets = std::move(x);
  return l.carets;
}

// Lists the places a caret can stand on a row, left to right. A boundary between two clusters
// gives two stops, affinity 1 for the trailing edge of the one before and 0 for the leading edge
// of the one after; at a direction change these lie apart.
const std::vector<caretStop>& Layout::visualStops(int row) const {
  const Line& l = Lines[size_t(row)];
  if (l.stopsMade) return l.stops;
  const std::vector<int>& b = graphemes();
  auto isBoundary = [&](int k) { return std::binary_search(b.begin(), b.end(), k); };
  // This call also fills l.carets, which is read further down; upstream starts as a copy and has
  // trailing edges written over it.
  l.upstream = lineCarets(l);
  std::vector<caretStop> stops;
  int n = l.End - l.Start;
  std::vector<bool> done(size_t(std::max(n, 0)) + 1, false);
  eachCluster(l, [&](const gcluster& c) {
    for (int u = 0; u <= c.runes; u++) {
      int k = c.start + u;
      if (!isBoundary(k)) continue;
      float d = (c.x1 - c.x0) * float(u) / float(c.runes);
      float x = c.rtl ? c.x1 - d : c.x0 + d;
      bool in = l.Start <= k && k <= l.End;
      if (u == c.runes && in) l.upstream[size_t(k - l.Start)] = x;
      // arrival names the side of the cluster the stop is on, 1 right and -1 left, whatever the
      // direction; 0 is inside. pickAt matches it against the direction of a move.
      int arrival = u == c.runes ? 1 : (u == 0 ? -1 : 0);
      if (c.rtl) arrival = -arrival;
      stops.push_back({{k, uint8_t(u == c.runes ? 1 : 0)}, x, arrival});
      if (in) done[size_t(k - l.Start)] = true;
    }
  });
  for (int k : b)
    if (l.Start <= k && k <= l.End && !done[size_t(k - l.Start)])
      stops.push_back({{k, 0}, l.carets[size_t(k - l.Start)], 0});
  // At least one stop is promised: MoveCaret takes front and back, and PositionAt dereferences its
  // best, without a check.
  if (stops.empty()) stops.push_back({{l.Start, 0}, l.X, 0});
  std::stable_sort(stops.begin(), stops.end(), [](const caretStop& a, const caretStop& b) { return a.x < b.x; });
  l.stops = std::move(stops);
  l.stopsMade = true;
  return l.stops;
}

// An index equal to End stays on the line when runes lie between it and the next Start, as with a
// hard break; at a soft wrap it goes to the next line. Indices past the text give the last line,
// and an empty list gives -1.
int Layout::lineOf(int i) const {
  for (size_t k = 0; k < Lines.size(); k++) {
    const Line& l = Lines[k];
    if (i < l.End) return int(k);
    if (i == l.End && (k + 1 == Lines.size() || i < Lines[k + 1].Start)) return int(k);
  }
  return int(Lines.size()) - 1;
}

int Layout::caretLine(int i, uint8_t affinity) const {
  int k = lineOf(i);
  // Affinity 1 takes a soft-wrap index back to the end of the line above.
  if (affinity == 1 && k > 0 && i == Lines[size_t(k)].Start && i == Lines[size_t(k - 1)].End) return k - 1;
  return k;
}

int Layout::LineAt(int i) const {
  if (Lines.empty()) return -1;
  return lineOf(i);
}

Layout::CaretBox Layout::Caret(int i) const {
  std::lock_guard<std::mutex> g(caretMu_);
  if (Lines.empty()) return {};
  i = std::clamp(i, 0, int(Runes.size()));
  const Line& l = Lines[size_t(lineOf(i))];
  const std::vector<float>& c = lineCarets(l);
  int n = int(c.size()) - 1;
  return {c[size_t(std::clamp(i - l.Start, 0, n))], l.Y, l.Height};
}

// caretMu_ is not recursive, so methods that already hold it must call this and not CaretAt.
Layout::CaretBox Layout::caretAtLocked(CaretPosition pos) const {
  if (Lines.empty()) return {};
  int i = std::clamp(pos.Index, 0, int(Runes.size()));
  int row = caretLine(i, pos.Affinity);
  const Line& l = Lines[size_t(row)];
  // Called for its side effect: it fills the upstream and carets arrays used below.
  visualStops(row);
  int n = int(l.carets.size()) - 1;
  int k = std::clamp(i - l.Start, 0, n);
  float x = pos.Affinity == 1 ? l.upstream[size_t(k)] : l.carets[size_t(k)];
  return {x, l.Y, l.Height};
}

Layout::CaretBox Layout::CaretAt(CaretPosition pos) const {
  std::lock_guard<std::mutex> g(caretMu_);
  return caretAtLocked(pos);
}

static int rowAtY(const std::vector<Line>& lines, float y) {
  for (size_t k = 0; k < lines.size(); k++)
    if (lines[k].Y + lines[k].Height > y) return int(k);
  return int(lines.size()) - 1;
}

CaretPosition Layout::PositionAt(float x, float y) const {
  std::lock_guard<std::mutex> g(caretMu_);
  if (Lines.empty()) return {};
  int row = rowAtY(Lines, y);
  const std::vector<caretStop>& stops = visualStops(row);
  const caretStop* best = nullptr;
  float bd = 0;
  for (const caretStop& s : stops) {
    float d = std::abs(s.x - x);
    // Where both stops of an index are equally near, affinity 0 wins.
    if (!best || d < bd || (d == bd && s.position.Index == best->position.Index && s.position.Affinity == 0)) {
      best = &s;
      bd = d;
    }
  }
  return best->position;
}

int Layout::IndexAt(float x, float y) const {
  std::lock_guard<std::mutex> g(caretMu_);
  if (Lines.empty()) return 0;
  const Line& l = Lines[size_t(rowAtY(Lines, y))];
  const std::vector<float>& c = lineCarets(l);
  size_t best = 0;
  for (size_t p = 1; p < c.size(); p++)
    if (std::abs(c[p] - x) < std::abs(c[best] - x)) best = p;
  return l.Start + int(best);
}

// Several stops may share one x. The one whose cluster was just crossed is preferred, so moving
// right over "a" gives {1, 1} and not {1, 0}.
static CaretPosition pickAt(const std::vector<caretStop>& stops, float tx, int d) {
  const caretStop* lastNear = nullptr;
  for (const caretStop& s : stops) {
    if (std::abs(s.x - tx) > 0.01f) continue;
    if (s.arrival == d) return s.position;
    lastNear = &s;
  }
  return lastNear ? lastNear->position : CaretPosition{};
}

CaretPosition Layout::MoveCaret(CaretPosition pos, int n) const {
  std::lock_guard<std::mutex> g(caretMu_);
  if (Lines.empty() || n == 0) return pos;
  int i = std::clamp(pos.Index, 0, int(Runes.size()));
  int row = caretLine(i, pos.Affinity);
  float x = caretAtLocked(pos).x;
  const std::vector<caretStop>& stops = visualStops(row);
  int d = n < 0 ? -1 : 1;
  const caretStop* target = nullptr;
  if (d > 0) {
    for (const caretStop& s : stops)
      if (s.x > x + 0.001f) {
        target = &s;
        break;
      }
  } else {
    for (const caretStop& s : stops)
      if (s.x < x - 0.001f) target = &s;
  }
  if (target) return pickAt(stops, target->x, d);
  // On a right-to-left line the text goes on at the left, so moving left leads to the next row.
  int next = Lines[size_t(row)].RTL ? row - d : row + d;
  if (next < 0 || next >= int(Lines.size())) return pos;
  const std::vector<caretStop>& ns = visualStops(next);
  float tx = d > 0 ? ns.front().x : ns.back().x;
  return pickAt(ns, tx, d);
}

// Turns the visual span between two carets into rune ranges, which may be several where directions
// mix. Graphemes whose box lies inside the span are collected and then joined.
std::vector<Range> Layout::SelectionRanges(CaretPosition a, CaretPosition b) const {
  std::lock_guard<std::mutex> g(caretMu_);
  std::vector<Range> out;
  if (Lines.empty()) return out;
  auto rowOf = [&](CaretPosition p) { return caretLine(std::clamp(p.Index, 0, int(Runes.size())), p.Affinity); };
  int ra = rowOf(a), rb = rowOf(b);
  float xa = caretAtLocked(a).x, xb = caretAtLocked(b).x;
  int first = ra, last = rb;
  float xf = xa, xl = xb;
  if (rb < ra) {
    first = rb, last = ra, xf = xb, xl = xa;
  }
  const std::vector<int>& bounds = graphemes();
  for (int row = first; row <= last; row++) {
    const Line& l = Lines[size_t(row)];
    float lo, hi;
    if (first == last) {
      lo = std::min(xa, xb), hi = std::max(xa, xb);
    } else if (row == first) {
      if (!l.RTL)
        lo = xf, hi = l.X + l.Width;
      else
        lo = l.X, hi = xf;
    } else if (row < last) {
      lo = l.X, hi = l.X + l.Width;
    } else {
      if (!l.RTL)
        lo = l.X, hi = xl;
      else
        lo = xl, hi = l.X + l.Width;
    }
    auto it = std::lower_bound(bounds.begin(), bounds.end(), l.Start);
    for (; it != bounds.end() && it + 1 != bounds.end() && *it < l.End; ++it) {
      int s = *it, e = *(it + 1);
      if (s < l.Start || e > l.End) continue;
      float x0 = caretAtLocked({s, 0}).x, x1 = caretAtLocked({e, 1}).x;
      float mn = std::min(x0, x1), mx = std::max(x0, x1);
      if (mn < mx && mn >= lo - 0.01f && mx <= hi + 0.01f) out.push_back({s, e});
    }
    // The break runes between two rows have no box, so they are added by hand; without them the
    // ranges of "ab\ncd" would not join up.
    if (row < last && size_t(row) + 1 < Lines.size() && l.End < Lines[size_t(row) + 1].Start)
      out.push_back({l.End, Lines[size_t(row) + 1].Start});
  }
  std::stable_sort(out.begin(), out.end(), [](const Range& x, const Range& y) { return x.Start < y.Start; });
  std::vector<Range> merged;
  for (const Range& r : out) {
    if (!merged.empty() && r.Start <= merged.back().End)
      merged.back().End = std::max(merged.back().End, r.End);
    else
      merged.push_back(r);
  }
  return merged;
}

std::vector<Rect> Layout::Selection(int start, int end) const { return AppendSelection({}, start, end, false); }
std::vector<Rect> Layout::SelectionOn(int start, int end, bool continues) const {
  return AppendSelection({}, start, end, continues);
}
std::vector<Rect> Layout::SelectionVisual(int start, int end, bool continues) const {
  return AppendSelection({}, start, end, continues);
}

std::vector<Rect> Layout::AppendSelection(std::vector<Rect> dst, int start, int end, bool continues) const {
  if (start > end) std::swap(start, end);
  // One past the text, so that even the last line's End lies before end and can get its mark.
  if (continues) end = int(Runes.size()) + 1;
  float s = Params.Style.Size > 0 && std::isfinite(Params.Style.Size) ? Params.Style.Size : 14.0f;
  // Rectangles the caller passed in are never merged into.
  size_t firstNew = dst.size();
  for (size_t k = 0; k < Lines.size(); k++) {
    const Line& l = Lines[k];
    if (!(l.End >= start && l.Start < end)) continue;
    std::vector<Rect> pieces;
    eachCluster(l, [&](const gcluster& c) {
      int lo = std::max(start, c.start), hi = std::min(c.start + c.runes, end);
      if (lo >= hi) return;
      float f0 = float(lo - c.start) / float(c.runes), f1 = float(hi - c.start) / float(c.runes);
      if (c.rtl) {
        // In a right-to-left cluster the first rune is rightmost, so the fractions are mirrored: 0
        // to 0.5 becomes 0.5 to 1.
        float t0 = 1 - f1, t1 = 1 - f0;
        f0 = t0, f1 = t1;
      }
      Rect r{c.x0 + (c.x1 - c.x0) * f0, l.Y, (c.x1 - c.x0) * (f1 - f0), l.Height};
      if (!pieces.empty()) {
        Rect& p = pieces.back();
        if (r.X - 0.01f <= p.X + p.W && r.X + 0.01f >= p.X) {
          p.W = std::max(p.X + p.W, r.X + r.W) - p.X;
          return;
        }
      }
      pieces.push_back(r);
    });
    if (start <= l.End && l.End < end) {
      // The mark, a third of the font size wide, stands for a selected hard break or for a
      // selection that goes on past the text; a soft wrap gets none.
      bool hard = k + 1 < Lines.size() && Lines[k + 1].Start > l.End;
      bool lastCont = k + 1 == Lines.size() && continues;
      if (hard || lastCont) {
        float w = s / 3;
        pieces.push_back({l.RTL ? l.X - w : l.X + l.Width, l.Y, w, l.Height});
      }
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Rect& a, const Rect& b) { return a.X < b.X; });
    for (const Rect& p : pieces) {
      if (!(p.W > 0)) continue;
      if (dst.size() > firstNew) {
        Rect& q = dst.back();
        if (q.Y == p.Y && p.X - 0.01f <= q.X + q.W) {
          q.W = std::max(q.X + q.W, p.X + p.W) - q.X;
          continue;
        }
      }
      dst.push_back(p);
    }
  }
  return dst;
}

std::vector<caretStop> Layout::visualStopsForTest(int row) const {
  std::lock_guard<std::mutex> g(caretMu_);
  return visualStops(row);
}

}  // namespace ruvo::text
