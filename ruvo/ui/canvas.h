// Canvas: an offscreen drawing surface. Its scene image carries a scene of
// its own, which the renderer draws into the image before the frame that
// lists it; the image then shows like any bitmap.
#pragma once

#include <functional>
#include <memory>

#include "ruvo/internal/scene/image.h"
#include "ruvo/ui/ui.h"

namespace ruvo::ui {

class Painter;
struct layerCache;

class Canvas {
 public:
  // A w × h canvas (sizes below 1 count as 1) whose pixels come from its scene.
  static std::shared_ptr<Canvas> New(int w, int h);

  const std::shared_ptr<ui::Bitmap>& Bitmap() const { return bm; }
  std::pair<int, int> Size() const { return {img->W, img->H}; }
  // Records fn's drawing over the whole canvas at scale 1 and lists the
  // image in the painter's frame.
  void Draw(Painter& p, const std::function<void(Painter&)>& fn);

  // The top-left w × h pixels drawn at scale s, then listed in the frame.
  void drawPart(Painter& p, int w, int h, const std::function<void(Painter&)>& fn, float s);
  // Records without listing the image.
  void paint(Painter& p, int w, int h, const std::function<void(Painter&)>& fn, float s);
  void resize(int w, int h);

  std::shared_ptr<scene::Image> img;
  std::shared_ptr<ui::Bitmap> bm;
  std::shared_ptr<ui::Bitmap> part;
  std::shared_ptr<layerCache> cache;
};

}  // namespace ruvo::ui
