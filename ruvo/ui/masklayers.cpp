// Mask layers: a stack of gradients over the element's boxes, combined by
// their compositing rules into one cached alpha image on the CPU.
#include <algorithm>
#include <cmath>

#include "ruvo/internal/raster/raster.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/outline.h"

namespace ruvo::ui {

// Working storage reused from one mask to the next. The scene holds one fill per layer, img the
// layer being drawn, acc the alpha combined so far, and all the full operation list while layers
// are drawn one by one.
struct maskLayerScratch {
  scene::Scene scene;
  raster::Image img;
  std::vector<float> acc;
  std::vector<scene::Op> all;
};

// Defined here because maskLayerScratch, which pathScratch owns through a pointer, is a complete
// type in this file.
pathScratch::pathScratch() = default;
pathScratch::~pathScratch() = default;

namespace {

// Longest side of a layer image in pixels. A larger element gets a smaller image that is stretched
// over it.
constexpr float kMaxLayerSide = 4096;

struct layerBox {
  Rect r;
  Radii radii;
};

// The element's border, padding or content box with its fitted radii.
layerBox maskBox(const node* n, MaskBox box) {
  scene::Rect b{0, 0, n->w, n->h};
  std::array<float, 4> radii = scene::FitRadii(b, n->radius);
  // Relies on the boxes being ordered border, padding, content: the content box passes both tests
  // and loses the border first, then the padding. Border 5 and padding 10 start it at 15.
  if (box >= PaddingBox) std::tie(b, radii) = scene::InnerRadii(b, radii, n->ls.border);
  if (box >= ContentBox) std::tie(b, radii) = scene::InnerRadii(b, radii, n->ls.pad);
  // Borders and padding wider than the element would give a negative size, which becomes 0.
  return {{b.X, b.Y, std::max(0.0f, b.W), std::max(0.0f, b.H)}, radii};
}

// Built from the prepared operations, not from the element, so equal stacks share an image. The
// text prefix sets these keys apart from path clips, which live in the same map.
uint64_t maskLayersKey(const scene::Scene& s, const std::vector<Mask>& layers) {
  keyHash k;
  for (char c : std::string_view("mask layers")) k.u8(uint8_t(c));
  k.f32(float(s.Width));
  k.f32(float(s.Height));
  auto color = [&](scene::Color c) { k.u32(uint32_t(c.R) | uint32_t(c.G) << 8 | uint32_t(c.B) << 16 | uint32_t(c.A) << 24); };
  for (size_t i = 0; i < s.Ops.size() && i < layers.size(); i++) {
    const scene::Op& op = s.Ops[i];
    k.u8(uint8_t(layers[i].Composite));
    k.u8(op.Paint);
    for (float r : op.Radii) k.f32(r);
    k.f32(op.Rect.X), k.f32(op.Rect.Y), k.f32(op.Rect.W), k.f32(op.Rect.H);
    for (float g : op.Gradient) k.f32(g);
    color(op.Color);
    color(op.Color2);
    // Stops are hashed by value, since an index range alone would not change when a colour does.
    for (int32_t j = std::max(op.Stops[0], 0); j < op.Stops[1] && size_t(j) < s.Stops.size(); j++) {
      color(s.Stops[size_t(j)].Color);
      k.f32(s.Stops[size_t(j)].At);
    }
  }
  return k.sum();
}

// Renders each layer from the bottom up and composites it over the ones
// below; the operation list is whole again afterwards.
std::shared_ptr<scene::Image> drawMaskLayers(maskLayerScratch& L, const std::vector<Mask>& layers) {
  scene::Scene& s = L.scene;
  int W = int(s.Width), H = int(s.Height);
  size_t n = size_t(W) * size_t(H);
  // The float buffer keeps the running alpha exact between layers, so rounding to bytes happens
  // once at the end.
  L.acc.assign(n, 0.0f);
  L.img.Resize(W, H);
  L.all.swap(s.Ops);
  size_t count = std::min(L.all.size(), layers.size());
  // Counts down because the first layer is the topmost, and each composite needs the result of all
  // the layers below it.
  for (size_t i = count; i-- > 0;) {
    std::fill(L.img.Pix.begin(), L.img.Pix.end(), uint8_t(0));
    // The scene is given one operation at a time so that the renderer yields this layer's alpha by
    // itself.
    s.Ops.assign(1, L.all[i]);
    raster::Render(L.img, s);
    // The lowest layer has nothing beneath it, so its alpha is taken as it is and its composite is
    // ignored.
    bool bottom = i + 1 == count;
    MaskComposite c = layers[i].Composite;
    for (size_t p = 0; p < n; p++) {
      // a is this layer and F the result below. With both at 0.5, subtract, intersect and exclude
      // give 0.25, 0.25 and 0.5, and add gives 0.75.
      float a = float(L.img.Pix[p * 4 + 3]) / 255, F = L.acc[p];
      float v;
      if (bottom)
        v = a;
      else if (c == CompositeSubtract)
        v = a * (1 - F);
      else if (c == CompositeIntersect)
        v = a * F;
      else if (c == CompositeExclude)
        v = a * (1 - F) + F * (1 - a);
      else
        v = a + F * (1 - a);
      L.acc[p] = v;
    }
  }
  s.Ops.swap(L.all);
  std::vector<uint8_t> rgba(n * 4);
  // Rounds to the nearest byte: 0.252 × 255 = 64.26 becomes 64. The colour bytes stay 0, as the
  // alpha carries the mask.
  for (size_t p = 0; p < n; p++) rgba[p * 4 + 3] = uint8_t(std::clamp(std::floor(L.acc[p] * 255 + 0.5f), 0.0f, 255.0f));
  return scene::NewImageRGBA(W, H, std::move(rgba));
}

}  // namespace

void Painter::pushMaskLayers(const node* n, Rect r, float radius) {
  const clipping* cl = n->sideOf<nodeGeom>()->clippingOf();
  float ox = 0, oy = 0;
  if (transform.Set && untransformed()) ox = transform.X, oy = transform.Y;
  scene::Rect b = place(0, 0, n->w, n->h);
  // The image covers just the element box, so a self clip reaching outside is cut to it.
  Rect region = clipIntersect({0, 0, n->w, n->h}, r);
  scene::Rect rr = region.W > 0 && region.H > 0 ? place(region.X, region.Y, region.W, region.H) : scene::Rect{};
  float mw = std::floor(std::min(b.W, kMaxLayerSide)), mh = std::floor(std::min(b.H, kMaxLayerSide));
  if (!(mw >= 1 && mh >= 1 && rr.W > 0 && rr.H > 0)) return pushEmptyClip();
  // Image pixels per device pixel. A height of 5000 held to 4096 gives 0.8192, and a fractional
  // size gives a factor slightly below 1.
  float kx = mw / b.W, ky = mh / b.H;

  pathScratch& P = rt->paths;
  if (!P.layers) P.layers = std::make_unique<maskLayerScratch>();
  maskLayerScratch& L = *P.layers;
  L.scene.Reset(int64_t(mw), int64_t(mh), {});
  L.scene.Scale = 1;
  scene::Scene* savedScene = s;
  float sc = scale;
  // The gradient helpers write through the painter's scene and scale, so both point at the scratch
  // scene for the loop. They must be put back before the final add, or the clip would land in the
  // scratch scene.
  s = &L.scene;
  scale = kx * sc;
  for (const Mask& m : cl->layers) {
    layerBox mb = maskBox(n, m.Box);
    scene::Op op;
    op.Kind = scene::KindFill;
    op.Continuous = true;
    op.Opacity = 1;
    // Goes from element points to device pixels, then relative to the box corner, then to image
    // pixels.
    op.Rect = {((mb.r.X + ox) * sc - b.X) * kx, ((mb.r.Y + oy) * sc - b.Y) * ky, mb.r.W * sc * kx, mb.r.H * sc * ky};
    for (size_t i = 0; i < 4; i++) op.Radii[i] = mb.radii[i] * sc * kx;
    if (auto* g = std::get_if<LinearGradient>(&m.Image))
      gradient(op, *g);
    else if (auto* g = std::get_if<RadialGradient>(&m.Image))
      radial(op, g->Stops, g->Oklab, g->Center, g->Radius);
    else if (auto* g = std::get_if<ConicGradient>(&m.Image))
      conic(op, g->Stops, g->Oklab, g->Center, g->Angle);
    else
      op.Rect = {};
    // Pushed even when the rectangle was emptied, because operations and layers are matched by
    // index later.
    L.scene.Ops.push_back(op);
  }
  s = savedScene;
  scale = sc;

  // The self clip is not part of the key. Changing just the inset or radius reuses the image and
  // moves the source rectangle below.
  uint64_t key = maskLayersKey(L.scene, cl->layers);
  std::shared_ptr<scene::Image> img = P.cachedClip(key, rt->paints);
  if (!img) {
    img = drawMaskLayers(L, cl->layers);
    P.clips[key] = pathClip{img, rt->paints};
    P.clipsMade++;
  }

  Rect c = clipIntersect(clip, transformRect(transform, region));
  clip = c.W > 0 && c.H > 0 ? c : Rect{};
  scene::Op op;
  op.Kind = scene::KindPushClip;
  op.Continuous = true;
  op.Rect = rr;
  op.Radii = {radius * sc, radius * sc, radius * sc, radius * sc};
  op.Image = std::move(img);
  // The part of the image under the clip. Insets of 20 on the left and 10 on top of a 100 × 50
  // element at scale 1 give {20, 10, 80, 40}.
  op.Src = {(rr.X - b.X) * kx, (rr.Y - b.Y) * ky, rr.W * kx, rr.H * ky};
  add(op);
}

}  // namespace ruvo::ui
