// Effect ops, the blurred backdrop copy behind them, and blurred images.
#include <algorithm>
#include <cmath>
#include <thread>

#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {

namespace {

inline float qf(float v) { return float(q(v)) / 255.0f; }

float opacityOf(const Op& op) { return op.Opacity == 0 ? 1.0f : op.Opacity; }

}  // namespace

// ---- the backdrop copy ----

void backdrop::read(const Image& frame, const IntRect& area, int down, int radius, float sigma) {
  img.Area = area;
  img.Down = down = std::max(down, 1);
  img.Sigma = sigma;
  img.Radius = radius = std::max(radius, 0);
  int64_t aw = std::max<int64_t>(area.Dx(), 0), ah = std::max<int64_t>(area.Dy(), 0);
  img.W = int((aw + down - 1) / down);
  img.H = int((ah + down - 1) / down);
  size_t n = size_t(img.W) * size_t(img.H) * 4;
  if (img.Pix.capacity() < n) {
    img.Pix = std::vector<float>(n);
    tmp = std::vector<float>(n);
  }
  img.Pix.resize(n);
  tmp.resize(n);
  if (n == 0) return;
  dst = &frame;
  run(0, img.H, int64_t(down) * img.W * down);
  if (radius == 0) return;
  weights.resize(size_t(radius) + 1);
  for (int i = 0; i <= radius; i++) weights[size_t(i)] = scene::BlurWeight(i, sigma);
  run(1, img.H, (2 * int64_t(radius) + 1) * img.W);
  run(2, img.W, (2 * int64_t(radius) + 1) * img.H);
}

void backdrop::run(int p, int64_t nlines, int64_t cost) {
  pass = p;
  int64_t P = procs > 0 ? procs : processors();
  int64_t n = std::min<int64_t>(std::min(nlines * cost / 65536, P), 8);
  if (n > 1) {
    if (!lines.work_) lines.work_ = [this](int64_t m, int64_t i) { line(m, i); };
    lines.run(n, nlines);
    return;
  }
  for (int64_t i = 0; i < nlines; i++) line(0, i);
}

void backdrop::line(int64_t, int64_t i) {
  switch (pass) {
    case 0:
      average(*dst, i);
      break;
    case 1:
      blur(tmp.data(), img.Pix.data(), 4, 4 * int64_t(img.W), img.W, i);
      break;
    default:
      blur(img.Pix.data(), tmp.data(), 4 * int64_t(img.W), 4, img.H, i);
      break;
  }
}

void backdrop::average(const Image& frame, int64_t a) {
  const int64_t d = img.Down;
  const IntRect& A = img.Area;
  float* out = img.Pix.data() + size_t(a) * size_t(img.W) * 4;
  for (int64_t i = 0; i < img.W; i++) {
    float sum[4] = {0, 0, 0, 0};
    for (int64_t j = 0; j < d; j++) {
      int64_t y = std::min(A.Max.Y - 1, A.Min.Y + d * a + j);
      const uint8_t* row = frame.Pix.data() + y * frame.Stride;
      for (int64_t k = 0; k < d; k++) {
        int64_t x = std::min(A.Max.X - 1, A.Min.X + d * i + k);
        const uint8_t* p = row + 4 * x;
        sum[0] += float(p[2]) / 255.0f;
        sum[1] += float(p[1]) / 255.0f;
        sum[2] += float(p[0]) / 255.0f;
        sum[3] += float(p[3]) / 255.0f;
      }
    }
    for (int c = 0; c < 4; c++) out[4 * i + c] = qf(sum[c] / float(d * d));
  }
}

