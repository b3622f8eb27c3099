#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/math.h"
#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {

contCorner newContCorner(float r, float rh, float rv, float w, float h) {
  contCorner c;
  c.r = r;
  c.e = contExtent * r;
  c.cx = base::Clamp01((contExtent - w / (r + rh)) / 0.528665f);
  c.cy = base::Clamp01((contExtent - h / (r + rv)) / 0.528665f);
  c.eff = r * (contExtent - 0.528665f * std::max(c.cx, c.cy));
  return c;
}

float contCorner::dist(float u, float v) const {
  float ax = std::max(0.0f, 1 - u / e), ay = std::max(0.0f, 1 - v / e);
  float l = std::sqrt(ax * ax + ay * ay);
  float hi = std::max(ax, ay);
  float rho = hi > 0 ? std::min(std::min(ax, ay) / hi, 1.0f) : 0.0f;
  float p = (((-0.926054f * rho + 3.15601f) * rho - 3.64122f) * rho + 1.26803f) * rho + 0.268531f;
  float f1 = l + 1 - 1 / (1 - rho * rho * std::min(l, 1.0f) * p);
  float qx = std::max(0.0f, contExtent * ax - 0.528665f);
  float qy = std::max(0.0f, contExtent * ay - 0.528665f);
  float f2 = 0.654166f * std::sqrt(qx * qx + qy * qy) + 0.345834f;
  float s = ay > ax ? 1.0f : -1.0f;
  float w = base::Clamp01(0.5f - s + s * rho);
  float fx = f1 + (f2 - f1) * cx, fy = f1 + (f2 - f1) * cy;
  return std::min(std::max(eff - u, eff - v), 0.0f) + e * (fx + (fy - fx) * w - 1);
}

std::pair<float, float> contCorner::inset(float v) const {
  if (!(v < e) || !(r > 0)) return {0, 0};
  float lo = v < r ? r - std::sqrt((2 * r - v) * v) : 0.0f;
  float hi = e - std::sqrt((2 * e - v) * v);
  float dlo = dist(lo, v), dhi = dist(hi, v);
  if (dlo <= 0) return {lo, lo};
  if (dhi >= 0) return {hi, hi};
  int side = 0;
  for (int i = 0; i < 5; i++) {
    float m = (lo * dhi - hi * dlo) / (dhi - dlo);
    float dm = dist(m, v);
    if (dm > 0) {
      lo = m, dlo = dm;
      if (side == 1) dhi /= 2;
      side = 1;
    } else {
      hi = m, dhi = dm;
      if (side == -1) dlo /= 2;
      side = -1;
    }
  }
  return {(lo * dhi - hi * dlo) / (dhi - dlo), hi};
}

shape newShape(const Rect& rect, const std::array<float, 4>& radii) {
  shape s;
  s.r = rect;
  s.radii = radii;
  if (!(radii[0] < 0 || radii[1] < 0 || radii[2] < 0 || radii[3] < 0)) return s;
  s.continuous = true;
  for (float& v : s.radii) v = std::fabs(v);
  static const int hn[4] = {1, 0, 3, 2}, vn[4] = {3, 2, 1, 0};
  for (int i = 0; i < 4; i++)
    s.corners[size_t(i)] = newContCorner(s.radii[size_t(i)], s.radii[size_t(hn[i])],
                                         s.radii[size_t(vn[i])], rect.W, rect.H);
  return s;
}

shape opShape(const Op& op) {
  return newShape(op.Rect, scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous));
}

namespace {

// The signed distance of contDist, each corner's part found by dist(i, c,
// u, v).
template <typename Dist>
std::pair<float, bool> contDistWith(const shape& s, float x, float y, Dist dist) {
  const Rect& r = s.r;
  float left = x - r.X, top = y - r.Y, right = r.X + r.W - x, bottom = r.Y + r.H - y;
  float value = std::max(std::max(-left, -right), std::max(-top, -bottom));
  bool curved = false;
  const float us[4] = {left, right, right, left};
  const float vs[4] = {top, top, bottom, bottom};
  for (int i = 0; i < 4; i++) {
    const contCorner& c = s.corners[size_t(i)];
    if (c.r > 0 && us[i] < c.e && vs[i] < c.e) {
      value = std::max(value, dist(i, c, us[i], vs[i]));
      curved = true;
    }
  }
  return {value, curved};
}

}  // namespace

