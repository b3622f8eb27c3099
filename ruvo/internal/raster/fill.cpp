#include <algorithm>
#include <cmath>
#include <cstring>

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

namespace {

float opacityOf(const Op& op) { return op.Opacity == 0 ? 1.0f : op.Opacity; }

// The routine's rows or columns [max(lo, ⌊a⌋), min(hi, ⌈a + len⌉)).
std::pair<int64_t, int64_t> span(int64_t lo, int64_t hi, float a, float len) {
  return {std::max(lo, scene::FloorInt(double(a))), std::min(hi, scene::CeilInt(double(a) + double(len)))};
}

}  // namespace

Vec4 borderAt(const painter* bp, scene::Color bc, float x, float y, const Vec4& premul) {
  if (!bp) return premul;
  Vec4 c = bp->at(x, y);
  // The tint (R/255·A/255, G/255·A/255, B/255·A/255, A/255), read left to right.
  float A = float(bc.A);
  return {c[0] * (float(bc.R) / 255.0f * A / 255.0f), c[1] * (float(bc.G) / 255.0f * A / 255.0f),
          c[2] * (float(bc.B) / 255.0f * A / 255.0f), c[3] * (A / 255.0f)};
}

Op pulseFill(const Op& op) {
  Op f = op;
  f.Kind = scene::KindFill;
  f.Gradient = {0, 0, 0, 0};
  if (op.Gradient[2] > 0)
    f.Opacity = opacityOf(op) * scene::PulseOpacity(op.Gradient[0] / op.Gradient[2], op.Gradient[1]);
  return f;
}

