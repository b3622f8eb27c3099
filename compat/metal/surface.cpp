// IOSurfaces over memory, dispatch data, run-loop timers that fire when a
// test says, and the extended colour space name.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "compat/coretext/ctapi.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/metal/metal.h"
#include "compat/objc/dl.h"
#include "compat/system/runloop.h"

namespace compat::metal {
namespace {

namespace fd = compat::foundation;

// Each of the three creators adds one after building its SurfaceImpl and the destructor takes one
// off, so the count follows the backing objects, not the references to them.
std::atomic<int64_t> liveSurfaces{0};

std::atomic<double>& timeOffset() {
  static std::atomic<double> t{0};
  return t;
}

// The pixels live in one of two places: shared points at an attached segment, or bytes owns them.
// Code that wants the pixels of a single-plane surface goes through data() and size(), which
// choose between the two. planes is filled for video surfaces alone, and those keep their pixels
// in bytes.
struct SurfaceImpl : fd::Impl {
  int w = 0, h = 0;
  uint32_t format = 0;
  std::vector<uint8_t> bytes;
  // Planes of a video surface: offset, length, width, height, bytes per row.
  struct plane {
    size_t at, len;
    int w, h;
    size_t rowBytes;
  };
  std::vector<plane> planes;
  // A plain counter for callers to read: reaching zero frees nothing, and the object's reference
  // count alone decides its lifetime.
  std::atomic<int32_t> uses{0};
  std::atomic<int32_t> locks{0};
  // A surface made by IOSurfaceCreate keeps its bytes in a System V
  // segment (when the system gives one), which another process (the X
  // server) can read as the window server reads a surface's memory.
  uint8_t* shared = nullptr;
  size_t sharedLen = 0;
  // Zero stands for tightly packed rows, which readers turn into w * 4.
  size_t rowBytes = 0;  // of a surface made by IOSurfaceCreate
  int shmid = -1;
  uint64_t serial = 0;
  uint8_t* data() { return shared ? shared : bytes.data(); }
  size_t size() const { return shared ? sharedLen : bytes.size(); }
  ~SurfaceImpl() override;
};

// The shared surfaces alive, by the address of their bytes.
struct sharedEntry {
  int shmid;
  size_t len;
  uint64_t serial;
};
std::mutex sharedMu;
// The map is allocated once and never deleted, so a surface released while the process exits can
// still remove its entry.
std::map<const void*, sharedEntry>& sharedSurfaces() {
  static auto* m = new std::map<const void*, sharedEntry>;
  return *m;
}
// Incremented before use, so the first shared surface gets 1, and 0 remains the serial of a
// surface without a segment.
uint64_t sharedSerials = 0;  // guarded by sharedMu
std::atomic<void (*)(uint64_t)> sharedLocked{nullptr};

// The entry goes before the segment is detached. After shmdt the system may hand the same address
// to a new surface on another thread, and a late erase would then remove that surface's entry.
SurfaceImpl::~SurfaceImpl() {
  if (shared) {
    {
      std::lock_guard<std::mutex> l(sharedMu);
      sharedSurfaces().erase(shared);
    }
    shmdt(shared);
  }
  liveSurfaces--;
}

Class surfaceClass() {
  static Class c = [] {
    fd::Install();
    Class k = fd::defineClass("IOSurface", objc_getClass("NSObject"));
    objc_registerClassPair(k);
    return k;
  }();
  return c;
}

// The dynamic_cast gives null for an object backed by some other Impl, so the functions below
// treat a foreign object like a null one and return their failure value.
SurfaceImpl* surf(const void* s) {
  return s ? dynamic_cast<SurfaceImpl*>(fd::implOf(s)) : nullptr;
}

}  // namespace

// The side limit keeps the largest allocation at 16384 * 16384 * 4 bytes, 1 GiB. The pixels are
// private to the process, so SharedSurfaceMemory does not find them.
const void* NewSurface(int w, int h, uint32_t format) {
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
  auto* i = new SurfaceImpl;
  i->w = w;
  i->h = h;
  i->format = format;
  i->bytes.assign(size_t(w) * size_t(h) * 4, 0);
  liveSurfaces++;
  return fd::makeObject(surfaceClass(), i);
}

const void* NewVideoSurface(int w, int h) {
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
  auto* i = new SurfaceImpl;
  i->w = w;
  i->h = h;
  i->format = 0x34323076;  // '420v'
  // Chroma is halved in both directions, rounding up so that an odd edge still has a sample, with
  // two bytes for each. For 5 by 3, luma takes 15 bytes and chroma is 3 by 2 samples, 12 bytes in
  // rows of 6 starting at offset 15, 27 bytes in all.
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  size_t luma = size_t(w) * size_t(h), chroma = size_t(cw) * 2 * size_t(ch);
  i->planes = {{0, luma, w, h, size_t(w)}, {luma, chroma, cw, ch, size_t(cw) * 2}};
  i->bytes.assign(luma + chroma, 0);
  liveSurfaces++;
  return fd::makeObject(surfaceClass(), i);
}

// A surface without a plane list answers as a single plane 0. On a null return len and bytesPerRow
// are left unwritten, so the caller must test the pointer first.
uint8_t* SurfacePlane(const void* s, uint64_t plane, size_t* len, size_t* bytesPerRow) {
  auto* i = surf(s);
  if (!i) return nullptr;
  if (i->planes.empty()) {
    if (plane != 0) return nullptr;
    *len = i->size();
    *bytesPerRow = i->rowBytes ? i->rowBytes : size_t(i->w) * 4;
    return i->data();
  }
  if (plane >= i->planes.size()) return nullptr;
  const auto& p = i->planes[plane];
  *len = p.len;
  *bytesPerRow = p.rowBytes;
  return i->bytes.data() + p.at;
}

// For the chroma plane of a video surface the width counts two-byte samples, not bytes: a 5 pixel
// wide surface answers 3 here while its row holds 6 bytes.
int SurfacePlaneSize(const void* s, uint64_t plane, bool height) {
  auto* i = surf(s);
  if (!i) return 0;
  if (i->planes.empty()) return plane == 0 ? (height ? i->h : i->w) : 0;
  if (plane >= i->planes.size()) return 0;
  return height ? i->planes[plane].h : i->planes[plane].w;
}

uint32_t SurfacePixelFormat(const void* s) {
  auto* i = surf(s);
  return i ? i->format : 0;
}

uint8_t* SurfaceBytes(const void* s) {
  auto* i = surf(s);
  return i ? i->data() : nullptr;
}

// Matches the base address of a live shared surface exactly; a pointer further into the pixels is
// not found. The outputs are written only on success.
bool SharedSurfaceMemory(const void* bytes, int* shmid, size_t* len, uint64_t* serial) {
  std::lock_guard<std::mutex> l(sharedMu);
  auto it = sharedSurfaces().find(bytes);
  if (it == sharedSurfaces().end()) return false;
  *shmid = it->second.shmid;
  *len = it->second.len;
  *serial = it->second.serial;
  return true;
}

// One hook is held at a time: a new one replaces the old, and null turns the notice off.
void OnSharedSurfaceLock(void (*fn)(uint64_t serial)) { sharedLocked.store(fn); }

int32_t SurfaceUseCount(const void* s) {
  auto* i = surf(s);
  return i ? i->uses.load() : 0;
}

int64_t LiveSurfaces() { return liveSurfaces.load(); }

namespace {

extern "C" {

// Locked for writing (without kIOSurfaceLockReadOnly, 1), a shared
// surface first waits for the reads from outside still under way.
int32_t IOSurfaceLock(const void* s, uint32_t options, uint32_t*) {
  auto* i = surf(s);
  if (!i) return -1;
  // The hook runs on the locking thread before the lock is counted. It is loaded once into fn, so
  // replacing it meanwhile cannot make the tested pointer differ from the called one.
  if (i->shared && !(options & 1))
    if (auto fn = sharedLocked.load()) fn(i->serial);
  i->locks++;
  return 0;
}
int32_t IOSurfaceUnlock(const void* s, uint32_t, uint32_t*) {
  auto* i = surf(s);
  // An unlock with no lock outstanding fails instead of taking the count below zero.
  if (!i || i->locks.load() == 0) return -1;
  i->locks--;
  return 0;
}
fd::StaticObject widthKey, heightKey, bytesPerElementKey, bytesPerRowKey, pixelFormatKey;

// A missing key, a value that is not a number and a failed conversion all give the fallback, so a
// property of the wrong type counts as absent and is not an error by itself.
int64_t propertyOf(CFDictionaryRef props, const fd::StaticObject& key, int64_t otherwise) {
  const void* v = CFDictionaryGetValue(props, &key.box);
  int64_t n = 0;
  if (!v || CFGetTypeID(v) != CFNumberGetTypeID() || !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n))
    return otherwise;
  return n;
}

// Surfaces of four bytes a pixel, zeroed, in rows of width × 4 bytes or
// the bytes per row asked (a multiple of four, no fewer).
const void* IOSurfaceCreate(CFDictionaryRef props) {
  if (!props) return nullptr;
  const int64_t w = propertyOf(props, widthKey, 0), h = propertyOf(props, heightKey, 0);
  const int64_t bpe = propertyOf(props, bytesPerElementKey, 4), format = propertyOf(props, pixelFormatKey, 0);
  const int64_t row = propertyOf(props, bytesPerRowKey, w * 4);
  // Padding is limited to 4096 bytes a row: a width of 100 accepts rows from 400 to 4496 bytes in
  // steps of four. A missing format reads as 0 and passes.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || bpe != 4 || format < 0 || format > int64_t(UINT32_MAX) ||
      row < w * 4 || row % 4 != 0 || row > w * 4 + 4096)
    return nullptr;
  auto* i = new SurfaceImpl;
  i->w = int(w);
  i->h = int(h);
  i->format = uint32_t(format);
  i->rowBytes = size_t(row);
  const size_t len = size_t(row) * size_t(h);
  const int id = shmget(IPC_PRIVATE, len, IPC_CREAT | 0600);
  if (id >= 0) {
    // The attach has to come before the removal mark, because a segment nobody is attached to is
    // destroyed at once. If the attach fails, the same mark disposes of the segment and nothing is
    // left behind in the system.
    void* at = shmat(id, nullptr, 0);
    // Gone once every process attached has let go.
    shmctl(id, IPC_RMID, nullptr);
    // shmat reports failure as -1 cast to a pointer, not as null.
    if (at != reinterpret_cast<void*>(-1)) {
      i->shared = static_cast<uint8_t*>(at);
      i->sharedLen = len;
      i->shmid = id;
      std::lock_guard<std::mutex> l(sharedMu);
      i->serial = ++sharedSerials;
      sharedSurfaces()[at] = {id, len, i->serial};
    }
  }
  // Without a segment the surface still works from private memory. Only this path clears the
  // bytes, since a new System V segment already starts out zeroed.
  if (!i->shared) i->bytes.assign(len, 0);
  liveSurfaces++;
  return fd::makeObject(surfaceClass(), i);
}

// The address is the same whether or not the surface is locked, as the storage stays in place for
// the surface's whole life.
void* IOSurfaceGetBaseAddress(const void* s) { return SurfaceBytes(s); }
size_t IOSurfaceGetBytesPerRow(const void* s) {
  auto* i = surf(s);
  return !i ? 0 : i->rowBytes ? i->rowBytes : size_t(i->w) * 4;
}
size_t IOSurfaceGetWidth(const void* s) {
  auto* i = surf(s);
  return i ? size_t(i->w) : 0;
}
size_t IOSurfaceGetHeight(const void* s) {
  auto* i = surf(s);
  return i ? size_t(i->h) : 0;
}
uint32_t IOSurfaceGetPixelFormat(const void* s) {
  auto* i = surf(s);
  return i ? i->format : 0;
}
void IOSurfaceIncrementUseCount(const void* s) {
  if (auto* i = surf(s)) i->uses++;
}
void IOSurfaceDecrementUseCount(const void* s) {
  if (auto* i = surf(s)) i->uses--;
}
int32_t IOSurfaceGetUseCount(const void* s) { return SurfaceUseCount(s); }

// Dispatch data: the default destructor copies the bytes.
struct DispatchData {
  std::vector<uint8_t> bytes;
};
// A null buffer gives an empty object whatever size says. The bytes pass through d, which is
// deleted before returning, so this relies on CFDataCreate making its own copy.
void* dispatch_data_create(const void* buffer, size_t size, void*, void*) {
  auto* d = new DispatchData;
  auto* p = static_cast<const uint8_t*>(buffer);
  if (p) d->bytes.assign(p, p + size);
  // The object is an NSData, so a library can be made from it.
  id data = reinterpret_cast<id>(const_cast<void*>(static_cast<const void*>(
      CFDataCreate(nullptr, d->bytes.data(), CFIndex(d->bytes.size())))));
  delete d;
  return data;
}
void dispatch_release(void* obj) {
  if (obj) objc_release(static_cast<id>(obj));
}

// The constant is the Unix time of the 2001 epoch, so a system clock at 978307260 reads as 60
// before the offset is added.
double CFAbsoluteTimeGetCurrent() {
  using namespace std::chrono;
  // Seconds since 2001-01-01 00:00:00 UTC, moved on by tests.
  return duration<double>(system_clock::now().time_since_epoch()).count() - 978307200.0 + timeOffset();
}

}  // extern "C"