void backdrop::blur(float* d, const float* s, int64_t step, int64_t stride, int64_t length,
                    int64_t c) {
  const int64_t R = img.Radius;
  const float* w = weights.data();
  float side = 0;
  for (int64_t k = 1; k <= R; k++) side += w[k];
  float total = w[0] + 2 * side;
  int64_t base = stride * c;
  for (int64_t j = 0; j < length; j++) {
    int64_t f = base + step * j;
    float acc[4];
    for (int ch = 0; ch < 4; ch++) acc[ch] = w[0] * s[f + ch];
    if (j < R || j + R >= length) {
      for (int64_t k = 1; k <= R; k++) {
        int64_t a = base + step * std::min(j + k, length - 1);
        int64_t b = base + step * std::max(j - k, int64_t(0));
        for (int ch = 0; ch < 4; ch++) acc[ch] += w[k] * (s[a + ch] + s[b + ch]);
      }
    } else {
      for (int64_t k = 1; k <= R; k++) {
        int64_t a = f - step * k, b = f + step * k;
        for (int ch = 0; ch < 4; ch++) acc[ch] += w[k] * (s[a + ch] + s[b + ch]);
      }
    }
    for (int ch = 0; ch < 4; ch++) d[f + ch] = qf(acc[ch] / total);
  }
}

// ---- effect ops ----

void renderer::effect(const Op& op, const scene::EffectPixels* px, const scene::BackdropImage* b) {
  if (!(op.Rect.W > 0) || !(op.Rect.H > 0) || !px) return;
  float o = opacityOf(op);
  auto radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
  shape sh = newShape(op.Rect, radii);
  bool rounded = radii[0] != 0 || radii[1] != 0 || radii[2] != 0 || radii[3] != 0;
  const Rect& R = op.Rect;
  int64_t ry0 = std::max(y0, scene::FloorInt(R.Y)), ry1 = std::min(y1, scene::CeilInt(double(R.Y) + R.H));
  int64_t rx0 = std::max(x0, scene::FloorInt(R.X)), rx1 = std::min(x1, scene::CeilInt(double(R.X) + R.W));
  for (int64_t y = ry0; y < ry1; y++) {
    auto [c0, c1] = clipSolid(y);
    auto [s0, s1] = solidSpan(sh, float(y), float(y + 1));
    float cy = float(y) + 0.5f;
    uint8_t* row = dst->Pix.data() + y * dst->Stride;
    for (int64_t x = rx0; x < rx1; x++) {
      float cx = float(x) + 0.5f;
      float cov = (rounded && s0 <= x && x < s1) ? o : o * coverage(sh, cx, cy);
      if (x < c0 || x >= c1) cov *= clipCoverage(x, y);
      if (!(cov > 0)) continue;
      Vec4 c = px->Color(cx, cy, b);
      uint8_t* p = row + 4 * x;
      if (cov >= 1 && c[3] >= 1) {
        p[0] = q(c[2]), p[1] = q(c[1]), p[2] = q(c[0]), p[3] = 255;
      } else {
        blend(p, cov, c);
      }
    }
  }
}

