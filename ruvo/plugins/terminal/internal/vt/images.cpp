/*
 * Reads Kitty graphics state out of the terminal library through numbered queries, and supplies
 * the PNG decoder that the library calls. Image and ImageGeneration go from the terminal handle to
 * its image store, then to one image by id, then to single fields. Placements walks the same store
 * with an iterator and joins each placement to its image to get its geometry on screen. Results
 * are copied into plain structs, and a failed query turns into zeros or a not-found result, not an
 * error.
 */
#include "ruvo/plugins/terminal/internal/vt/images.h"

#include <png.h>

#include <cstring>

#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"

namespace ruvo::plugins::terminal::vt {
namespace {

// Inclusive limit for each side. It bounds the RGBA buffer at 10000 * 10000 * 4 = 400,000,000
// bytes.
constexpr int kMaxSide = 10000;

// The library writes into this record by offset, so field order and widths are part of the call.
// The caller sets size first.
struct RenderInfo {
  size_t size;
  uint32_t pixel_width, pixel_height, grid_cols, grid_rows;
  int32_t viewport_col, viewport_row;
  bool viewport_visible;
  uint32_t source_x, source_y, source_width, source_height;
};
// The bool sits at 32 and is padded to 36, where source_x starts. That puts source_height at 48,
// and the end at 52 rounds up to 56.
static_assert(sizeof(RenderInfo) == 56 && offsetof(RenderInfo, source_height) == 48);

}  // namespace

namespace detail {
// On true the buffer in out belongs to the caller, who must release it with the same allocator and
// data_len. On false out is untouched and nothing stays allocated.
bool DecodePNG(void*, const void* allocator, const uint8_t* png, size_t len, SysImage* out) {
  if (!png || len == 0) return false;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  // Only the header is parsed here, so the dimensions can be checked before any pixel memory is
  // requested.
  if (!png_image_begin_read_from_memory(&img, png, len)) return false;
  if (img.width < 1 || img.height < 1 || img.width > kMaxSide || img.height > kMaxSide) {
    png_image_free(&img);
    return false;
  }
  // libpng converts every colour type, palettes included, to straight RGBA.
  img.format = PNG_FORMAT_RGBA;
  size_t bytes = size_t(img.width) * img.height * 4;
  auto* data = call<uint8_t*>(Fn::alloc, allocator, bytes);
  if (!data) {
    png_image_free(&img);
    return false;
  }
  // This call releases libpng's state whether it succeeds or fails, so only the pixel buffer is
  // left to free. Stride 0 means tightly packed rows.
  if (!png_image_finish_read(&img, nullptr, data, 0, nullptr)) {
    call<void>(Fn::free, allocator, (void*)data, bytes);
    return false;
  }
  *out = SysImage{img.width, img.height, data, bytes};
  return true;
}
}  // namespace detail

namespace {
void* store(const Terminal& t) {
  void* s = nullptr;
  if (call<int32_t>(Fn::terminal_get, t.Handle(), int32_t(30), (void*)&s)) return nullptr;
  return s;
}
void* imageOf(void* s, uint32_t id) { return s ? call<void*>(Fn::kitty_graphics_image, s, id) : nullptr; }
template <class T>
T imageDatum(void* img, int32_t code) {
  // T must be as wide as the field behind the code, because the library writes through an untyped
  // pointer.
  T v{};
  if (call<int32_t>(Fn::kitty_graphics_image_get, img, code, (void*)&v)) return T{};
  return v;
}
}  // namespace

void Terminal::Placements(const std::function<void(const Placement&)>& visit) const {
  void* s = store(*this);
  if (!s) return;
  void* it = nullptr;
  if (call<int32_t>(Fn::kitty_graphics_placement_iterator_new, (const void*)nullptr, &it) || !it) return;
  // Attaches the new iterator to this store's placements, so it has to come before the first next
  // call.
  if (call<int32_t>(Fn::kitty_graphics_get, s, int32_t(1), (void*)&it) == 0) {
    // Only the low byte of the returned word carries the flag; the mask drops the rest.
    while (call<uintptr_t>(Fn::kitty_graphics_placement_next, it) & 0xff) {
      auto u32 = [&](int32_t code) {
        uint32_t v = 0;
        return call<int32_t>(Fn::kitty_graphics_placement_get, it, code, (void*)&v) ? 0u : v;
      };
      Placement p;
      p.ImageID = u32(1);
      p.ID = u32(2);
      bool virt = false;
      if (call<int32_t>(Fn::kitty_graphics_placement_get, it, int32_t(3), (void*)&virt) == 0) p.Virtual = virt;
      p.XOffset = int(u32(4));
      p.YOffset = int(u32(5));
      p.ParamSrcX = int(u32(6));
      p.ParamSrcY = int(u32(7));
      p.ParamSrcW = int(u32(8));
      p.ParamSrcH = int(u32(9));
      p.ParamCols = int(u32(10));
      p.ParamRows = int(u32(11));
      int32_t z = 0;
      if (call<int32_t>(Fn::kitty_graphics_placement_get, it, int32_t(12), (void*)&z) == 0) p.Z = z;
      // A placement whose image is gone is still visited, with its geometry left at zero and
      // Visible false.
      if (void* img = imageOf(s, p.ImageID)) {
        RenderInfo ri{};
        ri.size = sizeof ri;
        if (call<int32_t>(Fn::kitty_graphics_placement_render_info, it, img, h_, (void*)&ri) == 0) {
          p.Col = ri.viewport_col;
          p.Row = ri.viewport_row;
          p.Visible = ri.viewport_visible;
          p.Width = int(ri.pixel_width);
          p.Height = int(ri.pixel_height);
          p.Cols = int(ri.grid_cols);
          p.Rows = int(ri.grid_rows);
          p.SrcX = int(ri.source_x);
          p.SrcY = int(ri.source_y);
          p.SrcW = int(ri.source_width);
          p.SrcH = int(ri.source_height);
        }
      }
      // The visitor gets a reference to a loop local and must copy what it wants to keep.
      visit(p);
    }
  }
  call<void>(Fn::kitty_graphics_placement_iterator_free, it);
}

std::pair<vt::Image, bool> Terminal::Image(uint32_t id) const {
  void* img = imageOf(store(*this), id);
  if (!img) return {{}, false};
  vt::Image out;
  out.ID = id;
  out.Width = int(imageDatum<uint32_t>(img, 3));
  out.Height = int(imageDatum<uint32_t>(img, 4));
  out.Format = imageDatum<int32_t>(img, 5);
  out.Generation = imageDatum<uint64_t>(img, 9);
  const uint8_t* data = nullptr;
  // An image without pixel data counts as not found. ImageGeneration applies the same test, so the
  // two agree on which ids exist.
  if (call<int32_t>(Fn::kitty_graphics_image_get, img, int32_t(7), (void*)&data) || !data) return {{}, false};
  size_t n = imageDatum<size_t>(img, 8);
  out.Pixels.assign(reinterpret_cast<const char*>(data), n);
  return {std::move(out), true};
}

// Lets a caller compare generations without copying pixels; 0 stands for no usable image.
uint64_t Terminal::ImageGeneration(uint32_t id) const {
  void* img = imageOf(store(*this), id);
  if (!img) return 0;
  const uint8_t* data = nullptr;
  if (call<int32_t>(Fn::kitty_graphics_image_get, img, int32_t(7), (void*)&data) || !data) return 0;
  return imageDatum<uint64_t>(img, 9);
}

}  // namespace ruvo::plugins::terminal::vt
