#include "ruvo/internal/vec/raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The hot loops are built twice on x86-64: for the baseline and for CPUs
// with FMA and SSE4.1 rounding, chosen at load time. Fused multiply-add and
// floor/ceil/trunc are exact operations, so both builds give identical bytes;
// the baseline one merely calls the C library for them. ThreadSanitizer
// builds have the baseline only: their choosers would run instrumented at
// load time, before the sanitizer's runtime is up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define RUVO_VEC_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define RUVO_VEC_HOT
#endif

namespace ruvo::vec {

void Rasterizer::Reset(int64_t w, int64_t h) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  int64_t n = 0;
  if (__builtin_mul_overflow(w, h, &n) || static_cast<uint64_t>(n) > acc_.max_size()) {
    w = 0;
    h = 0;
    n = 0;
  }
  w_ = w;
  h_ = h;
  if (acc_.capacity() < static_cast<size_t>(n)) {
    std::vector<float>().swap(acc_);
    acc_.resize(static_cast<size_t>(n));
  } else {
    acc_.resize(static_cast<size_t>(n));
    std::fill(acc_.begin(), acc_.end(), 0.0f);
  }
  open_ = false;
}

void Rasterizer::MoveTo(float x, float y) {
  if (open_) {
    LineTo(firstX_, firstY_);
    open_ = false;
  }
  firstX_ = penX_ = x;
  firstY_ = penY_ = y;
  open_ = true;
}

void Rasterizer::ClosePath() {
  if (open_) {
    LineTo(firstX_, firstY_);
    open_ = false;
  }
}

// deposit adds v to a cell of the row: a column
// left of the mask (-1) deposits into column 0, one at or right of w is skipped.
inline void Rasterizer::deposit(int64_t row, int64_t col, float v) {
  if (col >= w_) return;
  if (col < 0) col = 0;
  float& c = acc_[static_cast<size_t>(row * w_ + col)];
  c += v;
}

// depositMul adds the product d*k to a cell with one rounding (fused).
inline void Rasterizer::depositMul(int64_t row, int64_t col, float d, float k) {
  if (col >= w_) return;
  if (col < 0) col = 0;
  float& c = acc_[static_cast<size_t>(row * w_ + col)];
  c = std::fmaf(d, k, c);
}

namespace {

// colOf converts a float column position to an index clamped to [-1, limit];
// -1 stands for any column left of the mask and limit for any at or beyond it.
inline int64_t colOf(float c, int64_t limit) {
  if (c < 0.0f) return -1;
  if (c >= static_cast<float>(limit)) return limit;
  return static_cast<int64_t>(c);
}

inline bool finite(float v) { return std::isfinite(v); }

}  // namespace

RUVO_VEC_HOT void Rasterizer::LineTo(float bx, float by) {
  const float ax = penX_, ay = penY_;
  penX_ = bx;
  penY_ = by;
  if (!finite(ax) || !finite(ay) || !finite(bx) || !finite(by)) return;

  float d0, x0, y0, x1, y1;
  if (by < ay) {
    d0 = -1.0f;
    x0 = bx, y0 = by, x1 = ax, y1 = ay;
  } else {
    d0 = 1.0f;
    x0 = ax, y0 = ay, x1 = bx, y1 = by;
  }
  const float hf = static_cast<float>(h_);
  if (!(y1 - y0 > 0.0f) || y1 <= 0.0f || y0 >= hf) return;
  const float dxdy = (x1 - x0) / (y1 - y0);
  // A slope that overflows belongs to a segment either too flat to carry
  // area or spanning more than the float range; neither is drawable.
  if (!finite(dxdy)) return;

  int64_t row;
  float ystart, x;
  if (std::floor(y0) < 0.0f) {
    row = 0;
    ystart = 0.0f;
    x = std::fmaf(dxdy, 0.0f - y0, x0);
  } else {
    row = static_cast<int64_t>(std::floor(y0));
    ystart = y0;
    x = x0;
  }
  const double cy = std::ceil(static_cast<double>(y1));
  const int64_t last = (cy >= static_cast<double>(h_) ? h_ : static_cast<int64_t>(cy)) - 1;
  const int64_t w = w_;

  for (int64_t r = row; r <= last; r++) {
    const float rf = static_cast<float>(r);
    const float dy = std::min(rf + 1.0f, y1) - std::max(rf, ystart);
    const float xNext = std::fmaf(dxdy, dy, x);
    const float d = d0 * dy;
    const float xa = std::min(x, xNext), xb = std::max(x, xNext);
    const float ia = std::floor(xa), ib = std::ceil(xb);
    if (ib <= ia + 1.0f) {
      const float m = std::fmaf(0.5f, x + xNext, -ia);
      deposit(r, colOf(ia, w), std::fmaf(-d, m, d));
      depositMul(r, colOf(ia + 1.0f, w), d, m);
    } else {
      const float s = 1.0f / (xb - xa);
      const float fa = xa - ia;
      const float fb = 1.0f + (xb - ib);
      const float a0 = (1.0f - fa) * (0.5f * s * (1.0f - fa));
      const float am = fb * (0.5f * s * fb);
      depositMul(r, colOf(ia, w), d, a0);
      if (ib == ia + 2.0f) {
        depositMul(r, colOf(ia + 1.0f, w), d, 1.0f - a0 - am);
      } else {
        const float a1 = (1.5f - fa) * s;
        depositMul(r, colOf(ia + 1.0f, w), d, a1 - a0);
        const float ds = d * s;
        // Columns ia+2 .. ib-2 each take d*s. Those left of the mask all
        // land in column 0, those right of it are skipped, so the loop only
        // visits columns inside the mask whatever the segment's extent.
        const float lo = ia + 2.0f, hi = ib - 2.0f;
        if (lo < 0.0f && w > 0) {
          const double negHi = std::min(static_cast<double>(hi), -1.0);
          const double count = negHi - static_cast<double>(lo) + 1.0;
          if (count > 0) {
            if (count <= 4096) {
              for (int64_t k = 0; k < static_cast<int64_t>(count); k++) depositMul(r, 0, d, s);
            } else {
              deposit(r, 0, static_cast<float>(static_cast<double>(ds) * count));
            }
          }
        }
        const int64_t from = std::max<int64_t>(colOf(lo, w), 0);
        const int64_t to = std::min<int64_t>(colOf(hi, w), w - 1);
        if (hi >= 0.0f) {
          float* cells = acc_.data() + r * w;
          for (int64_t c = from; c <= to; c++) cells[c] = std::fmaf(d, s, cells[c]);
        }
        const float a2 = std::fmaf(s, ib - ia - 3.0f, a1);
        depositMul(r, colOf(ib - 1.0f, w), d, 1.0f - a2 - am);
      }
      depositMul(r, colOf(ib, w), d, am);
    }
    x = xNext;
  }
}

