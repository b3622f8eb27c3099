// Motion of the widget toolkit: animated numbers and colours kept per
// element and key (tweens, springs, keyframes, loops, timelines), poses,
// in-view questions, and the declarations of transitions and child exits.
// Everything advances from the frame clock of the pass being built.
#include <cmath>
#include <limits>
#include <numbers>

#include "base/math.h"
#include "ruvo/internal/scene/clip.h"
#include "ruvo/ui/content.h"
#include "ruvo/ui/draggable.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// Seconds of a span: whole seconds plus the remaining nanoseconds.
double secs(nanoseconds d) {
  // Dividing before converting keeps the whole seconds exact in a double: 1,500,000,000 ns gives 1
  // + 0.5. Both parts truncate toward zero, so a negative span adds up too.
  int64_t n = d.count();
  return double(n / 1000000000) + double(n % 1000000000) / 1e9;
}

// A zero Duration selects the spring, so physics runs here only for its checks. Bad options then
// throw at the call itself, not when a delayed start comes due.
void checkDurations(const Animation& a) {
  if (a.Duration.count() < 0 || a.Delay.count() < 0)
    throw Misuse("ui: animation durations must not be negative");
  if (a.Duration.count() == 0) physics(a.Spring);
}

void checkFinite(float v, const char* subject) {
  if (!std::isfinite(v)) throw Misuse(std::string("ui: ") + subject + " values must be finite");
}


animTables& tables(state* st) {
  if (!st->anims) st->anims = std::make_unique<animTables>();
  return *st->anims;
}

bool reduced(engine* rt) { return rt->preferences().ReduceMotion; }
// Frame 0 never counts as instant, so two zero counters do not match by accident.
bool instant(engine* rt) { return rt->frame != 0 && rt->instantFrame == rt->frame; }

// Puts the channel at rest at v, keeping the frame it last came to rest.
void rest(channel& ch, double v, motionTime now) {
  // at_rest makes a whole new channel, dropping speed, curve and any delayed start. The rested
  // frame must survive that because Arrived compares it with the current frame.
  uint64_t rested = ch.rested;
  ch = channel::at_rest(v, now);
  ch.rested = rested;
}

// The per-pass lists of the build context, emptied when a new pass began.
void passLists(context* c) {
  // Whichever of Transition and ChildExit runs first in a pass empties both lists; later calls
  // find the epoch equal and append.
  if (c->motionEpoch == c->rt->epoch) return;
  c->transitions.clear();
  c->childExits.clear();
  c->motionEpoch = c->rt->epoch;
}

Rect boundsOf(const scene::Affine& m, Rect r) {
  scene::Rect b = m.Bounds({r.X, r.Y, r.W, r.H});
  return {b.X, b.Y, b.W, b.H};
}

// The intersection; empty (all zero) when the edges do not overlap.
Rect overlap(Rect a, Rect b) {
  float l = std::max(a.X, b.X), r = std::min(a.X + a.W, b.X + b.W);
  float t = std::max(a.Y, b.Y), bt = std::min(a.Y + a.H, b.Y + b.H);
  // Boxes that only touch count as apart: spans 0 to 10 and 10 to 20 give l = r = 10.
  if (!(l < r) || !(t < bt)) return {};
  return {l, t, r - l, bt - t};
}

bool empty(Rect r) { return r.W <= 0 || r.H <= 0; }

// The values of the state that watchView compares between calls to tell whether an in-view answer
// may have changed.
viewInputs inputsOf(const state* st) {
  return {st->world, st->x, st->y, st->w, st->h, st->vx, st->vy, st->vw, st->vh, st->invisible};
}

// Makes the view watch on first use and marks it read in this frame.
void watch(engine* rt, state* st) {
  if (!st->view) {
    st->view = std::make_unique<viewWatch>();
    st->uses |= useView;
    st->view->inputs = inputsOf(st);
  }
  st->view->read = rt->frame;
}

// True when the state was seen in this frame or the one before: at frame 10, seen 9 passes and 8
// does not.
bool recent(engine* rt, const state* st) { return st->seen + 1 >= rt->frame; }

// The order of this array is the order of the pose channels: showPose reads them by index, and
// samplePose singles out index 4, the fade. A Scale of 0 counts as unset and becomes 1.
std::array<double, 7> poseTargets(const Pose& p) {
  float scale = p.Scale == 0 ? 1.0f : p.Scale;
  // NaN skips the clamp so that the finite check below throws for it; an infinite Fade is clamped
  // to 0 or 1 and passes.
  float fade = std::isnan(p.Fade) ? p.Fade : std::clamp(p.Fade, 0.0f, 1.0f);
  std::array<float, 7> t{p.X, p.Y, scale, p.Rotate, fade, p.XPercent, p.YPercent};
  std::array<double, 7> out{};
  for (size_t i = 0; i < 7; i++) {
    if (!std::isfinite(t[i])) throw Misuse("ui: transform values must be finite");
    out[i] = t[i];
  }
  return out;
}

bool anyBusy(const poseRec& r) {
  for (const channel& ch : r.ch)
    if (ch.busy()) return true;
  return false;
}

// Computes poseM and poseFade from the pose channels at the frame time.
void showPose(engine* rt, node* n, poseRec& r, nodeMotion& m) {
  motionTime now = rt->c.now;
  std::array<float, 7> v{};
  for (size_t i = 0; i < 7; i++) {
    if (r.ch[i].busy()) r.ch[i].advance(now);
    v[i] = float(r.ch[i].value);
  }
  // The percent channels are shares of the node's own size: 50 on a node 200 wide adds 100 to x.
  float x = v[0] + v[5] / 100 * n->w;
  float y = v[1] + v[6] / 100 * n->h;
  // A draggable's offset rides on the pose.
  bool settled = false, glides = false;
  if (n->st && dragGlide(rt, n->st, now, settled)) {
    if (settled) rt->requestFrame();
    glides = n->st->dragRec->busy();
    Point d = n->st->dragRec->shown();
    x += d.X;
    y += d.Y;
  }
  float scale = v[2], rot = v[3];
  m.poseM = {};
  if (!(x == 0 && y == 0 && scale == 1 && rot == 0)) {
    // The right-hand factor applies first, as where updateWorld multiplies parent by local. Scale
    // comes first, then rotation, then translation, so the offset itself is neither scaled nor
    // turned.
    scene::Affine M = scene::Affine::Rotation(double(rot));
    if (scale != 1) M = M.Mul(scene::Affine::Scaling(scale, scale));
    if (x != 0 || y != 0) M = scene::Affine::Translation(x, y).Mul(M);
    m.poseM = M;
  }
  m.poseFade = base::Clamp01(v[4]);
  if (anyBusy(r) || glides) {
    rt->repainting = true;
    rt->repaintFull = true;
    rt->untracked = true;
  }
}

