// The software renderer's pixel buffers: 8-bit premultiplied blue, green,
// red, alpha, rows from top to bottom.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ruvo/internal/scene/differ.h"
#include "ruvo/internal/scene/scene.h"

namespace ruvo::raster {

// The target of a draw. Pix views H rows of Stride bytes; an image sized with
// Resize owns its buffer, one set up by its owner views memory it keeps.
class Image {
 public:
  int64_t W = 0, H = 0, Stride = 0;
  std::span<uint8_t> Pix;

  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&&) = default;
  Image& operator=(Image&&) = default;

  // Sets the size with Stride 4w, keeping the owned buffer (and its
  // contents) when it is large enough, else a new zeroed one.
  void Resize(int64_t w, int64_t h);
  // Views memory owned elsewhere.
  void View(int64_t w, int64_t h, int64_t stride, std::span<uint8_t> pix);
  // A packed premultiplied RGBA copy (bytes 0 and 2 of every pixel exchanged).
  std::vector<uint8_t> RGBA() const;

 private:
  std::vector<uint8_t> own_;
};

struct drawer;
struct pixels;

// The software renderer of one window: keeps the frame, the comparison with
// the last scene and the worker states between frames. One thread at a time.
class Renderer {
 public:
  // The frame: a view of the renderer's own pixel memory.
  raster::Image Image;

  Renderer();
  ~Renderer();
  Renderer(Renderer&&) noexcept;
  Renderer& operator=(Renderer&&) noexcept;

  // Brings Image up to date with the scene and returns the redrawn
  // rectangles; the list stays valid until the next call.
  const std::vector<scene::IntRect>& Render(const scene::Scene& s);
  // Draws the frames from the next Render on into memory owned elsewhere
  // (rows stride bytes apart; the caller keeps it until the next call or
  // Release), or, given no memory, into the renderer's own. kept says that
  // the memory holds the last frame drawn into it; the first frame drawn
  // into other memory, or into memory not kept, is drawn whole, as is one
  // the memory is too small for (that one into the renderer's own).
  void DrawInto(std::span<uint8_t> mem, int64_t stride, bool kept);
  // Whether every pixel the last Render drew (those of the rectangles it
  // returned) has alpha 255.
  bool Opaque() const;
  // Frees the pixel memory and returns to the state of a new Renderer.
  void Release();
  // The next Render redraws the whole frame.
  void Invalidate();
  // Limits the worker count of this renderer's band runs (0: the number of
  // usable processors). Benchmarks and tests compare worker counts with it.
  void SetProcessors(int n);
  // Work counters of this renderer's frames so far, for tests: backdrops
  // blurred from the frame's pixels, and rows of outer shadows whose blur
  // was worked out (not taken from a kept mask).
  int64_t BackdropReads() const;
  int64_t ShadowRows() const;

 private:
  bool whole(const scene::Scene& s);
  void resize(int64_t w, int64_t h);

  std::unique_ptr<pixels> mem_;
  // The memory lent by DrawInto, empty for the renderer's own; fresh_: the
  // next frame is drawn whole, the frame memory holding anything.
  std::span<uint8_t> lent_;
  int64_t lentStride_ = 0;
  bool fresh_ = false;
  bool opaque_ = false;
  std::unique_ptr<drawer> d_;
  scene::Differ diff_;
  std::vector<scene::IntRect> damage_;
  // Where the ops differ from last frame's (the damage before backdrops).
  std::vector<scene::IntRect> opsDamage_;
  int procs_ = 0;
};

// Draws the whole scene once into img, whose W, H, Stride and Pix the
// caller has set.
void Render(Image& img, const scene::Scene& s);

// Renders a clip stack over the frame rectangle [min, max) into an alpha
// mask image (0, 0, 0, A per pixel), reusing img when given.
std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> img,
                                       std::span<const scene::ClipShape> clips,
                                       scene::IntPoint min, scene::IntPoint max);

}  // namespace ruvo::raster
