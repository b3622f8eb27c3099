/*
 * Resolves an op's paint into premultiplied float colours and blends such colours into rows of
 * pixels whose bytes run blue, green, red, alpha. newPainter prepares colours and stops, with the
 * opacity already in them, and painter::at evaluates them at a point, going through stopsAt,
 * conicT and oklabMix where the paint needs it. The float blenders quantise their result, whereas
 * blendSpan quantises the colour first and then works in integers, so the two can differ by a
 * step. The wide loops under blendSpan must follow the same rounding rule as its narrow ones.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

#include "base/cpu.h"
#include "base/math.h"
#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {

// Passed to base::FloatLanes to pick the translucent span loop. The tests set 4, 8 or 16 to force
// a width and put 0 back afterwards.
int spanLanes = 0;

painter newPainter(const Op& op, std::span<const scene::Stop> stops, float o) {
  painter p;
  p.paint = op.Paint;
  p.c1 = op.Color.Premul(o);
  p.c2 = op.Color2.Premul(o);
  p.g = op.Gradient;
  p.origin = {op.Rect.X, op.Rect.Y};
  // The lab ends are weighted by alpha because oklabMix divides by the mixed alpha. Towards a
  // fully transparent end lab2 is zero, so halfway gives 0.5 · lab1 / 0.5: the first hue stays
  // while the alpha fades.
  if (op.Paint == scene::PaintLinearOklab) {
    auto l1 = scene::Oklab(op.Color), l2 = scene::Oklab(op.Color2);
    for (int k = 0; k < 3; k++) {
      p.lab1[size_t(k)] = l1[size_t(k)] * p.c1[3];
      p.lab2[size_t(k)] = l2[size_t(k)] * p.c2[3];
    }
  }
  if (scene::HasStops(op.Paint)) {
    // nstops grows here without a check, so StopRange has to keep the range within p.stops. The
    // tests expect 32 stops from a range of 40 and none from an invalid range.
    for (const scene::Stop& st : scene::StopRange(stops, op.Stops[0], op.Stops[1])) {
      paintStop& ps = p.stops[size_t(p.nstops++)];
      float w = o * float(st.Color.A) / 255.0f;
      ps.c = {float(st.Color.R) / 255.0f * w, float(st.Color.G) / 255.0f * w,
              float(st.Color.B) / 255.0f * w, w};
      auto lab = scene::Oklab(st.Color);
      ps.lab = {lab[0] * w, lab[1] * w, lab[2] * w};
      ps.at = st.At;
    }
  }
  return p;
}

painters borderPainter(const Op& op, std::span<const scene::Stop> stops, float o) {
  painters ps;
  // With BorderPaint the op's paint belongs to the border, and the fill keeps just the flat
  // op.Color. Otherwise the paint is the fill's and hasBorder stays as it was constructed.
  if (op.BorderPaint) {
    ps.border = newPainter(op, stops, o);
    ps.hasBorder = true;
    ps.fill.c1 = op.Color.Premul(o);
  } else {
    ps.fill = newPainter(op, stops, o);
  }
  return ps;
}

// Tells whether some colour of the paint has alpha above 0, not whether a given point does. An
// empty stop range counts as invisible, in line with stopsAt returning transparent for it.
bool painter::visible() const {
  if (scene::HasStops(paint)) {
    for (int i = 0; i < nstops; i++)
      if (stops[size_t(i)].c[3] > 0) return true;
    return false;
  }
  return c1[3] > 0 || (paint != 0 && c2[3] > 0);
}

// Turns clockwise from straight up (y grows downwards), as a fraction of a circle after start,
// which is in radians. Straight right is atan2(1, 0) = π/2, so 0.25; straight up with start π/2 is
// -0.25, which the floor wraps to 0.75.
float conicT(float dx, float dy, float start) {
  float theta = float(std::atan2(double(dx), -double(dy)));
  float u = (theta - start) * 0.15915494f;
  return u - std::floor(u);
}

namespace {

// Takes lab values already multiplied by alpha and returns a premultiplied colour. The negated
// test catches a NaN alpha as well as 0 before the division. Clamping comes before the final
// multiplication, since a mix in Oklab can leave the sRGB range.
Vec4 oklabMix(const Vec3& l1, const Vec3& l2, float f, float alpha) {
  if (!(alpha > 0)) return {0, 0, 0, 0};
  Vec3 lab;
  for (int k = 0; k < 3; k++) lab[size_t(k)] = ((1 - f) * l1[size_t(k)] + f * l2[size_t(k)]) / alpha;
  Vec3 rgb = fromOklab(lab[0], lab[1], lab[2]);
  return {base::Clamp01(rgb[0]) * alpha, base::Clamp01(rgb[1]) * alpha, base::Clamp01(rgb[2]) * alpha, alpha};
}

}  // namespace

// Expects stops in ascending order of position. With stops at 0.2, 0.5 and 0.5, t = 0.35 finds i =
// 1 and f = 0.15 / 0.3 = 0.5, while t = 0.5 already returns the last stop, which makes equal
// positions a hard step.
Vec4 painter::stopsAt(float t) const {
  int n = nstops;
  if (n == 0) return {0, 0, 0, 0};
  if (t <= stops[0].at) return stops[0].c;
  if (stops[size_t(n - 1)].at <= t) return stops[size_t(n - 1)].c;
  int i = n - 1;
  for (int k = 1; k <= n - 2; k++)
    if (stops[size_t(k)].at > t) {
      i = k;
      break;
    }
  const paintStop& a = stops[size_t(i - 1)];
  const paintStop& b = stops[size_t(i)];
  float f = base::Clamp01((t - a.at) / std::max(b.at - a.at, 0.000001f));
  float alpha = (1 - f) * a.c[3] + f * b.c[3];
  if (paint == scene::PaintStops || paint == scene::PaintConic || paint == scene::PaintRadial)
    return {(1 - f) * a.c[0] + f * b.c[0], (1 - f) * a.c[1] + f * b.c[1],
            (1 - f) * a.c[2] + f * b.c[2], alpha};
  return oklabMix(a.lab, b.lab, f, alpha);
}

Vec4 painter::at(float x, float y) const {
  switch (paint) {
    case scene::PaintSolid:
      return c1;
    // g holds a direction, the stripe's width and the period. The min is the signed distance to
    // the nearest stripe, negative inside, and half a unit each side of an edge is blended. With
    // width 4 and period 10, phase 4 gives distance 0 and half coverage, phase 7 gives 3 and pure
    // c2, and phase 9.8 is already 0.2 from the next stripe.
    case scene::PaintStripes: {
      float s = (x - origin[0]) * g[0] + (y - origin[1]) * g[1];
      float phase = s - g[3] * std::floor(s / g[3]);
      float cov = base::Clamp01(0.5f - std::min(std::max(-phase, phase - g[2]), g[3] - phase));
      return {c1[0] * cov + c2[0] * (1 - cov), c1[1] * cov + c2[1] * (1 - cov),
              c1[2] * cov + c2[2] * (1 - cov), c1[3] * cov + c2[3] * (1 - cov)};
    }
    case scene::PaintStops:
    case scene::PaintStopsOklab: {
      float dx = g[2] - g[0], dy = g[3] - g[1];
      // When start and end coincide the numerator is 0, and the floor on the divisor turns 0 / 0
      // into t = 0.
      float t = ((x - g[0]) * dx + (y - g[1]) * dy) / std::max(dx * dx + dy * dy, 0.0001f);
      return stopsAt(t);
    }
    case scene::PaintConic:
    case scene::PaintConicOklab:
      return stopsAt(conicT(x - g[0], y - g[1], g[2]));
    case scene::PaintRadial:
    case scene::PaintRadialOklab: {
      float dx = x - g[0], dy = y - g[1];
      return stopsAt(std::sqrt(dx * dx + dy * dy) / std::max(g[2], 0.0001f));
    }
    default: {
      float dx = g[2] - g[0], dy = g[3] - g[1];
      float len = dx * dx + dy * dy;
      float t = 0;
      // Coinciding ends leave t at 0, hence the first colour at every point.
      if (len > 0) t = base::Clamp01(((x - g[0]) * dx + (y - g[1]) * dy) / std::max(len, 0.0001f));
      float a = (1 - t) * c1[3] + t * c2[3];
      if (paint == scene::PaintLinear)
        return {(1 - t) * c1[0] + t * c2[0], (1 - t) * c1[1] + t * c2[1],
                (1 - t) * c1[2] + t * c2[2], a};
      return oklabMix(lab1, lab2, t, a);
    }
  }
}

float toSRGB(float x) {
  if (x <= 0.0031308f) return 12.92f * x;
  return 1.055f * float(std::pow(double(std::max(x, 0.0f)), 1 / 2.4)) - 0.055f;
}

namespace {

const std::vector<float>& srgbTable() {
  static const std::vector<float> table = [] {
    // One entry more than 65536, so that srgb can read t[i + 1] for its highest index, 65535.
    std::vector<float> t(65537);
    for (size_t i = 0; i < t.size(); i++) t[i] = toSRGB(float(i) / 65536.0f);
    return t;
  }();
  return table;
}

}  // namespace

// toSRGB by linear interpolation in the table. The order of the tests guards the index: negative
// values leave by the linear branch, and 1, anything above it and NaN fail x < 1 and get the last
// entry before the cast to size_t.
float srgb(float x) {
  if (x <= 0.0031308f) return 12.92f * x;
  const std::vector<float>& t = srgbTable();
  if (!(x < 1)) return t[65536];
  float fx = 65536.0f * x;
  size_t i = size_t(fx);
  return t[i] + (t[i + 1] - t[i]) * (fx - float(i));
}

// The result is sRGB-encoded but may be negative for colours outside the gamut, so callers clamp.
// For L = 0.5 and a = b = 0 the three cubes are 0.125 and each channel is srgb(0.125), about
// 0.3886.
Vec3 fromOklab(float L, float a, float b) {
  float l_ = L + 0.3963377774f * a + 0.2158037573f * b;
  float m_ = L - 0.1055613458f * a - 0.0638541728f * b;
  float s_ = L - 0.0894841775f * a - 1.2914855480f * b;
  float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  float R = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
  float G = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
  float B = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
  return {srgb(R), srgb(G), srgb(B)};
}

float dash(const Rect& r, float x, float y, const std::array<float, 4>& w) {
  float qx = x - r.X, qy = y - r.Y;
  // Depth is measured in widths of the side, which splits a corner along the line from its outer
  // to its inner point. A side without width gets a huge depth and so loses to the others; ties go
  // to top, then right, bottom, left.
  auto in = [](float d, float width) { return width > 0 ? d / width : 1000000000.0f; };
  float dt = in(qy, w[0]), dr = in(r.W - qx, w[1]), db = in(r.H - qy, w[2]), dl = in(qx, w[3]);
  float s, length, width;
  if (dt <= dr && dt <= db && dt <= dl)
    s = qx, length = r.W, width = w[0];
  else if (dr <= db && dr <= dl)
    s = qy, length = r.H, width = w[1];
  else if (db <= dl)
    s = r.W - qx, length = r.W, width = w[2];
  else
    s = r.H - qy, length = r.H, width = w[3];
  // n dashes and n - 1 gaps of equal length, so a side starts and ends with a dash. Length 30 and
  // width 1 give floor(11 · 0.5 + 0.5) = 6 dashes and segments of 30 / 11; a short side is one
  // whole dash.
  float n = std::max(1.0f, std::floor((length / (3 * width) + 1) * 0.5f + 0.5f));
  float segment = length / (2 * n - 1);
  float k = std::floor(s / segment);
  float f = s - k * segment;
  float edge = std::min(f, segment - f);
  // Even segments are dashes, where the distance to the boundary turns negative. On the boundary
  // itself edge is 0 and the coverage 0.5.
  if (std::fmod(double(k), 2.0) == 0) edge = -edge;
  return base::Clamp01(0.5f - edge);
}

#ifndef __SSE2__
namespace {

// byteUnit[i] = i / 255 exactly as the division gives it, without dividing.
struct byteUnits {
  float v[256];
  byteUnits() {
    for (int i = 0; i < 256; i++) v[i] = float(i) / 255.0f;
  }
};
const byteUnits byteUnit;

}  // namespace
#endif


#ifndef __SSE2__
void blend(uint8_t* px, float cov, const Vec4& c) {
  float ca = cov * c[3];
  // Also leaves the pixel alone for a negative or NaN alpha.
  if (!(ca > 0)) return;
  float k = 1 - ca;
  if (k == 0) {
    // The destination's share is exactly 0: the result is the colour.
    px[0] = q(cov * c[2]);
    px[1] = q(cov * c[1]);
    px[2] = q(cov * c[0]);
    px[3] = q(ca);
    return;
  }
  const float* u = byteUnit.v;
  px[0] = q(cov * c[2] + u[px[0]] * k);
  px[1] = q(cov * c[1] + u[px[1]] * k);
  px[2] = q(cov * c[0] + u[px[2]] * k);
  px[3] = q(ca + u[px[3]] * k);
}
#endif

void blendRun(uint8_t* row, int64_t first, int64_t end, float cov, const Vec4& c) {
  float ca = cov * c[3];
  if (end <= first || !(ca > 0)) return;
  float k = 1 - ca;
  uint8_t* p = row + 4 * first;
  int64_t n = end - first;
#ifdef __SSE2__
  // _mm_set_ps takes the highest lane first, so the lanes run blue, green, red, alpha like the
  // bytes in memory.
  const __m128 s = _mm_set_ps(ca, cov * c[0], cov * c[1], cov * c[2]);
  if (k == 0) {
    uint32_t out = packQ4(s);
    for (int64_t i = 0; i < n; i++) std::memcpy(p + 4 * i, &out, 4);
    return;
  }
  const __m128 kv = _mm_set1_ps(k);
  for (int64_t i = 0; i < n; i++) {
    uint32_t out = packQ4(_mm_add_ps(s, _mm_mul_ps(units4(p + 4 * i), kv)));
    std::memcpy(p + 4 * i, &out, 4);
  }
#else
  for (int64_t i = 0; i < n; i++) blend(p + 4 * i, cov, c);
#endif
}

// a and b are the coverages of fill and border, cov that of the shape around both. Below 1 the
// border is composed over the fill first and blended once, as two partial blends would let the
// destination through between them. With a = 1, b = 0.5, cov = 0.5, opaque blue F and red B, M is
// {0.5, 0, 0.5, 1} and a clear pixel becomes 64, 0, 64, 128.
void blendFilled(uint8_t* px, float a, float b, float cov, const Vec4& F, const Vec4& B) {
  if (cov >= 1) {
    blend(px, a, F);
    blend(px, b, B);
    return;
  }
  Vec4 M;
  for (int k = 0; k < 4; k++) M[size_t(k)] = b * B[size_t(k)] + (1 - b * B[3]) * (a * F[size_t(k)]);
  blend(px, cov, M);
}

// s is not premultiplied here: each channel is weighted by its own coverage, k · w. Alpha has no
// subpixel of its own and takes the mean of the three.
void blendSubpixel(uint8_t* px, float k, const Vec3& s, const Vec3& w) {
  for (int c = 0; c < 3; c++) {
    int byte = 2 - c;  // byte 0 is blue
    float wc = k * w[size_t(c)];
    px[byte] = q(float(px[byte]) / 255.0f * (1 - wc) + s[size_t(c)] * wc);
  }
  float wa = k * (w[0] + w[1] + w[2]) / 3;
  px[3] = q(float(px[3]) / 255.0f * (1 - wa) + wa);
}

namespace {

// Thirty-two bytes at a time: each byte d becomes min(255, S + div255(d ·
// inv)) with the rounded product of blendSpan's narrower loops, in 16-bit
// lanes (the products stay below 2^16). Built as RUVO_SPAN_CLONES says.
// Returns the bytes done, a multiple of 32.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef uint8_t v32u8 __attribute__((vector_size(32)));
typedef uint16_t v32u16 __attribute__((vector_size(64)));
RUVO_SPAN_CLONES size_t blendSpanWide(uint8_t* p, size_t n, const uint8_t* pattern, uint16_t inv) {
  v32u8 pv;
  std::memcpy(&pv, pattern, sizeof pv);
  const v32u16 s = __builtin_convertvector(pv, v32u16);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    v32u8 d;
    std::memcpy(&d, p + i, sizeof d);
    v32u16 t = __builtin_convertvector(d, v32u16) * inv + 128;
    // The sum stays in 16 bits (at most 510), so it can be clamped before narrowing. For d = 255
    // and inv = 127, t is 32513, then (32513 + 127) >> 8 = 127.
    t = ((t + (t >> 8)) >> 8) + s;
    t = t < 255 ? t : 255;
    v32u8 r = __builtin_convertvector(t, v32u8);
    std::memcpy(p + i, &r, sizeof r);
  }
  return i;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// blendSpanWide for processors with AVX2 but not AVX-512: built from 16-bit
// lanes as blendSpan's 16-byte loop is (the widening and the narrowing pack
// stay within each 128-bit half, so the bytes keep their places), where the
// generic body narrows one lane at a time. The same bytes as blendSpanWide.
[[gnu::target("avx2")]] size_t blendSpan256(uint8_t* p, size_t n, const uint8_t* pattern, uint16_t inv) {
  const __m256i patv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern));
  const __m256i invv = _mm256_set1_epi16(int16_t(inv)), half = _mm256_set1_epi16(128);
  const __m256i zero = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), invv), half);
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), invv), half);
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_adds_epu8(_mm256_packus_epi16(lo, hi), patv));
  }
  return i;
}
#endif

// The bytes of blendSpan's wide loop done, by the widest body the processor
// (or spanLanes) allows.
size_t blendSpanWidest(uint8_t* p, size_t n, const uint8_t* pattern, uint16_t inv) {
  [[maybe_unused]] const int lanes = base::FloatLanes(spanLanes);
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  // Below 8 lanes nothing is done here and 0 sends the whole span to blendSpan's narrower loops.
  if (lanes >= 16) return blendSpanWide(p, n, pattern, inv);
  if (lanes >= 8) return blendSpan256(p, n, pattern, inv);
  return 0;
#else
  return blendSpanWide(p, n, pattern, inv);
#endif
}

// Fills the whole 32-byte blocks of p[0, n) with the pattern; returns the
// bytes done.
RUVO_SPAN_CLONES size_t fillSpanWide(uint8_t* p, size_t n, const uint8_t* pattern) {
  v32u8 pv;
  std::memcpy(&pv, pattern, sizeof pv);
  size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    std::memcpy(p + i, &pv, sizeof pv);
    std::memcpy(p + i + 32, &pv, sizeof pv);
    std::memcpy(p + i + 64, &pv, sizeof pv);
    std::memcpy(p + i + 96, &pv, sizeof pv);
  }
  for (; i + 32 <= n; i += 32) std::memcpy(p + i, &pv, sizeof pv);
  return i;
}

}  // namespace

void blendSpan(uint8_t* row, int64_t first, int64_t end, float cov, const Vec4& c) {
  if (end <= first || !(c[3] * cov > 0)) return;
  float ca = c[3] * cov;
  // Alpha from about 0.998 up rounds to 255 and is stored as opaque: 0.999 gives 255.245, hence
  // 255. The test for 1 keeps the cast within a byte's range.
  uint8_t A = ca >= 1 ? 255 : uint8_t(255.0f * ca + 0.5f);
  const uint8_t S[4] = {q(c[2] * cov), q(c[1] * cov), q(c[0] * cov), A};
  uint8_t* p = row + 4 * first;
  size_t n = size_t(end - first) * 4;
  if (A == 255) {
    // Stores of the pixel repeated, without reading the row back.
    uint8_t pat[32];
    for (int k = 0; k < 32; k += 4) std::memcpy(pat + k, S, 4);
    // The count is a multiple of 32, so the remaining stores start on a pixel boundary.
    size_t i = fillSpanWide(p, n, pat);
    for (; i < n; i += 4) std::memcpy(p + i, S, 4);
    return;
  }
  // Each byte d becomes min(255, S + div255(d · (255 − A))), two channels at
  // a time in 32-bit lanes: 0x00ff00ff masks keep the 16-bit products apart.
  const uint32_t inv = 255 - A;
  uint32_t src;
  std::memcpy(&src, S, 4);
  const uint32_t srb = src & 0x00ff00ffu, sag = (src >> 8) & 0x00ff00ffu;
  auto mulDiv = [inv](uint32_t x) {
    uint32_t t = x * inv + 0x00800080u;
    return ((t + ((t >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  };
  auto addSat = [](uint32_t x, uint32_t y) {
    uint32_t t = x + y;
    // A lane that overflowed has its carry in bit 8, and 0x100 - 1 fills it with ones: 200 + 100 =
    // 0x12c becomes 0xff. Without a carry just bit 8 is set, and the mask drops it.
    t |= 0x10000100u - ((t >> 8) & 0x00ff00ffu);
    return t & 0x00ff00ffu;
  };
  uint8_t pat[32];
  for (int k = 0; k < 32; k += 4) std::memcpy(pat + k, S, 4);
  // The loops run from wide to narrow and share i. Each advances by whole pixels, which keeps the
  // pattern's channels in step with the row.
  size_t i = blendSpanWidest(p, n, pat, uint16_t(inv));
#ifdef __SSE2__
  {
    // Sixteen bytes at a time in 16-bit lanes: the same rounded product and
    // the same saturating sum as below.
    const __m128i patv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pat));
    const __m128i invv = _mm_set1_epi16(int16_t(inv)), half = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    auto mul = [&](__m128i x) {
      __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, invv), half);
      return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    for (; i + 16 <= n; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i lo = mul(_mm_unpacklo_epi8(v, zero)), hi = mul(_mm_unpackhi_epi8(v, zero));
      __m128i r = _mm_adds_epu8(_mm_packus_epi16(lo, hi), patv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), r);
    }
  }
#endif
  for (; i < n; i += 4) {
    uint32_t d;
    std::memcpy(&d, p + i, 4);
    uint32_t rb = addSat(mulDiv(d & 0x00ff00ffu), srb);
    uint32_t ag = addSat(mulDiv((d >> 8) & 0x00ff00ffu), sag);
    d = rb | (ag << 8);
    std::memcpy(p + i, &d, 4);
  }
}

}  // namespace ruvo::raster
