// Engine side of draggable elements, for poses, input and motion queries.
#pragma once

#include <utility>

#include "ruvo/ui/node.h"

namespace ruvo::ui {

// The velocity with its speed capped at 8000 points per second; an
// infinite or undefined speed gives none.
std::pair<float, float> flingVelocity(float vx, float vy);
// Whether st's press is a draggable's gesture: the primary button, gone
// past the drag threshold, on an element whose drag record is current.
bool draggableGesture(const engine* e, const state* st);
// Steps st's drag glide to now when its record was used in this frame
// (false otherwise); settled tells that it came to rest in this step.
bool dragGlide(engine* e, state* st, motionTime now, bool& settled);

}  // namespace ruvo::ui
