/*
 * Strokes a polyline in one of two ways: as a rounded rectangle per segment on an accelerated
 * window, or as a path given to drawPathPaint. Both read the scaled points from the runtime's
 * shared flat path, which is therefore reset on each call and split into subpaths wherever a point
 * is not finite.
 */
#include <cmath>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/outline.h"
#include "ruvo/ui/window.h"

namespace ruvo::ui {

bool Painter::Accelerated() const {
  auto* win = rt ? dynamic_cast<windowHost*>(rt->h) : nullptr;
  return win && win->accelerated();
}

void Painter::addLocal(scene::Op op) {
  if (!untransformed()) op.Transform = transform.Pixels(scale).Mul(op.Transform);
  s->Ops.push_back(std::move(op));
}

void Painter::StrokePolyline(const std::vector<Point>& pts, float width, Color c) {
  if (!(width > 0) || !std::isfinite(width) || c.A == 0 || !rt || !s) return;
  flatPath& f = rt->paths.flat;
  f.reset();
  size_t start = 0;
  // Ends the run of points begun at start. A run of fewer than two points has no segment, so it is
  // cut off again and the next run begins at the same index.
  auto finish = [&] {
    if (f.pts.size() - start < 2) {
      f.pts.resize(start);
    } else {
      f.starts.push_back(int(start));
      f.closed.push_back(false);
    }
    start = f.pts.size();
  };
  float dx = 0, dy = 0;
  // In this case addLocal leaves the transform out, so its offset has to go into the points
  // themselves.
  if (transform.Set && untransformed()) dx = transform.X * scale, dy = transform.Y * scale;
  for (const Point& p : pts) {
    float x = p.X * scale, y = p.Y * scale;
    if (!std::isfinite(x) || !std::isfinite(y)) {
      finish();
      continue;
    }
    f.pts.push_back({x + dx, y + dy});
  }
  finish();
  float w = width * scale;
  if (!std::isfinite(w)) return;

  bool gpu = Accelerated();
  // Capsules of neighbouring segments overlap at their joint, where a translucent colour would be
  // blended twice. Two points give at most one segment, so there translucency does no harm.
  if (gpu && ((c.A == 255 && opacity >= 1) || pts.size() == 2)) {
    uint16_t wc = wide(c, {}, {});
    for (size_t i = 0; i < f.subpaths(); i++) {
      for (int j = f.begin(i); j + 1 < f.end(i); j++) {
        Point a = f.pts[size_t(j)], b = f.pts[size_t(j + 1)];
        float ex = b.X - a.X, ey = b.Y - a.Y;
        float len = std::sqrt(ex * ex + ey * ey);
        if (!std::isfinite(len)) continue;
        scene::Op op;
        op.Kind = scene::KindFill;
        // The capsule lies along the x axis and reaches w / 2 past both ends. From (10, 10) to
        // (16, 18) with w 4, len is 10, the rectangle {-2, -2, 14, 4}, cs 0.6 and sn 0.8.
        op.Rect = {-w / 2, -w / 2, len + w, w};
        op.Radii = {w / 2, w / 2, w / 2, w / 2};
        op.Color = c;
        op.Wide = wc;
        op.Opacity = opacity;
        // A segment of no length has no direction; it stays unturned and becomes a round dot of
        // diameter w.
        float cs = len > 0 ? ex / len : 1, sn = len > 0 ? ey / len : 0;
        if (!(cs == 1 && sn == 0 && a.X == 0 && a.Y == 0)) {
          op.Transform.A = cs, op.Transform.B = sn, op.Transform.C = -sn, op.Transform.D = cs;
          op.Transform.X = a.X, op.Transform.Y = a.Y;
          op.Transform.Set = true;
        }
        addLocal(op);
      }
    }
    return;
  }
  drawPathPaint(f, nullptr, nullptr, w, c);
}

}  // namespace ruvo::ui
