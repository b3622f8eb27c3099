/*
 * Gives the Objective-C runtime its CGImage and CGDataProvider classes and adds the
 * picture-holding methods to CALayer. Install wires all of this up and has to run before images or
 * providers are made; NewImage calls it itself. Layer state sits in a map keyed by the layer
 * pointer and guarded by mu, while scale and background come from the Metal layer's record under
 * that record's own mutex. A picture travels from setNeedsDisplayInRect: marks, through
 * setContents:, which turns the marks into a change record, to the registered callback, after
 * which LayerContents and ImageOf hand out the result.
 */
#include "compat/quartz/quartz.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>
#include <mutex>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/metal/metal.h"
#include "compat/objc/dl.h"

namespace compat::quartz {
namespace {

namespace fd = compat::foundation;
using fd::method;

// A provider over a CFData it retains, or over the caller's bytes, which it
// gives back through the caller's release function when it goes.
struct ProviderImpl : fd::Impl {
  // Either data or bytes is set, never both; CGImageCreate picks its source by which one is
  // non-null.
  CFDataRef data = nullptr;  // retained
  void* info = nullptr;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  void (*release)(void*, const void*, size_t) = nullptr;
  ~ProviderImpl() override {
    if (data) CFRelease(data);
    if (release) release(info, bytes, size);
  }
};

struct ImageImpl : fd::Impl {
  Image desc;
  // Guards the pixel scan in ImageOpaque, so concurrent callers wait for one scan and then share
  // its answer.
  std::once_flag opaqueOnce;
  bool opaque = false;
  CFDataRef data = nullptr;  // retained; desc.bytes points into it
  const void* provider = nullptr;  // or into the bytes of this provider (retained)
  std::vector<uint8_t> own;  // or into this
  ~ImageImpl() override {
    if (data) CFRelease(data);
    if (provider) CFRelease(provider);
  }
};

Class providerClass, imageClass;

// A layer's picture state, kept beside the layer record of the Metal layer.
struct Contents {
  id image = nullptr;  // retained
  uint64_t generation = 0;  // counts the contents set
  // The rectangles marked since the contents were last set, and whether
  // all of the layer was marked; what the last setting changed.
  std::vector<ContentsRect> marked;
  bool markedAll = false;
  std::vector<ContentsRect> changed;
  bool changedKnown = false;
  std::string gravity = "resize";
  std::vector<id> sublayers;  // not retained: the layer record keeps them
  id superlayer = nullptr;
};
// Guards the contents() map and every Contents in it. It is not recursive, so image releases,
// callbacks and the earlier layer methods run after it is dropped.
std::mutex mu;
std::map<const void*, Contents>& contents() {
  // Allocated once and never destroyed, so a layer deallocated while the process exits still finds
  // a live map.
  static auto* m = new std::map<const void*, Contents>;
  return *m;
}
// The CALayer methods that were in place before Install put its own over them; each replacement
// finishes by calling its predecessor.
IMP layerDealloc = nullptr, layerAddSublayer = nullptr, layerRemove = nullptr;
void (*contentsChanged)(const void*) = nullptr;

extern "C" const void* CGDataProviderCreateWithCFData(CFDataRef data) {
  if (!data) return nullptr;
  auto* p = new ProviderImpl;
  p->data = static_cast<CFDataRef>(CFRetain(data));
  return fd::makeObject(providerClass, p);
}
extern "C" const void* CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                                    void (*release)(void*, const void*, size_t)) {
  // Null data returns before the provider exists, so release is not called in that case. Otherwise
  // the bytes are used in place and must stay valid until release runs.
  if (!data) return nullptr;
  auto* p = new ProviderImpl;
  p->info = info;
  p->bytes = static_cast<const uint8_t*>(data);
  p->size = size;
  p->release = release;
  return fd::makeObject(providerClass, p);
}
extern "C" void CGDataProviderRelease(const void* p) {
  if (p) CFRelease(p);
}

// Bitmap images only: a decode array, interpolation and intent change
// nothing here. Null when the provider holds fewer than bytesPerRow ×
// height bytes or a row cannot hold its pixels.
extern "C" const void* CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                                     size_t bytesPerRow, const void*, uint32_t bitmapInfo, const void* provider,
                                     const double*, bool, int32_t) {
  auto* p = provider ? dynamic_cast<ProviderImpl*>(fd::implOf(provider)) : nullptr;
  if (!p || (!p->data && !p->bytes) || width == 0 || height == 0 || bitsPerPixel == 0) return nullptr;
  // Keeps width * bitsPerPixel below from wrapping around.
  if (width > SIZE_MAX / bitsPerPixel) return nullptr;
  size_t len = p->data ? static_cast<size_t>(CFDataGetLength(p->data)) : p->size;
  // The row minimum rounds up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2. Dividing
  // len avoids an overflowing bytesPerRow × height: 100 bytes in rows of 12 allow 8 rows.
  if (bytesPerRow == 0 || bytesPerRow < (width * bitsPerPixel + 7) / 8 || height > len / bytesPerRow) return nullptr;
  auto* i = new ImageImpl;
  const uint8_t* bytes = p->bytes;
  // A CFData can be retained directly, so the image does not need the provider any more.
  // Caller-owned bytes live only until the provider's destructor gives them back, so there the
  // provider itself is retained.
  if (p->data) {
    i->data = static_cast<CFDataRef>(CFRetain(p->data));
    bytes = CFDataGetBytePtr(p->data);
  } else {
    i->provider = CFRetain(provider);
  }
  i->desc = Image{width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, bitmapInfo, bytes, len};
  return fd::makeObject(imageClass, i);
}
extern "C" void CGImageRelease(const void* image) {
  if (image) CFRelease(image);
}

