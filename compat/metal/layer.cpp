// Core Animation's layers as the renderer uses them: a layer with bounds and
// sublayers, the Metal layer with three drawables, and transactions.
#include <algorithm>
#include <condition_variable>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/metal/metal.h"
#include "compat/objc/dl.h"

namespace compat::metal {
namespace {

namespace fd = compat::foundation;
using fd::method;

// The runtime hands this over by value under the encoding {CGRect=dddd}, so it has to stay four
// doubles in the order x, y, width, height. Another field or a narrower type would shift every
// value that bounds and setFrame: exchange.
struct Rect {
  double x, y, w, h;
};

// Ties a layer object to its Layer record. The record is shared, so drawables and callers of
// LayerOf can go on reading it after the object is gone, while the Objective-C references it lists
// are given up here.
struct LayerHolder : fd::Impl {
  std::shared_ptr<Layer> v = std::make_shared<Layer>();
  ~LayerHolder() override {
    // Released without holding Mutex(), because the last release of a texture runs textureDealloc,
    // which takes that same non-recursive mutex.
    for (const void* t : v->textureObjects)
      if (t) objc_release(static_cast<id>(const_cast<void*>(t)));
    // The mask layer, the shape's path and the sublayers were retained when
    // they were set or added. The record may outlive the object, so it keeps
    // none of them, and the sublayers no longer point back at it.
    std::vector<const void*> subs;
    {
      // Under the lock the list is just moved out and the back pointers cleared. A sublayer whose
      // superlayer is already another layer keeps its pointer, hence the comparison with this
      // record.
      std::lock_guard lock(Mutex());
      subs.swap(v->look.sublayerObjects);
      for (const void* sub : subs)
        if (auto s = layerOfObject(sub); s && s->superlayer == v.get()) s->superlayer = nullptr;
      v->sublayers = 0;
    }
    const void* mask = std::exchange(v->look.mask, nullptr);
    const void* path = std::exchange(v->look.path, nullptr);
    // These releases wait until the lock is dropped: one of them may be the last reference to a
    // sublayer or mask, whose own LayerHolder destructor locks Mutex() again.
    for (const void* sub : subs) objc_release(static_cast<id>(const_cast<void*>(sub)));
    if (mask) objc_release(static_cast<id>(const_cast<void*>(mask)));
    if (path) CFRelease(path);
  }
  static std::shared_ptr<Layer> layerOfObject(const void* obj);
};
struct DrawableHolder : fd::Impl {
  // Holds the record and not the layer object, so presenting or freeing a drawable still finds its
  // slot flags when the layer object has already been destroyed.
  std::shared_ptr<Layer> layer;
  size_t index = 0;
  id texture = nullptr;  // retained
  ~DrawableHolder() override {
    if (texture) objc_release(texture);
  }
};

// Gives null for nil and for an object whose impl is of another kind, since the cast then fails.
// It takes no lock itself, so it can be called with or without Mutex() held.
std::shared_ptr<Layer> layerOf(id obj) {
  auto* h = obj ? dynamic_cast<LayerHolder*>(fd::implOf(obj)) : nullptr;
  return h ? h->v : nullptr;
}
std::shared_ptr<Layer> LayerHolder::layerOfObject(const void* obj) {
  return layerOf(static_cast<id>(const_cast<void*>(obj)));
}

// Takes a sublayer out of its superlayer's list; Mutex() is held.
void unlink(Layer& s, const void* sub) {
  // The caller has checked that superlayer is not null. The reference the list held is not
  // released here: the caller does it after dropping the lock, since that release may destroy the
  // layer and lock again.
  Layer* p = s.superlayer;
  p->sublayers--;
  auto& subs = p->look.sublayerObjects;
  subs.erase(std::remove(subs.begin(), subs.end(), sub), subs.end());
  s.superlayer = nullptr;
}

std::condition_variable& drawableFreed() {
  // One condition serves the slots of all layers, so whoever frees a slot uses notify_all. With
  // notify_one the wakeup could go to a thread waiting on a different layer, which would go back
  // to sleep.
  static std::condition_variable cv;
  return cv;
}

id layerInit(id self, SEL) {
  auto* b = reinterpret_cast<fd::Box*>(self);
  // A second init keeps the first record, so state already set on the layer survives. CAMetalLayer
  // and CAShapeLayer register this same function as their init.
  if (!b->impl) b->impl = new LayerHolder;
  return self;
}
Rect layerBounds(id self, SEL) {
  auto l = layerOf(self);
  std::lock_guard lock(Mutex());
  // The origin is answered as zero and just the size comes from the record. An object without a
  // record answers an empty rectangle.
  return l ? Rect{0, 0, l->bounds[2], l->bounds[3]} : Rect{0, 0, 0, 0};
}
void layerSetFrame(id self, SEL, Rect r) {
  auto l = layerOf(self);
  std::lock_guard lock(Mutex());
  // Setting the frame also resets the bounds to the same size at origin zero: a frame of {10, 20,
  // 300, 200} gives bounds of {0, 0, 300, 200}. The drawable size is separate and does not follow.
  if (l) l->frame = {r.x, r.y, r.w, r.h}, l->bounds = {0, 0, r.w, r.h};
}
void layerAddSublayer(id self, SEL, id sub) {
  auto l = layerOf(self), s = layerOf(sub);
  if (!l || !s) return;
  // The new reference is taken before the old superlayer lets go of its own, so a layer being
  // moved never drops to zero references on the way.
  objc_retain(sub);
  bool moved = false;
  {
    std::lock_guard lock(Mutex());
    // A layer added elsewhere leaves its old superlayer first.
    if (s->superlayer) {
      unlink(*s, sub);
      moved = true;
    }
    // The count and the list change together, here and in unlink. Adding a layer again to the
    // superlayer it is already in moves it to the end: [A, B] plus A becomes [B, A], and the count
    // goes from 2 to 1 and back to 2.
    l->sublayers++;
    l->look.sublayerObjects.push_back(sub);
    // A plain pointer that owns nothing. It is cleared by unlink and by the superlayer's
    // LayerHolder destructor, before the record it points to can go.
    s->superlayer = l.get();
    s->object = sub;
  }
  // Gives back the reference the old superlayer's list held; the one taken above now belongs to
  // the new list.
  if (moved) objc_release(sub);
}
void layerRemoveFromSuperlayer(id self, SEL) {
  auto s = layerOf(self);
  bool had = false;
  {
    std::lock_guard lock(Mutex());
    if (s && s->superlayer) {
      unlink(*s, self);
      had = true;
    }
  }
  // Comes last and outside the lock, because it may free the layer itself, and its destructor
  // takes Mutex().
  if (had) objc_release(self);
}
// Makes a setter that stores one value in the record under the lock. The message is counted even
// when self has no record, unlike the LOOK setters further down, which return before counting.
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
  // Fractions are cut off, not rounded: 1279.9 becomes 1279, and 0.5 becomes 0, which makes
  // nextDrawable answer nil. Textures already made are left alone until their slot comes up again.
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
  // The requests that answer nil are settled before the wait below, so a refused call or an
  // unusable size returns at once, even when all three drawables are out.
  if (Rec().nil.count("nextDrawable")) return nullptr;
  if (l->drawableW == 0 || l->drawableH == 0 || l->drawableW > 16384 || l->drawableH > 16384) return nullptr;
  // Sleeps, with the lock released, until a slot of this layer is free. While holdDrawables is set
  // a free slot does not help either; ReleaseDrawables clears it and wakes the waiters.
  drawableFreed().wait(lock, [&] {
    if (Rec().holdDrawables) return false;
    for (bool out : l->out)
      if (!out) return true;
    return false;
  });
  // Slots go round in turn, skipping those still out. With next = 0 and slot 0 out, i becomes 1
  // and next becomes 2. The wait above has proved that a slot is free, so the loop ends.
  size_t i = l->next;
  while (l->out[i]) i = (i + 1) % 3;
  l->next = (i + 1) % 3;
  l->out[i] = true;
  auto& tex = l->drawables[i];
  // A slot keeps its texture from one frame to the next while size and format match the layer.
  // After a change a new zeroed one is made as its slot comes up, for example 8 * 800 * 600 =
  // 3840000 bytes for format 115 at 800 by 600.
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
    // The slot is already marked as out, so another nextDrawable on this layer passes over it
    // while the lock is dropped to make the object.
    lock.unlock();
    void* obj = WrapTexture(tex);
    lock.lock();
    l->textureObjects[i] = obj;
  }
  // The layer's slot keeps its own reference to the texture object. This second one belongs to the
  // drawable and is released by its holder's destructor.
  h->texture = objc_retain(static_cast<id>(const_cast<void*>(l->textureObjects[i])));
  lock.unlock();
  return objc_autorelease(fd::makeObject(drawableClass(), h));
}

