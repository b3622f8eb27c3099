// Group opacity: an element with children below full opacity is painted
// directly when its operations do not overlap, else through a layer
// composited once; the answer carries over to the next frame.
#include <algorithm>

#include "ruvo/ui/canvas.h"
#include "ruvo/ui/effect.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

// Caps the pairwise comparison in overlapping at 32 rectangles; a 33rd non-empty area counts as
// overlap without being compared.
constexpr size_t kMaxAreas = 32;

// Strict comparisons, so a shared edge is no overlap: spans 0..10 and 10..20 fail on 10 < 10.
bool interiorsMeet(const scene::Rect& a, const scene::Rect& b) {
  return a.X < b.X + b.W && b.X < a.X + a.W && a.Y < b.Y + b.H && b.Y < a.Y + a.H;
}

// Whether painted areas overlap, and whether that could not be decided (a
// hole or an effect reading the backdrop).
std::pair<bool, bool> overlapping(const scene::Scene& s, std::span<const scene::Op> ops, scene::Rect clip) {
  std::array<scene::Rect, kMaxAreas> kept;
  size_t n = 0;
  bool over = false, undecided = false;
  eachPainted(
      s, ops,
      [&](scene::Rect r, bool undecidable) {
        // Undecidable outranks an overlap already found, so over is cleared; checkFlat and
        // groupLayer both refuse the layer in that case.
        if (undecidable) {
          undecided = true;
          over = false;
          return false;
        }
        // Empty areas cover nothing. Once an overlap is known the walk still goes on, because a
        // later undecidable area can overturn it.
        if (!(r.W > 0 && r.H > 0) || over) return true;
        if (n == kMaxAreas) {
          over = true;
          return true;
        }
        for (size_t i = 0; i < n; i++)
          if (interiorsMeet(kept[i], r)) {
            over = true;
            return true;
          }
        kept[n++] = r;
        return true;
      },
      clip);
  return {over, undecided};
}

bool needsLayer(const node* n) {
  const nodeGeom* g = n->sideOf<nodeGeom>();
  const nodePaint* p = n->paintOf();
  return (g && (g->effect || g->cache)) || (p && p->blur > 0);
}

}  // namespace

Painter::groupMark Painter::markScene() const {
  return {s->Ops.size(),   s->Glyphs.size(), s->Stops.size(),          s->Effects.size(),
          s->Words.size(), s->Wide.size(),   rt->scene.Canvases.size()};
}

void Painter::takeBack(const groupMark& m, size_t canvases) {
  s->Ops.resize(std::min(s->Ops.size(), m.ops));
  s->Glyphs.resize(std::min(s->Glyphs.size(), m.glyphs));
  s->Stops.resize(std::min(s->Stops.size(), m.stops));
  s->Effects.resize(std::min(s->Effects.size(), m.effects));
  s->Words.resize(std::min(s->Words.size(), m.words));
  s->Wide.resize(std::min(s->Wide.size(), m.wide));
  auto& cv = rt->scene.Canvases;
  // Drops only the canvases that direct painting added: with the mark at 2, canvases at 5 and 6
  // entries now, indices 2 to 4 go and the one added later for the layer stays.
  size_t from = std::min(m.canvases, cv.size()), to = std::clamp(canvases, from, cv.size());
  cv.erase(cv.begin() + ptrdiff_t(from), cv.begin() + ptrdiff_t(to));
}

// True means the answer kept from the last frame still held and groupLayer has dealt with the
// group. Otherwise m is set, so that checkFlat can examine what direct painting adds after it.
bool Painter::paintGroup(node* n, groupMark& m) {
  if (n->st && n->st->grouped && groupLayer(n, nullptr)) return true;
  m = markScene();
  return false;
}

void Painter::checkFlat(node* n, const groupMark& m) {
  if (!n->st) return;
  std::span<const scene::Op> ops(s->Ops);
  ops = ops.subspan(std::min(m.ops, ops.size()));
  auto [over, undecided] = overlapping(*s, ops, {clip.X * scale, clip.Y * scale, clip.W * scale, clip.H * scale});
  // Direct painting stands. The layer is released unless an effect, a cache or a blur still needs
  // it.
  if (!over || undecided) {
    n->st->grouped = false;
    if (!needsLayer(n)) n->st->effectLayer.reset();
    return;
  }
  n->st->grouped = groupLayer(n, &m);
}

bool Painter::groupLayer(node* n, const groupMark* m) {
  size_t canvases = rt->scene.Canvases.size();
  Rect c = clipIn(n);
  Rect r = clipIntersect(inkArea(n, keptLayer()->area(*this, n)), c);
  if (!(r.W > 0 && r.H > 0)) {
    if (m) takeBack(*m, canvases);
    return true;
  }
  layerGot l;
  // The first pass paints into an estimated area. If the ink found reaches beyond the layer by
  // more than half a device pixel (0.25 at scale 2), a second pass repaints with the larger area,
  // and its result is taken as it is.
  for (int pass = 0; pass < 2; pass++) {
    l = layer(n, r);
    if (!l.canvas) return false;
    paintInto(n, l, c, keptLayer());
    Rect u = clipIntersect(inkUnion(keepInk(n, l), r), c);
    const float tol = 0.5f / scale;
    Rect got{l.x0 / scale, l.y0 / scale, float(l.w) / scale, float(l.h) / scale};
    bool inside = u.X >= got.X - tol && u.Y >= got.Y - tol && u.X + u.W <= got.X + got.W + tol &&
                  u.Y + u.H <= got.Y + got.H + tol;
    if (pass == 1 || !(u.W > 0 && u.H > 0) || inside) break;
    r = u;
  }
  const scene::Scene& ls = *l.canvas->img->Scene;
  auto [over, undecided] = overlapping(ls, ls.Ops, {0, 0, float(l.w), float(l.h)});
  if (!over || undecided) return false;
  // The direct operations go first, since truncating after layerOp would drop the layer's
  // operation too. On the false returns above they stay in place.
  if (m) takeBack(*m, canvases);
  layerOp(l, opacity * groupOpacity(n, n != ownOpacityOff), 0);
  return true;
}

}  // namespace ruvo::ui
