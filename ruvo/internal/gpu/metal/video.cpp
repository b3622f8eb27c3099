#include <cstring>

#include "ruvo/internal/gpu/metal/metal.h"

namespace ruvo::gpu::metal {
namespace {

constexpr uint64_t kFormatLuma = 10, kFormatChroma = 30;
constexpr int64_t kMaxSide = 16384;

}  // namespace

void plane::fill(std::span<const uint8_t> src, size_t stride) {
  if (buf) {
    for (uint64_t row = 0; row < h; row++) {
      size_t at = size_t(row * pitch), from = size_t(row) * stride;
      if (at + n > memLen || from > src.size() || src.size() - from < n) break;
      if (mem + at != src.data() + from) std::memcpy(mem + at, src.data() + from, n);
    }
    return;
  }
  if (!src.empty()) replaceRegion(tex, {0, 0, 0, w, h, 1}, 0, src.data(), stride);
}

std::pair<plane, bool> Renderer::newPlaneTexture(uint64_t w, uint64_t h, uint64_t format, uint64_t bpp) {
  plane p;
  p.w = w;
  p.h = h;
  p.n = w * bpp;
  if (respondsTo(device_, "hasUnifiedMemory") && (send(device_, "hasUnifiedMemory") & 0xff)) {
    uint64_t align = send(device_, "minimumLinearTextureAlignmentForPixelFormat:", format);
    if (align < 1) align = 256;
    p.pitch = (p.n + align - 1) / align * align;
    p.buf = reinterpret_cast<id>(send(device_, "newBufferWithLength:options:", h * p.pitch, 0));
    if (!p.buf) return {plane{}, false};
    p.mem = reinterpret_cast<uint8_t*>(send(p.buf, "contents"));
    p.memLen = size_t(h * p.pitch);
    id desc = reinterpret_cast<id>(send(cls("MTLTextureDescriptor"),
                                        "texture2DDescriptorWithPixelFormat:width:height:mipmapped:", format, w, h, 0));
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

void Renderer::dropTexture(texture& t) {
  // Textures wrapping decoder buffers are not made here, so every texture
  // is released at once.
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

Texture Renderer::surfaceTexture(const std::shared_ptr<scene::Image>& img) {
  const scene::Surface& s = *img->Surface;
  auto it = images_.find(img->ID());
  if (it != images_.end() && it->second.ver == img->Version() && it->second.w == uint64_t(img->W) &&
      it->second.h == uint64_t(img->H) && (it->second.chroma || s.Format != scene::SurfaceFormat::NV12)) {
    it->second.lastFrame = frame_;
    return reinterpret_cast<Texture>(it->second.tex);
  }
  // Decoder buffers need the system's video texture cache, which this
  // platform lacks: such frames draw nothing on the GPU.
  if (s.Native) return 0;
  // Planes that do not hold what the size addresses are not read.
  if (img->W <= 0 || img->H <= 0 || img->W > kMaxSide || img->H > kMaxSide || !s.Fits(img->W, img->H)) return 0;
  if (it != images_.end() && (!it->second.chroma || it->second.w != uint64_t(img->W) ||
                              it->second.h != uint64_t(img->H) || it->second.gpu)) {
    dropTexture(it->second);
    images_.erase(it);
    it = images_.end();
  }
  if (it != images_.end()) {
    waitSlot((slot_ + 1) % 2);
    waitSlot(slot_);
  } else {
    auto [luma, ok] = newPlaneTexture(uint64_t(img->W), uint64_t(img->H), kFormatLuma, 1);
    if (!ok) return 0;
    auto [chroma, ok2] = newPlaneTexture(uint64_t(img->W + 1) / 2, uint64_t(img->H + 1) / 2, kFormatChroma, 2);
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
  e.planes[0].fill(s.Planes[0].Pix, size_t(std::max(s.Planes[0].Stride, 0)));
  e.planes[1].fill(s.Planes[1].Pix, size_t(std::max(s.Planes[1].Stride, 0)));
  e.ver = img->Version();
  e.lastFrame = frame_;
  return reinterpret_cast<Texture>(e.tex);
}

}  // namespace ruvo::gpu::metal
