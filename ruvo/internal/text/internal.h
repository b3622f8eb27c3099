// Small helpers shared by the files of the text system.
#pragma once

#include <cmath>
#include <cstdint>

#include "ruvo/internal/text/text.h"

namespace ruvo::text {

// A font size, with 14 for sizes that are 0 or less or not finite.
inline float sizeOr14(float s) { return (s > 0 && std::isfinite(s)) ? s : 14.0f; }

// Nearest integer, halves away from zero.
inline float roundHalfAway(float v) { return std::round(v); }

// A float as a clamped int (no undefined conversion).
inline int clampInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int(v);
}

// One layout cache entry.
struct cached {
  std::shared_ptr<Layout> layout;
  uint64_t used = 0;
  int64_t bytes = 0;
  cached* prev = nullptr;
  cached* next = nullptr;
  bool linked = false;
};

}  // namespace ruvo::text
