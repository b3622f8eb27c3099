// Blending of element transforms: 2D transforms through translation,
// rotation, scale and skew, 4 × 4 ones through perspective, translation,
// a rotation quaternion, skew and scale.
#pragma once

#include <array>

#include "ruvo/ui/node.h"

namespace ruvo::ui {

// Perspective (4), translate (3), quaternion (x, y, z, w), skew (xy, xz,
// yz), scale (3): the matrix P · T · R · K · S.
using decomposed3 = std::array<double, 17>;

// Translation x and y, angle (radians), scale x and y, skew of a 2D linear
// part rotation(angle) · [[1, skew], [0, 1]] · diag(scale x, scale y).
struct decomposed2 {
  double tx = 0, ty = 0, angle = 0, sx = 1, sy = 1, skew = 0;
};

// a blended toward b at t: a at t ≤ 0, b at t ≥ 1. A 3D result's matrix
// is drawn from a pool of this thread and stays valid while the caller
// holds the returned transform.
Transform mixTransform(const Transform& a, const Transform& b, float t);

decomposed2 decompose(const scene::Affine& m);
// (parts, ok); all zeros and false when m cannot be decomposed.
std::pair<decomposed3, bool> decompose3(const mat4& m);
// The row-major inverse of a row-major 3 × 3 matrix, or zeros and false
// when it is singular.
std::pair<std::array<double, 9>, bool> inverse3(const std::array<double, 9>& m);
decomposed3 mix3(double t, const decomposed3& a, const decomposed3& b);
mat4 recompose3(const decomposed3& d);

using vec3 = std::array<double, 3>;
double dot3(const vec3& a, const vec3& b);
double length3(const vec3& a);
vec3 scale3(const vec3& a, double s);
vec3 combine3(const vec3& p, const vec3& q, double a, double b);
vec3 cross3(const vec3& a, const vec3& b);

// How many 4 × 4 matrices this thread's pool holds (free and in use).
size_t mat4PoolSize();

}  // namespace ruvo::ui
