// The shader interpreter: compiles the fragment entry of a shader IR program
// once into pre-bound steps over a flat file of 32-bit registers, then runs
// it per pixel for the software renderer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/shaderir/shaderir.h"

namespace ruvo::shaderir::interp {

// A texture the texel built-in reads. At is only called with 0 ≤ x < width
// and 0 ≤ y < height; both may be called from several threads at once.
class Image {
 public:
  virtual ~Image() = default;
  virtual std::array<float, 4> At(int x, int y) const = 0;
  virtual std::pair<int, int> Size() const = 0;
};

// What one Color call reads besides the position and the varyings. The
// uniform words and the images are owned by the caller and only read.
struct Inputs {
  std::span<const uint32_t> Uniforms;
  std::vector<const Image*> Images;  // by texture slot; null entries are absent
};

struct function;
struct state;
class statePool;

// A compiled fragment entry. Immutable after New; Color may run on any
// number of threads at once.
class Program {
 public:
  ~Program();
  // Runs the entry once for one pixel. ok is false (and the colour zero)
  // when the pixel was discarded or the inputs hold too few uniform words.
  std::pair<std::array<float, 4>, bool> Color(const Inputs& in, const std::array<float, 4>& position,
                                              std::span<const float> varyings) const;
  // The number of uniform words the program reads and the register count.
  int Words() const { return words_; }
  int Regs() const { return regs_; }

 private:
  friend base::Result<std::shared_ptr<const Program>> New(const shaderir::Program& p);
  Program();
  std::vector<std::unique_ptr<function>> funcs_;
  function* entry_ = nullptr;
  int position_ = 0;
  std::vector<std::pair<int, int>> varyings_;  // first register, lanes
  int words_ = 0;
  int regs_ = 0;
  std::shared_ptr<const shaderir::Program::Library> lib_;
  std::unique_ptr<statePool> pool_;
};

// Compiles the program's fragment entry and everything it calls.
base::Result<std::shared_ptr<const Program>> New(const shaderir::Program& p);

// The word count of every uniform, in slot order.
std::vector<int> UniformWords(const shaderir::Program& p);

// The number of 32-bit register lanes a value of the type takes.
int lanes(const Type& t);

}  // namespace ruvo::shaderir::interp