void renderer::fill(const Op& op) {
  if (!(op.Rect.W > 0) || !(op.Rect.H > 0)) return;
  float o = opacityOf(op);
  shape outer = opShape(op);
  corners.attach(outer);
  painters ps = borderPainter(op, stops(), o);
  const painter& fp = ps.fill;
  const painter* bp = ps.hasBorder ? &ps.border : nullptr;
  Vec4 bc = op.BorderColor.Premul(o);
  std::array<float, 4> w{};
  if (op.BorderColor.A != 0) w = op.Border;
  bool bordered = w[0] > 0 || w[1] > 0 || w[2] > 0 || w[3] > 0;
  shape inner = outer;
  bool innerValid = true;
  if (bordered) {
    auto radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
    auto [ir, irad] = scene::InnerRadii(op.Rect, radii, w);
    inner = newShape(ir, irad);
    corners.attach(inner);
    innerValid = ir.W > 0 && ir.H > 0;
  }
  bool visible = fp.visible();
  auto [ry0, ry1] = span(y0, y1, op.Rect.Y, op.Rect.H);
  auto [c0, c1] = span(x0, x1, op.Rect.X, op.Rect.W);
  // A linear gradient along one axis has the same colour along the other:
  // its colours are taken once per row, or once per column for the op.
  bool linear = fp.paint == scene::PaintLinear || fp.paint == scene::PaintLinearOklab ||
                fp.paint == scene::PaintStops || fp.paint == scene::PaintStopsOklab;
  bool rowConst = visible && linear && fp.g[2] - fp.g[0] == 0;
  bool colConst = visible && linear && !rowConst && fp.g[3] - fp.g[1] == 0 && c0 < c1;
  if (colConst) {
    paintRow.resize(size_t(c1 - c0));
    float cy = float(ry0) + 0.5f;
    for (int64_t x = c0; x < c1; x++) paintRow[size_t(x - c0)] = fp.at(float(x) + 0.5f, cy);
  }
  Vec4 rowColour{};
  auto colour = [&](int64_t x, float cx, float cy) -> Vec4 {
    if (rowConst) return rowColour;
    if (colConst) return paintRow[size_t(x - c0)];
    if (fp.paint == scene::PaintSolid) return fp.c1;
    return fp.at(cx, cy);
  };
  // An opaque solid border replaces a fully covered pixel that the inner
  // shape does not reach: blendFilled's second blend then has alpha 1 and
  // writes the border colour whatever the first wrote. A pixel whose centre
  // lies 1.5 or more outside the inner box (round, not continuous, corners)
  // has inner coverage exactly 0.
  bool solidBorder = bordered && !bp && !op.Dashed && bc[3] == 1;
  bool innerBox = innerValid && !inner.continuous;
  const Rect& ir = inner.r;
  auto outsideInner = [&](float c, float lo, float len) {
    return !innerValid || (innerBox && (c + 1.5f <= lo || c - 1.5f >= lo + len));
  };
  const uint8_t borderBytes[4] = {q(bc[2]), q(bc[1]), q(bc[0]), q(bc[3])};
  // A row along the top or bottom edge that the interior does not reach
  // is drawn pixel by pixel below, except where both shapes cover it alike
  // (between the corners): with one paint colour every pixel there gets the
  // same blends, run along the stretch at once. Returns the stretch drawn.
  bool flatPaint = fp.paint == scene::PaintSolid && !bp && !op.Dashed;
  auto flatStretch = [&](float cy, int64_t so, int64_t eo, int64_t lo, int64_t hi,
                         uint8_t* row) -> std::pair<int64_t, int64_t> {
    float a = 1;
    int64_t sa = so, sb = eo;
    if (so < eo) {
      sa = std::max(so, lo), sb = std::min(eo, hi);
    } else {
      std::tie(sa, sb) = flatRow(outer, cy, lo, hi, &a);
    }
    float ic = 0;
    if (bordered && innerValid && sa < sb) {
      int64_t ia, ib;
      std::tie(ia, ib) = flatRow(inner, cy, sa, sb, &ic);
      sa = ia, sb = ib;
      // Every pixel of the stretch must take the inner coverage: none may
      // lie where the opaque-border rule counts it outside the inner box.
      if (sa < sb && solidBorder && (outsideInner(float(sa) + 0.5f, ir.X, ir.W) ||
                                     outsideInner(float(sb - 1) + 0.5f, ir.X, ir.W)))
        sa = sb = 0;
    }
    if (!(sa < sb) || a == 0) return {sa, sb};
    if (solidBorder && a == 1 && ic == 0) {
      for (int64_t x = sa; x < sb; x++) std::memcpy(row + 4 * x, borderBytes, 4);
      return {sa, sb};
    }
    Vec4 F = visible ? fp.c1 : Vec4{0, 0, 0, 0};
    blendRun(row, sa, sb, a, F);
    if (bordered && a - ic > 0) blendRun(row, sa, sb, a - ic, bc);
    return {sa, sb};
  };
  laterOccluders(ry0, ry1, c0, c1);
  const bool uncover = !later.empty();
  // With one paint and border colour, the rows where both shapes' sides are
  // straight give each side pixel the same blends: they are worked out at
  // the first such row and drawn from the list in the rows after it whose
  // spans and keys are the same.
  const bool sideRows = (fp.paint == scene::PaintSolid || !visible) && !bp && !op.Dashed;
  const Vec4 sideF = visible ? fp.c1 : Vec4{0, 0, 0, 0};
  std::array<int64_t, 6> sidesKey{};
  bool sidesKept = false;
  // The coverages of a pixel outside the row's interior span, inside the
  // clip by k, [so, eo) the row's span the outer shape covers whole (the
  // border's share b before dashes).
  auto edge = [&](int64_t x, float cx, float cy, float k, int64_t so, int64_t eo) -> sidePixel {
    float a = (so <= x && x < eo) ? 1.0f : coverage(outer, cx, cy);
    if (a == 0) return {x, 0, 0, sidePixel::kNone};
    float ic = -1;  // inner coverage, once known
    if (solidBorder && k == 1 && a == 1) {
      ic = outsideInner(cx, ir.X, ir.W) ? 0.0f : coverage(inner, cx, cy);
      if (ic == 0) return {x, a, 0, sidePixel::kBorder};
    }
    if (!bordered) return {x, a, 0, sidePixel::kFill};
    if (ic < 0) ic = innerValid ? coverage(inner, cx, cy) : 0.0f;
    return {x, a, std::max(a - ic, 0.0f), sidePixel::kFilled};
  };
  for (int64_t y = ry0; y < ry1; y++) {
    if (rowConst) rowColour = fp.at(float(c0) + 0.5f, float(y) + 0.5f);
    auto [cl0, cl1] = clipSolid(y);
    auto [so, eo] = solidSpan(outer, float(y), float(y + 1));
    int64_t io = so, ie = eo;
    if (bordered) {
      if (innerValid)
        std::tie(io, ie) = solidSpan(inner, float(y), float(y + 1));
      else
        io = ie = 0;
    }
    int64_t lo = std::max({io, cl0, c0}), hi = std::min({ie, cl1, c1});
    uint8_t* row = dst->Pix.data() + y * dst->Stride;
    // An opaque colour over the interior replaces the pixels: blend gives
    // exactly the bytes blendSpan writes at alpha 255.
    bool spanned = visible && (fp.paint == 0 || (rowConst && rowColour[3] == 1));
    if (lo < hi && spanned) {
      // What a later opaque fill replaces need not be written.
      if (uncover)
        blendUncovered(y, lo, hi, 1, fp.paint == 0 ? fp.c1 : rowColour);
      else
        blendSpan(row, lo, hi, 1, fp.paint == 0 ? fp.c1 : rowColour);
    }
    float cy = float(y) + 0.5f;
    bool rowOut = solidBorder && outsideInner(cy, ir.Y, ir.H);
    int64_t fb0 = 0, fb1 = 0;
    if (rowOut) {
      fb0 = std::max({so, cl0, c0}), fb1 = std::min({eo, cl1, c1});
      blendSpan(row, fb0, fb1, 1, bc);
    } else if (flatPaint && lo >= hi) {
      std::tie(fb0, fb1) = flatStretch(cy, so, eo, std::max(cl0, c0), std::min(cl1, c1), row);
    }
    if (sideRows && !rowOut && lo < hi && cl0 <= c0 && c1 <= cl1) {
      int ko = straightRow(outer, cy, lo - 1, hi);
      int ki = bordered && innerValid ? straightRow(inner, cy, lo - 1, hi) : 3;
      if (ko >= 0 && ki >= 0) {
        // The interior span's ends stand for the inner shape's: the clip
        // does not cut the row.
        const std::array<int64_t, 6> key{so, eo, lo, hi, ko, ki};
        if (!sidesKept || key != sidesKey) {
          sidesKey = key;
          sidesKept = true;
          sides.clear();
          auto side = [&](int64_t x) {
            sidePixel e = edge(x, float(x) + 0.5f, cy, 1, so, eo);
            if (e.kind != sidePixel::kNone) sides.push_back(e);
          };
          for (int64_t x = c0; x < lo; x++) side(x);
          for (int64_t x = hi; x < c1; x++) side(x);
        }
        for (const sidePixel& e : sides) {
          uint8_t* px = row + 4 * e.x;
          if (e.kind == sidePixel::kBorder)
            std::memcpy(px, borderBytes, 4);
          else if (e.kind == sidePixel::kFill)
            blend(px, e.a, sideF);
          else
            blendFilled(px, e.a, e.b, 1, sideF, e.b > 0 ? bc : Vec4{0, 0, 0, 0});
        }
        continue;
      }
    }
    for (int64_t x = c0; x < c1; x++) {
      float cx = float(x) + 0.5f;
      uint8_t* px = row + 4 * x;
      if (fb0 <= x && x < fb1) {
        x = fb1 - 1;
        continue;
      }
      if (lo <= x && x < hi) {
        if (!visible || spanned) {
          x = hi - 1;
          continue;
        }
        blend(px, 1, colour(x, cx, cy));
        continue;
      }
      float k = (cl0 <= x && x < cl1) ? 1.0f : clipCoverage(x, y);
      if (k == 0) continue;
      const sidePixel e = edge(x, cx, cy, k, so, eo);
      if (e.kind == sidePixel::kNone) continue;
      if (e.kind == sidePixel::kBorder) {
        std::memcpy(px, borderBytes, 4);
        continue;
      }
      Vec4 F = visible ? colour(x, cx, cy) : Vec4{0, 0, 0, 0};
      if (e.kind == sidePixel::kFilled) {
        float b = e.b;
        if (b > 0 && op.Dashed) b *= dash(op.Rect, cx, cy, w);
        Vec4 B = b > 0 ? borderAt(bp, op.BorderColor, cx, cy, bc) : Vec4{0, 0, 0, 0};
        blendFilled(px, e.a, std::max(b, 0.0f), k, F, B);
      } else {
        blend(px, e.a * k, F);
      }
    }
  }
}

