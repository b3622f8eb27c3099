// Partial repaint: custom paint callbacks that ask for frames are recorded
// with the Painter state they ran in, so that a repaint-only frame re-runs
// just them and splices their operations into the retained scene.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ruvo/internal/scene/scene.h"
#include "ruvo/ui/paint.h"

namespace ruvo::ui {

struct paintPart {
  node* e = nullptr;
  bool after = false;  // the DrawOver callback, else Draw
  // Set for a piece of the engine's own painting: run instead of e's
  // callback.
  std::function<void(Painter&)> again;
  Rect box;
  int start = 0, end = 0;  // its operations in the scene
  Painter painter;         // the state just before it ran, with under and holes
  int from = 0, to = 0;    // the operations of the latest re-run
  bool live = false;       // re-run only when live data is due
  bool ran = false;        // painted again in the latest re-run
};

struct paintParts {
  std::vector<paintPart> drawn;
  uint64_t partPaints = 0;
  std::vector<scene::Op> partOps;
  size_t partsBase = 0;
  uint64_t atlases[2] = {0, 0};
  uint64_t partTransient = 0;
  bool transient = false;
  // Whether the host animated spinner layers itself at the last full paint;
  // a change means spinner operations in the retained scene are stale.
  bool spinning = false;
  bool noParts = false;
};

}  // namespace ruvo::ui
