// Public functions of motion: the ready easing curves, the rubber band and
// the placements of timeline tweens.
#pragma once

#include <chrono>
#include <string>

namespace ruvo::ui {

float Linear(float p);
float EaseOut(float p);
float EaseIn(float p);
float EaseInOut(float p);
// A CSS-style cubic Bézier curve through (0, 0), (x1, y1), (x2, y2), (1, 1).
Easing CubicBezier(float x1, float y1, float x2, float y2);
// The value pulled back toward [min, max] by an elastic overshoot.
float Rubberband(float value, float min, float max, float dimension);

// Where a timeline tween or label goes: after the previous tween, together
// with it, at a time, or at a label, each with an offset.
Placement AfterPrevious(std::chrono::nanoseconds offset = {});
Placement WithPrevious(std::chrono::nanoseconds offset = {});
Placement AtTime(std::chrono::nanoseconds t);
Placement AtLabel(std::string name, std::chrono::nanoseconds offset = {});

}  // namespace ruvo::ui
