// Shared by the plug-in's tests and benchmarks: scenes holding effect ops.
#pragma once

#include <array>
#include <vector>

#include "ruvo/internal/scene/scene.h"
#include "ruvo/plugins/glass/blur.h"

namespace ruvo::plugins::glass::testutil {

// A plain fill of r in c.
inline scene::Op fillOp(scene::Rect r, scene::Color c) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = c;
  return op;
}

// Adds effect op e over r, clipped to corners of radii, to s.
inline void addEffect(scene::Scene& s, const scene::EffectOp& e, const scene::Rect& r,
                      const std::array<float, 4>& radii) {
  scene::Op o;
  o.Kind = scene::KindEffect;
  o.Rect = r;
  o.Radii = radii;
  o.Start = int32_t(s.Effects.size());
  o.Opacity = 1;
  s.Ops.push_back(o);
  s.Effects.push_back(e);
}

// Adds the effect ops of a blur's levels to s, clipped to corners of radii,
// with the parameters PaintBlur gives them.
inline void addBlur(scene::Scene& s, const std::vector<blurOp>& ops, const std::array<float, 4>& radii) {
  for (const blurOp& bo : ops) {
    scene::EffectOp e;
    e.Effect = bo.effect;
    e.Blur = bo.blur;
    e.Params = {radii, bo.params[0], bo.params[1], bo.params[2], bo.params[3]};
    addEffect(s, e, bo.rect, radii);
  }
}

}  // namespace ruvo::plugins::glass::testutil
