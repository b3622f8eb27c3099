// Transform blending by decomposition; nothing is kept between calls but
// the pool of 4 × 4 matrices.
#include "ruvo/ui/transform_mix.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace ruvo::ui {

namespace {

// Matrices of 3D blends. A frame's blends are dropped by the next frame, so
// an entry nobody else holds any more is handed out again: steady frames
// allocate nothing. Past kCap entries in use, matrices are allocated alone.
struct mat4Pool {
  static constexpr size_t kCap = 4096;
  std::vector<std::shared_ptr<mat4>> items;
  // Where the next search starts: just past the entry handed out last, so a steady frame usually
  // finds a free one at once.
  size_t next = 0;

  std::shared_ptr<const mat4> take(const mat4& v) {
    size_t n = items.size();
    for (size_t i = 0; i < n; i++) {
      size_t k = (next + i) % n;
      // A count of 1 means only the pool holds the entry, so overwriting it changes no transform
      // in use.
      if (items[k].use_count() == 1) {
        *items[k] = v;
        next = (k + 1) % n;
        return items[k];
      }
    }
    // At the cap the matrix is not kept in the pool and is freed with its last holder.
    if (n >= kCap) return std::make_shared<const mat4>(v);
    items.push_back(std::make_shared<mat4>(v));
    next = 0;
    return items.back();
  }
};

mat4Pool& pool() {
  // One pool per thread, so take needs no lock.
  thread_local mat4Pool p;
  return p;
}

bool identity(const Transform& x) { return !x.m.Set && !x.d3; }

}  // namespace

size_t mat4PoolSize() { return pool().items.size(); }

