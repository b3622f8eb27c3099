#include "internal/simplayer/frame.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nadro::simplayer {

base::Error checkFrameSize(int64_t w, int64_t h) {
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
    return base::Errorf("simplayer: frame of {}×{} pixels", w, h);
  return {};
}

std::pair<int64_t, int64_t> Frame::Size() const {
  if (RGBA) return {RGBA->Bounds.Dx(), RGBA->Bounds.Dy()};
  return {YUV.Width, YUV.Height};
}

std::unique_ptr<Frame> newFrame(int64_t w, int64_t h, bool rgba) {
  auto f = std::make_unique<Frame>();
  if (rgba) {
    ruvo::scene::Picture p;
    p.Bounds = ruvo::scene::IntRect::Of(0, 0, w, h);
    p.Format = ruvo::scene::PictureFormat::RGBA;
    p.Stride = int(4 * w);
    p.Pix.assign(size_t(4 * w * h), 0);
    f->RGBA = std::move(p);
    return f;
  }
  const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  auto& y = f->YUV;
  y.Format = ruvo::ui::YUVFormat::NV12;
  y.Width = int(w);
  y.Height = int(h);
  y.Planes[0].assign(size_t(w * h), 0);
  y.Planes[1].assign(size_t(cw * ch * 2), 0);
  y.Strides = {int(w), int(cw * 2), 0};
  y.Matrix = 1;  // BT.709
  y.FullRange = false;
  return f;
}

namespace {

// Source (sx, sy) of destination (x, y) for a w × h source turned t times.
inline void sourceOf(int t, int64_t w, int64_t h, int64_t x, int64_t y, int64_t& sx, int64_t& sy) {
  switch (t) {
    case 1: sx = y, sy = h - 1 - x; break;
    case 2: sx = w - 1 - x, sy = h - 1 - y; break;
    case 3: sx = w - 1 - y, sy = x; break;
    default: sx = x, sy = y; break;
  }
}

#if defined(__SSE2__)
// The 8 × 8 destination block at (x0, y0) of a byte plane turned a quarter
// turn (t 1 clockwise, 3 anticlockwise): eight source rows of eight bytes,
// transposed in registers. Clockwise, source row h - 1 - x0 - i holds
// destination column x0 + i; anticlockwise, source row x0 + i does, with
// the bytes of destination rows y0 + 7 … y0 from source column w - 8 - y0.
inline void transposeBlock(uint8_t* dst, int64_t dstStride, const uint8_t* src, int64_t srcStride, int64_t w,
                           int64_t h, int t, int64_t x0, int64_t y0) {
  __m128i r[8];
  for (int i = 0; i < 8; i++) {
    const uint8_t* row =
        t == 1 ? src + (h - 1 - x0 - i) * srcStride + y0 : src + (x0 + i) * srcStride + (w - 8 - y0);
    r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
  }
  const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]),
                a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1), b2 = _mm_unpacklo_epi16(a2, a3),
                b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                        _mm_unpackhi_epi32(b1, b3)};
  for (int k = 0; k < 8; k++) {
    const __m128i col = k % 2 ? _mm_srli_si128(c[k / 2], 8) : c[k / 2];
    const int64_t y = t == 1 ? y0 + k : y0 + 7 - k;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride + x0), col);
  }
}

// The same for a plane of 2-byte elements (chroma pairs): eight source rows
// of eight pairs; strides count pairs.
inline void transposeBlock2(uint8_t* dst, int64_t dstStride, const uint8_t* src, int64_t srcStride, int64_t w,
                            int64_t h, int t, int64_t x0, int64_t y0) {
  __m128i r[8];
  for (int i = 0; i < 8; i++) {
    const int64_t at = t == 1 ? (h - 1 - x0 - i) * srcStride + y0 : (x0 + i) * srcStride + (w - 8 - y0);
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at * 2));
  }
  __m128i a[8], b[8];
  for (int i = 0; i < 4; i++) {
    a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
  }
  // b[k]: columns 2k and 2k + 1 of rows 0 to 3; b[4 + k] those of rows 4 to 7.
  b[0] = _mm_unpacklo_epi32(a[0], a[2]), b[1] = _mm_unpackhi_epi32(a[0], a[2]);
  b[2] = _mm_unpacklo_epi32(a[1], a[3]), b[3] = _mm_unpackhi_epi32(a[1], a[3]);
  b[4] = _mm_unpacklo_epi32(a[4], a[6]), b[5] = _mm_unpackhi_epi32(a[4], a[6]);
  b[6] = _mm_unpacklo_epi32(a[5], a[7]), b[7] = _mm_unpackhi_epi32(a[5], a[7]);
  for (int k = 0; k < 8; k++) {
    const __m128i col = k % 2 ? _mm_unpackhi_epi64(b[k / 2], b[4 + k / 2]) : _mm_unpacklo_epi64(b[k / 2], b[4 + k / 2]);
    const int64_t y = t == 1 ? y0 + k : y0 + 7 - k;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (y * dstStride + x0) * 2), col);
  }
}
#endif

