// Exact-area path coverage rasteriser: outlines of lines and Bézier curves
// become 8-bit anti-aliased coverage masks under the non-zero or the
// even-odd fill rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ruvo::vec {

// Rasterizer accumulates signed area per cell; a running sum along each row
// gives coverage. The zero value is an empty 0 x 0 mask with the pen at (0, 0).
// Coordinates are mask pixels, origin top-left, y downwards.
class Rasterizer {
 public:
  // Sizes the mask to w x h zeroed cells and ends any open subpath. Negative
  // sizes count as 0; a size whose cell count does not fit in memory
  // addressing gives an empty mask. Pen and first point keep their values.
  void Reset(int64_t w, int64_t h);

  void MoveTo(float x, float y);
  // Deposits the segment from the pen to (x, y). A segment with a coordinate
  // that is not finite deposits nothing (the pen still moves).
  void LineTo(float x, float y);
  void QuadTo(float x1, float y1, float x, float y);
  void CubeTo(float x1, float y1, float x2, float y2, float x, float y);
  void ClosePath();

  // Close an open subpath and write coverage to dst[y*stride + x]. The
  // destination must hold (h-1)*stride + w bytes with stride >= w; otherwise
  // nothing is written and the result is false.
  bool Mask(std::span<uint8_t> dst, int64_t stride);
  bool MaskEvenOdd(std::span<uint8_t> dst, int64_t stride);

  int64_t Width() const { return w_; }
  int64_t Height() const { return h_; }

 private:
  bool output(std::span<uint8_t> dst, int64_t stride, bool evenOdd);
  void deposit(int64_t row, int64_t col, float v);
  void depositMul(int64_t row, int64_t col, float d, float k);

  int64_t w_ = 0;
  int64_t h_ = 0;
  std::vector<float> acc_;
  float penX_ = 0, penY_ = 0;
  float firstX_ = 0, firstY_ = 0;
  bool open_ = false;
};

}  // namespace ruvo::vec
