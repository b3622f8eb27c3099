// CoreVideo's pixel buffers over IOSurfaces, and its Metal texture cache
// over the recording device: a texture from the cache is made on the
// buffer's surface and plane, so the frame is not copied by the caller.
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/metal/metal.h"
#include "compat/objc/dl.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace compat::metal {
namespace {

namespace fd = compat::foundation;

// Implements pixel buffers and a texture cache as objects whose state sits in an Impl behind an
// untyped pointer. A buffer is little more than a retained surface: sizes, planes and addresses
// are asked of the surface on each call. The cache holds a device and asks it, by Objective-C
// message, for a texture on a buffer's surface and plane. Counters and forced failures live in
// Rec(), which is read and written under Mutex(). installCoreVideo fills the string constants and
// registers everything by name, so it has to run before a lookup by name.
constexpr int32_t kSuccess = 0, kError = -6660, kInvalidArgument = -6661;

// Holds one reference to the surface, taken in NewPixelBuffer before the object is handed out, so
// the accessors need no null check on it.
struct PixelBufferImpl : fd::Impl {
  const void* surface = nullptr;
  // Attachments: retained keys and values, compared by CFEqual.
  std::mutex mu;
  std::vector<std::pair<const void*, const void*>> attachments;
  // Locks not yet undone. Plane addresses are given out only while this is above zero.
  std::atomic<int> locks{0};
  ~PixelBufferImpl() override {
    for (auto& [k, v] : attachments) {
      CFRelease(k);
      CFRelease(v);
    }
    CFRelease(surface);
  }
};

// Keeps the device retained, so the cache can still make textures after its creator has let go of
// the device.
struct CacheImpl : fd::Impl {
  id device = nullptr;
  ~CacheImpl() override { objc_release(device); }
};

struct VideoTextureImpl : fd::Impl {
  id texture = nullptr;
  // The texture is released before Mutex() is taken, so its teardown does not run under that lock.
  // The decrement matches the increment made when the texture was created.
  ~VideoTextureImpl() override {
    objc_release(texture);
    std::lock_guard lock(Mutex());
    Rec().videoTextures--;
  }
};

// A class name can be registered only once, so each caller keeps the result in a function-local
// static, which also makes the first use thread-safe.
Class defined(const char* name) {
  Class k = fd::defineClass(name, objc_getClass("NSObject"));
  objc_registerClassPair(k);
  return k;
}
Class bufferClass() {
  static Class c = defined("CVPixelBuffer");
  return c;
}
Class cacheClass() {
  static Class c = defined("CVMetalTextureCache");
  return c;
}
Class textureClass() {
  static Class c = defined("CVMetalTexture");
  return c;
}

// Gives null for a null object and for one with another Impl, so a cache passed where a buffer is
// expected ends in the caller's failure path and not in a bad cast.
template <typename T>
T* implAs(const void* obj) {
  return obj ? dynamic_cast<T*>(fd::implOf(obj)) : nullptr;
}

// A function name placed in Rec().nil makes the function that asks about it report kError.
bool refused(const char* name) {
  std::lock_guard lock(Mutex());
  return Rec().nil.count(name) != 0;
}

extern "C" {

int32_t CVPixelBufferCreateWithIOSurface(const void*, const void* surface, const void*, const void** out) {
  if (!out) return kInvalidArgument;
  *out = NewPixelBuffer(surface);
  return *out ? kSuccess : kInvalidArgument;
}

// Borrowed: the surface is not retained for the caller and is only sure to live as long as the
// buffer.
const void* CVPixelBufferGetIOSurface(const void* buf) {
  auto* b = implAs<PixelBufferImpl>(buf);
  return b ? b->surface : nullptr;
}

// The size of the whole buffer is that of plane 0, whatever the other planes measure.
size_t CVPixelBufferGetWidth(const void* buf) {
  auto* b = implAs<PixelBufferImpl>(buf);
  return b ? size_t(SurfacePlaneSize(b->surface, 0, false)) : 0;
}
size_t CVPixelBufferGetHeight(const void* buf) {
  auto* b = implAs<PixelBufferImpl>(buf);
  return b ? size_t(SurfacePlaneSize(b->surface, 0, true)) : 0;
}
size_t CVPixelBufferGetWidthOfPlane(const void* buf, size_t plane) {
  auto* b = implAs<PixelBufferImpl>(buf);
  return b ? size_t(SurfacePlaneSize(b->surface, plane, false)) : 0;
}
size_t CVPixelBufferGetHeightOfPlane(const void* buf, size_t plane) {
  auto* b = implAs<PixelBufferImpl>(buf);
  return b ? size_t(SurfacePlaneSize(b->surface, plane, true)) : 0;
}

size_t CVPixelBufferGetPlaneCount(const void* buf) {
  auto* b = implAs<PixelBufferImpl>(buf);
  if (!b) return 0;
  size_t len = 0, bpr = 0;
  // A one-plane surface is not planar.
  if (!SurfacePlane(b->surface, 1, &len, &bpr)) return 0;
  // Planes 0 and 1 are taken as present by now, so probing starts at 2. With planes 0 to 2, index
  // 2 is found, index 3 is not, and the result is 3.
  size_t n = 2;
  while (SurfacePlane(b->surface, n, &len, &bpr)) n++;
  return n;
}

uint32_t CVPixelBufferGetPixelFormatType(const void* buf) {
  auto* b = implAs<PixelBufferImpl>(buf);
  return b ? SurfacePixelFormat(b->surface) : 0;
}

// Locks nest: after two locks, one unlock still leaves the addresses readable. The flags are
// ignored.
int32_t CVPixelBufferLockBaseAddress(const void* buf, uint64_t) {
  auto* b = implAs<PixelBufferImpl>(buf);
  if (!b) return kInvalidArgument;
  b->locks++;
  return kSuccess;
}

int32_t CVPixelBufferUnlockBaseAddress(const void* buf, uint64_t) {
  auto* b = implAs<PixelBufferImpl>(buf);
  if (!b || b->locks.load() <= 0) return kInvalidArgument;
  b->locks--;
  return kSuccess;
}

void* CVPixelBufferGetBaseAddressOfPlane(const void* buf, size_t plane) {
  auto* b = implAs<PixelBufferImpl>(buf);
  size_t len = 0, bpr = 0;
  return b && b->locks.load() > 0 ? SurfacePlane(b->surface, plane, &len, &bpr) : nullptr;
}

size_t CVPixelBufferGetBytesPerRowOfPlane(const void* buf, size_t plane) {
  auto* b = implAs<PixelBufferImpl>(buf);
  size_t len = 0, bpr = 0;
  // Unlike the address, the row length can be read without a lock.
  return b && SurfacePlane(b->surface, plane, &len, &bpr) ? bpr : 0;
}

void CVBufferSetAttachment(const void* buf, const void* key, const void* value, uint32_t) {
  auto* b = implAs<PixelBufferImpl>(buf);
  if (!b || !key || !value) return;
  // Both are retained before the search, as if they will be stored. If an equal key exists, the
  // stored key stays and the new key's reference is dropped again. Retaining the new value before
  // releasing the old one matters when they are the same object.
  CFRetain(key);
  CFRetain(value);
  std::lock_guard lock(b->mu);
  for (auto& [k, v] : b->attachments)
    if (CFEqual(k, key)) {
      CFRelease(key);
      CFRelease(v);
      v = value;
      return;
    }
  b->attachments.emplace_back(key, value);
}

const void* CVBufferCopyAttachment(const void* buf, const void* key, uint32_t* mode) {
  auto* b = implAs<PixelBufferImpl>(buf);
  if (mode) *mode = 1;  // kCVAttachmentMode_ShouldPropagate
  if (!b || !key) return nullptr;
  std::lock_guard lock(b->mu);
  // The value is retained while mu is held, so a concurrent CVBufferSetAttachment cannot release
  // it first. The caller owns the returned reference.
  for (auto& [k, v] : b->attachments)
    if (CFEqual(k, key)) return CFRetain(v);
  return nullptr;
}

int32_t CVMetalTextureCacheCreate(const void*, const void*, id device, const void*, const void** out) {
  if (!out || !device) return kInvalidArgument;
  *out = nullptr;
  // Reached only with valid arguments and with the output already null, so a forced failure never
  // leaves an old pointer behind.
  if (refused("CVMetalTextureCacheCreate")) return kError;
  auto* c = new CacheImpl;
  c->device = objc_retain(device);
  *out = fd::makeObject(cacheClass(), c);
  std::lock_guard lock(Mutex());
  Rec().videoCaches++;
  return kSuccess;
}

int32_t CVMetalTextureCacheCreateTextureFromImage(const void*, const void* cache, const void* buffer, const void*,
                                                  uint64_t format, size_t w, size_t h, size_t plane,
                                                  const void** out) {
  if (!out) return kInvalidArgument;
  *out = nullptr;
  auto* c = implAs<CacheImpl>(cache);
  auto* b = implAs<PixelBufferImpl>(buffer);
  if (!c || !b || w == 0 || h == 0) return kInvalidArgument;
  if (refused("CVMetalTextureCacheCreateTextureFromImage")) return kError;
  using descFn = id (*)(id, SEL, uint64_t, uint64_t, uint64_t, bool);
  using texFn = id (*)(id, SEL, id, const void*, uint64_t);
  // objc_msgSend has to be called through the method's exact signature, or the arguments may not
  // be passed as the method expects them. Format, width and height go on as given, without a
  // comparison with the plane's size.
  id desc = reinterpret_cast<descFn>(objc_msgSend)(
      reinterpret_cast<id>(objc_getClass("MTLTextureDescriptor")),
      sel_registerName("texture2DDescriptorWithPixelFormat:width:height:mipmapped:"), format, w, h, false);
  if (!desc) return kError;
  id tex = reinterpret_cast<texFn>(objc_msgSend)(c->device, sel_registerName("newTextureWithDescriptor:iosurface:plane:"),
                                                 desc, b->surface, plane);
  if (!tex) return kError;
  auto* t = new VideoTextureImpl;
  // A method whose name starts with "new" returns an owned reference, so it is stored without a
  // retain; the destructor of VideoTextureImpl gives it up.
  t->texture = tex;
  *out = fd::makeObject(textureClass(), t);
  std::lock_guard lock(Mutex());
  Rec().videoTextures++;
  return kSuccess;
}

id CVMetalTextureGetTexture(const void* texture) {
  auto* t = implAs<VideoTextureImpl>(texture);
  return t ? t->texture : nullptr;
}

// The cache keeps no list of its textures, so there is nothing to drop and the flush is only
// counted.
void CVMetalTextureCacheFlush(const void* cache, uint64_t) {
  if (!implAs<CacheImpl>(cache)) return;
  std::lock_guard lock(Mutex());
  Rec().videoFlushes++;
}

}  // extern "C"

// The exported constant strings: variables that hold a string object.
const void* kCVPixelBufferPixelFormatTypeKey = nullptr;
const void* kCVImageBufferYCbCrMatrixKey = nullptr;
const void* kCVImageBufferYCbCrMatrix_ITU_R_709_2 = nullptr;
const void* kCVImageBufferYCbCrMatrix_ITU_R_601_4 = nullptr;
const void* kCVImageBufferYCbCrMatrix_ITU_R_2020 = nullptr;

}  // namespace

