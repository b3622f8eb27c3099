#include "ruvo/internal/darwin/surface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/cf.h"
#include "ruvo/internal/darwin/loader.h"

namespace ruvo::darwin {
namespace {

constexpr const char* kViewClass = "RuvoSurfaceView";

// Core Graphics, Core Foundation and text-input functions, bound once.
void* (*CGDataProviderCreateWithData)(void*, const void*, size_t, void (*)(void*, const void*, size_t)) = nullptr;
void (*CGDataProviderRelease)(void*) = nullptr;
void* (*CGImageCreate)(size_t, size_t, size_t, size_t, size_t, void*, uint32_t, void*, const double*, bool,
                       int32_t) = nullptr;
void (*CGImageRelease)(void*) = nullptr;
void* (*CGColorSpaceCreateWithName)(void*) = nullptr;
void* (*CFRunLoopObserverCreate)(void*, unsigned long, bool, long, void (*)(void*, unsigned long, void*),
                                 void*) = nullptr;
void (*CFRunLoopAddObserver)(void*, void*, void*) = nullptr;
void* srgb = nullptr;
// IOSurface, when the framework is there.
void* (*IOSurfaceCreate)(void*) = nullptr;
int32_t (*IOSurfaceLock)(void*, uint32_t, uint32_t*) = nullptr;
int32_t (*IOSurfaceUnlock)(void*, uint32_t, uint32_t*) = nullptr;
void* (*IOSurfaceGetBaseAddress)(void*) = nullptr;
size_t (*IOSurfaceGetBytesPerRow)(void*) = nullptr;
void* surfaceKeys[5] = {};  // width, height, bytes per element, bytes per row, pixel format

uint64_t passes = 0;
bool passArmed = false;
bool uncapped = false;
base::Clock* clockOverride = nullptr;

base::Clock& clock() { return clockOverride ? *clockOverride : base::RealClock(); }

void passFired(void*, unsigned long, void*) {
  passes++;
  passArmed = false;
}

void loadSurface() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto bind = [](auto& fn, void* lib, const char* name) { fn = reinterpret_cast<std::decay_t<decltype(fn)>>(mustDlsym(lib, name)); };
    bind(CFRunLoopObserverCreate, coreFoundationLib, "CFRunLoopObserverCreate");
    bind(CFRunLoopAddObserver, coreFoundationLib, "CFRunLoopAddObserver");
    bind(CGDataProviderCreateWithData, coreGraphicsLib, "CGDataProviderCreateWithData");
    bind(CGDataProviderRelease, coreGraphicsLib, "CGDataProviderRelease");
    bind(CGImageCreate, coreGraphicsLib, "CGImageCreate");
    bind(CGImageRelease, coreGraphicsLib, "CGImageRelease");
    bind(CGColorSpaceCreateWithName, coreGraphicsLib, "CGColorSpaceCreateWithName");
    void* name = *static_cast<void**>(mustDlsym(coreGraphicsLib, "kCGColorSpaceSRGB"));
    srgb = CGColorSpaceCreateWithName(name);
    if (void* io = loaderOpen("/System/Library/Frameworks/IOSurface.framework/IOSurface", 10)) {
      const char* keys[5] = {"kIOSurfaceWidth", "kIOSurfaceHeight", "kIOSurfaceBytesPerElement",
                             "kIOSurfaceBytesPerRow", "kIOSurfacePixelFormat"};
      bool all = true;
      for (int k = 0; k < 5; k++) {
        auto* ref = static_cast<void**>(loaderSymbol(io, keys[k]));
        surfaceKeys[k] = ref ? *ref : nullptr;
        all = all && surfaceKeys[k];
      }
      auto opt = [&](auto& fn, const char* n) {
        fn = reinterpret_cast<std::decay_t<decltype(fn)>>(loaderSymbol(io, n));
        all = all && fn;
      };
      opt(IOSurfaceCreate, "IOSurfaceCreate");
      opt(IOSurfaceLock, "IOSurfaceLock");
      opt(IOSurfaceUnlock, "IOSurfaceUnlock");
      opt(IOSurfaceGetBaseAddress, "IOSurfaceGetBaseAddress");
      opt(IOSurfaceGetBytesPerRow, "IOSurfaceGetBytesPerRow");
      if (!all) IOSurfaceCreate = nullptr;
    }
    const char* u = std::getenv("RUVO_UNCAPPED");
    uncapped = u && *u && std::string(u) != "0";
  });
}

