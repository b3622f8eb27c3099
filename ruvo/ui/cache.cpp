// Kept layers: an element's rendering kept in its layer across frames, the
// layer rendered again only when its recording changes.
#include <algorithm>
#include <cmath>

#include "ruvo/internal/scene/differ.h"
#include "ruvo/ui/canvas.h"
#include "ruvo/ui/effect.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

// The previous recording of a kept canvas and the comparer that knows it.
struct layerCache {
  // The last recording waits here while the next one is made; draw swaps the two.
  std::shared_ptr<scene::Scene> spare = std::make_shared<scene::Scene>();
  scene::Differ differ;
  // Zero until the first draw, so a first draw at a non-zero scale counts as changed.
  float scale = 0;
  scene::IntPoint drawn;
};

namespace {

bool clipsContent(const node* n) { return (n->flags & (flagScrollX | flagScrollY | flagClipX | flagClipY)) != 0; }

// An overlap without width or height becomes the empty Rect, so one size test serves the callers.
Rect meet(Rect a, Rect b) {
  Rect c = clipIntersect(a, b);
  return c.W > 0 && c.H > 0 ? c : Rect{};
}

struct kept final : layerKeeper {
  Rect area(const Painter& painter, const node* n) override {
    // With a shadow reach of 6 on a 100 × 40 node, reach is 10 and the area is {-10, -10, 120,
    // 60}.
    float reach = shadowReach(n) + 4;
    Rect a{-reach, -reach, n->w + 2 * reach, n->h + 2 * reach};
    if (clipsContent(n)) return a;
    // Descendants are measured in n's own coordinates; a world transform that can't be inverted
    // leaves just n's own box.
    auto [inv, ok] = painter.worldOf(n).Inverse();
    if (!ok) return a;
    auto walk = [&](auto&& self, const node* p, Rect clip, bool clipped) -> void {
      for (const node* c = p->first; c; c = c->next) {
        if (c->hidden || (c->flags & flagInvisible) || p->ls.kind == kindText) continue;
        scene::Affine to = inv.Mul(painter.worldOf(c));
        float r = shadowReach(c) + 4;
        Rect box = transformRect(to, {-r, -r, c->w + 2 * r, c->h + 2 * r});
        if (clipped) box = meet(box, clip);
        if (box.W > 0 && box.H > 0) a = inkUnion(a, box);
        Rect inner = clip;
        // The flag is kept apart from the rectangle because an empty clip must still hide what
        // lies below it, not read as no clip.
        bool innerClipped = clipped;
        if (clipsContent(c)) {
          Rect own = transformRect(to, {0, 0, c->w, c->h});
          inner = clipped ? meet(own, clip) : own;
          innerClipped = true;
        }
        self(self, c, inner, innerClipped);
      }
    };
    walk(walk, n, {}, false);
    return a;
  }

  void draw(Canvas& c, Painter& p, float scale, int w, int h, const std::function<void(Painter&)>& fn) override {
    if (!c.cache) c.cache = std::make_shared<layerCache>();
    layerCache& lc = *c.cache;
    std::swap(c.img->Scene, lc.spare);
    c.paint(p, w, h, fn, scale);
    const scene::Scene& now = *c.img->Scene;
    auto [damage, ok] = lc.differ.Diff(now);
    bool same = ok && damage.empty() && lc.scale == scale && lc.drawn == now.Drawn;
    // Runs after Diff, which would otherwise compare the recording with itself.
    lc.differ.Remember(now);
    lc.scale = scale;
    lc.drawn = now.Drawn;
    // Leaving here skips both the version bump and the listing, so the frame doesn't ask for this
    // layer to be drawn again.
    if (same) return;
    c.img->Changed();
    if (p.rt) p.rt->scene.Canvases.push_back(c.img);
  }
};

}  // namespace

layerKeeper* keptLayer() {
  static kept k;
  return &k;
}

}  // namespace ruvo::ui
