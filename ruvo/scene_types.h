// The display list's plain values: 8-bit colours, float and half-open
// integer rectangles in frame pixels, the 2D affine transform of ops and
// glyphs, and decoded pictures. Values only, so the toolkit's public face
// can hold them without the scene itself.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace ruvo::scene {

// Straight (not premultiplied) 8-bit sRGB colour.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;

  // Premultiplied float colour at the given opacity: a = opacity × A/255,
  // then (R/255·a, G/255·a, B/255·a, a).
  std::array<float, 4> Premul(float opacity) const {
    float a = opacity * float(A) / 255.0f;
    return {float(R) / 255.0f * a, float(G) / 255.0f * a, float(B) / 255.0f * a, a};
  }
  bool Zero() const { return R == 0 && G == 0 && B == 0 && A == 0; }
  friend bool operator==(const Color&, const Color&) = default;
};

// A float rectangle: top-left corner and size.
struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;

  // True when W ≤ 0 or H ≤ 0, or either is NaN.
  bool Empty() const { return !(W > 0) || !(H > 0); }

  Rect Intersect(const Rect& o) const {
    float x0 = std::max(X, o.X), y0 = std::max(Y, o.Y);
    float x1 = std::min(X + W, o.X + o.W), y1 = std::min(Y + H, o.Y + o.H);
    if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
  }

  // Half-open containment.
  bool Contains(float x, float y) const { return X <= x && x < X + W && Y <= y && y < Y + H; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

struct IntPoint {
  int64_t X = 0, Y = 0;
  friend bool operator==(const IntPoint&, const IntPoint&) = default;
};

// Half-open integer rectangle, empty when Min.X ≥ Max.X or Min.Y ≥ Max.Y.
struct IntRect {
  IntPoint Min, Max;

  static IntRect Of(int64_t x0, int64_t y0, int64_t x1, int64_t y1) { return {{x0, y0}, {x1, y1}}; }

  int64_t Dx() const { return Max.X - Min.X; }
  int64_t Dy() const { return Max.Y - Min.Y; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }

  // The smallest rectangle holding both; an empty rectangle adds nothing.
  IntRect Union(const IntRect& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return {{std::min(Min.X, o.Min.X), std::min(Min.Y, o.Min.Y)},
            {std::max(Max.X, o.Max.X), std::max(Max.Y, o.Max.Y)}};
  }

  // The intersection; the zero rectangle when they do not overlap.
  IntRect Intersect(const IntRect& o) const {
    IntRect r{{std::max(Min.X, o.Min.X), std::max(Min.Y, o.Min.Y)},
              {std::min(Max.X, o.Max.X), std::min(Max.Y, o.Max.Y)}};
    if (r.Empty()) return {};
    return r;
  }

  // Both non-empty and their interiors meet.
  bool Overlaps(const IntRect& o) const {
    return !Empty() && !o.Empty() && Min.X < o.Max.X && o.Min.X < Max.X && Min.Y < o.Max.Y &&
           o.Min.Y < Max.Y;
  }

  // Every point of this rectangle lies in o (an empty rectangle lies anywhere).
  bool In(const IntRect& o) const {
    if (Empty()) return true;
    return o.Min.X <= Min.X && Max.X <= o.Max.X && o.Min.Y <= Min.Y && Max.Y <= o.Max.Y;
  }

  friend bool operator==(const IntRect&, const IntRect&) = default;
};

// Float-to-integer conversions used for pixel bounds. Geometry in a scene may
// hold NaN or huge values (it carries data from outside); these never convert
// out of range: NaN gives 0 and magnitudes are limited to 2^40, which keeps
// products of two coordinates inside 64 bits.
inline constexpr double kCoordLimit = 1099511627776.0;  // 2^40

inline int64_t ClampToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v > kCoordLimit) return int64_t(kCoordLimit);
  if (v < -kCoordLimit) return -int64_t(kCoordLimit);
  return int64_t(v);
}
inline int64_t FloorInt(double v) { return ClampToInt(std::floor(v)); }
inline int64_t CeilInt(double v) { return ClampToInt(std::ceil(v)); }

// As a 3 × 3 matrix acting on column vectors (x, y, 1): rows (A, C, X),
// (B, D, Y), (G, H, w0) with w0 = −1 when Behind, else 1. The identity is
// always unset (all zero, Set false); a transform whose w is negative
// everywhere is the collapsed transform (Set, all eight numbers 0). Every
// stored number is finite.
struct Affine {
  float A = 0, B = 0, C = 0, D = 0, X = 0, Y = 0, G = 0, H = 0;
  bool Set = false;
  bool Behind = false;

  // Constructors; all return the unset transform for the identity. Inputs
  // that are not finite give the collapsed transform.
  static Affine Translation(float x, float y);
  static Affine Scaling(float sx, float sy);
  static Affine Matrix(float a, float b, float c, float d, float x, float y);
  // Eight numbers normalised to |w0| = 1; behind gives w0 = −1.
  static Affine Projective(float a, float b, float c, float d, float x, float y, float g, float h,
                           bool behind = false);
  // Degrees, counter-clockwise in mathematical axes (clockwise on screen).
  static Affine Rotation(double degrees);
  // Set, all numbers 0: maps every point to the origin.
  static Affine Collapsed();

  // a.Mul(b) applies b first, then a.
  Affine Mul(const Affine& b) const;
  // (inverse, ok).
  std::pair<Affine, bool> Inverse() const;
  std::pair<float, float> Point(float x, float y) const;
  float W(float x, float y) const;
  std::pair<float, float> VectorAt(float px, float py, float vx, float vy) const;
  Rect Bounds(const Rect& r) const;
  Affine Pixels(float scale) const;
  bool Perspective() const { return Set && (G != 0 || H != 0); }
  // (x, y, ok) for a set pure translation.
  std::tuple<float, float, bool> Translation() const;

  bool Projecting() const { return G != 0 || H != 0; }
  bool PureTranslation() const { return A == 1 && B == 0 && C == 0 && D == 1 && G == 0 && H == 0; }
  // Set and not a pure translation.
  bool Moves() const { return Set && !PureTranslation(); }
  float W0() const { return Behind ? -1.0f : 1.0f; }

  friend bool operator==(const Affine&, const Affine&) = default;
};

// The layout of a picture's pixels.
enum class PictureFormat : uint8_t {
  RGBA,   // premultiplied R, G, B, A
  NRGBA,  // straight R, G, B, A
  Gray,   // one byte of luminance
};

// A decoded picture: its bounds, pixel layout and rows.
struct Picture {
  IntRect Bounds;
  PictureFormat Format = PictureFormat::RGBA;
  int Stride = 0;
  std::vector<uint8_t> Pix;
};

}  // namespace ruvo::scene
