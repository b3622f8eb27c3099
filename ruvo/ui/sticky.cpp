// Sticky elements: the shift that keeps a sticky element within its inset
// of the nearest scrolling viewport but inside its parent's content, and
// the hit order that lets sticky subtrees win over what scrolls beneath.
#include <algorithm>
#include <cmath>

#include "ruvo/ui/layout.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

double stick(double lo, double hi, double ms0, double me0, double clo, double chi, double vlo, double vhi, bool hasS,
             bool hasE, bool rightToLeft) {
  double ms = std::min(ms0, std::max(lo - clo, 0.0));
  double me = std::min(me0, std::max(chi - hi, 0.0));
  double a = lo - ms, b = hi + me;
  double s = 0;
  if (!rightToLeft) {
    if (hasS && a < vlo) s = std::min(vlo - a, std::max(0.0, chi - b));
    if (hasE && b + s > vhi) s = std::max(vhi - b, std::min(s, clo - a));
  } else {
    if (hasE && b > vhi) s = std::max(vhi - b, std::min(0.0, clo - a));
    if (hasS && a + s < vlo) s = std::min(vlo - a, std::max(s, chi - b));
  }
  return s;
}

bool stickyApplies(const node* n) {
  return n->ls.sticky && !(n->flags & flagAbsolute) && n->parent && n->parent->ls.kind != kindText;
}

std::pair<float, float> placedOrigin(const node* e) {
  float x = 0, y = 0;
  for (const node* n = e; n; n = n->parent) {
    x += n->x;
    y += n->y;
  }
  return {x, y};
}

std::pair<float, float> node::stickyShift(std::pair<float, float> (*origin)(const node*), float x, float y) const {
  const auto& in = ls.inset;
  if (in[0].u == unit::automatic && in[1].u == unit::automatic && in[2].u == unit::automatic &&
      in[3].u == unit::automatic)
    return {0, 0};
  const node* p = parent;
  if (!p) return {0, 0};
  auto [ox, oy] = origin(p);
  double cl = ox + p->ls.pad[3] + p->ls.border[3], ct = oy + p->ls.pad[0] + p->ls.border[0];
  double cw = std::max(0.0f, p->w - padBorderX(p)), ch = std::max(0.0f, p->h - padBorderY(p));
  const nodeGeom* pg = p->sideOf<nodeGeom>();
  if (pg && pg->followX && pg->followX->st) {
    double off = pg->followX->st->scrollX;
    cl += rtl(pg->followX) ? off : -off;
    double right = 0;
    for (const node* c = p->first; c; c = c->next)
      if (!(c->flags & flagAbsolute) && !c->hidden)
        right = std::max(right, double(c->x + c->w + solid(c->ls.margin[1]) - p->ls.pad[3] - p->ls.border[3]));
    cw = std::max(cw, right);
  }
  if (scrollsAny(p->flags) && p->st) {
    double maxX = scrollsX(p) ? std::max(0.0, p->contentW - double(p->w)) : 0;
    double vx = scrollsX(p) ? (rtl(p) ? maxX - p->st->scrollX : p->st->scrollX) : 0;
    cl -= vx;
    ct -= scrollsY(p) ? p->st->scrollY - (pg ? pg->scrollBase : 0) : 0;
    cw = std::max(cw, p->contentW - padBorderX(p));
    ch = std::max(ch, p->contentH - padBorderY(p));
  }
  const node *sx = nullptr, *sy = nullptr, *root = p;
  for (const node* a = p; a; a = a->parent) {
    const nodeGeom* ag = a->sideOf<nodeGeom>();
    if (!sx && (scrollsX(a) || (ag && ag->followX))) sx = a;
    if (!sy && scrollsY(a)) sy = a;
    root = a;
  }
  if (!sx) sx = root;
  if (!sy) sy = root;
  auto [hx, hy0] = origin(sx);
  auto [vx0, vy] = origin(sy);
  (void)hy0;
  (void)vx0;
  double hlo = hx + sx->ls.border[3], hhi = hx + sx->w - sx->ls.border[1];
  double vlo = vy + sy->ls.border[0], vhi = vy + sy->h - sy->ls.border[2];
  auto dist = [](const length& l, double extent) -> std::pair<double, bool> {
    if (l.u == unit::points) return {l.v, true};
    if (l.u == unit::percent) return {extent * l.v / 100, true};
    return {0, false};
  };
  auto [top, hasT] = dist(in[0], vhi - vlo);
  auto [right, hasR] = dist(in[1], hhi - hlo);
  auto [bottom, hasB] = dist(in[2], vhi - vlo);
  auto [left, hasL] = dist(in[3], hhi - hlo);
  const auto& m = ls.margin;
  double dy = stick(y, y + h, solid(m[0]), solid(m[2]), ct, ct + ch, vlo + top, vhi - bottom, hasT, hasB, false);
  double dx = stick(x, x + w, solid(m[3]), solid(m[1]), cl, cl + cw, hlo + left, hhi - right, hasL, hasR, rtl(this));
  return {float(dx), float(dy)};
}

namespace {

// Moves the hit regions [from, to) (less the moved count) behind the others
// up to end, by one rotation of that tail (three reversals).
size_t liftBlock(std::vector<hit>& hits, size_t moved, size_t from, size_t to, size_t end) {
  if (to <= from) return moved;
  size_t a = from - moved, b = to - moved;
  end = std::min(end, hits.size());
  if (b > end || a > b) return moved;
  std::reverse(hits.begin() + std::ptrdiff_t(a), hits.begin() + std::ptrdiff_t(b));
  std::reverse(hits.begin() + std::ptrdiff_t(b), hits.begin() + std::ptrdiff_t(end));
  std::reverse(hits.begin() + std::ptrdiff_t(a), hits.begin() + std::ptrdiff_t(end));
  return moved + (to - from);
}

// Whether the state lies inside the window's overlay layer.
bool inOverlay(engine& rt, const state* st) {
  for (int depth = 0; st && depth < 10000; depth++) {
    if (st->id == kOverlayID || st->parent == kOverlayID) return true;
    if (!st->parent) return false;
    st = rt.states.find(st->parent);
  }
  return false;
}

}  // namespace

size_t engine::stickyHits(size_t moved, size_t from, size_t to) {
  return liftBlock(hits, moved, from, to, hits.size());
}

void liftStickyHits(engine& rt) {
  auto& blocks = rt.geom.stickyBlocks;
  if (blocks.empty()) return;
  std::vector<hit>& hits = rt.hits;
  // In hit order (z-ordered containers may have moved blocks past each
  // other); a block inside another moves with it, not on its own.
  std::sort(blocks.begin(), blocks.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : x.second > y.second;
  });
  // The overlay layer's regions come last and stay above the window's
  // sticky content; sticky content inside the overlay moves to the end.
  size_t layer = hits.size();
  while (layer > 0 && inOverlay(rt, hits[layer - 1].st)) layer--;
  size_t below = 0, above = 0, coverEnd = 0;
  for (auto [from, to] : blocks) {
    if (to <= from || from < coverEnd) continue;
    coverEnd = to;
    if (from < layer)
      below = liftBlock(hits, below, from, to, layer);
    else
      above = liftBlock(hits, above, from, to, hits.size());
  }
  blocks.clear();
}

}  // namespace ruvo::ui
