// Spinner and pulse indicators of custom painting.
#include "ruvo/ui/spinner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/path.h"

namespace ruvo::ui {

bool animatesSpinners(const engine& rt) {
  if (rt.spinnersOf != rt.h || !rt.h) {
    rt.spinnersOf = rt.h;
    rt.spinners = dynamic_cast<spinnerHost*>(rt.h);
  }
  return rt.spinners && rt.spinners->animatesSpinners();
}

namespace {

double seconds(base::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

scene::Rect device(Rect r, float scale) { return {r.X * scale, r.Y * scale, r.W * scale, r.H * scale}; }

}  // namespace

int spinnerPhases(float radius) {
  double steps = std::ceil(4 * 2 * std::numbers::pi * double(radius));
  if (!(steps >= 8)) return 8;
  return int(std::min(steps, double(kSpinnerMostPhases)));
}

float spinnerPhase(float start, float radius) {
  if (!std::isfinite(start)) return start;
  int n = spinnerPhases(radius);
  double turn = std::fmod(double(start), 360.0);
  if (turn < 0) turn += 360;
  double k = std::round(turn * n / 360);
  if (k >= n) k = 0;
  return float(k * 360 / n);
}

void arcPath(Path& p, float cx, float cy, float r, float start, float sweep) {
  int n = std::max(int(std::floor(sweep / 6)), 4);
  for (int i = 0; i <= n; i++) {
    double a = (double(start) + double(sweep) * i / n) * std::numbers::pi / 180;
    float x = cx + r * float(std::cos(a)), y = cy + r * float(std::sin(a));
    if (i == 0)
      p.MoveTo(x, y);
    else
      p.LineTo(x, y);
  }
}

void Painter::Spinner(Rect r, float width, Color c, float start, float sweep, base::Clock::duration period) {
  if (!(r.W > 0) || !(r.H > 0)) return;
  // A sweep or start that is not finite has no arc; a longer sweep than a
  // full turn only repeats it.
  if (!std::isfinite(start) || !std::isfinite(sweep) || !std::isfinite(width)) return;
  sweep = std::clamp(sweep, -360.0f, 360.0f);
  if (!visible({r.X - width, r.Y - width, r.W + 2 * width, r.H + 2 * width}, 0)) return;
  float radius = (std::min(r.W, r.H) - width) / 2;
  if (!(radius > 0)) return;
  if (rt && animatesSpinners(*rt)) {
    scene::Op op;
    op.Kind = scene::KindSpinner;
    op.Rect = device(r, scale);
    op.Color = c;
    op.Wide = wide(c, {}, {});
    op.Opacity = opacity;
    op.Gradient = {start, sweep, float(seconds(period)), 0};
    op.Border = {width * scale, 0, 0, 0};
    add(op);
    return;
  }
  if (rt) {
    // The arc moves at its circle's circumference per period: frames at that
    // many device pixels a second step its ends by at most about a pixel, so
    // more frames would show no smoother turn. A small spinner thus asks for
    // a fraction of the display's frames, and none asks for more than
    // kSpinnerFrames: a turning arc looks smooth at that rate already, and
    // each frame costs its paint and present.
    double perSecond = 2 * std::numbers::pi * double(radius) * double(scale) / seconds(period);
    if (std::isfinite(perSecond) && perSecond > 0)
      AnimationFrameRate(float(std::min(perSecond, double(kSpinnerFrames))));
    else
      AnimationFrame();
  }
  float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
  Path p;
  arcPath(p, cx, cy, radius, spinnerPhase(start, radius * scale), sweep);
  if (!rt) {
    StrokePath(p, width, c);
    return;
  }
  // A small spinner's phases are few: their masks are kept, so that a
  // turning arc is stroked once per phase rather than once per frame.
  float side = 2 * (radius + width) * scale + 3;
  bool keep = double(spinnerPhases(radius * scale)) * double(side) * double(side) <= kSpinnerMaskBytes;
  bool was = rt->paths.keepMasks;
  rt->paths.keepMasks = keep;
  StrokePath(p, width, c);
  rt->paths.keepMasks = was;
}

void Painter::Pulse(Rect r, float radius, Color c, float low, base::Clock::duration period,
                    base::Clock::duration elapsed) {
  if (!(r.W > 0) || !(r.H > 0) || period.count() <= 0) return;
  if (!visible(r, 0)) return;
  if (elapsed.count() < 0) elapsed = {};
  base::Clock::duration phase = elapsed % period;
  if (!std::isfinite(low)) low = 0;
  if (rt && animatesSpinners(*rt)) {
    scene::Op op;
    op.Kind = scene::KindPulse;
    op.Continuous = true;
    op.Rect = device(r, scale);
    float rr = std::isfinite(radius) ? radius * scale : 0;
    op.Radii = {rr, rr, rr, rr};
    op.Color = c;
    op.Wide = wide(c, {}, {});
    op.Opacity = opacity;
    op.Gradient = {float(seconds(phase)), low, float(seconds(period)), 0};
    add(op);
    return;
  }
  if (rt) After(period / 48);
  float f = scene::PulseOpacity(float(seconds(phase) / seconds(period)), low);
  float a = f * float(c.A) + 0.5f;
  Color shown = c;
  shown.A = uint8_t(std::isfinite(a) ? std::clamp(a, 0.0f, 255.0f) : 0.0f);
  Fill(r, shown, radius);
}

}  // namespace ruvo::ui