void armPass() {
  if (passArmed) return;
  void* obs = CFRunLoopObserverCreate(nullptr, 0xA0, false, 2000001, passFired, nullptr);
  CFRunLoopAddObserver(CFRunLoopGetMain(), obs, kCFRunLoopCommonModes);
  CFRelease(obs);
  passArmed = true;
}

// ---- the view's methods ----

bool yes(id, SEL) { return true; }
bool no(id, SEL) { return false; }
bool yesWithEvent(id, SEL, id) { return true; }

void tick(id self, SEL, id link) {
  surface* s = surfaceOf(self);
  if (s && (s->due || s->deferred)) {
    s->due = false;
    if (sendBool(s->view, "needsDisplay")) return;
    s->frameNow(true);
    return;
  }
  send(link, "setPaused:", boolArg(true));
  if (s) s->linkRunning = false;
}

void timerFired(id self, SEL, id) {
  surface* s = surfaceOf(self);
  if (!s) return;
  s->timing = false;
  s->frameNow(uncapped);
}

void updateLayer(id self, SEL) {
  surface* s = surfaceOf(self);
  if (!s) return;
  if (sendBool(self, "inLiveResize")) {
    s->frameNow(false);
    return;
  }
  if ((s->resized && s->presentsWithTransaction()) || (!s->resized && s->framePass == passes)) {
    s->lastFrame = clock().Now();
    s->RequestFrame();
    return;
  }
  s->frameNow(false);
}

void sizeChanged(surface* s) {
  s->resized = true;
  platform::SurfaceEvent e;
  e.Kind = platform::SurfaceEventKind::Redraw;
  s->send(e);
  send(s->view, "setNeedsDisplay:", boolArg(true));
}

void setFrameSize(id self, SEL s, NSSize size) {
  sendSuperSize(self, kViewClass, s, size.Width, size.Height);
  if (surface* sf = surfaceOf(self)) sizeChanged(sf);
}

void backingChanged(id self, SEL) {
  if (surface* s = surfaceOf(self)) sizeChanged(s);
}

}  // namespace

void setSurfaceClock(base::Clock* c) { clockOverride = c; }
uint64_t passCounter() { return passes; }

surface* surfaceOf(id view) {
  Backend* b = currentBackend();
  if (!b || !view) return nullptr;
  auto it = b->bySurface.find(view);
  if (it == b->bySurface.end() || !it->second->w || it->second->w->closed) return nullptr;
  return it->second;
}

void registerSurfaceClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<MethodDef> m = {
        method("isFlipped", yes),
        method("acceptsFirstResponder", yes),
        method("acceptsFirstMouse:", yesWithEvent),
        method("mouseDownCanMoveWindow", no),
        method("wantsUpdateLayer", yes),
        method("updateLayer", updateLayer),
        method("ruvoTick:", tick),
        method("ruvoTimer:", timerFired),
        method("setFrameSize:", setFrameSize),
        method("viewDidChangeBackingProperties", backingChanged),
    };
    for (MethodDef& d : surfaceInputMethods()) m.push_back(std::move(d));
    for (MethodDef& d : textInputMethods()) m.push_back(std::move(d));
    for (MethodDef& d : accessViewMethods()) m.push_back(std::move(d));
    for (MethodDef& d : surfaceDragMethods()) m.push_back(std::move(d));
    registerDragClasses();
    classDef(kViewClass, "NSView", {"NSTextInputClient"}, m);
    registerAccessClass();
  });
}

