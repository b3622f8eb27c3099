/*
 * Holds a stack of clips and works out how much of a pixel or row they leave visible. Pushing or
 * popping a clip recomputes the pixel bounds and advances clipStamp, which makes the rows
 * remembered by clipSolid stale. clipCoverage multiplies the clips' coverages at a pixel centre,
 * while clipSolid finds the columns of a row that need no such test. begin has to run first, as it
 * sets the area by which both row caches are indexed.
 */
#include <algorithm>
#include <cmath>

#include "base/math.h"
#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {

clipMasking newClipMasking(const scene::ClipShape& cs) {
  clipMasking m;
  if (cs.Paint != 0) {
    Op op;
    op.Rect = cs.Rect;
    op.Paint = cs.Paint;
    op.Gradient = cs.Gradient;
    op.Color = cs.Color;
    op.Color2 = cs.Color2;
    if (scene::HasStops(cs.Paint)) op.Stops = {0, int32_t(cs.Stops.size())};
    m.paint = newPainter(op, cs.Stops, 1);
  }
  if (cs.Mask && cs.Mask->W > 0 && cs.Mask->H > 0) {
    m.img = cs.Mask;
    m.src = cs.MaskSrc;
    m.dst = cs.Rect;
  }
  return m;
}

float clipMasking::at(float x, float y) const {
  float f = paint.paint != 0 ? paint.at(x, y)[3] : 1.0f;
  if (!img) return f;
  // The right and bottom edges count as outside: with dst.X = 10 and dst.W = 20, x = 30 gives 0.
  // The size tests keep zero and NaN sizes from the divisions below.
  if (x < dst.X || y < dst.Y || x >= dst.X + dst.W || y >= dst.Y + dst.H || !(dst.W > 0) ||
      !(dst.H > 0))
    return 0;
  float u = src.W * (x - dst.X) / dst.W + src.X;
  float v = src.H * (y - dst.Y) / dst.H + src.Y;
  Rect b = src;
  // A negative source size mirrors the image: with src.X = 8 and src.W = -8, u runs from 8 down
  // towards 0, while sample gets the same region as X = 0, W = 8.
  if (b.W < 0) b.X += b.W, b.W = -b.W;
  if (b.H < 0) b.Y += b.H, b.H = -b.H;
  return f * sample(*img, u, v, b.X, b.Y, b.W, b.H)[3];
}

float clipMasking::atFrame(const Affine& t, const Affine& inv, float x, float y) const {
  if (!t.Set) return at(x, y);
  if (!inv.Set) return 0;
  auto [qx, qy] = inv.Point(x, y);
  if (t.G != 0 || t.H != 0) {
    // Points where w is not positive let nothing through: with t.G = -0.01, t.H = 0, qx = 150 and
    // Behind unset, w is 1 - 1.5 = -0.5.
    float w = (t.Behind ? -1.0f : 1.0f) + t.G * qx + t.H * qy;
    if (!(w > 0)) return 0;
  }
  return at(qx, qy);
}

std::span<const scene::Stop> renderer::stops() const {
  if (!s) return {};
  return s->Stops;
}

void renderer::begin(Image* d, const scene::Scene* sc, const IntRect& a) {
  dst = d;
  s = sc;
  clips.clear();
  spanBuf.clear();
  nOccluders = 0;
  opNow = -1;
  area = a.Intersect(IntRect::Of(0, 0, d->W, d->H));
  if (solidRows.size() < size_t(std::max<int64_t>(area.Dy(), 0))) solidRows.resize(size_t(area.Dy()));
  updateBounds();
}

void renderer::pushClip(const Op& op) {
  scene::ClipShape cs = scene::ClipShapeOf(op, stops());
  auto radii = scene::Corners(scene::FitRadii(cs.Rect, cs.Radii), cs.Continuous);
  clip c;
  c.sh = newShape(cs.Rect, radii);
  if (!cs.Transform.Set) corners.attach(c.sh);
  // Continuous corners arrive as negative radii, so a test for positive values would miss them.
  c.round = radii[0] != 0 || radii[1] != 0 || radii[2] != 0 || radii[3] != 0;
  c.transform = cs.Transform;
  auto [inv, ok] = cs.Transform.Inverse();
  c.inverse = inv;
  c.valid = ok;
  c.masked = cs.Masks();
  if (c.masked) c.mask = newClipMasking(cs);
  c.spans = -1;
  if (c.sh.continuous && !c.transform.Set) {
    c.spans = int64_t(spanBuf.size());
    spanBuf.insert(spanBuf.end(), size_t(2 * std::max<int64_t>(area.Dy(), 0)), kSpanUnset);
  }
  clips.push_back(std::move(c));
  updateBounds();
}