// fire is an absolute time compared with the now given to FireTimers. added keeps a timer from
// being listed twice, and valid never returns to true once cleared.
struct TimerImpl : fd::Impl {
  void (*callout)(void*, void*) = nullptr;
  void* info = nullptr;
  double fire = 0;
  bool added = false, valid = true;
};

Class timerClass() {
  static Class c = [] {
    Class k = fd::defineClass("__NSCFTimer", objc_getClass("NSObject"));
    objc_registerClassPair(k);
    return k;
  }();
  return c;
}

// Guards the list and the fire, added and valid fields of each timer. callout and info are set at
// creation and not changed after, so they are read without it.
std::mutex timersMu;
// Each entry holds one reference, taken on adding and given back on invalidation.
std::vector<id>& timers() {
  static std::vector<id> t;
  return t;
}

// Only info is read. The retain and release callbacks are not called, so the caller must keep info
// alive for as long as the timer can fire.
struct TimerContext {
  long version;
  void* info;
  const void* (*retain)(const void*);
  void (*release)(const void*);
  const void* (*copyDescription)(const void*);
};

extern "C" {

// The interval, flags and order are ignored: a timer fires once for each date it is given, and
// repeating is up to the callback. It cannot fire until it is added.
void* CFRunLoopTimerCreate(const void*, double fire, double, unsigned long, long, void (*callout)(void*, void*),
                           TimerContext* ctx) {
  auto* i = new TimerImpl;
  i->callout = callout;
  i->info = ctx ? ctx->info : nullptr;
  i->fire = fire;
  return fd::makeObject(timerClass(), i);
}
void CFRunLoopTimerSetNextFireDate(void* t, double fire) {
  if (!t) return;
  std::lock_guard lock(timersMu);
  static_cast<TimerImpl*>(fd::implOf(t))->fire = fire;
}
// The run loop and mode are ignored, as all timers share one list. Adding a timer again, or after
// it was invalidated, does nothing.
void CFRunLoopAddTimer(void*, void* t, const void*) {
  if (!t) return;
  std::lock_guard lock(timersMu);
  auto* i = static_cast<TimerImpl*>(fd::implOf(t));
  if (i->added || !i->valid) return;
  i->added = true;
  timers().push_back(objc_retain(static_cast<id>(t)));
}
void CFRunLoopTimerInvalidate(void* t) {
  if (!t) return;
  id drop = nullptr;
  {
    std::lock_guard lock(timersMu);
    auto* i = static_cast<TimerImpl*>(fd::implOf(t));
    i->valid = false;
    auto& all = timers();
    for (auto it = all.begin(); it != all.end(); ++it)
      if (*it == t) {
        drop = *it;
        all.erase(it);
        break;
      }
  }
  // Released after the lock is dropped: this may be the last reference, and cleanup that came back
  // to a timer function would block on timersMu, which is not recursive.
  if (drop) objc_release(drop);
}

}  // extern "C"

}  // namespace

