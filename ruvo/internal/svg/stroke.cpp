/*
 * Appends closed polygons to out that together cover a stroke, and cuts polylines into dashes.
 * stroke cleans each polyline into pts, then emits its segments, joins and caps, or a dot if one
 * point is left. Straight-edged pieces go through polygon and round ones through wedge, and both
 * end in finish. out must be set first; dash is a separate earlier step whose open polylines can
 * be fed to stroke.
 */
#include "ruvo/internal/svg/stroke.h"

#include <algorithm>
#include <cmath>

namespace ruvo::svg {

void stroker::stroke(const polys& src) {
  for (int64_t i = 0; i < src.len(); i++) {
    if (full()) return;
    const auto v = src.poly(i);
    pts.clear();
    // Equal neighbours are dropped because segment, joinAt and capAt divide by the distance
    // between points.
    for (size_t k = 0; k < v.n; k++)
      if (pts.empty() || !(v.p[k] == pts.back())) pts.push_back(v.p[k]);
    if (v.closed && pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
    const size_t n = pts.size();
    if (n == 1) {
      dot(pts[0]);
      continue;
    }
    for (size_t k = 0; k + 1 < n; k++) segment(pts[k], pts[k + 1]);
    if (v.closed) segment(pts[n - 1], pts[0]);
    if (v.closed) {
      for (size_t k = 0; k < n; k++) joinAt(pts[(k + n - 1) % n], pts[k], pts[(k + 1) % n]);
    } else {
      for (size_t k = 1; k + 1 < n; k++) joinAt(pts[k - 1], pts[k], pts[k + 1]);
      capAt(pts[0], pts[1]);
      capAt(pts[n - 1], pts[n - 2]);
    }
  }
}

void stroker::segment(point a, point b) {
  const double L = std::hypot(b.x - a.x, b.y - a.y);
  const double nx = -(b.y - a.y) / L * hw, ny = (b.x - a.x) / L * hw;
  polygon({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}});
}

void stroker::joinAt(point p, point c, point q) {
  const double l1 = std::hypot(c.x - p.x, c.y - p.y), l2 = std::hypot(q.x - c.x, q.y - c.y);
  const point t1{(c.x - p.x) / l1, (c.y - p.y) / l1}, t2{(q.x - c.x) / l2, (q.y - c.y) / l2};
  const double cross = t1.x * t2.y - t1.y * t2.x, dt = t1.x * t2.x + t1.y * t2.y;
  if (std::fabs(cross) < 1e-12 && dt > 0) return;
  // The sign puts the join on the outer side of the turn. For (0,0), (10,0), (10,10) cross is 1,
  // so with hw 1 P1 is (10,-1) and P2 is (11,0).
  const double s = cross > 0 ? -hw : hw;
  const point N1{s * -t1.y, s * t1.x}, N2{s * -t2.y, s * t2.x};
  const point P1{c.x + N1.x, c.y + N1.y}, P2{c.x + N2.x, c.y + N2.y};
  if (join == 1) {
    const double th = std::atan2(std::fabs(cross), dt);
    // The left side is how far the arc bulges beyond its chord; below tol the bevel at the end is
    // used instead.
    if ((1 - std::cos(th / 2)) * hw >= tol) {
      wedge(c, N1, std::atan2(N1.x * N2.y - N1.y * N2.x, N1.x * N2.x + N1.y * N2.y));
      return;
    }
  } else if (join == 0) {
    // k is the cosine of half the turning angle, so the tip lies hw / k from c. A right angle has
    // k about 0.707: miter 1.5 gives 1.06 and keeps the tip, 1.4 gives 0.99 and bevels. A U-turn
    // has k near 0 and bevels too, which avoids the division.
    const double k = std::sqrt(std::max(0.5 * (1 + dt), 0.0));
    if (miter * k >= 1) {
      const double sx = N1.x + N2.x, sy = N1.y + N2.y, sl = std::hypot(sx, sy);
      const point tip{c.x + hw / k * sx / sl, c.y + hw / k * sy / sl};
      polygon({c, P1, tip, P2});
      return;
    }
  }
  polygon({c, P1, P2});
}

void stroker::capAt(point e, point f) {
  const double L = std::hypot(e.x - f.x, e.y - f.y);
  const point t{(e.x - f.x) / L, (e.y - f.y) / L};
  if (cap == 1) {
    wedge(e, {hw * t.y, -hw * t.x}, M_PI);
  } else if (cap == 2) {
    const point m{hw * t.y, -hw * t.x}, o{hw * t.x, hw * t.y};
    polygon({{e.x + m.x, e.y + m.y}, {e.x + m.x + o.x, e.y + m.y + o.y}, {e.x - m.x + o.x, e.y - m.y + o.y},
             {e.x - m.x, e.y - m.y}});
  }
}

void stroker::dot(point p) {
  if (cap == 1) {
    wedge(p, {hw, 0}, 2 * M_PI);
  } else if (cap == 2) {
    polygon({{p.x - hw, p.y - hw}, {p.x + hw, p.y - hw}, {p.x + hw, p.y + hw}, {p.x - hw, p.y + hw}});
  }
}

void stroker::wedge(point c, point v, double sweep) {
  if (full()) return;
  // Half the angle of an arc whose bulge over its chord is tol. With hw 1 and tol 0.1 it is about
  // 0.451, so a half turn needs 3.48, rounded up to 4 pieces. The clamp keeps asin in its domain
  // when tol exceeds twice hw.
  const double alpha = M_PI / 2 - std::asin(std::max(1 - tol / hw, -1.0));
  const double as = std::fabs(sweep);
  double nf = 1;
  if (2 * alpha > 0) {
    nf = std::ceil(as / (2 * alpha));
    if (!(nf >= 1)) nf = 1;
    if (nf > 256) nf = 256;
  }
  const bool disc = as >= 2 * M_PI;
  if (disc && nf < 8) nf = 8;
  const int n = static_cast<int>(nf);
  const double th0 = std::atan2(v.y, v.x);
  const double step = as / n;
  // Inner points sit slightly outside hw to make up for the area the chords cut off; a full disc
  // gets exactly the area of the circle. With n 1 no inner point is added and R goes unused.
  const double R = hw * std::sqrt(step / std::sin(step));
  if (disc) {
    out->start({c.x + v.x * R / hw, c.y + v.y * R / hw});
  } else {
    out->start(c);
    out->add({c.x + v.x, c.y + v.y});
  }
  for (int i = 1; i < n; i++) {
    const double a = th0 + sweep * i / n;
    out->add({c.x + R * std::cos(a), c.y + R * std::sin(a)});
  }
  if (!disc) out->add({c.x + hw * std::cos(th0 + sweep), c.y + hw * std::sin(th0 + sweep)});
  finish();
}

void stroker::polygon(std::initializer_list<point> ps) {
  if (full()) return;
  auto it = ps.begin();
  out->start(*it);
  for (++it; it != ps.end(); ++it) out->add(*it);
  finish();
}

// Closes the current polygon and reverses it if its signed area is negative. Mixed orientations
// would cancel where pieces overlap under a non-zero fill. If end stored no polygon, there is
// nothing to orient.
void stroker::finish() {
  const size_t before = out->starts.size();
  const int64_t b = out->begin;
  out->end(true);
  if (out->starts.size() == before) return;
  auto first = out->pts.begin() + b;
  auto last = out->pts.end();
  double S = 0;
  point prev = *(last - 1);
  for (auto it = first; it != last; ++it) {
    S += prev.x * it->y - prev.y * it->x;
    prev = *it;
  }
  if (S < 0) std::reverse(first, last);
}

void dash(const polys& src, const std::vector<double>& lengths, polys& dst, int64_t budget, double offset) {
  if (lengths.empty()) return;
  double total = 0;
  for (double l : lengths) total += l;
  if (!(total > 0)) return;
  double phase = std::fmod(offset, total);
  if (phase < 0) phase += total;
  if (!std::isfinite(phase)) phase = 0;
  const size_t count = lengths.size();
  for (int64_t pi = 0; pi < src.len(); pi++) {
    const auto v = src.poly(pi);
    size_t index = 0;
    double c = phase;
    // Finds the pattern entry at the start point; even entries are dashes, odd ones gaps. With
    // lengths 5 5 and offset 7, c becomes 2 in entry 1, leaving 3 of the gap, so the first dash
    // starts at 3.
    while (c > lengths[index]) {
      c -= lengths[index];
      index = (index + 1) % count;
    }
    double remaining = lengths[index] - c;
    bool down = index % 2 == 0;
    if (down) dst.start(v.p[0]);
    const size_t segs = v.closed ? v.n : v.n - 1;
    for (size_t k = 0; k < segs; k++) {
      const point a = v.p[k], b = v.p[(k + 1) % v.n];
      const double L = std::hypot(b.x - a.x, b.y - a.y);
      double pos = 0;
      // Strict, so a boundary exactly on the segment's end waits for the next segment; at the end
      // of the polyline it is dropped and starts no empty dash.
      while (remaining < L - pos) {
        pos += remaining;
        const point q{a.x + (b.x - a.x) * (pos / L), a.y + (b.y - a.y) * (pos / L)};
        if (down) {
          dst.add(q);
          dst.end(false);
          // The budget is shared by all polylines of the call and is spent only on dashes that end
          // inside a segment.
          if (--budget <= 0) return;
        } else {
          dst.start(q);
        }
        down = !down;
        index = (index + 1) % count;
        remaining = lengths[index];
      }
      if (down) dst.add(b);
      remaining -= L - pos;
    }
    dst.end(false);
  }
}

}  // namespace ruvo::svg
