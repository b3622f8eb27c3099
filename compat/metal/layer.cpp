// Core Animation's layers as the renderer uses them: a layer with bounds and
// sublayers, the Metal layer with three drawables, and transactions.
#include <condition_variable>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/metal/metal.h"
#include "compat/objc/dl.h"

namespace compat::metal {
namespace {

namespace fd = compat::foundation;
using fd::method;

struct Rect {
  double x, y, w, h;
};

struct LayerHolder : fd::Impl {
  std::shared_ptr<Layer> v = std::make_shared<Layer>();
  ~LayerHolder() override {
    for (const void* t : v->textureObjects)
      if (t) objc_release(static_cast<id>(const_cast<void*>(t)));
  }
};
struct DrawableHolder : fd::Impl {
  std::shared_ptr<Layer> layer;
  size_t index = 0;
  id texture = nullptr;  // retained
  ~DrawableHolder() override {
    if (texture) objc_release(texture);
  }
};

std::shared_ptr<Layer> layerOf(id obj) {
  auto* h = obj ? dynamic_cast<LayerHolder*>(fd::implOf(obj)) : nullptr;
  return h ? h->v : nullptr;
}

std::condition_variable& drawableFreed() {
  static std::condition_variable cv;
  return cv;
}

id layerInit(id self, SEL) {
  auto* b = reinterpret_cast<fd::Box*>(self);
  if (!b->impl) b->impl = new LayerHolder;
  return self;
}
Rect layerBounds(id self, SEL) {
  auto l = layerOf(self);
  std::lock_guard lock(Mutex());
  return l ? Rect{0, 0, l->bounds[2], l->bounds[3]} : Rect{0, 0, 0, 0};
}
void layerSetFrame(id self, SEL, Rect r) {
  auto l = layerOf(self);
  std::lock_guard lock(Mutex());
  if (l) l->frame = {r.x, r.y, r.w, r.h}, l->bounds = {0, 0, r.w, r.h};
}
void layerAddSublayer(id self, SEL, id sub) {
  auto l = layerOf(self), s = layerOf(sub);
  if (!l || !s) return;
  objc_retain(sub);
  std::lock_guard lock(Mutex());
  l->sublayers++;
  s->superlayer = l.get();
  s->object = sub;
}
void layerRemoveFromSuperlayer(id self, SEL) {
  auto s = layerOf(self);
  bool had = false;
  {
    std::lock_guard lock(Mutex());
    if (s && s->superlayer) {
      s->superlayer->sublayers--;
      s->superlayer = nullptr;
      had = true;
    }
  }
  if (had) objc_release(self);
}
#define LAYER_SETTER(fn, T, field)                 \
  void fn(id self, SEL, T v) {                     \
    auto l = layerOf(self);                        \
    std::lock_guard lock(Mutex());                 \
    Rec().messages++;                              \
    if (l) l->field = v;                           \
  }
LAYER_SETTER(layerSetScale, double, scale)
LAYER_SETTER(layerSetMask, uint64_t, autoresizing)
LAYER_SETTER(layerSetOpaque, bool, opaque)
LAYER_SETTER(mlSetPixelFormat, uint64_t, pixelFormat)
LAYER_SETTER(mlSetFramebufferOnly, bool, framebufferOnly)
LAYER_SETTER(mlSetMaxDrawables, uint64_t, maxDrawables)
LAYER_SETTER(mlSetDisplaySync, bool, displaySync)
LAYER_SETTER(mlSetPresentsWithTransaction, bool, presentsWithTransaction)
LAYER_SETTER(mlSetColorspace, const void*, colorspace)
LAYER_SETTER(mlSetDevice, id, device)
#undef LAYER_SETTER
struct Size {
  double w, h;
};
void mlSetDrawableSize(id self, SEL, Size s) {
  auto l = layerOf(self);
  std::lock_guard lock(Mutex());
  if (l) l->drawableW = uint64_t(s.w), l->drawableH = uint64_t(s.h);
}

Class drawableClass();

// Three drawables; one is handed out when it is neither handed out already
// nor waiting to be shown. Safe from any thread.
id mlNextDrawable(id self, SEL) {
  auto l = layerOf(self);
  if (!l) return nullptr;
  std::unique_lock lock(Mutex());
  Rec().messages++;
  if (Rec().nil.count("nextDrawable")) return nullptr;
  if (l->drawableW == 0 || l->drawableH == 0 || l->drawableW > 16384 || l->drawableH > 16384) return nullptr;
  drawableFreed().wait(lock, [&] {
    if (Rec().holdDrawables) return false;
    for (bool out : l->out)
      if (!out) return true;
    return false;
  });
  size_t i = l->next;
  while (l->out[i]) i = (i + 1) % 3;
  l->next = (i + 1) % 3;
  l->out[i] = true;
  auto& tex = l->drawables[i];
  if (!tex || tex->w != l->drawableW || tex->h != l->drawableH || tex->format != l->pixelFormat) {
    tex = std::make_shared<Texture>();
    tex->format = l->pixelFormat;
    tex->w = l->drawableW;
    tex->h = l->drawableH;
    tex->usage = 5;
    tex->bpp = l->pixelFormat == 115 ? 8 : 4;
    tex->pix.assign(tex->bpp * tex->w * tex->h, 0);
    tex->drawable = true;
    if (l->textureObjects[i]) objc_release(static_cast<id>(const_cast<void*>(l->textureObjects[i])));
    l->textureObjects[i] = nullptr;
  }
  auto* h = new DrawableHolder;
  h->layer = l;
  h->index = i;
  // A drawable's texture is the same object every time it comes round.
  if (!l->textureObjects[i]) {
    lock.unlock();
    void* obj = WrapTexture(tex);
    lock.lock();
    l->textureObjects[i] = obj;
  }
  h->texture = objc_retain(static_cast<id>(const_cast<void*>(l->textureObjects[i])));
  lock.unlock();
  return objc_autorelease(fd::makeObject(drawableClass(), h));
}

id drawableTexture(id self, SEL) {
  auto* h = dynamic_cast<DrawableHolder*>(fd::implOf(self));
  CountMessage();
  return h ? h->texture : nullptr;
}

void drawableShown(DrawableHolder* h) {
  std::lock_guard lock(Mutex());
  if (!h->layer->out[h->index]) return;
  h->layer->out[h->index] = false;
  if (!Rec().countOnly) {
    h->layer->presented.push_back(h->layer->drawables[h->index]);
    h->layer->presentedCopies.push_back(*h->layer->drawables[h->index]);
  }
  drawableFreed().notify_all();
}

void drawablePresent(id self, SEL) {
  auto* h = dynamic_cast<DrawableHolder*>(fd::implOf(self));
  CountMessage();
  if (h) drawableShown(h);
}

void drawableDealloc(id self, SEL) {
  // A drawable dropped without being presented goes back to the layer.
  auto* h = dynamic_cast<DrawableHolder*>(fd::implOf(self));
  if (h) {
    std::lock_guard lock(Mutex());
    if (h->layer->out[h->index] && !h->layer->pendingPresent[h->index]) {
      h->layer->out[h->index] = false;
      drawableFreed().notify_all();
    }
  }
  delete reinterpret_cast<fd::Box*>(self)->impl;
  reinterpret_cast<fd::Box*>(self)->impl = nullptr;
  object_dispose(self);
}

Class drawableClass() {
  static Class c = [] {
    Class k = fd::defineClass("CAMetalRecordingDrawable", objc_getClass("NSObject"));
    method(k, "texture", drawableTexture, "@16@0:8");
    method(k, "present", drawablePresent, "v16@0:8");
    method(k, "dealloc", drawableDealloc, "v16@0:8");
    objc_registerClassPair(k);
    return k;
  }();
  return c;
}

void txBegin(id, SEL) {
  std::lock_guard lock(Mutex());
  Rec().transactions++;
}
void txDisable(id, SEL, bool) {}
void txCommit(id, SEL) {}

}  // namespace

void presentedByCommandBuffer(const void* drawable) {
  auto* h = dynamic_cast<DrawableHolder*>(fd::implOf(drawable));
  if (h) drawableShown(h);
}

void markPendingPresent(const void* drawable, bool on) {
  auto* h = dynamic_cast<DrawableHolder*>(fd::implOf(drawable));
  if (h) h->layer->pendingPresent[h->index] = on;
}

void ReleaseDrawables() {
  std::lock_guard lock(Mutex());
  Rec().holdDrawables = false;
  drawableFreed().notify_all();
}

void installLayers() {
  Class root = objc_getClass("NSObject");
  Class layer = objc_getClass("CALayer");
  if (!layer) {
    layer = fd::defineClass("CALayer", root);
    method(layer, "init", layerInit, "@16@0:8");
    method(layer, "bounds", layerBounds, "{CGRect=dddd}16@0:8");
    method(layer, "setFrame:", layerSetFrame, "v48@0:8{CGRect=dddd}16");
    method(layer, "addSublayer:", layerAddSublayer, "v24@0:8@16");
    method(layer, "removeFromSuperlayer", layerRemoveFromSuperlayer, "v16@0:8");
    method(layer, "setContentsScale:", layerSetScale, "v24@0:8d16");
    method(layer, "setAutoresizingMask:", layerSetMask, "v24@0:8Q16");
    method(layer, "setOpaque:", layerSetOpaque, "v20@0:8B16");
    objc_registerClassPair(layer);
  }
  Class ml = fd::defineClass("CAMetalLayer", layer);
  method(ml, "init", layerInit, "@16@0:8");
  method(ml, "setDevice:", mlSetDevice, "v24@0:8@16");
  method(ml, "setPixelFormat:", mlSetPixelFormat, "v24@0:8Q16");
  method(ml, "setFramebufferOnly:", mlSetFramebufferOnly, "v20@0:8B16");
  method(ml, "setMaximumDrawableCount:", mlSetMaxDrawables, "v24@0:8Q16");
  method(ml, "setDisplaySyncEnabled:", mlSetDisplaySync, "v20@0:8B16");
  method(ml, "setPresentsWithTransaction:", mlSetPresentsWithTransaction, "v20@0:8B16");
  method(ml, "setColorspace:", mlSetColorspace, "v24@0:8^v16");
  method(ml, "setDrawableSize:", mlSetDrawableSize, "v32@0:8{CGSize=dd}16");
  method(ml, "nextDrawable", mlNextDrawable, "@16@0:8");
  objc_registerClassPair(ml);
  drawableClass();
  if (!objc_getClass("CATransaction")) {
    Class tx = fd::defineClass("CATransaction", root);
    method(tx, "begin", txBegin, "v16@0:8", true);
    method(tx, "setDisableActions:", txDisable, "v20@0:8B16", true);
    method(tx, "commit", txCommit, "v16@0:8", true);
    objc_registerClassPair(tx);
  }
}

void* NewLayer(double w, double h) {
  Install();
  id l = fd::send<id>(fd::send<id>(reinterpret_cast<id>(objc_getClass("CALayer")), sel_registerName("alloc")),
                      sel_registerName("init"));
  if (auto v = layerOf(l)) {
    std::lock_guard lock(Mutex());
    v->bounds = {0, 0, w, h};
  }
  return l;
}

std::shared_ptr<Layer> LayerOf(const void* layer) { return layerOf(static_cast<id>(const_cast<void*>(layer))); }

}  // namespace compat::metal