void renderer::maskedEffect(const Op& op, const scene::EffectOp& e, const scene::EffectPixels* px) {
  const scene::Atlas* at = s->MaskAtlas.get();
  if (!at || !px) return;
  if (at->BPP != 1 || at->W <= 0 || at->H <= 0 ||
      at->Pix.size() < size_t(at->W) * size_t(at->H))
    return;
  float o = opacityOf(op);
  const scene::TextParams& tp = s->Text;
  auto textCov = [&](float m, float thin, const Vec4& c) {
    Vec3 st = c[3] > 0 ? Vec3{c[0] / c[3], c[1] / c[3], c[2] / c[3]} : Vec3{0, 0, 0};
    return scene::TextCoverage(m, tp.Contrast, thin, st, tp.GammaRatios);
  };
  for (const scene::Glyph& g : s->GlyphRange(e.Glyphs[0], e.Glyphs[1])) {
    if (g.Colored || g.Subpixel) continue;
    float thin = g.Thin ? 0.5f : 0.0f;
    int64_t P = glyphPos(g.X), Q = glyphPos(g.Y);
    Affine m = op.Transform.Mul(g.Transform);
    if (m.Set) {
      auto [inv, ok] = m.Inverse();
      if (!ok) continue;
      Rect cell = {float(P), float(Q), float(g.UW), float(g.VH)};
      shape box = newShape(cell, {0, 0, 0, 0});
      Rect bb = m.Bounds(cell);
      int64_t ax0 = std::max(x0, scene::FloorInt(bb.X)), ay0 = std::max(y0, scene::FloorInt(bb.Y));
      int64_t ax1 = std::min(x1, scene::CeilInt(double(bb.X) + bb.W));
      int64_t ay1 = std::min(y1, scene::CeilInt(double(bb.Y) + bb.H));
      for (int64_t y = ay0; y < ay1; y++)
        for (int64_t x = ax0; x < ax1; x++) {
          float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
          float cov = transformedCoverage(box, m, inv, cx, cy) * clipCoverage(x, y) * o;
          if (!(cov > 0)) continue;
          auto [u, v] = inv.Point(cx, cy);
          Vec4 mk = atlasSample(*at, g.U, g.V, g.UW, g.VH, u + float(g.U) - float(P),
                                v + float(g.V) - float(Q));
          Vec4 c = px->Color(u, v, nullptr);
          blend(pixel(x, y), textCov(mk[0], thin, c) * cov, c);
        }
      continue;
    }
    // The cell cut to the drawing bounds and to the atlas.
    int64_t left = std::max({x0, P, P - int64_t(g.U)});
    int64_t top = std::max({y0, Q, Q - int64_t(g.V)});
    int64_t right = std::min({x1, P + int64_t(g.UW), P - int64_t(g.U) + at->W});
    int64_t bottom = std::min({y1, Q + int64_t(g.VH), Q - int64_t(g.V) + at->H});
    for (int64_t y = top; y < bottom; y++) {
      auto [s0, s1] = clipSolid(y);
      const uint8_t* arow = at->Pix.data() + size_t(int64_t(g.V) + y - Q) * size_t(at->W);
      for (int64_t x = left; x < right; x++) {
        uint8_t mk = arow[size_t(int64_t(g.U) + x - P)];
        if (mk == 0) continue;
        float cov = (s0 <= x && x < s1) ? o : clipCoverage(x, y) * o;
        if (cov == 0) continue;
        Vec4 c = px->Color(float(x) + 0.5f, float(y) + 0.5f, nullptr);
        blend(pixel(x, y), textCov(float(mk) / 255.0f, thin, c) * cov, c);
      }
    }
  }
}

// ---- blurred images ----

blurredList blurImages(const scene::Scene& s, const IntRect& area, std::span<const IntRect> bounds) {
  blurredList list;
  for (size_t i = 0; i < s.Ops.size(); i++) {
    const Op& op = s.Ops[i];
    if (op.Kind != scene::KindImage || !(op.Blur > 0) || !op.Image) continue;
    scene::Image& img = *op.Image;
    if (img.W == 0 || img.H == 0) continue;
    if (img.Surface && img.Surface->Format == scene::SurfaceFormat::NV12) continue;
    if (i >= bounds.size() || !bounds[i].Overlaps(area)) continue;
    if (list.empty()) list.resize(s.Ops.size());
    list[i] = blurImage(img, op.Src, op.Blur);
  }
  return list;
}

void blurLine(float* d, const float* s, std::span<const float> w, int64_t step, int64_t start,
              int64_t length, float total) {
  const int64_t R = int64_t(w.size()) - 1;
  for (int64_t j = 0; j < length; j++) {
    int64_t f = start + step * j;
    float acc[4];
    for (int ch = 0; ch < 4; ch++) acc[ch] = w[0] * s[f + ch];
    if (j < R || j + R >= length) {
      for (int64_t k = 1; k <= R; k++) {
        for (int ch = 0; ch < 4; ch++) {
          float a = j + k < length ? s[f + step * k + ch] : 0.0f;
          float b = j - k >= 0 ? s[f - step * k + ch] : 0.0f;
          acc[ch] += w[size_t(k)] * (a + b);
        }
      }
    } else {
      for (int64_t k = 1; k <= R; k++)
        for (int ch = 0; ch < 4; ch++)
          acc[ch] += w[size_t(k)] * (s[f - step * k + ch] + s[f + step * k + ch]);
    }
    for (int ch = 0; ch < 4; ch++) d[f + ch] = qf(acc[ch] / total);
  }
}

