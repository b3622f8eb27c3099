// Element self clips and gradient masks, and path clips: a path filled
// into a cached alpha image that clips what a paint callback draws.
#include <algorithm>
#include <cmath>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/outline.h"

namespace ruvo::ui {

namespace {

// Upper limit in pixels for either side of a path clip image. It also bounds the window size used
// as a limit under perspective.
constexpr int kMaxClipSide = 8192;

Radii scaledRadius(float r, float s) { return {r * s, r * s, r * s, r * s}; }

// The rectangle [x0, x1) × [y0, y1) in device pixels.
struct pixelArea {
  double x0, y0, x1, y1;
  // Intersects with another rectangle. With no overlap x1 can end up below x0, so the caller must
  // test the size before using it.
  void limit(double a0, double b0, double a1, double b1) {
    x0 = std::max(x0, a0), y0 = std::max(y0, b0);
    x1 = std::min(x1, a1), y1 = std::min(y1, b1);
  }
};

}  // namespace

// A hit stamps the entry with the current paint. A miss drops the entries that neither this paint
// nor the one before it used: in paint 10 an entry stamped 9 stays and one stamped 8 goes. Idle
// images therefore remain until some lookup misses. The caller stores the new image itself.
std::shared_ptr<scene::Image> pathScratch::cachedClip(uint64_t key, uint64_t paint) {
  if (auto it = clips.find(key); it != clips.end()) {
    it->second.used = paint;
    return it->second.img;
  }
  std::erase_if(clips, [&](const auto& e) { return e.second.used + 1 < paint; });
  return nullptr;
}

void Painter::clipSelf(const node* n) {
  Rect r;
  float radius = 0;
  if (!n->selfClip(r, radius)) return;
  const clipping* cl = n->sideOf<nodeGeom>()->clippingOf();
  if (cl->mask == 4) return pushMaskLayers(n, r, radius);
  scene::Op op;
  op.Kind = scene::KindPushClip;
  // The gradient is resolved while Rect is the whole element box, then Rect is replaced by the
  // clip rectangle. Setting the clip rectangle first would make the gradient span the inset area
  // instead.
  op.Rect = place(0, 0, n->w, n->h);
  switch (cl->mask) {
    case 1:
      gradient(op, cl->linear);
      break;
    case 2:
      radial(op, cl->radial.Stops, cl->radial.Oklab, cl->radial.Center, cl->radial.Radius);
      break;
    case 3:
      conic(op, cl->conic.Stops, cl->conic.Oklab, cl->conic.Center, cl->conic.Angle);
      break;
    default:
      break;
  }
  op.Rect = place(r.X, r.Y, r.W, r.H);
  op.Radii = scaledRadius(radius, scale);
  op.Continuous = true;
  Rect c = clipIntersect(clip, transformRect(transform, r));
  clip = c.W > 0 && c.H > 0 ? c : Rect{};
  add(op);
}

// Pushes an operation with a zero rectangle, so the pop that follows still has a push to match.
void Painter::pushEmptyClip() {
  clip = {};
  scene::Op op{};
  op.Kind = scene::KindPushClip;
  s->Ops.push_back(op);
}

// The clip is saved before the push because pushPathClip narrows it, and popClip gets it back once
// the callback has run.
void Painter::ClipPath(const Path& p, const std::function<void()>& draw) {
  Rect saved = clip;
  if (flatPath* f = flattened(p)) pushPathClip(*f);
  if (draw) draw();
  popClip(saved);
}

void Painter::pushPathClip(flatPath& f) {
  auto empty = [this] { pushEmptyClip(); };
  if (!rt || f.starts.empty()) return empty();
  float minX = f.pts[0].X, minY = f.pts[0].Y, maxX = minX, maxY = minY;
  bool finite = true;
  for (const Point& v : f.pts) {
    // Tracked apart from the bounds because min and max can pass over a NaN without showing it.
    finite &= std::isfinite(v.X) & std::isfinite(v.Y);
    minX = std::min(minX, v.X), minY = std::min(minY, v.Y);
    maxX = std::max(maxX, v.X), maxY = std::max(maxY, v.Y);
  }
  if (!finite) return empty();
  float bx = std::floor(minX), by = std::floor(minY);
  // Snaps points to quarter pixels counted from the whole-pixel corner, so paths a whole number of
  // pixels apart give the same offsets and share an image. With bx = 7, an X of 8.3 becomes 7 +
  // round(5.2) / 4 = 8.25. This edits f in place.
  for (Point& v : f.pts) {
    v.X = bx + std::round(4 * (v.X - bx)) / 4;
    v.Y = by + std::round(4 * (v.Y - by)) / 4;
  }
  // One spare pixel a side. It also takes in points that the snapping moved past the measured
  // maximum, by at most an eighth of a pixel.
  pixelArea a{double(bx) - 1, double(by) - 1, std::ceil(double(maxX)) + 1, std::ceil(double(maxY)) + 1};
  const double sc = scale;
  bool local = !untransformed();
  int maxW = kMaxClipSide, maxH = kMaxClipSide;
  if (!local) {
    a.limit(std::floor(sc * clip.X) - 1, std::floor(sc * clip.Y) - 1, std::ceil(sc * (double(clip.X) + clip.W)) + 1,
            std::ceil(sc * (double(clip.Y) + clip.H)) + 1);
  } else {
    // The path's pixels lie before the transform here, so the clip is carried back through the
    // inverse to limit them. Without an inverse just the side limit applies.
    scene::Affine t = transform.Pixels(scale);
    auto [inv, ok] = t.Inverse();
    if (ok && !t.Projecting()) {
      scene::Rect b = inv.Bounds({clip.X * scale, clip.Y * scale, clip.W * scale, clip.H * scale});
      a.limit(std::floor(b.X) - 1, std::floor(b.Y) - 1, std::ceil(double(b.X) + b.W) + 1,
              std::ceil(double(b.Y) + b.H) + 1);
    } else if (ok) {
      // Under perspective the visible part is bounded through the inverse
      // only while every corner of the clip maps to a point in front of the
      // viewer; otherwise the image is held to the window's device size,
      // not the full 8192 × 8192 (a 256 MiB image and as much accumulation).
      float cx[4] = {clip.X, clip.X + clip.W, clip.X + clip.W, clip.X};
      float cy[4] = {clip.Y, clip.Y, clip.Y + clip.H, clip.Y + clip.H};
      bool front = true;
      double l = INFINITY, tp = INFINITY, r = -INFINITY, bt = -INFINITY;
      for (int i = 0; i < 4; i++) {
        float x = cx[i] * scale, y = cy[i] * scale;
        float w = inv.W(x, y);
        // Written as a negation so that a NaN weight also counts as not in front.
        if (!(w > 0)) {
          front = false;
          break;
        }
        auto [px, py] = inv.Point(x, y);
        l = std::min(l, double(px)), r = std::max(r, double(px));
        tp = std::min(tp, double(py)), bt = std::max(bt, double(py));
      }
      // One infinite or NaN bound makes the sum non-finite, so a single test covers all four.
      if (front && std::isfinite(l + r + tp + bt)) {
        a.limit(std::floor(l) - 1, std::floor(tp) - 1, std::ceil(r) + 1, std::ceil(bt) + 1);
      } else {
        maxW = int(std::clamp<int64_t>(s->Width, 1, kMaxClipSide));
        maxH = int(std::clamp<int64_t>(s->Height, 1, kMaxClipSide));
      }
    }
  }
  double dw = std::min(a.x1 - a.x0, double(maxW)), dh = std::min(a.y1 - a.y0, double(maxH));
  // Rejects a path that misses the clip, whose size is negative or zero, and keeps the int
  // conversions below in range.
  if (!(dw >= 1 && dh >= 1)) return empty();
  int w = int(dw), h = int(dh);
  float x0 = float(a.x0), y0 = float(a.y0);

  pathScratch& P = rt->paths;
  // The key holds the size and the points relative to the image corner, not the position. The 0xFF
  // after each subpath keeps the same points split differently apart, and 0xFE marks the even-odd
  // rule.
  keyHash k;
  k.u32(uint32_t(w));
  k.u32(uint32_t(h));
  for (size_t i = 0; i < f.subpaths(); i++) {
    for (int j = f.begin(i); j < f.end(i); j++) {
      k.f32(f.pts[size_t(j)].X - x0);
      k.f32(f.pts[size_t(j)].Y - y0);
    }
    k.u8(0xFF);
  }
  if (f.evenOdd) k.u8(0xFE);
  uint64_t key = k.sum();
  std::shared_ptr<scene::Image> img = P.cachedClip(key, rt->paints);
  if (!img) {
    size_t n = size_t(w) * size_t(h);
    // The coverage buffer grows and is never shrunk here, so the span is cut to this image's n
    // bytes.
    if (P.pix.size() < n) P.pix.resize(n);
    std::span<uint8_t> cov(P.pix.data(), n);
    P.raster.Reset(w, h);
    fillInto(P.raster, f, x0, y0);
    fillMask(P.raster, f, cov, w);
    std::vector<uint8_t> rgba(n * 4);
    for (size_t i = 0; i < n; i++) rgba[i * 4 + 3] = cov[i];
    img = scene::NewImageRGBA(w, h, std::move(rgba));
    P.clips[key] = pathClip{img, rt->paints};
    P.clipsMade++;
  }

  // The clip is kept in points, so the image's pixel rectangle is divided by the scale, and
  // transformed when the path was.
  Rect inDevice{x0 / scale, y0 / scale, float(w) / scale, float(h) / scale};
  Rect c = clipIntersect(clip, local ? transformRect(transform, inDevice) : inDevice);
  clip = c.W > 0 && c.H > 0 ? c : Rect{};
  scene::Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = {x0, y0, float(w), float(h)};
  op.Image = std::move(img);
  op.Src = {0, 0, float(w), float(h)};
  add(op);
}

}  // namespace ruvo::ui