// The world transforms of n and its subtree from the parent's.
void updateWorld(node* n) {
  // The pose is multiplied in after the layout position, so it acts in the node's own space and
  // carries the whole subtree with it.
  scene::Affine local = n->transformAt(n->x, n->y);
  if (const scene::Affine* pm = poseOf(n)) local = local.Mul(*pm);
  // The overlay starts from its own transform even when it has a parent. For other nodes the
  // parent's world must be current already, hence the recursion from the top down.
  n->world = (n->parent && n->id != kOverlayID) ? n->parent->world.Mul(local) : local;
  if (n->st) {
    // The state keeps a copy because the in-view questions work from the state, not from the node.
    n->st->world = n->world;
    n->st->reposed = true;
  }
  for (node* ch = n->first; ch; ch = ch->next) updateWorld(ch);
}

// The number channel under the key; null when it was made now at v (a
// first request never animates).
channel* numberChannel(state* st, const Key& key, double v, motionTime now) {
  auto [it, made] = tables(st).motions.try_emplace(key);
  if (made) it->second = channel::at_rest(v, now);
  return made ? nullptr : &it->second;
}

// Records a delayed start toward v, due after a's delay.
void schedule(channel& ch, const Animation& a, motionTime now, double v) {
  // A motion already under way goes on until pendingAt, and a second call replaces the earlier
  // start. The stored animation carries no delay since pendingAt already includes it.
  ch.pending = true;
  ch.pendingTo = v;
  ch.pendingAt = now + a.Delay;
  ch.pendingAnim = a;
  ch.pendingAnim.Delay = {};
}

}  // namespace

// ---- Easing ----

float Linear(float p) { return p; }
// Fast at first, slow at the end: halfway through the time the value is at 1 - 0.125 = 0.875.
float EaseOut(float p) {
  float u = 1 - p;
  return 1 - u * u * u;
}
float EaseIn(float p) { return p * p * p; }
// Two cubic halves that meet at 0.5: p = 0.25 gives 0.0625 and p = 0.75 gives 0.9375.
float EaseInOut(float p) {
  if (p < 0.5f) return 4 * p * p * p;
  float u = 2 - 2 * p;
  return 1 - u * u * u / 2;
}

// The curve runs from (0, 0) to (1, 1) with the two given control points. Keeping x1 and x2 within
// 0 and 1 means x never runs backwards, so each progress has one answer; y1 and y2 are free, so
// the result may overshoot.
Easing CubicBezier(float x1, float y1, float x2, float y2) {
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2))
    throw Misuse("ui: easing values must be finite");
  if (x1 < 0 || x1 > 1 || x2 < 0 || x2 > 1) throw Misuse("ui: CubicBezier's x1 and x2 must be within 0 and 1");
  // Coefficients of the cubic in power form, so that X and Y below need only three multiplications
  // each.
  double cx = 3 * double(x1), bx = 3 * (double(x2) - double(x1)) - cx, ax = 1 - cx - bx;
  double cy = 3 * double(y1), by = 3 * (double(y2) - double(y1)) - cy, ay = 1 - cy - by;
  return [=](float pf) -> float {
    // The ends are exact, and progress outside 0 to 1 comes back unchanged without being solved.
    if (pf <= 0 || pf >= 1) return pf;
    double p = pf;
    auto X = [&](double t) { return ((ax * t + bx) * t + cx) * t; };
    auto Y = [&](double t) { return float(((ay * t + by) * t + cy) * t); };
    // Newton's method finds the t whose x equals p, usually in a few steps. It gives up where the
    // slope is almost flat, since dividing by it would throw t far away.
    double t = p;
    for (int i = 0; i < 8; i++) {
      double d = (3 * ax * t + 2 * bx) * t + cx;
      if (std::fabs(d) < 1e-6) break;
      double x = X(t) - p;
      if (std::fabs(x) < 1e-7) return Y(t);
      t -= x / d;
    }
    // Bisection takes over when Newton did not converge. It relies on x rising with t, and 40
    // halvings bound the work.
    double lo = 0, hi = 1;
    t = p;
    for (int i = 0; i < 40; i++) {
      double x = X(t);
      if (std::fabs(x - p) < 1e-7) break;
      if (p > x)
        lo = t;
      else
        hi = t;
      t = (lo + hi) / 2;
    }
    return Y(t);
  };
}

// Past a limit the value follows ever more slowly and never gets a full dimension beyond it. With
// min 0, max 100 and dimension 100, a value of 200 gives 100 + (1 - 1 / 1.55) * 100, about 135.5.
// A dimension of zero or less stops it at the limit.
float Rubberband(float value, float min, float max, float dimension) {
  auto over = [dimension](float d) {
    if (dimension <= 0) return 0.0f;
    return (1 - 1 / (d * 0.55f / dimension + 1)) * dimension;
  };
  if (value < min) return min - over(min - value);
  if (value > max) return max + over(value - max);
  return value;
}

// ---- Channels ----

springPhysics physics(const SpringOptions& o) {
  // Turns either form of spring options into mass, stiffness and damping, throwing Misuse for what
  // cannot be used. A field left at zero counts as unset and takes a default.
  auto fin = [](double v) { return std::isfinite(v); };
  if (!fin(o.Bounce) || !fin(o.Mass) || !fin(o.Stiffness) || !fin(o.Damping) || !fin(o.Precision) ||
      !fin(double(o.Velocity)))
    throw Misuse("ui: spring values must be finite");
  if (o.Mass < 0 || o.Stiffness < 0 || o.Damping < 0 || o.Precision < 0 || o.Duration.count() < 0)
    throw Misuse("ui: spring options must not be negative");
  springPhysics p;
  p.m = o.Mass == 0 ? 1 : o.Mass;
  if (o.Stiffness != 0 || o.Damping != 0) {
    if (o.Duration.count() != 0 || o.Bounce != 0)
      throw Misuse("ui: a spring takes Duration and Bounce or Stiffness and Damping, not both");
    p.k = o.Stiffness == 0 ? 170 : o.Stiffness;
    p.c = o.Damping == 0 ? 26 : o.Damping;
  } else {
    if (!(o.Bounce > -1 && o.Bounce < 1)) throw Misuse("ui: spring Bounce must be between -1 and 1");
    // Duration is the period the spring would have without damping. Bounce sets the damping ratio:
    // 0 gives 1 (no overshoot from rest), 0.5 gives 0.5 (swings past), -0.5 gives 2 (creeps in).
    // With the defaults and mass 1, w is about 12.57, k about 157.9 and c about 25.1.
    double T = o.Duration.count() == 0 ? 0.5 : secs(o.Duration);
    double w = 2 * std::numbers::pi / T;
    double zeta = o.Bounce >= 0 ? 1 - o.Bounce : 1 / (1 + o.Bounce);
    p.k = p.m * w * w;
    p.c = p.m * 2 * zeta * w;
  }
  // Extreme options can overflow or underflow here. A zero stiffness ratio would never pull toward
  // the target and a zero damping ratio would never come to rest.
  double km = p.k / p.m, cm = p.c / p.m;
  if (!std::isfinite(km) || km == 0 || !std::isfinite(cm) || cm == 0)
    throw Misuse("ui: spring options exceed numerical range");
  p.eps = o.Precision == 0 ? 0.001 : o.Precision;
  return p;
}