void createSurface(window* w, double, double, double width, double height) {
  loadSurface();
  auto* s = new surface;
  s->w = w;
  s->view = sendTyped<id, NSRect>(sendID(reinterpret_cast<id>(objcClass(kViewClass)), "alloc"),
                                  sel("initWithFrame:"), NSRect{{0, 0}, {width, height}});
  send(s->view, "setWantsLayer:", boolArg(true));
  send(s->view, "setLayerContentsRedrawPolicy:", 2);
  send(s->view, "setAutoresizingMask:", 18);
  withPool([&] {
    send(sendID(s->view, "layer"), "setContentsGravity:", nsString("resize"));
    id area = sendID(reinterpret_cast<id>(objcClass("NSTrackingArea")), "alloc");
    s->tracking = sendTyped<id, NSRect, uint64_t, id, id>(area, sel("initWithRect:options:owner:userInfo:"),
                                                          NSRect{}, 0x247, s->view, nullptr);
    send(s->view, "addTrackingArea:", s->tracking);
    if (respondsTo(s->view, "displayLinkWithTarget:selector:")) {
      s->link = retain(sendID(s->view, "displayLinkWithTarget:selector:", s->view, sel("ruvoTick:")));
      send(s->link, "setPaused:", boolArg(true));
      id loop = sendID(reinterpret_cast<id>(objcClass("NSRunLoop")), "mainRunLoop");
      send(s->link, "addToRunLoop:forMode:", loop, nsString("kCFRunLoopCommonModes"));
    }
    send(s->view, "registerForDraggedTypes:", nsArray({nsString("public.file-url")}));
  });
  w->surface = s;
  w->b->bySurface[s->view] = s;
}

bool surface::send(const platform::SurfaceEvent& e) {
  if (!w || w->closed) return false;
  return w->h->SurfaceEvent(e);
}

platform::SurfaceNative surface::Native() {
  platform::SurfaceNative n;
  n.View = reinterpret_cast<platform::NativeHandle>(view);
  n.Layer = reinterpret_cast<platform::NativeHandle>(sendID(view, "layer"));
  return n;
}

platform::Surface::SizeInfo surface::Size() {
  NSRect b = sendTyped<NSRect>(view, sel("bounds"));
  return SizeInfo{b.Size.Width, b.Size.Height, scale()};
}

double surface::scale() {
  double s = sendTyped<double>(w->win, sel("backingScaleFactor"));
  return s > 0 ? s : 1;
}

namespace {
uint64_t screenMoves = 1;
}  // namespace

void screensMoved() { screenMoves++; }

// Asked several times a frame: the screen is asked again only once the
// window moved or the displays changed.
double surface::RefreshRate() {
  if (rateAt == screenMoves) return rateRead;
  id screen = sendID(w->win, "screen");
  double rate = 0;
  if (screen && respondsTo(screen, "maximumFramesPerSecond"))
    rate = static_cast<double>(sendInt(screen, "maximumFramesPerSecond"));
  rateRead = rate;
  rateAt = screenMoves;
  return rate;
}

base::Clock::duration surface::refresh() {
  double rate = RefreshRate();
  int64_t r = rate >= 1e9 ? 1000000000 : static_cast<int64_t>(rate);
  if (r <= 0) r = 60;
  if (r < 30) r = 30;
  return std::chrono::nanoseconds(1000000000 / r);
}

bool surface::WideGamut() {
  id screen = sendID(w->win, "screen");
  if (!screen || !respondsTo(screen, "canRepresentDisplayGamut:")) return false;
  return sendBool(screen, "canRepresentDisplayGamut:", 2);
}

bool surface::Occluded() { return (sendInt(w->win, "occlusionState") & 2) == 0; }

bool surface::ShowsMaterial() { return w->effect != nullptr || w->popover != nullptr; }

namespace {
// The display link's preferred frame-rate range.
struct CAFrameRateRange {
  float minimum, maximum, preferred;
};
}  // namespace

// The link asks for that many frames a second at most; 0 or less is the
// system's default (every refresh).
void surface::SetFrameRate(double fps) {
  if (!link) return;
  float r = fps > 0 ? static_cast<float>(fps) : 0.0f;
  sendTyped<void, CAFrameRateRange>(link, sel("setPreferredFrameRateRange:"), CAFrameRateRange{r, r, r});
}

