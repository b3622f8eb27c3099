// Scroll offsets of containers, ScrollState and its animated ScrollTo,
// scroll-into-view and the reveal walk.
#include "ruvo/ui/scroll.h"

#include <algorithm>
#include <cmath>

#include "ruvo/ui/layout.h"
#include "ruvo/ui/list.h"
#include "ruvo/ui/misuse.h"

namespace ruvo::ui {

namespace {

bool reducedMotion(engine& rt) { return rt.preferences().ReduceMotion; }
bool instantFrame(engine& rt) { return rt.frame != 0 && rt.instantFrame == rt.frame; }

void checkAnimation(const Animation& a) {
  if (a.Duration.count() < 0 || a.Delay.count() < 0) throw Misuse("ui: animation durations must not be negative");
}

// Advances the programmatic scroll of s for the container st.
void advanceGlide(engine& rt, state* st, ScrollState& s, Time now) {
  scrollGlide& g = *s.glide;
  if (!g.placed || g.frame + 1 < rt.frame) {
    g.x = channel::at_rest(st->scrollX, now);
    g.y = channel::at_rest(st->scrollY, now);
    g.placed = g.moved = true;
  }
  g.frame = rt.frame;
  if (g.moved) {
    g.moved = false;
    double tx = std::clamp(double(g.toX), 0.0, std::max(0.0, double(s.MaxX)));
    double ty = std::clamp(double(g.toY), 0.0, std::max(0.0, double(s.MaxY)));
    if (reducedMotion(rt) || instantFrame(rt)) {
      g.x = channel::at_rest(tx, now);
      g.y = channel::at_rest(ty, now);
    } else {
      headFor(g.x, g.a, now, tx);
      headFor(g.y, g.a, now, ty);
    }
  }
  g.x.advance(now);
  g.y.advance(now);
  s.X = float(g.x.value);
  s.Y = float(g.y.value);
  if (g.x.busy() || g.y.busy())
    rt.animating = true;
  else
    s.glide.reset();
}

}  // namespace

// ---- ScrollState ----

void ScrollState::ScrollTo(float x, float y) { ScrollTo(x, y, Animation{}); }

void ScrollState::ScrollTo(float x, float y, const Animation& a) {
  if (!std::isfinite(x) || !std::isfinite(y)) throw Misuse("ui: scroll values must be finite");
  checkAnimation(a);
  if (!glide) glide = std::make_shared<scrollGlide>();
  glide->toX = x;
  glide->toY = y;
  glide->a = a;
  glide->moved = true;
}

// ---- offsets ----

double rangeX(const state* st) {
  return (st->flags & flagScrollX) ? std::max(0.0, st->contentW - double(st->w)) : 0.0;
}
double rangeY(const state* st) {
  return (st->flags & flagScrollY) ? std::max(0.0, st->contentH - double(st->h)) : 0.0;
}

void noteMove(engine& rt, state* st) {
  if (st->moveFrame == rt.frame) return;
  st->moveFrame = rt.frame;
  st->startX = st->scrollX;
  st->startY = st->scrollY;
}

void dropTrackGlide(state* st) {
  if (st->trackGlide) st->dropTrackGlide = true;
  st->trackGlide = false;
}

bool adoptScroll(node* n) {
  state* st = n->st;
  engine* rt = liveEngine(n);
  if (!st || !rt) return false;
  const nodeGeom* g = n->sideOf<nodeGeom>();
  ScrollState* s = g ? g->track : nullptr;
  bool was = st->tracked;
  st->tracked = s != nullptr;
  if (!s) {
    st->trackGlide = st->dropTrackGlide = false;
    return false;
  }
  if (st->dropTrackGlide) {
    s->glide.reset();
    st->dropTrackGlide = false;
  }
  if (s->glide) advanceGlide(*rt, st, *s, n->c->now);
  st->trackGlide = s->glide != nullptr;
  // Offsets the application wrote that are not finite are not taken.
  if (!std::isfinite(s->X)) s->X = float(st->scrollX);
  if (!std::isfinite(s->Y)) s->Y = float(st->scrollY);
  // Written since the toolkit last told the state (or first tracked now).
  float refX = was ? st->trackX : float(st->scrollX), refY = was ? st->trackY : float(st->scrollY);
  st->trackX = s->X;
  st->trackY = s->Y;
  if (s->X == refX && s->Y == refY) return false;
  bool mx = s->X != float(st->scrollX), my = s->Y != float(st->scrollY);
  if (!mx && !my) return false;
  noteMove(*rt, st);
  st->wheel.reset();
  if (st->snap) st->snap->halt();
  if (mx) st->scrollX = s->X;
  if (my) st->scrollY = s->Y;
  return true;
}

void publishScroll(node* e) {
  state* st = e->st;
  double maxX = scrollsX(e) ? std::max(0.0, e->contentW - double(e->w)) : 0;
  double maxY = scrollsY(e) ? std::max(0.0, e->contentH - double(e->h)) : 0;
  if (!std::isfinite(st->scrollX)) st->scrollX = 0;
  if (!std::isfinite(st->scrollY)) st->scrollY = 0;
  st->scrollX = std::clamp(st->scrollX, 0.0, maxX);
  st->scrollY = std::clamp(st->scrollY, 0.0, maxY);
  const nodeGeom* g = e->sideOf<nodeGeom>();
  if (g && g->track) {
    ScrollState* s = g->track;
    s->X = st->trackX = float(st->scrollX);
    s->Y = st->trackY = float(st->scrollY);
    s->MaxX = float(maxX);
    s->MaxY = float(maxY);
    st->tracked = true;
  }
}

node* node::TrackScroll(ScrollState* s) {
  sideFor<nodeGeom>().track = s;
  if (!s || !st) return this;
  handle().Bind(*s);
  if (adoptScroll(this) && first && c && c->rt) c->rt->consumed = true;
  s->X = st->trackX = float(st->scrollX);
  s->Y = st->trackY = float(st->scrollY);
  return this;
}

// ---- scroll-into-view ----

double alignOffset(ScrollAlign a, double c, double p, double s, double lo, double hi) {
  switch (a) {
    case ScrollStart:
      return p - lo;
    case ScrollCenter:
      return p + s / 2 - (lo + hi) / 2;
    case ScrollEnd:
      return p + s - hi;
    default:
      if (p - c < lo) return p - lo;
      if (p + s - c > hi) return c + std::min(p + s - c - hi, p - c - lo);
      return c;
  }
}

std::pair<bool, Rect> clientCaret(const node* e) {
  state* st = e->st;
  if (!st || !st->textClient || st->editor) return {false, {}};
  platform::TextSelection sel = st->textClient->Selection();
  int64_t at = sel.Caret();
  auto b = st->textClient->BoundsForRange({at, at});
  if (!b.Found || !(b.Rect.H > 0)) return {false, {}};
  return {true, Rect{float(b.Rect.X), float(b.Rect.Y), float(b.Rect.W), float(b.Rect.H)}};
}

void revealWalk(engine& rt, node* e, ScrollAlign block, ScrollAlign inl, const Animation* a) {
  node* t = e;
  while (t->parent && t->parent->ls.kind == kindText) t = t->parent;
  // The target rectangle relative to the parent's border box, in content
  // coordinates (before the parent's offsets).
  double rx = t->x, ry = t->y, rw = t->w, rh = t->h;
  if (t->st && t->st->textClient && !t->st->editor) {
    if (auto [ok, cr] = clientCaret(t); ok) {
      rx += cr.X;
      ry += cr.Y;
      rw = std::max(cr.W, 1.0f);
      rh = cr.H;
    }
  }
  bool animate = a && !reducedMotion(rt) && !instantFrame(rt);
  Time now = rt.c.now;
  node* child = t;
  for (node* cur = t->parent; cur; child = cur, cur = cur->parent) {
    if (child->ls.sticky && !(child->flags & flagAbsolute) && cur->ls.kind != kindText) {
      auto [ox, oy] = unstuckOrigin(child);
      auto [dx, dy] = child->stickyShift(laidOutOrigin, ox, oy);
      rx += dx;
      ry += dy;
    }
    state* st = cur->st;
    if (!scrollsAny(cur->flags) || !st || (child->flags & flagAbsolute)) {
      rx += cur->x;
      ry += cur->y;
      continue;
    }
    adoptScroll(cur);
    double maxX = scrollsX(cur) ? std::max(0.0, cur->contentW - double(cur->w)) : 0;
    double maxY = scrollsY(cur) ? std::max(0.0, cur->contentH - double(cur->h)) : 0;
    const nodeGeom* g = cur->sideOf<nodeGeom>();
    double base = g ? g->scrollBase : 0;
    double py = ry + base;
    bool mirrored = scrollsX(cur) && rtl(cur);
    double cx = mirrored ? maxX - st->scrollX : st->scrollX;
    ScrollAlign in = inl;
    if (rtl(cur) && in == ScrollStart)
      in = ScrollEnd;
    else if (rtl(cur) && in == ScrollEnd)
      in = ScrollStart;
    const auto& b = cur->ls.border;
    double nx = std::clamp(alignOffset(in, cx, rx, rw, b[3], cur->w - b[1]), 0.0, maxX);
    double sx = mirrored ? maxX - nx : nx;
    double ny = std::clamp(alignOffset(block, st->scrollY, py, rh, b[0], cur->h - b[2]), 0.0, maxY);
    if (animate) {
      rt.glideScroll(st, *a, now, sx, ny);
      rx = (rx - nx) + cur->x;
      ry = (py - ny) + cur->y;
      continue;
    }
    if (sx != st->scrollX || ny != st->scrollY) {
      noteMove(rt, st);
      st->wheel.reset();
      if (st->snap) st->snap->revealed(t);
      if (listOf(cur)) {
        // A list relays its rows for the offset; its horizontal offset stays.
        float before = child->y;
        relayoutList(cur, child, ny);
        const nodeGeom* g2 = cur->sideOf<nodeGeom>();
        py = ry + (child->y - before) + (g2 ? g2->scrollBase : 0);
      } else {
        st->scrollX = sx;
        st->scrollY = ny;
      }
    }
    double vx = mirrored ? maxX - st->scrollX : st->scrollX;
    rx = (rx - vx) + cur->x;
    ry = (py - st->scrollY) + cur->y;
  }
}

void revealAll(engine& rt, node* root) {
  rt.geom.endPass(rt);
  std::vector<revealAsk>& asks = rt.geom.revealIDs;
  rt.geom.revealRun.clear();
  if (asks.empty()) return;
  std::vector<node*> found(asks.size(), nullptr);
  size_t left = asks.size();
  thread_local std::vector<node*> todo;
  todo.clear();
  todo.push_back(root);
  while (!todo.empty() && left > 0) {
    node* n = todo.back();
    todo.pop_back();
    if (n->hidden) continue;
    for (size_t i = 0; i < asks.size(); i++)
      if (!found[i] && asks[i].id == n->id) {
        found[i] = n;
        left--;
      }
    // Children pushed last first, so they are visited in child order.
    size_t at = todo.size();
    for (node* c = n->first; c; c = c->next) todo.push_back(c);
    std::reverse(todo.begin() + std::ptrdiff_t(at), todo.end());
  }
  std::vector<revealAsk>& run = rt.geom.revealRun;
  std::swap(run, asks);
  asks.clear();
  for (size_t i = 0; i < run.size(); i++)
    if (found[i]) revealWalk(rt, found[i], run[i].o.Block, run[i].o.Inline, run[i].o.Animation.get());
}

}  // namespace ruvo::ui