// Exact solution of the damped spring after t seconds, where x0 is the offset from the target and
// v0 the speed. Returns the new offset and speed. Because nothing is integrated in small steps,
// the result does not depend on how the time is cut into frames.
std::pair<double, double> solveSpring(double x0, double v0, double m, double k, double c, double t) {
  if (x0 == 0 && v0 == 0) return {0, 0};
  double w0sq = k / m, w0 = std::sqrt(w0sq), g = c / (2 * m);
  // The sign of D picks the case: positive is overdamped, negative oscillates, and near zero is
  // critical.
  double D = g * g - w0sq, q = x0 * g + v0;
  (void)w0;
  // Both other cases divide by the root of |D|, so a narrow band around zero, relative to the
  // stiffness, uses the critical formula.
  if (std::fabs(D) < w0sq * 1e-8) {
    double e = std::exp(-g * t);
    return {(x0 + q * t) * e, (v0 - t * g * q) * e};
  }
  if (D > 0) {
    double s = std::sqrt(D);
    // r1 equals s - g, written as a quotient because subtracting two nearly equal numbers would
    // lose precision under strong damping.
    double r1 = -w0sq / (g + s), r2 = -g - s;
    double C1 = (v0 - r2 * x0) / (r1 - r2), C2 = x0 - C1;
    double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
    return {C1 * e1 + C2 * e2, r1 * C1 * e1 + r2 * C2 * e2};
  }
  // The offset is a swing of frequency wd inside a decaying envelope; h is the matching derivative
  // before the envelope is applied.
  double wd = std::sqrt(-D);
  double cs = std::cos(wd * t), sn = std::sin(wd * t);
  double gg = x0 * cs + (q / wd) * sn;
  double h = ((q / wd) * cs - x0 * sn) * wd - gg * g;
  double e = std::exp(-g * t);
  return {e * gg, e * h};
}

channel channel::at_rest(double v, motionTime now) {
  channel ch;
  ch.value = ch.target = v;
  ch.at = now;
  return ch;
}

// Sends the channel to a new target from its present value. The caller must have advanced it
// first, because a curve starts at the time in at. A spring keeps the current velocity unless the
// options give one, so a change in flight causes no jerk.
void channel::retarget(const Animation& a, double to) {
  target = to;
  moving = true;
  jumped = false;
  // A zero Duration means a spring; anything from one nanosecond up is a timed curve.
  if (a.Duration < nanoseconds(1)) {
    curve = false;
    springPhysics p = physics(a.Spring);
    m = p.m, k = p.k, c = p.c, eps = p.eps;
    if (a.Spring.Velocity != 0) velocity = a.Spring.Velocity;
  } else {
    curve = true;
    from = value;
    start = at;
    duration = a.Duration;
    ease = a.Ease ? a.Ease : Easing(EaseOut);
  }
}

// A delayed start that fell between two frames is replayed at its exact time: with the start due
// at 100 ms and a frame at 116 ms, the old motion runs to 100 and the new one is already 16 ms in.
void channel::advance(motionTime now) {
  if (pending && now >= pendingAt) {
    step(pendingAt);
    pending = false;
    retarget(pendingAnim, pendingTo);
  }
  step(now);
}

void channel::step(motionTime now) {
  double dt = secs(now - at);
  // Advancing twice in one frame changes neither value nor velocity.
  if (dt <= 0) {
    at = now;
    return;
  }
  at = now;
  bool wasJump = jumped;
  jumped = false;
  auto end = [this] {
    value = target;
    velocity = 0;
    moving = false;
  };
  if (moving && curve) {
    double p = double((now - start).count()) / double(duration.count());
    // Landing on the target exactly leaves no rounding error for later comparisons of value and
    // target.
    if (p >= 1) {
      end();
      return;
    }
    p = std::max(p, 0.0);
    const Easing& e = ease ? ease : Easing(EaseOut);
    value = from + (target - from) * double(e(float(p)));
    // The easing is an arbitrary function, so its speed is measured across a small window around
    // p, cut off at 0 and 1. Dividing by the duration turns it into units per second, which a
    // spring can take over.
    double pp = std::min(p + 0.001, 1.0), pm = std::max(p - 0.001, 0.0);
    velocity = (target - from) * double(e(float(pp)) - e(float(pm))) / (pp - pm) / secs(duration);
    return;
  }
  if (moving) {
    auto [x, v] = solveSpring(value - target, velocity, m, k, c, dt);
    value = target + x;
    velocity = v;
    // Offset and speed must both be small: a spring crossing its target at full speed has no
    // offset but is not finished. The speed limit scales with the spring's natural frequency.
    if (std::fabs(x) <= eps && std::fabs(v) <= std::sqrt(k / m) * eps) end();
    return;
  }
  // A channel at rest has no speed, except in the first step within 0.1 s of a Jump. That lets a
  // spring started right after a drag continue at the speed of the drag.
  if (!(wasJump && dt <= 0.1)) velocity = 0;
}

