// The painter handed to custom paint callbacks.
#pragma once

#include "ruvo/internal/scene/scene.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

class Painter {
 public:
  // Fills a rectangle given in the element's local points.
  void Fill(Rect r, Color c, float radius = 0);

  scene::Scene* scene = nullptr;
  float scale = 1;
  float ox = 0, oy = 0;  // the element's origin in window points
};

}  // namespace ruvo::ui
