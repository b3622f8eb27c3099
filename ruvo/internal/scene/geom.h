// Basic geometry and colour values of the display list: 8-bit colours,
// float rectangles and half-open integer rectangles in frame pixels.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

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

}  // namespace ruvo::scene