// Maps elapsed time to a position within one pass, the pass number and whether all is over. Repeat
// counts the extra passes, -1 being endless. With duration 100, repeatDelay 50, repeat 1 and
// alternate, 170 is 20 into pass 1, played backwards, so position 80; at 250 it is done at
// position 0.
playheadAt playhead(int64_t elapsed, int64_t duration, int64_t repeat, bool alternate, int64_t repeatDelay) {
  if (elapsed <= 0) return {0, 0, false};
  // Without a duration there is no end to reach, so it never reports done; cue decides that case
  // itself.
  if (duration <= 0) return {elapsed, 0, false};
  int64_t period;
  // If duration plus delay overflows, the delay is dropped.
  if (__builtin_add_overflow(duration, repeatDelay, &period) || period <= 0) period = duration;
  int64_t it = elapsed / period, off = elapsed % period;
  // The last pass ends at its duration, so the repeat delay after it is not waited out.
  if (repeat == -1 || (it <= repeat && !(it == repeat && off >= duration))) {
    // During the repeat delay the position holds at the end of the pass just played.
    int64_t pos = std::min(off, duration);
    if (alternate && it % 2 == 1) pos = duration - pos;
    return {pos, it, false};
  }
  bool back = alternate && repeat > 0 && repeat % 2 == 1;
  return {back ? 0 : duration, it, true};
}

// Sends a channel toward v, and may be called every frame with the same v. A negative Duration
// puts it there at once.
void headFor(channel& ch, const Animation& a, motionTime now, double v) {
  if (a.Duration.count() < 0) {
    ch = channel::at_rest(v, now);
    return;
  }
  ch.advance(now);
  double dest = ch.pending ? ch.pendingTo : ch.target;
  // Already there, on the way or scheduled: leaving it alone keeps a curve or delay from starting
  // over on every frame.
  if (v == dest && (ch.moving || ch.pending || ch.value == v)) return;
  if (a.Delay.count() <= 0) {
    ch.pending = false;
    ch.retarget(a, v);
    return;
  }
  schedule(ch, a, now, v);
}

// The first number is the kind that place switches on: 0 after the previous tween, 1 along with
// it, 2 an absolute time, 3 relative to a label.
Placement AfterPrevious(nanoseconds offset) { return {0, offset, {}}; }
Placement WithPrevious(nanoseconds offset) { return {1, offset, {}}; }
Placement AtTime(nanoseconds t) { return {2, t, {}}; }
Placement AtLabel(std::string name, nanoseconds offset) { return {3, offset, std::move(name)}; }

void nodeMotion::clear() {
  pose = {};
  poseAnim = {};
  poseSet = false;
  poseM = {};
  poseFade = 0;
  reposed = false;
  content = {};
  contentSet = false;
}

// ---- Number animations ----

float node::AnimateTo(const ui::Key& key, float to, const ui::Animation& a) {
  // The checks come before the engine test, so misuse throws even when there is no live engine and
  // the target is simply returned.
  checkFinite(to, "animation");
  checkDurations(a);
  engine* rt = liveEngine(this);
  if (!rt) return to;
  motionTime now = c->now;
  channel* chp = numberChannel(st, key, to, now);
  if (!chp) return to;
  channel& ch = *chp;
  // Taken before advancing, so a channel that finishes in this very frame is seen to go from busy
  // to idle and gets its rested frame.
  bool was = ch.busy();
  ch.advance(now);
  if ((reduced(rt) && !a.NonMotion) || instant(rt)) {
    // Skipping the motion counts as an arrival only if there was something left to do; otherwise
    // Arrived would be true on each such frame.
    if (ch.busy() || ch.value != double(to)) ch.rested = rt->frame;
    rest(ch, to, now);
    return to;
  }
  // A scheduled target counts as the goal, so asking for it again does not restart its delay.
  double goal = ch.pending ? ch.pendingTo : ch.target;
  if (goal == double(to) || a.Delay.count() <= 0) {
    if (double(to) != goal) {
      ch.pending = false;
      ch.retarget(a, to);
    } else if (ch.moving && !ch.curve && !ch.pending && a.Duration.count() == 0) {
      // Same target, but the spring options may have changed: the new constants apply in flight
      // while value and velocity stay.
      springPhysics p = physics(a.Spring);
      ch.m = p.m, ch.k = p.k, ch.c = p.c, ch.eps = p.eps;
    }
  } else {
    schedule(ch, a, now, to);
  }
  if (ch.busy())
    rt->animating = true;
  else if (was)
    ch.rested = rt->frame;
  return float(ch.value);
}

float node::Animate(const ui::Key& key, float target, nanoseconds d) {
  ui::Animation a;
  // At least one millisecond, because a zero Duration would select the spring.
  a.Duration = std::max<nanoseconds>(d, milliseconds(1));
  a.Ease = EaseOut;
  return AnimateTo(key, target, a);
}

float node::AnimateWith(const ui::Key& key, float target, nanoseconds d, const ui::Easing& ease) {
  ui::Animation a;
  a.Duration = std::max<nanoseconds>(d, milliseconds(1));
  a.Ease = ease;
  return AnimateTo(key, target, a);
}

float node::Spring(const ui::Key& key, float target, std::initializer_list<ui::SpringOptions> opts) {
  if (opts.size() > 1) throw Misuse("ui: Spring takes at most one SpringOptions");
  ui::Animation a;
  if (opts.size() == 1) a.Spring = *opts.begin();
  return AnimateTo(key, target, a);
}

// Sets the value at once, as when following a pointer, and measures the speed so that a later
// spring can carry it on.
float node::Jump(const ui::Key& key, float x) {
  checkFinite(x, "animation");
  engine* rt = liveEngine(this);
  if (!rt) return x;
  motionTime now = c->now;
  channel* chp = numberChannel(st, key, x, now);
  if (!chp) return x;
  channel& ch = *chp;
  double dt = secs(now - ch.at);
  if (dt > 0) {
    // Speed comes from two jumps in a row no more than 0.1 s apart: 0 to 8 within 16 ms gives 500
    // per second. The first jump after an animation keeps that animation's speed instead, and a
    // longer gap leaves none.
    if (dt <= 0.1 && ch.jumped) {
      ch.velocity = (double(x) - ch.value) / dt;
    } else {
      ch.advance(now);
      if (dt > 0.1) ch.velocity = 0;
    }
  }
  ch.value = ch.target = x;
  ch.moving = ch.pending = false;
  // Tells the next step, or the next Jump, that this velocity was measured and may be kept.
  ch.jumped = true;
  ch.at = now;
  return x;
}

float node::Velocity(const ui::Key& key) {
  if (!liveEngine(this) || !st->anims) return 0;
  auto it = st->anims->motions.find(key);
  return it == st->anims->motions.end() ? 0 : float(it->second.velocity);
}

