// Basic geometry and colour values of the display list: 8-bit colours,
// float rectangles and half-open integer rectangles in frame pixels. They
// live in the public ruvo/scene_types.h.
#pragma once

#include "ruvo/scene_types.h"