id drawableTexture(id self, SEL) {
  auto* h = dynamic_cast<DrawableHolder*>(fd::implOf(self));
  CountMessage();
  // The texture is lent, not retained for the caller: it lives as long as the drawable or the
  // layer's slot holds it.
  return h ? h->texture : nullptr;
}

void drawableShown(DrawableHolder* h) {
  std::lock_guard lock(Mutex());
  // A slot that is no longer out has been shown already, so presenting the same drawable twice
  // records one frame.
  if (!h->layer->out[h->index]) return;
  h->layer->out[h->index] = false;
  if (!Rec().countOnly) {
    // The first list shares the texture, which later frames draw into again. The second keeps a
    // copy of the record as it was when shown. Both are skipped when only counts are wanted, as
    // each copy carries the pixels.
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
    // A slot waiting for its command buffer stays taken. Freeing it here would let nextDrawable
    // hand out a texture that is still due to be shown.
    if (h->layer->out[h->index] && !h->layer->pendingPresent[h->index]) {
      h->layer->out[h->index] = false;
      drawableFreed().notify_all();
    }
  }
  // Runs after the lock is dropped: the holder's destructor releases the texture object, and if
  // that was the last reference textureDealloc takes Mutex().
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
  // Transactions are counted as they begin. Disabling actions and committing have no effect, since
  // setters write to the record at once.
  Rec().transactions++;
}
void txDisable(id, SEL, bool) {}
void txCommit(id, SEL) {}

}  // namespace