// Call with mu held, and use the pointer only while it stays held: deallocLayer may erase the
// entry. Unlike contents()[layer], this adds no entry for an unknown layer.
Contents* contentsOf(const void* layer) {
  auto it = contents().find(layer);
  return it == contents().end() ? nullptr : &it->second;
}

void setContents(id self, SEL, id image) {
  id old = nullptr;
  {
    std::lock_guard lock(mu);
    Contents& c = contents()[self];
    // Retained before the old image is released below, so setting the same image again cannot free
    // it in between.
    if (image) objc_retain(image);
    old = c.image;
    c.image = image;
    c.generation++;
    // The change is known only if rectangles were marked and the whole layer was not. Two marked
    // rectangles give known with two rects; no marks, or an added setNeedsDisplay, gives unknown.
    // This must be worked out before marked is moved away and markedAll reset for the next
    // generation.
    c.changedKnown = !c.markedAll && !c.marked.empty();
    c.changed = std::move(c.marked);
    c.marked.clear();
    c.markedAll = false;
  }
  // Outside the lock because the last release can run a provider's release function, which is the
  // caller's code and may use a layer again.
  if (old) objc_release(old);
  // Also outside the lock, so that the callback can call LayerContents, which takes mu.
  if (contentsChanged) contentsChanged(self);
}
id getContents(id self, SEL) {
  std::lock_guard lock(mu);
  Contents* c = contentsOf(self);
  return c ? c->image : nullptr;
}
void setGravity(id self, SEL, id gravity) {
  std::lock_guard lock(mu);
  contents()[self].gravity = fd::StringText(gravity);
}
double getScale(id self, SEL) { return LayerContentsScale(self); }
// Sublayers are noted here beside the layer record's own bookkeeping, so
// that sublayers answers them in order.
void detachLayer(id self) {
  // Call with mu held. A layer with no entry or no superlayer is left as it is.
  auto it = contents().find(self);
  if (it == contents().end() || !it->second.superlayer) return;
  auto& subs = contents()[it->second.superlayer].sublayers;
  subs.erase(std::remove(subs.begin(), subs.end(), self), subs.end());
  contents()[self].superlayer = nullptr;
}
void addSublayer(id self, SEL s, id sub) {
  if (sub) {
    std::lock_guard lock(mu);
    // Detaching first makes adding a layer again a move to the end: with sublayers A, B, adding A
    // gives B, A rather than A twice.
    detachLayer(sub);
    contents()[self].sublayers.push_back(sub);
    contents()[sub].superlayer = self;
  }
  reinterpret_cast<void (*)(id, SEL, id)>(layerAddSublayer)(self, s, sub);
}
void removeFromSuperlayer(id self, SEL s) {
  {
    std::lock_guard lock(mu);
    detachLayer(self);
  }
  reinterpret_cast<void (*)(id, SEL)>(layerRemove)(self, s);
}
id getSublayers(id self, SEL) {
  id arr = fd::send<id>(reinterpret_cast<id>(objc_getClass("NSMutableArray")), sel_registerName("arrayWithCapacity:"),
                        0UL);
  // The list is copied under the lock and the array filled afterwards, so no message is sent while
  // mu is held. A layer without sublayers answers an empty array, not nil.
  std::vector<id> subs;
  {
    std::lock_guard lock(mu);
    if (Contents* c = contentsOf(self)) subs = c->sublayers;
  }
  for (id o : subs) fd::send<void>(arr, sel_registerName("addObject:"), o);
  return arr;
}
bool falseAnswer(id, SEL) { return false; }
// Marks where the next contents differ from the current ones: nothing is
// drawn here, the marks go with the next setContents:.
void markAll(id self, SEL) {
  std::lock_guard lock(mu);
  contents()[self].markedAll = true;
}
void markRect(id self, SEL, ContentsRect r) {
  // A rectangle with an infinite or NaN component has no usable bounds, so it counts as marking
  // the whole layer. The emptiness test therefore applies to finite rectangles only.
  const bool finite = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
  if (finite && (r.width <= 0 || r.height <= 0)) return;  // an empty rectangle marks nothing
  std::lock_guard lock(mu);
  if (finite)
    contents()[self].marked.push_back(r);
  else
    contents()[self].markedAll = true;
}

