// Small numeric helpers.
#pragma once

#include <concepts>

namespace base {

// v limited to [0, 1]. NaN gives 0, and so does -0: the result is never NaN
// or negative zero, so it is safe to scale and convert to an integer.
template <std::floating_point T>
constexpr T Clamp01(T v) {
  return v > 0 ? (v < 1 ? v : T(1)) : T(0);
}

}  // namespace base
