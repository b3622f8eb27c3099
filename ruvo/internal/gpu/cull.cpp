// Culling: operations wholly behind the opaque interiors of later solid
// fills are left out.
#include <algorithm>
#include <cmath>

#include "ruvo/internal/gpu/gpu.h"

namespace ruvo::gpu {

using scene::Op;
using scene::Scene;

// Grows r by reach, rounds outward to whole pixels and clips to s. With reach 1, a rectangle from
// x 10.5 to 14.5 becomes pixels 9 to 16. An empty result comes back as the zero scissor, which
// planCull takes as nothing to cull.
Scissor visibleOf(const Scissor& s, const scene::Rect& r, float reach) {
  if (s.Empty()) return {};
  float x0 = r.X - reach, y0 = r.Y - reach, x1 = r.X + r.W + reach, y1 = r.Y + r.H + reach;
  Scissor v{std::max(toInt32(std::floor(double(x0))), s.Left),
            std::max(toInt32(std::floor(double(y0))), s.Top),
            std::min(toInt32(std::ceil(double(x1))), s.Right),
            std::min(toInt32(std::ceil(double(y1))), s.Bottom)};
  if (v.Empty()) return {};
  return v;
}

// Unites the boxes of the op's glyphs and clips the union through visibleOf. An empty or invalid
// glyph range gives an empty scissor, so planCull leaves the op in. One transformed glyph widens
// the margin of the whole run, since reach is applied once to the union.
Scissor glyphsVisible(const Scene& s, const Op& op, const Scissor& sc) {
  if (sc.Empty()) return {};
  if (op.Start < 0 || op.End <= op.Start || int64_t(op.End) > int64_t(s.Glyphs.size())) return {};
  float reach = 1;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (int32_t i = op.Start; i < op.End; i++) {
    const scene::Glyph& g = s.Glyphs[size_t(i)];
    scene::Rect b{roundHalfAway(g.X), roundHalfAway(g.Y), float(g.UW), float(g.VH)};
    if (op.Transform.Set || g.Transform.Set) {
      scene::Affine t = op.Transform.Mul(g.Transform);
      b = t.Bounds(b);
      if (t.Set) reach = 3;
    }
    if (!any) {
      x0 = b.X, y0 = b.Y, x1 = b.X + b.W, y1 = b.Y + b.H;
      any = true;
    } else {
      x0 = std::min(x0, b.X), y0 = std::min(y0, b.Y);
      x1 = std::max(x1, b.X + b.W), y1 = std::max(y1, b.Y + b.H);
    }
  }
  return visibleOf(sc, {x0, y0, x1 - x0, y1 - y0}, reach);
}

// Returns pixels that a fill covers with full opacity, or an empty scissor. Errors must fall on
// the small side: a pixel claimed here but not painted solid would show a gap where culled
// operations belonged.
Scissor Builder::occluderOf(const Scene& s, const Op& op, const clip& c) const {
  if (op.Transform.Set || op.Paint != 0 || op.Color.A != 255 ||
      !(op.Opacity == 0 || op.Opacity == 1))
    return {};
  if (c.masked || c.radii != F4{} || c.scissor.Empty()) return {};
  if (Wide)
    if (const scene::WideColors* w = s.WideAt(op.Wide);
        w && (w->Set & scene::WideColor) && w->Color[3] != 1)
      return {};
  F4 radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  float r = std::max(
      {std::fabs(radii[0]), std::fabs(radii[1]), std::fabs(radii[2]), std::fabs(radii[3])});
  if (op.Continuous) r *= 1.7f;
  // The inset keeps corner curves and soft edges out. A square fill from x 10 to 110 gives 12 to
  // 108, and a border of 3 then narrows that to 15 to 105.
  float in = r + 2;
  const scene::Rect& R = op.Rect;
  Scissor box{toInt32(std::ceil(double(R.X + in))), toInt32(std::ceil(double(R.Y + in))),
              toInt32(std::floor(double(R.X + R.W - in))),
              toInt32(std::floor(double(R.Y + R.H - in)))};
  F4 border{};
  if (op.BorderColor.A != 0) border = op.Border;
  float bmax = std::max({border[0], border[1], border[2], border[3]});
  if (bmax > 0) {
    // Held in 64 bits so that the sums below cannot overflow before toInt32 limits them.
    int64_t k = toInt32(std::ceil(double(bmax)));
    box = {toInt32(double(box.Left + k)), toInt32(double(box.Top + k)),
           toInt32(double(box.Right - k)), toInt32(double(box.Bottom - k))};
  }
  // Where a square, borderless side reaches or passes the scissor, no soft edge shows, so the
  // inset is undone. Otherwise a fill of the whole frame would leave a 2 pixel rim and could not
  // hide full-frame operations below it.
  if (radii == F4{}) {
    const Scissor& sc = c.scissor;
    if (R.X <= float(sc.Left) && !(border[3] > 0)) box.Left = sc.Left;
    if (R.Y <= float(sc.Top) && !(border[0] > 0)) box.Top = sc.Top;
    if (R.X + R.W >= float(sc.Right) && !(border[1] > 0)) box.Right = sc.Right;
    if (R.Y + R.H >= float(sc.Bottom) && !(border[2] > 0)) box.Bottom = sc.Bottom;
  }
  const scene::Rect& cr = c.rect;
  Scissor inward{toInt32(std::ceil(double(cr.X))), toInt32(std::ceil(double(cr.Y))),
                 toInt32(std::floor(double(cr.X) + cr.W)),
                 toInt32(std::floor(double(cr.Y) + cr.H))};
  return box.Intersect(c.scissor).Intersect(inward);
}

// Runs forward to replay the clip stack and record what an operation may show (vis) and surely
// hides (occ), then backward, so that the occluders gathered so far are those painted later. An
// operation is culled when a single occluder contains its vis; two that cover it together do not
// count.
void Builder::planCull(const Scene& s) {
  size_t n = s.Ops.size();
  culled.assign(n, false);
  Culled = 0;
  if (NoCull || n < 2) return;
  bool possible = false;
  for (const Op& op : s.Ops)
    if (op.Kind == scene::KindFill && op.Paint == 0 && op.Color.A == 255 && !op.Transform.Set &&
        (op.Opacity == 0 || op.Opacity == 1)) {
      possible = true;
      break;
    }
  if (!possible) return;
  plan.assign(n, cullInfo{});
  planStack.clear();
  planStack.push_back(rootClip(s.Width, s.Height));
  bool any = false;
  for (size_t i = 0; i < n; i++) {
    const Op& op = s.Ops[i];
    const clip& c = planStack.back();
    cullInfo& p = plan[i];
    float reach = op.Transform.Set ? 3 : 1;
    switch (op.Kind) {
      case scene::KindFill:
        if (!op.Rect.Empty()) {
          p.vis = visibleOf(c.scissor, op.Transform.Bounds(op.Rect), reach);
          p.occ = occluderOf(s, op, c);
          if (!p.occ.Empty()) any = true;
        }
        break;
      case scene::KindShadow: {
        scene::Rect r = op.Inset ? op.Cast : op.Rect;
        if (op.Rect.Empty() && !(op.Inset && !op.Cast.Empty())) break;
        // The blurred shadow reaches past its rectangle: a blur of 10 adds 21 on each side.
        float g = 1 + 2 * std::max(op.Blur, 0.0f);
        r = {r.X - g, r.Y - g, r.W + 2 * g, r.H + 2 * g};
        p.vis = visibleOf(c.scissor, op.Transform.Bounds(r), reach);
        break;
      }
      case scene::KindGlyphs:
        // A cheap upper bound; the backward pass computes the glyphs' box if an occluder comes
        // near.
        p.vis = c.scissor;
        break;
      case scene::KindImage:
      case scene::KindHole:
        if (!op.Rect.Empty()) p.vis = visibleOf(c.scissor, op.Transform.Bounds(op.Rect), reach);
        break;
      case scene::KindPushClip: {
        // The child is finished before the push, because push_back may move the stack's storage
        // and leave c dangling.
        clip child = pushed(s, c, op, i);
        planStack.push_back(std::move(child));
        break;
      }
      case scene::KindPopClip:
        if (planStack.size() > 1) planStack.pop_back();
        break;
      case scene::KindEffect:
        if (op.Start >= 0 && size_t(op.Start) < s.Effects.size()) {
          const auto& e = s.Effects[size_t(op.Start)].Effect;
          if (e && e->Backdrop) p.barrier = true;
        }
        break;
      default:
        break;
    }
  }
  planStack.clear();
  if (!any) return;
  std::array<Scissor, 8> occ;
  std::array<int64_t, 8> area{};
  int m = 0;
  for (size_t i = n; i-- > 0;) {
    const Op& op = s.Ops[i];
    const cullInfo& p = plan[i];
    // A backdrop effect reads pixels painted before it, so those must be drawn even where a later
    // fill covers them. The occluders found so far are dropped, and earlier fills start a new set.
    if (p.barrier) {
      m = 0;
      continue;
    }
    // An op is tested before its own occluder joins the set. A full-frame fill can have vis equal
    // to occ and would otherwise cull itself.
    if (m > 0) {
      Scissor v = p.vis;
      if (op.Kind == scene::KindGlyphs) {
        // The glyphs' box lies in v: without an occluder meeting v it
        // cannot lie in one, and is not worth computing.
        bool meets = false;
        for (int k = 0; k < m && !meets; k++) meets = !occ[size_t(k)].Intersect(v).Empty();
        v = meets ? glyphsVisible(s, op, v) : Scissor{};
      }
      if (!v.Empty()) {
        for (int k = 0; k < m; k++) {
          const Scissor& o = occ[size_t(k)];
          if (v.Left >= o.Left && v.Top >= o.Top && v.Right <= o.Right && v.Bottom <= o.Bottom) {
            culled[i] = true;
            Culled++;
            break;
          }
        }
      }
    }
    if (!p.occ.Empty()) {
      int64_t a = p.occ.Area();
      if (m < 8) {
        occ[size_t(m)] = p.occ;
        area[size_t(m)] = a;
        m++;
      } else {
        // With all eight places taken, a larger newcomer replaces the smallest. Forgetting an
        // occluder can miss a cull but cannot cause a wrong one.
        int smallest = 0;
        for (int k = 1; k < 8; k++)
          if (area[size_t(k)] < area[size_t(smallest)]) smallest = k;
        if (a > area[size_t(smallest)]) {
          occ[size_t(smallest)] = p.occ;
          area[size_t(smallest)] = a;
        }
      }
    }
  }
}

}  // namespace ruvo::gpu
