#include <algorithm>
#include <cmath>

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

std::pair<float, bool> shape::contDist(float x, float y) const {
  float left = x - r.X, top = y - r.Y, right = r.X + r.W - x, bottom = r.Y + r.H - y;
  float value = std::max(std::max(-left, -right), std::max(-top, -bottom));
  bool curved = false;
  const float us[4] = {left, right, right, left};
  const float vs[4] = {top, top, bottom, bottom};
  for (int i = 0; i < 4; i++) {
    const contCorner& c = corners[size_t(i)];
    if (c.r > 0 && us[i] < c.e && vs[i] < c.e) {
      value = std::max(value, c.dist(us[i], vs[i]));
      curved = true;
    }
  }
  return {value, curved};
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

std::pair<int64_t, int64_t> flatRow(const shape& s, float cy, int64_t lo, int64_t hi, float* v) {
  if (s.continuous || lo >= hi) return {0, 0};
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
  auto [d, curved] = s.contDist(x, y);
  if (!curved) return boxRule(s, x, y);
  if (std::fabs(d) > 2) return d < 0 ? 1.0f : 0.0f;
  const float h = 1.0f / 16;
  float dx = s.contDist(x + h, y).first - d;
  float dy = s.contDist(x, y + h).first - d;
  return base::Clamp01(0.5f - h * d / std::max(std::fabs(dx) + std::fabs(dy), 0.000001f));
}

float inset(const shape& s, int i, float v) {
  if (s.continuous) return s.corners[size_t(i)].inset(v).second;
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
