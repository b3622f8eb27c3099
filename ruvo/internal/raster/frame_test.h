// What the raster tests draw with: a frame the renderer draws into, its
// pixels, and the ops they draw most.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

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

}  // namespace ruvo::raster
