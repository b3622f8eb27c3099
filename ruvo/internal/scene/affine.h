// Affine: the 2D transform of ops and glyphs, with an optional projective
// row. The value type itself lives in the public ruvo/scene_types.h.
#pragma once

#include <utility>

#include "ruvo/internal/scene/geom.h"

namespace ruvo::scene {

// Nine 64-bit numbers, rows (A, C, X), (B, D, Y), (G, H, w) → (Affine, ok).
std::pair<Affine, bool> FromMatrix(const double m[9]);

}  // namespace ruvo::scene