void presentedByCommandBuffer(const void* drawable) {
  auto* h = dynamic_cast<DrawableHolder*>(fd::implOf(drawable));
  // Must be called without Mutex() held, because drawableShown takes it. cbCommit therefore calls
  // this after closing its first locked block.
  if (h) drawableShown(h);
}

void markPendingPresent(const void* drawable, bool on) {
  auto* h = dynamic_cast<DrawableHolder*>(fd::implOf(drawable));
  // Takes no lock of its own: cbPresent and cbCommit already hold Mutex() when they call it, and
  // locking again would deadlock.
  if (h) h->layer->pendingPresent[h->index] = on;
}

void ReleaseDrawables() {
  std::lock_guard lock(Mutex());
  Rec().holdDrawables = false;
  drawableFreed().notify_all();
}

void installShapes();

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
  // Unlike CALayer this class is defined without first looking for it, which relies on Install
  // running installLayers a single time.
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
  // Comes last because it looks CALayer up by name and adds more methods to it, which CAMetalLayer
  // then inherits.
  installShapes();
}

void* NewLayer(double w, double h) {
  Install();
  // The caller owns the reference that alloc and init give and has to release it. Here the bounds
  // are set directly, so the frame keeps its initial value and no message is counted.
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

// Shape layers, animations, paths and colours of the spinner layers.
namespace compat::metal {
namespace {

struct PathHolder : fd::Impl {
  // Shared with whoever calls PathOf, who therefore sees points that are added to the path later.
  std::shared_ptr<Path> v = std::make_shared<Path>();
};
struct ColorHolder : fd::Impl {
  std::array<double, 4> c{};
};
// The settings of one animation while it is being built. addAnimation copies them into the layer,
// so the object itself is not needed afterwards.
struct Animation {
  std::string keyPath;
  double from = 0, to = 0, duration = 0, offset = 0, repeat = 0;
  bool autoreverses = false, removed = true;
};
struct AnimationHolder : fd::Impl {
  Animation a;
};

Class pathClass() {
  static Class c = [] {
    Class k = fd::defineClass("CGRecordingPath", objc_getClass("NSObject"));
    objc_registerClassPair(k);
    return k;
  }();
  return c;
}
Class colorClass() {
  static Class c = [] {
    Class k = fd::defineClass("CGRecordingColor", objc_getClass("NSObject"));
    objc_registerClassPair(k);
    return k;
  }();
  return c;
}

extern "C" {
void* CGPathCreateMutable() { return fd::makeObject(pathClass(), new PathHolder); }
void CGPathMoveToPoint(void* p, const void*, double x, double y) {
  auto* h = p ? dynamic_cast<PathHolder*>(fd::implOf(p)) : nullptr;
  // Each move starts a new subpath: move (0,0), line (1,0), move (5,5) gives {(0,0), (1,0)} and
  // {(5,5)}. Points are stored as given; the transform argument is not applied.
  if (h) h->v->subpaths.push_back({{x, y}});
}
void CGPathAddLineToPoint(void* p, const void*, double x, double y) {
  auto* h = p ? dynamic_cast<PathHolder*>(fd::implOf(p)) : nullptr;
  if (!h) return;
  // A line with no move before it opens a subpath of its own, since back() on an empty list is
  // undefined. Its end point becomes the first point there.
  if (h->v->subpaths.empty()) h->v->subpaths.push_back({});
  h->v->subpaths.back().push_back({x, y});
}
void* CGColorCreate(const void*, const double* comps) {
  auto* h = new ColorHolder;
  // Reads exactly four numbers, so the caller must supply that many whatever the colour space. A
  // null array leaves all four at zero.
  if (comps) h->c = {comps[0], comps[1], comps[2], comps[3]};
  return fd::makeObject(colorClass(), h);
}
}  // extern "C"

fd::StaticObject lineCapRound;
// kCALineCapRound is a variable that holds a string, so a symbol lookup has to yield the address
// of a pointer. This is that pointer, and installShapes registers its address.
void* lineCapRoundRef = nullptr;

std::array<double, 4> colorOf(const void* c) {
  auto* h = c ? dynamic_cast<ColorHolder*>(fd::implOf(c)) : nullptr;
  return h ? h->c : std::array<double, 4>{};
}

// Finds the record, takes the lock, counts the message and names the look k. Its return leaves the
// calling function, and the lock lasts to the end of the enclosing block, so code that must run
// unlocked goes after that block.
#define LOOK(self) \
  auto l = layerOf(self); \
  if (!l) return; \
  std::lock_guard lock(Mutex()); \
  Rec().messages++; \
  LayerLook& k = l->look

void setMasksToBounds(id self, SEL, bool v) { LOOK(self); k.masksToBounds = v; }
void setHidden(id self, SEL, bool v) { LOOK(self); k.hidden = v; }
void setMask(id self, SEL, id m) {
  // Retaining the new mask before releasing the old one lets the same mask be set again without
  // being destroyed in between. The release sits outside the block because it may run a
  // LayerHolder destructor, which locks Mutex().
  if (m) objc_retain(m);
  const void* old;
  {
    LOOK(self);
    old = k.mask;
    k.mask = m;
  }
  if (old) objc_release(static_cast<id>(const_cast<void*>(old)));
}
void setPath(id self, SEL, const void* p) {
  if (p) CFRetain(p);
  const void* old;
  {
    LOOK(self);
    old = k.path;
    k.path = p;
  }
  if (old) CFRelease(old);
}
void setFillColor(id self, SEL, const void* c) { LOOK(self); k.fill = colorOf(c); }
void setStrokeColor(id self, SEL, const void* c) {
  LOOK(self);
  k.stroke = colorOf(c);
  // Tells no colour apart from a transparent one, as colorOf gives four zeros for both.
  k.hasStroke = c != nullptr;
}
void setBackgroundColor(id self, SEL, const void* c) {
  LOOK(self);
  k.background = colorOf(c);
  k.hasBackground = c != nullptr;
}
void setLineWidth(id self, SEL, double v) { LOOK(self); k.lineWidth = v; }
void setCornerRadius(id self, SEL, double v) { LOOK(self); k.cornerRadius = v; }
void setLineCap(id self, SEL, id v) {
  std::string t = fd::StringText(v);
  LOOK(self);
  k.lineCap = t;
}
void setCornerCurve(id self, SEL, id v) {
  std::string t = fd::StringText(v);
  LOOK(self);
  k.cornerCurve = t;
}
bool isGeometryFlipped(id self, SEL) {
  auto l = layerOf(self);
  // Not counted as a message. The answer is whatever SetFlipped last stored.
  std::lock_guard lock(Mutex());
  return l && l->flipped;
}
void removeAllAnimations(id self, SEL) {
  LOOK(self);
  // An empty key path is what marks the layer as having no animation. The other values and the
  // running count keep what they had.
  k.animKeyPath.clear();
}
void addAnimation(id self, SEL, id anim, id) {
  auto* h = anim ? dynamic_cast<AnimationHolder*>(fd::implOf(anim)) : nullptr;
  if (!h) return;
  LOOK(self);
  // The values are copied now, so later changes to the animation object do not reach the layer.
  // The layer describes just the animation added last, while the count covers each one added; the
  // key is not used.
  k.animKeyPath = h->a.keyPath;
  k.animFrom = h->a.from;
  k.animTo = h->a.to;
  k.animDuration = h->a.duration;
  k.animOffset = h->a.offset;
  k.animRepeat = h->a.repeat;
  k.animAutoreverses = h->a.autoreverses;
  k.animRemovedOnCompletion = h->a.removed;
  k.animations++;
}
#undef LOOK

Animation* animOf(id self) {
  auto* h = self ? dynamic_cast<AnimationHolder*>(fd::implOf(self)) : nullptr;
  return h ? &h->a : nullptr;
}
double numberOf(id n) { return n ? fd::send<double>(n, sel_registerName("doubleValue")) : 0; }

id animationWithKeyPath(id cls, SEL, id path) {
  auto* h = new AnimationHolder;
  h->a.keyPath = fd::StringText(path);
  // The receiver's own class is used for the new object, so a subclass would get an instance of
  // itself.
  return objc_autorelease(fd::makeObject(reinterpret_cast<Class>(cls), h));
}
void animFrom(id self, SEL, id v) { if (auto* a = animOf(self)) a->from = numberOf(v); }
void animTo(id self, SEL, id v) { if (auto* a = animOf(self)) a->to = numberOf(v); }
void animDuration(id self, SEL, double v) { if (auto* a = animOf(self)) a->duration = v; }
void animOffset(id self, SEL, double v) { if (auto* a = animOf(self)) a->offset = v; }
// The float is widened to double, so an infinite repeat count stays infinite.
void animRepeat(id self, SEL, float v) { if (auto* a = animOf(self)) a->repeat = v; }
void animAutoreverses(id self, SEL, bool v) { if (auto* a = animOf(self)) a->autoreverses = v; }
void animRemoved(id self, SEL, bool v) { if (auto* a = animOf(self)) a->removed = v; }
void animTiming(id, SEL, id) {}
id timingFunction(id cls, SEL, float, float, float, float) {
  // The control points are dropped; the object has just an identity, and setTimingFunction:
  // ignores it as well.
  return objc_autorelease(fd::send<id>(fd::send<id>(cls, sel_registerName("alloc")), sel_registerName("init")));
}

}  // namespace

std::shared_ptr<Path> PathOf(const void* path) {
  auto* h = path ? dynamic_cast<PathHolder*>(fd::implOf(path)) : nullptr;
  return h ? h->v : nullptr;
}

void installShapes() {
  Class root = objc_getClass("NSObject");
  Class layer = objc_getClass("CALayer");
  using fd::method;
  // These go on CALayer itself, even when it was registered before, so plain, Metal and shape
  // layers all answer them. The path and stroke setters below belong to shape layers alone.
  method(layer, "setMasksToBounds:", setMasksToBounds, "v20@0:8B16");
  method(layer, "setHidden:", setHidden, "v20@0:8B16");
  method(layer, "setMask:", setMask, "v24@0:8@16");
  method(layer, "isGeometryFlipped", isGeometryFlipped, "B16@0:8");
  method(layer, "removeAllAnimations", removeAllAnimations, "v16@0:8");
  method(layer, "addAnimation:forKey:", addAnimation, "v32@0:8@16@24");
  method(layer, "setBackgroundColor:", setBackgroundColor, "v24@0:8^v16");
  method(layer, "setCornerRadius:", setCornerRadius, "v24@0:8d16");
  method(layer, "setCornerCurve:", setCornerCurve, "v24@0:8@16");
  if (!objc_getClass("CAShapeLayer")) {
    Class shape = fd::defineClass("CAShapeLayer", layer);
    method(shape, "init", layerInit, "@16@0:8");
    method(shape, "setPath:", setPath, "v24@0:8^v16");
    method(shape, "setFillColor:", setFillColor, "v24@0:8^v16");
    method(shape, "setStrokeColor:", setStrokeColor, "v24@0:8^v16");
    method(shape, "setLineWidth:", setLineWidth, "v24@0:8d16");
    method(shape, "setLineCap:", setLineCap, "v24@0:8@16");
    objc_registerClassPair(shape);
  }
  if (!objc_getClass("CABasicAnimation")) {
    Class a = fd::defineClass("CABasicAnimation", root);
    method(a, "animationWithKeyPath:", animationWithKeyPath, "@24@0:8@16", true);
    method(a, "setFromValue:", animFrom, "v24@0:8@16");
    method(a, "setToValue:", animTo, "v24@0:8@16");
    method(a, "setDuration:", animDuration, "v24@0:8d16");
    method(a, "setTimeOffset:", animOffset, "v24@0:8d16");
    method(a, "setRepeatCount:", animRepeat, "v20@0:8f16");
    method(a, "setAutoreverses:", animAutoreverses, "v20@0:8B16");
    method(a, "setRemovedOnCompletion:", animRemoved, "v20@0:8B16");
    method(a, "setTimingFunction:", animTiming, "v24@0:8@16");
    objc_registerClassPair(a);
  }
  if (!objc_getClass("CAMediaTimingFunction")) {
    Class t = fd::defineClass("CAMediaTimingFunction", root);
    method(t, "functionWithControlPoints::::", timingFunction, "@32@0:8f16f20f24f28", true);
    objc_registerClassPair(t);
  }
  // Registers both classes at install time, not at the first path or colour.
  pathClass();
  colorClass();
  const char* cg = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
  // Functions are registered by their own address, while the line cap constant further down is
  // registered by the address of the pointer that holds it.
  objc::RegisterSymbol(cg, "CGPathCreateMutable", reinterpret_cast<void*>(&CGPathCreateMutable));
  objc::RegisterSymbol(cg, "CGPathMoveToPoint", reinterpret_cast<void*>(&CGPathMoveToPoint));
  objc::RegisterSymbol(cg, "CGPathAddLineToPoint", reinterpret_cast<void*>(&CGPathAddLineToPoint));
  objc::RegisterSymbol(cg, "CGColorCreate", reinterpret_cast<void*>(&CGColorCreate));
  fd::initConstantString(lineCapRound, "round");
  lineCapRoundRef = &lineCapRound.box;
  objc::RegisterSymbol(kQuartzCorePath, "kCALineCapRound", &lineCapRoundRef);
}

void SetFlipped(const void* layer, bool flipped) {
  auto l = layerOf(static_cast<id>(const_cast<void*>(layer)));
  std::lock_guard lock(Mutex());
  if (l) l->flipped = flipped;
}

}  // namespace compat::metal
