// A stand-in GPU that draws a Builder's output with the renderer's shader
// compiled as C++: instanced 4-vertex strips, the top-left fill rule, batch
// scissors, derivatives per 2 × 2 quad, bilinear clamp-to-edge sampling at
// level 0, function constants from each batch's classes, and normal
// (dual-source), hole and opaque blending on 8-bit premultiplied BGRA.
// Canvas images are drawn from their own scenes first; blurred images go
// through the "down" and "blur" passes; wide targets are RGBA16F. Effect
// batches run a C++ twin of the effect's Metal code, found by the digest of
// that code, over a backdrop read from the target as the Metal renderer
// reads it; an effect without a twin is not drawn.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/internal/scene/scene.h"

namespace testkit::gpu {

struct Texels;

class Evaluator {
 public:
  Evaluator();
  ~Evaluator();

  // Sets the builder's callbacks to this evaluator's textures.
  void Attach(ruvo::gpu::Builder& b);
  // The texture lookup to pass to Build.
  const ruvo::gpu::TextureLookup& Lookup() const { return lookup_; }

  // Clears the target to the scene's colour and draws the built frame into
  // it; target must be Width × Height of the scene.
  void Draw(const ruvo::gpu::Builder& b, const ruvo::scene::Scene& s, ruvo::raster::Image& target);
  // Draws into an extended-range RGBA16F target (straight float channels,
  // red first; premultiplied), cleared to the scene's colour; b.Wide
  // should be set.
  void DrawWide(const ruvo::gpu::Builder& b, const ruvo::scene::Scene& s,
                std::vector<std::array<float, 4>>& target);
  // Builds the scene with b and draws it into a new target.
  void Render(ruvo::gpu::Builder& b, const ruvo::scene::Scene& s, ruvo::raster::Image& target);

  // Function constants and fragments run, for tests of the evaluator.
  int64_t Fragments() const { return fragments_; }
  // Texel reads of the last Draw: backdrop passes and fragments.
  int64_t TexelReads() const { return texelReads_; }
  // Effect batches skipped for want of a twin.
  int64_t Untwinned() const { return untwinned_; }
  // Whether an effect's Metal code has a twin here.
  static bool HasTwin(const ruvo::scene::Effect& e);
  // Makes a custom shader's interpreter program (its CPU colour function)
  // the twin of its Metal code, matched by that code's digest. The twin
  // computes what the CPU renderer computes, so drawing through it checks
  // how the GPU path places, clips and feeds the shader, not its math.
  void TwinShader(const ruvo::scene::Effect& e);

  // When set, Draw redraws only these rectangles of the target: it clears
  // them to the scene's colour and draws every batch within each of them,
  // keeping the rest of the target (a partial redraw).
  std::vector<ruvo::gpu::Scissor> Part;

 private:
  ruvo::gpu::Texture texture(const std::shared_ptr<ruvo::scene::Image>& img);
  ruvo::gpu::Texture chroma(const std::shared_ptr<ruvo::scene::Image>& img);
  ruvo::gpu::Texture blurred(const std::shared_ptr<ruvo::scene::Image>& img,
                             const ruvo::scene::Backdrop& b);
  std::unique_ptr<Texels> backdropOf(const ruvo::raster::Image& target, const ruvo::scene::Backdrop& bd);
  ruvo::gpu::Texture add(std::unique_ptr<Texels> t);
  const Texels* get(ruvo::gpu::Texture t) const;

  std::vector<std::unique_ptr<Texels>> textures_;
  std::vector<std::array<float, 4>>* wide_ = nullptr;
  std::map<std::pair<uint64_t, uint64_t>, ruvo::gpu::Texture> byImage_, byChroma_;
  ruvo::gpu::TextureLookup lookup_;
  int64_t fragments_ = 0;
  int64_t texelReads_ = 0;
  int64_t untwinned_ = 0;
  std::set<std::string> shaderTwins_;
};

// The evaluator's fixed-function rules, for checks against a real GPU.

// A triangle in screen pixels (y down) with each vertex's clip-space w.
struct ScreenTri {
  double x[3], y[3], w[3];
};
// The pixels (row by row, 1 covered) a triangle covers under the top-left
// rule in a w × h target.
std::vector<uint8_t> Covered(const ScreenTri& t, int w, int h);
// Per covered pixel, the derivatives of a varying given at the vertices,
// taken across its 2 × 2 quad as the fragment stage sees them; NaN where
// nothing is covered.
struct QuadDerivatives {
  std::vector<float> dx, dy;
};
QuadDerivatives Derivatives(const ScreenTri& t, const float v[3], int w, int h);
enum BlendMode { BlendNormal, BlendHole, BlendOpaque };
// One channel of a blend: the shader's two outputs over the stored value.
float Blend(BlendMode m, float src, float srcAlpha, float dst);
// The bilinear clamp-to-edge sample of w × h RGBA texels at (u, v).
std::array<float, 4> Sample(const std::vector<std::array<float, 4>>& texels, int w, int h, float u,
                            float v);
// The shader's YCbCr conversion (matrix 0 to 5, as in the instance).
std::array<float, 3> ShaderYUV(float y, float cb, float cr, int matrix);

}  // namespace testkit::gpu