double dot3(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length3(const vec3& a) { return std::sqrt(dot3(a, a)); }
vec3 scale3(const vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
// Returns a·p + b·q. decompose3 calls it with a = 1 and a negative b to remove q's share from p.
vec3 combine3(const vec3& p, const vec3& q, double a, double b) {
  return {a * p[0] + b * q[0], a * p[1] + b * q[1], a * p[2] + b * q[2]};
}
vec3 cross3(const vec3& a, const vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

decomposed2 decompose(const scene::Affine& m) {
  if (!m.Set) return {};
  double A = m.A, B = m.B, C = m.C, D = m.D;
  double sx = std::hypot(A, B);
  // A zero first column has no direction, so the angle is taken as 0 and the second column's
  // length becomes the y scale.
  if (sx == 0) return {m.X, m.Y, 0, 0, std::hypot(C, D), 0};
  double ux = A / sx, uy = B / sx;
  // r is the part of the second column along the first; what remains is perpendicular and its
  // length is the y scale. Skew is divided by that scale because the scale is applied before it:
  // columns (1, 0) and (1, 2) give r = 1, sy = 2 and skew 0.5, and 2 · 0.5 restores C = 1.
  double r = ux * C + uy * D;
  double c2 = C - r * ux, d2 = D - r * uy;
  double sy = std::hypot(c2, d2);
  double skew = sy == 0 ? r : r / sy;
  double angle;
  if (ux * d2 - uy * c2 < 0) {
    sx = -sx;
    angle = std::atan2(-uy, -ux);
  } else {
    angle = std::atan2(uy, ux);
  }
  return {m.X, m.Y, angle, sx, sy, skew};
}

std::pair<std::array<double, 9>, bool> inverse3(const std::array<double, 9>& m) {
  // Cofactors of m; the inverse is the transposed cofactor matrix over the
  // determinant.
  double c00 = m[4] * m[8] - m[5] * m[7];
  double c01 = -(m[3] * m[8] - m[5] * m[6]);
  double c02 = m[3] * m[7] - m[4] * m[6];
  double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // Written as a negated comparison so that a determinant that is not a number is refused too.
  if (!(std::fabs(det) >= 1e-12)) return {{}, false};
  double c10 = -(m[1] * m[8] - m[2] * m[7]);
  double c11 = m[0] * m[8] - m[2] * m[6];
  double c12 = -(m[0] * m[7] - m[1] * m[6]);
  double c20 = m[1] * m[5] - m[2] * m[4];
  double c21 = -(m[0] * m[5] - m[2] * m[3]);
  double c22 = m[0] * m[4] - m[1] * m[3];
  return {{c00 / det, c10 / det, c20 / det, c01 / det, c11 / det, c21 / det, c02 / det, c12 / det, c22 / det}, true};
}

std::pair<decomposed3, bool> decompose3(const mat4& in) {
  // Everything is divided by this element below, so that the last one becomes 1.
  if (in[15] == 0) return {{}, false};
  std::array<double, 16> m;
  for (int i = 0; i < 16; i++) m[i] = double(in[i]) / double(in[15]);
  std::array<double, 9> m3{m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
  // Besides solving for the perspective, the inverse proves the three columns independent, so the
  // lengths divided by below are not zero.
  auto [inv, ok] = inverse3(m3);
  if (!ok) return {{}, false};
  decomposed3 d{};
  vec3 translate{m[3], m[7], m[11]};
  d[0] = 0, d[1] = 0, d[2] = 0, d[3] = 1;
  if (m[12] != 0 || m[13] != 0 || m[14] != 0) {
    // The bottom row equals the perspective vector times the linear part, so multiplying by the
    // inverse recovers the vector. Its last component is what remains after the translation's
    // share is taken off.
    vec3 q{};
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < 3; k++) q[i] += m[12 + k] * inv[k * 3 + i];
    d[0] = q[0], d[1] = q[1], d[2] = q[2];
    d[3] = m[15] - dot3(q, translate);
  }
  d[4] = translate[0], d[5] = translate[1], d[6] = translate[2];

  vec3 c0{m3[0], m3[3], m3[6]}, c1{m3[1], m3[4], m3[7]}, c2{m3[2], m3[5], m3[8]};
  vec3 scale{}, skew{};  // skew: xy, xz, yz
  // Gram-Schmidt on the columns: each is scaled to length 1 after the shares of the earlier ones
  // are removed. The removed shares are the skews, later divided by their column's scale because
  // recompose3 multiplies skew by scale.
  scale[0] = length3(c0);
  c0 = scale3(c0, 1 / scale[0]);
  skew[0] = dot3(c0, c1);
  c1 = combine3(c1, c0, 1, -skew[0]);
  scale[1] = length3(c1);
  c1 = scale3(c1, 1 / scale[1]);
  skew[0] /= scale[1];
  skew[1] = dot3(c0, c2);
  c2 = combine3(c2, c0, 1, -skew[1]);
  skew[2] = dot3(c1, c2);
  c2 = combine3(c2, c1, 1, -skew[2]);
  scale[2] = length3(c2);
  c2 = scale3(c2, 1 / scale[2]);
  skew[1] /= scale[2];
  skew[2] /= scale[2];
  // A quaternion can't express a mirrored basis. Negating the axes and the scales together leaves
  // their product unchanged and makes the basis a rotation: diag(1, 1, -1) becomes scale (-1, -1,
  // -1) with a half turn about z.
  if (dot3(c0, cross3(c1, c2)) < 0) {
    scale = scale3(scale, -1);
    c0 = scale3(c0, -1), c1 = scale3(c1, -1), c2 = scale3(c2, -1);
  }
  // r[i][j]: component j of column i.
  const vec3* r[3] = {&c0, &c1, &c2};
  auto R = [&](int i, int j) { return (*r[i])[j]; };
  double trace = R(0, 0) + R(1, 1) + R(2, 2);
  double x, y, z, w;
  // Each branch divides by a component that is well away from zero. A half turn about x has trace
  // -1 and w = 0, so the next branch is taken, with s = 1 and x = 1. The max calls there keep
  // rounding from giving the square root a negative value.
  if (trace > 0) {
    w = 0.5 * std::sqrt(1 + trace);
    x = (R(1, 2) - R(2, 1)) / (4 * w);
    y = (R(2, 0) - R(0, 2)) / (4 * w);
    z = (R(0, 1) - R(1, 0)) / (4 * w);
  } else if (R(0, 0) >= R(1, 1) && R(0, 0) >= R(2, 2)) {
    double s = 0.5 * std::sqrt(std::max(0.0, 1 + R(0, 0) - R(1, 1) - R(2, 2)));
    x = s;
    y = (R(1, 0) + R(0, 1)) / (4 * s);
    z = (R(0, 2) + R(2, 0)) / (4 * s);
    w = (R(1, 2) - R(2, 1)) / (4 * s);
  } else if (R(1, 1) >= R(2, 2)) {
    double s = 0.5 * std::sqrt(std::max(0.0, 1 - R(0, 0) + R(1, 1) - R(2, 2)));
    x = (R(1, 0) + R(0, 1)) / (4 * s);
    y = s;
    z = (R(2, 1) + R(1, 2)) / (4 * s);
    w = (R(2, 0) - R(0, 2)) / (4 * s);
  } else {
    double s = 0.5 * std::sqrt(std::max(0.0, 1 - R(0, 0) - R(1, 1) + R(2, 2)));
    x = (R(0, 2) + R(2, 0)) / (4 * s);
    y = (R(2, 1) + R(1, 2)) / (4 * s);
    z = s;
    w = (R(0, 1) - R(1, 0)) / (4 * s);
  }
  d[7] = x, d[8] = y, d[9] = z, d[10] = w;
  d[11] = skew[0], d[12] = skew[1], d[13] = skew[2];
  d[14] = scale[0], d[15] = scale[1], d[16] = scale[2];
  return {d, true};
}

decomposed3 mix3(double t, const decomposed3& a, const decomposed3& b) {
  decomposed3 r{};
  // Interpolates all 17 parts linearly; the four quaternion slots are overwritten at the end.
  for (int i = 0; i < 17; i++) r[i] = a[i] + t * (b[i] - a[i]);
  std::array<double, 4> qa{a[7], a[8], a[9], a[10]}, qb{b[7], b[8], b[9], b[10]};
  double d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
  // q and -q are the same rotation, so flipping one makes the blend turn the shorter way.
  if (d < 0) {
    for (double& v : qb) v = -v;
    d = -d;
  }
  double wa = 1 - t, wb = t;
  // Spherical weights, used only when the quaternions differ enough, since sin(theta) nears 0 for
  // almost equal ones. For rotations 90° apart theta is 45°, and at t = 0.5 both weights are about
  // 0.541.
  if (d < 0.9995) {
    double theta = std::numbers::pi / 2 - std::asin(std::min(d, 1.0));
    wa = std::sin(theta * (1 - t)) / std::sin(theta);
    wb = std::sin(theta * t) / std::sin(theta);
  }
  std::array<double, 4> q;
  for (int i = 0; i < 4; i++) q[i] = wa * qa[i] + wb * qb[i];
  double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // The linear weights give a vector shorter than 1, so the result is scaled back to a unit
  // quaternion.
  for (int i = 0; i < 4; i++) r[7 + i] = q[i] / len;
  return r;
}

mat4 recompose3(const decomposed3& d) {
  double x = d[7], y = d[8], z = d[9], w = d[10];
  double R[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
  };
  double K[3][3] = {{1, d[11], d[12]}, {0, 1, d[13]}, {0, 0, 1}};
  double N[4][4] = {};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      double s = 0;
      // Entry of R · K · S: the diagonal scale multiplies whole columns, so it appears as the
      // factor of column j.
      for (int k = 0; k < 3; k++) s += R[i][k] * K[k][j] * d[14 + j];
      N[i][j] = s;
    }
    N[i][3] = d[4 + i];
  }
  N[3][3] = 1;
  mat4 out{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++) out[i * 4 + j] = float(N[i][j]);
  // The perspective matrix differs from the identity only in its bottom row, so only that row of
  // the product has to be computed.
  for (int i = 0; i < 4; i++) {
    double s = 0;
    for (int j = 0; j < 4; j++) s += d[j] * N[j][i];
    out[12 + i] = float(s);
  }
  return out;
}

Transform mixTransform(const Transform& a, const Transform& b, float t) {
  if (identity(a) && identity(b)) return b;
  // The ends return the given transforms themselves, free of rounding from decomposing and
  // rebuilding.
  if (t >= 1) return b;
  if (!(t > 0)) return a;  // also a progress that is not a number
  double tt = t;
  // The 2D path needs both sides free of a 4 × 4 matrix and of the terms G and H, which decompose
  // doesn't read.
  if (!a.d3 && !b.d3 && a.m.G == 0 && a.m.H == 0 && b.m.G == 0 && b.m.H == 0) {
    decomposed2 da = decompose(a.m), db = decompose(b.m);
    double delta = db.angle - da.angle;
    // Takes the shorter way round: from 170° to -170° the difference of -340° becomes 20°, so the
    // halfway angle is 180° and not 0°.
    if (delta > std::numbers::pi)
      delta -= 2 * std::numbers::pi;
    else if (delta < -std::numbers::pi)
      delta += 2 * std::numbers::pi;
    auto lerp = [tt](double p, double q) { return p + (q - p) * tt; };
    double angle = da.angle + tt * delta;
    double sx = lerp(da.sx, db.sx), sy = lerp(da.sy, db.sy), skew = lerp(da.skew, db.skew);
    double s = std::sin(angle), c = std::cos(angle);
    scene::Affine m;
    // The product rotation · skew · scale written out, matching the form decompose takes apart.
    m.A = float(sx * c);
    m.B = float(sx * s);
    m.C = float(sy * (skew * c - s));
    m.D = float(sy * (skew * s + c));
    m.X = float(lerp(da.tx, db.tx));
    m.Y = float(lerp(da.ty, db.ty));
    // An exact identity is returned as the empty transform, the form that identity recognises.
    if (m.A == 1 && m.B == 0 && m.C == 0 && m.D == 1 && m.X == 0 && m.Y == 0) return {};
    // A blend of extreme skews can leave the 32-bit range; show the nearer end.
    for (float v : {m.A, m.B, m.C, m.D, m.X, m.Y})
      if (!std::isfinite(v)) return t < 0.5f ? a : b;
    m.Set = true;
    return {m, nullptr};
  }
  auto [da, okA] = decompose3(a.mat4());
  auto [db, okB] = decompose3(b.mat4());
  // If either side can't be decomposed or the result isn't finite, the blend becomes a jump: a
  // below t = 0.5, b from there on.
  if (okA && okB) {
    mat4 r = recompose3(mix3(tt, da, db));
    if (std::all_of(r.begin(), r.end(), [](float v) { return std::isfinite(v); })) return {{}, pool().take(r)};
  }
  return t < 0.5f ? a : b;
}

}  // namespace ruvo::ui
