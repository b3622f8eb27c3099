// Glyph runs: compositing atlas cells into the band with the frame's text
// contrast and gamma correction.
#include <algorithm>
#include <cmath>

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
  const uint32_t C[3] = {g.Color.B, g.Color.G, g.Color.R};
  const Vec4 solid = {float(g.Color.R) / 255.0f, float(g.Color.G) / 255.0f,
                      float(g.Color.B) / 255.0f, 1};
  for (int64_t y = top; y < bottom; y++) {
    auto [s0, s1] = clipSolid(y);
    const uint8_t* m = a.Pix.data() + size_t(int64_t(g.V) + y - gy) * size_t(a.W) +
                       size_t(int64_t(g.U) + left - gx);
    uint8_t* d = dst->Pix.data() + y * dst->Stride + 4 * left;
    for (int64_t x = left; x < right; x++, m++, d += 4) {
      uint32_t mv = *m;
      if (mv == 0) continue;
      if (s0 <= x && x < s1) {
        if (mv == 255) {
          d[0] = uint8_t(C[0]), d[1] = uint8_t(C[1]), d[2] = uint8_t(C[2]), d[3] = 255;
          continue;
        }
        for (int k = 0; k < 3; k++) {
          uint32_t t = mv * C[k] + (255 - mv) * d[k];
          d[k] = uint8_t((t + 128 + ((t + 128) >> 8)) >> 8);
        }
        uint32_t t = (255 - mv) * d[3];
        d[3] = uint8_t(std::min<uint32_t>(255, mv + ((t + 128 + ((t + 128) >> 8)) >> 8)));
        continue;
      }
      float c = clipCoverage(x, y);
      blend(d, c * float(mv) / 255.0f, solid);
    }
  }
}

}  // namespace ruvo::raster
