// Public functions of transforms, direction, grid, clips, masks and scrolling,
// and the pictures image and icon elements show.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ruvo/scene_types.h"
#include "ruvo/ui/color.h"

namespace ruvo::scene {
struct Image;
struct Surface;
}  // namespace ruvo::scene
namespace ruvo::svg {
class Doc;
}  // namespace ruvo::svg

namespace ruvo::ui {

// What an image element can show: a Bitmap, an SVG, or a source of frames.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
};

// A source of frames rendered elsewhere (a video, an external surface).
class Frames {
 public:
  virtual ~Frames() = default;
  // The current frame, or null; wake is called when a new frame is ready.
  virtual std::shared_ptr<scene::Image> Frame(const void* owner, std::function<void()> wake) = 0;
  // Width and height in points.
  virtual std::pair<float, float> Size() const = 0;
};

// A video frame in YUV: two planes (luma, then Cb Cr pairs at half
// resolution both ways; NV12) or three (luma, Cb, Cr, the chroma at half
// resolution both ways).
enum class YUVFormat : uint8_t { NV12 = 0, ThreePlanes = 1 };
struct YUVImage {
  YUVFormat Format = YUVFormat::NV12;
  int Width = 0, Height = 0;  // of the luma plane
  std::array<std::vector<uint8_t>, 3> Planes;
  std::array<int, 3> Strides{};
  uint8_t Matrix = 0;  // 0 BT.601, 1 BT.709, 2 BT.2020
  bool FullRange = false;
};

// A raster image over a scene image.
class Bitmap : public ImageSource {
 public:
  std::shared_ptr<scene::Image> img;
  int w = 0, h = 0;
  bool pixelated = false;

  std::pair<int, int> Size() const { return {w, h}; }
  // Draws with nearest-neighbour sampling.
  Bitmap& Pixelated() {
    pixelated = true;
    return *this;
  }

  // Replaces the pixels with a new frame: in place (same id, a new version)
  // when the size is unchanged, else as a new base; mip levels are made
  // again when next used. A canvas's bitmap is left alone.
  void Update(const scene::Picture& frame);
  // Shows a YUV frame; the renderers convert it. A frame whose planes do
  // not hold its size stops the program.
  void UpdateYUV(const YUVImage& frame);
  // Gives up the CPU pixels: the renderers get them back through the
  // image's Restore when they need them. Only a bitmap that can make its
  // pixels again (decoded data, or a picture the caller still holds) lets
  // them go.
  void ReleasePixels();
  bool Released() const { return released; }

  // Halved copies of the base (level i halved i + 1 times); the first
  // `fresh` are up to date with it.
  mutable std::vector<std::shared_ptr<scene::Image>> levels;
  mutable int fresh = 0;
  // The mip level to draw at s source pixels per device pixel.
  std::shared_ptr<scene::Image> smaller(float s) const;

  // Makes the base image again (decoded data, or after a release).
  std::function<base::Result<std::shared_ptr<scene::Image>>()> remake;
  // The caller's picture while the caller still holds it.
  std::function<std::shared_ptr<const scene::Picture>()> source;

 private:
  friend std::shared_ptr<Bitmap> NewBitmap(std::shared_ptr<const scene::Picture> picture);
  bool released = false;
  // What a surface frame's pixels are converted into, reused frame to frame.
  std::shared_ptr<std::vector<uint8_t>> videoPix = std::make_shared<std::vector<uint8_t>>();
  std::vector<uint8_t> chroma;  // three-plane chroma, interleaved

  void showPicture(std::shared_ptr<scene::Surface> surface, int width, int height,
                   std::function<std::vector<uint8_t>(std::vector<uint8_t>)> restore);
  void releaseHooks(const std::shared_ptr<scene::Image>& level, int halvings) const;
  void takeBack();
};

// A bitmap showing the image's pixels (shared, not copied); null for a null
// image.
std::shared_ptr<Bitmap> NewBitmap(std::shared_ptr<scene::Image> img);
// A bitmap of the picture's pixels (converted), keeping only a weak
// reference to the picture; null for a null picture.
std::shared_ptr<Bitmap> NewBitmap(std::shared_ptr<const scene::Picture> picture);

// A parsed vector picture.
class SVG : public ImageSource {
 public:
  std::shared_ptr<const svg::Doc> doc;
  uint64_t id = 0;   // unique in the process
  float w = 0, h = 0;  // intrinsic size in points

  std::pair<float, float> Size() const { return {w, h}; }
  // A new w × h image (negative sizes count as 0) with the document drawn
  // over all of it, c (opaque black when zero) its current colour.
  std::shared_ptr<scene::Image> Image(int width, int height, Color c = {}) const;
};

// Parses an SVG document; the parser's error is returned unchanged.
base::Result<std::shared_ptr<SVG>> ParseSVG(std::string_view data);
// As ParseSVG; a failure stops with "ui: " and the error's text.
std::shared_ptr<SVG> MustParseSVG(std::string_view data);

// An icon element showing the SVG; its aspect ratio is the picture's when the
// picture has a height.
Element Icon(Context& c, std::shared_ptr<const SVG> s, Here at = Here::current());
// An image element: a Bitmap goes to its image, an SVG to its svg, any other
// source that supplies frames to its texture.
Element Image(Context& c, std::shared_ptr<ImageSource> src, Here at = Here::current());
// The natural size of an image source: a bitmap's pixels, a picture's size
// or a frame source's size; (0, 0) for anything else.
std::pair<float, float> ImageSize(const ImageSource* src);
// A focusable box, without a focus ring, that an embedded web view occupies.
Element WebView(Context& c, std::shared_ptr<platform::WebView> view, Here at = Here::current());

namespace detail {
// The out-of-line form of ScrollIntoView: the zero Element when e does not
// resolve.
Element scrollIntoView(const Element& e, std::initializer_list<ScrollIntoViewOptions> opts);
}  // namespace detail

template <class... O>
  requires(std::is_same_v<O, ScrollIntoViewOptions> && ...)
Element Element::ScrollIntoView(const O&... opts) const {
  return detail::scrollIntoView(*this, {opts...});
}

}  // namespace ruvo::ui
