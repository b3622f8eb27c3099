/*
 * Checks the timing rules of transitions and the box an element enters from or leaves to, using
 * plain values without a window or an engine. Tables pair a declaration with the durations, delays
 * and boxes expected from it. The exits get the closest look, since they draw on the enter timing,
 * the overall length and their own overrides.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/motion.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(TransitionTiming, LengthsAndExits) {
  // Sets only the spring and leaves Duration at 0, which is why the spring rows expect an enter
  // duration of 0 while their length is not 0.
  auto spring = [](SpringOptions s) { return Animation{.Spring = s}; };
  struct Case {
    const char* name;
    ElementTransition t;
    // enter and length differ for an instant transition: the timing keeps the −1 ns marker, while
    // the length is 0.
    nanoseconds enter, length, exit, exitDelay;  // -1: instant
    // An exit length alone gives no easing when the declaration has none. The all-default row does
    // carry one, because it reuses the enter timing, which fills in EaseOut.
    bool exitEase;  // the exit carries an easing (else the channel eases out)
  } cases[] = {
      {"zero: a 200 ms tween everywhere", {}, milliseconds(200), milliseconds(200), milliseconds(200), {}, true},
      {"negative duration jumps, exit too", {.Duration = nanoseconds(-1)}, nanoseconds(-1), {}, nanoseconds(-1), {}, false},
      {"negative duration with an exit length tweens the exit",
       {.Duration = nanoseconds(-1), .ExitDuration = milliseconds(300)}, nanoseconds(-1), {}, milliseconds(300), {}, false},
      {"an exit easing alone takes the one length",
       {.Animation = spring({}), .ExitEase = Linear}, {}, milliseconds(500), milliseconds(500), {}, true},
      {"a spring by stiffness lasts one undamped period",
       {.Animation = spring({.Mass = 1, .Stiffness = 100}), .ExitEase = Linear}, {}, nanoseconds(628318530),
       nanoseconds(628318530), {}, true},
      {"a spring's own duration", {.Animation = spring({.Duration = milliseconds(350)}), .ExitDuration = milliseconds(90)},
       {}, milliseconds(350), milliseconds(90), {}, false},
      {"the animation's delay and easing carry over",
       {.Animation = Animation{.Duration = milliseconds(300), .Ease = Linear, .Delay = milliseconds(20)},
        .ExitDuration = milliseconds(100)},
       milliseconds(300), milliseconds(300), milliseconds(100), milliseconds(20), true},
      {"exit delay", {.ExitDuration = milliseconds(100), .ExitDelay = milliseconds(30)}, milliseconds(200),
       milliseconds(200), milliseconds(100), milliseconds(30), false},
      {"a negative exit delay is none",
       {.ExitDuration = milliseconds(100), .ExitDelay = milliseconds(-5)}, milliseconds(200), milliseconds(200),
       milliseconds(100), {}, false},
      {"a negative exit duration leaves at once", {.ExitDuration = nanoseconds(-1), .ExitDelay = milliseconds(30)},
       milliseconds(200), milliseconds(200), nanoseconds(-1), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enterTiming(c.t).Duration, c.enter);
    EXPECT_EQ(transitionLength(c.t), c.length);
    Animation x = exitAnimation(c.t);
    EXPECT_EQ(x.Duration, c.exit);
    EXPECT_EQ(x.Delay, c.exitDelay);
    EXPECT_EQ(bool(x.Ease), c.exitEase);
    // Rows with a spring all set an exit length or easing, which turns the exit into a tween, so
    // no spring duration may remain.
    EXPECT_EQ(x.Spring.Duration, nanoseconds(0));
  }
  // Without an exit length or easing the exit is the enter timing, a spring
  // stays a spring.
  ElementTransition s{.Animation = Animation{.Spring = {.Duration = milliseconds(350), .Bounce = 0.2}}};
  EXPECT_EQ(exitTiming(s).Spring.Bounce, 0.2);
  EXPECT_EQ(exitTiming(s).Spring.Duration, milliseconds(350));
  EXPECT_EQ(enterTiming({.Ease = Linear}).Ease(0.5f), 0.5f);
  EXPECT_EQ(enterTiming({}).Ease(0.5f), EaseOut(0.5f));
}

TEST(TransitionTiming, FarBoxOfAMotion) {
  // The resting box has opacity 1, scale 1 and no turn or blur, so a wanted value that differs
  // comes from the motion.
  const tbox b = restBox(10, 20, 80, 40);
  struct Case {
    const char* name;
    Motion m;
    bool reduce;
    uint8_t axis;
    // In order: x, y, width, height, opacity, scale, turn, blur. Percentages refer to the
    // element's own size: −100 % of width 80 moves x from 10 to −70, and y −5 with 50 % of height
    // 40 gives 20 − 5 + 20 = 35.
    tbox want;
  } cases[] = {
      {"the zero motion fades", {}, false, 0, {10, 20, 80, 40, 0, 1, 0, 0}},
      {"grows from half size without fading", {.Opacity = 1, .Scale = 0.5f}, false, 0, {10, 20, 80, 40, 1, 0.5f, 0, 0}},
      {"a width to the left", {.XPercent = -100, .Opacity = 1}, false, 0, {-70, 20, 80, 40, 1, 1, 0, 0}},
      {"offsets, turn, blur", {.X = 5, .Y = -5, .YPercent = 50, .Opacity = 0.5f, .Rotate = 90, .Blur = 4}, false, 0,
       {15, 35, 80, 40, 0.5f, 1, 90, 4}},
      {"opacity and blur are clamped", {.Opacity = 3, .Blur = -1}, false, 0, {10, 20, 80, 40, 1, 1, 0, 0}},
      {"reduced motion only fades", {.X = 30, .Scale = 0.8f, .Rotate = 9}, true, 0, {10, 20, 80, 40, 0, 1, 0, 0}},
      {"collapsing the width", {.Opacity = 1, .Collapse = true}, false, 1, {10, 20, 0, 40, 1, 1, 0, 0}},
      {"collapsing the height", {.Opacity = 1, .Collapse = true}, false, 2, {10, 20, 80, 0, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(farBox(c.m, b, c.reduce, c.axis), c.want);
  }
}

TEST(TransitionTiming, FlipsAndTheReducedMotionGate) {
  Motion m{.X = 4, .Y = 5, .XPercent = 6, .YPercent = 7, .Flip = true};
  // Bit 1 mirrors the horizontal offsets and bit 2 the vertical ones, plain and percentage alike;
  // 3 does both.
  struct Case {
    uint8_t flips;
    std::array<float, 4> want;
  } cases[] = {{0, {4, 5, 6, 7}}, {1, {-4, 5, -6, 7}}, {2, {4, -5, 6, -7}}, {3, {-4, -5, -6, -7}}};
  for (const Case& c : cases) {
    Motion f = flipped(m, c.flips);
    EXPECT_EQ((std::array<float, 4>{f.X, f.Y, f.XPercent, f.YPercent}), c.want) << int(c.flips);
  }
  Motion still = m;
  // With Flip off the motion keeps its direction whatever the bits say.
  still.Flip = false;
  EXPECT_EQ(flipped(still, 3).X, 4);

  // A default motion has opacity 0 and therefore fades, which still runs under reduced motion.
  // Scale alone does not qualify, and Collapse rules a motion out even though it would fade.
  EXPECT_TRUE(runsReduced({}));
  EXPECT_TRUE(runsReduced({.Opacity = 1, .Blur = 2}));
  EXPECT_FALSE(runsReduced({.Opacity = 1, .Scale = 0.8f}));
  EXPECT_FALSE(runsReduced({.Collapse = true}));
}

}  // namespace
}  // namespace ruvo::ui
