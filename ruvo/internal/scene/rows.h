// An optional capability of an effect's CPU colour function: whole rows at
// once, for effects drawn over large areas.
#pragma once

#include <array>
#include <cstdint>

#include "ruvo/internal/scene/image.h"

namespace ruvo::scene {

class EffectRows {
 public:
  virtual ~EffectRows() = default;
  // The colours of n pixels of one row: out[i] equals Color(float(x0 + i) +
  // 0.5f, y, b) of the same object, bit for bit. Between the object's Begin
  // and its last call b's texels stay the same (what a row shares may be
  // kept from call to call).
  virtual void Colors(int64_t x0, int64_t n, float y, const BackdropImage* b,
                      std::array<float, 4>* out) const = 0;
};

}  // namespace ruvo::scene
