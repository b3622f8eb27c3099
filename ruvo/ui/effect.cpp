/*
 * Paints an element's subtree into an offscreen canvas and puts the result back as one image, or
 * hands it to an effect to draw. paintEffect runs the sequence: layer sizes the canvas, paintInto
 * draws the element there without its own transform, and layerOp or the effect puts it into the
 * calling painter. Sizing relies on ink measured earlier: eachPainted walks the operations,
 * inkBounds unites their areas, and keepInk stores the union in the node's retained state, where
 * inkArea reads it. Scene rectangles are in device pixels and painter rectangles in points, so the
 * scale is applied wherever one becomes the other.
 */
#include "ruvo/ui/effect.h"

#include <algorithm>
#include <cmath>

#include "ruvo/ui/canvas.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/paintspace.h"

namespace ruvo::ui {

namespace {

constexpr int kMaxLayerSide = 8192;
constexpr int kLayerStep = 64;
constexpr int kLayerSlack = 128;
constexpr int kMaxClipLevels = 8;

Rect grown(Rect r, float dx, float dy) { return {r.X - dx, r.Y - dy, r.W + 2 * dx, r.H + 2 * dy}; }

// Written as a negated test so that a NaN side counts as empty too.
bool empty(Rect r) { return !(r.W > 0 && r.H > 0); }

scene::Rect unite(scene::Rect a, scene::Rect b) {
  if (!(a.W > 0 && a.H > 0)) return b;
  if (!(b.W > 0 && b.H > 0)) return a;
  float x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  float x1 = std::max(a.X + a.W, b.X + b.W), y1 = std::max(a.Y + a.H, b.Y + b.H);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Rectangles that only touch give the zero rectangle, which unite then ignores.
scene::Rect meet(scene::Rect a, scene::Rect b) {
  float x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
  float x1 = std::min(a.X + a.W, b.X + b.W), y1 = std::min(a.Y + a.H, b.Y + b.H);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

scene::Rect under(const scene::Affine& t, scene::Rect r) { return t.Set ? t.Bounds(r) : r; }

// Absorbs the rounding left when layerWorld multiplies an element's transform by its own inverse.
bool nearIdentity(const scene::Affine& a) {
  const float e = 1e-4f;
  return std::fabs(a.A - 1) < e && std::fabs(a.B) < e && std::fabs(a.C) < e && std::fabs(a.D - 1) < e &&
         std::fabs(a.X) < e && std::fabs(a.Y) < e && std::fabs(a.G) < e && std::fabs(a.H) < e && !a.Behind;
}

}  // namespace

Rect inkUnion(Rect a, Rect b) {
  if (empty(a)) return b;
  if (empty(b)) return a;
  float x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  float x1 = std::max(a.X + a.W, b.X + b.W), y1 = std::max(a.Y + a.H, b.Y + b.H);
  return {x0, y0, x1 - x0, y1 - y0};
}

scene::Rect glyphBounds(const scene::Scene& s, const scene::Op& op) {
  // A negative End becomes a huge size_t and is refused here as well.
  if (op.Start < 0 || size_t(op.End) > s.Glyphs.size()) return {};
  scene::Rect u;
  for (int32_t i = op.Start; i < op.End; i++) {
    const scene::Glyph& g = s.Glyphs[size_t(i)];
    scene::Rect r{g.X, g.Y, std::max(g.W, float(g.UW)), std::max(g.H, float(g.VH))};
    u = unite(u, under(op.Transform, under(g.Transform, r)));
  }
  return u;
}

// Clips nested deeper than kMaxClipLevels are counted, so pops still match their pushes, but they
// are neither saved nor applied. The reported area can then be larger than what is painted, not
// smaller.
void eachPainted(const scene::Scene& s, std::span<const scene::Op> ops,
                 const std::function<bool(scene::Rect, bool)>& visit, scene::Rect clip) {
  scene::Rect saved[kMaxClipLevels];
  int level = 0;
  for (const scene::Op& op : ops) {
    scene::Rect area;
    bool undecidable = false;
    switch (op.Kind) {
      case scene::KindPushClip:
        if (level < kMaxClipLevels) {
          saved[level] = clip;
          clip = meet(clip, under(op.Transform, op.Rect));
        }
        level++;
        continue;
      case scene::KindPopClip:
        if (level > 0) {
          level--;
          if (level < kMaxClipLevels) clip = saved[level];
        }
        continue;
      case scene::KindShadow: {
        // A blur of 10 gives g = 16, so a 40 × 20 rectangle counts as 72 × 52.
        float g = 1 + 1.5f * op.Blur;
        area = under(op.Transform, op.Inset ? op.Cast : scene::Rect{op.Rect.X - g, op.Rect.Y - g, op.Rect.W + 2 * g,
                                                                   op.Rect.H + 2 * g});
        break;
      }
      case scene::KindGlyphs:
        area = glyphBounds(s, op);
        break;
      case scene::KindEffect: {
        area = under(op.Transform, op.Rect);
        size_t e = size_t(std::max(op.Start, 0));
        undecidable = e < s.Effects.size() && s.Effects[e].Effect && s.Effects[e].Effect->Backdrop;
        break;
      }
      case scene::KindHole:
        area = under(op.Transform, op.Rect);
        undecidable = true;
        break;
      default:
        area = under(op.Transform, op.Rect);
        break;
    }
    // An operation that is clipped away completely is still visited, with an empty rectangle.
    if (!visit(meet(area, clip), undecidable)) return;
  }
}

scene::Rect inkBounds(const scene::Scene& s) {
  std::span<const scene::Op> ops(s.Ops);
  // In a scene with a drawn size the leading clip is skipped; applied, it would cut the result and
  // hide from paintEffect the ink that reaches beyond the layer. The pop that belongs to it finds
  // level 0 and is ignored.
  if (s.Drawn != scene::IntPoint{} && !ops.empty() && ops[0].Kind == scene::KindPushClip) ops = ops.subspan(1);
  scene::Rect ink;
  const scene::Rect all{kUnbounded.X, kUnbounded.Y, kUnbounded.W, kUnbounded.H};
  eachPainted(
      s, ops,
      [&](scene::Rect r, bool) {
        ink = unite(ink, r);
        return true;
      },
      all);
  return ink;
}

// Rebases a transform onto the nested layers, outermost first: inv takes away the layered
// element's own transform, then to moves its origin to its place in the layer. A frame whose
// transform had no inverse is passed over.
scene::Affine layerWorld(const layerFrame* f, const scene::Affine& world) {
  if (!f) return world;
  scene::Affine w = layerWorld(f->outer, world);
  if (!f->ok) return w;
  w = f->to.Mul(f->inv.Mul(w));
  return nearIdentity(w) ? scene::Affine{} : w;
}

Rect Painter::clipIn(const node* n) const {
  const scene::Affine world = worldOf(n);
  if (!world.Set) return clip;
  auto [inv, ok] = world.Inverse();
  // Without a usable inverse the clip is unknown in element coordinates, so nothing is cut.
  if (!ok || world.Projecting()) return kUnbounded;
  return transformRect(inv, clip);
}

// Reads the previous frame's ink. Once keepInk has run in this frame, layerInk is already the new
// value and the old one is in lastInk.
Rect Painter::inkArea(const node* n, Rect area) const {
  if (!n->st) return area;
  return inkUnion(area, n->st->inkFrame == rt->frame ? n->st->lastInk : n->st->layerInk);
}

Rect Painter::keepInk(node* n, const layerGot& l) {
  scene::Rect d = inkBounds(*l.canvas->img->Scene);
  Rect ink = d.W > 0 && d.H > 0 ? Rect{(d.X + l.x0) / scale, (d.Y + l.y0) / scale, d.W / scale, d.H / scale} : Rect{};
  if (state* st = n->st) {
    // Only the first call in a frame saves the old ink; a second one would replace it with a value
    // from the same frame.
    if (st->inkFrame != rt->frame) {
      st->lastInk = st->layerInk;
      st->inkFrame = rt->frame;
    }
    st->layerInk = ink;
  }
  return ink;
}

// Rounds outward to whole device pixels. The range is checked on doubles, before the conversion to
// int, and a zero, NaN or oversized side gives a result without a canvas.
Painter::layerGot Painter::layer(node* n, Rect r) {
  double fx0 = std::floor(double(r.X) * scale), fy0 = std::floor(double(r.Y) * scale);
  double fw = std::ceil((double(r.X) + r.W) * scale) - fx0, fh = std::ceil((double(r.Y) + r.H) * scale) - fy0;
  if (!(fw > 0 && fw <= kMaxLayerSide && fh > 0 && fh <= kMaxLayerSide) || !n->st) return {};
  int w = int(fw), h = int(fh);
  std::shared_ptr<Canvas>& cv = n->st->effectLayer;
  // A 320 px side is kept for 193 (127 spare) but not for 192 (128 spare).
  auto fits = [](int have, int want) { return have >= want && have - want < kLayerSlack; };
  if (!cv || !fits(cv->img->W, w) || !fits(cv->img->H, h)) {
    int aw = (w + kLayerStep - 1) / kLayerStep * kLayerStep, ah = (h + kLayerStep - 1) / kLayerStep * kLayerStep;
    if (cv)
      cv->resize(aw, ah);
    else
      cv = Canvas::New(aw, ah);
  }
  const nodeGeom* g = n->sideOf<nodeGeom>();
  cv->img->Transient = !(g && g->cache);
  return {cv.get(), w, h, float(fx0), float(fy0)};
}

namespace {

// The painters drawing into layers on this thread, innermost last, each
// with the map from its coordinates to the window's. Painting a layer is
// synchronous, so an entry lives exactly as long as its painter draws.
struct layerSpace {
  const Painter* p;
  scene::Affine toWindow;
};
thread_local std::vector<layerSpace> layerSpaces;

// A painter that is not listed gets an unset map: its coordinates are already the window's.
scene::Affine toWindowOf(const Painter& p) {
  for (size_t i = layerSpaces.size(); i-- > 0;)
    if (layerSpaces[i].p == &p) return layerSpaces[i].toWindow;
  return {};
}

struct layerSpaceScope {
  layerSpaceScope(const Painter& p, const scene::Affine& t) { layerSpaces.push_back({&p, t}); }
  ~layerSpaceScope() { layerSpaces.pop_back(); }
  layerSpaceScope(const layerSpaceScope&) = delete;
  layerSpaceScope& operator=(const layerSpaceScope&) = delete;
};

}  // namespace

Rect WindowRect(const Painter& p, Rect r) {
  if (p.transform.Set) r = transformRect(p.transform, r);
  scene::Affine t = toWindowOf(p);
  return t.Set ? transformRect(t, r) : r;
}

void Painter::paintInto(node* n, const layerGot& l, Rect layerClip, layerKeeper* keeper) {
  const float dx = -l.x0 / scale, dy = -l.y0 / scale;
  node* lift = lifting;
  const scene::Affine world = worldOf(n);
  // The layer shows the element's box origin at (dx, dy); the layer itself
  // is placed where the element is in this painter's coordinates.
  const scene::Affine layerToWindow = toWindowOf(*this).Mul(world.Mul(scene::Affine::Translation(-dx, -dy)));
  // The element is drawn untransformed at the layer's origin; its
  // descendants keep their transforms relative to it.
  auto [inv, ok] = world.Inverse();
  // np.frame points at this local, which works because the drawing below finishes before paintInto
  // returns.
  const layerFrame inLayer{frame, inv, scene::Affine::Translation(dx, dy), ok};
  auto fn = [&](Painter& np) {
    layerSpaceScope space(np, layerToWindow);
    // paintEffect declines the element named here, so it is drawn plainly inside its layer instead
    // of opening another one.
    np.effecting = n;
    np.lifting = lift;
    np.frame = &inLayer;
    if (!empty(layerClip)) np.clip = clipIntersect(np.clip, {layerClip.X + dx, layerClip.Y + dy, layerClip.W, layerClip.H});
    np.element(n);
  };
  if (keeper)
    keeper->draw(*l.canvas, *this, scale, l.w, l.h, fn);
  else
    l.canvas->drawPart(*this, l.w, l.h, fn, scale);
}

void Painter::layerOp(const layerGot& l, float o, float blur) {
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Rect = {l.x0, l.y0, float(l.w), float(l.h)};
  if (transform.Set && untransformed()) op.Rect.X += transform.X * scale, op.Rect.Y += transform.Y * scale;
  op.Image = l.canvas->img;
  // The canvas may be larger than the part drawn, so only its top left corner is shown.
  op.Src = {0, 0, float(l.w), float(l.h)};
  op.Opacity = o;
  op.Blur = blur;
  add(op);
}

// Returns true when the element is dealt with, even if nothing had to be drawn, and false when the
// caller must paint it directly.
bool Painter::paintEffect(node* n) {
  const nodeGeom* g = n->sideOf<nodeGeom>();
  std::shared_ptr<ui::Effect> eff = g ? g->effect : nullptr;
  layerKeeper* keeper = g ? g->cache : nullptr;
  const nodePaint* look = n->paintOf();
  const float blur = look ? look->blur : 0;
  if ((!eff && !(blur > 0) && !keeper) || n == effecting || !n->st) return false;
  Point m = eff ? eff->EffectMargin() : Point{3 * blur, 3 * blur};
  float mx = std::max(0.0f, m.X), my = std::max(0.0f, m.Y);
  const Rect box{0, 0, n->w, n->h};
  Rect area = eff ? box : inkArea(n, keeper ? keeper->area(*this, n) : box);
  // A kept picture can outlast this frame's clip, so it is drawn without it.
  Rect layerClip = keeper ? kUnbounded : grown(clipIn(n), mx, my);
  if (!(n->w > 0 && n->h > 0)) return true;
  Rect want = grown(area, mx, my);
  if (!visible(want, 4)) return true;
  float o = 1;
  if (!eff) {
    o = groupOpacity(n, n != ownOpacityOff) * opacity;
    if (o <= 0.001f) return true;
  }
  layerGot l;
  // The layer is sized from earlier ink, which may be too small. If the first pass finds ink
  // outside, the second repeats the painting, and its paint callbacks, at the measured size.
  for (int pass = 0; pass < 2; pass++) {
    l = layer(n, want);
    if (!l.canvas) return false;
    paintInto(n, l, layerClip, keeper);
    if (eff || pass == 1) break;
    Rect grew = grown(inkUnion(keepInk(n, l), area), mx, my);
    const float tol = 0.5f / scale;
    Rect got{l.x0 / scale, l.y0 / scale, float(l.w) / scale, float(l.h) / scale};
    if (grew.X >= got.X - tol && grew.Y >= got.Y - tol && grew.X + grew.W <= got.X + got.W + tol &&
        grew.Y + grew.H <= got.Y + got.H + tol)
      break;
    want = grew;
  }
  if (!eff) {
    layerOp(l, o, scale * blur);
    return true;
  }
  Canvas& cv = *l.canvas;
  const Bitmap* shown = cv.bm.get();
  // The effect must see the drawn size, not the rounded canvas, so it gets a second bitmap on the
  // same image, remade only when that size changes.
  if (l.w != cv.img->W || l.h != cv.img->H) {
    if (!cv.part || cv.part->w != l.w || cv.part->h != l.h) {
      cv.part = NewBitmap(cv.img);
      cv.part->w = l.w, cv.part->h = l.h;
    }
    shown = cv.part.get();
  }
  eff->PaintEffect(*this, box, *shown, {-l.x0, -l.y0});
  return true;
}

}  // namespace ruvo::ui
