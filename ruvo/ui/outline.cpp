/*
 * Turns flattened paths into closed contours for the rasteriser, and those into 8-bit masks.
 * pathScratch::rasterizePath takes the current job and makes a solid mask, a fill or a stroke. For
 * a stroke, strokeInto shifts the points to the mask's corner and drops repeats, dashes may cut
 * the line up, and strokeLine has offsetLoop walk the sides of each piece. Dashing goes through an
 * atomic hook, so installDashes must run first: while the hook is null, a dashed path is stroked
 * solid. strokeLine may reorder or extend the points it is given, so a buffer must be refilled
 * before it is used again.
 */
#include "ruvo/ui/outline.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace ruvo::ui {

std::atomic<mitredReachFn> mitredReachHook{nullptr};
std::atomic<dashStrokeFn> dashStrokeHook{nullptr};
std::atomic<dashSnapFn> dashSnapHook{nullptr};

void installMitredReach() {
  static std::once_flag once;
  std::call_once(once, [] { mitredReachHook.store(&mitredReach); });
}

void installDashes() {
  static std::once_flag once;
  std::call_once(once, [] {
    dashStrokeHook.store(&strokeDashes);
    dashSnapHook.store(&snapDashPhases);
  });
}

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The points must differ: a zero length divides by zero and puts NaN into the outline.
inline Point unit(Point a, Point b) {
  float dx = b.X - a.X, dy = b.Y - a.Y;
  float l = std::sqrt(dx * dx + dy * dy);
  return {dx / l, dy / l};
}

