// Glyph runs: compositing atlas cells into the band with the frame's text
// contrast and gamma correction.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

#include "base/cpu.h"
#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {

int64_t glyphPos(float v) { return scene::ClampToInt(std::round(double(v))); }

namespace {

// Whether an atlas holds all of its W × H pixels of bpp bytes.
bool atlasOK(const scene::Atlas& a, int bpp) {
  return a.W > 0 && a.H > 0 && a.BPP >= bpp && a.BPP <= 4 &&
         a.Pix.size() >= size_t(a.W) * size_t(a.H) * size_t(a.BPP);
}

bool gradientPaint(uint8_t p) {
  return p == scene::PaintLinear || p == scene::PaintLinearOklab || scene::HasStops(p);
}

Vec3 straight(const Vec4& c) {
  if (!(c[3] > 0)) return {0, 0, 0};
  return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
}

}  // namespace

Vec4 atlasSample(const scene::Atlas& a, int64_t left, int64_t top, int64_t width, int64_t height,
                 float x, float y) {
  Vec4 out{0, 0, 0, 0};
  if (width <= 0 || height <= 0 || a.BPP < 1 || a.BPP > 4 || a.W <= 0 || a.H <= 0 ||
      a.Pix.size() < size_t(a.W) * size_t(a.H) * size_t(a.BPP))
    return out;
  float xs = x - 0.5f, ys = y - 0.5f;
  double fx0 = std::floor(double(xs)), fy0 = std::floor(double(ys));
  float fx = xs - float(fx0), fy = ys - float(fy0);
  if (!std::isfinite(fx)) fx = 0;
  if (!std::isfinite(fy)) fy = 0;
  int64_t ix = scene::ClampToInt(fx0), iy = scene::ClampToInt(fy0);
  // Taps stay inside the cell, and the cell's taps inside the atlas.
  auto col = [&](int64_t c) {
    return std::clamp<int64_t>(std::clamp<int64_t>(c, left, left + width - 1), 0, a.W - 1);
  };
  auto row = [&](int64_t r) {
    return std::clamp<int64_t>(std::clamp<int64_t>(r, top, top + height - 1), 0, a.H - 1);
  };
  const int64_t cols[4] = {col(ix), col(ix + 1), col(ix), col(ix + 1)};
  const int64_t rows[4] = {row(iy), row(iy), row(iy + 1), row(iy + 1)};
  const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  for (int c = 0; c < a.BPP; c++) {
    float s = 0;
    for (int t = 0; t < 4; t++)
      s += w[t] * (float(a.Pix[size_t(a.BPP * (cols[t] + rows[t] * a.W) + c)]) / 255.0f);
    out[size_t(c)] = s;
  }
  return out;
}

int maskLanes = 0;

namespace {

// The integer rule of one pixel under an opaque colour's mask value mv.
inline void maskPixel(uint8_t* d, uint32_t mv, const uint8_t bgr[3]) {
  if (mv == 0) return;
  if (mv == 255) {
    d[0] = bgr[0], d[1] = bgr[1], d[2] = bgr[2], d[3] = 255;
    return;
  }
  for (int k = 0; k < 3; k++) d[k] = uint8_t(div255(mv * bgr[k] + (255 - mv) * d[k]));
  d[3] = uint8_t(std::min<uint32_t>(255, mv + div255((255 - mv) * d[3])));
}

#ifdef __SSE2__
// Four pixels at a time in 16-bit lanes. Every byte takes div255(m·C +
// (255 − m)·d) with C = (B, G, R, 255): for alpha that is m + div255((255 −
// m)·d), a mask of 0 gives d back and one of 255 the colour, so the bytes
// are maskPixel's. Rows shorter than four are left to the pixel at a time.
// Returns the pixels done.
int64_t maskRow128(uint8_t* d, const uint8_t* m, int64_t n, const uint8_t bgr[3]) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
  const __m128i col = _mm_setr_epi16(bgr[0], bgr[1], bgr[2], 255, bgr[0], bgr[1], bgr[2], 255);
  const __m128i solid = _mm_packus_epi16(col, col);
  auto mix = [&](__m128i dv, __m128i mv) {
    __m128i t = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(mv, col),
                                            _mm_mullo_epi16(_mm_sub_epi16(full, mv), dv)), half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  // The four pixels at p under their mask bytes m4 (neither 0 nor all 255).
  auto block = [&](const uint8_t* p, uint32_t m4) {
    __m128i mb = _mm_cvtsi32_si128(int(m4));
    mb = _mm_unpacklo_epi8(mb, mb);
    mb = _mm_unpacklo_epi16(mb, mb);  // each mask byte four times
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i lo = mix(_mm_unpacklo_epi8(dv, zero), _mm_unpacklo_epi8(mb, zero));
    __m128i hi = mix(_mm_unpackhi_epi8(dv, zero), _mm_unpackhi_epi8(mb, zero));
    return _mm_packus_epi16(lo, hi);
  };
  // A row of four or more whose length is no multiple of four ends with
  // the block of its last four pixels, as maskRow256's ends with eight.
  if (n < 4) return 0;
  const bool overlap = n % 4 != 0;
  uint32_t mLast = 0;
  __m128i last = solid;
  if (overlap) {
    std::memcpy(&mLast, m + n - 4, 4);
    if (mLast != 0 && mLast != 0xffffffffu) last = block(d + 4 * (n - 4), mLast);
  }
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t m4;
    std::memcpy(&m4, m + i, 4);
    if (m4 == 0) continue;
    __m128i* p = reinterpret_cast<__m128i*>(d + 4 * i);
    _mm_storeu_si128(p, m4 == 0xffffffffu ? solid : block(d + 4 * i, m4));
  }
  if (overlap && mLast != 0) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * (n - 4)), last);
  return n;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