std::pair<float, bool> shape::contDist(float x, float y) const {
  return contDistWith(*this, x, y, [](int, const contCorner& c, float u, float v) { return c.dist(u, v); });
}

std::pair<float, bool> shape::contDistAt(float x, float y, int k) const {
  return contDistWith(*this, x, y, [&](int i, const contCorner& c, float u, float v) {
    cornerGrid* g = grids[size_t(i)];
    return g ? g->dist(k, u, v) : c.dist(u, v);
  });
}

namespace {

// The index of coordinate u along a grid of n: the whole part of u + 4
// (u + 4 may round up to the next whole number; the caller then finds
// another coordinate there), or −1 outside.
int64_t gridIndex(float u, int64_t n) {
  float t = u + 4;
  if (!(t >= 0 && t < float(n))) return -1;
  return int64_t(t);
}

}  // namespace

float cornerGrid::dist(int k, float u, float v) {
  int64_t fi = gridIndex(u, n), fj = gridIndex(v, n);
  if (fi < 0 || fj < 0) return c.dist(u, v);
  size_t i = size_t(fi), j = size_t(fj);
  // Only the very coordinates the grid was filled at give its values.
  if (axes[k == 1 ? 1 : 0][i] != u || axes[k == 2 ? 3 : 2][j] != v) return c.dist(u, v);
  float& x = d[size_t(k)][j * size_t(n) + i];
  if (std::isnan(x)) x = c.dist(u, v);
  return x;
}

std::pair<float, float> cornerGrid::inset(float v) {
  int64_t fj = gridIndex(v, n);
  if (fj < 0) return c.inset(v);
  size_t j = size_t(fj);
  if (axes[4][j] != v) return c.inset(v);
  if (!known[j]) {
    in[j] = c.inset(v);
    known[j] = 1;
  }
  return in[j];
}

float plainContCoverage(const shape& s, float x, float y);

float cornerGrid::coverage(const shape& s, float x, float y, float u, float v, bool left, bool top) {
  const Rect& r = s.r;
  const float h = 1.0f / 16;
  // The sixteenth-on samples' distances, as contDistWith finds them.
  const float u1 = left ? (x + h) - r.X : r.X + r.W - (x + h);
  const float v1 = top ? (y + h) - r.Y : r.Y + r.H - (y + h);
  int64_t i = gridIndex(u, n), j = gridIndex(v, n), i1 = gridIndex(u1, n), j1 = gridIndex(v1, n);
  if (i < 0 || j < 0 || i1 < 0 || j1 < 0 || i1 - i < -1 || i1 - i > 1 || j1 - j < -1 || j1 - j > 1 ||
      axes[0][size_t(i)] != u || axes[1][size_t(i1)] != u1 || axes[2][size_t(j)] != v || axes[3][size_t(j1)] != v1)
    return plainContCoverage(s, x, y);
  const uint8_t tag = uint8_t((i1 - i + 1) * 3 + (j1 - j + 1));
  const size_t at = size_t(j) * size_t(n) + size_t(i);
  if (covTag[at] != tag) {
    cov[at] = plainContCoverage(s, x, y);
    covTag[at] = tag;
  }
  return cov[at];
}

float shapeGrid::coverage(const shape& s, float x, float y, int64_t i, int64_t j, float left, float right, float top,
                          float bottom) {
  if (i < 0 || j < 0 || i >= nx || j >= ny) return plainContCoverage(s, x, y);
  const Rect& r = s.r;
  const float h = 1.0f / 16;
  // The sixteenth-on samples' distances, as contDistWith finds them.
  const float left1 = (x + h) - r.X, right1 = r.X + r.W - (x + h);
  const float top1 = (y + h) - r.Y, bottom1 = r.Y + r.H - (y + h);
  const size_t a = size_t(i), b = size_t(j);
  if (xs[0][a] != left || xs[1][a] != right || xs[2][a] != left1 || xs[3][a] != right1 || ys[0][b] != top ||
      ys[1][b] != bottom || ys[2][b] != top1 || ys[3][b] != bottom1)
    return plainContCoverage(s, x, y);
  const size_t at = b * size_t(nx) + a;
  if (!known[at]) {
    cov[at] = plainContCoverage(s, x, y);
    known[at] = 1;
  }
  return cov[at];
}

