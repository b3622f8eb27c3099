// Where a painter's coordinates lie in the window.
#pragma once

#include "ruvo/ui/theme.h"

namespace ruvo::ui {

class Painter;

// r, in p's local coordinates (those a draw callback is given), as the
// window shows it. An element painted through a layer of its own (group
// opacity, an effect, a kept layer) draws its content in the layer's
// coordinates; this adds where the layer is placed in the window, so a
// callback can record boxes that input in window coordinates will meet.
Rect WindowRect(const Painter& p, Rect r);

}  // namespace ruvo::ui
