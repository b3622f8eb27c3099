// The rounded rectangle that the benchmarks' cairo references draw.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace benchcommon {

// Adds a closed rectangle with round corners to cr's path; the radius is at
// most half of either side.
inline void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace benchcommon
