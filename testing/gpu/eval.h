// A stand-in GPU that draws a Builder's output with the renderer's shader
// compiled as C++: instanced 4-vertex strips, the top-left fill rule, batch
// scissors, derivatives per 2 × 2 quad, bilinear clamp-to-edge sampling at
// level 0, function constants from each batch's classes, and normal
// (dual-source), hole and opaque blending on 8-bit premultiplied BGRA.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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
  // Builds the scene with b and draws it into a new target.
  void Render(ruvo::gpu::Builder& b, const ruvo::scene::Scene& s, ruvo::raster::Image& target);

  // Function constants and fragments run, for tests of the evaluator.
  int64_t Fragments() const { return fragments_; }

 private:
  ruvo::gpu::Texture texture(const std::shared_ptr<ruvo::scene::Image>& img);
  ruvo::gpu::Texture chroma(const std::shared_ptr<ruvo::scene::Image>& img);
  ruvo::gpu::Texture blurred(const std::shared_ptr<ruvo::scene::Image>& img,
                             const ruvo::scene::Backdrop& b);
  ruvo::gpu::Texture add(std::unique_ptr<Texels> t);
  const Texels* get(ruvo::gpu::Texture t) const;

  std::vector<std::unique_ptr<Texels>> textures_;
  std::map<std::pair<uint64_t, uint64_t>, ruvo::gpu::Texture> byImage_, byChroma_;
  ruvo::gpu::TextureLookup lookup_;
  int64_t fragments_ = 0;
};

}  // namespace testkit::gpu
