// Glass: a panel that shows what lies behind it through a curved glass
// edge. Over a band inside the edge (the bezel) the backdrop is refracted,
// its colour is remapped by a tone curve and tinted, and a thin rim catches
// light from one direction. Two forms: the "glass" effect for one rounded
// rectangle, and a custom shader that merges up to eight rounded panes into
// one smooth shape.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "ruvo/internal/scene/scene.h"
#include "ruvo/ui/shader/shader.h"

namespace ruvo::plugins::glass {

// The glass's parameters; lengths in device pixels.
struct material {
  float blur = 0;        // backdrop blur
  float bezel = 0;       // width of the refracting band inside the edge
  float refraction = 0;  // largest displacement
  float low = 0, high = 1;
  float curve = 1;  // the tone curve's exponent
  float saturation = 1;
  std::array<float, 4> tint{};      // RGBA; alpha is the tint's strength
  std::array<float, 4> wideTint{};  // the tint in extended sRGB
  float rim = 0;                    // rim light strength
  float rimWidth = 0;
  float light = 0;  // the light's direction travels in p3
};

// The "glass" effect. Its op carries Blur (the material's blur) and Params
// p0 (bezel, refraction, rim, rim width), p1 (tint), p2 (low, high, curve,
// saturation), p3 (the light's direction x, y), p4 (the wide tint). Made
// once.
std::shared_ptr<const scene::Effect> GlassEffect();
// An op of the effect for m with the light from direction (lx, ly).
scene::EffectOp GlassOp(const material& m, float lx, float ly);

// The panes shader; its uniforms: Count, Rects, Radii, Merge, Bezel,
// Refraction, Rim, RimWidth, Low, High, Curve, Saturation, Tint, Light.
// Compiled once; a compile error stops the program.
const ui::shader::Shader& PanesShader();
// Its source.
const char* PanesSource();

// ---- the parts ----

// The displacement at depth t into a bezel, as a fraction of the refraction:
// 1 at the edge, 0 from the bezel's inner end on.
float lens(float t, float bezel);
// The outward edge normal at p of the rounded rectangle r (radii top-left,
// top-right, bottom-right, bottom-left).
std::array<float, 2> normal(float x, float y, const scene::Rect& r, const std::array<float, 4>& radii);

// The per-pixel rule of the effect on the CPU.
class pixels : public scene::EffectPixels {
 public:
  void Begin(const scene::EffectOp& op, std::span<const uint32_t> words, const scene::Rect& r,
             const std::array<float, 4>& radii) override;
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override;
  // The tone value in [low, high] of luma l.
  float toneOf(float l) const;

  glass::material material;
  scene::Rect rect;
  std::array<float, 4> radii{};
  float lx = 0, ly = 0;
  std::vector<float> toneTable;  // 1,025 values of 1 - (1 - i/1024)^curve
  bool toneLinear = true;        // the curve is exactly 1
};

}  // namespace ruvo::plugins::glass
