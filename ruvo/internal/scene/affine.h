// Affine: the 2D transform of ops and glyphs, with an optional projective row.
#pragma once

#include <tuple>

#include "ruvo/internal/scene/geom.h"

namespace ruvo::scene {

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

// Nine 64-bit numbers, rows (A, C, X), (B, D, Y), (G, H, w) → (Affine, ok).
std::pair<Affine, bool> FromMatrix(const double m[9]);

}  // namespace ruvo::scene