size_t shapeGrid::bytes() const {
  size_t m = size_t(nx) * size_t(ny);
  return m * (sizeof(float) + 1) + 4 * sizeof(float) * size_t(nx + ny);
}

size_t cornerGrid::bytes() const {
  size_t m = size_t(n);
  return (4 * m * m + 5 * m) * sizeof(float) + m * m + m * (sizeof(std::pair<float, float>) + 1);
}

namespace {

uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The part of u above the whole number below it (exact).
float frac(float u) { return u - std::floor(u); }

}  // namespace

cornerGrid* cornerMemo::grid(const contCorner& c, const std::array<float, 5>& f) {
  key k{{bitsOf(c.r), bitsOf(c.e), bitsOf(c.eff), bitsOf(c.cx), bitsOf(c.cy), bitsOf(f[0]), bitsOf(f[1]),
         bitsOf(f[2]), bitsOf(f[3]), bitsOf(f[4])}};
  // The radius and the five offsets tell the corners of a frame apart.
  const uint32_t mix = (k.bits[0] ^ std::rotl(k.bits[5], 5) ^ std::rotl(k.bits[6], 10) ^ std::rotl(k.bits[7], 15) ^
                        std::rotl(k.bits[8], 20) ^ std::rotl(k.bits[9], 25)) *
                       0x9e3779b1u;
  recentGrid& near = recent[mix >> (32 - kRecentBits)];
  if (near.g && near.k == k) {
    near.g->used = clock;
    return near.g;
  }
  auto [it, fresh] = grids.try_emplace(k);
  if (fresh) {
    auto g = std::make_unique<cornerGrid>();
    g->c = c, g->f = f;
    // Every centre within the corner's extent and a few pixels beyond on
    // either side.
    g->n = int64_t(std::ceil(c.e)) + 8;
    size_t n = size_t(g->n);
    for (size_t a = 0; a < 5; a++) {
      g->axes[a].resize(n);
      for (size_t i = 0; i < n; i++) g->axes[a][i] = f[a] + float(int64_t(i) - 4);
    }
    for (auto& p : g->d) p.assign(n * n, std::numeric_limits<float>::quiet_NaN());
    g->cov.resize(n * n);
    g->covTag.assign(n * n, 0xff);
    g->in.resize(n);
    g->known.assign(n, 0);
    bytes += g->bytes();
    it->second = std::move(g);
  }
  it->second->used = clock;
  near = {k, it->second.get()};
  return it->second.get();
}

