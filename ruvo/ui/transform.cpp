// Hit testing through scroll offsets, clips and transforms.
#include "ruvo/ui/transform.h"

#include "ruvo/internal/raster/internal.h"

namespace ruvo::ui {

bool roundedContains(Rect r, const std::array<float, 4>& radii, float px, float py) {
  if (!r.Contains(px, py)) return false;
  if (radii[0] == 0 && radii[1] == 0 && radii[2] == 0 && radii[3] == 0) return true;
  return raster::Contains(scene::Rect{r.X, r.Y, r.W, r.H}, radii, false, px, py);
}

std::pair<float, float> scrolledSince(const state* st) {
  // Content moves against the scroll offset, hence the negation below; right-to-left reverses the
  // horizontal sign. Passing the vector through world applies the element's scale and rotation.
  float dx = float(st->scrollX - st->laidX), dy = float(st->scrollY - st->laidY);
  if (dx == 0 && dy == 0) return {0, 0};
  if (st->rtl) dx = -dx;
  // Element coordinates put the committed box's corner at the origin.
  return st->world.VectorAt(0, 0, -dx, -dy);
}

std::pair<float, float> vectorIn(const state* st, float px, float py, float vx, float vy) {
  auto [inv, ok] = st->world.Inverse();
  if (!ok) return {0, 0};
  return inv.VectorAt(px, py, vx, vy);
}

namespace {

bool clipsAt(const state* a, float px, float py) {
  // Clip rectangles are in element coordinates, so the point is mapped back first. Without an
  // inverse no point counts as inside.
  auto [inv, ok] = a->world.Inverse();
  if (!ok) return false;
  auto [qx, qy] = inv.Point(px, py);
  if (a->clips && !roundedContains(a->clipRect, a->clipRadii, qx, qy)) return false;
  float r = a->selfRadius;
  if (a->selfClips && !roundedContains(a->selfClip, {r, r, r, r}, qx, qy)) return false;
  return true;
}

}  // namespace

bool containsScrolled(engine& E, const state* e, bool compensate, Rect r, float px, float py) {
  // Sums how far ancestors' scrolling has moved the element, in window units. The walk ends at a
  // lifted ancestor, and a lifted element takes no offset at all.
  float ox = 0, oy = 0;
  if (compensate && !e->lifted)
    for (const state* a = e->parent ? E.states.find(e->parent) : nullptr; a;
         a = a->parent ? E.states.find(a->parent) : nullptr) {
      auto [dx, dy] = scrolledSince(a);
      ox += dx;
      oy += dy;
      if (a->lifted) break;
    }
  // A cheap rejection by the committed window bounds, widened by half a unit. It applies only to
  // the whole element at its committed place; points that pass still take the exact test.
  if (!compensate && !e->reposed && !E.noHitFilter && r == Rect{0, 0, e->w, e->h}) {
    bool in = e->vx - 0.5f <= px && px < e->vx + e->vw + 0.5f && e->vy - 0.5f <= py && py < e->vy + e->vh + 0.5f;
    if (!in) return false;
  }
  auto [inv, ok] = e->world.Inverse();
  if (!ok) return false;
  auto [qx, qy] = inv.Point(px - ox, py - oy);
  if (!r.Contains(qx, qy)) return false;
  float sr = e->selfRadius;
  if (e->selfClips && !roundedContains(e->selfClip, {sr, sr, sr, sr}, qx, qy)) return false;
  if (e->hitFn && !e->hitFn(qx, qy, Rect{0, 0, e->w, e->h})) return false;
  if (!e->lifted)
    for (const state* a = e->parent ? E.states.find(e->parent) : nullptr; a;
         a = a->parent ? E.states.find(a->parent) : nullptr) {
      // An ancestor's clip doesn't move with its own scrolling, only with that of ancestors above
      // it, so its share is removed before its clip is tested. With shares of -10 (inner) and -5
      // (outer), the offset is -5 at the inner clip and 0 at the outer.
      if (compensate) {
        auto [dx, dy] = scrolledSince(a);
        ox -= dx;
        oy -= dy;
      }
      if ((a->clips || a->selfClips) && !clipsAt(a, px - ox, py - oy)) return false;
      if (a->lifted) break;
    }
  auto [w, h, scale] = E.size();
  (void)scale;
  return 0 <= px && px < float(w) && 0 <= py && py < float(h);
}

}  // namespace ruvo::ui