void renderer::hole(const Op& op) {
  if (!(op.Rect.W > 0) || !(op.Rect.H > 0)) return;
  float o = opacityOf(op);
  shape s = opShape(op);
  corners.attach(s);
  auto [ry0, ry1] = span(y0, y1, op.Rect.Y, op.Rect.H);
  auto [c0, c1] = span(x0, x1, op.Rect.X, op.Rect.W);
  for (int64_t y = ry0; y < ry1; y++) {
    auto [cl0, cl1] = clipSolid(y);
    auto [so, eo] = solidSpan(s, float(y), float(y + 1));
    int64_t lo = std::max({so, cl0, c0}), hi = std::min({eo, cl1, c1});
    uint8_t* row = dst->Pix.data() + y * dst->Stride;
    if (lo < hi) {
      uint8_t* p = row + 4 * lo;
      size_t n = size_t(hi - lo) * 4;
      if (o >= 1) {
        std::fill(p, p + n, 0);
      } else {
        for (size_t i = 0; i < n; i++) p[i] = q((1 - o) * float(p[i]) / 255.0f);
      }
    }
    for (int64_t x = c0; x < c1; x++) {
      if (lo <= x && x < hi) {
        x = hi - 1;
        continue;
      }
      float c = clipCoverage(x, y);
      if (c == 0) continue;
      if (!(so <= x && x < eo)) c *= coverage(s, float(x) + 0.5f, float(y) + 0.5f);
      if (!(c > 0)) continue;
      uint8_t* px = row + 4 * x;
      for (int k = 0; k < 4; k++) px[k] = q((1 - c * o) * float(px[k]) / 255.0f);
    }
  }
}

namespace {

// Bilinear sampling at (fx, fy), sample centres on whole coordinates: the
// four taps, in the columns and rows that col and row keep them to, and the
// weights between them.
struct bilinear {
  int64_t xa, xb, ya, yb;
  float tx, ty;

  template <typename Col, typename Row>
  bilinear(float fx, float fy, Col col, Row row) {
    double x0d = std::floor(double(fx)), y0d = std::floor(double(fy));
    tx = fx - float(x0d), ty = fy - float(y0d);
    if (!std::isfinite(tx)) tx = 0;
    if (!std::isfinite(ty)) ty = 0;
    int64_t x0 = scene::ClampToInt(x0d), y0 = scene::ClampToInt(y0d);
    xa = col(x0), xb = col(x0 + 1), ya = row(y0), yb = row(y0 + 1);
  }

  // The blend of the byte samples at(x, y) of the four taps, in 0..1.
  template <typename At>
  float operator()(At at) const {
    return (((1 - tx) * at(xa, ya) + tx * at(xb, ya)) * (1 - ty) +
            ((1 - tx) * at(xa, yb) + tx * at(xb, yb)) * ty) /
           255.0f;
  }
};

}  // namespace