// Looks for the key among numbers, then colours, then keyframes, and the first match answers. An
// unknown key counts as settled, since nothing is moving.
bool node::Settled(const ui::Key& key) {
  if (!liveEngine(this) || !st->anims) return true;
  const animTables& t = *st->anims;
  if (auto it = t.motions.find(key); it != t.motions.end()) return !it->second.busy();
  if (auto it = t.colorMotions.find(key); it != t.colorMotions.end()) return !it->second.k.busy();
  if (auto it = t.sequences.find(key); it != t.sequences.end()) return it->second.done;
  return true;
}

// True only in the frame in which the value came to rest; unlike Settled, an unknown key gives
// false.
bool node::Arrived(const ui::Key& key) {
  engine* rt = liveEngine(this);
  if (!rt || !st->anims) return false;
  const animTables& t = *st->anims;
  if (auto it = t.motions.find(key); it != t.motions.end()) return it->second.rested == rt->frame;
  if (auto it = t.colorMotions.find(key); it != t.colorMotions.end()) return it->second.k.rested == rt->frame;
  if (auto it = t.sequences.find(key); it != t.sequences.end()) return it->second.rested == rt->frame;
  return false;
}

// One channel, k, runs from 0 to 1 as the share of the new colour in the mix. The first request
// shows its colour at once. Reduced motion is not consulted here; only an instant frame skips the
// blend.
ui::Color node::AnimateColor(const ui::Key& key, ui::Color to, const ui::Animation& a) {
  checkDurations(a);
  engine* rt = liveEngine(this);
  if (!rt) return to;
  motionTime now = c->now;
  auto& colors = tables(st).colorMotions;
  auto it = colors.find(key);
  if (it == colors.end()) {
    colors.emplace(key, colorMotion{to, to, to, channel::at_rest(1, now)});
    return to;
  }
  colorMotion& r = it->second;
  bool was = r.k.busy();
  r.k.advance(now);
  if (instant(rt)) {
    // Every colour of an instant frame shows its target, also one that was
    // already on its way to it.
    rest(r.k, 1, now);
  } else if (!(to == r.to)) {
    // Blending restarts from the colour on screen, not from the old target, so a change in
    // mid-blend does not flash.
    r.from = r.shown;
    rest(r.k, 0, now);
    headFor(r.k, a, now, 1);
  }
  r.to = to;
  if (r.k.busy()) {
    // A bouncing spring can pass 1; the clamp keeps the mix between the two colours.
    r.shown = mixPremultiplied(r.from, r.to, base::Clamp01(float(r.k.value)), a.Oklab);
    rt->animating = true;
  } else {
    r.shown = to;
    if (was) r.k.rested = rt->frame;
  }
  return r.shown;
}

// ---- Keyframes and loops ----

namespace {

// With Alternate and an odd number of repeats the last pass runs backwards and ends on the first
// frame.
float finalValue(const sequence& s) {
  bool back = s.options.Alternate && s.options.Repeat > 0 && s.options.Repeat % 2 == 1;
  return back ? s.frames.front().Value : s.frames.back().Value;
}

void sample(sequence& s, motionTime t) {
  if (s.done) return;
  int64_t elapsed = (t - s.start).count();
  // Still within the delay: hold the starting value.
  if (elapsed < 0) {
    s.value = s.from;
    return;
  }
  playheadAt ph = playhead(elapsed, s.frames.back().At.count(), s.options.Repeat, s.options.Alternate,
                           s.options.RepeatDelay.count());
  if (ph.done) {
    s.value = finalValue(s);
    s.done = true;
    return;
  }
  // Finds the segment that ends at or after the position. With frames at 0, 100 and 300 ms,
  // position 150 gives i = 2 and p = 0.25.
  size_t i = 1;
  while (i + 1 < s.frames.size() && s.frames[i].At.count() < ph.position) i++;
  const Keyframe &a = s.frames[i - 1], &b = s.frames[i];
  // Only the very first segment starts from the value shown when the run began; later passes use
  // the first frame's own value.
  float from = (i == 1 && ph.iteration == 0) ? s.from : a.Value;
  // Never divides by zero, because Keyframes insists on strictly increasing times.
  float p = float(ph.position - a.At.count()) / float((b.At - a.At).count());
  float e = b.Ease ? b.Ease(p) : p;
  s.value = from + e * (b.Value - from);
}

}  // namespace

float node::Keyframes(const ui::Key& key, const std::vector<ui::Keyframe>& frames,
                      std::initializer_list<ui::KeyframeOptions> opts) {
  // The time of the last frame is the length of a pass, so there must be a first frame at zero and
  // a later one.
  if (frames.size() < 2 || frames[0].At.count() != 0)
    throw Misuse("ui: Keyframes needs at least two frames starting at zero");
  for (size_t i = 0; i < frames.size(); i++) {
    checkFinite(frames[i].Value, "keyframe");
    if (i > 0 && frames[i].At <= frames[i - 1].At) throw Misuse("ui: keyframe times must strictly increase");
  }
  if (opts.size() > 1) throw Misuse("ui: Keyframes takes at most one KeyframeOptions");
  KeyframeOptions o = opts.size() ? *opts.begin() : KeyframeOptions{};
  if (o.Repeat < -1 || o.Delay.count() < 0 || o.RepeatDelay.count() < 0)
    throw Misuse("ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative");
  engine* rt = liveEngine(this);
  if (!rt) return frames[0].Value;
  motionTime now = c->now;
  auto& seqs = tables(st).sequences;
  auto it = seqs.find(key);
  // Frames and options are stored when a run starts. Calls with the same Run go on with the stored
  // ones, even if other frames are passed; changing Run starts again.
  if (it == seqs.end() || it->second.options.Run != o.Run) {
    float from = frames[0].Value;
    if (it != seqs.end()) {
      // The old run is brought up to now first, so the new one sets out from the value it would
      // show in this frame.
      sample(it->second, now);
      from = it->second.value;
    }
    sequence s{frames, o, now + o.Delay, from, from, false, 0};
    it = seqs.insert_or_assign(key, std::move(s)).first;
  }
  sequence& s = it->second;
  if (!s.done) {
    if (!reduced(rt) || s.options.NonMotion) {
      sample(s, now);
      if (s.done)
        s.rested = rt->frame;
      else
        rt->animating = true;
    } else {
      // Reduced motion shows the end of the run at once, which also counts as arriving in this
      // frame.
      s.value = finalValue(s);
      s.done = true;
      s.rested = rt->frame;
    }
  }
  return s.value;
}

