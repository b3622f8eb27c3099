/*
 * Builds, combines and applies 2D transforms taking (x, y) to (A·x + C·y + X, B·x + D·y + Y),
 * divided by w when there is a projective row. An unset value stands for the identity and lets
 * methods return early; Collapsed() stands in for results that cannot be stored as finite numbers.
 * Plain affine results go through make, which keeps both rules. Projective products and inverses
 * are worked out in 64-bit floats and brought back by FromMatrix.
 */
#include "ruvo/internal/scene/affine.h"

#include <cfloat>
#include <cmath>

namespace ruvo::scene {

namespace {

bool finite8(float a, float b, float c, float d, float x, float y, float g, float h) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) &&
         std::isfinite(x) && std::isfinite(y) && std::isfinite(g) && std::isfinite(h);
}

// Does not look at Behind, so callers that may hold a transform with that flag check it
// themselves.
bool isIdentity(const Affine& t) {
  return t.A == 1 && t.B == 0 && t.C == 0 && t.D == 1 && t.X == 0 && t.Y == 0 && t.G == 0 &&
         t.H == 0;
}

// A set transform of these numbers, unset when it is the identity.
Affine make(float a, float b, float c, float d, float x, float y) {
  if (!finite8(a, b, c, d, x, y, 0, 0)) return Affine::Collapsed();
  Affine t{a, b, c, d, x, y, 0, 0, true, false};
  if (isIdentity(t)) return Affine{};
  return t;
}

// The 3 × 3 matrix in 64-bit floats, rows (A, C, X), (B, D, Y), (G, H, w0).
void matrix(const Affine& t, double m[9]) {
  m[0] = t.A, m[1] = t.C, m[2] = t.X;
  m[3] = t.B, m[4] = t.D, m[5] = t.Y;
  m[6] = t.G, m[7] = t.H, m[8] = t.W0();
}

}  // namespace

Affine Affine::Collapsed() { return Affine{0, 0, 0, 0, 0, 0, 0, 0, true, false}; }

Affine Affine::Translation(float x, float y) {
  if (x == 0 && y == 0) return Affine{};
  return make(1, 0, 0, 1, x, y);
}

Affine Affine::Scaling(float sx, float sy) {
  if (sx == 1 && sy == 1) return Affine{};
  return make(sx, 0, 0, sy, 0, 0);
}

Affine Affine::Matrix(float a, float b, float c, float d, float x, float y) {
  return make(a, b, c, d, x, y);
}

Affine Affine::Projective(float a, float b, float c, float d, float x, float y, float g, float h,
                          bool behind) {
  if (!finite8(a, b, c, d, x, y, g, h)) return Collapsed();
  Affine t{a, b, c, d, x, y, g, h, true, false};
  bool ident = isIdentity(t);
  if (!behind) return ident ? Affine{} : t;
  // Without a projective row w would be the same negative number at every point, so nothing would
  // lie in front.
  if (ident || !t.Projecting()) return Collapsed();
  t.Behind = true;
  return t;
}

Affine Affine::Rotation(double degrees) {
  // The remainder lies in [-180, 180], so -270 becomes 90 and 540 becomes -180. An infinite angle
  // gives NaN and collapses. Quarter turns are spelled out below because the cosine of a rounded
  // π/2 is not exactly 0.
  double r = std::remainder(degrees, 360.0);
  if (std::isnan(r)) return Collapsed();
  if (r == 0) return Affine{};
  if (r == 90) return make(0, 1, -1, 0, 0, 0);
  if (r == -90) return make(0, -1, 1, 0, 0, 0);
  if (r == 180 || r == -180) return make(-1, 0, 0, -1, 0, 0);
  double rad = r * M_PI / 180.0;
  float c = float(std::cos(rad)), s = float(std::sin(rad));
  return make(c, s, -s, c, 0, 0);
}

std::pair<Affine, bool> FromMatrix(const double m[9]) {
  double w = m[8];
  double s = std::fabs(w);
  // Written as a negation so that NaN is refused as well.
  if (!(s >= 1e-12) || !std::isfinite(s)) return {Affine{}, false};
  float f[8];
  const int idx[8] = {0, 3, 1, 4, 2, 5, 6, 7};  // A, B, C, D, X, Y, G, H
  for (int i = 0; i < 8; i++) {
    // Dividing by |w| leaves w at 1 or -1; the sign is kept in Behind. A diagonal of 2, 2, 2 with
    // offsets 4 and 6 becomes a translation by (2, 3).
    double q = m[idx[i]] / s;
    // Checked before the cast, since converting a double beyond the range of float is undefined.
    if (!std::isfinite(q) || std::fabs(q) > 3.4028234663852886e38) return {Affine{}, false};
    f[i] = float(q);
  }
  Affine t{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], true, false};
  bool ident = isIdentity(t);
  if (w < 0) {
    if (ident || !t.Projecting()) return {Affine::Collapsed(), true};
    t.Behind = true;
    return {t, true};
  }
  if (ident) return {Affine{}, true};
  return {t, true};
}