// Moves the clock that CFAbsoluteTimeGetCurrent reports but fires nothing; due timers wait for a
// call to FireTimers.
void AdvanceTime(double seconds) { timeOffset() = timeOffset() + seconds; }

// Due timers are gathered under the lock and called outside it, so a callback may add, re-date or
// invalidate timers. With dates 5, 10 and 12 and now at 10, two fire and 2 is returned. One
// re-dated to the past by its callback waits for the next call.
int FireTimers(double now) {
  std::vector<std::pair<id, TimerImpl*>> due;
  {
    std::lock_guard lock(timersMu);
    for (id t : timers()) {
      auto* i = static_cast<TimerImpl*>(fd::implOf(t));
      // The extra reference keeps the timer and its TimerImpl alive even if a callback invalidates
      // it.
      if (i->valid && i->fire <= now) due.emplace_back(objc_retain(t), i);
    }
  }
  for (auto& [t, i] : due) {
    {
      std::lock_guard lock(timersMu);
      // Cleared before the callout, because doing it afterwards would overwrite the date the
      // callback has just set.
      i->fire = 1e300;  // a one-shot fire; the callback sets the next date
    }
    i->callout(t, i->info);
    objc_release(t);
  }
  return int(due.size());
}

namespace {
fd::StaticObject extendedSRGB;
}  // namespace