void installCoreVideo();

const void* CoreVideoConstant(const char* name) {
  installCoreVideo();
  // Built after the install because the pairs copy the pointers; before it they would all be null.
  const std::pair<const char*, const void*> all[] = {
      {"kCVPixelBufferPixelFormatTypeKey", kCVPixelBufferPixelFormatTypeKey},
      {"kCVImageBufferYCbCrMatrixKey", kCVImageBufferYCbCrMatrixKey},
      {"kCVImageBufferYCbCrMatrix_ITU_R_709_2", kCVImageBufferYCbCrMatrix_ITU_R_709_2},
      {"kCVImageBufferYCbCrMatrix_ITU_R_601_4", kCVImageBufferYCbCrMatrix_ITU_R_601_4},
      {"kCVImageBufferYCbCrMatrix_ITU_R_2020", kCVImageBufferYCbCrMatrix_ITU_R_2020},
  };
  for (auto& [n, v] : all)
    if (std::string_view(n) == name) return v;
  return nullptr;
}

const void* NewPixelBuffer(const void* surface) {
  // A surface whose plane 0 has no width is refused like a null one.
  if (!surface || SurfacePlaneSize(surface, 0, false) == 0) return nullptr;
  auto* b = new PixelBufferImpl;
  b->surface = CFRetain(surface);
  return fd::makeObject(bufferClass(), b);
}

