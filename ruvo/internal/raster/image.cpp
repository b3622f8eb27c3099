/*
 * Lays a pixel image over its own buffer or a caller's memory, and copies either out as tightly
 * packed RGBA.
 */
#include "ruvo/internal/raster/raster.h"

#include <algorithm>

namespace ruvo::raster {

void Image::Resize(int64_t w, int64_t h) {
  w = std::max<int64_t>(w, 0);
  h = std::max<int64_t>(h, 0);
  size_t need = size_t(w) * size_t(h) * 4;
  // The buffer is not shrunk here, so a reused one still holds earlier pixels, not zeros.
  if (own_.size() < need) {
    if (own_.capacity() >= need)
      own_.resize(need);
    else
      own_ = std::vector<uint8_t>(need, 0);
  }
  W = w, H = h, Stride = 4 * w;
  Pix = std::span<uint8_t>(own_.data(), need);
}

void Image::View(int64_t w, int64_t h, int64_t stride, std::span<uint8_t> pix) {
  W = w, H = h, Stride = stride;
  Pix = pix;
}

std::vector<uint8_t> Image::RGBA() const {
  if (W <= 0 || H <= 0) return {};
  std::vector<uint8_t> out(size_t(W) * size_t(H) * 4);
  for (int64_t y = 0; y < H; y++) {
    // A row needs just 4 · W bytes, not a whole Stride; rows past the end of Pix stay zero.
    if (size_t(y * Stride + 4 * W) > Pix.size()) break;
    const uint8_t* s = Pix.data() + y * Stride;
    uint8_t* d = out.data() + y * W * 4;
    for (int64_t x = 0; x < W; x++) {
      d[4 * x] = s[4 * x + 2];
      d[4 * x + 1] = s[4 * x + 1];
      d[4 * x + 2] = s[4 * x];
      d[4 * x + 3] = s[4 * x + 3];
    }
  }
  return out;
}

}  // namespace ruvo::raster