id surface::metalLayer() {
  id layer = sendID(view, "layer");
  if (!layer) return nullptr;
  Class metal = hasClass("CAMetalLayer") ? objcClass("CAMetalLayer") : nullptr;
  if (!metal) return nullptr;
  for (id l : arrayItems(sendID(layer, "sublayers")))
    if (sendBool(l, "isKindOfClass:", metal)) return l;
  return nullptr;
}

bool surface::presentsWithTransaction() {
  id m = metalLayer();
  return m && respondsTo(m, "presentsWithTransaction") && sendBool(m, "presentsWithTransaction");
}

void surface::RequestFrame() {
  if (w->closed) return;
  if (uncapped) {
    frameSoon();
    return;
  }
  // Asked during a frame: settled when it ends, so that how long ago the
  // last frame was counts from its end. A slow frame is never followed at
  // once by a posted draw, which would run back to back with it (in the
  // same drain of the main queue) and keep every other source waiting.
  if (inFrame) {
    askedInFrame = true;
    return;
  }
  auto now = clock().Now();
  auto interval = refresh();
  if (link && sendBool(w->win, "isVisible")) {
    if (linkRunning) {
      due = true;
      return;
    }
    auto since = now - std::max(lastFrame, frameEnd);
    if (since <= 2 * interval || ((sendInt(w->win, "occlusionState") & 2) == 0 && drawn)) {
      linkRunning = true;
      due = true;
      ::ruvo::darwin::send(link, "setPaused:", boolArg(false));
      return;
    }
    drawSoon();
    return;
  }
  if (timing) return;
  // One interval from the last frame's start; a frame that took longer
  // than that leaves the loop an interval from its end.
  auto wait = interval - (now - lastFrame);
  if (wait <= base::Clock::duration::zero()) wait = interval - (now - frameEnd);
  if (wait > base::Clock::duration::zero()) {
    timing = true;
    double seconds = std::chrono::duration<double>(wait).count();
    withPool([&] {
      id t = sendTyped<id, double, id, SEL, id, bool>(reinterpret_cast<id>(objcClass("NSTimer")),
                                                      sel("timerWithTimeInterval:target:selector:userInfo:repeats:"),
                                                      seconds, view, sel("ruvoTimer:"), nullptr, false);
      id loop = sendID(reinterpret_cast<id>(objcClass("NSRunLoop")), "mainRunLoop");
      ::ruvo::darwin::send(loop, "addTimer:forMode:", t, nsString("kCFRunLoopCommonModes"));
    });
    return;
  }
  drawSoon();
}

void surface::frameSoon() {
  if (timing) return;
  timing = true;
  withPool([&] {
    id t = sendTyped<id, double, id, SEL, id, bool>(reinterpret_cast<id>(objcClass("NSTimer")),
                                                    sel("timerWithTimeInterval:target:selector:userInfo:repeats:"),
                                                    0.0, view, sel("ruvoTimer:"), nullptr, false);
    id loop = sendID(reinterpret_cast<id>(objcClass("NSRunLoop")), "mainRunLoop");
    ::ruvo::darwin::send(loop, "addTimer:forMode:", t, nsString("kCFRunLoopCommonModes"));
  });
}

void surface::drawSoon() {
  soonAfter = lastFrame;
  if (soon) return;
  soon = true;
  id v = view;
  w->b->post([this, v] {
    surface* s = surfaceOf(v);
    if (s != this) return;
    soon = false;
    if (lastFrame != soonAfter) return;
    if (link && resized && presentsWithTransaction()) {
      lastFrame = clock().Now();
      RequestFrame();
      return;
    }
    frameNow(false);
  });
}

void surface::frameNow(bool paced) {
  resized = false;
  framePass = passes;
  armPass();
  lastFrame = clock().Now();
  if (w->closed) {
    deferred = false;
    return;
  }
  platform::SurfaceEvent e;
  e.Kind = platform::SurfaceEventKind::Frame;
  e.Paced = paced;
  bool outer = !inFrame;
  inFrame = true;
  auto live = alive;
  bool declined = w->h->SurfaceEvent(e);
  if (!*live) return;
  deferred = paced && declined;
  if (!outer) return;
  inFrame = false;
  frameEnd = clock().Now();
  if (askedInFrame) {
    askedInFrame = false;
    RequestFrame();
  }
}