void deallocLayer(id self, SEL s) {
  id image = nullptr;
  {
    std::lock_guard lock(mu);
    detachLayer(self);
    auto it = contents().find(self);
    if (it != contents().end()) {
      image = it->second.image;
      // The children outlive this entry, so their back pointers are cleared. Indexing may insert
      // into the map, which leaves the iterator valid because std::map keeps iterators across
      // insertions.
      for (id sub : it->second.sublayers) contents()[sub].superlayer = nullptr;
      // Without this, a new layer allocated at the same address would inherit the old picture,
      // marks and gravity.
      contents().erase(it);
    }
  }
  if (image) objc_release(image);
  // Comes last, since self must not be used once the earlier dealloc has run.
  reinterpret_cast<void (*)(id, SEL)>(layerDealloc)(self, s);
}

}  // namespace

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Goes first because the CALayer looked up below is the class shared with the Metal layer.
    metal::Install();
    Class root = objc_getClass("NSObject");
    providerClass = fd::defineClass("CGDataProvider", root);
    imageClass = fd::defineClass("CGImage", root);
    objc_registerClassPair(providerClass);
    objc_registerClassPair(imageClass);
    Class layer = objc_getClass("CALayer");
    // Read before the replacement is installed; read afterwards it could yield deallocLayer
    // itself, which would then call itself without end. The same holds for addSublayer: and
    // removeFromSuperlayer below.
    layerDealloc = class_getMethodImplementation(layer, sel_registerName("dealloc"));
    method(layer, "dealloc", deallocLayer, "v16@0:8");
    method(layer, "setContents:", setContents, "v24@0:8@16");
    method(layer, "contents", getContents, "@16@0:8");
    method(layer, "setContentsGravity:", setGravity, "v24@0:8@16");
    method(layer, "contentsScale", getScale, "d16@0:8");
    layerAddSublayer = class_getMethodImplementation(layer, sel_registerName("addSublayer:"));
    layerRemove = class_getMethodImplementation(layer, sel_registerName("removeFromSuperlayer"));
    method(layer, "addSublayer:", addSublayer, "v24@0:8@16");
    method(layer, "removeFromSuperlayer", removeFromSuperlayer, "v16@0:8");
    method(layer, "sublayers", getSublayers, "@16@0:8");
    method(layer, "needsDisplay", falseAnswer, "B16@0:8");
    method(layer, "setNeedsDisplay", markAll, "v16@0:8");
    // The 48 in the encoding is the argument size: 8 for self, 8 for the selector and 4 × 8 for
    // the rectangle's doubles, which start at offset 16.
    method(layer, "setNeedsDisplayInRect:", markRect, "v48@0:8{CGRect=dddd}16");