// div255(m·C + (255 − m)·d) of 16-bit lanes.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i mix256(__m256i col, __m256i dv, __m256i mv) {
  const __m256i full = _mm256_set1_epi16(255), half = _mm256_set1_epi16(128);
  __m256i t = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(mv, col), _mm256_mullo_epi16(_mm256_sub_epi16(full, mv), dv)), half);
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

// Mask bytes to 16-bit lanes, four per pixel, for maskBlock: the low
// half's pixels 0, 1 and 4, 5 (pixels 4 to 7 sit in the upper 128 bits),
// the high half's 2, 3 and 6, 7; -128 clears a byte.
struct maskSpread {
  __m256i lo, hi;
};
[[gnu::always_inline, gnu::target("avx2")]] inline maskSpread maskSpreads() {
  return {_mm256_setr_epi8(0, -128, 0, -128, 0, -128, 0, -128, 1, -128, 1, -128, 1, -128, 1, -128, 4, -128, 4, -128, 4,
                           -128, 4, -128, 5, -128, 5, -128, 5, -128, 5, -128),
          _mm256_setr_epi8(2, -128, 2, -128, 2, -128, 2, -128, 3, -128, 3, -128, 3, -128, 3, -128, 6, -128, 6, -128, 6,
                           -128, 6, -128, 7, -128, 7, -128, 7, -128, 7, -128)};
}

// maskRow128's rule of the eight pixels dv under their mask bytes m8; the
// widening and the pack stay within each 128-bit half, so the pixels keep
// their places.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i maskBlock(__m256i col, const maskSpread& sp, __m256i dv,
                                                                     uint64_t m8) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i mb = _mm256_set1_epi64x(int64_t(m8));
  __m256i lo = mix256(col, _mm256_unpacklo_epi8(dv, zero), _mm256_shuffle_epi8(mb, sp.lo));
  __m256i hi = mix256(col, _mm256_unpackhi_epi8(dv, zero), _mm256_shuffle_epi8(mb, sp.hi));
  return _mm256_packus_epi16(lo, hi);
}