Vec4 sample(const scene::Image& img, float u, float v, float bx, float by, float bw, float bh) {
  int64_t W = img.W, H = img.H;
  if (W <= 0 || H <= 0 || int64_t(img.Pix.size()) < 4 * W * H) return {0, 0, 0, 0};
  int64_t xlo = scene::ClampToInt(std::trunc(double(bx)));
  int64_t xhi = std::min(W - 1, scene::CeilInt(double(bx) + double(bw)) - 1);
  int64_t ylo = scene::ClampToInt(std::trunc(double(by)));
  int64_t yhi = std::min(H - 1, scene::CeilInt(double(by) + double(bh)) - 1);
  // Upper limit first, then the lower; then kept inside the image, so that a
  // source rectangle outside the image never reads beyond its pixels.
  auto col = [&](int64_t c) { return std::clamp<int64_t>(std::max(std::min(c, xhi), xlo), 0, W - 1); };
  auto row = [&](int64_t r) { return std::clamp<int64_t>(std::max(std::min(r, yhi), ylo), 0, H - 1); };
  const bilinear b(u - 0.5f, v - 0.5f, col, row);
  const uint8_t* p = img.Pix.data();
  Vec4 out;
  for (int k = 0; k < 4; k++)
    out[size_t(k)] = b([&](int64_t x, int64_t y) { return float(p[(y * W + x) * 4 + k]); });
  return out;
}

namespace {

// A bilinear sample of one plane of w × h samples of `step` bytes.
float planeSample(const scene::Plane& pl, int64_t w, int64_t h, int64_t step, int64_t offset, float u,
                  float v, float bx, float by, float bw, float bh) {
  float px = std::min(std::max(u - 0.5f, bx), bx + bw - 1);
  float py = std::min(std::max(v - 0.5f, by), by + bh - 1);
  auto col = [&](int64_t c) { return std::clamp<int64_t>(c, 0, w - 1); };
  auto row = [&](int64_t r) { return std::clamp<int64_t>(r, 0, h - 1); };
  return bilinear(px, py, col, row)([&](int64_t x, int64_t y) {
    return float(pl.Pix[size_t(x * step + y * int64_t(pl.Stride) + offset)]);
  });
}

bool usesNV12(const scene::Image& img) {
  const scene::Surface* s = img.Surface.get();
  // The planes must hold every sample the image's size addresses.
  return s && s->Format == scene::SurfaceFormat::NV12 && !s->Planes[1].Pix.empty() &&
         s->Fits(img.W, img.H);
}

}  // namespace

Vec4 sampleNV12(const scene::Image& img, const scene::Surface& s, float u, float v, float bx,
                float by, float bw, float bh) {
  int64_t W = img.W, H = img.H;
  if (!s.Fits(int(W), int(H))) return {0, 0, 0, 0};
  float Y = planeSample(s.Planes[0], W, H, 1, 0, u, v, bx, by, bw, bh);
  int64_t cw = (W + 1) / 2, ch = (H + 1) / 2;
  float cb = planeSample(s.Planes[1], cw, ch, 2, 0, u / 2, v / 2, bx / 2, by / 2, bw / 2, bh / 2);
  float cr = planeSample(s.Planes[1], cw, ch, 2, 1, u / 2, v / 2, bx / 2, by / 2, bw / 2, bh / 2);
  auto rgb = scene::YUVToRGB(s.Matrix, Y, cb, cr);
  return {rgb[0], rgb[1], rgb[2], 1};
}

