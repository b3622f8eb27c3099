// What the processor offers to code built for several vector widths.
#pragma once

#include <algorithm>

namespace base {

// The widest vector of floats the processor runs whole, in floats: 16
// (AVX-512), 8 (AVX2) or 4 (the baseline), found at the first call; at most
// cap when cap is above 0 (tests run the narrower bodies so).
inline int FloatLanes(int cap = 0) {
  static const int widest = [] {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if (__builtin_cpu_supports("avx512f")) return 16;
    if (__builtin_cpu_supports("avx2")) return 8;
#endif
    return 4;
  }();
  return cap > 0 ? std::min(cap, widest) : widest;
}

}  // namespace base
