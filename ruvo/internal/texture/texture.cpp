/*
 * Hands IOSurfaces from a producing thread to a drawing thread, with reference counts kept by
 * hand. Present puts a surface in the pending slot under the state's mutex and then calls the wake
 * functions; Frame takes its own reference to the pending surface and makes it the shown one,
 * while displaced surfaces age out through a short queue. One image object serves a texture for
 * its whole life, and both its pixel read and its GPU texture start from the shown surface. System
 * functions are looked up by name at run time, so their pointers are tested before use.
 */
#include "ruvo/internal/texture/texture.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "compat/metal/metal.h"
#include "compat/objc/dl.h"

namespace ruvo::texture {
namespace {

constexpr uint32_t kBGRA = 0x42475241;  // 'BGRA'
constexpr int64_t kMaxSide = 16384;
// A watcher may lag this many presents behind its last Frame call before Present drops it.
constexpr uint64_t kWatcherLag = 128;

// Bound by name from CoreFoundation, IOSurface and the runtime.
struct services {
  void (*retain)(const void*) = nullptr;
  void (*release)(const void*) = nullptr;
  int32_t (*lock)(const void*, uint32_t, uint32_t*) = nullptr;
  int32_t (*unlock)(const void*, uint32_t, uint32_t*) = nullptr;
  void* (*base)(const void*) = nullptr;
  size_t (*bytesPerRow)(const void*) = nullptr;
  size_t (*width)(const void*) = nullptr;
  size_t (*height)(const void*) = nullptr;
  uint32_t (*format)(const void*) = nullptr;
  void (*use)(const void*) = nullptr;
  void (*unuse)(const void*) = nullptr;
  void* msgSend = nullptr;
  void* (*getClass)(const char*) = nullptr;
  const void* (*registerName)(const char*) = nullptr;
  // Set when release and width were found; the other pointers are tested where they are called.
  bool loaded = false;
};

const services& svc() {
  // A function-local static is initialised once even if several threads arrive together, so the
  // pointers need no lock afterwards.
  static const services s = [] {
    compat::metal::Install();
    services s;
    void* cf = compat::objc::Open("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation", 10);
    void* io = compat::objc::Open("/System/Library/Frameworks/IOSurface.framework/IOSurface", 10);
    void* objc = compat::objc::Open("/usr/lib/libobjc.A.dylib", 10);
    auto look = [](void* h, const char* name) { return h ? compat::objc::Symbol(h, name) : nullptr; };
    s.retain = reinterpret_cast<decltype(s.retain)>(look(cf, "CFRetain"));
    s.release = reinterpret_cast<decltype(s.release)>(look(cf, "CFRelease"));
    s.lock = reinterpret_cast<decltype(s.lock)>(look(io, "IOSurfaceLock"));
    s.unlock = reinterpret_cast<decltype(s.unlock)>(look(io, "IOSurfaceUnlock"));
    s.base = reinterpret_cast<decltype(s.base)>(look(io, "IOSurfaceGetBaseAddress"));
    s.bytesPerRow = reinterpret_cast<decltype(s.bytesPerRow)>(look(io, "IOSurfaceGetBytesPerRow"));
    s.width = reinterpret_cast<decltype(s.width)>(look(io, "IOSurfaceGetWidth"));
    s.height = reinterpret_cast<decltype(s.height)>(look(io, "IOSurfaceGetHeight"));
    s.format = reinterpret_cast<decltype(s.format)>(look(io, "IOSurfaceGetPixelFormat"));
    s.use = reinterpret_cast<decltype(s.use)>(look(io, "IOSurfaceIncrementUseCount"));
    s.unuse = reinterpret_cast<decltype(s.unuse)>(look(io, "IOSurfaceDecrementUseCount"));
    s.msgSend = look(objc, "objc_msgSend");
    s.getClass = reinterpret_cast<decltype(s.getClass)>(look(objc, "objc_getClass"));
    s.registerName = reinterpret_cast<decltype(s.registerName)>(look(objc, "sel_registerName"));
    s.loaded = s.release && s.width;
    return s;
  }();
  return s;
}

// Raises only the use count, which is what Present needs: the reference itself arrives with the
// surface, and releaseSurface later gives back both.
void use(const void* surface) {
  const services& s = svc();
  if (!surface || !s.loaded) return;
  if (s.use) s.use(surface);
}
void retain(const void* surface) {
  const services& s = svc();
  if (!surface || !s.loaded) return;
  if (s.retain) s.retain(surface);
  use(surface);
}
// Undoes one retain or one Present. The use count drops first, because the release may free the
// surface.
void releaseSurface(const void* surface) {
  const services& s = svc();
  if (!surface || !s.loaded) return;
  if (s.unuse) s.unuse(surface);
  s.release(surface);
}

std::atomic<uint64_t> nextID{0};
std::shared_mutex registryMu;
// Access needs registryMu: shared to look up, exclusive to insert or erase.
std::map<uint64_t, std::weak_ptr<Texture>>& registry() {
  static std::map<uint64_t, std::weak_ptr<Texture>> m;
  return m;
}

}  // namespace

struct watcher {
  std::function<void()> invalidate;
  // The value of seq at the owner's last Frame call.
  uint64_t seen = 0;
};

// Shared by both sides. mu guards the fields from pending to watch; the consumer's fields are used
// without it and so belong to the consumer's thread alone.
struct state : std::enable_shared_from_this<state> {
  std::mutex mu;
  // Stays set after Frame has shown the surface; shown then owns a second reference and use count.
  const void* pending = nullptr;
  // Counts presents, 0 meaning none yet. Compared with shownSeq it reveals a new frame even when
  // the same surface is presented again.
  uint64_t seq = 0;
  int64_t w = 0, h = 0;
  std::map<const void*, watcher> watch;
  // The consumer's side.
  std::shared_ptr<scene::Image> img;
  const void* shown = nullptr;
  uint64_t shownSeq = 0;
  std::deque<const void*> past;  // oldest first