namespace {

// A pixelated op's sample position: the texel's centre, with a band of one
// destination pixel blended across each texel edge.
float pixelate(float u, float du) {
  float t = u - 0.5f;
  float i = std::floor(t);
  float f = base::Clamp01((t - i - 0.5f) / std::min(std::max(du, 0.00001f), 1.0f) + 0.5f);
  return i + f + 0.5f;
}

// The op's source rectangle with a positive width and height.
Rect sourceBox(const Op& op) {
  Rect b = op.Src;
  if (b.W < 0) b.X += b.W, b.W = -b.W;
  if (b.H < 0) b.Y += b.H, b.H = -b.H;
  return b;
}

// The op's grey and tint applied to a sample.
Vec4 tinted(const Op& op, Vec4 c) {
  if (op.Grayscale) {
    float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    c[0] = c[1] = c[2] = l;
  }
  if (!op.Color.Zero()) {
    float A = float(op.Color.A);
    c[0] *= float(op.Color.R) / 255.0f * A / 255.0f;
    c[1] *= float(op.Color.G) / 255.0f * A / 255.0f;
    c[2] *= float(op.Color.B) / 255.0f * A / 255.0f;
    c[3] *= A / 255.0f;
  }
  return c;
}

// The taps of sample() at position u (before its half-texel shift) within
// the source box [lo, lo + len) of an image n texels long.
sampleTap tapAt(float u, float lo, float len, int64_t n) {
  int64_t first = scene::ClampToInt(std::trunc(double(lo)));
  int64_t last = std::min(n - 1, scene::CeilInt(double(lo) + double(len)) - 1);
  auto keep = [&](int64_t c) { return std::clamp<int64_t>(std::max(std::min(c, last), first), 0, n - 1); };
  float f = u - 0.5f;
  double f0 = std::floor(double(f));
  float t = f - float(f0);
  if (!std::isfinite(t)) t = 0;
  int64_t i0 = scene::ClampToInt(f0);
  return {keep(i0), keep(i0 + 1), t};
}

// sample()'s blend of four texels of packed RGBA bytes, the four channels at
// once: the same operations in the same order on each.
inline Vec4 bilinearRGBA(const uint8_t* p, int64_t w, const sampleTap& x, const sampleTap& y) {
  const uint8_t* r0 = p + y.a * w * 4;
  const uint8_t* r1 = p + y.b * w * 4;
#ifdef __SSE2__
  auto load = [](const uint8_t* px) {
    uint32_t v;
    std::memcpy(&v, px, 4);
    const __m128i z = _mm_setzero_si128();
    __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), z);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(b, z));
  };
  const __m128 sx = _mm_set1_ps(1 - x.t), tx = _mm_set1_ps(x.t);
  const __m128 sy = _mm_set1_ps(1 - y.t), ty = _mm_set1_ps(y.t);
  __m128 top = _mm_add_ps(_mm_mul_ps(sx, load(r0 + x.a * 4)), _mm_mul_ps(tx, load(r0 + x.b * 4)));
  __m128 bottom = _mm_add_ps(_mm_mul_ps(sx, load(r1 + x.a * 4)), _mm_mul_ps(tx, load(r1 + x.b * 4)));
  __m128 v = _mm_div_ps(_mm_add_ps(_mm_mul_ps(top, sy), _mm_mul_ps(bottom, ty)), _mm_set1_ps(255.0f));
  Vec4 out;
  _mm_storeu_ps(out.data(), v);
  return out;
#else
  Vec4 out;
  for (size_t k = 0; k < 4; k++)
    out[k] = (((1 - x.t) * float(r0[x.a * 4 + k]) + x.t * float(r0[x.b * 4 + k])) * (1 - y.t) +
              ((1 - x.t) * float(r1[x.a * 4 + k]) + x.t * float(r1[x.b * 4 + k])) * y.t) /
             255.0f;
  return out;
#endif
}