inline float dist(Point a, Point b) {
  float dx = b.X - a.X, dy = b.Y - a.Y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

void fillInto(vec::Rasterizer& r, const flatPath& f, float x0, float y0) {
  for (size_t i = 0; i < f.subpaths(); i++) {
    int b = f.begin(i), e = f.end(i);
    r.MoveTo(f.pts[size_t(b)].X - x0, f.pts[size_t(b)].Y - y0);
    for (int j = b + 1; j < e; j++) r.LineTo(f.pts[size_t(j)].X - x0, f.pts[size_t(j)].Y - y0);
    r.ClosePath();
  }
}

bool fillMask(vec::Rasterizer& r, const flatPath& f, std::span<uint8_t> pix, int64_t stride) {
  return f.evenOdd ? r.MaskEvenOdd(pix, stride) : r.Mask(pix, stride);
}

void strokeInto(vec::Rasterizer& r, strokeBufs& b, const flatPath& f, float hw, float x0, float y0) {
  // The cut budget spans the whole path: once a subpath uses it up, the later ones are stroked
  // solid.
  b.cuts = 0;
  dashStrokeFn dashes = f.dash.empty() ? nullptr : dashStrokeHook.load(std::memory_order_acquire);
  for (size_t i = 0; i < f.subpaths(); i++) {
    b.line.clear();
    for (int j = f.begin(i); j < f.end(i); j++) {
      Point p{f.pts[size_t(j)].X - x0, f.pts[size_t(j)].Y - y0};
      if (b.line.empty() || p != b.line.back()) b.line.push_back(p);
    }
    bool closed = f.closed[i];
    // The closing segment is implied later, so an explicit return to the start would give it zero
    // length. The size test keeps a lone point, which equals itself, for its dot.
    if (closed && b.line.size() > 2 && b.line.back() == b.line.front()) b.line.pop_back();
    if (dashes && b.cuts < kMaxDashCuts && i < f.phase.size())
      dashes(r, b, b.line, closed, f, hw, f.phase[i]);
    else
      strokeLine(r, b.line, closed, f, hw, 1, 0);
  }
}

std::vector<Point>& strokeLine(vec::Rasterizer& r, std::vector<Point>& line, bool closed, const flatPath& f, float hw,
                               float dx, float dy) {
  size_t n = line.size();
  if (n == 0) return line;
  if (n == 1) {
    Point p = line[0];
    if (f.cap == CapRound) {
      disc(r, p.X, p.Y, hw);
    } else if (f.cap == CapSquare) {
      float nx = -dy, ny = dx;
      r.MoveTo(p.X - hw * dx + hw * nx, p.Y - hw * dy + hw * ny);
      r.LineTo(p.X + hw * dx + hw * nx, p.Y + hw * dy + hw * ny);
      r.LineTo(p.X + hw * dx - hw * nx, p.Y + hw * dy - hw * ny);
      r.LineTo(p.X - hw * dx - hw * nx, p.Y - hw * dy - hw * ny);
      r.ClosePath();
    }
    return line;
  }
  // One contour per side: walking the reversed points offsets to the other side with opposite
  // winding, so the middle of the ring cancels out.
  if (closed && n > 2) {
    offsetLoop(r, line, f, -1, hw);
    std::reverse(line.begin(), line.end());
    offsetLoop(r, line, f, -1, hw);
    return line;
  }
  // An open line becomes a loop out and back: points 0 1 2 3 turn into 0 1 2 3 2 1, with the far
  // cap at index 3. A closed pair of points also comes here, but gets joins at its ends.
  for (size_t i = n - 1; i-- > 1;) line.push_back(line[i]);
  offsetLoop(r, line, f, closed ? -1 : int(n - 1), hw);
  return line;
}

// Treats p as cyclic and offsets it by hw along (-d.Y, d.X). Step i draws the edge into P, then
// the join or cap leading to the next normal; i = m handles p[0] last and so ends on the MoveTo
// point. With capAt negative there are no caps.
void offsetLoop(vec::Rasterizer& r, std::span<const Point> p, const flatPath& f, int capAt, float hw) {
  size_t m = p.size();
  if (m < 2) return;
  Point d = unit(p[0], p[1]);
  Point n{-d.Y, d.X};
  r.MoveTo(p[0].X + hw * n.X, p[0].Y + hw * n.Y);
  for (size_t i = 1; i <= m; i++) {
    Point P = p[i % m];
    r.LineTo(P.X + hw * n.X, P.Y + hw * n.Y);
    Point d2 = unit(P, p[(i + 1) % m]);
    Point n2{-d2.Y, d2.X};
    // Sine and cosine of the turn. A positive t turns toward the offset side, an inner join; t = 0
    // with u > 0 runs straight on and needs no join.
    float t = d.X * d2.Y - d.Y * d2.X;
    float u = d.X * d2.X + d.Y * d2.Y;
    bool cap = capAt >= 0 && (i % m == 0 || i == size_t(capAt));
    if (cap) {
      if (f.cap == CapRound) {
        // The line doubles back here, so the negative half turn swings from n through d to -n,
        // bulging past the end.
        arc(r, hw, hw * n.X, hw * n.Y, -kPi, P.X, P.Y);
      } else if (f.cap == CapSquare) {
        r.LineTo(P.X + hw * n.X + hw * d.X, P.Y + hw * n.Y + hw * d.Y);
        r.LineTo(P.X + hw * n2.X + hw * d.X, P.Y + hw * n2.Y + hw * d.Y);
        r.LineTo(P.X + hw * n2.X, P.Y + hw * n2.Y);
      } else {
        r.LineTo(P.X + hw * n2.X, P.Y + hw * n2.Y);
      }
    } else if (t > 0) {
      r.LineTo(P.X, P.Y);
      r.LineTo(P.X + hw * n2.X, P.Y + hw * n2.Y);
    } else if (t < 0 || (t == 0 && u < 0)) {
      if (f.join == JoinRound) {
        arc(r, hw, hw * n.X, hw * n.Y, t == 0 ? -kPi : std::atan2(t, u), P.X, P.Y);
      } else {
        // The miter ratio squared is 2 / (1 + u), so this compares it with the limit without a
        // root. A right angle has u = 0 and ratio 1.414: a limit of 1.5 mitres it, 1.4 bevels it.
        if (f.join == JoinMiter && 2 / (f.miter * f.miter) <= 1 + u) {
          float k = hw / (1 + u);
          r.LineTo(P.X + k * (n.X + n2.X), P.Y + k * (n.Y + n2.Y));
        }
        r.LineTo(P.X + hw * n2.X, P.Y + hw * n2.Y);
      }
    }
    d = d2;
    n = n2;
  }
  r.ClosePath();
}

// Chords stay within 0.02 of the true arc: radius 5 gives steps of about 0.179 radians, so a half
// turn takes 18. The start point is not emitted; the caller must already be there.
void arc(vec::Rasterizer& r, float radius, float ox, float oy, float sweep, float cx, float cy) {
  double a0 = std::atan2(double(oy), double(ox));
  double step = 2 * (std::numbers::pi / 2 - std::asin(std::max(1 - 0.02 / double(radius), -1.0)));
  double kf = std::ceil(std::fabs(double(sweep)) / step);
  // Written negated so that NaN leaves as well as a zero sweep.
  if (!(kf >= 1)) return;
  int k = int(std::min(kf, 65536.0));
  for (int i = 1; i <= k; i++) {
    double a = a0 + double(sweep) * i / k;
    r.LineTo(float(cx + radius * std::cos(a)), float(cy + radius * std::sin(a)));
  }
}

// Winds the same way as the square dot and the round caps, so overlapping dots and dashes add up
// instead of cancelling.
void disc(vec::Rasterizer& r, float cx, float cy, float radius) {
  const float k = 0.5522848f, kr = k * radius;
  r.MoveTo(cx + radius, cy);
  r.CubeTo(cx + radius, cy - kr, cx + kr, cy - radius, cx, cy - radius);
  r.CubeTo(cx - kr, cy - radius, cx - radius, cy - kr, cx - radius, cy);
  r.CubeTo(cx - radius, cy + kr, cx - kr, cy + radius, cx, cy + radius);
  r.CubeTo(cx + kr, cy + radius, cx + radius, cy + kr, cx + radius, cy);
  r.ClosePath();
}

// Points closer than 1/64 to the last are dropped, so a tiny dash shrinks to a single point and is
// drawn as a dot.
void appendApart(std::vector<Point>& pts, float x, float y) {
  if (!pts.empty() && dist(pts.back(), {x, y}) < 0.015625f) return;
  pts.push_back({x, y});
}

// With dashes {9, 5} and period 14, phase 12 passes the 9, leaving 3 into the gap, and returns {1,
// 2}.
std::pair<size_t, float> dashAt(const flatPath& f, float phase) {
  size_t n = f.dash.size();
  if (n == 0) return {0, 0};
  float m = std::fmod(phase, f.period);
  if (m < 0) m += f.period;
  size_t i = 0;
  for (size_t step = 0; step < n; step++) {
    float e = f.dash[i];
    // A zero-length entry is chosen only when the phase falls exactly on it, which keeps its dot.
    if (m < e || (m == 0 && e == 0)) break;
    m -= e;
    i = (i + 1) % n;
  }
  return {i, std::max(0.0f, f.dash[i] - m)};
}

void snapDashPhases(flatPath& f) {
  if (!(f.period > 0)) return;
  for (float& p : f.phase) {
    float v = std::round(4 * std::fmod(p, f.period)) / 4;
    if (v < 0) v += f.period;
    // Also turns -0 into 0. With period 14, a phase of -1.1 rounds to -1 and becomes 13.
    p = v == 0 ? 0 : v;
  }
}

void strokeDashes(vec::Rasterizer& r, strokeBufs& b, std::vector<Point>& line, bool closed, const flatPath& f,
                  float hw, float phase) {
  size_t n = line.size();
  if (n == 0) return;
  auto [idx, left] = dashAt(f, phase);
  bool on = idx % 2 == 0;
  const bool startsOn = on;
  size_t segs = closed && n > 1 ? n : n - 1;
  b.dash.clear();
  b.head.clear();
  bool first = true, crossed = false;
  if (on) b.dash.push_back(line[0]);
  for (size_t j = 0; j < segs; j++) {
    Point a = line[j], e = line[(j + 1) % n];
    float l = dist(a, e);
    float dx = (e.X - a.X) / l, dy = (e.Y - a.Y) / l;
    float s = 0;
    // Strict, so a boundary exactly at a segment's end is cut at the start of the next one, and an
    // open line ending there gets no extra cut.
    while (left < l - s) {
      s += left;
      float t = s / l;
      Point q{a.X + t * (e.X - a.X), a.Y + t * (e.Y - a.Y)};
      if (on) {
        appendApart(b.dash, q.X, q.Y);
        if (first && closed && startsOn) {
          // The first dash of a closed line is held back, since the last dash may run into it
          // across the start point.
          b.head.swap(b.dash);
        } else {
          strokeLine(r, b.dash, false, f, hw, dx, dy);
        }
        b.dash.clear();
      } else {
        b.dash.clear();
        b.dash.push_back(q);
      }
      crossed = true;
      // Out of budget: the rest of the line is stroked as one solid piece, and the held first dash
      // separately.
      if (++b.cuts >= kMaxDashCuts) {
        b.dash.clear();
        b.dash.push_back(q);
        for (size_t k = j + 1; k <= segs; k++) b.dash.push_back(line[k % n]);
        strokeLine(r, b.dash, false, f, hw, dx, dy);
        if (!b.head.empty()) strokeLine(r, b.head, false, f, hw, 1, 0);
        return;
      }
      idx = (idx + 1) % f.dash.size();
      left = f.dash[idx];
      on = !on;
      first = false;
    }
    if (on) appendApart(b.dash, e.X, e.Y);
    left -= l - s;
  }
  // No boundary was met, so the dash covers the whole loop and is stroked closed, with a join at
  // the start instead of two caps.
  if (on && !crossed && closed) {
    strokeLine(r, line, true, f, hw, 1, 0);
  } else if (on && !b.head.empty()) {
    // The last dash already ends at the start point, so the head's own copy of it is skipped.
    b.dash.insert(b.dash.end(), b.head.begin() + 1, b.head.end());
    strokeLine(r, b.dash, false, f, hw, 1, 0);
  } else if (on) {
    strokeLine(r, b.dash, false, f, hw, 1, 0);
  }
  if (!on && !b.head.empty()) strokeLine(r, b.head, false, f, hw, 1, 0);
}

// A square cap's corner lies hw times the root of 2 from the centre line. That factor is used even
// when no cap is drawn, so the result may be larger than needed.
float reach(const flatPath& f, float hw) {
  float b = f.cap == CapSquare ? 1.4142135f : 1;
  if (f.join == JoinMiter && hw != 0) {
    mitredReachFn m = mitredReachHook.load(std::memory_order_acquire);
    return hw * std::max(b, m ? m(f) : mitredReach(f));
  }
  return hw * b;
}

float mitredReach(const flatPath& f) {
  // Slightly looser than offsetLoop's test, so that rounding cannot leave out a join it mitres.
  // The smallest v gives the longest miter; with none, vmin stays 2 and the ratio is about 1.
  const float limit = 0.999f * 2 / (f.miter * f.miter);
  float vmin = 2;
  auto join = [&](Point d, Point d2) {
    float v = 1 + (d.X * d2.X + d.Y * d2.Y);
    if (v >= limit) vmin = std::min(vmin, v);
  };
  for (size_t i = 0; i < f.subpaths(); i++) {
    int b = f.begin(i), e = f.end(i);
    Point prev = f.pts[size_t(b)];
    Point firstDir{}, lastDir{};
    int dirs = 0;
    for (int j = b + 1; j < e; j++) {
      Point v = f.pts[size_t(j)];
      if (v == prev) continue;
      Point d = unit(prev, v);
      if (dirs == 0) firstDir = d;
      else join(lastDir, d);
      lastDir = d;
      dirs++;
      prev = v;
    }
    // The implied closing segment adds a join at each of its ends, unless the points already
    // return to the start, which leaves one.
    if (f.closed[i] && dirs >= 2) {
      Point start = f.pts[size_t(b)];
      if (prev != start) {
        Point c = unit(prev, start);
        join(lastDir, c);
        join(c, firstDir);
      } else {
        join(lastDir, firstDir);
      }
    }
  }
  return 1.001f * std::sqrt(2 / vmin);
}

text::System::MaskPixels pathScratch::rasterizePath() {
  text::System::MaskPixels out;
  if (job.w <= 0 || job.h <= 0 || !job.f) return out;
  size_t n = size_t(job.w) * size_t(job.h);
  // The buffer only grows, so it may be longer than this mask; dst limits the work to the first n
  // bytes.
  if (pix.size() < n) pix.resize(n);
  std::span<uint8_t> dst(pix.data(), n);
  if (job.full) {
    std::fill(dst.begin(), dst.end(), uint8_t(255));
  } else {
    raster.Reset(job.w, job.h);
    if (job.hw > 0) {
      strokeInto(raster, stroke, *job.f, job.hw, job.x0, job.y0);
      // Strokes ignore the path's even-odd flag, because their contours overlap themselves.
      raster.Mask(dst, job.w);
    } else {
      fillInto(raster, *job.f, job.x0, job.y0);
      fillMask(raster, *job.f, dst, job.w);
    }
  }
  rasterized++;
  out.w = job.w;
  out.h = job.h;
  out.pix.assign(dst.begin(), dst.end());
  return out;
}

}  // namespace ruvo::ui
