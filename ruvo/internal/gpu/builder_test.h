// Small scene makers shared by the builder's tests.
#pragma once

#include <memory>
#include <vector>

#include "ruvo/internal/gpu/gpu.h"

namespace ruvo::gpu::testutil {

inline scene::Op fill(scene::Rect r, scene::Color c = {255, 0, 0, 255}) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = c;
  return op;
}

inline scene::Op push(scene::Rect r, std::array<float, 4> radii = {}, scene::Affine t = {}) {
  scene::Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = r;
  op.Radii = radii;
  op.Transform = t;
  return op;
}

inline scene::Op pop() {
  scene::Op op;
  op.Kind = scene::KindPopClip;
  return op;
}

inline scene::Scene frame(std::vector<scene::Op> ops, int64_t w = 1000, int64_t h = 800) {
  scene::Scene s;
  s.Width = w, s.Height = h;
  s.Ops = std::move(ops);
  return s;
}

// Texture values are the image's id, so tests can tell images apart.
inline const TextureLookup& lookup() {
  static const TextureLookup f = [](const std::shared_ptr<scene::Image>& img) -> Texture {
    return img ? Texture(img->ID()) : 0;
  };
  return f;
}

}  // namespace ruvo::gpu::testutil