  // Each slot owns its own reference, so a surface that is both pending and shown is released
  // twice, once per slot.
  ~state() {
    releaseSurface(pending);
    releaseSurface(shown);
    for (const void* p : past) releaseSurface(p);
  }

  uintptr_t gpuTexture(scene::GPUAPI api, uintptr_t device);
};

namespace {

// The image's GPU source; holds the state weakly, as the state holds the
// image.
struct source : scene::GPUSource {
  std::weak_ptr<state> s;
  uintptr_t GPUTexture(scene::GPUAPI api, uintptr_t device) override {
    auto st = s.lock();
    return st ? st->gpuTexture(api, device) : 0;
  }
};

}  // namespace

// Makes a new Metal texture on the shown surface, without copying pixels here, or returns 0. The
// caller owns the result, by the Objective-C rule for methods named new; the descriptor is
// autoreleased, so an autorelease pool should be in place.
uintptr_t state::gpuTexture(scene::GPUAPI api, uintptr_t device) {
  if (api != scene::GPUAPI::Metal || !device || !shown) return 0;
  const services& sv = svc();
  if (!sv.msgSend || !sv.getClass || !sv.registerName) return 0;
  auto [sw, sh] = SurfaceSize(shown);
  if (sw <= 0 || sh <= 0 || sw > kMaxSide || sh > kMaxSide) return 0;
  using descFn = void* (*)(void*, const void*, uint64_t, uint64_t, uint64_t, bool);
  using usageFn = void (*)(void*, const void*, uint64_t);
  using texFn = void* (*)(void*, const void*, void*, const void*, uint64_t);
  // objc_msgSend must be called through a pointer of the method's exact type, since the arguments
  // are passed as that method expects them.
  void* desc = reinterpret_cast<descFn>(sv.msgSend)(
      sv.getClass("MTLTextureDescriptor"), sv.registerName("texture2DDescriptorWithPixelFormat:width:height:mipmapped:"),
      80, uint64_t(sw), uint64_t(sh), false);
  if (!desc) return 0;
  reinterpret_cast<usageFn>(sv.msgSend)(desc, sv.registerName("setUsage:"), 1);
  void* tex = reinterpret_cast<texFn>(sv.msgSend)(reinterpret_cast<void*>(device),
                                                  sv.registerName("newTextureWithDescriptor:iosurface:plane:"), desc,
                                                  shown, 0);
  return reinterpret_cast<uintptr_t>(tex);
}

bool SurfacesLoaded() { return svc().loaded; }

std::pair<int64_t, int64_t> SurfaceSize(const void* surface) {
  const services& s = svc();
  if (!surface || !s.loaded || !s.height) return {0, 0};
  return {int64_t(s.width(surface)), int64_t(s.height(surface))};
}

std::vector<uint8_t> ReadSurface(const void* surface) {
  const services& s = svc();
  auto [w, h] = SurfaceSize(surface);
  if (w > kMaxSide || h > kMaxSide) return {};
  // Zero-filled up front, so each early return below gives a transparent image of the right size.
  // A null surface measures 0 by 0 and gives an empty vector.
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4, 0);
  if (w == 0 || h == 0 || !s.format || s.format(surface) != kBGRA || !s.lock || !s.base || !s.bytesPerRow)
    return out;
  if (s.lock(surface, 1, nullptr) != 0) return out;
  // Unlocks on every way out after a successful lock, with the same options as the lock call, as
  // IOSurface requires.
  struct unlocker {
    const services& s;
    const void* surface;
    ~unlocker() {
      if (s.unlock) s.unlock(surface, 1, nullptr);
    }
  } u{s, surface};
  auto* base = static_cast<const uint8_t*>(s.base(surface));
  size_t stride = s.bytesPerRow(surface);
  if (!base || stride < size_t(w) * 4) return out;
  for (int64_t y = 0; y < h; y++) {
    // Surface rows may be padded, so the source steps by stride while the output steps by 4w: for
    // a width of 3, output rows start 12 bytes apart whatever the stride.
    const uint8_t* src = base + size_t(y) * stride;
    uint8_t* dst = out.data() + size_t(y) * size_t(w) * 4;
    for (int64_t x = 0; x < w; x++) {
      dst[4 * x] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x];
      dst[4 * x + 3] = src[4 * x + 3];
    }
  }
  return out;
}