// image()'s untinted pixels [0, n) of a row at coverage g > 0 (each
// pixel's column taps in cols, the row's in ty, the row's texels in r0 and
// r1): bilinearRGBA and blend, four pixels in the lanes of one vector,
// each lane the same operations in the same order as theirs. A pixel whose
// source alpha comes to nothing is left as it was, as blend leaves it.
// Returns the pixels done, a multiple of 4.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef uint8_t v16u8 __attribute__((vector_size(16)));
typedef uint32_t v4u32 __attribute__((vector_size(16)));
typedef uint32_t v16u32 __attribute__((vector_size(64)));
typedef int32_t v16i32 __attribute__((vector_size(64)));
typedef float v16f __attribute__((vector_size(64)));
//
// With `whole` every column's taps weigh the second texel 0 (an unscaled
// picture at a whole column, as a layer is): the first texel then gives
// the row's colour as it is (1 · a + 0 · b is a), and the second is not
// read.
RUVO_SPAN_CLONES int64_t imageRun(uint8_t* px, int64_t n, const uint8_t* r0, const uint8_t* r1,
                                  const sampleTap* cols, const sampleTap& ty, float g, bool whole) {
  // Four pixels of four bytes each, as floats: texels are R, G, B, A and
  // pixels B, G, R, A, so a texel's bytes are taken in the pixel's order.
  auto floats = [](v4u32 v, bool texels) {
    v16u32 x = {v[0], v[0], v[0], v[0], v[1], v[1], v[1], v[1], v[2], v[2], v[2], v[2], v[3], v[3], v[3], v[3]};
    const v16u32 texel = {16, 8, 0, 24, 16, 8, 0, 24, 16, 8, 0, 24, 16, 8, 0, 24};
    const v16u32 pixel = {0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24};
    return __builtin_convertvector(v16i32((x >> (texels ? texel : pixel)) & 255), v16f);
  };
  auto word = [](const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  const float sy = 1 - ty.t, tyt = ty.t;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const sampleTap &c0 = cols[i], &c1 = cols[i + 1], &c2 = cols[i + 2], &c3 = cols[i + 3];
    auto texels = [&](const uint8_t* r, bool second) {
      return floats(second ? v4u32{word(r + c0.b * 4), word(r + c1.b * 4), word(r + c2.b * 4), word(r + c3.b * 4)}
                           : v4u32{word(r + c0.a * 4), word(r + c1.a * 4), word(r + c2.a * 4), word(r + c3.a * 4)},
                    true);
    };
    v16f top, bottom;
    if (whole) {
      top = texels(r0, false), bottom = texels(r1, false);
    } else {
      const v16f tx = {c0.t, c0.t, c0.t, c0.t, c1.t, c1.t, c1.t, c1.t, c2.t, c2.t, c2.t, c2.t, c3.t, c3.t, c3.t, c3.t};
      const v16f sx = 1 - tx;
      top = sx * texels(r0, false) + tx * texels(r0, true);
      bottom = sx * texels(r1, false) + tx * texels(r1, true);
    }
    v16f c = (top * sy + bottom * tyt) / 255.0f;
    v16f s = g * c;
    v16f ca = __builtin_shufflevector(s, s, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    // The pixels as four words in general registers, as the texels are:
    // one load of all sixteen bytes would be spread to the lanes through
    // memory, and the wide read back would stall on the narrow stores.
    uint32_t d0 = word(px + 4 * i), d1 = word(px + 4 * i + 4), d2 = word(px + 4 * i + 8), d3 = word(px + 4 * i + 12);
    __asm__("" : "+r"(d0), "+r"(d1), "+r"(d2), "+r"(d3));
    const v4u32 d = {d0, d1, d2, d3};
    // blend adds nothing of the pixel where 1 − ca is 0, and there the
    // product is +0, which leaves the sum as it was.
    s = s + floats(d, false) / 255.0f * (1 - ca);
    v16f t = 255.0f * s + 0.5f;
    t = t > 0.0f ? t : 0.0f;
    t = t < 255.0f ? t : 255.0f;
    v16u8 out = __builtin_convertvector(__builtin_convertvector(t, v16i32), v16u8);
    v16u8 was;
    std::memcpy(&was, &d, 16);
    const v16u8 drawn = __builtin_convertvector(ca > 0.0f, v16u8);
    out = drawn ? out : was;
    std::memcpy(px + 4 * i, &out, 16);
  }
  return i;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// imageRun of whole columns whose first texels lie side by side, eight
// pixels at a time: the texels of the row's two rows start at t0 and t1,
// one a pixel. Each lane does imageRun's operations in the same order, on
// two pixels a vector (one in each 128-bit half), so the bytes are the
// same. Returns the pixels done, a multiple of 8.
[[gnu::target("avx2")]] int64_t imageUnit256(uint8_t* px, int64_t n, const uint8_t* t0, const uint8_t* t1, float sy,
                                             float tyt, float g) {
  // Texel bytes R, G, B, A in the pixel's order B, G, R, A.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4,
                                         7, 10, 9, 8, 11, 14, 13, 12, 15);
  // The packs leave pixels 0, 2, 4, 6 in the low half and 1, 3, 5, 7 in
  // the high one.
  const __m256i back = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256 vsy = _mm256_set1_ps(sy), vty = _mm256_set1_ps(tyt), vg = _mm256_set1_ps(g);
  const __m256 k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t0 + 4 * i)), order);
    const __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t1 + 4 * i)), order);
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 4 * i));
    // Pixels 2k and 2k + 1 of each, in the low 8 bytes of part k.
    const __m128i pa[4] = {_mm256_castsi256_si128(a), _mm_srli_si128(_mm256_castsi256_si128(a), 8),
                           _mm256_extracti128_si256(a, 1), _mm_srli_si128(_mm256_extracti128_si256(a, 1), 8)};
    const __m128i pb[4] = {_mm256_castsi256_si128(b), _mm_srli_si128(_mm256_castsi256_si128(b), 8),
                           _mm256_extracti128_si256(b, 1), _mm_srli_si128(_mm256_extracti128_si256(b, 1), 8)};
    const __m128i pd[4] = {_mm256_castsi256_si128(d), _mm_srli_si128(_mm256_castsi256_si128(d), 8),
                           _mm256_extracti128_si256(d, 1), _mm_srli_si128(_mm256_extracti128_si256(d, 1), 8)};
    __m256i q[4], m[4];
    for (int k = 0; k < 4; k++) {
      const __m256 top = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(pa[k]));
      const __m256 bottom = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(pb[k]));
      const __m256 was = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(pd[k]));
      __m256 c = _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(top, vsy), _mm256_mul_ps(bottom, vty)), k255);
      __m256 s = _mm256_mul_ps(vg, c);
      const __m256 ca = _mm256_shuffle_ps(s, s, 0xff);
      s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_div_ps(was, k255), _mm256_sub_ps(one, ca)));
      __m256 t = _mm256_add_ps(_mm256_mul_ps(k255, s), half);
      // max and min give their second operand where the comparison fails
      // (NaN included), as q()'s selects do.
      t = _mm256_min_ps(_mm256_max_ps(t, zero), k255);
      q[k] = _mm256_cvttps_epi32(t);
      m[k] = _mm256_castps_si256(_mm256_cmp_ps(ca, zero, _CMP_GT_OQ));
    }
    __m256i out = _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
    __m256i drawn = _mm256_packs_epi16(_mm256_packs_epi32(m[0], m[1]), _mm256_packs_epi32(m[2], m[3]));
    out = _mm256_permutevar8x32_epi32(out, back);
    drawn = _mm256_permutevar8x32_epi32(drawn, back);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + 4 * i), _mm256_blendv_epi8(d, out, drawn));
  }
  return i;
}
#endif

