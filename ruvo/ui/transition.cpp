// The timing rules of transition declarations and the far box of the
// motions elements enter and leave with.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/motion.h"

namespace ruvo::ui {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A duration of −1 ns marks an animation that jumps; exitAnimation tests for the negative value
// before it applies a delay.
Animation instantAnimation() {
  Animation a;
  a.Duration = nanoseconds(-1);
  return a;
}

// An Animation takes precedence over the plain Duration. A spring given by stiffness counts as one
// undamped period, 2π√(m/k): mass 1 and stiffness 100 give about 628 ms. A negative plain duration
// has length 0.
nanoseconds transitionLength(const ElementTransition& t) {
  if (const auto& a = t.Animation) {
    if (a->Duration.count() > 0) return a->Duration;
    if (a->Spring.Duration.count() > 0) return a->Spring.Duration;
    if (a->Spring.Stiffness == 0 && a->Spring.Damping == 0) return milliseconds(500);
    springPhysics p = physics(a->Spring);
    double s = 2 * std::numbers::pi * std::sqrt(p.m / p.k);
    // At most a day: the count stays far inside 64 bits.
    return nanoseconds(int64_t(std::min(s, 86400.0) * 1e9));
  }
  if (t.Duration.count() > 0) return t.Duration;
  if (t.Duration.count() < 0) return {};
  return milliseconds(200);
}

// With neither an exit length nor an exit easing, the enter timing is reused whole, springs
// included. Otherwise the exit is a tween of fixed length and the spring is dropped.
Animation exitTiming(const ElementTransition& t) {
  if (t.ExitDuration.count() == 0 && !t.ExitEase) return enterTiming(t);
  nanoseconds length = t.ExitDuration.count() != 0 ? t.ExitDuration : transitionLength(t);
  if (length.count() <= 0) return instantAnimation();
  Animation a;
  a.Duration = length;
  if (t.ExitEase)
    a.Ease = t.ExitEase;
  else if (t.Animation && t.Animation->Duration.count() > 0)
    a.Ease = t.Animation->Ease;
  else if (!t.Animation)
    a.Ease = t.Ease;
  if (t.Animation) a.Delay = t.Animation->Delay;
  return a;
}

Animation exitAnimation(const ElementTransition& t) {
  Animation a = exitTiming(t);
  // A non-zero exit delay replaces the animation's own, with negative values becoming 0. An
  // instant exit ignores it.
  if (t.ExitDelay.count() != 0 && a.Duration.count() >= 0) a.Delay = std::max(t.ExitDelay, nanoseconds(0));
  return a;
}

Motion flipped(const Motion& m, uint8_t flips) {
  Motion f = m;
  if (!m.Flip) return f;
  if (flips & 1) f.X = -f.X, f.XPercent = -f.XPercent;
  if (flips & 2) f.Y = -f.Y, f.YPercent = -f.YPercent;
  return f;
}

bool runsReduced(const Motion& m) { return (m.Opacity < 1 || m.Blur > 0) && !m.Collapse; }

// Returns 1 (width) in a plain row and 2 (height) otherwise, also for a null parent, a grid or a
// list host.
uint8_t collapseAxis(const node* parent) {
  if (parent && parent->ls.row && !parent->ls.grid && !(parent->st && parent->st->hostsList)) return 1;
  return 2;
}

tbox farBox(const Motion& m, const tbox& b, bool reduce, uint8_t axis) {
  tbox f = b;
  // NaN is caught first because clamp would let it through. Opacity and blur are set before the
  // reduced-motion return, so they are the parts that still apply then.
  f[4] = std::isnan(m.Opacity) ? 0 : std::clamp(m.Opacity, 0.0f, 1.0f);
  f[7] = std::max(m.Blur, 0.0f);
  if (reduce) return f;
  f[0] = b[0] + m.X + m.XPercent / 100 * b[2];
  f[1] = b[1] + m.Y + m.YPercent / 100 * b[3];
  // A scale of 0 means not given and keeps the resting scale.
  if (m.Scale != 0) f[5] = m.Scale;
  f[6] = m.Rotate;
  if (m.Collapse && axis == 1) f[2] = 0;
  if (m.Collapse && axis == 2) f[3] = 0;
  return f;
}

}  // namespace ruvo::ui