void cornerMemo::attach(shape& s) {
  if (!s.continuous) return;
  const Rect& r = s.r;
  const float lim = float(1 << 22);
  if (!(std::fabs(r.X) < lim && std::fabs(r.Y) < lim && std::fabs(r.W) < lim && std::fabs(r.H) < lim)) return;
  const float h = 1.0f / 16;
  float el = std::max(s.corners[0].e, s.corners[3].e), er = std::max(s.corners[1].e, s.corners[2].e);
  float et = std::max(s.corners[0].e, s.corners[1].e), eb = std::max(s.corners[2].e, s.corners[3].e);
  s.roomy = r.W >= el + er + 4 && r.H >= et + eb + 4;
  for (int i = 0; i < 4; i++) {
    const contCorner& c = s.corners[size_t(i)];
    if (!(c.r > 0) || !(c.e <= kMaxExtent)) continue;
    bool left = i == 0 || i == 3, top = i == 0 || i == 1;
    // One pixel centre by the corner, and its coordinates as contCoverage
    // finds them: the other centres differ from them by whole pixels.
    float X = left ? float(scene::FloorInt(r.X)) + 0.5f : float(scene::FloorInt(double(r.X) + r.W)) - 0.5f;
    float Y = top ? float(scene::FloorInt(r.Y)) + 0.5f : float(scene::FloorInt(double(r.Y) + r.H)) - 0.5f;
    auto along = [&](float x) { return left ? x - r.X : r.X + r.W - x; };
    auto down = [&](float y) { return top ? y - r.Y : r.Y + r.H - y; };
    // The rows' insets, at row tops below the top edge and row bottoms
    // above the bottom edge, as solidSpan measures them.
    float row = top ? float(scene::FloorInt(r.Y)) - r.Y
                    : r.Y + r.H - float(scene::FloorInt(double(r.Y) + r.H));
    s.grids[size_t(i)] =
        grid(c, {frac(along(X)), frac(along(X + h)), frac(down(Y)), frac(down(Y + h)), frac(row)});
  }
  if (s.roomy) return;
  for (const contCorner& c : s.corners)
    if (!(c.e <= kMaxExtent)) return;
  // The pixels the shape touches and one more on each side.
  const int64_t x0 = scene::FloorInt(r.X) - 1, y0 = scene::FloorInt(r.Y) - 1;
  const int64_t nx = scene::CeilInt(double(r.X) + r.W) + 1 - x0, ny = scene::CeilInt(double(r.Y) + r.H) + 1 - y0;
  if (!(nx > 0 && ny > 0 && nx * ny <= kMaxCells)) return;
  // The distances of column i's centre (x) and row j's (y) from the sides,
  // as contCoverage finds them.
  auto xsAt = [&](int64_t i) {
    float x = float(x0 + i) + 0.5f;
    return std::array<float, 4>{x - r.X, r.X + r.W - x, (x + h) - r.X, r.X + r.W - (x + h)};
  };
  auto ysAt = [&](int64_t j) {
    float y = float(y0 + j) + 0.5f;
    return std::array<float, 4>{y - r.Y, r.Y + r.H - y, (y + h) - r.Y, r.Y + r.H - (y + h)};
  };
  const std::array<float, 4> fx = xsAt(0), fy = ysAt(0);
  shapeKey k{{bitsOf(s.radii[0]), bitsOf(s.radii[1]), bitsOf(s.radii[2]), bitsOf(s.radii[3]), bitsOf(r.W),
              bitsOf(r.H), bitsOf(fx[0]), bitsOf(fx[1]), bitsOf(fx[2]), bitsOf(fx[3]), bitsOf(fy[0]), bitsOf(fy[1]),
              bitsOf(fy[2]), bitsOf(fy[3])}};
  auto [it, fresh] = shapes.try_emplace(k);
  if (fresh) {
    auto g = std::make_unique<shapeGrid>();
    g->nx = nx, g->ny = ny;
    for (auto& v : g->xs) v.resize(size_t(nx));
    for (auto& v : g->ys) v.resize(size_t(ny));
    for (int64_t i = 0; i < nx; i++) {
      auto d = xsAt(i);
      for (size_t a = 0; a < 4; a++) g->xs[a][size_t(i)] = d[a];
    }
    for (int64_t j = 0; j < ny; j++) {
      auto d = ysAt(j);
      for (size_t a = 0; a < 4; a++) g->ys[a][size_t(j)] = d[a];
    }
    g->cov.resize(size_t(nx * ny));
    g->known.assign(size_t(nx * ny), 0);
    bytes += g->bytes();
    it->second = std::move(g);
  }
  it->second->used = clock;
  s.cells = it->second.get();
  s.cx0 = x0, s.cy0 = y0;
}

void cornerMemo::trim() {
  clock++;
  if (bytes <= kBytes) return;
  std::vector<uint64_t> stamps;
  for (const auto& [k, g] : grids) stamps.push_back(g->used);
  for (const auto& [k, g] : shapes) stamps.push_back(g->used);
  std::sort(stamps.begin(), stamps.end());
  // Drops the older half of the grids by last use (all with that stamp).
  uint64_t cut = stamps[stamps.size() / 2];
  auto drop = [&](auto& m) {
    for (auto it = m.begin(); it != m.end();) {
      if (it->second->used <= cut) {
        bytes -= it->second->bytes();
        it = m.erase(it);
      } else {
        ++it;
      }
    }
  };
  drop(grids);
  drop(shapes);
  recent.fill({});
}