void installSurfaces() {
  surfaceClass();
#define SYM(name) objc::RegisterSymbol(kIOSurfacePath, #name, reinterpret_cast<void*>(&name))
  SYM(IOSurfaceCreate);
  SYM(IOSurfaceLock);
  SYM(IOSurfaceUnlock);
  SYM(IOSurfaceGetBaseAddress);
  SYM(IOSurfaceGetBytesPerRow);
  SYM(IOSurfaceGetWidth);
  SYM(IOSurfaceGetHeight);
  SYM(IOSurfaceGetPixelFormat);
  SYM(IOSurfaceIncrementUseCount);
  SYM(IOSurfaceDecrementUseCount);
  SYM(IOSurfaceGetUseCount);
#undef SYM
  static const std::pair<fd::StaticObject*, const char*> keys[] = {{&widthKey, "kIOSurfaceWidth"},
                                                                   {&heightKey, "kIOSurfaceHeight"},
                                                                   {&bytesPerElementKey, "kIOSurfaceBytesPerElement"},
                                                                   {&bytesPerRowKey, "kIOSurfaceBytesPerRow"},
                                                                   {&pixelFormatKey, "kIOSurfacePixelFormat"}};
  // Looking up a data symbol yields the address of the variable, so what is registered is a
  // pointer to each reference, not the string itself. The array is static because the loader's
  // table keeps those addresses. The symbol kIOSurfaceWidth thus leads to the string
  // "IOSurfaceWidth".
  static void* refs[5];
  for (size_t k = 0; k < 5; k++) {
    fd::initConstantString(*keys[k].first, keys[k].second + 1);  // the value has no leading k
    refs[k] = &keys[k].first->box;
    objc::RegisterSymbol(kIOSurfacePath, keys[k].second, &refs[k]);
  }
}

