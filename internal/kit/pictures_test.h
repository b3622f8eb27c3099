// The pictures a headless window's last frame painted, for screen tests
// that check an image took the place of text.
#pragma once

#include <cstddef>

#include "ruvo/internal/scene/scene.h"
#include "ruvo/ui/headless.h"

namespace nadro::kit {

// Counts those inside layers too (a faded group is drawn through a canvas
// of its own).
inline size_t PicturesIn(const ruvo::scene::Scene& s) {
  size_t n = 0;
  for (const auto& op : s.Ops) {
    if (op.Kind != ruvo::scene::KindImage || !op.Image) continue;
    n += op.Image->Scene ? PicturesIn(*op.Image->Scene) : 1;
  }
  return n;
}

inline size_t PaintedPictures(ruvo::ui::headless& h) { return h.last ? PicturesIn(*h.last) : 0; }

}  // namespace nadro::kit
