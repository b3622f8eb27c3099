// Strokes as a union of small polygons: one quadrilateral per segment, one
// polygon per join and per cap, a disc or square for a collapsed polyline.
// All polygons share one orientation, so a non-zero fill gives their union.
#pragma once

#include <cstdint>
#include <vector>

#include "ruvo/internal/svg/geom.h"

namespace ruvo::svg {

constexpr size_t kOutlineLimit = 2097151;  // 2^21 - 1 points
constexpr int64_t kDashBudget = 65536;

struct stroker {
  double hw = 0.5;
  uint8_t join = 0;  // 0 miter, 1 round, 2 bevel
  uint8_t cap = 0;   // 0 butt, 1 round, 2 square
  double miter = 4;
  double tol = 0.1;
  polys* out = nullptr;
  std::vector<point> pts;

  void stroke(const polys& src);
  void segment(point a, point b);
  void joinAt(point p, point c, point q);
  void capAt(point e, point f);
  void dot(point p);
  void wedge(point c, point v, double sweep);
  void polygon(std::initializer_list<point> ps);
  void finish();
  bool full() const { return out->pts.size() > kOutlineLimit; }
};

void dash(const polys& src, const std::vector<double>& lengths, polys& dst, int64_t budget, double offset);

}  // namespace ruvo::svg