void surface::FrameNow() {
  if (!w->closed) frameNow(false);
}

void surface::PresentPixels(const uint8_t* pixels, size_t len, int64_t stride, int64_t width, int64_t height) {
  PresentDamage(pixels, len, stride, width, height, {});
}

namespace {
void freeFrame(void*, const void* data, size_t) { std::free(const_cast<void*>(data)); }
void releaseSurface(void* surface, const void*, size_t) { CFRelease(surface); }

// Copies columns x0 to x1 of rows y0 to y1 of B, G, R, A pixels between
// buffers of the same stride and tells whether every alpha was 255. The
// frame's memory is read next by what shows it, not here: whole blocks go
// past the cache.
bool copyRows(uint8_t* dst, const uint8_t* src, size_t stride, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  const size_t row = static_cast<size_t>(x1 - x0) * 4;
  uint32_t all = 0xffffffffu;
#if defined(__SSE2__)
  __m128i a0 = _mm_set1_epi32(-1), a1 = a0, a2 = a0, a3 = a0;
#endif
  for (int64_t y = y0; y < y1; y++) {
    const size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 4;
    const uint8_t* s = src + at;
    uint8_t* d = dst + at;
    size_t x = 0;
#if defined(__SSE2__)
    // Single pixels up to the first 16-byte boundary of the row.
    for (; x < row && (reinterpret_cast<uintptr_t>(d + x) & 15) != 0; x += 4) {
      uint32_t v;
      std::memcpy(&v, s + x, 4);
      std::memcpy(d + x, &v, 4);
      all &= v;
    }
    if ((reinterpret_cast<uintptr_t>(d + x) & 15) == 0)
      for (; x + 64 <= row; x += 64) {
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 16));
        __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 32));
        __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 48));
        a0 = _mm_and_si128(a0, v0), a1 = _mm_and_si128(a1, v1), a2 = _mm_and_si128(a2, v2), a3 = _mm_and_si128(a3, v3);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x), v0);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x + 16), v1);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x + 32), v2);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x + 48), v3);
      }
#endif
    for (; x < row; x += 4) {
      uint32_t v;
      std::memcpy(&v, s + x, 4);
      std::memcpy(d + x, &v, 4);
      all &= v;
    }
  }
#if defined(__SSE2__)
  _mm_sfence();
  const __m128i mask = _mm_set1_epi32(static_cast<int>(0xff000000u));
  __m128i a = _mm_and_si128(_mm_and_si128(a0, a1), _mm_and_si128(a2, a3));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(a, mask), mask)) != 0xffff) return false;
#endif
  return (all & 0xff000000u) == 0xff000000u;
}

// Whether every pixel in columns x0 to x1 of rows y0 to y1 of B, G, R, A
// pixels has alpha 255.
bool opaqueRows(const uint8_t* src, size_t stride, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  const size_t row = static_cast<size_t>(x1 - x0) * 4;
  uint32_t all = 0xffffffffu;
#if defined(__SSE2__)
  __m128i a0 = _mm_set1_epi32(-1), a1 = a0, a2 = a0, a3 = a0;
#endif
  for (int64_t y = y0; y < y1; y++) {
    const uint8_t* s = src + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 4;
    size_t x = 0;
#if defined(__SSE2__)
    for (; x + 64 <= row; x += 64) {
      a0 = _mm_and_si128(a0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
      a1 = _mm_and_si128(a1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 16)));
      a2 = _mm_and_si128(a2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 32)));
      a3 = _mm_and_si128(a3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 48)));
    }
#endif
    for (; x < row; x += 4) {
      uint32_t v;
      std::memcpy(&v, s + x, 4);
      all &= v;
    }
  }
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(static_cast<int>(0xff000000u));
  __m128i a = _mm_and_si128(_mm_and_si128(a0, a1), _mm_and_si128(a2, a3));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(a, mask), mask)) != 0xffff) return false;
#endif
  return (all & 0xff000000u) == 0xff000000u;
}

