// Custom shader effects: one source in the shading language becomes one
// scene effect that draws the same on the GPU (an emitted Metal library) and
// on the CPU (the interpreter, per pixel).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/scene/image.h"
#include "ruvo/internal/shaderir/interp/interp.h"
#include "ruvo/internal/shaderir/shaderir.h"

namespace ruvo::ui::shader {

// The entry point a source declares.
enum class kind : uint8_t { Fragment = 0, ColorEffect = 1, DistortionEffect = 2, LayerEffect = 3 };

struct uniform {
  shaderir::Type t;
  int word = 0;  // first CPU word
  int n = 0;     // word count
};

// A compiled custom shader.
class Shader {
 public:
  const std::shared_ptr<const shaderir::interp::Program>& Program() const { return prog; }
  const std::shared_ptr<const scene::Effect>& Effect() const { return fx; }
  // The uniform of that name (the built-in ones included), or null.
  const uniform* Uniform(const std::string& name) const;
  int Words() const { return words; }
  shader::kind Kind() const { return kind; }
  bool Backdrop() const { return backdrop; }
  // Writes a uniform's words (its first n from values) into an op's word
  // list of Words() words; false when the name is unknown or the list short.
  bool SetUniform(std::span<uint32_t> dst, const std::string& name, std::span<const uint32_t> values) const;

  std::shared_ptr<const shaderir::interp::Program> prog;
  std::shared_ptr<const scene::Effect> fx;
  std::map<std::string, uniform> uniforms;
  int words = 0;
  shader::kind kind = shader::kind::Fragment;
  bool backdrop = false;
};

base::Result<Shader> Compile(const std::string& source);
// Compile for a fixed source that must compile: a failure ends the program.
Shader MustCompile(const std::string& source);

// An image slot of the interpreter over a scene image (bytes / 255).
class sceneImage : public shaderir::interp::Image {
 public:
  std::shared_ptr<scene::Image> img;
  std::array<float, 4> At(int x, int y) const override;
  std::pair<int, int> Size() const override;
};

// An image slot over a backdrop copy (its floats as they are).
class backdropTexels : public shaderir::interp::Image {
 public:
  const scene::BackdropImage* b = nullptr;
  std::array<float, 4> At(int x, int y) const override;
  std::pair<int, int> Size() const override;
};

// The CPU evaluator of a custom shader.
class pixels : public scene::EffectPixels {
 public:
  pixels(std::shared_ptr<const shaderir::interp::Program> prog, bool backdrop)
      : prog(std::move(prog)), backdrop(backdrop) {}
  // The op's uniform range lies in words, the scene's word list.
  void Begin(const scene::EffectOp& op, std::span<const uint32_t> words, const scene::Rect& r,
             const std::array<float, 4>& radii) override;
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override;

 private:
  std::shared_ptr<const shaderir::interp::Program> prog;
  mutable shaderir::interp::Inputs in;
  scene::Rect rect;
  float scale = 1;
  bool backdrop = false;
  std::array<sceneImage, 4> imgs;
  mutable backdropTexels bdImg;
  mutable std::mutex bdMu;
  mutable std::atomic<bool> bdDone{false};
};

// The GPU renderer's side of a custom effect: completing a library's source
// and compiling it in the background.
struct gpuHooks {
  // The renderer's own shader source, the head of its effect source and its
  // custom-shader tail, as the renderer provides them.
  std::string rendererSource, effectHead, customTail;
  // Called for every library not compiled before (the cache is by source).
  std::function<void(const std::string&)> compile;
};
// Sets the hooks (by default the Metal renderer's; tests set others);
// returns the previous ones.
gpuHooks SetGPUHooks(gpuHooks h);
std::string ShaderSource(const std::string& library);
void PrecompileShader(const std::string& source);

}  // namespace ruvo::ui::shader