// imageRun by the widest body the processor (or imageLanes) allows; unit
// says every column takes the texel after the previous column's at weight
// 1. Nothing is done at one lane.
int64_t imageRunWidest(uint8_t* px, int64_t n, const uint8_t* r0, const uint8_t* r1, const sampleTap* cols,
                       const sampleTap& ty, float g, bool whole, bool unit) {
  const int lanes = base::FloatLanes(imageLanes);
  if (lanes < 4) return 0;
  int64_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  if (lanes >= 8 && unit && whole)
    i = imageUnit256(px, n, r0 + 4 * cols[0].a, r1 + 4 * cols[0].a, 1 - ty.t, ty.t, g);
#endif
  return i + imageRun(px + 4 * i, n - i, r0, r1, cols + i, ty, g, whole);
}

}  // namespace

int imageLanes = 0;

Vec4 sampleOp(const Op& op, float u, float v, float du, float dv) {
  if (op.Pixelated) {
    u = pixelate(u, du);
    v = pixelate(v, dv);
  }
  Rect b = sourceBox(op);
  const scene::Image& img = *op.Image;
  Vec4 c = usesNV12(img) ? sampleNV12(img, *img.Surface, u, v, b.X, b.Y, b.W, b.H)
                         : sample(img, u, v, b.X, b.Y, b.W, b.H);
  return tinted(op, c);
}

bool packedImageOp(const Op& op) {
  if (!op.Image) return false;
  const scene::Image& img = *op.Image;
  if (img.W <= 0 || img.H <= 0 || !(op.Rect.W > 0) || !(op.Rect.H > 0) || !(std::fabs(op.Src.W) > 0) ||
      !(std::fabs(op.Src.H) > 0))
    return false;
  return !usesNV12(img) && int64_t(img.Pix.size()) >= 4 * int64_t(img.W) * img.H;
}

namespace {

// The taps at destination column or row p along one axis: the source runs
// from s over sl, the destination from d over dl, the source box from lo
// over len in an image n texels long.
sampleTap imageTap(float s, float sl, float d, float dl, float lo, float len, int64_t n, bool pixelated, int64_t p) {
  float k = sl / dl;
  float u = s + k * ((float(p) + 0.5f) - d);
  if (pixelated) u = pixelate(u, std::fabs(k));
  return tapAt(u, lo, len, n);
}

}  // namespace

sampleTap imageColumnTap(const Op& op, int64_t x) {
  const Rect b = sourceBox(op);
  return imageTap(op.Src.X, op.Src.W, op.Rect.X, op.Rect.W, b.X, b.W, op.Image->W, op.Pixelated, x);
}

sampleTap imageRowTap(const Op& op, int64_t y) {
  const Rect b = sourceBox(op);
  return imageTap(op.Src.Y, op.Src.H, op.Rect.Y, op.Rect.H, b.Y, b.H, op.Image->H, op.Pixelated, y);
}