// A BGRA IOSurface of width × height whose rows are stride bytes apart;
// null when none can be made so.
void* newFrameSurface(int64_t width, int64_t height, int64_t stride) {
  if (!IOSurfaceCreate || width > 16384 || height > 16384) return nullptr;
  void* s = nullptr;
  withPool([&] {
    id keys[5], values[5] = {nsNumberInt(width), nsNumberInt(height), nsNumberInt(4), nsNumberInt(stride),
                             nsNumberInt(0x42475241)};
    for (int k = 0; k < 5; k++) keys[k] = static_cast<id>(surfaceKeys[k]);
    id props = sendTyped<id, id*, id*, uint64_t>(reinterpret_cast<id>(objcClass("NSDictionary")),
                                                 sel("dictionaryWithObjects:forKeys:count:"), values, keys, 5);
    s = IOSurfaceCreate(props);
  });
  if (s && (IOSurfaceGetBytesPerRow(s) != static_cast<size_t>(stride) || !IOSurfaceGetBaseAddress(s))) {
    CFRelease(s);
    s = nullptr;
  }
  return s;
}
}  // namespace

bool surface::newFrame(int64_t width, int64_t height, int64_t stride, uint64_t bytes) {
  uint8_t* mem = nullptr;
  void* provider = nullptr;
  void* io = newFrameSurface(width, height, stride);
  if (io) {
    mem = static_cast<uint8_t*>(IOSurfaceGetBaseAddress(io));
    provider = CGDataProviderCreateWithData(io, mem, static_cast<size_t>(bytes), releaseSurface);
    if (!provider) {
      CFRelease(io);
      return false;
    }
  } else {
    mem = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (!mem) return false;
    provider = CGDataProviderCreateWithData(nullptr, mem, static_cast<size_t>(bytes), freeFrame);
    if (!provider) {
      std::free(mem);
      return false;
    }
  }
  unlockFrame();
  // Images still holding the old memory keep it until they go.
  if (frameProvider) CGDataProviderRelease(frameProvider);
  frameProvider = provider;
  frameSurface = io;
  frame = mem;
  frameWidth = width, frameHeight = height, frameStride = stride;
  frameLent = false;
  return true;
}

// Locked for writing, a shared surface first has the X server finish the
// puts still reading it.
void surface::lockFrame() {
  if (frameLocked || !frameSurface) return;
  IOSurfaceLock(frameSurface, 0, nullptr);
  frameLocked = true;
}

void surface::unlockFrame() {
  if (!frameLocked) return;
  IOSurfaceUnlock(frameSurface, 0, nullptr);
  frameLocked = false;
}

platform::FrameMemory surface::DrawingMemory(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return {};
  const int64_t stride = width * 4;
  const uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  if ((!frame || frameWidth != width || frameHeight != height || frameStride != stride) &&
      !newFrame(width, height, stride, bytes))
    return {};
  lockFrame();
  platform::FrameMemory m{frame, static_cast<size_t>(bytes), stride, frameLent};
  frameLent = true;
  return m;
}

void surface::PresentDamage(const uint8_t* pixels, size_t len, int64_t stride, int64_t width, int64_t height,
                            const std::vector<platform::Rect>& changed) {
  present(pixels, len, stride, width, height, changed, std::nullopt);
}

void surface::PresentDrawn(const std::vector<platform::Rect>& changed, bool opaque) {
  // Only what was drawn in memory lent for it: anything else is not shown.
  if (!frame || !frameLent) return;
  present(frame, static_cast<size_t>(frameStride * frameHeight), frameStride, frameWidth, frameHeight, changed, opaque);
}