float node::Loop(const ui::Key& key, nanoseconds period, const ui::Easing& ease) {
  engine* rt = liveEngine(this);
  const Easing& e = ease ? ease : Easing(Linear);
  if (!rt) return 0;
  motionTime now = c->now;
  // The phase counts from the first call with this key. It stays below 1 before easing: with a
  // period of 1,000 ms, 2,250 ms later gives 0.25.
  motionTime start = tables(st).loops.try_emplace(key, now).first->second;
  rt->animating = true;
  int64_t P = std::max<nanoseconds>(period, milliseconds(1)).count();
  int64_t off = (now - start).count() % P;
  // A remainder takes the sign of the dividend, so a time before the start is moved up into the
  // period.
  if (off < 0) off += P;
  return e(float(off) / float(P));
}

// ---- Timelines ----

namespace {

bool odd(int repeat) { return repeat > 0 && repeat % 2 == 1; }

// Works out the shown position and the moving, holding and done flags from raw, the clock
// including the delay. It runs once per Timeline call, before the tweens read s.t.
void cue(timelineState& s) {
  engine* rt = s.rt;
  const TimelineOptions& o = s.o;
  int64_t d = o.Delay.count();
  int64_t rep = o.Repeat, rd = o.RepeatDelay.count();
  if (o.Run != s.run) {
    s.run = o.Run;
    s.raw = 0;
    s.done = s.over = false;
    s.rested = 0;
    if (o.Reverse) {
      // The full length of all passes: duration 100, two repeats and a repeat delay of 10 give 20
      // + 300 = 320. An endless timeline played in reverse starts from the end of a single pass.
      int64_t total = (rep == -1 || s.duration <= 0) ? s.duration : rep * rd + (rep + 1) * s.duration;
      s.raw = d + total;
    }
  }
  s.reverse = o.Reverse;
  // Seek and Progress set the clock themselves. They also lift the finished state that reduced
  // motion imposes, which otherwise stays until Run changes.
  bool held = o.Seek.has_value() || o.Progress.has_value();
  if (o.Seek) s.raw = d + o.Seek->count();
  if (o.Progress) s.raw = d + int64_t(double(*o.Progress) * double(s.duration));
  if (held)
    s.over = false;
  else if (!o.Paused && !o.NonMotion && reduced(rt))
    s.over = true;
  if (s.over) {
    s.atStart = o.Reverse || (o.Alternate && odd(o.Repeat));
    s.t = s.atStart ? 0 : s.duration;
    s.done = true;
    s.moving = false;
    s.holding = true;
    if (s.rested == 0) s.rested = rt->frame;
    return;
  }
  // The clock stops at the end of the last pass, so a later Reverse moves back at once instead of
  // first working off surplus time.
  if (rep != -1 && s.duration > 0) s.raw = std::min(s.raw, d + rep * rd + (rep + 1) * s.duration);
  s.raw = std::max<int64_t>(s.raw, 0);
  playheadAt ph = playhead(s.raw - d, s.duration, rep, o.Alternate, rd);
  s.t = ph.position;
  s.done = ph.done;
  // playhead never finishes an empty timeline; it counts as done only after a whole build has
  // shown that it has no length.
  if (s.raw - d > 0 && s.duration <= 0) s.done = s.built;
  if (s.reverse) s.done = s.raw - d < 1;
  s.holding = o.Paused || held;
  s.moving = !s.done && !s.holding;
  if (!s.done) {
    s.rested = 0;
    // A held position needs one more frame while the length is still unknown, since Progress is a
    // share of that length.
    if (s.moving || (held && !s.built)) rt->animating = true;
  } else if (s.rested == 0) {
    s.rested = rt->frame;
  }
}

int64_t place(const timelineState& s, std::initializer_list<Placement> at) {
  if (at.size() > 1) throw Misuse("ui: a Timeline placement takes at most one Placement");
  Placement p = at.size() ? *at.begin() : Placement{};
  int64_t t = 0;
  switch (p.kind) {
    case 1:
      t = s.prevStart + p.at.count();
      break;
    case 2:
      t = p.at.count();
      break;
    case 3: {
      // Searching from the back lets the latest label of a name win. A label has to be placed
      // before a tween refers to it.
      auto it = std::find_if(s.labels.rbegin(), s.labels.rend(), [&](const timelineLabel& l) { return l.name == p.label; });
      if (it == s.labels.rend()) throw Misuse("ui: a Timeline has no label " + p.label);
      t = it->at + p.at.count();
      break;
    }
    default:
      t = s.prevEnd + p.at.count();
  }
  // A negative offset cannot place anything before time zero.
  return std::max<int64_t>(t, 0);
}

}  // namespace

// The length of a timeline is not declared but found: each Tween pushes s.build out to its end,
// and the next frame takes that as the duration. Within a frame the positions therefore rest on
// the previous build.
ui::Timeline node::Timeline(const ui::Key& key, const ui::TimelineOptions& o) {
  if (o.Repeat < -1 || o.Delay.count() < 0 || o.RepeatDelay.count() < 0)
    throw Misuse("ui: a Timeline Repeat must be RepeatForever or nonnegative, and its delays nonnegative");
  if (o.Seek && o.Progress) throw Misuse("ui: a Timeline takes Seek or Progress, not both");
  engine* rt = liveEngine(this);
  if (!rt) return {};
  // The state lives behind a pointer, so the handle returned below stays valid when more timelines
  // are added to the table.
  auto& slot = tables(st).timelines[key];
  if (!slot) slot = std::make_unique<timelineState>();
  timelineState& s = *slot;
  if (s.frame == rt->frame && s.pass == rt->pass && s.elem)
    throw Misuse("ui: an element asked for its Timeline " + key.GoString() +
                 " twice in one build: give each timeline a key of its own");
  s.rt = rt;
  s.elem = this;
  s.o = o;
  s.prevStart = s.prevEnd = 0;
  if (s.frame == rt->frame) {
    // Another pass in the same frame collects the tweens anew but must not advance the clock a
    // second time.
    if (s.pass != rt->pass) {
      s.pass = rt->pass;
      s.build = 0;
      s.segs.clear();
      s.labels.clear();
    }
  } else {
    s.frame = rt->frame;
    s.pass = rt->pass;
    s.duration = s.build;
    s.build = 0;
    s.segs.clear();
    s.labels.clear();
    // Tick: the clock advances by the frame time while the timeline moves.
    motionTime now = c->now;
    if (!s.started) {
      s.started = true;
      s.at = now;
      s.run = o.Run;
    } else {
      s.built = true;
      int64_t dt = (now - s.at).count();
      s.at = now;
      // Time passes only if the timeline was moving when last cued, so a pause or hold leaves no
      // gap to catch up.
      if (dt > 0 && s.moving) {
        if (s.reverse)
          s.raw = std::max(s.raw - dt, std::min<int64_t>(o.Delay.count(), s.raw));
        else
          s.raw += dt;
      }
    }
  }
  cue(s);
  return ui::Timeline(&s);
}