// maskRow128 eight pixels at a time. A row of eight or more whose length
// is no multiple of eight ends with the block of its last eight pixels,
// worked out from their bytes before any block is stored and stored last:
// the pixels it shares with the block before take the same bytes twice
// (each pixel's depend on its own bytes and mask alone). Rows shorter than
// eight are left to the narrower bodies. Returns the pixels done.
[[gnu::target("avx2")]] int64_t maskRow256(uint8_t* d, const uint8_t* m, int64_t n, const uint8_t bgr[3]) {
  if (n < 8) return 0;
  const __m256i col = _mm256_setr_epi16(bgr[0], bgr[1], bgr[2], 255, bgr[0], bgr[1], bgr[2], 255,
                                        bgr[0], bgr[1], bgr[2], 255, bgr[0], bgr[1], bgr[2], 255);
  const __m256i solid = _mm256_packus_epi16(col, col);
  const maskSpread sp = maskSpreads();
  // The last block: 0 masks leave it as it is.
  const bool overlap = n % 8 != 0;
  uint64_t mLast = 0;
  __m256i last = solid;
  if (overlap) {
    std::memcpy(&mLast, m + n - 8, 8);
    if (mLast != 0 && mLast != ~uint64_t(0))
      last = maskBlock(col, sp, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 4 * (n - 8))), mLast);
  }
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m8;
    std::memcpy(&m8, m + i, 8);
    if (m8 == 0) continue;
    __m256i* p = reinterpret_cast<__m256i*>(d + 4 * i);
    if (m8 == ~uint64_t(0)) {
      _mm256_storeu_si256(p, solid);
      continue;
    }
    _mm256_storeu_si256(p, maskBlock(col, sp, _mm256_loadu_si256(p), m8));
  }
  if (overlap && mLast != 0) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * (n - 8)), last);
  return n;
}

// The constants of maskBlend's blocks.
struct blendConsts {
  __m256 k255, one, half, zerof, col, alpha;
  // The pair j's two coverages, each over its pixel's four lanes.
  __m256i pairs[4];
  // After the packs the pixels stand as 0, 2, 4, 6, 1, 3, 5, 7.
  __m256i order;
};

// blend() of colour col at the mask bytes m8 over 255 onto the eight
// pixels at p, as maskBlend256 says.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i blendBlock(const blendConsts& k, const uint8_t* p,
                                                                      uint64_t m8) {
  const __m256i mi = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(m8)));
  const __m256 cov = _mm256_div_ps(_mm256_cvtepi32_ps(mi), k.k255);
  __m256i r[4];
  for (int j = 0; j < 4; j++) {
    const __m256 cv = _mm256_permutevar8x32_ps(cov, k.pairs[j]);
    const __m256 w = _mm256_sub_ps(k.one, _mm256_mul_ps(cv, k.alpha));
    const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * j)));
    const __m256 u = _mm256_div_ps(_mm256_cvtepi32_ps(px), k.k255);
    __m256 t = _mm256_add_ps(_mm256_mul_ps(cv, k.col), _mm256_mul_ps(u, w));
    t = _mm256_add_ps(_mm256_mul_ps(k.k255, t), k.half);
    t = _mm256_min_ps(_mm256_max_ps(t, k.zerof), k.k255);
    r[j] = _mm256_cvttps_epi32(t);
  }
  __m256i out = _mm256_packus_epi16(_mm256_packs_epi32(r[0], r[1]), _mm256_packs_epi32(r[2], r[3]));
  return _mm256_permutevar8x32_epi32(out, k.order);
}

// blend() of a colour at each pixel's mask value over 255, eight pixels at
// a time: the same float operations in the same order, lane by lane (the
// division by 255 of the mask and of the pixel's bytes, the products, the
// sum, then q()), so the bytes are blend()'s. A mask of 0 gives q(d / 255)
// = d, so its pixel stays, as blend() leaves it; a weight 1 − ca of 0 adds
// units · 0, which leaves the sum. c's alpha must be above 0. The last
// eight pixels of a row of eight or more as maskRow256's are; shorter rows
// are left to the pixel at a time. Returns the pixels done.
[[gnu::target("avx2")]] int64_t maskBlend256(uint8_t* d, const uint8_t* m, int64_t n, const Vec4& c) {
  if (n < 8) return 0;
  const blendConsts k{_mm256_set1_ps(255.0f),
                      _mm256_set1_ps(1.0f),
                      _mm256_set1_ps(0.5f),
                      _mm256_setzero_ps(),
                      _mm256_setr_ps(c[2], c[1], c[0], c[3], c[2], c[1], c[0], c[3]),
                      _mm256_set1_ps(c[3]),
                      {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                       _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)},
                      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)};
  const bool overlap = n % 8 != 0;
  uint64_t mLast = 0;
  __m256i last = _mm256_setzero_si256();
  if (overlap) {
    std::memcpy(&mLast, m + n - 8, 8);
    if (mLast != 0) last = blendBlock(k, d + 4 * (n - 8), mLast);
  }
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m8;
    std::memcpy(&m8, m + i, 8);
    if (m8 == 0) continue;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), blendBlock(k, d + 4 * i, m8));
  }
  if (overlap && mLast != 0) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * (n - 8)), last);
  return n;
}
#endif

}  // namespace

