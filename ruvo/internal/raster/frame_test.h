// What the raster tests draw with: a frame the renderer draws into, its
// pixels, and the ops they draw most.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "ruvo/internal/raster/internal.h"

namespace ruvo::raster {

using Px = std::array<uint8_t, 4>;

// The pixel at (x, y), as stored (B, G, R, A).
inline Px pixelAt(const Image& img, int64_t x, int64_t y) {
  const uint8_t* p = img.Pix.data() + y * img.Stride + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// A w × h image filled with one pixel, with a renderer begun on all of it.
struct Frame {
  Image img;
  scene::Scene sc;
  renderer r;
  Frame(int w, int h, Px fillWith = {0, 0, 0, 0}) {
    img.Resize(w, h);
    for (int64_t i = 0; i < int64_t(w) * h; i++)
      std::copy(fillWith.begin(), fillWith.end(), img.Pix.begin() + 4 * i);
    sc.Width = w, sc.Height = h;
    r.begin(&img, &sc, IntRect::Of(0, 0, w, h));
  }
  Px at(int x, int y) const { return pixelAt(img, x, y); }
  bool same(const Frame& o) const { return std::equal(img.Pix.begin(), img.Pix.end(), o.img.Pix.begin()); }
};

inline Op fillOp(Rect r, scene::Color c) {
  Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = c;
  return op;
}

inline Op clipOp(Rect r, std::array<float, 4> radii = {}, Affine t = {}) {
  Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = r;
  op.Radii = radii;
  op.Transform = t;
  return op;
}

// The copy by its rule: each texel the mean of its pixels (bytes / 255,
// summed row by row; columns and rows past the area repeat its last), then
// across and down the centre and the pairs at distance 1 to R, clamped to the
// line's ends, over the weights' total; every step rounded to bytes.
inline std::vector<float> backdropByRule(const Image& f, const IntRect& A, int d, int R, float sigma) {
  auto qf = [](float v) { return float(q(v)) / 255.0f; };
  int64_t W = (A.Dx() + d - 1) / d, H = (A.Dy() + d - 1) / d;
  std::vector<float> pix(size_t(W * H * 4));
  auto at = [&](std::vector<float>& v, int64_t x, int64_t y, int c) -> float& {
    return v[size_t((y * W + x) * 4 + c)];
  };
  for (int64_t a = 0; a < H; a++)
    for (int64_t i = 0; i < W; i++)
      for (int c = 0; c < 4; c++) {
        float sum = 0;
        for (int64_t j = 0; j < d; j++)
          for (int64_t k = 0; k < d; k++) {
            int64_t x = std::min(A.Min.X + d * i + k, A.Max.X - 1), y = std::min(A.Min.Y + d * a + j, A.Max.Y - 1);
            sum += float(f.Pix[size_t(y * f.Stride + 4 * x + (c == 3 ? 3 : 2 - c))]) / 255.0f;
          }
        at(pix, i, a, c) = qf(sum / float(d * d));
      }
  if (R == 0) return pix;
  std::vector<float> w;
  float side = 0;
  for (int i = 0; i <= R; i++) w.push_back(scene::BlurWeight(i, sigma));
  for (int i = 1; i <= R; i++) side += w[size_t(i)];
  float total = w[0] + 2 * side;
  std::vector<float> tmp(pix.size());
  for (int64_t y = 0; y < H; y++)
    for (int64_t x = 0; x < W; x++)
      for (int c = 0; c < 4; c++) {
        float v = w[0] * at(pix, x, y, c);
        for (int64_t k = 1; k <= R; k++)
          v += w[size_t(k)] * (at(pix, std::min(x + k, W - 1), y, c) + at(pix, std::max(x - k, int64_t(0)), y, c));
        at(tmp, x, y, c) = qf(v / total);
      }
  for (int64_t y = 0; y < H; y++)
    for (int64_t x = 0; x < W; x++)
      for (int c = 0; c < 4; c++) {
        float v = w[0] * at(tmp, x, y, c);
        for (int64_t k = 1; k <= R; k++)
          v += w[size_t(k)] * (at(tmp, x, std::min(y + k, H - 1), c) + at(tmp, x, std::max(y - k, int64_t(0)), c));
        at(pix, x, y, c) = qf(v / total);
      }
  return pix;
}

}  // namespace ruvo::raster
