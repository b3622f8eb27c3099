// Splitting of large fills and outer shadows into opaque cores and bands, so
// that trivially opaque or empty middles cost no blending or shading.
#include <algorithm>
#include <cmath>

#include "ruvo/internal/gpu/gpu.h"

namespace ruvo::gpu {

using scene::Op;

// Grows r by g and rounds outward, so a pixel touched at an edge counts in full: a 400 × 300 rect
// at 100, 100 with g 1 becomes {99, 99, 501, 401} before clipping to s.
Scissor boundsOf(const scene::Rect& r, float g, const Scissor& s) {
  float x0 = r.X - g, y0 = r.Y - g, x1 = r.X + r.W + g, y1 = r.Y + r.H + g;
  Scissor b{toInt32(std::floor(double(x0))), toInt32(std::floor(double(y0))),
            toInt32(std::ceil(double(x1))), toInt32(std::ceil(double(y1)))};
  return b.Intersect(s);
}

// A split must save at least 4096 pixels and a quarter of the bounds. Core pixels outside the
// bounds save nothing, so they aren't counted.
bool worthSplitting(const Scissor& core, const Scissor& bounds) {
  int64_t a = core.Intersect(bounds).Area();
  return a >= 4096 && 4 * a >= bounds.Area();
}

namespace {
float maxAbs(const F4& r) {
  return std::max({std::fabs(r[0]), std::fabs(r[1]), std::fabs(r[2]), std::fabs(r[3])});
}
// Rounds inward, opposite to boundsOf, so a pixel straddling the margin stays out of the core.
// With m above half the width, left passes right and the box is inverted.
Scissor inset(float x, float y, float w, float h, float m) {
  return {toInt32(std::ceil(double(x + m))), toInt32(std::ceil(double(y + m))),
          toInt32(std::floor(double(x + w - m))), toInt32(std::floor(double(y + h - m)))};
}
}  // namespace

// The core must miss the corners of both edges, so each edge is inset by its largest radius plus 2
// pixels and the two boxes are intersected. Radii count by magnitude because continuous corners
// carry them negated. A border that fills the whole rect leaves no core.
Scissor ringCore(bool continuous, const scene::Rect& r, const F4& radii, const F4& border) {
  auto [in, ir] = scene::InnerRadii(r, radii, border);
  if (!(in.W > 0) || !(in.H > 0)) return {};
  float mo = maxAbs(radii) * (continuous ? 1.7f : 1.0f) + 2;
  float mi = maxAbs(ir) * (continuous ? 1.7f : 1.0f) + 2;
  return inset(r.X, r.Y, r.W, r.H, mo).Intersect(inset(in.X, in.Y, in.W, in.H, mi));
}

void Builder::scissorBatches(const Scissor& s, bool on) {
  splitScissor = s;
  split = on;
}

void Builder::addFill(const scene::Scene& s, const Op& op, const Instance& in) {
  const clip& c = stack.back();
  // A 200 square leaves a core of 196 × 196 = 38416 pixels and is split; a 100 square leaves 9216,
  // under 16384, and is not.
  if (Opaque && in.Color[3] == 1 && !op.Rect.Empty() && !c.scissor.Empty()) {
    Scissor core = occluderOf(s, op, c);
    int64_t a = core.Area();
    if (a >= 16384 && 2 * a >= boundsOf(op.Rect, 1, c.scissor).Area()) {
      addOpaque(op.Transform, core, in);
      return;
    }
  }
  bool border = in.UV[0] > 0 || in.UV[1] > 0 || in.UV[2] > 0 || in.UV[3] > 0;
  // in.UV holds the border widths here. The fill's alpha must be zero because the middle is
  // skipped, not drawn.
  if (!NoRingSplit && !op.Transform.Set && op.Paint == 0 && in.Color[3] == 0 && border &&
      !op.Rect.Empty() && !c.scissor.Empty()) {
    Scissor bounds = boundsOf(op.Rect, 1, c.scissor);
    if (op.Continuous) {
      Scissor core = ringCore(true, op.Rect, in.Radii, in.UV);
      if (worthSplitting(core, bounds))
        addAround(op.Transform, core, in);
      else
        addCut(in, 0, op.Transform);
      return;
    }
    auto [inner, ir] = scene::InnerRadii(op.Rect, in.Radii, in.UV);
    rounded outer{op.Rect.X, op.Rect.Y, op.Rect.W, op.Rect.H, in.Radii};
    std::array<rounded, 2> holes = {outer, rounded{inner.X, inner.Y, inner.W, inner.H, ir}};
    if (planBands(bounds, &outer, holes))
      addBands(in, op.Transform);
    else
      addCut(in, 0, op.Transform);
    return;
  }
  addCut(in, 0, op.Transform);
}

void Builder::addShadow(const Op& op, float sigma, const Instance& in) {
  const clip& c = stack.back();
  if (!NoShadowSplit && !op.Cast.Empty() && !op.Transform.Set && !c.scissor.Empty()) {
    Scissor bounds = boundsOf(op.Rect, 3 * sigma + 1, c.scissor);
    const scene::Rect& k = op.Cast;
    if (op.Continuous) {
      float m = 1.7f * maxAbs(in.Inner) + 2;
      Scissor core = inset(k.X, k.Y, k.W, k.H, m);
      if (worthSplitting(core, bounds))
        addAround(op.Transform, core, in);
      else
        addCut(in, 0, op.Transform);
      return;
    }
    std::array<rounded, 1> hole = {rounded{k.X, k.Y, k.W, k.H, in.Inner}};
    if (planBands(bounds, nullptr, hole))
      addBands(in, op.Transform);
    else
      addCut(in, 0, op.Transform);
    return;
  }
  addCut(in, 0, op.Transform);
}

// The opaque flag covers the core's cut alone. It must be off again before addAround, whose bands
// hold the soft edges that need blending.
void Builder::addOpaque(const scene::Affine& t, const Scissor& core, const Instance& in) {
  split = true;
  splitScissor = core;
  opaque = true;
  addCut(in, 0, t);
  split = false;
  splitScissor = {};
  opaque = false;
  OpaqueCores++;
  addAround(t, core, in);
}

// The four bands share no pixel, so translucent content blends once. Top and bottom take the full
// clip width, and the sides fill the rows between. Where the core reaches the clip's edge, the
// band there is empty and skipped.
void Builder::addAround(const scene::Affine& t, const Scissor& core, const Instance& in) {
  const Scissor S = stack.back().scissor;
  int32_t ct = std::max(core.Top, S.Top), cb = std::min(core.Bottom, S.Bottom);
  const Scissor bands[4] = {
      {S.Left, S.Top, S.Right, ct},
      {S.Left, cb, S.Right, S.Bottom},
      {S.Left, ct, std::max(core.Left, S.Left), cb},
      {std::min(core.Right, S.Right), ct, S.Right, cb},
  };
  for (const Scissor& b : bands) {
    if (b.Empty()) continue;
    split = true;
    splitScissor = b;
    addCut(in, 0, t);
  }
  split = false;
  splitScissor = {};
}

}  // namespace ruvo::gpu