// The right operand is applied first: a.Mul(b) maps a point through b and then through a.
Affine Affine::Mul(const Affine& b) const {
  const Affine& a = *this;
  if (!a.Set) return b;
  if (!b.Set) return a;
  if (a.PureTranslation() && b.PureTranslation()) return Translation(a.X + b.X, a.Y + b.Y);
  if (!a.Projecting() && !b.Projecting()) {
    float A2 = a.A * b.A + a.C * b.B;
    float B2 = a.B * b.A + a.D * b.B;
    float C2 = a.A * b.C + a.C * b.D;
    float D2 = a.B * b.C + a.D * b.D;
    float X2 = a.A * b.X + a.C * b.Y + a.X;
    float Y2 = a.B * b.X + a.D * b.Y + a.Y;
    return make(A2, B2, C2, D2, X2, Y2);
  }
  double ma[9], mb[9], mc[9];
  matrix(a, ma);
  matrix(b, mb);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      mc[r * 3 + c] = ma[r * 3] * mb[c] + ma[r * 3 + 1] * mb[3 + c] + ma[r * 3 + 2] * mb[6 + c];
  auto [t, ok] = FromMatrix(mc);
  // Mul has no failure flag, so a product that cannot be normalised comes back collapsed.
  if (!ok) return Collapsed();
  return t;
}

std::pair<Affine, bool> Affine::Inverse() const {
  if (!Set) return {*this, true};
  if (!Projecting()) {
    // A collapsed transform has determinant 0 and so has no inverse.
    double det = double(A) * double(D) - double(C) * double(B);
    if (det == 0 || !std::isfinite(det)) return {Affine{}, false};
    float a = float(double(D) / det), b = float(-double(B) / det);
    float c = float(-double(C) / det), d = float(double(A) / det);
    // The new offset is the inverted linear part applied to (-X, -Y): a scaling by 2 with offset
    // 10 gets 0.5 and -5.
    float x = -(a * X + c * Y), y = -(b * X + d * Y);
    if (!finite8(a, b, c, d, x, y, 0, 0)) return {Affine{}, false};
    return {make(a, b, c, d, x, y), true};
  }
  double m[9];
  matrix(*this, m);
  // Adjugate (transposed cofactors).
  double adj[9] = {
      m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
      m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
      m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
  };
  double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return {Affine{}, false};
  // Dividing by the determinant can be skipped because FromMatrix rescales anyway. Only its sign
  // matters: without this flip a negative determinant would reverse w and with it Behind.
  if (det < 0)
    for (double& v : adj) v = -v;
  return FromMatrix(adj);
}

std::pair<float, float> Affine::Point(float x, float y) const {
  if (!Set) return {x, y};
  float px = A * x + C * y + X, py = B * x + D * y + Y;
  if (!Projecting()) return {px, py};
  // Keeps the division away from zero and negative w; such points land very far out. W() returns
  // the unclamped value.
  float w = std::max(W0() + G * x + H * y, 0.000001f);
  return {px / w, py / w};
}

float Affine::W(float x, float y) const {
  if (!Set) return 1;
  return W0() + G * x + H * y;
}

std::pair<float, float> Affine::VectorAt(float px, float py, float vx, float vy) const {
  if (!Set) return {vx, vy};
  if (!Projecting()) return {A * vx + C * vy, B * vx + D * vy};
  // With a projective row the effect on a vector depends on where it starts, so it is the
  // difference of two mapped points.
  auto [x1, y1] = Point(px + vx, py + vy);
  auto [x0, y0] = Point(px, py);
  return {x1 - x0, y1 - y0};
}

Rect Affine::Bounds(const Rect& r) const {
  if (!Set) return r;
  if (B == 0 && C == 0 && G == 0 && H == 0) {
    float x0 = A * r.X + X, y0 = D * r.Y + Y;
    float x1 = A * (r.X + r.W) + X, y1 = D * (r.Y + r.H) + Y;
    // A negative scale swaps the edges: x from 1 to 3 scaled by -2 runs from -2 to -6, giving X =
    // -6 and W = 4.
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    return {x0, y0, x1 - x0, y1 - y0};
  }
  const float cx[4] = {r.X, r.X + r.W, r.X + r.W, r.X};
  const float cy[4] = {r.Y, r.Y, r.Y + r.H, r.Y + r.H};
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (int i = 0; i < 4; i++) {
    // A corner at or behind w = 0 has no usable image, so a fixed, very large rectangle stands for
    // the bounds.
    if (Projecting() && W(cx[i], cy[i]) <= 0.000001f) return {-1000000, -1000000, 2000000, 2000000};
    auto [px, py] = Point(cx[i], cy[i]);
    if (i == 0) {
      x0 = x1 = px, y0 = y1 = py;
    } else {
      x0 = std::min(x0, px), x1 = std::max(x1, px);
      y0 = std::min(y0, py), y1 = std::max(y1, py);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Affine Affine::Pixels(float scale) const {
  if (!Set) return *this;
  Affine t = *this;
  // Coordinates grow by scale, so offsets are multiplied and G and H divided, which leaves w
  // unchanged at the matching point. A scale of 0 makes the division non-finite and the result
  // collapses.
  t.X *= scale, t.Y *= scale;
  t.G /= scale, t.H /= scale;
  if (!finite8(t.A, t.B, t.C, t.D, t.X, t.Y, t.G, t.H)) return Collapsed();
  if (isIdentity(t) && !t.Behind) return Affine{};
  return t;
}

std::tuple<float, float, bool> Affine::Translation() const {
  if (!Set || !PureTranslation()) return {0, 0, false};
  return {X, Y, true};
}

}  // namespace ruvo::scene