void maskRow(uint8_t* d, const uint8_t* m, int64_t n, const uint8_t bgr[3]) {
  int64_t i = 0;
  [[maybe_unused]] const int lanes = base::FloatLanes(maskLanes);
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  if (lanes >= 8) i = maskRow256(d, m, n, bgr);
#endif
#ifdef __SSE2__
  if (lanes >= 4) i += maskRow128(d + 4 * i, m + i, n - i, bgr);
#endif
  for (; i < n; i++) maskPixel(d + 4 * i, m[i], bgr);
}

void maskBlendRow(uint8_t* d, const uint8_t* m, int64_t n, const Vec4& c) {
  int64_t i = 0;
  [[maybe_unused]] const int lanes = base::FloatLanes(maskLanes);
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  if (lanes >= 8 && c[3] > 0) i = maskBlend256(d, m, n, c);
#endif
  for (; i < n; i++)
    if (m[i] != 0) blend(d + 4 * i, float(m[i]) / 255.0f, c);
}

void renderer::glyphs(const Op& op) {
  float o = op.Opacity == 0 ? 1.0f : op.Opacity;
  std::optional<painter> pt;
  if (gradientPaint(op.Paint)) pt = newPainter(op, stops(), o);
  const scene::TextParams& tp = s->Text;
  bool gammaZero = tp.GammaRatios[0] == 0 && tp.GammaRatios[1] == 0 && tp.GammaRatios[2] == 0 &&
                   tp.GammaRatios[3] == 0;
  for (const scene::Glyph& g : s->GlyphRange(op.Start, op.End)) {
    bool color = g.Colored || g.Subpixel;
    const scene::Atlas* at = color ? s->ColorAtlas.get() : s->MaskAtlas.get();
    if (!at || !atlasOK(*at, color ? (g.Colored ? 4 : 3) : 1)) continue;
    int64_t gx = glyphPos(g.X), gy = glyphPos(g.Y);
    // The cell cut to the drawing bounds and to the pixels the atlas holds.
    int64_t left = std::max({gx, x0, gx - int64_t(g.U)});
    int64_t top = std::max({gy, y0, gy - int64_t(g.V)});
    int64_t right = std::min({gx + int64_t(g.UW), x1, gx - int64_t(g.U) + at->W});
    int64_t bottom = std::min({gy + int64_t(g.VH), y1, gy - int64_t(g.V) + at->H});
    if (left >= right || top >= bottom) continue;
    float a = float(g.Color.A) / 255.0f;
    Vec4 gc = {float(g.Color.R) / 255.0f * a, float(g.Color.G) / 255.0f * a,
               float(g.Color.B) / 255.0f * a, a};
    float qc = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    float boost = g.Thin ? 0.5f : 0.0f;
    bool needs = !(qc == 0 && boost == 0 && gammaZero);
    if (!color && !pt && !needs && g.Color.A == 255 && at->BPP == 1) {
      maskOpaque(*at, g, gx, gy, left, top, right, bottom);
      continue;
    }
    const int bpp = at->BPP;
    if (!color && !pt && !needs && bpp == 1 && maskLanes != 1) {
      // One colour through the mask: the rows' solid columns go through
      // maskBlendRow, those either side at the clip's coverage.
      for (int64_t y = top; y < bottom; y++) {
        auto [s0, s1] = clipSolid(y);
        const uint8_t* m = at->Pix.data() + size_t(int64_t(g.V) + y - gy) * size_t(at->W) +
                           size_t(int64_t(g.U) + left - gx);
        uint8_t* d = dst->Pix.data() + y * dst->Stride + 4 * left;
        const int64_t sa = std::clamp(s0, left, right), sb = std::clamp(s1, sa, right);
        auto edge = [&](int64_t from, int64_t to) {
          for (int64_t x = from; x < to; x++) {
            if (m[x - left] == 0) continue;
            float c = clipCoverage(x, y);
            if (c == 0) continue;
            blend(d + 4 * (x - left), c * (float(m[x - left]) / 255.0f), gc);
          }
        };
        edge(left, sa);
        maskBlendRow(d + 4 * (sa - left), m + (sa - left), sb - sa, gc);
        edge(sb, right);
      }
      continue;
    }
    // The glyph's straight colour, when one colour paints it.
    const Vec3 gst = straight(gc);
    for (int64_t y = top; y < bottom; y++) {
      auto [s0, s1] = clipSolid(y);
      const uint8_t* arow =
          at->Pix.data() + size_t(bpp) * (size_t(int64_t(g.V) + y - gy) * size_t(at->W));
      uint8_t* drow = dst->Pix.data() + y * dst->Stride;
      float py = float(y) + 0.5f;
      const uint8_t* p = arow + size_t(bpp) * size_t(int64_t(g.U) + left - gx);
      for (int64_t x = left; x < right; x++, p += bpp) {
        // Cells that leave the pixel as it is are passed over before the
        // clip is asked: a colour of alpha 0 blends nothing, and neither
        // does a mask of 0.
        if (g.Colored ? p[3] == 0 : g.Subpixel ? (p[0] == 0 && p[1] == 0 && p[2] == 0) : p[0] == 0) continue;
        float c = (s0 <= x && x < s1) ? 1.0f : clipCoverage(x, y);
        if (c == 0) continue;
        uint8_t* d = drow + 4 * x;
        if (g.Colored) {
          Vec4 src = {float(p[0]) / 255.0f * a, float(p[1]) / 255.0f * a, float(p[2]) / 255.0f * a,
                      float(p[3]) / 255.0f * a};
          blend(d, c, src);
          continue;
        }
        if (g.Subpixel) {
          Vec4 col = pt ? pt->at(float(x) + 0.5f, py) : gc;
          Vec3 st = pt ? straight(col) : gst;
          Vec3 k = {float(p[0]) / 255.0f, float(p[1]) / 255.0f, float(p[2]) / 255.0f};
          if (needs) k = scene::SubpixelCoverage(qc, boost, k, st, tp.GammaRatios);
          blendSubpixel(d, c * col[3], st, k);
          continue;
        }
        Vec4 col = pt ? pt->at(float(x) + 0.5f, py) : gc;
        float k = float(p[0]) / 255.0f;
        if (needs) k = scene::TextCoverage(k, qc, boost, pt ? straight(col) : gst, tp.GammaRatios);
        blend(d, c * k, col);
      }
    }
  }
}