float Timeline::Tween(const ui::Tween& w, std::initializer_list<Placement> at) const {
  if (!s_) return w.From;
  if (!std::isfinite(w.From) || !std::isfinite(w.To)) throw Misuse("ui: tween values must be finite");
  if (w.Duration.count() < 0) throw Misuse("ui: animation durations must not be negative");
  timelineState& s = *s_;
  // Each tween works out its value straight from s.t and then becomes the previous one for the
  // next placement.
  int64_t start = place(s, at), L = w.Duration.count(), end = start + L;
  s.segs.push_back({start, L, w.From, w.To, w.Ease});
  if (end > s.build) {
    s.build = end;
    // The timeline ended by its old length, but this tween reaches further, as in a first build
    // where the duration is still zero. Motion resumes so that the rest is played.
    if (s.done && !s.over && !s.reverse && !s.holding && end > s.duration) {
      s.moving = true;
      s.rt->animating = true;
    }
  }
  s.prevStart = start;
  s.prevEnd = end;
  if (s.over) return s.atStart ? w.From : w.To;
  if (L > 0) {
    if (s.t <= start) return w.From;
    if (s.t >= end) return w.To;
    float p = float(s.t - start) / float(L);
    float e = w.Ease ? w.Ease(p) : EaseOut(p);
    return w.From + e * (w.To - w.From);
  }
  // A tween without length is a switch: From before its start, To from then on.
  return s.t >= start ? w.To : w.From;
}

void Timeline::Label(const std::string& name, std::initializer_list<Placement> at) const {
  if (!s_) return;
  s_->labels.push_back({name, place(*s_, at)});
}

// The larger of the last build's length and what this build has added so far, so the answer can
// grow while tweens are still being declared.
nanoseconds Timeline::Duration() const { return s_ ? nanoseconds(std::max(s_->duration, s_->build)) : nanoseconds{}; }

nanoseconds Timeline::Time() const {
  if (!s_) return {};
  int64_t L = std::max(s_->duration, s_->build);
  if (s_->over) return nanoseconds(s_->atStart ? 0 : L);
  return nanoseconds(std::min(s_->t, L));
}

float Timeline::Progress() const {
  if (!s_) return 0;
  int64_t L = std::max(s_->duration, s_->build);
  if (!s_->over && L > 0) return std::clamp(float(s_->t) / float(L), 0.0f, 1.0f);
  if (!s_->over && !s_->done && L <= 0) return 0;
  return s_->atStart ? 0 : 1;
}

bool Timeline::Settled() const {
  // Done is not enough in forward play: if this build has grown longer than the known duration,
  // there is more to come.
  return s_ && s_->done && (s_->over || s_->reverse || s_->duration >= s_->build);
}

bool Timeline::Arrived() const { return s_ && s_->rested != 0 && s_->rested == s_->rt->frame; }

// ---- Poses ----

node* node::AnimatePose(const ui::Pose& p, const ui::Animation& a) {
  // Called only for its checks, so that a bad pose throws here; the channels are driven later by
  // samplePose from what is stored below.
  poseTargets(p);
  checkDurations(a);
  nodeMotion& m = sideFor<nodeMotion>();
  m.pose = p;
  m.poseAnim = a;
  m.poseSet = true;
  installed(this).groupOpacity = true;
  scene::FoldTranslations();
  return this;
}

void motionGroup::samplePose(engine& rt, node* n) {
  nodeMotion* m = n->sideOf<nodeMotion>();
  if (!m || !m->poseSet || !n->st) return;
  // The first pose sampled in a frame empties the list, which repose then walks.
  if (posedFrame != rt.frame) {
    posed.clear();
    posedFrame = rt.frame;
  }
  std::array<double, 7> t = poseTargets(m->pose);
  state* st = n->st;
  motionTime now = rt.c.now;
  // An element without a pose record from this frame or the previous one starts at rest in its
  // pose, so one that reappears does not animate from where it was.
  if (!st->pose || st->pose->frame + 1 < rt.frame) {
    st->pose = std::make_unique<poseRec>();
    for (size_t i = 0; i < 7; i++) st->pose->ch[i] = channel::at_rest(t[i], now);
  }
  poseRec& r = *st->pose;
  r.frame = rt.frame;
  bool inst = instant(&rt), reduce = rt.preferences().ReduceMotion;
  for (size_t i = 0; i < 7; i++) {
    // Reduced motion skips movement, scale and rotation but lets index 4, the fade, animate.
    if (inst || (reduce && i != 4))
      rest(r.ch[i], t[i], now);
    else
      headFor(r.ch[i], m->poseAnim, now, t[i]);
  }
  posed.push_back(n);
  showPose(&rt, n, r, *m);
}

// Recomputes the poses still in motion at the current clock without building again, then refreshes
// the world transforms they affect.
void motionGroup::repose(engine& rt) {
  if (posedFrame != rt.frame) return;
  bool any = false;
  for (node* n : posed) {
    nodeMotion* m = n->sideOf<nodeMotion>();
    if (!m) continue;
    m->reposed = false;
    state* st = n->st;
    bool glides = st && st->dragRec && st->dragRec->frame == rt.frame && st->dragRec->busy();
    if (st && st->pose && (anyBusy(*st->pose) || glides)) {
      showPose(&rt, n, *n->st->pose, *m);
      m->reposed = true;
      any = true;
    }
  }
  if (!any) return;
  for (node* n : posed) {
    nodeMotion* m = n->sideOf<nodeMotion>();
    if (!m || !m->reposed) continue;
    bool covered = false;
    // updateWorld covers a whole subtree, so a node below another reposed one is skipped and each
    // subtree is walked once.
    for (node* p = n->parent; p && p->id != kOverlayID; p = p->parent) {
      nodeMotion* pm = p->sideOf<nodeMotion>();
      if (pm && pm->reposed) {
        covered = true;
        break;
      }
      if (p == p->parent) break;
    }
    if (!covered) updateWorld(n);
  }
}

const scene::Affine* poseOf(const node* n) {
  const nodeMotion* m = n->sideOf<nodeMotion>();
  return m && m->poseM.Set ? &m->poseM : nullptr;
}