namespace {

float boxRule(const shape& s, float x, float y) {
  return base::Clamp01(std::min(s.r.X + s.r.W, x + 0.5f) - std::max(s.r.X, x - 0.5f)) *
         base::Clamp01(std::min(s.r.Y + s.r.H, y + 0.5f) - std::max(s.r.Y, y - 0.5f));
}

}  // namespace

float coverage(const shape& s, float x, float y) {
  if (s.continuous) return contCoverage(s, x, y);
  float dx = (x - s.r.X) - s.r.W / 2, dy = (y - s.r.Y) - s.r.H / 2;
  float m;
  if (dx < 0 && dy < 0)
    m = s.radii[0];
  else if (dx < 0)
    m = s.radii[3];
  else if (dy < 0)
    m = s.radii[1];
  else
    m = s.radii[2];
  if (!(m > 0)) return boxRule(s, x, y);
  float qx = std::fabs(dx) - s.r.W / 2 + m, qy = std::fabs(dy) - s.r.H / 2 + m;
  float d = (qx > 0 && qy > 0) ? std::sqrt(qx * qx + qy * qy) - m : std::max(qx, qy) - m;
  return base::Clamp01(0.5f - d);
}

int straightRow(const shape& s, float cy, int64_t left, int64_t right) {
  const Rect& r = s.r;
  // The box rule's vertical factor is exactly 1 in a row wholly inside.
  if (!(cy - 0.5f >= r.Y && cy + 0.5f <= r.Y + r.H)) return -1;
  if (s.continuous) {
    // Outside every corner's extent vertically, contCoverage takes the box
    // rule at every column.
    float top = cy - r.Y, bottom = r.Y + r.H - cy;
    const float vs[4] = {top, top, bottom, bottom};
    for (int i = 0; i < 4; i++)
      if (s.corners[size_t(i)].r > 0 && vs[i] < s.corners[size_t(i)].e) return -1;
    return 2;
  }
  // coverage()'s quantities: with qy ≤ 0 and qx ≥ qy, d is qx − m, where qx
  // depends on the column and m on the quarter. Going outwards from the
  // innermost column of a side, |dx| and so qx do not fall, and the quarter
  // stays, so what holds there holds at every column beyond it.
  float dy = (cy - r.Y) - r.H / 2;
  auto side = [&](int64_t x, bool isLeft) {
    float dx = (float(x) + 0.5f - r.X) - r.W / 2;
    if (isLeft != (dx < 0)) return false;
    float m = isLeft ? (dy < 0 ? s.radii[0] : s.radii[3]) : (dy < 0 ? s.radii[1] : s.radii[2]);
    if (!(m > 0)) return true;
    float qx = std::fabs(dx) - r.W / 2 + m, qy = std::fabs(dy) - r.H / 2 + m;
    return qy <= 0 && qx >= qy;
  };
  if (!side(left, true) || !side(right, false)) return -1;
  return dy < 0 ? 0 : 1;
}

