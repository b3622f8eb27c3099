/*
 * Draws a tree of nodes into layers of premultiplied RGBA bytes. A node goes straight onto its
 * target or, when it needs isolation, into a temporary layer that is clipped, masked and then
 * composited. Shapes become polygons, cover() rasterises them into the shared buffer cov_, and
 * paint() or a mask step must read that buffer before the next cover() call overwrites it. Each
 * layer's dirty rectangle bounds compositing, scaling and clearing, so whatever writes pixels has
 * to enlarge it. Depth and held-layer counters limit recursion and memory.
 */
#include "ruvo/internal/svg/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/math.h"
#include "base/scope_exit.h"

namespace ruvo::svg {

// An empty side is skipped because its coordinates would stretch the result: {0,0,0,0} with
// {5,5,9,9} must give {5,5,9,9}, not {0,0,9,9}.
irect irect::unite(const irect& o) const {
  if (empty()) return o;
  if (o.empty()) return *this;
  return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

// Disjoint inputs would produce inverted edges, so they are normalised to the default rectangle.
irect irect::intersect(const irect& o) const {
  irect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  if (r.empty()) return {};
  return r;
}

namespace {

// Truncates, so callers add 0.5 to round. The negated test sends NaN to 0, and values from 255 up
// are capped before the integer conversion, which would be undefined for large doubles.
uint32_t byteOf(double v) {
  double t = std::trunc(v);
  if (!(t > 0)) return 0;
  return t >= 255 ? 255 : uint32_t(t);
}

// Maps the unit square onto the box, for coordinates given as fractions of a bounding box.
matrix boxMatrix(const box& b) { return matrix{b.w, 0, 0, b.h, b.x, b.y}; }

}  // namespace

// Colour channels are clamped before being multiplied by the clamped alpha, so none can exceed the
// alpha byte. Full red at alpha 0.5 gives 127.5 + 0.5, hence 128 for both red and alpha.
px4 premul(double r, double g, double b, double a, double alpha) {
  const double A = base::Clamp01(a * alpha);
  return {byteOf(255 * base::Clamp01(r) * A + 0.5), byteOf(255 * base::Clamp01(g) * A + 0.5),
          byteOf(255 * base::Clamp01(b) * A + 0.5), byteOf(255 * A + 0.5)};
}

// Finds the gradient parameter at a point in gradient space and folds it into 0..1. False means
// the point has no colour and the pixel is left alone.
bool gradientAt(const gradient& g, double x, double y, double& t) {
  if (!g.radial) {
    const double dx = g.x2 - g.x1, dy = g.y2 - g.y1, L = dx * dx + dy * dy;
    t = L == 0 ? 1 : (dx * (x - g.x1) + dy * (y - g.y1)) / L;
  } else if (g.r <= 0) {
    t = 1;
  } else {
    // The circle at t has centre f + t(c - f) and radius fr + t*dr, so t solves a*t*t - 2*b*t + k
    // = 0. With a shared centre, fr 0, r 10 and a point 5 away, a is -100, b 0 and k 25, giving
    // roots -0.5 and 0.5.
    const double dr = g.r - g.fr, Cx = g.cx - g.fx, Cy = g.cy - g.fy, Px = x - g.fx, Py = y - g.fy;
    const double a = Cx * Cx + Cy * Cy - dr * dr;
    const double b = Cx * Px + Cy * Py + dr * g.fr;
    const double k = Px * Px + Py * Py - g.fr * g.fr;
    // With a close to zero the equation is linear, and dividing by a would blow up.
    if (std::fabs(a) < 1e-12) {
      if (b == 0) return false;
      t = k / (2 * b);
    } else {
      const double D = b * b - a * k;
      if (D < 0) return false;
      const double sq = std::sqrt(D);
      const double t1 = (b + sq) / a, t2 = (b - sq) / a;
      // Larger t lies on top, so it is preferred. As a may be negative, either root can be the
      // larger. The smaller one is tried only if the first has a negative radius.
      t = std::max(t1, t2);
      if (g.fr + dr * t < 0) {
        t = std::min(t1, t2);
        if (g.fr + dr * t < 0) return false;
      }
    }
  }
  switch (g.spread) {
    case 1:
      // Mirrors every second period: 1.3 becomes 0.7 and 2.3 becomes 0.3.
      t = std::fmod(std::fabs(t), 2);
      if (t > 1) t = 2 - t;
      break;
    case 2:
      // Using floor rather than truncation makes negative values repeat too, so -0.25 becomes
      // 0.75.
      t = t - std::floor(t);
      break;
    default:
      t = base::Clamp01(t);
  }
  // NaN fails this test, which keeps the table index in paint() within 0..255.
  return t >= 0 && t <= 1;
}

// Entry i holds the premultiplied colour at i / 255. The stops must not be empty, since the first
// is read unconditionally. Blending happens before premultiplying.
void gradientLUT(const gradient& g, px4 table[256], const rgba& current, double alpha) {
  const auto& st = g.stops;
  auto colorOf = [&](const stop& s) {
    rgba c = s.current ? current : s.color;
    c.a *= s.opacity;
    return c;
  };
  // Since f only rises, j never moves back. When two stops are blended, f is at or past stop j and
  // below stop j + 1, so the divisor is positive. Stops sharing an offset are stepped over
  // together, which gives a hard edge.
  size_t j = 0;
  for (int i = 0; i < 256; i++) {
    const double f = i / 255.0;
    while (j + 1 < st.size() && f >= st[j + 1].offset) j++;
    rgba c;
    if (f <= st[0].offset) {
      c = colorOf(st[0]);
    } else if (j + 1 >= st.size()) {
      c = colorOf(st.back());
    } else {
      const rgba a = colorOf(st[j]), b = colorOf(st[j + 1]);
      const double u = (f - st[j].offset) / (st[j + 1].offset - st[j].offset);
      c = {a.r + u * (b.r - a.r), a.g + u * (b.g - a.g), a.b + u * (b.b - a.b), a.a + u * (b.a - a.a)};
    }
    table[i] = premul(c.r, c.g, c.b, c.a, alpha);
  }
}

// Pooled layers have the old dimensions and are discarded. No layer may be held across a size
// change, because release() would clear it with the new stride and pool it.
void renderer::resize(int64_t nw, int64_t nh) {
  if (nw != w || nh != h) {
    w = nw;
    h = nh;
    free_.clear();
  }
}

// Hands out an all-zero layer, pooled or new. Callers check kMaxLayers first and return the layer
// through release(), which keeps held_ accurate.
std::unique_ptr<svg::layer> renderer::layer() {
  held_++;
  peak_ = std::max(peak_, held_);
  if (!free_.empty()) {
    auto l = std::move(free_.back());
    free_.pop_back();
    return l;
  }
  auto l = std::make_unique<svg::layer>();
  l->pix.assign(size_t(w * h * 4), 0);
  return l;
}

// Only the dirty rectangle is zeroed before pooling, so a pixel written outside it would show up
// in the layer's next use.
void renderer::release(std::unique_ptr<svg::layer> l) {
  const irect d = l->dirty;
  if (!d.empty()) {
    for (int64_t y = d.y0; y < d.y1; y++)
      std::memset(l->pix.data() + (y * w + d.x0) * 4, 0, size_t(d.w() * 4));
  }
  l->dirty = {};
  free_.push_back(std::move(l));
  held_--;
}

void renderer::node(const svg::node& n, svg::layer& dst, double alpha, const matrix& m) {
  if (depth_ >= kMaxDrawDepth) return;
  depth_++;
  base::ScopeExit g([this] { depth_--; });
  alpha *= n.opacity;
  if (!(alpha > 0)) return;
  const matrix mm = mul(m, n.m);
  // Opacity on a group applies to the finished picture. Two overlapping opaque children at 0.5
  // would give 0.75 alpha in the overlap if each were faded separately, hence the temporary layer
  // unless the node is marked single.
  if (!n.clip && !n.mask && (n.opacity >= 1 || n.single)) {
    content(n, dst, alpha, mm);
    return;
  }
  // Without a spare layer the node is left out rather than drawn unclipped or unmasked.
  if (held_ >= kMaxLayers) return;
  auto t = layer();
  // Drawn at full strength, because composite() applies alpha once to the result.
  content(n, *t, 1, mm);
  if (n.clip) clip(*t, *n.clip, n.hasBox, n.bbox, mm);
  if (n.mask) mask(*t, *n.mask, n.hasBox, n.bbox, mm);
  composite(dst, *t, alpha);
  release(std::move(t));
}

void renderer::content(const svg::node& n, svg::layer& dst, double alpha, const matrix& m) {
  if (n.shape) {
    if (n.shape->strokeFirst) {
      stroke(*n.shape, dst, alpha, n.bbox, m);
      fill(*n.shape, dst, alpha, n.bbox, m);
    } else {
      fill(*n.shape, dst, alpha, n.bbox, m);
      stroke(*n.shape, dst, alpha, n.bbox, m);
    }
    return;
  }
  for (const auto& k : n.kids) node(*k, dst, alpha, m);
}

void renderer::fill(const shape& s, svg::layer& dst, double alpha, const box& bbox, const matrix& m) {
  if (s.fill.kind == 0) return;
  flat_.reset();
  flatten(s.path, true, flat_, m);
  irect r;
  if (cover(flat_, s.evenOdd, r)) paint(dst, r, s.fill, alpha * s.fillOpacity, bbox, m);
}

// The outline is built before the transform is applied, so an uneven scale distorts the line width
// as well as the path.
void renderer::stroke(const shape& s, svg::layer& dst, double alpha, const box& bbox, const matrix& m) {
  if (s.stroke.kind == 0 || !(s.width > 0)) return;
  const double k = stretch(m);
  if (!(k > 0)) return;
  flat_.reset();
  flatten(s.path, false, flat_, m);
  const polys* src = &flat_;
  if (!s.dashes.empty()) {
    dashed_.reset();
    dash(flat_, s.dashes, dashed_, kDashBudget, s.dashOffset);
    src = &dashed_;
  }
  outline_.reset();
  stroker_.hw = s.width / 2;
  stroker_.join = s.join;
  stroker_.cap = s.cap;
  stroker_.miter = s.miter;
  // The tolerance is in path units: a stretch of 4 gives 0.025, about 0.1 pixel after the
  // transform. The check on k above prevents a division by zero.
  stroker_.tol = 0.1 / k;
  stroker_.out = &outline_;
  stroker_.stroke(*src);
  outline_.transform(m);
  irect r;
  // Stroke outlines can overlap themselves, and the even-odd rule would cut holes there, so the
  // shape's own rule is not used.
  if (cover(outline_, false, r)) paint(dst, r, s.stroke, alpha * s.strokeOpacity, bbox, m);
}

// On success, cov_ holds one byte per pixel of out, with out's width as the stride. False means
// there is nothing to draw, and out is unchanged.
bool renderer::cover(const polys& p, bool evenOdd, irect& out) {
  if (p.len() == 0) return false;
  constexpr double kLim = 16777216;
  double x0 = kLim, y0 = kLim, x1 = -kLim, y1 = -kLim;
  for (const point& q : p.pts) {
    // One coordinate that is NaN or beyond the limit rejects the whole set. Within it, the integer
    // and float conversions below stay in range.
    if (!(q.x > -kLim && q.x < kLim && q.y > -kLim && q.y < kLim)) return false;
    x0 = std::min(x0, q.x);
    y0 = std::min(y0, q.y);
    x1 = std::max(x1, q.x);
    y1 = std::max(y1, q.y);
  }
  // Edges are half-open with a spare pixel at the far side: x from 2.3 to 5.7 gives 2 up to but
  // not including 7. Clipping to the layer then bounds the buffer size.
  irect r{int64_t(std::floor(x0)), int64_t(std::floor(y0)), int64_t(std::ceil(x1)) + 1, int64_t(std::ceil(y1)) + 1};
  r = r.intersect(irect{0, 0, w, h});
  if (r.empty()) return false;
  z_.Reset(r.w(), r.h());
  const float ox = float(r.x0), oy = float(r.y0);
  for (int64_t i = 0; i < p.len(); i++) {
    auto v = p.poly(i);
    z_.MoveTo(float(v.p[0].x) - ox, float(v.p[0].y) - oy);
    for (size_t k = 1; k < v.n; k++) z_.LineTo(float(v.p[k].x) - ox, float(v.p[k].y) - oy);
    z_.ClosePath();
  }
  const size_t n = size_t(r.w() * r.h());
  // The old coverage is disposable, so a larger buffer is built afresh instead of having resize
  // copy it.
  if (cov_.capacity() < n) cov_ = std::vector<uint8_t>(n);
  cov_.resize(n);
  if (!(evenOdd ? z_.MaskEvenOdd(cov_, r.w()) : z_.Mask(cov_, r.w()))) return false;
  out = r;
  return true;
}

// Expects r to be the rectangle from the latest cover() call, since it indexes cov_ by r's corner
// and width.
void renderer::paint(svg::layer& dst, const irect& r, const svg::paint& p, double alpha, const box& bbox,
                         const matrix& m) {
  const int64_t rw = r.w();
  if (p.kind == 1 || p.kind == 2) {
    const rgba& c = p.kind == 1 ? p.color : current;
    const px4 s = premul(c.r, c.g, c.b, c.a, alpha);
    if (s.a == 0) return;
    for (int64_t y = r.y0; y < r.y1; y++) {
      const uint8_t* cr = cov_.data() + (y - r.y0) * rw;
      uint8_t* row = dst.pix.data() + (y * w + r.x0) * 4;
      for (int64_t x = 0; x < rw; x++) {
        const uint32_t cv = cr[x];
        if (cv == 0) continue;
        uint8_t* q = row + x * 4;
        if (cv == 255 && s.a == 255) {
          q[0] = uint8_t(s.r), q[1] = uint8_t(s.g), q[2] = uint8_t(s.b), q[3] = 255;
        } else {
          over(q, div255(cv * s.r), div255(cv * s.g), div255(cv * s.b), div255(cv * s.a));
        }
      }
    }
  } else if (p.kind == 3 && p.grad) {
    const gradient& g = *p.grad;
    matrix gm = m;
    if (g.bbox) {
      // A flat box has no invertible mapping, so a box-relative gradient paints nothing.
      if (bbox.w == 0 || bbox.h == 0) return;
      gm = mul(gm, boxMatrix(bbox));
    }
    gm = mul(gm, g.m);
    auto [inv, ok] = invert(gm);
    if (!ok) return;
    // The table already includes alpha, so each pixel is scaled by coverage alone.
    px4 table[256];
    gradientLUT(g, table, current, alpha);
    for (int64_t y = r.y0; y < r.y1; y++) {
      const uint8_t* cr = cov_.data() + (y - r.y0) * rw;
      uint8_t* row = dst.pix.data() + (y * w + r.x0) * 4;
      for (int64_t x = 0; x < rw; x++) {
        const uint32_t cv = cr[x];
        if (cv == 0) continue;
        // Samples at the pixel centre, carried back into gradient space by the inverse matrix.
        const point gp = apply(inv, {double(r.x0 + x) + 0.5, double(y) + 0.5});
        double t;
        if (!gradientAt(g, gp.x, gp.y, t)) continue;
        const px4& e = table[size_t(std::trunc(255 * t + 0.5))];
        over(row + x * 4, div255(e.r * cv), div255(e.g * cv), div255(e.b * cv), div255(e.a * cv));
      }
    }
  } else {
    return;
  }
  dst.dirty = dst.dirty.unite(r);
}

void renderer::composite(svg::layer& dst, const svg::layer& src, double alpha) {
  const irect d = src.dirty;
  if (d.empty()) return;
  const uint32_t k = byteOf(255 * base::Clamp01(alpha) + 0.5);
  for (int64_t y = d.y0; y < d.y1; y++) {
    const uint8_t* s = src.pix.data() + (y * w + d.x0) * 4;
    uint8_t* o = dst.pix.data() + (y * w + d.x0) * 4;
    for (int64_t x = 0; x < d.w(); x++, s += 4, o += 4) {
      if (s[3] == 0) continue;
      if (k == 255) over(o, s[0], s[1], s[2], s[3]);
      else over(o, div255(k * s[0]), div255(k * s[1]), div255(k * s[2]), div255(k * s[3]));
    }
  }
  dst.dirty = dst.dirty.unite(d);
}

// The mask must cover exactly the dirty rectangle, row by row from its corner. All four channels
// are scaled because the pixels are premultiplied.
void renderer::scale(svg::layer& l, const std::vector<uint8_t>& mk) {
  const irect d = l.dirty;
  for (int64_t y = d.y0; y < d.y1; y++) {
    const uint8_t* mr = mk.data() + (y - d.y0) * d.w();
    uint8_t* p = l.pix.data() + (y * w + d.x0) * 4;
    for (int64_t x = 0; x < d.w(); x++, p += 4) {
      const uint32_t v = mr[x];
      if (v == 255) continue;
      if (v == 0) {
        std::memset(p, 0, 4);
        continue;
      }
      for (int c = 0; c < 4; c++) p[c] = uint8_t(div255(p[c] * v));
    }
  }
}

void renderer::clip(svg::layer& l, const clipDef& c, bool hasBox, const box& bbox, const matrix& m) {
  if (l.dirty.empty()) return;
  scale(l, clipMask(c, hasBox, l.dirty, bbox, m));
}

std::vector<uint8_t> renderer::clipMask(const clipDef& c, bool hasBox, const irect& r, const box& bbox,
                                        const matrix& m) {
  // Starts fully closed, so every early return below hides the content.
  std::vector<uint8_t> mk(size_t(r.w() * r.h()), 0);
  if (depth_ >= kMaxDrawDepth) return mk;
  depth_++;
  base::ScopeExit g([this] { depth_--; });
  matrix cm = mul(m, c.m);
  if (c.bbox) {
    if (!hasBox || bbox.w == 0 || bbox.h == 0) return mk;
    cm = mul(cm, boxMatrix(bbox));
  }
  for (const auto& k : c.kids) clipNode(*k, r, mk, cm);
  if (c.clip) {
    // The nested clip gets the original m, not cm, so this clip's own transform does not affect
    // it. Multiplying intersects the two: 128 with 128 gives 64.
    const auto other = clipMask(*c.clip, hasBox, r, bbox, m);
    for (size_t i = 0; i < mk.size(); i++) mk[i] = uint8_t(div255(uint32_t(mk[i]) * other[i]));
  }
  return mk;
}

// Only geometry counts here: paint, stroke and opacity are ignored.
void renderer::clipNode(const svg::node& n, const irect& r, std::vector<uint8_t>& mk, const matrix& m) {
  const matrix mm = mul(m, n.m);
  if (n.shape) {
    flat_.reset();
    flatten(n.shape->path, true, flat_, mm);
    irect cr;
    if (!cover(flat_, n.shape->evenOdd, cr)) return;
    const irect in = cr.intersect(r);
    for (int64_t y = in.y0; y < in.y1; y++)
      for (int64_t x = in.x0; x < in.x1; x++) {
        const uint32_t c = cov_[size_t((y - cr.y0) * cr.w() + (x - cr.x0))];
        uint8_t& v = mk[size_t((y - r.y0) * r.w() + (x - r.x0))];
        // Joins the coverages as a union that cannot pass 255: 128 with 128 gives 256 - 64 = 192.
        v = uint8_t(v + c - div255(v * c));
      }
    return;
  }
  for (const auto& k : n.kids) clipNode(*k, r, mk, mm);
}

void renderer::mask(svg::layer& l, const maskDef& md, bool hasBox, const box& bbox, const matrix& m) {
  const irect d = l.dirty;
  if (d.empty()) return;
  if (depth_ >= kMaxDrawDepth) return;
  depth_++;
  base::ScopeExit g([this] { depth_--; });
  box region = md.region;
  matrix cm = m;
  if (md.units || md.content) {
    if (!hasBox || bbox.w == 0 || bbox.h == 0) {
      // Box-relative units without a usable box hide the layer completely.
      scale(l, std::vector<uint8_t>(size_t(d.w() * d.h()), 0));
      return;
    }
    // Fractions become user units: x -0.1 and width 1.2 on a box at 10, 100 wide, give 0 and 120.
    if (md.units)
      region = {bbox.x + bbox.w * region.x, bbox.y + bbox.h * region.y, bbox.w * region.w, bbox.h * region.h};
    if (md.content) cm = mul(m, boxMatrix(bbox));
  }
  if (held_ >= kMaxLayers) {
    scale(l, std::vector<uint8_t>(size_t(d.w() * d.h()), 0));
    return;
  }
  auto t = layer();
  for (const auto& k : md.kids) node(*k, *t, 1, cm);
  std::vector<uint8_t> mk(size_t(d.w() * d.h()));
  for (int64_t y = d.y0; y < d.y1; y++) {
    const uint8_t* p = t->pix.data() + (y * w + d.x0) * 4;
    uint8_t* o = mk.data() + (y - d.y0) * d.w();
    for (int64_t x = 0; x < d.w(); x++, p += 4) {
      // The weights add up to 256, so white stays 255. As the pixels are premultiplied, this
      // brightness already includes their alpha.
      o[x] = md.alpha ? p[3] : uint8_t(std::min<uint32_t>(255, (54u * p[0] + 183u * p[1] + 19u * p[2] + 128u) >> 8));
    }
  }
  release(std::move(t));
  path rp;
  rp.rect(region.x, region.y, region.w, region.h, 0, 0);
  flat_.reset();
  // Uses m rather than cm, because the region is in user units by now even if the content is
  // box-relative.
  flatten(rp, true, flat_, m);
  irect cr;
  if (!cover(flat_, false, cr)) {
    std::fill(mk.begin(), mk.end(), 0);
  } else {
    for (int64_t y = d.y0; y < d.y1; y++)
      for (int64_t x = d.x0; x < d.x1; x++) {
        uint8_t& v = mk[size_t((y - d.y0) * d.w() + (x - d.x0))];
        // Coverage exists only inside cr, so pixels beyond it are outside the region and are
        // masked out without reading cov_.
        if (x < cr.x0 || x >= cr.x1 || y < cr.y0 || y >= cr.y1) {
          v = 0;
        } else {
          v = uint8_t(div255(uint32_t(v) * cov_[size_t((y - cr.y0) * cr.w() + (x - cr.x0))]));
        }
      }
  }
  scale(l, mk);
}

}  // namespace ruvo::svg
