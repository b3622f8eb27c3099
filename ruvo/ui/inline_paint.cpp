// Transformed inline children of a paragraph: their glyphs, backgrounds,
// decorations and objects are painted through the child's transform, taken
// into the paragraph's own space.
#include "ruvo/ui/inline.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/paint.h"

namespace ruvo::ui {

namespace {

bool transformed(const node* n) {
  const nodeGeom* g = n->sideOf<nodeGeom>();
  return g && (g->transform.m.Set || g->transform.d3 || g->translatePct[0] != 0 || g->translatePct[1] != 0);
}

bool anyTransformed(const node* n) {
  for (const node* c = n->first; c; c = c->next)
    if (transformed(c) || anyTransformed(c)) return true;
  return false;
}

// The rune range of child c of a parent whose range starts at base.
std::pair<int, int> runesOf(const node* c, int base) {
  const nodeEdit* s = c->sideOf<nodeEdit>();
  return s ? std::pair{base + s->runeStart, base + s->runeEnd} : std::pair{base, base};
}

bool fragmentShows(const Painter& p, const node* n, Rect clip) {
  for (const node* c = n->first; c; c = c->next) {
    for (const Rect& f : c->frags) {
      Rect b = transformRect(p.worldOf(c), f);
      float l = std::max(b.X, clip.X), r = std::min(b.X + b.W, clip.X + clip.W);
      float t = std::max(b.Y, clip.Y), bt = std::min(b.Y + b.H, clip.Y + clip.H);
      if (r > l && bt > t) return true;
    }
    if (fragmentShows(p, c, clip)) return true;
  }
  return false;
}

}  // namespace

bool Painter::inlineTransforms() const { return inl && anyTransformed(inl); }

bool Painter::inlineVisible(const node* n) const { return fragmentShows(*this, n, clip); }

scene::Affine Painter::inlineTransform(int i) {
  if (!inl) return {};
  if (inlineMemo.owner == inl && inlineMemo.from <= i && i < inlineMemo.to) return inlineMemo.t;
  // The deepest inline descendant whose range holds i; the offset of its
  // box in the paragraph; whether anything on the way is transformed.
  const node* d = inl;
  int base = 0;
  float dx = 0, dy = 0;
  bool moved = false;
  std::pair<int, int> range{0, 0};
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const node* c = d->first; c; c = c->next) {
      if (c->hidden) continue;
      auto [a, b] = runesOf(c, base);
      if (a <= i && i < b) {
        d = c;
        base = a;
        range = {a, b};
        dx += c->x;
        dy += c->y;
        moved = moved || transformed(c);
        deeper = true;
        break;
      }
    }
  }
  scene::Affine t;
  if (moved) {
    // From the descendant's own coordinates to the window, back into the
    // paragraph's; its box offset first, as paragraph points are given.
    auto [inv, ok] = worldOf(inl).Inverse();
    if (ok) {
      t = inv.Mul(worldOf(d)).Mul(scene::Affine::Translation(-dx, -dy));
    } else {
      t = scene::Affine::Collapsed();
    }
  }
  // A leaf's whole range shares its transform.
  if (d != inl && !d->first) inlineMemo = {inl, range.first, range.second, t};
  return t;
}

scene::Affine Painter::glyphTransform(int cluster, float ox, float oy) {
  scene::Affine t = inlineTransform(cluster);
  if (!t.Set) return t;
  t = t.Pixels(scale);
  if (ox == 0 && oy == 0) return t;
  // The glyph's place carries the folded translation (ox, oy): take it
  // out, transform, put it back.
  return scene::Affine::Translation(ox * scale, oy * scale)
      .Mul(t)
      .Mul(scene::Affine::Translation(-ox * scale, -oy * scale));
}

void Painter::paintInline(node* n) {
  if ((n->flags & (flagNoFocusRing | flagFocusable)) == flagFocusable && rt->focus.focused == n->id &&
      rt->focus.focusVisible) {
    rt->focusRead = true;
    if (rt->windowFocused)
      for (const Rect& f : n->frags) focusRingOf(n, f.X, f.Y, f.W, f.H, {2, 2, 2, 2});
  }
  for (node* c = n->first; c; c = c->next)
    if (!c->hidden && !(c->flags & flagInvisible)) element(c);
}

Painter::inlineAt::inlineAt(Painter& p, int cluster) : p(p), saved(p.transform) {
  if (!p.inlineOn) return;
  scene::Affine t = p.inlineTransform(cluster);
  if (t.Set) p.transform = p.transform.Mul(t);
}

Painter::inlineAt::~inlineAt() { p.transform = saved; }

}  // namespace ruvo::ui
