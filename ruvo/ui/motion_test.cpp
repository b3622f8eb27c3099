/*
 * Checks the motion code at two levels: pure functions such as the curves, the spring solver and
 * the playhead are compared with hand-worked numbers, while element calls run inside frames of a
 * headless window. A frame test builds a view lambda that copies what the element answers into
 * locals, then moves the clock and reruns the view with Clocked::after. Motion state survives
 * between frames under the element and its key, so a changed target is noticed only when the next
 * frame passes it, and that frame is time zero of the new course. Frame length and call order are
 * therefore part of each expected value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;
using std::chrono::microseconds;
using std::chrono::nanoseconds;
using ::testing::HasSubstr;

// A headless window whose clock the test moves between frames.
struct Clocked {
  Window w;
  explicit Clocked(int width = 200, int height = 100) : w(width, height) {}
  // Moves the clock by d and runs one full frame with the view.
  void after(nanoseconds d, std::function<void(Context&)> v) {
    // The clock has to move before the frame runs, because the view samples its animations at the
    // new time.
    w.t->clock.Advance(d);
    // Cleared first, so that a later check of requested sees just what this frame asked for and
    // not a leftover from the one before.
    w.host().requested = false;
    w.frame(std::move(v));
  }
  // Sets the preference and has the peer forget what it held. No frame runs here, so a test sees
  // the effect from its next after().
  void reduceMotion(bool on) {
    w.host().prefs.ReduceMotion = on;
    w.peer().forgetPreferences();
  }
};


// The ready curves are cubic: EaseOut(0.5) is 1 - 0.5³ = 0.875, and EaseInOut(0.25) is 4 · 0.25³ =
// 0.0625, with 0.75 as its mirror image at 1 - 0.0625.
TEST(Easing, Curves) {
  EXPECT_FLOAT_EQ(EaseOut(0.5f), 0.875f);
  EXPECT_FLOAT_EQ(EaseInOut(0.25f), 0.0625f);
  EXPECT_FLOAT_EQ(EaseInOut(0.75f), 0.9375f);
  EXPECT_FLOAT_EQ(EaseIn(0.5f), 0.125f);
  EXPECT_FLOAT_EQ(Linear(0.3f), 0.3f);
  Easing css = CubicBezier(0.42f, 0, 0.58f, 1);
  EXPECT_NEAR(css(0.5f), 0.5f, 1e-6);
  EXPECT_LT(css(0.1f), 0.1f);  // slow start
  // The y values may leave 0 to 1, which lets a curve overshoot. Input outside 0 to 1 comes back
  // unchanged whatever the control points are.
  Easing any = CubicBezier(0.1f, 2, 0.9f, -1);
  EXPECT_EQ(any(-0.2f), -0.2f);
  EXPECT_EQ(any(1.3f), 1.3f);
  // The x values are limited because a curve that turned back in x would have more than one y for
  // the same progress.
  EXPECT_EQ(misuse([] { CubicBezier(1.2f, 0, 0.5f, 1); }), "ui: CubicBezier's x1 and x2 must be within 0 and 1");
  EXPECT_EQ(misuse([] { CubicBezier(NAN, 0, 0.5f, 1); }), "ui: easing values must be finite");
  // The pull follows (1 - 1 / (0.55 · d / dimension + 1)) · dimension for an overshoot d. With d =
  // 10 and dimension 100 that is (1 - 1 / 1.055) · 100 = 5.213; with d = 50 it is 21.569, added to
  // the bound of 100.
  EXPECT_NEAR(Rubberband(-10, 0, 100, 100), -5.213f, 1e-3);
  EXPECT_NEAR(Rubberband(150, 0, 100, 100), 121.569f, 1e-3);
  // A zero dimension leaves no room to stretch, so the answer is the bound itself and no division
  // by zero shows through.
  EXPECT_EQ(Rubberband(-10, 0, 100, 0), 0);
  EXPECT_EQ(Rubberband(50, 0, 100, 100), 50);
}

TEST(Spring, Physics) {
  // The defaults match a half-second spring without bounce: k = (2π / 0.5)² = 157.91, and c = 2 ·
  // √k = 25.13 is critical damping for mass 1.
  springPhysics p = physics({});
  EXPECT_NEAR(p.k, 157.91, 0.01);
  EXPECT_NEAR(p.c, 25.13, 0.01);
  EXPECT_EQ(p.m, 1);
  EXPECT_EQ(p.eps, 0.001);
  // Giving just one of Stiffness and Damping fills in the other, 26 or 170. The two belong
  // together: critical damping for 170 is 2 · √170, about 26.08.
  EXPECT_EQ(physics({.Stiffness = 300}).c, 26);
  EXPECT_EQ(physics({.Damping = 10}).k, 170);
  // Bounce 0.5 is underdamped: damping ratio 0.5.
  springPhysics b = physics({.Bounce = 0.5});
  EXPECT_NEAR(b.c / (2 * std::sqrt(b.k * b.m)), 0.5, 1e-9);
  // One rejected or accepted option set with the text that misuse should return for it.
  struct bad {
    SpringOptions o;
    const char* msg;
  };
  // Both Bounce bounds are exclusive, so 1 and -1 are themselves refused. Infinite and NaN values
  // get a message of their own, apart from the one for negative values.
  for (const bad& c : std::vector<bad>{
           {{.Stiffness = 300, .Precision = 0}, ""},
           {{.Duration = milliseconds(100), .Stiffness = 300}, "ui: a spring takes Duration and Bounce or Stiffness and Damping, not both"},
           {{.Bounce = 1}, "ui: spring Bounce must be between -1 and 1"},
           {{.Bounce = -1}, "ui: spring Bounce must be between -1 and 1"},
           {{.Mass = -1}, "ui: spring options must not be negative"},
           {{.Damping = INFINITY}, "ui: spring values must be finite"},
           {{.Velocity = NAN}, "ui: spring values must be finite"},
       })
    EXPECT_EQ(misuse([&] { physics(c.o); }), c.msg);
}

TEST(Spring, SolverMatchesTheEquation) {
  // x'' = -k/m x - c/m v, checked by finite differences for the three regimes.
  for (double c : {4.0, 2 * std::sqrt(170.0), 60.0}) {
    // With k = 170 and m = 1 the critical damping is about 26.08, so 4 is underdamped, 2 · √170
    // sits on the boundary and 60 is overdamped.
    double k = 170, m = 1, t = 0.05, h = 1e-5;
    auto [x, v] = solveSpring(1, 2, m, k, c, t);
    // Samples one step h to each side of t give central differences, whose error shrinks with h².
    // The slope of x must equal the returned v, and the slope of v the acceleration from the
    // equation.
    auto [x1, v1] = solveSpring(1, 2, m, k, c, t + h);
    auto [x0, v0] = solveSpring(1, 2, m, k, c, t - h);
    EXPECT_NEAR((x1 - x0) / (2 * h), v, 1e-4) << c;
    EXPECT_NEAR((v1 - v0) / (2 * h), -k / m * x - c / m * v, 1e-2) << c;
  }
  // A spring at rest on its target must give exact zeros, with no tolerance.
  EXPECT_EQ(solveSpring(0, 0, 1, 1, 1, 1), (std::pair<double, double>{0, 0}));
}

TEST(Playhead, RepeatAndAlternate) {
  const int64_t s = 1000000000;
  struct tc {
    int64_t elapsed;
    playheadAt want;
  };
  for (const tc& c : std::vector<tc>{
           {0, {0, 0, false}},
           {s / 2, {s / 2, 0, false}},
           {3 * s / 2, {s / 2, 1, false}},
           {2 * s, {0, 2, true}},
           {5 * s, {0, 5, true}},
       }) {
    playheadAt p = playhead(c.elapsed, s, 1, true, 0);
    EXPECT_EQ(p.position, c.want.position) << c.elapsed;
    EXPECT_EQ(p.iteration, c.want.iteration) << c.elapsed;
    EXPECT_EQ(p.done, c.want.done) << c.elapsed;
  }
  // A repeat delay holds the end position between runs.
  EXPECT_EQ(playhead(s + s / 4, s, 2, false, s / 2).position, s);
  // An endless repeat is never done, even exactly on a period boundary after 100 runs.
  EXPECT_FALSE(playhead(100 * s, s, RepeatForever, false, 0).done);
}

TEST(Channel, HeadForDelayAndRepeats) {
  motionTime t0{};
  channel ch = channel::at_rest(0, t0);
  Animation a{.Duration = milliseconds(100), .Ease = Linear, .Delay = milliseconds(50)};
  // A delayed start is recorded as pending, which is distinct from moving: the value stays at 0
  // until the due time.
  headFor(ch, a, t0, 10);
  EXPECT_TRUE(ch.pending);
  EXPECT_FALSE(ch.moving);
  // Views repeat their target in each frame. If the same value set a new schedule, this call would
  // push the start to 60 ms, and a steady run of frames could put it off for ever.
  headFor(ch, a, t0 + milliseconds(10), 10);  // same value: the schedule stays
  EXPECT_EQ(ch.pendingAt, t0 + milliseconds(50));
  ch.advance(t0 + milliseconds(100));
  EXPECT_NEAR(ch.value, 5, 1e-9);  // turned at 50 ms, half-way after 50 ms more
  // At this level a negative duration sets the value at once and leaves nothing pending or
  // running. AnimateTo refuses such a duration from its callers.
  headFor(ch, Animation{.Duration = nanoseconds(-1)}, t0 + milliseconds(100), 3);
  EXPECT_EQ(ch.value, 3);
  EXPECT_FALSE(ch.busy());
}

TEST(AnimateTo, MovesWithTheClockAndArrivesOnce) {
  Clocked f;
  float shown = -1, target = 10;
  bool arrived = false, settled = false;
  auto v = [&](Context& c) {
    Element e = Box(c).Size(10, 10);
    shown = e.AnimateTo("x", target, Animation{.Duration = milliseconds(100), .Ease = Linear});
    arrived = e.Arrived("x");
    settled = e.Settled("x");
  };
  // With no earlier value under the key there is nothing to move from, so the channel starts at
  // rest on the target.
  f.after(milliseconds(16), v);
  EXPECT_EQ(shown, 10);  // the first call never animates
  EXPECT_FALSE(f.w.rt().animating);
  target = 20;
  // The frame that brings the new target starts the tween, so no time has passed on it yet and the
  // old value is still shown.
  f.after(milliseconds(16), v);
  EXPECT_EQ(shown, 10);
  EXPECT_TRUE(f.w.rt().animating);
  EXPECT_TRUE(f.w.host().requested);
  EXPECT_FALSE(settled);
  // Half of 100 ms under Linear gives 10 + 0.5 · 10 = 15.
  f.after(milliseconds(50), v);
  EXPECT_FLOAT_EQ(shown, 15);
  EXPECT_FALSE(arrived);
  // Now 110 ms have passed. The value is held at the target rather than running on to 21.
  f.after(milliseconds(60), v);
  EXPECT_EQ(shown, 20);
  EXPECT_TRUE(arrived);
  EXPECT_TRUE(settled);
  EXPECT_FALSE(f.w.rt().animating);
  // Arrived is true for the arriving frame alone, while Settled stays true for as long as the
  // value rests.
  f.after(milliseconds(16), v);
  EXPECT_FALSE(arrived);
  EXPECT_TRUE(settled);
}

TEST(AnimateTo, SpringSettlesOnTheTarget) {
  Clocked f;
  float shown = 0, target = 0, vel = 0;
  auto v = [&](Context& c) {
    Element e = Box(c);
    shown = e.Spring("s", target);
    vel = e.Velocity("s");
  };
  f.after(milliseconds(16), v);
  target = 100;
  int frames = 0;
  float maxVel = 0;
  // The counter stops the loop after 200 frames, so a spring that never came to rest would fail
  // the check below instead of hanging the test. Fewer than 100 frames of 16 ms means rest within
  // about 1.6 s.
  do {
    f.after(milliseconds(16), v);
    maxVel = std::max(maxVel, vel);
  } while (f.w.rt().animating && ++frames < 200);
  EXPECT_LT(frames, 100);
  EXPECT_EQ(shown, 100);  // exact target at rest
  EXPECT_EQ(vel, 0);
  EXPECT_GT(maxVel, 100);
  std::string msg;
  f.after(milliseconds(16), [&](Context& c) {
    Element e = Box(c);
    msg = misuse([&] { e.Spring("s", 1, {SpringOptions{}, SpringOptions{}}); });
  });
  EXPECT_EQ(msg, "ui: Spring takes at most one SpringOptions");
}

TEST(AnimateTo, UnknownKeyAndMisuse) {
  Clocked f;
  std::vector<std::string> msgs;
  f.after(milliseconds(16), [&](Context& c) {
    Element e = Box(c);
    // On a live element an unknown key reads as a value at rest: no speed, no arrival, but
    // settled.
    EXPECT_EQ(e.Velocity("none"), 0);
    EXPECT_FALSE(e.Arrived("none"));
    EXPECT_TRUE(e.Settled("none"));
    msgs.push_back(misuse([&] { e.AnimateTo("a", INFINITY, {}); }));
    msgs.push_back(misuse([&] { e.Jump("a", NAN); }));
    msgs.push_back(misuse([&] { e.AnimateTo("a", 1, {.Duration = milliseconds(-1)}); }));
    msgs.push_back(misuse([&] { e.AnimateColor("a", {}, {.Delay = milliseconds(-1)}); }));
    msgs.push_back(misuse([&] { e.AnimateTo("a", 1, {.Spring = {.Bounce = 2}}); }));
  });
  EXPECT_EQ(msgs, (std::vector<std::string>{"ui: animation values must be finite", "ui: animation values must be finite",
                                            "ui: animation durations must not be negative",
                                            "ui: animation durations must not be negative",
                                            "ui: spring Bounce must be between -1 and 1"}));
  // A dead handle answers the zero value.
  Element old;
  // Keeps the handle beyond the frame that made it, so that it is stale in the next one.
  f.after(milliseconds(16), [&](Context& c) { old = Box(c); });
  f.w.peer().handleChecks(false);
  f.after(milliseconds(16), [&](Context& c) {
    Box(c);
    EXPECT_EQ(old.AnimateTo("a", 5, {}), 0);
    // A dead handle differs here from an unknown key on a live element, which answers true.
    EXPECT_TRUE(old.Settled("a") == false);
  });
}

TEST(AnimateTo, ZeroDurationAnimatesOverOneMillisecond) {
  Clocked f;
  float target = 0, shown = -1;
  auto v = [&](Context& c) { shown = Box(c).Animate("a", target, nanoseconds(0)); };
  f.after(milliseconds(16), v);
  target = 10;
  // This half millisecond passes before the new target is seen, so it does not count towards the
  // tween.
  f.after(microseconds(500), v);
  EXPECT_EQ(shown, 0);
  // Half-way through the 1 ms, EaseOut gives 1 - 0.5³ = 0.875 of the way to 10.
  f.after(microseconds(500), v);
  EXPECT_FLOAT_EQ(shown, 8.75f);  // EaseOut at half of 1 ms
  f.after(microseconds(500), v);
  EXPECT_EQ(shown, 10);
}

TEST(AnimateTo, DelayedTargetKeepsTheOldCourse) {
  Clocked f;
  float target = 0, shown = 0;
  Animation a{.Duration = milliseconds(100), .Ease = Linear, .Delay = milliseconds(200)};
  auto v = [&](Context& c) { shown = Box(c).AnimateTo("d", target, a); };
  f.after(milliseconds(16), v);
  target = 10;
  // The delay counts from this frame, the first to pass the new target, and not from the 100 ms
  // before it.
  f.after(milliseconds(100), v);
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(f.w.rt().animating);  // a pending start asks for frames
  f.after(milliseconds(150), v);
  EXPECT_EQ(shown, 0);  // still waiting: due 200 ms after the change
  f.after(milliseconds(100), v);  // 50 ms past the due time
  EXPECT_FLOAT_EQ(shown, 5);
  // Delay 0 for a third target turns at once.
  target = 0;
  // The delay must go as well, or the third target would wait 200 ms like the second did.
  a.Delay = {};
  // The old course ends exactly here, 300 ms after its change (200 waiting, 100 moving), so it is
  // brought up to 10 before the new one starts from there.
  f.after(milliseconds(50), v);
  EXPECT_FLOAT_EQ(shown, 10);  // the retarget starts from the current value
  f.after(milliseconds(50), v);
  EXPECT_FLOAT_EQ(shown, 5);
}

TEST(Jump, CarriesTheSpeedOfQuickJumps) {
  Clocked f;
  float x = 0, vel = -1;
  auto v = [&](Context& c) {
    Element e = Box(c);
    e.Jump("j", x);
    vel = e.Velocity("j");
  };
  f.after(milliseconds(16), v);
  x = 10;
  // A single jump carries no speed; it takes a second one soon after to measure it.
  f.after(milliseconds(16), v);
  EXPECT_EQ(vel, 0);
  x = 20;
  // 10 units in 16 ms is 10 / 0.016 = 625 units a second.
  f.after(milliseconds(16), v);
  EXPECT_FLOAT_EQ(vel, 625);
  EXPECT_FALSE(f.w.rt().animating);  // jumps ask for no frames
  x = 30;
  // 150 ms since the last jump is too long to count as one movement, so the speed drops to 0.
  f.after(milliseconds(150), v);
  EXPECT_EQ(vel, 0);
  // A spring aimed after quick jumps starts with the carried speed.
  x = 40;
  f.after(milliseconds(16), v);
  f.after(milliseconds(16), [&](Context& c) {
    Element e = Box(c);
    // Jump and Spring share the channel under the key. The spring starts in this frame, so it
    // shows the jumped value and its speed is still the carried 625.
    EXPECT_EQ(e.Spring("j", 50), 40);
    vel = e.Velocity("j");
  });
  EXPECT_FLOAT_EQ(vel, 625);
}

TEST(Motion, ReducedMotionAndInstantFrames) {
  Clocked f;
  f.reduceMotion(true);
  float plain = 0, nonMotion = 0, target = 0;
  Color col, colTarget{0, 0, 0, 255};
  bool arrived = false;
  Animation tween{.Duration = milliseconds(100), .Ease = Linear};
  Animation nm = tween;
  // Marks this tween as one that reduced motion should not cut short, unlike the otherwise equal
  // tween beside it.
  nm.NonMotion = true;
  auto v = [&](Context& c) {
    Element e = Box(c);
    plain = e.AnimateTo("p", target, tween);
    nonMotion = e.AnimateTo("n", target, nm);
    col = e.AnimateColor("c", colTarget, tween);
  };
  f.after(milliseconds(16), v);
  target = 10;
  colTarget = {255, 255, 255, 255};
  f.after(milliseconds(16), v);
  // At the half-way point the white channel is 127.5, rounded to 128, and the NonMotion value is
  // 5, while the plain value already jumped to 10.
  f.after(milliseconds(50), v);
  EXPECT_EQ(plain, 10);
  EXPECT_FLOAT_EQ(nonMotion, 5);
  EXPECT_EQ(col.R, 128);  // colours still animate under reduced motion
  f.reduceMotion(false);
  target = 0;
  // Gets the plain value moving from 10 to 0, and the next frame does the same for the colour.
  // Both are still on their way when the instant frame cuts them short, which is why both count as
  // arrived.
  f.after(milliseconds(16), v);
  colTarget = {0, 0, 0, 255};
  f.after(milliseconds(16), v);
  // An instant frame: everything jumps; Arrived for those that moved.
  bool colArrived = false;
  f.after(milliseconds(16), [&](Context& c) {
    c.DisableAnimations();
    Element e = Box(c);
    plain = e.AnimateTo("p", target, tween);
    col = e.AnimateColor("c", colTarget, tween);
    arrived = e.Arrived("p");
    colArrived = e.Arrived("c");
  });
  EXPECT_EQ(plain, 0);
  EXPECT_TRUE(arrived);
  EXPECT_EQ(col, colTarget);
  EXPECT_TRUE(colArrived);
}

TEST(AnimateColor, ChangeMidwayStartsFromTheShownColour) {
  Clocked f;
  Color target{0, 0, 0, 255}, shown;
  Animation a{.Duration = milliseconds(100), .Ease = Linear};
  auto v = [&](Context& c) { shown = Box(c).AnimateColor("c", target, a); };
  f.after(milliseconds(16), v);
  EXPECT_EQ(shown, target);
  target = {200, 0, 0, 255};
  f.after(milliseconds(16), v);
  f.after(milliseconds(50), v);
  EXPECT_EQ(shown.R, 100);
  target = {0, 0, 200, 255};
  // On the old course red would have reached 132 after these 16 ms. A colour restarts from what
  // was last shown, 100, whereas a number is first brought up to the present time.
  f.after(milliseconds(16), v);
  EXPECT_EQ(shown.R, 100);  // the new change starts where the colour is
  EXPECT_EQ(shown.B, 0);
  f.after(milliseconds(50), v);
  EXPECT_EQ(shown.R, 50);
  EXPECT_EQ(shown.B, 100);
  // Premultiplied mixing: a transparent end adds no hue.
  Color m = mixPremultiplied({255, 0, 0, 255}, {0, 0, 255, 0}, 0.5f, false);
  // The transparent blue has no weight, so the hue stays pure red and just the alpha is mixed,
  // 127.5 rounded to 128.
  EXPECT_EQ(m, (Color{255, 0, 0, 128}));
  Color o = mixPremultiplied({255, 0, 0, 255}, {0, 0, 255, 0}, 0.5f, true);
  EXPECT_EQ(o.A, 128);
  EXPECT_GE(o.R, 254);
  // With both alphas 0 there is no colour to divide back out, so the result is the zero colour
  // whatever the channels held.
  EXPECT_EQ(mixPremultiplied({1, 2, 3, 0}, {4, 5, 6, 0}, 0.5f, true), Color{});
}

TEST(Keyframes, ChecksTheFrames) {
  Clocked f;
  using K = std::vector<Keyframe>;
  const K two{{milliseconds(0), 0}, {milliseconds(100), 1}};
  struct tc {
    K frames;
    std::vector<KeyframeOptions> opts;
    const char* msg;
  };
  std::vector<tc> cases{
      {{{milliseconds(0), 1}}, {}, "ui: Keyframes needs at least two frames starting at zero"},
      {{{milliseconds(1), 0}, {milliseconds(2), 1}}, {}, "ui: Keyframes needs at least two frames starting at zero"},
      {{{milliseconds(0), 0}, {milliseconds(2), NAN}}, {}, "ui: keyframe values must be finite"},
      {{{milliseconds(0), 0}, {milliseconds(2), 1}, {milliseconds(2), 2}}, {}, "ui: keyframe times must strictly increase"},
      {two, {{}, {}}, "ui: Keyframes takes at most one KeyframeOptions"},
      {two, {{.Repeat = -2}}, "ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative"},
      {two, {{.RepeatDelay = milliseconds(-1)}}, "ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative"},
      {two, {{.Repeat = RepeatForever}}, ""},
  };
  // The call must happen inside a build, where the element is live; the text is kept and compared
  // after the frame.
  for (const tc& c : cases) {
    std::string got;
    f.after(milliseconds(16), [&](Context& ctx) {
      Element e = Box(ctx);
      got = misuse([&] {
        if (c.opts.size() == 2)
          e.Keyframes("k", c.frames, {c.opts[0], c.opts[1]});
        else if (c.opts.size() == 1)
          e.Keyframes("k", c.frames, {c.opts[0]});
        else
          e.Keyframes("k", c.frames);
      });
    });
    EXPECT_EQ(got, c.msg);
  }
}

TEST(Keyframes, SamplesRepeatsAndRestarts) {
  Clocked f;
  std::vector<Keyframe> frames{{milliseconds(0), 0}, {milliseconds(1000), 10}};
  // One repeat with Alternate makes two runs of 1 s, 0 to 10 and back, so the sequence ends on its
  // first value.
  KeyframeOptions o{.Repeat = 1, .Alternate = true};
  float v = -1;
  bool arrived = false, settled = false;
  auto view = [&](Context& c) {
    Element e = Box(c);
    v = e.Keyframes("k", frames, {o});
    arrived = e.Arrived("k");
    settled = e.Settled("k");
  };
  f.after(milliseconds(16), view);
  EXPECT_EQ(v, 0);
  struct step {
    int ms;
    float want;
    bool done;
  };
  // The steps reach 0.5, 1, 1.5 and 2 s. At 1 s the second run begins at the far end, so 10 is
  // shown but nothing has arrived yet.
  for (const step& s : std::vector<step>{{500, 5, false}, {500, 10, false}, {500, 5, false}, {500, 0, true}}) {
    f.after(milliseconds(s.ms), view);
    EXPECT_FLOAT_EQ(v, s.want);
    EXPECT_EQ(arrived, s.done);
    EXPECT_EQ(settled, s.done);
  }
  f.after(milliseconds(16), view);
  EXPECT_FALSE(arrived);
  // A new Run restarts from the value shown, here 0 after the last run;
  // mid-way through the first run of the new sequence a restart begins at 7.
  o = {.Run = 1};
  frames = {{milliseconds(0), 0}, {milliseconds(1000), 10}};
  f.after(milliseconds(16), view);
  f.after(milliseconds(700), view);
  EXPECT_FLOAT_EQ(v, 7);
  o.Run = 2;
  frames = {{milliseconds(0), 20}, {milliseconds(1000), 30}};
  // A frame of no length shows the restart alone: the value stays at 7, which replaces the 20 of
  // the new first frame.
  f.after(milliseconds(0), view);
  EXPECT_FLOAT_EQ(v, 7);
  f.after(milliseconds(500), view);
  EXPECT_FLOAT_EQ(v, 18.5f);  // 7 toward 30, half-way
  // Reduced motion: straight to the final value.
  f.reduceMotion(true);
  o.Run = 3;
  f.after(milliseconds(16), view);
  EXPECT_EQ(v, 30);
  EXPECT_TRUE(arrived);
}

TEST(Loop, PhaseOfThePeriod) {
  Clocked f;
  float v = -1;
  auto view = [&](Context& c) { v = Box(c).Loop("l", milliseconds(1000), Linear); };
  f.after(milliseconds(16), view);
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(f.w.rt().animating);
  f.after(milliseconds(250), view);
  EXPECT_FLOAT_EQ(v, 0.25f);
  // 1250 ms into a 1000 ms period is phase 0.25 again, so whole periods drop out.
  f.after(milliseconds(1000), view);
  EXPECT_FLOAT_EQ(v, 0.25f);
  EXPECT_TRUE(f.w.rt().animating);
  // Period under 1 ms counts as 1 ms.
  f.after(microseconds(1500), [&](Context& c) { v = Box(c).Loop("l", nanoseconds(1), Linear); });
  EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST(Timeline, TweensPlacementsAndLength) {
  Clocked f;
  float a = -1, b = -1, lab = -1, zero = -1;
  float progress = -1;
  nanoseconds length{};
  auto view = [&](Context& c) {
    Timeline t = Box(c).Timeline("t", {});
    // By default each tween follows the previous one, so this runs from 0 to 1 s and the next from
    // 1 to 1.5 s.
    a = t.Tween({.From = 0, .To = 1, .Duration = milliseconds(1000), .Ease = Linear});
    b = t.Tween({.From = 0, .To = 1, .Duration = milliseconds(500), .Ease = Linear});
    t.Label("x", {AtTime(milliseconds(2000))});
    // Starts at 2000 - 500 = 1500 ms and lasts 100 ms. The length is thus 1.6 s: the label at 2 s
    // does not extend it.
    lab = t.Tween({.From = 0, .To = 1, .Duration = milliseconds(100)}, {AtLabel("x", milliseconds(-500))});
    zero = t.Tween({.From = 3, .To = 4}, {AtTime({})});
    progress = t.Progress();
    length = t.Duration();
  };
  f.after(milliseconds(16), view);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(zero, 4);  // a zero-length tween at 0 shows its To
  EXPECT_TRUE(f.w.rt().animating);
  f.after(milliseconds(800), view);
  EXPECT_EQ(length, milliseconds(1600));  // the label tween ends at 1.6 s
  EXPECT_FLOAT_EQ(a, 0.8f);
  EXPECT_EQ(b, 0);
  // At 1.2 s the second tween is 200 of 500 ms in, 0.4, and the whole is at 1200 / 1600 = 0.75.
  // The label tween still holds its From.
  f.after(milliseconds(400), view);
  EXPECT_EQ(a, 1);
  EXPECT_FLOAT_EQ(b, 0.4f);
  EXPECT_FLOAT_EQ(progress, 0.75f);
  EXPECT_EQ(lab, 0);
  f.after(milliseconds(1000), view);
  EXPECT_EQ(lab, 1);
  EXPECT_EQ(progress, 1);
}

TEST(Timeline, Misuse) {
  Clocked f;
  struct tc {
    std::function<void(Element)> f;
    std::string msg;
  };
  std::vector<tc> cases{
      {[](Element e) { e.Timeline("t", {}); e.Timeline("t", {}); },
       "ui: an element asked for its Timeline \"t\" twice in one build: give each timeline a key of its own"},
      {[](Element e) { e.Timeline(7, {}); e.Timeline(7, {}); },
       "ui: an element asked for its Timeline 7 twice in one build: give each timeline a key of its own"},
      {[](Element e) { e.Timeline("s", {.Seek = milliseconds(1), .Progress = 0.5f}); },
       "ui: a Timeline takes Seek or Progress, not both"},
      {[](Element e) { e.Timeline("r", {.Repeat = -2}); },
       "ui: a Timeline Repeat must be RepeatForever or nonnegative, and its delays nonnegative"},
      {[](Element e) { e.Timeline("l", {}).Tween({}, {AtLabel("nope")}); }, "ui: a Timeline has no label nope"},
      {[](Element e) { e.Timeline("l", {}).Tween({.From = NAN}); }, "ui: tween values must be finite"},
      {[](Element e) { e.Timeline("p", {}).Tween({}, {AtTime({}), AtTime({})}); },
       "ui: a Timeline placement takes at most one Placement"},
      // The same key on two elements is allowed.
      {[](Element e) { e.Timeline("t", {}); }, ""},
  };
  for (const tc& c : cases) {
    std::string got;
    f.after(milliseconds(16), [&](Context& ctx) {
      Element e = Box(ctx);
      // Another element uses the key "t" in each case, which shows that keys are kept apart per
      // element and only a repeat on one element is refused.
      Box(ctx).Timeline("t", {});
      got = misuse([&] { c.f(e); });
    });
    EXPECT_EQ(got, c.msg);
  }
  // A Timeline that belongs to no element answers with the From of its tween and never reports
  // itself settled.
  Timeline none;
  EXPECT_EQ(none.Tween({.From = 2, .To = 3}), 2);
  EXPECT_FALSE(none.Settled());
  EXPECT_EQ(none.Progress(), 0);
}

TEST(Timeline, AlternateRepeatEndsAtTheStart) {
  Clocked f;
  float v = -1;
  bool settled = false, arrived = false;
  float progress = -1;
  auto view = [&](Context& c) {
    Timeline t = Box(c).Timeline("t", {.Repeat = 1, .Alternate = true});
    v = t.Tween({.From = 0, .To = 10, .Duration = milliseconds(1000), .Ease = Linear});
    settled = t.Settled();
    arrived = t.Arrived();
    progress = t.Progress();
  };
  f.after(milliseconds(16), view);
  // 1.5 s is half-way through the backward run, so the value is 5 on its way down.
  f.after(milliseconds(1500), view);
  EXPECT_FLOAT_EQ(v, 5);
  EXPECT_FALSE(settled);
  // Past 2 s the backward run is over. Progress follows the position and not the time spent, so a
  // finished timeline can report 0.
  f.after(milliseconds(600), view);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(progress, 0);
  EXPECT_TRUE(settled);
  EXPECT_TRUE(arrived);
  f.after(milliseconds(16), view);
  EXPECT_FALSE(arrived);
  // Reduced motion jumps a timeline to its end in one frame.
  f.reduceMotion(true);
  f.after(milliseconds(16), [&](Context& c) {
    Timeline t = Box(c).Timeline("u", {});
    v = t.Tween({.From = 0, .To = 10, .Duration = milliseconds(1000)});
    arrived = t.Arrived();
  });
  EXPECT_EQ(v, 10);
  EXPECT_TRUE(arrived);
}

TEST(InView, AnswersFromTheLastCommit) {
  Clocked f(200, 100);
  bool a = false, b = false, half = false, more = false, below = false, reach = false, short_ = false;
  bool one = false, whole = false;
  // The window is 100 high and the column 300, so the boxes lie at 0 to 50, 50 to 150 and 150 to
  // 200.
  auto view = [&](Context& c) {
    Element col = Column(c).Size(200, 300);
    col.Children([&] {
      Element ea = Box(c).Size(200, 50);
      Element eb = Box(c).Size(200, 100);  // 50 to 150: half inside
      Element ec = Box(c).Size(200, 50);   // 150 to 200: below
      a = ea.InView();
      b = eb.InView();
      // Exactly 50 of its 100 pixels are inside. Meeting the amount is enough, so 0.5 passes and
      // 0.6 does not.
      half = eb.InViewAmount(0.5f);
      more = eb.InViewAmount(0.6f);
      below = ec.InView();
      // The third margin extends the bottom edge: 100 + 60 reaches past the box's top at 150,
      // while 100 + 40 stops short.
      reach = ec.InViewMargin({0, 0, 60, 0});
      short_ = ec.InViewMargin({0, 0, 40, 0});
      // A lone margin applies to the bottom edge too, or this box would be out of reach.
      one = ec.InViewMargin({60});
      whole = ea.InViewAmount(1.5f);
    });
  };
  f.after(milliseconds(16), view);
  EXPECT_FALSE(a);  // not committed yet
  EXPECT_TRUE(f.w.host().requested);  // the commit moved a read watch: one more frame
  f.after(milliseconds(16), view);
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_TRUE(half);
  EXPECT_FALSE(more);
  EXPECT_FALSE(below);
  EXPECT_TRUE(reach);
  EXPECT_FALSE(short_);
  EXPECT_TRUE(one);
  EXPECT_TRUE(whole);  // amounts above 1 count as 1
  EXPECT_FALSE(f.w.host().requested);  // nothing moved
  EXPECT_TRUE(f.w.rt().c.root->first->first->st->view != nullptr);
}

TEST(InView, ScrollContainersGrowTheirClipByTheMargins) {
  Clocked f(200, 200);
  bool scrolled = false, clipped = false, scrolledPlain = false;
  auto view = [&](Context& c) {
    Scroll(c).Size(200, 50).Children([&] {
      // Fills the 50 pixel clip, so the next box starts right at its lower edge. The same layout
      // is repeated in the plain clip below for comparison.
      Box(c).Size(200, 50);
      Element e = Box(c).Size(200, 20);  // at 50: under the clip
      // The margin moves the scroll clip's edge from 50 to 80, over the box at 50 to 70. A plain
      // Clip does not grow, so the same margin does not help there.
      scrolled = e.InViewMargin({0, 0, 30, 0});
      scrolledPlain = e.InView();
    });
    Box(c).Size(200, 50).Clip().Children([&] {
      Box(c).Size(200, 50);
      clipped = Box(c).Size(200, 20).InViewMargin({0, 0, 30, 0});
    });
  };
  f.after(milliseconds(16), view);
  // The answers come from the previous commit, so a second frame is needed before they mean
  // anything.
  f.after(milliseconds(16), view);
  EXPECT_FALSE(scrolledPlain);
  EXPECT_TRUE(scrolled);
  EXPECT_FALSE(clipped);
}

TEST(Pose, SampledAtCommitAndRepaintedWithoutRebuild) {
  Clocked f;
  Pose p{};
  auto view = [&](Context& c) {
    Box(c).Size(200, 50).AnimatePose(p, {.Duration = milliseconds(100), .Ease = Linear});
  };
  f.after(milliseconds(16), view);
  node* n = f.w.rt().c.root->first;
  nodeMotion* m = n->sideOf<nodeMotion>();
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->poseM.Set);  // the zero pose is the identity
  EXPECT_EQ(m->poseFade, 0);
  // Fade is limited to 1 before it is animated: half-way it is 0.5 and not 0.75.
  p = {.Fade = 1.5f, .XPercent = 50};
  f.after(milliseconds(16), view);
  // The node and its motion data are looked up again after a rebuild, rather than trusting
  // pointers from the earlier frame.
  n = f.w.rt().c.root->first;
  m = n->sideOf<nodeMotion>();
  EXPECT_TRUE(f.w.rt().repainting);  // a moving pose repaints, it does not rebuild
  EXPECT_TRUE(n->Transitioning());
  // A repaint-only frame half-way re-samples the pose and moves the world.
  f.w.t->clock.Advance(milliseconds(50));
  // Runs without the view, so the pose must be sampled from what the last commit stored on the
  // node.
  f.w.peer().repaintFrame(200, 100, 1);
  EXPECT_FLOAT_EQ(m->poseFade, 0.5f);
  auto [x, y] = n->st->world.Point(0, 0);
  EXPECT_FLOAT_EQ(x, 50);  // half of 50 % of 200
  EXPECT_TRUE(n->st->reposed);
  // 110 ms in, the pose rests at its target: 50 % of the 200 wide box is a shift of 100.
  f.after(milliseconds(60), view);
  m = f.w.rt().c.root->first->sideOf<nodeMotion>();
  EXPECT_EQ(m->poseFade, 1);
  auto [mx, my, ok] = m->poseM.Translation();
  EXPECT_TRUE(ok);
  EXPECT_EQ(mx, 100);
  // A full frame commits the pose into the world transform too.
  auto [wx, wy] = f.w.rt().c.root->first->st->world.Point(0, 0);
  EXPECT_FLOAT_EQ(wx, 100);
  std::string msg;
  f.after(milliseconds(16), [&](Context& c) {
    Element e = Box(c);
    msg = misuse([&] { e.AnimatePose({.Scale = INFINITY}, {}); });
  });
  EXPECT_EQ(msg, "ui: transform values must be finite");
}

TEST(Pose, ComesBackAtItsTargetAfterAGap) {
  Clocked f;
  Pose p{};
  bool shown = true;
  auto view = [&](Context& c) {
    if (shown) Box(c).Size(100, 50).AnimatePose(p, {.Duration = milliseconds(100)});
  };
  f.after(milliseconds(16), view);
  shown = false;
  // One frame without the box is enough to break the pose's continuity, so its return is treated
  // as a first appearance.
  f.after(milliseconds(16), view);
  shown = true;
  p = {.Rotate = 90};
  f.after(milliseconds(16), view);
  nodeMotion* m = f.w.rt().c.root->first->sideOf<nodeMotion>();
  EXPECT_FALSE(f.w.rt().repainting);
  // A quarter turn takes (1, 0) onto the y axis. The absolute value leaves the direction of the
  // turn open.
  auto [x, y] = m->poseM.Point(1, 0);
  EXPECT_NEAR(x, 0, 1e-6);
  EXPECT_NEAR(std::fabs(y), 1, 1e-6);
}

TEST(Pose, ReducedMotionJumpsButFades) {
  Clocked f;
  f.reduceMotion(true);
  Pose p{};
  auto view = [&](Context& c) { Box(c).Size(100, 50).AnimatePose(p, {.Duration = milliseconds(100), .Ease = Linear}); };
  f.after(milliseconds(16), view);
  p = {.X = 40, .Fade = 1};
  f.after(milliseconds(16), view);
  // The shift is already complete at 40, but the fade is 50 of 100 ms in.
  f.after(milliseconds(50), view);
  nodeMotion* m = f.w.rt().c.root->first->sideOf<nodeMotion>();
  auto [x, y, ok] = m->poseM.Translation();
  EXPECT_EQ(x, 40);
  EXPECT_FLOAT_EQ(m->poseFade, 0.5f);
}

TEST(Transition, DeclarationsAndChildExits) {
  Clocked f;
  std::vector<transitionUse> uses;
  std::vector<childExit> exits;
  f.after(milliseconds(16), [&](Context& c) {
    Element e = Box(c);
    e.Transition({}).Transition({.Duration = milliseconds(300)});
    e.ChildExit({.X = 1}).ChildExit({.X = 2});
    Box(c).ChildExit({.Opacity = 0.5f});
    // The lists are copied while the build is running, as the next pass starts them afresh.
    uses = enginePeer::build(c)->transitions;
    exits = enginePeer::build(c)->childExits;
  });
  // Repeated Transition calls add up, so both are kept in order. ChildExit holds one entry per
  // element, so three calls on two elements leave two.
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[1].t.Duration, milliseconds(300));
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0].m.X, 2);  // the last call of the pass wins
  EXPECT_EQ(exits[1].m.Opacity, 0.5f);
  EXPECT_TRUE(scene::FoldingOn());
  EXPECT_EQ(f.w.rt().motion.matches, nullptr);
  EXPECT_FALSE(f.w.rt().exitsBuilt);
  // A new pass starts with empty lists; Match gives the window its matcher.
  f.after(milliseconds(16), [&](Context& c) {
    Element e = Box(c);
    e.ChildExit({.X = 3});
    e.Transition({.Match = Key("card")});
    uses = enginePeer::build(c)->transitions;
    exits = enginePeer::build(c)->childExits;
  });
  ASSERT_EQ(uses.size(), 1u);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].m.X, 3);
  // The matcher was null after the first pass; it is made once a transition names a Match.
  EXPECT_NE(f.w.rt().motion.matches, nullptr);
}

TEST(ContentTransition, StoredOnTheNode) {
  Clocked f;
  f.after(milliseconds(16), [&](Context& c) {
    Element e = Text(c, "12").ContentTransition({.Numeric = true});
    nodeMotion* m = nodeOf(e)->sideOf<nodeMotion>();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->contentSet);
    EXPECT_TRUE(m->content.Numeric);
    // An element that asks for no motion gets no motion data, so code reading it must expect null.
    EXPECT_EQ(nodeOf(Box(c))->sideOf<nodeMotion>(), nullptr);
  });
}

}  // namespace
}  // namespace ruvo::ui