void surface::present(const uint8_t* pixels, size_t len, int64_t stride, int64_t width, int64_t height,
                      const std::vector<platform::Rect>& changed, std::optional<bool> known) {
  // Rows shorter than their pixels, or a size whose bytes overflow, are
  // not shown: the image would read past the buffer.
  if (!pixels || width > INT64_MAX / 4 || !platform::PixelsPresentable(len, stride, width, height)) return;
  uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  if (bytes > static_cast<uint64_t>(INT64_MAX) || bytes > SIZE_MAX) return;
  // The changed rectangles inside the frame; a small change to the frame
  // last presented copies only those, anything else the whole frame.
  std::vector<platform::Rect> parts;
  bool partial = frame && frameWidth == width && frameHeight == height && frameStride == stride && !changed.empty();
  if (partial) {
    uint64_t area = 0;
    for (const platform::Rect& r : changed) {
      int64_t x0 = std::clamp<int64_t>(r.X, 0, width), y0 = std::clamp<int64_t>(r.Y, 0, height);
      int64_t x1 = r.Width > width - x0 ? width : std::clamp<int64_t>(r.X + std::max<int64_t>(r.Width, 0), 0, width);
      int64_t y1 = r.Height > height - y0 ? height : std::clamp<int64_t>(r.Y + std::max<int64_t>(r.Height, 0), 0, height);
      if (x1 <= x0 || y1 <= y0) continue;
      parts.push_back({x0, y0, x1 - x0, y1 - y0});
      area += static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
    }
    partial = !parts.empty() && area * 2 <= static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  }
  // Drawn in the frame's own memory (lent by DrawingMemory): nothing to
  // copy.
  const bool inPlace = pixels == frame && frameWidth == width && frameHeight == height && frameStride == stride;
  if (!inPlace && !partial && (!frame || frameWidth != width || frameHeight != height || frameStride != stride) &&
      !newFrame(width, height, stride, bytes))
    return;
  lockFrame();
  // Whether every pixel of the frame is opaque, found while copying (or
  // looked at where it was drawn): then its image says it has no alpha,
  // and what shows it need not look.
  auto take = [&](int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
    if (inPlace && known) return *known;
    if (inPlace) return opaqueRows(frame, static_cast<size_t>(stride), x0, x1, y0, y1);
    return copyRows(frame, pixels, static_cast<size_t>(stride), x0, x1, y0, y1);
  };
  bool opaque = true;
  if (partial) {
    for (const platform::Rect& r : parts) opaque = take(r.X, r.X + r.Width, r.Y, r.Y + r.Height) && opaque;
    frameOpaque = frameOpaque && opaque;
  } else {
    frameOpaque = take(0, width, 0, height);
  }
  // Copied into, the memory no longer holds what was drawn into it.
  if (!inPlace) frameLent = false;
  unlockFrame();
  void* image = CGImageCreate(static_cast<size_t>(width), static_cast<size_t>(height), 8, 32,
                              static_cast<size_t>(stride), srgb, frameOpaque ? 0x2006 : 0x2002, frameProvider,
                              nullptr, false, 0);
  // In a pool of its own: the layer's new contents repaint the window,
  // which may autorelease, and the caller need not have a pool.
  withPool([&] {
    id layer = sendID(view, "layer");
    double k = scale();
    sendTyped<void, double>(layer, sel("setContentsScale:"), k);
    // Where the new contents differ from the last, in layer points: what
    // shows the layer need only bring those up to date.
    if (partial)
      for (const platform::Rect& r : parts)
        sendTyped<void, NSRect>(layer, sel("setNeedsDisplayInRect:"),
                                NSRect{{double(r.X) / k, double(r.Y) / k}, {double(r.Width) / k, double(r.Height) / k}});
    ::ruvo::darwin::send(layer, "setContents:", image);
  });
  if (image) CGImageRelease(image);
}

void surface::destroy() {
  *alive = false;
  CancelDataDrag();
  unlockFrame();
  if (frameProvider) {
    CGDataProviderRelease(frameProvider);
    frameProvider = nullptr;
    frameSurface = nullptr;
    frame = nullptr;
  }
  if (dataDrag) {
    dataDrag->s = nullptr;  // its end is still reported, without this surface
    dataDrag.reset();
  }
  if (link) {
    ::ruvo::darwin::send(link, "invalidate");
    release(link);
    link = nullptr;
  }
  if (tracking) {
    ::ruvo::darwin::send(view, "removeTrackingArea:", tracking);
    release(tracking);
    tracking = nullptr;
  }
  destroyInput(this);
  destroyAccess(this);
  w->b->bySurface.erase(view);
  release(view);
  view = nullptr;
}

}  // namespace ruvo::darwin