// Turns a plane of N-byte elements; strides count elements.
template <size_t N>
void rotatePlane(uint8_t* dst, int64_t dstStride, const uint8_t* src, int64_t srcStride, int64_t w, int64_t h, int t) {
  if (t == 0) {
    for (int64_t y = 0; y < h; y++) std::memcpy(dst + y * dstStride * N, src + y * srcStride * N, size_t(w) * N);
    return;
  }
  if (t == 2) {
    // A half turn reads each source row backwards into the mirrored row.
    for (int64_t y = 0; y < h; y++) {
      uint8_t* out = dst + y * dstStride * N;
      const uint8_t* in = src + ((h - 1 - y) * srcStride + (w - 1)) * N;
      for (int64_t x = 0; x < w; x++, out += N, in -= N) std::memcpy(out, in, N);
    }
    return;
  }
  // A quarter turn walks a source column for each destination row; tiles
  // keep those reads within a few cache lines.
  constexpr int64_t kTile = 64;
  const int64_t dw = h, dh = w;
  // Clockwise, destination (x, y) comes from source (y, h - 1 - x): along a
  // destination row the source moves up one row per element. Anticlockwise
  // it comes from (w - 1 - y, x) and moves down.
  const int64_t step = (t == 1 ? -srcStride : srcStride) * int64_t(N);
  auto region = [&](int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
    for (int64_t y = y0; y < y1; y++) {
      uint8_t* out = dst + (y * dstStride + x0) * N;
      const uint8_t* in = t == 1 ? src + ((h - 1 - x0) * srcStride + y) * N : src + (x0 * srcStride + (w - 1 - y)) * N;
      for (int64_t x = x0; x < x1; x++, out += N, in += step) std::memcpy(out, in, N);
    }
  };
  int64_t bw = 0, bh = 0;  // the part turned in 8 × 8 blocks
#if defined(__SSE2__)
  if constexpr (N == 1 || N == 2) {
    bw = dw / 8 * 8, bh = dh / 8 * 8;
    for (int64_t ty = 0; ty < bh; ty += kTile)
      for (int64_t tx = 0; tx < bw; tx += kTile) {
        const int64_t ey = std::min(bh, ty + kTile), ex = std::min(bw, tx + kTile);
        for (int64_t y0 = ty; y0 < ey; y0 += 8)
          for (int64_t x0 = tx; x0 < ex; x0 += 8) {
            if constexpr (N == 1) transposeBlock(dst, dstStride, src, srcStride, w, h, t, x0, y0);
            else transposeBlock2(dst, dstStride, src, srcStride, w, h, t, x0, y0);
          }
      }
    region(bw, dw, 0, dh);
    region(0, bw, bh, dh);
    return;
  }
#endif
  for (int64_t ty = 0; ty < dh; ty += kTile)
    for (int64_t tx = 0; tx < dw; tx += kTile) region(tx, std::min(dw, tx + kTile), ty, std::min(dh, ty + kTile));
  (void)bw, (void)bh;
}

}  // namespace

void rotateFrame(Frame& dst, const Frame& src, int turns) {
  const int t = ((turns % 4) + 4) % 4;
  const auto [w, h] = src.Size();
  if (src.RGBA) {
    rotatePlane<4>(dst.RGBA->Pix.data(), dst.RGBA->Stride / 4, src.RGBA->Pix.data(), src.RGBA->Stride / 4, w, h, t);
    return;
  }
  const auto& s = src.YUV;
  auto& d = dst.YUV;
  rotatePlane<1>(d.Planes[0].data(), d.Strides[0], s.Planes[0].data(), s.Strides[0], w, h, t);
  // Chroma pairs: each destination pair takes the pair under the source luma
  // point that its top-left luma point comes from.
  const int64_t cw = (int64_t(d.Width) + 1) / 2, ch = (int64_t(d.Height) + 1) / 2;
  const int64_t ss = s.Strides[1] / 2, ds = d.Strides[1] / 2;
  if (t == 0 || (w % 2 == 0 && h % 2 == 0)) {
    // With even sides the pairs turn as a plane of their own.
    rotatePlane<2>(d.Planes[1].data(), ds, s.Planes[1].data(), ss, (w + 1) / 2, (h + 1) / 2, t);
  } else {
    for (int64_t i = 0; i < ch; i++)
      for (int64_t j = 0; j < cw; j++) {
        int64_t sx, sy;
        sourceOf(t, w, h, 2 * j, 2 * i, sx, sy);
        std::memcpy(d.Planes[1].data() + (i * ds + j) * 2, s.Planes[1].data() + ((sy / 2) * ss + sx / 2) * 2, 2);
      }
  }
  d.Matrix = s.Matrix;
  d.FullRange = s.FullRange;
}

}  // namespace nadro::simplayer
