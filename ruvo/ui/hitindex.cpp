// The grid of hit regions: each committed region is listed under the cells
// its visible rectangle (widened by the half point the hit test allows)
// covers, so a hit test only looks at the regions of the point's cell and the
// few listed everywhere.
#include <algorithm>
#include <cmath>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

// Regions covering more cells than this are tested at every point instead.
constexpr int kWideCells = 64;

// The cell index of a coordinate: monotone in the coordinate, clamped to
// [0, n - 1], so a point inside a rectangle falls between the cells of its
// edges.
int cellOf(float v, float size, int n) {
  float f = std::floor(v / size);
  if (!(f > 0)) return 0;
  if (f >= float(n - 1)) return n - 1;
  return int(f);
}

}  // namespace

std::pair<int, int> hitGrid::cell(float x, float y) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return {-1, -1};
  return {cellOf(x, cw, gx), cellOf(y, ch, gy)};
}

void hitGrid::build(const std::vector<hit>& hits, float w, float h) {
  stale = false;
  count = hits.size();
  always.clear();
  items.clear();
  if (!(w >= 1) || !std::isfinite(w)) w = 1;
  if (!(h >= 1) || !std::isfinite(h)) h = 1;
  // About one cell per region, of the window's proportions.
  double cells = std::clamp(double(hits.size()), 1.0, double(1 << 16));
  gx = int(std::clamp(std::lround(std::sqrt(cells * w / h)), 1L, 4096L));
  gy = int(std::clamp(std::lround(cells / gx), 1L, 4096L));
  cw = w / float(gx);
  ch = h / float(gy);
  size_t ncells = size_t(gx) * size_t(gy);
  start.assign(ncells + 1, 0);
  // The cells of region i, or false when it is tested everywhere: the same
  // widened rectangle the hit test's quick rejection uses.
  auto span = [&](const hit& e, int& x0, int& y0, int& x1, int& y1) {
    const state* st = e.st;
    if (st->reposed) return false;
    float l = st->vx - 0.5f, r = st->vx + st->vw + 0.5f, t = st->vy - 0.5f, b = st->vy + st->vh + 0.5f;
    if (!std::isfinite(l) || !std::isfinite(r) || !std::isfinite(t) || !std::isfinite(b)) return false;
    x0 = cellOf(l, cw, gx), x1 = cellOf(r, cw, gx);
    y0 = cellOf(t, ch, gy), y1 = cellOf(b, ch, gy);
    return int64_t(x1 - x0 + 1) * int64_t(y1 - y0 + 1) <= kWideCells;
  };
  for (size_t i = 0; i < hits.size(); i++) {
    if (!hits[i].st) continue;
    int x0, y0, x1, y1;
    if (!span(hits[i], x0, y0, x1, y1)) {
      always.push_back(uint32_t(i));
      continue;
    }
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) start[size_t(y) * size_t(gx) + size_t(x) + 1]++;
  }
  for (size_t c = 0; c < ncells; c++) start[c + 1] += start[c];
  items.resize(start[ncells]);
  // Filled in region order, so every cell lists its regions ascending; the
  // cursors borrow the start of each cell and are put back afterwards.
  for (size_t i = 0; i < hits.size(); i++) {
    if (!hits[i].st) continue;
    int x0, y0, x1, y1;
    if (!span(hits[i], x0, y0, x1, y1)) continue;
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) items[start[size_t(y) * size_t(gx) + size_t(x)]++] = uint32_t(i);
  }
  for (size_t c = ncells; c > 0; c--) start[c] = start[c - 1];
  start[0] = 0;
}

}  // namespace ruvo::ui
