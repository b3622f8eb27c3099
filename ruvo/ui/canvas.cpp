/*
 * Records drawing into the scene held by the canvas image and lists that image in the frame. Draw
 * goes through drawPart to paint, which resets the scene first, so earlier recordings in it are
 * lost. paint needs a non-null scene and leaves the version bump and the listing to its caller.
 */
#include "ruvo/ui/canvas.h"

#include <algorithm>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

std::shared_ptr<Canvas> Canvas::New(int w, int h) {
  auto c = std::make_shared<Canvas>();
  c->img = scene::NewCanvas(std::max(w, 1), std::max(h, 1));
  c->resize(w, h);
  return c;
}

void Canvas::resize(int w, int h) {
  w = std::max(w, 1), h = std::max(h, 1);
  img->W = w, img->H = h;
  if (!img->Scene || !img->Pix.empty()) {
    size_t need = size_t(w) * size_t(h) * 4;
    // Capacity for 1000 × 1000 (4,000,000 bytes) is kept for 600 × 600, but not for 400 × 400,
    // where a quarter of it exceeds the 640,000 needed.
    if (img->Pix.capacity() < need || img->Pix.capacity() / 4 > need)
      img->Pix = std::vector<uint8_t>(need);
    else
      img->Pix.resize(need);
  }
  img->Changed();
  bm = NewBitmap(img);
  bm->w = w, bm->h = h;
  part.reset();
}

void Canvas::paint(Painter& p, int w, int h, const std::function<void(Painter&)>& fn, float s) {
  scene::Scene& ns = *img->Scene;
  ns.Reset(img->W, img->H, {});
  if (w != img->W || h != img->H) ns.Drawn = {w, h};
  ns.Scale = s;
  if (p.s) {
    ns.Text = p.s->Text;
    ns.MaskAtlas = p.s->MaskAtlas;
    ns.ColorAtlas = p.s->ColorAtlas;
  }
  Painter np;
  np.rt = p.rt;
  np.s = &ns;
  np.scale = s;
  np.opacity = 1;
  // fn draws in units of s pixels: 50 pixels at scale 2 are 25 units.
  np.clip = {0, 0, float(w) / s, float(h) / s};
  np.theme = p.theme;
  if (ns.Drawn == scene::IntPoint{})
    fn(np);
  else
    np.Clip({0, 0, float(w) / s, float(h) / s}, 0, [&] { fn(np); });
}

void Canvas::drawPart(Painter& p, int w, int h, const std::function<void(Painter&)>& fn, float s) {
  paint(p, w, h, fn, s);
  img->Changed();
  if (p.rt) p.rt->scene.Canvases.push_back(img);
}

void Canvas::Draw(Painter& p, const std::function<void(Painter&)>& fn) { drawPart(p, img->W, img->H, fn, 1); }

}  // namespace ruvo::ui
