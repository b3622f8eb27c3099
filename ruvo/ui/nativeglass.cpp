// Holes in the frame: see-through places for native glass and embedded
// views. Where the host offers no native glass (GTK), materials paint
// themselves.
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

bool Painter::NativeGlassSupported() const { return rt && rt->h && rt->h->nativeGlass(); }

void Painter::Hole(Rect r, Radii radii) {
  if (!(r.W > 0 && r.H > 0) || !(opacity > 0) || !s) return;
  scene::Op op;
  op.Kind = scene::KindHole;
  op.Continuous = true;
  op.Rect = place(r.X, r.Y, r.W, r.H);
  for (size_t i = 0; i < 4; i++) op.Radii[i] = radii[i] * scale;
  op.Opacity = opacity;
  add(op);
  Rect w = clipIntersect(transformRect(transform, r), clip);
  if (w.W > 0 && w.H > 0) holes.push_back(w);
}

}  // namespace ruvo::ui
