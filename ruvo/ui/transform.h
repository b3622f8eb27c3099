// Hit testing through scroll offsets, clips and transforms: whether a
// window point lies in an element as last committed.
#pragma once

#include <array>
#include <utility>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

// Whether (px, py) lies in r (left and top inclusive, right and bottom
// exclusive) and inside its corners rounded by radii.
bool roundedContains(Rect r, const std::array<float, 4>& radii, float px, float py);

// How far the content of st has moved on screen since the last commit, as
// a window vector.
std::pair<float, float> scrolledSince(const state* st);

// A window vector taken at a window point, in st's own axes; (0, 0) when its
// world transform has no inverse.
std::pair<float, float> vectorIn(const state* st, float px, float py, float vx, float vy);

// Whether the window point (px, py) lies in the region r (element
// coordinates) of st: through its inverse world transform, its own clip
// and hit function, every clipping ancestor and the window. With
// compensate, scrolling done since the commit moves the element with its
// content (its ancestors' clips stay where they were committed).
bool containsScrolled(engine& E, const state* st, bool compensate, Rect r, float px, float py);

}  // namespace ruvo::ui