// ---- In view ----

void motionGroup::watchView(engine& rt, state* st) {
  if (!(st->uses & useView)) return;
  viewWatch* w = st->view.get();
  if (!w) return;
  viewInputs in = inputsOf(st);
  // Only an answer read in this frame can be out of date, so changes to other elements raise no
  // flag.
  if (w->read == rt.frame && !(in == w->inputs)) rt.viewMoved = true;
  w->inputs = in;
}

namespace {

// The part of the element's box visible in the window grown by the margins
// (top, right, bottom, left) and clipped by its ancestors.
Rect visibleWithin(engine* rt, const state* st, std::array<float, 4> m) {
  float t = m[0], r = m[1], b = m[2], l = m[3];
  Rect box = boundsOf(st->world, {0, 0, st->w, st->h});
  // The window starts at the origin; the margins push each side outward, or inward when negative.
  Rect win{-l, -t, rt->c.w + r + l, rt->c.h + b + t};
  Rect v = overlap(box, win);
  // A lifted element is not cut by its ancestors' clips, and below, a lifted ancestor ends the
  // climb in the same way.
  if (st->lifted) return v;
  const state* a = st;
  for (int guard = 0; guard < 100000 && !empty(v) && a->parent != 0; guard++) {
    const state* p = rt->states.find(a->parent);
    if (!p || p == a) break;
    if (p->clips) {
      Rect cr = boundsOf(p->world, p->clipRect);
      // Margins also widen the clip of a scrolling ancestor, so content just outside its edge can
      // count as near view. Other clips apply as they are.
      if (p->flags & (flagScrollX | flagScrollY)) cr = {cr.X - l, cr.Y - t, cr.W + l + r, cr.H + t + b};
      v = overlap(v, cr);
    }
    if (p->selfClips) v = overlap(v, boundsOf(p->world, p->selfClip));
    if (p->lifted) break;
    a = p;
  }
  return v;
}

bool zero(const std::array<float, 4>& m) { return m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 0; }

}  // namespace

bool node::InView() {
  engine* rt = liveEngine(this);
  if (!rt) return false;
  watch(rt, st);
  return recent(rt, st) && st->vw > 0 && st->vh > 0;
}

bool node::InViewMargin(std::initializer_list<float> margins) {
  std::array<float, 4> m = sides(margins);
  // InView is asked even when margins follow, because it also marks the view as read in this
  // frame.
  bool r = InView();
  engine* rt = liveEngine(this);
  if (!rt) return false;
  if (zero(m)) return r;
  // Margins that are not negative only enlarge the area, so what is visible already stays visible.
  if (r && m[0] >= 0 && m[1] >= 0 && m[2] >= 0 && m[3] >= 0) return true;
  if (!recent(rt, st) || st->invisible) return false;
  Rect v = visibleWithin(rt, st, m);
  return v.W > 0 && v.H > 0;
}

bool node::InViewAmount(float amount, std::initializer_list<float> margins) {
  if (amount <= 0) return InViewMargin(margins);
  engine* rt = liveEngine(this);
  if (!rt) return false;
  watch(rt, st);
  if (!recent(rt, st) || st->invisible) return false;
  std::array<float, 4> m = sides(margins);
  Rect box = boundsOf(st->world, {0, 0, st->w, st->h});
  if (!(box.W > 0) || !(box.H > 0)) return false;
  float vw = st->vw, vh = st->vh;
  if (!zero(m)) {
    Rect v = visibleWithin(rt, st, m);
    vw = v.W, vh = v.H;
  }
  // Compares areas: a 100 by 50 box with amount 0.5 needs 2,500 visible. An amount above 1 counts
  // as 1, and the factor just below 1 absorbs rounding so that a fully visible box passes.
  return vw > 0 && vh > 0 && std::min(amount, 1.0f) * box.W * box.H * 0.99999f <= vw * vh;
}

// ---- Transitions ----

node* node::Transition(const ui::ElementTransition& t) {
  passLists(c);
  c->transitions.push_back({this, t, nullptr});
  installed(this).groupOpacity = true;
  engine* rt = c->rt;
  // Matching is set up once per engine and only when a transition asks for it by Match or
  // ScaleContent.
  if (rt && (!t.Match.empty() || t.ScaleContent) && !rt->motion.matches) rt->motion.matches = newMatches(*rt);
  scene::FoldTranslations();
  return this;
}

// Asks the pose, the drag and the transition in turn. Each record counts only if it is from this
// frame or the one before, so a stale one left in motion does not answer yes.
bool node::Transitioning() {
  engine* rt = liveEngine(this);
  if (!rt) return false;
  if (st->pose && st->pose->frame + 1 >= rt->frame && anyBusy(*st->pose)) return true;
  if (st->dragRec && st->dragRec->frame + 1 >= rt->frame && st->dragRec->busy()) return true;
  if (const transition* r = st->trec;
      r && r->built + 1 >= rt->frame && (r->moving || r->colorMoving || r->shadowMoving || r->matching))
    return true;
  return false;
}

node* node::ChildExit(const ui::Motion& m) {
  passLists(c);
  // One entry per element: a second declaration in the same pass replaces the first.
  for (childExit& e : c->childExits) {
    if (e.e == this) {
      e.m = m;
      return this;
    }
  }
  c->childExits.push_back({this, m});
  return this;
}

node* node::ContentTransition(const ui::ContentTransition& t) {
  nodeMotion& m = sideFor<nodeMotion>();
  m.content = t;
  m.contentSet = true;
  if (t.Morph) {
    morphHooks& h = contentMorph();
    if (!h.installed && h.install) {
      // Set before the call, so the hook is not installed a second time, not even from within
      // install.
      h.installed = true;
      h.install();
    }
  }
  return this;
}

// ---- Element members with optional options ----

float Element::Spring(const ui::Key& key, float target, std::initializer_list<ui::SpringOptions> opts) const {
  node* n = nodeOf(*this);
  // Without a node the result is 0, not the target.
  if (!n) return 0;
  return n->Spring(key, target, opts);
}

float Element::Keyframes(const ui::Key& key, const std::vector<ui::Keyframe>& frames,
                         std::initializer_list<ui::KeyframeOptions> opts) const {
  node* n = nodeOf(*this);
  if (!n) return 0;
  return n->Keyframes(key, frames, opts);
}

bool Element::InViewAmount(float amount, std::initializer_list<float> margins) const {
  node* n = nodeOf(*this);
  return n && n->InViewAmount(amount, margins);
}

}  // namespace ruvo::ui