void renderer::image(const Op& op) {
  imageMemoUse mu = imageNow;
  imageNow = {};
  if (!op.Image) return;
  scene::Image& img = *op.Image;
  if (img.W == 0 || img.H == 0 || !(op.Rect.W > 0) || !(op.Rect.H > 0) ||
      !(std::fabs(op.Src.W) > 0) || !(std::fabs(op.Src.H) > 0))
    return;
  if (img.Pix.empty() && img.Restore && restoreInPlace) img.Pix = img.Restore();
  if (img.Pix.empty()) return;
  float o = opacityOf(op);
  shape s = opShape(op);
  corners.attach(s);
  float sx = op.Src.W / op.Rect.W, sy = op.Src.H / op.Rect.H;
  auto [ry0, ry1] = span(y0, y1, op.Rect.Y, op.Rect.H);
  auto [c0, c1] = span(x0, x1, op.Rect.X, op.Rect.W);
  if (usesNV12(img)) {
    for (int64_t y = ry0; y < ry1; y++) {
      auto [cl0, cl1] = clipSolid(y);
      auto [so, eo] = solidSpan(s, float(y), float(y + 1));
      uint8_t* row = dst->Pix.data() + y * dst->Stride;
      float cy = float(y) + 0.5f;
      for (int64_t x = c0; x < c1; x++) {
        float cx = float(x) + 0.5f;
        float g = (so <= x && x < eo) ? o : o * coverage(s, cx, cy);
        if (!(cl0 <= x && x < cl1)) g *= clipCoverage(x, y);
        if (!(g > 0)) continue;
        float u = op.Src.X + sx * (cx - op.Rect.X), v = op.Src.Y + sy * (cy - op.Rect.Y);
        blend(row + 4 * x, g, sampleOp(op, u, v, std::fabs(sx), std::fabs(sy)));
      }
    }
    return;
  }
  // Packed pixels: sampleOp's result, with each column's taps found once
  // for the op and each row's once per row.
  const int64_t W = img.W, H = img.H;
  if (W <= 0 || H <= 0 || int64_t(img.Pix.size()) < 4 * W * H || c0 >= c1) return;  // samples transparent
  const bool plain = !op.Grayscale && op.Color.Zero();
  imageMemo* m = mu.m;
  // The drawer found the op's column taps for every band.
  const sampleTap* cols = nullptr;
  if (mu.cols && c0 >= mu.x0 && c1 <= mu.x0 + mu.ncols) {
    cols = mu.cols + (c0 - mu.x0);
  } else {
    imageCols.resize(size_t(c1 - c0));
    for (int64_t x = c0; x < c1; x++) imageCols[size_t(x - c0)] = imageColumnTap(op, x);
    cols = imageCols.data();
  }
  const uint8_t* pix = img.Pix.data();
  // Whether every column's second texel weighs 0.
  bool whole = true;
  for (int64_t x = c0; x < c1 && whole; x++) whole = cols[x - c0].t == 0;
  // Whether, besides, the columns take side-by-side texels, as an
  // unscaled, unmirrored picture does away from the image's edges.
  bool unit = whole;
  for (int64_t x = c0; x < c1 && unit; x++) unit = cols[x - c0].a == cols[0].a + (x - c0);
  for (int64_t y = ry0; y < ry1; y++) {
    auto [cl0, cl1] = clipSolid(y);
    auto [so, eo] = solidSpan(s, float(y), float(y + 1));
    uint8_t* row = dst->Pix.data() + y * dst->Stride;
    float cy = float(y) + 0.5f;
    const int64_t j = y - mu.y0;
    const sampleTap ty = m && j >= 0 && j < int64_t(m->rows.size()) ? m->rows[size_t(j)] : imageRowTap(op, y);
    // The memo's cells of this row, when it has the row.
    uint32_t* mo = nullptr;
    uint8_t* mk = nullptr;
    int64_t mx0 = 0, mx1 = 0;
    if (m && j >= 0 && j < int64_t(m->rows.size())) {
      size_t at = size_t(j) * m->cols.size();
      mo = m->out.data() + at, mk = m->known.data() + at;
      mx0 = mu.x0, mx1 = mu.x0 + int64_t(m->cols.size());
    }
    // The untinted pixels inside the shape and the clip all take coverage
    // o, and where no memo keeps this row they are drawn in lanes.
    int64_t ra = 0, rb = 0;
    if (!mo && plain && o > 0) {
      ra = std::max({so, cl0, c0}), rb = std::min({eo, cl1, c1});
      if (ra < rb)
        rb = ra + imageRunWidest(row + 4 * ra, rb - ra, pix + ty.a * W * 4, pix + ty.b * W * 4,
                                 cols + (ra - c0), ty, o, whole, unit);
    }
    for (int64_t x = c0; x < c1; x++) {
      if (ra <= x && x < rb) {
        x = rb - 1;
        continue;
      }
      float g = (so <= x && x < eo) ? o : o * coverage(s, float(x) + 0.5f, cy);
      if (!(cl0 <= x && x < cl1)) g *= clipCoverage(x, y);
      if (!(g > 0)) continue;
      // At full coverage an opaque sample replaces the pixel whatever was
      // there: the bytes depend on the sample alone.
      bool kept = mo && g == 1 && mx0 <= x && x < mx1;
      if (kept && mk[x - mx0]) {
        std::memcpy(row + 4 * x, &mo[x - mx0], 4);
        continue;
      }
      Vec4 c = bilinearRGBA(pix, W, cols[x - c0], ty);
      if (!plain) c = tinted(op, c);
      blend(row + 4 * x, g, c);
      if (kept && c[3] == 1) {
        std::memcpy(&mo[x - mx0], row + 4 * x, 4);
        mk[x - mx0] = 1;
      }
    }
  }
}

void renderer::spinner(const Op& op) {
  Rect b = op.Transform.Bounds(op.Rect);
  float sw = op.Border[0];
  if (!(b.W > 0) || !(b.H > 0) || !(sw > 0) || !(op.Gradient[1] > 0)) return;
  if (op.Transform.Set && b.W / op.Rect.W > 0) sw *= b.W / op.Rect.W;
  Vec4 col = op.Color.Premul(opacityOf(op));
  float cx = b.X + b.W / 2, cy = b.Y + b.H / 2;
  float R = (std::min(b.W, b.H) - sw) / 2;
  double sigma = double(std::min(op.Gradient[1], 360.0f)) * M_PI / 180;
  double alpha = double(op.Gradient[0]) * M_PI / 180;
  float ex = cx + R * float(std::cos(alpha + sigma)), ey = cy + R * float(std::sin(alpha + sigma));
  float sx = cx + R * float(std::cos(alpha)), sy = cy + R * float(std::sin(alpha));
  auto [ry0, ry1] = span(y0, y1, b.Y, b.H);
  auto [c0, c1] = span(x0, x1, b.X, b.W);
  const double twoPi = 2 * M_PI;
  for (int64_t y = ry0; y < ry1; y++) {
    float py = float(y) + 0.5f;
    uint8_t* row = dst->Pix.data() + y * dst->Stride;
    for (int64_t x = c0; x < c1; x++) {
      float px = float(x) + 0.5f;
      double theta = std::atan2(double(py - cy), double(px - cx));
      double r = (theta - alpha) - twoPi * std::floor((theta - alpha) / twoPi);
      float d;
      if (r <= sigma)
        d = std::fabs(std::hypot(px - cx, py - cy) - R);
      else
        d = std::min(std::hypot(px - sx, py - sy), std::hypot(px - ex, py - ey));
      float k = base::Clamp01(sw / 2 - d + 0.5f);
      if (k == 0) continue;
      k *= clipCoverage(x, y);
      if (k > 0) blend(row + 4 * x, k, col);
    }
  }
}

}  // namespace ruvo::raster
