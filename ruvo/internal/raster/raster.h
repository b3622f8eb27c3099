// The software renderer's pixel buffers: 8-bit premultiplied blue, green,
// red, alpha, rows from top to bottom.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

}  // namespace ruvo::raster