void installCoreVideo() {
  static std::once_flag once;
  std::call_once(once, [] {
  const auto constant = [](const void*& var, const char* name, const char* text) {
    var = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    // The address of the variable is registered, not the string, because a lookup of a data symbol
    // yields the variable's location. The caller reads the string through it.
    objc::RegisterSymbol(kCoreVideoPath, name, &var);
  };
  constant(kCVPixelBufferPixelFormatTypeKey, "kCVPixelBufferPixelFormatTypeKey", "PixelFormatType");
  constant(kCVImageBufferYCbCrMatrixKey, "kCVImageBufferYCbCrMatrixKey", "CVImageBufferYCbCrMatrix");
  constant(kCVImageBufferYCbCrMatrix_ITU_R_709_2, "kCVImageBufferYCbCrMatrix_ITU_R_709_2", "ITU_R_709_2");
  constant(kCVImageBufferYCbCrMatrix_ITU_R_601_4, "kCVImageBufferYCbCrMatrix_ITU_R_601_4", "ITU_R_601_4");
  constant(kCVImageBufferYCbCrMatrix_ITU_R_2020, "kCVImageBufferYCbCrMatrix_ITU_R_2020", "ITU_R_2020");
// Registers a function under its own spelling. One added above is found by name only if it is
// listed here as well.
#define CV(name) objc::RegisterSymbol(kCoreVideoPath, #name, reinterpret_cast<void*>(&name))
  CV(CVPixelBufferCreateWithIOSurface);
  CV(CVPixelBufferGetIOSurface);
  CV(CVPixelBufferGetWidth);
  CV(CVPixelBufferGetHeight);
  CV(CVPixelBufferGetWidthOfPlane);
  CV(CVPixelBufferGetHeightOfPlane);
  CV(CVMetalTextureCacheCreate);
  CV(CVMetalTextureCacheCreateTextureFromImage);
  CV(CVMetalTextureGetTexture);
  CV(CVMetalTextureCacheFlush);
  CV(CVPixelBufferGetPlaneCount);
  CV(CVPixelBufferGetPixelFormatType);
  CV(CVPixelBufferLockBaseAddress);
  CV(CVPixelBufferUnlockBaseAddress);
  CV(CVPixelBufferGetBaseAddressOfPlane);
  CV(CVPixelBufferGetBytesPerRowOfPlane);
  CV(CVBufferSetAttachment);
  CV(CVBufferCopyAttachment);
#undef CV
  });
}

}  // namespace compat::metal