void installExtras() {
  timerClass();
  objc::RegisterSymbol("/usr/lib/libSystem.B.dylib", "dispatch_data_create",
                       reinterpret_cast<void*>(&dispatch_data_create));
  objc::RegisterSymbol("/usr/lib/libSystem.B.dylib", "dispatch_release", reinterpret_cast<void*>(&dispatch_release));
#define CF(name) fd::RegisterCoreFoundationSymbol(#name, reinterpret_cast<void*>(&name))
  CF(CFAbsoluteTimeGetCurrent);
  CF(CFRunLoopTimerCreate);
  CF(CFRunLoopTimerSetNextFireDate);
  CF(CFRunLoopAddTimer);
  CF(CFRunLoopTimerInvalidate);
#undef CF
  // The extended range has no colour space here: wide colour stays off.
  fd::initConstantString(extendedSRGB, "kCGColorSpaceExtendedSRGB");
  // Static for the same reason as refs above: the registered address is that of this pointer.
  static void* ext = &extendedSRGB.box;
  objc::RegisterSymbol(coretext::kCoreGraphicsPath, "kCGColorSpaceExtendedSRGB", &ext);
  // Unhiding a path also creates its table when there is none, so the library opens even if no
  // symbol was registered for it.
  objc::HideLibrary(kQuartzCorePath, false);
}

}  // namespace compat::metal
