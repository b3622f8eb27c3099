// Draggable elements: the primary button moves an element by an offset the
// application owns, along the allowed axes, against elastic (or rigid)
// bounds; a release projects the fling, lets the application snap the
// resting place and glides there with the element's animation. The offset
// is shown through the element's pose; layout does not change.
#include <algorithm>
#include <cmath>

#include "ruvo/ui/draggable.h"

#include "ruvo/internal/scene/clip.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/motion.h"

namespace ruvo::ui {

namespace {

// Fastest fling, points per second.
constexpr float kMaxFling = 8000;
// A fling travels velocity ÷ 1000 × 0.998 ÷ 0.002 points (0.499 s worth).
float projected(float v) { return v / 1000 * 0.998f / 0.002f; }

bool primaryPress(const state* st) { return st->pressed && st->pressButton == 0; }

bool finite(Point p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

float axisOf(Point p, int i) { return i == 0 ? p.X : p.Y; }
void setAxis(Point& p, int i, float v) { (i == 0 ? p.X : p.Y) = v; }

// p with each allowed axis held inside the bounds (when bounded) and each
// other axis taken from keep.
Point clampPoint(const dragRecord& r, Point p, Point keep) {
  for (int i = 0; i < 2; i++) {
    if (!(r.axes & (1 << i))) {
      setAxis(p, i, axisOf(keep, i));
    } else if (r.bounded) {
      float lo = i == 0 ? r.bounds.X : r.bounds.Y, size = i == 0 ? r.bounds.W : r.bounds.H;
      setAxis(p, i, std::clamp(axisOf(p, i), lo, lo + size));
    }
  }
  return p;
}

// The parent's world transform inverted: pointer motion in the window
// becomes offset motion in the space the element moves in.
std::pair<scene::Affine, bool> dragSpace(const node* n) {
  const state* ps = n->parent ? n->parent->st : nullptr;
  if (!ps || !ps->world.Set) return {scene::Affine{}, true};
  return ps->world.Inverse();
}

// Where a raw offset shows: disallowed axes stay where the press began;
// beyond the bounds an elastic edge pulls back over the parent's size, or
// rigid bounds hold.
Point band(const node* n, const dragRecord& r, Point raw) {
  if (!r.bounded || r.rigid) return clampPoint(r, raw, r.from);
  const state* dim = n->parent && n->parent->st ? n->parent->st : n->st;
  Point q = raw;
  for (int i = 0; i < 2; i++) {
    if (!(r.axes & (1 << i))) {
      setAxis(q, i, axisOf(r.from, i));
      continue;
    }
    float lo = i == 0 ? r.bounds.X : r.bounds.Y, size = i == 0 ? r.bounds.W : r.bounds.H;
    setAxis(q, i, Rubberband(axisOf(raw, i), lo, lo + size, i == 0 ? dim->w : dim->h));
  }
  return q;
}

void restAt(channel& ch, double v, motionTime now) { ch = channel::at_rest(v, now); }

// Animates the channels toward an offset the application set.
void head(dragRecord& r, const Animation& a, bool instant, Point to, motionTime now) {
  for (int i = 0; i < 2; i++) {
    channel& ch = r.ch[size_t(i)];
    double t = axisOf(to, i);
    if (!instant) {
      double goal = ch.pending ? ch.pendingTo : ch.target;
      if (goal != t) headFor(ch, a, now, t);
    } else if (ch.busy() || ch.value != t) {
      restAt(ch, t, now);
    }
  }
}

// Glides the channels from a release toward the resting offset, each
// spring starting at its axis's fling velocity.
void settle(dragRecord& r, const Animation& a, bool instant, Point to, Point v, motionTime now) {
  for (int i = 0; i < 2; i++) {
    channel& ch = r.ch[size_t(i)];
    double t = axisOf(to, i);
    if (ch.value == t) continue;
    if (instant) {
      restAt(ch, t, now);
      continue;
    }
    ch.at = now;
    ch.pending = false;
    Animation with = a;
    with.Spring.Velocity = axisOf(v, i);
    ch.retarget(with, t);
  }
}

void checkAnimation(const Animation& a) {
  if (a.Duration.count() < 0 || a.Delay.count() < 0) throw Misuse("ui: animation durations must not be negative");
  if (a.Duration.count() == 0) physics(a.Spring);
}

// Both channels stepped to the frame time; whether one still moves.
bool advance(dragRecord& r, motionTime now) {
  for (channel& ch : r.ch)
    if (ch.busy()) ch.advance(now);
  return r.busy();
}

}  // namespace

Point dragRecord::shown() const {
  Point p{float(ch[0].value), float(ch[1].value)};
  if (rigid && bounded) p = clampPoint(*this, p, p);
  return p;
}

std::pair<float, float> flingVelocity(float vx, float vy) {
  float speed = std::hypot(vx, vy);
  if (!std::isfinite(speed)) return {0, 0};
  if (speed <= kMaxFling) return {vx, vy};
  float k = kMaxFling / speed;
  return {vx * k, vy * k};
}

node* node::Draggable(Point* offset, std::initializer_list<DraggableOptions> opts) {
  if (opts.size() > 1) throw Misuse("ui: Draggable takes at most one DraggableOptions");
  DraggableOptions o = opts.size() ? *opts.begin() : DraggableOptions{};
  if (uint8_t(o.Axis) > 3) throw Misuse("ui: Draggable's Axis must be Horizontal, Vertical or both");
  if (o.Bounds) {
    const Rect& b = *o.Bounds;
    if (!std::isfinite(b.X) || !std::isfinite(b.Y) || !std::isfinite(b.W) || !std::isfinite(b.H))
      throw Misuse("ui: drag bounds values must be finite");
    if (b.W < 0 || b.H < 0) throw Misuse("ui: Draggable's Bounds must not have a negative size");
  }
  checkAnimation(o.Animation);
  engine* e = liveEngine(this);
  if (!e) return this;
  if (!st->dragRec) st->dragRec = std::make_unique<dragRecord>();
  dragRecord& r = *st->dragRec;
  Point* p = offset ? offset : &r.own;
  if (!finite(*p)) throw Misuse("ui: drag offset values must be finite");
  motionTime now = c->now;
  if (r.frame == 0 || r.frame + 1 < e->frame) {
    Point own = r.own;
    r = dragRecord{};
    r.own = own;
    restAt(r.ch[0], p->X, now);
    restAt(r.ch[1], p->Y, now);
  }
  r.frame = e->frame;
  r.axes = o.Axis == Orientation::None ? 3 : uint8_t(o.Axis);
  r.rigid = o.Rigid;
  r.bounded = o.Bounds != nullptr;
  r.bounds = o.Bounds ? *o.Bounds : Rect{};
  flags |= flagDrag;
  sideFor<nodeMotion>().poseSet = true;
  scene::FoldTranslations();
  advance(r, now);

  bool instant = e->preferences().ReduceMotion || (e->frame != 0 && e->instantFrame == e->frame);
  bool held = primaryPress(st) && !disabled(this);
  bool released = !st->pressed && st->released;
  auto set = [&](Point q) {
    if (*p == q) return;
    *p = q;
    e->consumed = true;
  };

  if (!r.pressing && (held || released)) {
    // A press catches the element where it is shown, even mid-glide.
    r.caught = r.busy();
    r.pressing = true;
    r.from = r.shown();
    restAt(r.ch[0], r.from.X, now);
    restAt(r.ch[1], r.from.Y, now);
    if (r.caught) set(r.from);
  }
  auto [inv, invertible] = dragSpace(this);
  if (r.pressing && st->drag.far && invertible) {
    auto [ox, oy] = inv.Point(st->drag.ox, st->drag.oy);
    auto [px, py] = inv.Point(st->drag.ox + st->drag.wx, st->drag.oy + st->drag.wy);
    Point q = band(this, r, Point{r.from.X + (px - ox), r.from.Y + (py - oy)});
    restAt(r.ch[0], q.X, now);
    restAt(r.ch[1], q.Y, now);
    set(q);
  }
  if (r.pressing && !held) {
    r.pressing = false;
    if (st->drag.far || r.caught) {
      Point start = *p, v;
      if (st->canceled) {
        start = r.from;
      } else if (st->drag.far && released && invertible) {
        float px = st->drag.ox + st->drag.wx, py = st->drag.oy + st->drag.wy;
        auto [vx, vy] = inv.VectorAt(px, py, st->releaseWX, st->releaseWY);
        std::tie(v.X, v.Y) = flingVelocity(vx, vy);
      }
      Point target = start;
      if (o.Snap) {
        Point proj{start.X + projected(v.X), start.Y + projected(v.Y)};
        target = o.Snap(clampPoint(r, proj, *p));
        if (!finite(target)) throw Misuse("ui: drag offset values must be finite");
      }
      target = clampPoint(r, target, *p);
      set(target);
      settle(r, o.Animation, instant, target, v, now);
    }
  } else if (!r.pressing) {
    Point q = clampPoint(r, *p, *p);
    set(q);
    head(r, o.Animation, instant, q, now);
  }
  return this;
}

Point node::DragOffset() {
  engine* e = liveEngine(this);
  if (!e || !st->dragRec) return {};
  dragRecord& r = *st->dragRec;
  if (r.frame + 1 < e->frame) return {};
  if (advance(r, c->now)) e->animating = true;
  return r.shown();
}

bool node::Dragging() {
  engine* e = liveEngine(this);
  if (!e) return false;
  if (e->edit.drag.active && e->edit.drag.source == id && !e->edit.drag.canceled) return true;
  return draggableGesture(e, st) && !disabled(this);
}

bool draggableGesture(const engine* e, const state* st) {
  return primaryPress(st) && st->drag.far && st->dragRec && st->dragRec->frame + 1 >= e->frame;
}

bool dragGlide(engine* e, state* st, motionTime now, bool& settled) {
  settled = false;
  dragRecord* r = st->dragRec.get();
  if (!r || r->frame != e->frame) return false;
  bool was = r->busy();
  bool moving = advance(*r, now);
  settled = was && !moving;
  return true;
}

Element Element::Draggable(Point* offset, std::initializer_list<DraggableOptions> opts) const {
  node* n = nodeOf(*this);
  return n ? n->Draggable(offset, opts)->handle() : Element{};
}

}  // namespace ruvo::ui