namespace {

// flatRow of continuous corners: the pixels whose centres lie outside
// every corner's extent in either direction, where contCoverage takes the
// box rule, and whose columns lie wholly inside the sides, where its
// horizontal factor is exactly 1: their coverage is the row's vertical
// factor. Each condition holds over one stretch of the row (the
// distances to the sides change monotonically along it), so what holds
// at its two ends holds between them.
std::pair<int64_t, int64_t> flatContinuousRow(const shape& s, float cy, int64_t lo, int64_t hi, float* v) {
  const Rect& r = s.r;
  float top = cy - r.Y, bottom = r.Y + r.H - cy;
  const float vs[4] = {top, top, bottom, bottom};
  auto same = [&](int64_t x) {
    float cx = float(x) + 0.5f;
    if (!(cx - 0.5f >= r.X && cx + 0.5f <= r.X + r.W)) return false;
    float left = cx - r.X, right = r.X + r.W - cx;
    const float us[4] = {left, right, right, left};
    for (int i = 0; i < 4; i++) {
      const contCorner& c = s.corners[size_t(i)];
      if (c.r > 0 && us[i] < c.e && vs[i] < c.e) return false;
    }
    return true;
  };
  // The corners this row meets keep their extents clear at either side.
  float ml = 0, mr = 0;
  for (int i = 0; i < 4; i++) {
    const contCorner& c = s.corners[size_t(i)];
    if (!(c.r > 0 && vs[i] < c.e)) continue;
    float& m = (i == 0 || i == 3) ? ml : mr;
    m = std::max(m, c.e);
  }
  int64_t a = std::max(lo, scene::CeilInt(double(r.X) + double(ml) - 0.5));
  int64_t b = std::min(hi, scene::FloorInt(double(r.X) + double(r.W) - double(mr) - 0.5) + 1);
  if (a < b && !same(a)) a++;
  if (a < b && !same(b - 1)) b--;
  if (a >= b || !same(a) || !same(b - 1)) return {0, 0};
  *v = coverage(s, float(a) + 0.5f, cy);
  return {a, b};
}

}  // namespace

std::pair<int64_t, int64_t> flatRow(const shape& s, float cy, int64_t lo, int64_t hi, float* v) {
  if (lo >= hi) return {0, 0};
  if (s.continuous) return flatContinuousRow(s, cy, lo, hi, v);
  // The same quantities as coverage(): with one radius m for both corners
  // of the row's half, a pixel with qx ≤ 0 and qx ≤ qy takes d = qy − m,
  // which does not depend on x. qx falls and then rises along the row
  // (each step of its sum rounds monotonically), so what holds at two
  // pixels holds at every pixel between them. Without a radius the box
  // rule's horizontal factor is exactly 1 away from the sides.
  float dy = (cy - s.r.Y) - s.r.H / 2;
  float m = dy < 0 ? s.radii[0] : s.radii[3];
  if (!(m == (dy < 0 ? s.radii[1] : s.radii[2]))) return {0, 0};
  auto same = [&](int64_t x) {
    float cx = float(x) + 0.5f;
    if (!(m > 0)) return cx - 0.5f >= s.r.X && cx + 0.5f <= s.r.X + s.r.W;
    float dx = (cx - s.r.X) - s.r.W / 2;
    float qx = std::fabs(dx) - s.r.W / 2 + m, qy = std::fabs(dy) - s.r.H / 2 + m;
    return qx <= 0 && qy >= qx;
  };
  float mm = m > 0 ? m : 0.0f;
  int64_t a = std::max(lo, scene::CeilInt(double(s.r.X) + double(mm) - 0.5));
  int64_t b = std::min(hi, scene::FloorInt(double(s.r.X) + double(s.r.W) - double(mm) - 0.5) + 1);
  if (a < b && !same(a)) a++;
  if (a < b && !same(b - 1)) b--;
  if (a >= b || !same(a) || !same(b - 1)) return {0, 0};
  *v = coverage(s, float(a) + 0.5f, cy);
  return {a, b};
}

float contCoverage(const shape& s, float x, float y) {
  const Rect& r = s.r;
  float left = x - r.X, top = y - r.Y, right = r.X + r.W - x, bottom = r.Y + r.H - y;
  const float us[4] = {left, right, right, left};
  const float vs[4] = {top, top, bottom, bottom};
  for (int i = 0; i < 4; i++) {
    const contCorner& c = s.corners[size_t(i)];
    if (!(c.r > 0 && us[i] < c.e && vs[i] < c.e)) continue;
    // Within at most one corner's extent when roomy: that corner's grid
    // keeps the coverage of its pixel centres.
    if (cornerGrid* g = s.grids[size_t(i)]; g && s.roomy)
      return g->coverage(s, x, y, us[i], vs[i], i == 0 || i == 3, i < 2);
    if (s.cells)
      return s.cells->coverage(s, x, y, scene::FloorInt(x) - s.cx0, scene::FloorInt(y) - s.cy0, left, right, top,
                               bottom);
    return plainContCoverage(s, x, y);
  }
  // Outside every corner's extent the centre's distance is not curved
  // (contDistWith's test, on the same values): the box rule.
  return boxRule(s, x, y);
}