void renderer::maskOpaque(const scene::Atlas& a, const scene::Glyph& g, int64_t gx, int64_t gy,
                          int64_t left, int64_t top, int64_t right, int64_t bottom) {
  const uint8_t bgr[3] = {g.Color.B, g.Color.G, g.Color.R};
  const Vec4 solid = {float(g.Color.R) / 255.0f, float(g.Color.G) / 255.0f,
                      float(g.Color.B) / 255.0f, 1};
  for (int64_t y = top; y < bottom; y++) {
    auto [s0, s1] = clipSolid(y);
    const uint8_t* m = a.Pix.data() + size_t(int64_t(g.V) + y - gy) * size_t(a.W) +
                       size_t(int64_t(g.U) + left - gx);
    uint8_t* d = dst->Pix.data() + y * dst->Stride + 4 * left;
    // Columns [sa, sb) lie inside every clip and take the integer rule;
    // those either side blend at the clip's coverage.
    const int64_t sa = std::clamp(s0, left, right), sb = std::clamp(s1, sa, right);
    auto edge = [&](int64_t from, int64_t to) {
      for (int64_t x = from; x < to; x++) {
        uint32_t mv = m[x - left];
        if (mv == 0) continue;
        float c = clipCoverage(x, y);
        blend(d + 4 * (x - left), c * float(mv) / 255.0f, solid);
      }
    };
    if (maskLanes == 1) {
      // The reference for tests: each pixel asks whether it is solid.
      for (int64_t x = left; x < right; x++)
        if (s0 <= x && x < s1)
          maskPixel(d + 4 * (x - left), m[x - left], bgr);
        else
          edge(x, x + 1);
      continue;
    }
    edge(left, sa);
    maskRow(d + 4 * (sa - left), m + (sa - left), sb - sa, bgr);
    edge(sb, right);
  }
}

}  // namespace ruvo::raster