void renderer::popClip() {
  if (clips.empty()) return;
  // The top clip's slots lie last in spanBuf, so cutting there keeps those of the clips below.
  if (clips.back().spans >= 0) spanBuf.resize(size_t(clips.back().spans));
  clips.pop_back();
  updateBounds();
}

void renderer::updateBounds() {
  clipStamp++;
  x0 = area.Min.X, y0 = area.Min.Y, x1 = area.Max.X, y1 = area.Max.Y;
  for (const clip& c : clips) {
    if (!c.valid) {
      x1 = x0, y1 = y0;
      return;
    }
    Rect r = c.transform.Bounds(c.sh.r);
    x0 = std::max(x0, scene::FloorInt(r.X));
    y0 = std::max(y0, scene::FloorInt(r.Y));
    x1 = std::min(x1, scene::CeilInt(double(r.X) + r.W));
    y1 = std::min(y1, scene::CeilInt(double(r.Y) + r.H));
  }
}

float renderer::clipCoverage(int64_t x, int64_t y) const {
  float px = float(x) + 0.5f, py = float(y) + 0.5f;
  float c = 1;
  for (const clip& cl : clips) {
    if (cl.transform.Set) {
      if (!cl.valid) return 0;
      c *= transformedCoverage(cl.sh, cl.transform, cl.inverse, px, py);
    } else if (cl.round) {
      c *= coverage(cl.sh, px, py);
    } else {
      const Rect& r = cl.sh.r;
      // Each factor is the covered part of the pixel along one axis: a left side at 10.25 gives
      // pixel 10 a factor of 10.5 - 10.25 + 0.5 = 0.75.
      c *= base::Clamp01(std::min(px - r.X, r.X + r.W - px) + 0.5f) *
           base::Clamp01(std::min(py - r.Y, r.Y + r.H - py) + 0.5f);
    }
    if (cl.masked && c > 0) c *= cl.mask.atFrame(cl.transform, cl.inverse, px, py);
    if (c == 0) return 0;
  }
  return c;
}

std::pair<int64_t, int64_t> renderer::clipSolid(int64_t y) {
  if (clips.empty()) return {x0, x1};
  if (y < area.Min.Y || y >= area.Max.Y) return clipSolidOf(y);
  solidRow& r = solidRows[size_t(y - area.Min.Y)];
  if (r.stamp != clipStamp) {
    std::tie(r.lo, r.hi) = clipSolidOf(y);
    r.stamp = clipStamp;
  }
  return {r.lo, r.hi};
}

std::pair<int64_t, int64_t> renderer::clipSolidOf(int64_t y) {
  int64_t lo = x0, hi = x1;
  for (const clip& cl : clips) {
    if (cl.transform.Set || cl.masked) return {lo, lo};
    int64_t a, b;
    if (cl.spans < 0 || y < area.Min.Y || y >= area.Max.Y) {
      std::tie(a, b) = solidSpan(cl.sh, float(y), float(y + 1));
    } else {
      // Two slots per row hold this clip's own span. Unlike solidRows they stay valid when clips
      // above it come and go.
      size_t k = size_t(cl.spans + 2 * (y - area.Min.Y));
      if (spanBuf[k] == kSpanUnset) {
        std::tie(a, b) = solidSpan(cl.sh, float(y), float(y + 1));
        spanBuf[k] = int32_t(std::clamp<int64_t>(a, INT32_MIN + 1, INT32_MAX));
        spanBuf[k + 1] = int32_t(std::clamp<int64_t>(b, INT32_MIN + 1, INT32_MAX));
      } else {
        a = spanBuf[k], b = spanBuf[k + 1];
      }
    }
    lo = std::max(lo, a);
    hi = std::min(hi, b);
  }
  return {lo, hi};
}

}  // namespace ruvo::raster