// contCoverage computed from the corners' distances (through their grids).
float plainContCoverage(const shape& s, float x, float y) {
  auto [d, curved] = s.contDistAt(x, y, 0);
  if (!curved) return boxRule(s, x, y);
  if (std::fabs(d) > 2) return d < 0 ? 1.0f : 0.0f;
  const float h = 1.0f / 16;
  float dx = s.contDistAt(x + h, y, 1).first - d;
  float dy = s.contDistAt(x, y + h, 2).first - d;
  return base::Clamp01(0.5f - h * d / std::max(std::fabs(dx) + std::fabs(dy), 0.000001f));
}

float inset(const shape& s, int i, float v) {
  if (s.continuous) {
    cornerGrid* g = s.grids[size_t(i)];
    return g ? g->inset(v).second : s.corners[size_t(i)].inset(v).second;
  }
  float a = s.radii[size_t(i)];
  if (!(a > 0)) return 0;
  if (v >= a) return 0;
  if (v <= 0) return a;
  return a - std::sqrt(a * a - (a - v) * (a - v));
}

std::pair<int64_t, int64_t> solidSpan(const shape& s, float top, float bottom) {
  if (top < s.r.Y || s.r.Y + s.r.H < bottom) return {0, 0};
  float t = top - s.r.Y, b = s.r.Y + s.r.H - bottom;
  float l = s.r.X + std::max(inset(s, 0, t), inset(s, 3, b));
  float r = s.r.X + s.r.W - std::max(inset(s, 1, t), inset(s, 2, b));
  return {scene::CeilInt(double(l)), scene::FloorInt(double(r))};
}

void solidSpans(const shape& s, int64_t y0, int64_t y1, std::pair<int64_t, int64_t>* out) {
  // Where inset() is 0 at all four corners (the very tests that make it
  // 0), solidSpan is that of the sides alone.
  auto flat = [&](int i, float v) {
    if (s.continuous) {
      const contCorner& c = s.corners[size_t(i)];
      return !(v < c.e) || !(c.r > 0);
    }
    const float a = s.radii[size_t(i)];
    return !(a > 0) || v >= a;
  };
  bool known = false;
  std::pair<int64_t, int64_t> sides;
  for (int64_t y = y0; y < y1; y++) {
    const float top = float(y), bottom = float(y + 1);
    std::pair<int64_t, int64_t>& o = out[y - y0];
    if (top < s.r.Y || s.r.Y + s.r.H < bottom) {
      o = {0, 0};
      continue;
    }
    const float t = top - s.r.Y, b = s.r.Y + s.r.H - bottom;
    if (!(flat(0, t) && flat(1, t) && flat(2, b) && flat(3, b))) {
      o = solidSpan(s, top, bottom);
      continue;
    }
    if (!known) sides = solidSpan(s, top, bottom), known = true;
    o = sides;
  }
}

float transformedCoverage(const shape& s, const Affine& t, const Affine& inv, float x, float y) {
  if (!inv.Set) return coverage(s, x, y);
  auto [lx, ly] = inv.Point(x, y);
  if (t.Perspective() && !(t.W(lx, ly) > 0)) return 0;
  auto distance = [&](float px, float py) {
    return s.continuous ? s.contDist(px, py).first : scene::SDRoundRect(s.r, px, py, s.radii);
  };
  float d = distance(lx, ly);
  auto [ax, ay] = inv.VectorAt(x, y, 0.5f, 0.5f);
  auto [bx, by] = inv.VectorAt(x, y, 0.5f, -0.5f);
  float reach = 2 * std::max(std::fabs(ax) + std::fabs(ay), std::fabs(bx) + std::fabs(by));
  if (d < -reach) return 1;
  if (d > reach) return 0;
  int count = 0;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) {
      auto [sx, sy] = inv.Point(x + (float(j) + 0.5f) / 4 - 0.5f, y + (float(i) + 0.5f) / 4 - 0.5f);
      if (distance(sx, sy) <= 0) count++;
    }
  return float(count) * 0.0625f;
}

}  // namespace ruvo::raster
