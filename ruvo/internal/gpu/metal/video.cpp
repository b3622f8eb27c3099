/*
 * Turns an image's video surface into textures the renderer can sample, either by copying two
 * planes into textures of its own or by wrapping a decoder's buffer through CoreVideo.
 * surfaceTexture is the way in: it answers from images_ when version and size still match, and
 * otherwise refills, rebuilds or wraps. dropTexture retires an entry; wrapped textures move to a
 * list per frame slot, which releaseHeld empties once that slot has completed. releaseVideo
 * empties both lists and then lets go of the cache.
 */
#include <cstring>
#include <mutex>

#include "compat/objc/dl.h"
#include "ruvo/internal/gpu/metal/metal.h"

namespace ruvo::gpu::metal {
namespace {

// Formats passed to Metal. They go with the byte counts given to newPlaneTexture, 1 per luma pixel
// and 2 per chroma pixel, so change both together.
constexpr uint64_t kFormatLuma = 10, kFormatChroma = 30, kFormatBGRA = 80;
constexpr int64_t kMaxSide = 16384;
constexpr int kOpenNowGlobal = 10;

// CoreVideo's texture cache for decoder buffers, bound once per process.
struct coreVideo {
  // Set by the first failed step and kept for the life of the process. The pointers below may be
  // called only while it is empty.
  base::Error err;
  int32_t (*cacheCreate)(const void*, const void*, id, const void*, const void**) = nullptr;
  int32_t (*textureFromImage)(const void*, const void*, const void*, const void*, uint64_t, size_t, size_t, size_t,
                              const void**) = nullptr;
  id (*textureOf)(const void*) = nullptr;
  void (*flush)(const void*, uint64_t) = nullptr;
  size_t (*widthOfPlane)(const void*, size_t) = nullptr;
  size_t (*heightOfPlane)(const void*, size_t) = nullptr;
  size_t (*width)(const void*) = nullptr;
  size_t (*height)(const void*) = nullptr;
};

const coreVideo& loadCoreVideo() {
  static coreVideo cv;
  static std::once_flag once;
  // The lambda returns normally on failure too, so a failed load is not tried again.
  std::call_once(once, [] {
    const char* path = "/System/Library/Frameworks/CoreVideo.framework/CoreVideo";
    void* h = compat::objc::Open(path, kOpenNowGlobal);
    if (!h) {
      cv.err = base::Wrap(base::Error::New(compat::objc::Error()), fmt::format("metal: cannot load {}", path));
      return;
    }
    // Stops at the first missing symbol: err then describes that one, and the pointers after it
    // stay null.
    auto bind = [&](auto& fn, const char* name) {
      if (cv.err) return;
      void* p = compat::objc::Symbol(h, name);
      if (!p) cv.err = base::Wrap(base::Error::New(compat::objc::Error()), "metal");
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    bind(cv.cacheCreate, "CVMetalTextureCacheCreate");
    bind(cv.textureFromImage, "CVMetalTextureCacheCreateTextureFromImage");
    bind(cv.textureOf, "CVMetalTextureGetTexture");
    bind(cv.flush, "CVMetalTextureCacheFlush");
    bind(cv.widthOfPlane, "CVPixelBufferGetWidthOfPlane");
    bind(cv.heightOfPlane, "CVPixelBufferGetHeightOfPlane");
    bind(cv.width, "CVPixelBufferGetWidth");
    bind(cv.height, "CVPixelBufferGetHeight");
  });
  return cv;
}

}  // namespace

// Copies row by row into the shared buffer when there is one, since source stride and pitch may
// differ; otherwise uploads the whole plane at once.
void plane::fill(std::span<const uint8_t> src, size_t stride) {
  if (buf) {
    for (uint64_t row = 0; row < h; row++) {
      size_t at = size_t(row * pitch), from = size_t(row) * stride;
      // Comparing from with the size first keeps the subtraction from wrapping. At width 1921 and
      // pitch 2048, row 5 is read at 9605 and written at 10240. A row that does not fit ends the
      // copy, and the rows after it keep their old bytes.
      if (at + n > memLen || from > src.size() || src.size() - from < n) break;
      if (mem + at != src.data() + from) std::memcpy(mem + at, src.data() + from, n);
    }
    return;
  }
  if (!src.empty()) replaceRegion(tex, {0, 0, 0, w, h, 1}, 0, src.data(), stride);
}

// Returns a plane and whether it was made. On success the caller owns tex and buf, with buf null
// when memory is not unified; on failure nothing is left to release.
std::pair<plane, bool> Renderer::newPlaneTexture(uint64_t w, uint64_t h, uint64_t format, uint64_t bpp) {
  plane p;
  p.w = w;
  p.h = h;
  p.n = w * bpp;
  // The mask keeps the low byte, where the BOOL answer lies; the rest of the returned word need
  // not be zero.
  if (respondsTo(device_, "hasUnifiedMemory") && (send(device_, "hasUnifiedMemory") & 0xff)) {
    uint64_t align = send(device_, "minimumLinearTextureAlignmentForPixelFormat:", format);
    // Keeps the division below away from zero.
    if (align < 1) align = 256;
    // Rounds the row up to the alignment: 1921 bytes at 256 give (1921 + 255) / 256 = 8 steps, so
    // 2048.
    p.pitch = (p.n + align - 1) / align * align;
    p.buf = reinterpret_cast<id>(send(device_, "newBufferWithLength:options:", h * p.pitch, 0));
    if (!p.buf) return {plane{}, false};
    p.mem = reinterpret_cast<uint8_t*>(send(p.buf, "contents"));
    p.memLen = size_t(h * p.pitch);
    id desc = reinterpret_cast<id>(send(cls("MTLTextureDescriptor"),
                                        "texture2DDescriptorWithPixelFormat:width:height:mipmapped:", format, w, h, 0));
    // Without a descriptor tex stays null, and the check after the branches releases the buffer.
    if (desc) {
      send(desc, "setUsage:", 1);
      send(desc, "setStorageMode:", 0);
      p.tex = reinterpret_cast<id>(send(p.buf, "newTextureWithDescriptor:offset:bytesPerRow:", desc, 0, p.pitch));
    }
  } else {
    p.tex = newTexture(w, h, format, 1, nullptr, 0);
  }
  if (!p.tex) {
    release(p.buf);
    return {plane{}, false};
  }
  return {p, true};
}

// Gives up what the entry holds but leaves it in images_; the callers here erase it straight
// after.
void Renderer::dropTexture(texture& t) {
  if (t.cv[0] || t.cv[1]) {
    // A frame in flight may still sample the decoder's buffer: its textures
    // go when the slot in use has completed. tex and chroma belong to them.
    for (const void*& c : t.cv)
      if (c) video_.held[size_t(inUse_)].push_back(c), c = nullptr;
    t.tex = t.chroma = nullptr;
    return;
  }
  // The planes' textures are tex and chroma themselves: released once.
  for (auto& p : t.planes) {
    if (p.tex == t.tex || p.tex == t.chroma) p.tex = nullptr;
    release(p.tex);
    release(p.buf);
    p = plane{};
  }
  release(t.tex);
  release(t.chroma);
}

// Returns the entry's main texture as a handle, or 0 when there is nothing to draw.
Texture Renderer::surfaceTexture(const std::shared_ptr<scene::Image>& img) {
  const scene::Surface& s = *img->Surface;
  auto it = images_.find(img->ID());
  // An entry made from plain pixels has no chroma, so it is no match for an NV12 surface even at
  // the same version and size.
  if (it != images_.end() && it->second.ver == img->Version() && it->second.w == uint64_t(img->W) &&
      it->second.h == uint64_t(img->H) && (it->second.chroma || s.Format != scene::SurfaceFormat::NV12)) {
    it->second.lastFrame = frame_;
    return reinterpret_cast<Texture>(it->second.tex);
  }
  // A decoder's buffer is wrapped, never copied.
  if (s.Native) {
    if (!wrapSurface(img, s)) return 0;
    texture& e = images_[img->ID()];
    e.lastFrame = frame_;
    return reinterpret_cast<Texture>(e.tex);
  }
  // Planes that do not hold what the size addresses are not read.
  if (img->W <= 0 || img->H <= 0 || img->W > kMaxSide || img->H > kMaxSide || !s.Fits(img->W, img->H)) return 0;
  // Planes are refilled in place only if the entry has copied planes of this very size; anything
  // else is dropped and built anew.
  if (it != images_.end() && (!it->second.chroma || it->second.cv[0] || it->second.w != uint64_t(img->W) ||
                              it->second.h != uint64_t(img->H) || it->second.gpu)) {
    dropTexture(it->second);
    images_.erase(it);
    it = images_.end();
  }
  if (it != images_.end()) {
    // The refill overwrites memory that frames in flight may still sample, so both slots are
    // waited for, the other one first.
    waitSlot((slot_ + 1) % 2);
    waitSlot(slot_);
  } else {
    auto [luma, ok] = newPlaneTexture(uint64_t(img->W), uint64_t(img->H), kFormatLuma, 1);
    if (!ok) return 0;
    // Chroma has half the size, rounded up: 1921 by 1081 gives 961 by 541.
    auto [chroma, ok2] = newPlaneTexture(uint64_t(img->W + 1) / 2, uint64_t(img->H + 1) / 2, kFormatChroma, 2);
    // The luma plane is not in images_ yet, so no later drop would free it.
    if (!ok2) {
      release(luma.tex);
      release(luma.buf);
      return 0;
    }
    texture e;
    e.planes = {luma, chroma};
    e.tex = luma.tex;
    e.chroma = chroma.tex;
    e.w = uint64_t(img->W);
    e.h = uint64_t(img->H);
    it = images_.emplace(img->ID(), e).first;
  }
  texture& e = it->second;
  // A negative stride would become a huge size_t, hence the clamp to 0.
  e.planes[0].fill(s.Planes[0].Pix, size_t(std::max(s.Planes[0].Stride, 0)));
  e.planes[1].fill(s.Planes[1].Pix, size_t(std::max(s.Planes[1].Stride, 0)));
  e.ver = img->Version();
  e.lastFrame = frame_;
  return reinterpret_cast<Texture>(e.tex);
}

// Makes the new textures before touching images_, so a failure leaves the old entry as it was and
// the next call tries again.
bool Renderer::wrapSurface(const std::shared_ptr<scene::Image>& img, const scene::Surface& s) {
  const coreVideo& cv = loadCoreVideo();
  if (cv.err) return false;
  if (!video_.cache && cv.cacheCreate(nullptr, nullptr, device_, nullptr, &video_.cache) != 0) {
    video_.cache = nullptr;
    return false;
  }
  const void* buf = reinterpret_cast<const void*>(s.Native);
  std::array<const void*, 2> made{};
  auto make = [&](int i, uint64_t format, size_t w, size_t h, size_t plane) {
    const void* out = nullptr;
    if (cv.textureFromImage(nullptr, video_.cache, buf, nullptr, format, w, h, plane, &out) != 0 || !out) return false;
    made[size_t(i)] = out;
    return true;
  };
  // Sizes come from the buffer, not the image. For NV12 the second plane is tried only if the
  // first was made; otherwise made[1] stays null.
  bool ok = s.Format != scene::SurfaceFormat::NV12
                ? make(0, kFormatBGRA, cv.width(buf), cv.height(buf), 0)
                : make(0, kFormatLuma, cv.widthOfPlane(buf, 0), cv.heightOfPlane(buf, 0), 0) &&
                      make(1, kFormatChroma, cv.widthOfPlane(buf, 1), cv.heightOfPlane(buf, 1), 1);
  if (!ok) {
    for (const void* c : made)
      if (c) fns().cfRelease(c);
    return false;
  }
  if (auto it = images_.find(img->ID()); it != images_.end()) {
    dropTexture(it->second);
    images_.erase(it);
  }
  texture e;
  e.cv = made;
  // The Metal texture is borrowed from the CoreVideo one, which is why e.cv must be kept alongside
  // it.
  e.tex = cv.textureOf(made[0]);
  e.chroma = made[1] ? cv.textureOf(made[1]) : nullptr;
  // The image's size is stored, as that is what surfaceTexture compares on the next call.
  e.w = uint64_t(img->W);
  e.h = uint64_t(img->H);
  e.ver = img->Version();
  images_[img->ID()] = e;
  return true;
}

// Call only when the slot's frame has completed. The flush follows the releases, so that the cache
// can let go of what they freed.
void Renderer::releaseHeld(int slot) {
  auto& list = video_.held[size_t(slot)];
  bool any = !list.empty();
  for (const void* c : list) fns().cfRelease(c);
  list.clear();
  if (any && video_.cache) loadCoreVideo().flush(video_.cache, 0);
}

// Entries still in images_ are not touched; their textures reach the lists only through
// dropTexture. A second call finds empty lists and a null cache and does nothing.
void Renderer::releaseVideo() {
  releaseHeld(0);
  releaseHeld(1);
  if (video_.cache) fns().cfRelease(video_.cache);
  video_.cache = nullptr;
}

}  // namespace ruvo::gpu::metal