#define CG(name) objc::RegisterSymbol(kCoreGraphicsPath, #name, reinterpret_cast<void*>(&name))
    CG(CGImageCreate);
    CG(CGImageRelease);
    CG(CGDataProviderCreateWithCFData);
    CG(CGDataProviderCreateWithData);
    CG(CGDataProviderRelease);
#undef CG
  });
}

const Image* ImageOf(const void* image) {
  auto* i = image ? dynamic_cast<ImageImpl*>(fd::implOf(image)) : nullptr;
  return i ? &i->desc : nullptr;
}

bool ImageOpaque(const void* image) {
  auto* i = image ? dynamic_cast<ImageImpl*>(fd::implOf(image)) : nullptr;
  if (!i) return false;
  std::call_once(i->opaqueOnce, [i] {
    const Image& d = i->desc;
    uint32_t alphaInfo = d.bitmapInfo & 0x1f;
    // No alpha (5, 6) or alpha ignored (kCGImageAlphaNoneSkipLast 5, First 6).
    if (alphaInfo == 0 || alphaInfo == 5 || alphaInfo == 6) {
      i->opaque = true;
      return;
    }
    // Other depths are not scanned and count as not opaque.
    if (d.bitsPerPixel != 32) return;
    // Alpha is the last byte in memory for "first" layouts stored little
    // endian (0x2000) and for "last" layouts stored big endian.
    bool little = (d.bitmapInfo & 0x7000) == 0x2000;
    bool first = alphaInfo == 2 || alphaInfo == 4;
    // Bitmap info 0x2002 is first and little, so alpha is byte 3 of each pixel; alpha first
    // without the little-endian flag puts it at byte 0.
    size_t at = (first == little) ? 3 : 0;
    uint8_t all = 0xff;
    for (size_t y = 0; y < d.height; y++) {
      const uint8_t* row = d.bytes + y * d.bytesPerRow;
      // The AND stays 0xff only while every alpha is 0xff; a single 0xfe clears a bit for good.
      // Testing after each row ends the scan early.
      for (size_t x = 0; x < d.width; x++) all &= row[x * 4 + at];
      if (all != 0xff) return;
    }
    i->opaque = true;
  });
  return i->opaque;
}

const void* NewImage(const Image& desc) {
  Install();
  auto* i = new ImageImpl;
  // Needs desc.length readable bytes at desc.bytes. The caller may free them afterwards, because
  // the copied desc is pointed at own below.
  i->own.assign(desc.bytes, desc.bytes + desc.length);
  i->desc = desc;
  i->desc.bytes = i->own.data();
  return fd::makeObject(imageClass, i);
}

void OnContentsChanged(void (*fn)(const void* layer)) { contentsChanged = fn; }

const void* LayerContents(const void* layer, ContentsChange* change) {
  std::lock_guard lock(mu);
  Contents* c = contentsOf(layer);
  if (!c) {
    *change = {};
    return nullptr;
  }
  // The image, generation and rectangles are read under one lock, so they belong to the same
  // setContents:. The image is not retained for the caller, and a later setContents: or dealloc
  // drops the layer's reference.
  change->generation = c->generation;
  change->known = c->changedKnown;
  change->rects = c->changed;
  return c->image;
}

const void* LayerContents(const void* layer) {
  std::lock_guard lock(mu);
  Contents* c = contentsOf(layer);
  return c ? c->image : nullptr;
}

double LayerContentsScale(const void* layer) {
  auto l = metal::LayerOf(layer);
  // An object without a Metal layer record gets scale 1.
  if (!l) return 1;
  std::lock_guard lock(metal::Mutex());
  return l->scale;
}

std::string LayerContentsGravity(const void* layer) {
  std::lock_guard lock(mu);
  Contents* c = contentsOf(layer);
  return c ? c->gravity : "resize";
}

bool LayerBackground(const void* layer, double rgba[4]) {
  auto l = metal::LayerOf(layer);
  if (!l) return false;
  std::lock_guard lock(metal::Mutex());
  // On a false answer rgba is left untouched.
  if (!l->look.hasBackground) return false;
  for (int i = 0; i < 4; i++) rgba[i] = l->look.background[i];
  return true;
}

}  // namespace compat::quartz