Texture::Texture(uint64_t id) : id_(id), s_(std::make_shared<state>()) {}

Texture::~Texture() {
  std::unique_lock lock(registryMu);
  auto it = registry().find(id_);
  // The shared count is already zero when the destructor runs, so this texture's own entry has
  // expired.
  if (it != registry().end() && it->second.expired()) registry().erase(it);
}

std::shared_ptr<Texture> New() {
  std::shared_ptr<Texture> t(new Texture(++nextID));
  std::unique_lock lock(registryMu);
  registry()[t->id_] = t;
  return t;
}

std::shared_ptr<Texture> Lookup(uint64_t id) {
  std::shared_lock lock(registryMu);
  auto it = registry().find(id);
  // lock() gives null if the last owner has gone but the destructor has not yet erased the entry.
  return it == registry().end() ? nullptr : it->second.lock();
}

void Texture::Present(void* surface) {
  if (!surface) return;
  use(surface);
  auto [w, h] = SurfaceSize(surface);
  const void* previous;
  // Copies of the wake functions, called once the mutex is released: a wake that called Frame
  // would otherwise lock it again on the same thread.
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(s_->mu);
    previous = s_->pending;
    s_->pending = surface;
    s_->w = w;
    s_->h = h;
    s_->seq++;
    for (auto it = s_->watch.begin(); it != s_->watch.end();) {
      if (s_->seq - it->second.seen > kWatcherLag) {
        it = s_->watch.erase(it);
        continue;
      }
      if (it->second.invalidate) wake.push_back(it->second.invalidate);
      ++it;
    }
  }
  // A pending surface replaced before it was shown; shown ones hold their
  // own reference.
  releaseSurface(previous);
  for (auto& f : wake) f();
}

std::shared_ptr<scene::Image> Texture::Frame(const void* owner, std::function<void()> wake) {
  state& s = *s_;
  int64_t w, h;
  const void* pending;
  uint64_t seq;
  {
    std::lock_guard lock(s.mu);
    auto& wt = s.watch[owner];
    wt.invalidate = std::move(wake);
    wt.seen = s.seq;
    w = s.w;
    h = s.h;
    pending = s.pending;
    seq = s.seq;
    // Taken while the mutex is held; after that, a Present on another thread may replace pending
    // and drop its reference.
    if (pending && seq != s.shownSeq) retain(pending);
  }
  if (!pending) return nullptr;
  if (!s.img) {
    s.img = std::make_shared<scene::Image>();
    // A strong pointer here would form a cycle, as the state owns the image. Once the state is
    // gone, Restore yields no pixels.
    std::weak_ptr<state> weak = s_;
    s.img->Restore = [weak] {
      auto st = weak.lock();
      return st ? ReadSurface(st->shown) : std::vector<uint8_t>{};
    };
    auto src = std::make_shared<source>();
    src->s = s_;
    s.img->GPU = src;
    s.img->W = int(std::min<int64_t>(w, kMaxSide));
    s.img->H = int(std::min<int64_t>(h, kMaxSide));
  }
  if (seq == s.shownSeq) return s.img;
  // The outgoing surface carries its reference into past. With three there already, the oldest is
  // released first.
  if (s.shown) {
    if (s.past.size() == 3) {
      releaseSurface(s.past.front());
      s.past.pop_front();
    }
    s.past.push_back(s.shown);
  }
  s.shown = pending;
  s.shownSeq = seq;
  s.img->W = int(std::min<int64_t>(w, kMaxSide));
  s.img->H = int(std::min<int64_t>(h, kMaxSide));
  // Drops the pixels read from the previous surface, so the next read goes through Restore to the
  // one now shown.
  s.img->Pix.clear();
  s.img->Changed();
  return s.img;
}

std::pair<float, float> Texture::Size() const {
  std::lock_guard lock(s_->mu);
  return {float(s_->w), float(s_->h)};
}

}  // namespace ruvo::texture
