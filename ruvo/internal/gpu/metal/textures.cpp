/*
 * Keeps the Metal textures for atlases, images, canvases and gradient stops in step with their
 * sources, and frees them. Each record stores the size and version it was filled from, and
 * comparing these decides between reuse, an update in place and a new texture. Atlas and image
 * textures are written in place only after waiting for both frame slots, because the GPU may still
 * be reading them. Use stamps a record with frame_, and sweep later drops records by that stamp.
 */
#include <cstring>

#include "ruvo/internal/gpu/metal/metal.h"
#include "ruvo/internal/scene/atlas.h"

namespace ruvo::gpu::metal {
namespace {

constexpr uint64_t kFormatRGBA8 = 70, kFormatStops = 125;
constexpr uint64_t kUsageRead = 1, kUsageTarget = 5;
constexpr uint64_t kStopsWidth = 1024;
constexpr int64_t kMaxSide = 16384;

// Must pass before sizes are multiplied or cast to unsigned: it rejects zero and negative sides,
// and at 16384 x 16384 four bytes a pixel still come to only 2^30.
bool sideOK(int64_t w, int64_t h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide; }

}  // namespace

// Returns a texture the caller owns, or null on failure. With pix null the contents are undefined
// until something is written or drawn.
id Renderer::newTexture(uint64_t w, uint64_t h, uint64_t format, uint64_t usage, const void* pix,
                        uint64_t bytesPerRow) {
  id desc = reinterpret_cast<id>(send(cls("MTLTextureDescriptor"),
                                      "texture2DDescriptorWithPixelFormat:width:height:mipmapped:", format, w, h, 0));
  if (!desc) return nullptr;
  send(desc, "setUsage:", usage);
  // Only a usage with bit 4, such as kUsageTarget (5 = 4 + 1), changes the storage mode.
  if (usage & 4) send(desc, "setStorageMode:", 1);
  id t = reinterpret_cast<id>(send(device_, "newTextureWithDescriptor:", desc));
  if (!t) return nullptr;
  if (pix) replaceRegion(t, {0, 0, 0, w, h, 1}, 0, pix, bytesPerRow);
  return t;
}

// Patches the changed rectangles while generation and size still match, and otherwise builds a new
// texture from all pixels. A null atlas is not an error.
base::Error Renderer::syncAtlas(texture& t, const scene::Atlas* a, uint64_t format) {
  if (!a) return {};
  size_t bpp = size_t(std::max(a->BPP, 1));
  // An atlas whose pixels do not cover its size is not uploaded.
  if (!sideOK(a->W, a->H) || a->Pix.size() < bpp * size_t(a->W) * size_t(a->H))
    return base::Error::New("metal: cannot create an atlas texture");
  if (t.tex && t.gen == a->Generation() && t.w == uint64_t(a->W) && t.h == uint64_t(a->H)) {
    auto [rects, all] = a->Changes(t.gen, t.ver);
    if (all) rects = {scene::IntRect::Of(0, 0, a->W, a->H)};
    if (!rects.empty()) {
      // replaceRegion writes at once from the CPU, so frames in either slot must finish first. The
      // waits sit inside the test, so an unchanged atlas does not stall.
      waitSlot((slot_ + 1) % 2);
      waitSlot(slot_);
      for (const auto& r : rects) {
        // Rectangles outside the atlas are not uploaded.
        if (r.Empty() || r.Min.X < 0 || r.Min.Y < 0 || r.Max.X > a->W || r.Max.Y > a->H) continue;
        // The source is a window into the full atlas, so the row stride is the atlas's, not the
        // rectangle's. With a width of 256 and 1 byte a pixel, a corner at (10, 2) starts at byte
        // 10 + 2 * 256 = 522.
        replaceRegion(t.tex, {uint64_t(r.Min.X), uint64_t(r.Min.Y), 0, uint64_t(r.Dx()), uint64_t(r.Dy()), 1}, 0,
                      a->Pix.data() + bpp * size_t(r.Min.X + r.Min.Y * int64_t(a->W)), bpp * size_t(a->W));
      }
    }
    t.ver = a->Version();
    return {};
  }
  release(t.tex);
  t.tex = newTexture(uint64_t(a->W), uint64_t(a->H), format, kUsageRead, a->Pix.data(), bpp * size_t(a->W));
  if (!t.tex) {
    // Clearing the record makes the next call start afresh instead of matching a size that has no
    // texture.
    t = texture{};
    return base::Error::New("metal: cannot create an atlas texture");
  }
  t.w = uint64_t(a->W);
  t.h = uint64_t(a->H);
  t.gen = a->Generation();
  t.ver = a->Version();
  return {};
}

// Finds or fills the texture to sample for an image; 0 means there is nothing to draw. Sources are
// tried in order: canvas, GPU texture, surface, then plain pixels.
Texture Renderer::imageTexture(const std::shared_ptr<scene::Image>& img) {
  if (!img) return 0;
  if (img->Scene) {
    // Canvases are only looked up here; drawCanvas must have made the texture before.
    auto it = canvases_.find(img->ID());
    return it == canvases_.end() ? 0 : reinterpret_cast<Texture>(it->second.t.tex);
  }
  if (img->GPU)
    if (Texture t = gpuTexture(img)) return t;
  if (img->Surface && (img->Surface->Native ||
                       (img->Surface->Format == scene::SurfaceFormat::NV12 && !img->Surface->Planes[1].Pix.empty())))
    return surfaceTexture(img);
  auto it = images_.find(img->ID());
  // A record that came from a GPU source or has a chroma plane cannot take RGBA pixels, so it is
  // dropped and a plain one is made below.
  if (it != images_.end() && (it->second.gpu || it->second.chroma)) {
    dropTexture(it->second);
    images_.erase(it);
    it = images_.end();
  }
  if (!sideOK(img->W, img->H)) return 0;
  size_t need = size_t(img->W) * size_t(img->H) * 4;
  // Pixels() is asked for only when an upload is due, so a cached image costs no access to its
  // pixels.
  auto pixels = [&]() -> const std::vector<uint8_t>* {
    const auto& p = img->Pixels();
    // Pixels shorter than the image's size are not uploaded.
    return p.size() >= need ? &p : nullptr;
  };
  if (it != images_.end()) {
    texture& e = it->second;
    if (e.w != uint64_t(img->W) || e.h != uint64_t(img->H)) {
      if (auto* p = pixels()) {
        // The new texture is made before the old one is released, so a failure leaves the record
        // whole.
        id t = newTexture(uint64_t(img->W), uint64_t(img->H), kFormatRGBA8, kUsageRead, p->data(), 4 * uint64_t(img->W));
        if (!t) return 0;
        release(e.tex);
        e.tex = t;
        e.w = uint64_t(img->W);
        e.h = uint64_t(img->H);
        e.ver = img->Version();
        img->Uploaded();
      }
    } else if (e.ver != img->Version()) {
      if (auto* p = pixels()) {
        // As with atlases, both slots must be done before the texture is overwritten.
        waitSlot((slot_ + 1) % 2);
        waitSlot(slot_);
        replaceRegion(e.tex, {0, 0, 0, uint64_t(img->W), uint64_t(img->H), 1}, 0, p->data(), 4 * uint64_t(img->W));
        e.ver = img->Version();
        img->Uploaded();
      }
    }
    e.lastFrame = frame_;
    return reinterpret_cast<Texture>(e.tex);
  }
  auto* p = pixels();
  if (!p) return 0;
  id t = newTexture(uint64_t(img->W), uint64_t(img->H), kFormatRGBA8, kUsageRead, p->data(), 4 * uint64_t(img->W));
  if (!t) return 0;
  texture e;
  e.tex = t;
  e.w = uint64_t(img->W);
  e.h = uint64_t(img->H);
  e.ver = img->Version();
  e.lastFrame = frame_;
  images_[img->ID()] = e;
  img->Uploaded();
  return reinterpret_cast<Texture>(t);
}

// Keeps the texture an image's GPU source supplied for as long as version and size match. A result
// of 0 sends imageTexture on to the other sources.
Texture Renderer::gpuTexture(const std::shared_ptr<scene::Image>& img) {
  auto it = images_.find(img->ID());
  if (it != images_.end() && it->second.gpu && it->second.ver == img->Version() &&
      it->second.w == uint64_t(std::max(img->W, 0)) && it->second.h == uint64_t(std::max(img->H, 0))) {
    it->second.lastFrame = frame_;
    return reinterpret_cast<Texture>(it->second.tex);
  }
  uintptr_t t = img->GPU->GPUTexture(scene::GPUAPI::Metal, reinterpret_cast<uintptr_t>(device_));
  if (!t) return 0;
  texture& e = images_[img->ID()];
  dropTexture(e);
  e = texture{};
  e.tex = reinterpret_cast<id>(t);
  e.w = uint64_t(std::max(img->W, 0));
  e.h = uint64_t(std::max(img->H, 0));
  e.ver = img->Version();
  e.lastFrame = frame_;
  // Tells imageTexture not to upload pixels into this texture.
  e.gpu = true;
  return t;
}

// Draws a canvas's scene into its own texture, but only when its size or version has changed.
base::Error Renderer::drawCanvas(id cb, const std::shared_ptr<scene::Image>& img) {
  canvasTexture& c = canvases_[img->ID()];
  if (c.canvas.expired()) c.canvas = img;
  // Stamped before the early return, so that sweep keeps a transient canvas that is used but not
  // redrawn.
  c.t.lastFrame = frame_;
  if (c.t.tex && c.t.w == uint64_t(img->W) && c.t.h == uint64_t(img->H) && c.t.ver == img->Version()) return {};
  if (!sideOK(img->W, img->H)) return base::Error::New("metal: cannot create a canvas's texture");
  if (!c.t.tex || c.t.w != uint64_t(img->W) || c.t.h != uint64_t(img->H)) {
    release(c.t.tex);
    c.t.tex = newTexture(uint64_t(img->W), uint64_t(img->H), kFormat8, kUsageTarget, nullptr, 0);
    if (!c.t.tex) return base::Error::New("metal: cannot create a canvas's texture");
    c.t.w = uint64_t(img->W);
    c.t.h = uint64_t(img->H);
  }
  formatState* saved = cur_;
  // Puts cur_ back on every way out, including the error returns below.
  struct restore {
    formatState*& cur;
    formatState* saved;
    ~restore() { cur = saved; }
  } r{cur_, saved};
  cur_ = &formats_[0];
  if (!cur_->pipeline)
    if (auto err = pipes_->makePipelines(*cur_)) return err;
  scene::Scene& cs = *img->Scene;
  cs.Width = img->W;
  cs.Height = img->H;
  Builder& cb2 = c.d->b;
  const Builder& wb = ds_.b;
  // The canvas is built with the same switches as the window's builder, except Wide, which is
  // always off here.
  cb2.NoShadowSplit = wb.NoShadowSplit;
  cb2.NoRingSplit = wb.NoRingSplit;
  cb2.NoCornerSplit = wb.NoCornerSplit;
  cb2.NoClasses = wb.NoClasses;
  cb2.Classes = wb.Classes;
  cb2.GeneralClasses = wb.GeneralClasses;
  cb2.Opaque = wb.Opaque;
  cb2.NoCull = wb.NoCull;
  cb2.GeneralFill = wb.GeneralFill;
  cb2.NoClipSkip = wb.NoClipSkip;
  cb2.Wide = false;
  if (auto err = drawInto(cb, cs, c.t.tex, *c.d)) return err;
  // Set only after a successful draw, so a new version whose drawing failed is tried again.
  c.t.ver = img->Version();
  return {};
}

// Uploads the gradient stops of d into its texture for inUse_ and leaves it in stopsTex_, which
// stays null when there are none. The texture is replaced only when too low, never shrunk.
base::Error Renderer::syncStops(drawState& d) {
  stopsTex_ = nullptr;
  size_t n = d.b.Stops.size();
  auto [width, height] = d.b.StopsSize();
  if (width == 0) return {};
  uint64_t rows = uint64_t(height);
  texture& t = d.stops[inUse_];
  if (!t.tex || t.w != kStopsWidth || t.h < rows) {
    release(t.tex);
    t = texture{};
    t.tex = newTexture(kStopsWidth, rows, kFormatStops, kUsageRead, nullptr, 0);
    if (!t.tex) return base::Error::New("metal: cannot create the texture of the stops of gradients");
    t.w = kStopsWidth;
    t.h = rows;
  }
  // The upload reads whole rows, so the stops are padded with zeros and cut back to n afterwards.
  // Two rows take 1024 * 2 * 4 = 8192 floats, at 16 bytes per texel of four floats.
  d.b.Stops.resize(kStopsWidth * rows * 4, 0.0f);
  replaceRegion(t.tex, {0, 0, 0, kStopsWidth, rows, 1}, 0, d.b.Stops.data(), kStopsWidth * 16);
  d.b.Stops.resize(n);
  stopsTex_ = t.tex;
  return {};
}

void Renderer::releaseTextures() {
  release(mask_.tex);
  release(color_.tex);
  mask_ = color_ = texture{};
  // Image records go through dropTexture, not a bare release, as they may hold a supplied texture
  // or a chroma plane.
  for (auto& [k, t] : images_) dropTexture(t);
  images_.clear();
  for (auto& [k, c] : canvases_) {
    release(c.t.tex);
    c.d->release();
  }
  canvases_.clear();
  ds_.release();
  ds_.b.Classes = canSpecialize_;
  ds_.b.Opaque = true;
  for (auto& t : blurred_) release(t.tex);
  blurred_.clear();
  used_ = 0;
  for (auto& t : blurTmp_) {
    release(t.tex);
    t = texture{};
  }
  for (auto& f : formats_)
    for (auto& b : f.backdrop) release(b);
}

// Drops images unused for more than 240 frames: one last used in frame 100 goes in frame 341. It
// must run after the frame's canvases are drawn, or transient ones would lack their stamp.
void Renderer::sweep() {
  for (auto it = images_.begin(); it != images_.end();) {
    if (frame_ - it->second.lastFrame > 240) {
      dropTexture(it->second);
      it = images_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = canvases_.begin(); it != canvases_.end();) {
    auto img = it->second.canvas.lock();
    // A canvas lives as long as its image, however long it goes unused, unless it is transient;
    // then one frame without use ends it.
    if (!img || (img->Transient && it->second.t.lastFrame != frame_)) {
      release(it->second.t.tex);
      it->second.d->release();
      it = canvases_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ruvo::gpu::metal
