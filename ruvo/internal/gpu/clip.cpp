// The builder's clip stack: which clips need a mask, the transform and clip
// rows of each instance, and the folding of plain clips into one analytic
// clip; and the clip mask slots kept across frames.
#include <algorithm>
#include <cmath>

#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/raster/raster.h"

namespace ruvo::gpu {

using scene::Op;
using scene::Scene;

namespace {

// Length of a continuous corner along its side per unit of radius: radius 5 reaches about 7.64.
constexpr float kContinuousReach = 1.528665f;

bool zero(const F4& r) { return r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 0; }

bool wholeNumber(float v) { return std::isfinite(v) && v == std::floor(v); }

// Rounds outward, so the scissor covers every pixel the clip touches: X 10.5 with W 100 gives 10
// to 111. It matches the clip exactly only at whole-number edges.
Scissor scissorOf(const scene::Rect& b) {
  if (b.Empty()) return {};
  return {toInt32(std::floor(double(b.X))), toInt32(std::floor(double(b.Y))),
          toInt32(std::ceil(double(b.X) + b.W)), toInt32(std::ceil(double(b.Y) + b.H))};
}

bool overlaps(const scene::Rect& a, const scene::Rect& b) {
  return a.W > 0 && a.H > 0 && b.W > 0 && b.H > 0 && a.X < b.X + b.W && b.X < a.X + a.W &&
         a.Y < b.Y + b.H && b.Y < a.Y + a.H;
}

}  // namespace

// Gives each push two flags for pushed to read: encloses, when reshaped content or a cut clip lies
// inside it, and cuts, when the corner tracker reports a hit for the push itself. pushes holds the
// indexes of the clips open at the current op.
void Builder::markEnclosing(const Scene& s) {
  size_t n = s.Ops.size();
  encloses.assign(n, false);
  cuts.assign(n, false);
  pushes.clear();
  corners.Reset();
  auto mark = [&] {
    for (size_t k = pushes.size(); k-- > 0;) {
      size_t p = size_t(pushes[k]);
      // Marking runs outward from the innermost open clip, so when one is marked, those around it
      // already are. Each push is thus marked at most once.
      if (encloses[p]) break;
      encloses[p] = true;
    }
  };
  for (size_t i = 0; i < n; i++) {
    const Op& op = s.Ops[i];
    if (op.Kind == scene::KindPopClip) {
      if (!pushes.empty()) pushes.pop_back();
      corners.Pop();
      continue;
    }
    if (scene::Reshaped(s, op)) mark();
    if (op.Kind == scene::KindPushClip) {
      // Marks before the push joins the list, so a cut clip flags the clips around it but not
      // itself.
      if (corners.Push(op) >= 0) {
        cuts[i] = true;
        mark();
      }
      pushes.push_back(int64_t(i));
    }
  }
}

clip Builder::pushed(const Scene& s, const clip& parent, const Op& op, size_t i) const {
  clip c;
  c.shape = scene::ClipShapeOf(op, s.Stops);
  c.bounds = c.shape.Transform.Bounds(c.shape.Rect).Intersect(parent.bounds);
  if (c.bounds.Empty()) c.bounds.W = c.bounds.H = 0;
  c.radii = scene::Corners(scene::FitRadii(c.shape.Rect, op.Radii), op.Continuous);
  c.rect = c.shape.Rect;
  c.scissor = scissorOf(c.bounds);
  c.moved = parent.moved || c.shape.Transform.Set;
  c.masks = parent.masks || c.shape.Masks();
  bool enc = i < encloses.size() && encloses[i];
  bool cut = i < cuts.size() && cuts[i];
  // A masked clip is only a candidate, as prepare still tries analyticClip if nothing is moved or
  // masks. Enclosing matters only for rounded clips or under a masked parent: a square clip around
  // a rotated fill stays unmasked.
  c.masked = c.moved || c.masks || cut || (enc && (parent.masked || !zero(c.radii)));
  return c;
}

// Writes the transform and clip rows, or returns false when the instance must be dropped.
// Transform1[3] says how Clip and ClipRadii are to be read: 0 for a rect with radii, 1 for the
// area of a mask, 2 for a rect in the element's own space plus the area of the parent's mask.
bool Builder::prepare(Instance& in, const scene::Affine& t, clip& c) {
  preparedMask = 0;
  if (c.scissor.Empty() || !(in.Rect[2] > 0) || !(in.Rect[3] > 0) || !t.Inverse().second)
    return false;
  in.Transform0 = {1, 0, 0, 0};
  in.Transform1 = {0, 1, 0, 0};
  in.Transform2 = {0, 0, 0, 0};
  if (t.Set) {
    in.Transform0 = {t.A, t.C, t.X, 1};
    in.Transform1 = {t.B, t.D, t.Y, 0};
    in.Transform2 = {t.G, t.H, t.Behind ? 1.0f : 0.0f, 0};
  }
  // Only the innermost clip goes into the row; for an unmasked clip the outer ones act through the
  // scissor, which comes from the intersected bounds.
  in.Clip = {c.rect.X, c.rect.Y, c.rect.W, c.rect.H};
  in.ClipRadii = c.radii;
  if (!c.masked) return true;
  if (!c.moved && !c.masks) {
    auto [a, ok] = analyticClip();
    if (ok) {
      in.Clip = {a.rect.X, a.rect.Y, a.rect.W, a.rect.H};
      in.ClipRadii = a.radii;
      return true;
    }
  }
  bool same = t.Set && t == c.shape.Transform;
  float ox = 0, oy = 0;
  if (t.Set && t.PureTranslation()) ox = t.X, oy = t.Y;
  // Decides whether the clip rect can be expressed in the element's space. Equal transforms need
  // no shift; if the clip has none and the element is only translated by 5, a clip at X 10 moves
  // to 5.
  if (c.shape.Transform.Set || (t.Set && !t.PureTranslation())) {
    ox = oy = 0;
  } else {
    same = true;
    ox = -ox, oy = -oy;
  }
  // A square clip in the element's space needs no mask of its own: its rect goes into the row and
  // the mask covers only the clips outside it, so square children can share their parent's mask.
  if (zero(c.radii) && !c.shape.Masks() && same && stack.size() >= 2 && &c == &stack.back() &&
      stack[stack.size() - 2].masked) {
    clip& parent = stack[stack.size() - 2];
    size_t n = std::min(clipShapes.size(), stack.size() - 2);
    Texture m = clipTexture(parent, std::span<const scene::ClipShape>(clipShapes).first(n));
    preparedMask = m;
    if (m == 0) return false;
    in.Clip = {c.rect.X + ox, c.rect.Y + oy, c.rect.W, c.rect.H};
    const scene::IntRect& a = parent.maskArea;
    in.ClipRadii = {float(a.Min.X), float(a.Min.Y), float(a.Dx()), float(a.Dy())};
    in.Transform1[3] = 2;
    return true;
  }
  size_t n =
      &c == &stack.back() ? std::min(clipShapes.size(), stack.size() - 1) : clipShapes.size();
  Texture m = clipTexture(c, std::span<const scene::ClipShape>(clipShapes).first(n));
  preparedMask = m;
  // Without a texture the instance is dropped, since drawing it would ignore the clip.
  if (m == 0) return false;
  const scene::IntRect& a = c.maskArea;
  in.Clip = {float(a.Min.X), float(a.Min.Y), float(a.Dx()), float(a.Dy())};
  in.ClipRadii = {};
  in.Transform1[3] = 1;
  return true;
}

// Tries to express the whole stack as one rect with radii. Whole-pixel squares are left to the
// scissor, and clips that cut nothing within it are passed over. At most one rounded clip and one
// fractional square may remain; a second of either kind fails. Clips must have no transform of
// their own, which prepare checks through moved.
std::pair<clip, bool> Builder::analyticClip() const {
  const Scissor& sc = stack.back().scissor;
  scene::Rect S{float(sc.Left), float(sc.Top), float(sc.Right - sc.Left),
                float(sc.Bottom - sc.Top)};
  const clip* q = nullptr;
  const clip* r = nullptr;
  for (const clip& c : stack) {
    bool neg = c.radii[0] < 0 || c.radii[1] < 0 || c.radii[2] < 0 || c.radii[3] < 0;
    if (neg && !contClips) return {clip{}, false};
    if (zero(c.radii) && wholeNumber(c.rect.X) && wholeNumber(c.rect.Y) &&
        wholeNumber(c.rect.X + c.rect.W) && wholeNumber(c.rect.Y + c.rect.H))
      continue;
    if (clipOpaqueWithin(c, S)) continue;
    if (!zero(c.radii)) {
      if (r) return {clip{}, false};
      r = &c;
    } else {
      if (q) return {clip{}, false};
      q = &c;
    }
  }
  if (q && r) return intersectAnalyticClip(q->rect, *r);
  if (r) return {*r, true};
  if (q) return {*q, true};
  clip c;
  c.rect = S;
  return {c, true};
}

std::pair<clip, bool> intersectAnalyticClip(const scene::Rect& Q, const clip& r) {
  const scene::Rect& R = r.rect;
  float l = std::max(Q.X, R.X), t = std::max(Q.Y, R.Y);
  float rr = std::min(Q.X + Q.W, R.X + R.W), b = std::min(Q.Y + Q.H, R.Y + R.H);
  if (!(rr - l >= 1) || !(b - t >= 1)) return {clip{}, false};
  // The two clips must not share a pixel along any side.
  auto nearSide = [](float e, float f) {
    // R at 0.25 and Q at 0.5 both cut column 0, where a single edge cannot carry both cuts, so
    // they are refused. Equal edges pass only on a whole number.
    if (e >= f) return f > std::floor(e);
    return std::floor(f) < std::ceil(e);
  };
  auto farSide = [](float e, float f) {
    if (e <= f) return f < std::ceil(e);
    return std::floor(e) < std::ceil(f);
  };
  if (nearSide(R.X, Q.X) || nearSide(R.Y, Q.Y) || farSide(R.X + R.W, Q.X + Q.W) ||
      farSide(R.Y + R.H, Q.Y + Q.H))
    return {clip{}, false};
  scene::Rect I{l, t, rr - l, b - t};
  std::array<scene::Rect, 4> sq = clipCornerBounds(r);
  scene::Rect P{std::floor(l), std::floor(t), std::ceil(rr) - std::floor(l),
                std::ceil(b) - std::floor(t)};
  // Exact comparison works because max and min return one of their inputs unchanged. A corner
  // survives only if both its sides come from R.
  bool leftR = l == R.X, topR = t == R.Y, rightR = rr == R.X + R.W, bottomR = b == R.Y + R.H;
  std::array<bool, 4> kept = {leftR && topR, rightR && topR, rightR && bottomR, leftR && bottomR};
  clip out = r;
  for (int k = 0; k < 4; k++) {
    const scene::Rect& s = sq[size_t(k)];
    if (kept[size_t(k)]) {
      // A surviving corner must fit in half the result, while a lost one must lie outside its
      // pixels before its radius may become 0.
      if (s.W > I.W / 2 || s.H > I.H / 2) return {clip{}, false};
    } else {
      if (overlaps(s, P)) return {clip{}, false};
      out.radii[size_t(k)] = 0;
    }
  }
  out.rect = I;
  return {out, true};
}

std::array<scene::Rect, 4> clipCornerBounds(const clip& c) {
  std::array<scene::Rect, 4> out{};
  const scene::Rect& r = c.rect;
  for (int k = 0; k < 4; k++) {
    float rad = c.radii[size_t(k)];
    if (rad == 0) continue;
    // One pixel is added to the reach, so radius 8 gives a square of 9. Corners run clockwise from
    // the one at r.X, r.Y, and a zero radius leaves an empty square that overlaps nothing.
    float s = rad > 0 ? 1 + rad : 1 + kContinuousReach * std::fabs(rad);
    float x = (k == 0 || k == 3) ? r.X : r.X + r.W - s;
    float y = (k == 0 || k == 1) ? r.Y : r.Y + r.H - s;
    out[size_t(k)] = {x, y, s, s};
  }
  return out;
}

bool clipOpaqueWithin(const clip& c, const scene::Rect& r) {
  const scene::Rect& R = c.rect;
  if (!(r.X >= R.X && r.Y >= R.Y && r.X + r.W <= R.X + R.W && r.Y + r.H <= R.Y + R.H)) return false;
  for (const scene::Rect& s : clipCornerBounds(c))
    if (overlaps(s, r)) return false;
  return true;
}

// ---- Clip masks ----

scene::IntRect maskArea(const scene::IntRect& N, const scene::Image* image, const Scissor& S) {
  // Keeps the old image's size when the needed area is at least a quarter of it, so that a clip
  // changing size need not get a new image each time. A side that is too short doubles, up to the
  // surface but never below the need.
  int64_t nw = N.Dx(), nh = N.Dy();
  if (image && image->W > 0 && image->H > 0 &&
      4 * std::max<int64_t>(nw, 0) * std::max<int64_t>(nh, 0) >= int64_t(image->W) * image->H) {
    int64_t sw = int64_t(S.Right) - S.Left, sh = int64_t(S.Bottom) - S.Top;
    int64_t w = image->W, h = image->H;
    if (w < nw) w = std::max(nw, std::min(sw, 2 * int64_t(image->W)));
    if (h < nh) h = std::max(nh, std::min(sh, 2 * int64_t(image->H)));
    // First slides the area back inside the surface, then makes sure it still reaches the far edge
    // of N. The second step wins if both cannot hold.
    int64_t x = std::min(N.Min.X, int64_t(S.Right) - w);
    x = std::max(x, N.Max.X - w);
    int64_t y = std::min(N.Min.Y, int64_t(S.Bottom) - h);
    y = std::max(y, N.Max.Y - h);
    return scene::IntRect::Of(std::min(x, x + w), std::min(y, y + h), std::max(x, x + w),
                              std::max(y, y + h));
  }
  return N;
}

Texture Builder::clipTexture(clip& c, std::span<const scene::ClipShape> shapes) {
  if (c.maskTexture != 0) return c.maskTexture;
  const Scissor& s = c.scissor;
  scene::IntRect N = scene::IntRect::Of(std::min(s.Left, s.Right), std::min(s.Top, s.Bottom),
                                        std::max(s.Left, s.Right), std::max(s.Top, s.Bottom));
  clipMaskSlot* match = nullptr;
  clipMaskSlot* candidate = nullptr;
  for (clipMaskSlot& slot : maskSlots) {
    // Only a slot last used in the previous frame may be redrawn; one already used in this frame
    // can still be referenced by earlier batches.
    if (!candidate && slot.frame + 1 == frame && slot.slot == c.maskSlot) candidate = &slot;
    if ((N.Empty() || N.In(slot.area)) && slot.shapes.size() == shapes.size() &&
        std::equal(
            shapes.begin(), shapes.end(), slot.shapes.begin(),
            [](const scene::ClipShape& a, const scene::ClipShape& b) { return a.Same(b); })) {
      match = &slot;
      break;
    }
  }
  clipMaskSlot* slot = match;
  if (!slot) {
    slot = candidate;
    if (!slot) slot = &maskSlots.emplace_back();
    // Has to come before the redraw, as it reads the size of the image being replaced.
    slot->area = maskArea(N, slot->image.get(), stack.front().scissor);
    slot->image = raster::ClipMask(slot->image, shapes, slot->area.Min, slot->area.Max);
    slot->shapes.assign(shapes.begin(), shapes.end());
  }
  // Stamped on a plain match too, which shields the slot from dropIdleMasks and makes it a
  // candidate next frame.
  slot->frame = frame;
  slot->slot = c.maskSlot;
  c.maskArea = slot->area;
  c.maskTexture = imageTexture && *imageTexture && slot->image ? (*imageTexture)(slot->image) : 0;
  return c.maskTexture;
}

void Builder::dropIdleMasks(int64_t budget) {
  // Most recently used first, equal ones in their order; an insertion sort,
  // which needs no buffer (a steady frame allocates nothing).
  for (size_t i = 1; i < maskSlots.size(); i++)
    for (size_t j = i; j > 0 && maskSlots[j - 1].frame < maskSlots[j].frame; j--)
      std::swap(maskSlots[j - 1], maskSlots[j]);
  for (size_t i = 0; i < maskSlots.size(); i++) {
    const clipMaskSlot& slot = maskSlots[i];
    // Slots of this frame are kept and do not count against the budget. The first idle one that
    // overdraws it goes with everything after it, all of it idle at least as long thanks to the
    // sort.
    if (slot.frame == frame) continue;
    budget -= slot.image ? int64_t(slot.image->Pix.capacity()) : 0;
    if (budget < 0) {
      maskSlots.erase(maskSlots.begin() + int64_t(i), maskSlots.end());
      return;
    }
  }
}

}  // namespace ruvo::gpu
