// Element layers: painting an element's subtree into an offscreen canvas in
// its own untransformed space, and the walk over painted areas that sizes
// layers and finds overlap.
#pragma once

#include <functional>
#include <span>

#include "ruvo/internal/scene/scene.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

// An unbounded rectangle in points.
inline constexpr Rect kUnbounded{-16777216.0f, -16777216.0f, 33554432.0f, 33554432.0f};

// Visits the device-pixel area of every painted operation, clipped by the
// clip operations among them (up to 8 levels) and by clip; undecidable
// areas (holes, backdrop-reading effects) are flagged. The walk stops when
// visit returns false.
void eachPainted(const scene::Scene& s, std::span<const scene::Op> ops,
                 const std::function<bool(scene::Rect, bool)>& visit, scene::Rect clip);
// The union of everything painted into the scene (device pixels).
scene::Rect inkBounds(const scene::Scene& s);
// The area of a glyph run.
scene::Rect glyphBounds(const scene::Scene& s, const scene::Op& op);
// Two rectangles united, an empty one ignored.
Rect inkUnion(Rect a, Rect b);

}  // namespace ruvo::ui