void blurLines(float* d, const float* s, std::span<const float> weights, int64_t step,
               int64_t stride, int64_t length, int64_t lines, float total) {
  int64_t n = std::min<int64_t>(
      std::min(length * lines * (2 * int64_t(weights.size()) - 1) / 65536, processors()), 8);
  if (n <= 1) {
    for (int64_t i = 0; i < lines; i++) blurLine(d, s, weights, step, stride * i, length, total);
    return;
  }
  int64_t per = (lines + n - 1) / n;
  std::vector<std::thread> ts;
  for (int64_t t = 0; t < n; t++) {
    int64_t a = t * per, b = std::min(lines, a + per);
    if (a >= b) break;
    ts.emplace_back([=] {
      for (int64_t i = a; i < b; i++) blurLine(d, s, weights, step, stride * i, length, total);
    });
  }
  for (auto& t : ts) t.join();
}

blurredImage blurImage(scene::Image& img, const Rect& src, float blur) {
  blurredImage out;
  out.img = std::make_shared<scene::Image>();
  IntRect a = scene::ImageArea(img.W, img.H, src);
  scene::Backdrop bk = scene::BackdropOf(0, 0, Rect{}, blur);
  const int64_t d = std::max(bk.Down, 1);
  const int R = bk.Radius;
  int64_t W = (std::max<int64_t>(a.Dx(), 0) + d - 1) / d;
  int64_t H = (std::max<int64_t>(a.Dy(), 0) + d - 1) / d;
  out.src = {(src.X - float(a.Min.X)) / float(d), (src.Y - float(a.Min.Y)) / float(d),
             src.W / float(d), src.H / float(d)};
  if (img.Pix.empty() && img.Restore) img.Pix = img.Restore();
  if (W < 1 || H < 1 || img.Pix.size() < size_t(img.W) * size_t(img.H) * 4) {
    out.src = {};
    return out;
  }
  std::vector<float> f(size_t(W * H * 4));
  for (int64_t i = 0; i < H; i++)
    for (int64_t j = 0; j < W; j++) {
      float sum[4] = {0, 0, 0, 0};
      for (int64_t k = 0; k < d; k++) {
        int64_t y = a.Min.Y + d * i + k;
        if (y >= a.Max.Y) continue;
        for (int64_t l = 0; l < d; l++) {
          int64_t x = a.Min.X + d * j + l;
          if (x >= a.Max.X) continue;
          const uint8_t* p = img.Pix.data() + (y * img.W + x) * 4;
          for (int c = 0; c < 4; c++) sum[c] += float(p[c]) / 255.0f;
        }
      }
      for (int c = 0; c < 4; c++) f[size_t((i * W + j) * 4 + c)] = qf(sum[c] / float(d * d));
    }
  if (R > 0) {
    std::vector<float> w(size_t(R) + 1);
    float side = 0;
    for (int i = 0; i <= R; i++) {
      w[size_t(i)] = scene::BlurWeight(i, bk.Sigma);
      if (i > 0) side += w[size_t(i)];
    }
    float total = w[0] + 2 * side;
    std::vector<float> t(f.size());
    blurLines(t.data(), f.data(), w, 4, 4 * W, W, H, total);
    blurLines(f.data(), t.data(), w, 4 * W, 4, H, W, total);
  }
  out.img->W = int(W);
  out.img->H = int(H);
  out.img->Pix.resize(f.size());
  for (size_t i = 0; i < f.size(); i++) out.img->Pix[i] = q(f[i]);
  return out;
}

}  // namespace ruvo::raster