void Rasterizer::QuadTo(float x1, float y1, float x, float y) {
  const float x0 = penX_, y0 = penY_;
  const float ddx = x0 - 2.0f * x1 + x, ddy = y0 - 2.0f * y1 + y;
  const float sq = std::fmaf(ddx, ddx, ddy * ddy);
  double n = std::ceil(std::sqrt(2.0 * std::sqrt(static_cast<double>(sq))));
  if (!(n > 1.0)) n = 1.0;
  if (n > 100.0) n = 100.0;
  const int steps = static_cast<int>(n);
  for (int i = 1; i < steps; i++) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    const float u = 1.0f - t;
    const float px = std::fmaf(t * t, x, std::fmaf(2.0f * u * t, x1, u * u * x0));
    const float py = std::fmaf(t * t, y, std::fmaf(2.0f * u * t, y1, u * u * y0));
    LineTo(px, py);
  }
  LineTo(x, y);
}

void Rasterizer::CubeTo(float x1, float y1, float x2, float y2, float x, float y) {
  const float x0 = penX_, y0 = penY_;
  const float d0x = x0 - 2.0f * x1 + x2, d0y = y0 - 2.0f * y1 + y2;
  const float d1x = x1 - 2.0f * x2 + x, d1y = y1 - 2.0f * y2 + y;
  const float q0 = std::fmaf(d0x, d0x, d0y * d0y);
  const float q1 = std::fmaf(d1x, d1x, d1y * d1y);
  const float q = std::max(q0, q1);
  double n = std::ceil(std::sqrt(3.0 * std::sqrt(static_cast<double>(q))));
  if (!(n > 1.0)) n = 1.0;
  if (n > 100.0) n = 100.0;
  const int steps = static_cast<int>(n);
  for (int i = 1; i < steps; i++) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    const float u = 1.0f - t;
    const float b0 = u * u * u, b1 = 3.0f * u * u * t, b2 = 3.0f * u * t * t, b3 = t * t * t;
    const float px = std::fmaf(b3, x, std::fmaf(b2, x2, std::fmaf(b1, x1, b0 * x0)));
    const float py = std::fmaf(b3, y, std::fmaf(b2, y2, std::fmaf(b1, y1, b0 * y0)));
    LineTo(px, py);
  }
  LineTo(x, y);
}

bool Rasterizer::Mask(std::span<uint8_t> dst, int64_t stride) { return output(dst, stride, false); }

bool Rasterizer::MaskEvenOdd(std::span<uint8_t> dst, int64_t stride) {
  return output(dst, stride, true);
}

RUVO_VEC_HOT bool Rasterizer::output(std::span<uint8_t> dst, int64_t stride, bool evenOdd) {
  ClosePath();
  if (w_ == 0 || h_ == 0) return true;
  int64_t need = 0;
  if (stride < w_ || __builtin_mul_overflow(h_ - 1, stride, &need) ||
      __builtin_add_overflow(need, w_, &need) || static_cast<uint64_t>(need) > dst.size()) {
    return false;
  }
  for (int64_t y = 0; y < h_; y++) {
    const float* row = acc_.data() + y * w_;
    uint8_t* out = dst.data() + y * stride;
    float sum = 0.0f;
    for (int64_t x = 0; x < w_; x++) {
      sum += row[x];
      float v = std::fabs(sum);
      if (evenOdd) {
        v = std::fmaf(-2.0f, std::trunc(0.5f * v), v);
        if (v > 1.0f) v = 2.0f - v;
      } else {
        v = std::min(v, 1.0f);
      }
      const float b = std::trunc(std::fmaf(255.0f, v, 0.5f));
      out[x] = b >= 255.0f ? 255 : (b > 0.0f ? static_cast<uint8_t>(b) : 0);
    }
  }
  return true;
}

}  // namespace ruvo::vec
