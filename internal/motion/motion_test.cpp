#include "internal/motion/motion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"

namespace nadro::motion {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(Tween, SetValueAndRetarget) {
  base::FakeClock clock;
  const Time t0 = clock.Now();

  Tween zero;
  EXPECT_FALSE(zero.IsSet());
  EXPECT_EQ(zero.Value(t0), 0);

  // The first Set jumps, whatever the duration.
  Tween tw;
  tw.Set(10, t0, 200ms);
  EXPECT_TRUE(tw.IsSet());
  EXPECT_EQ(tw.Value(t0), 10);
  EXPECT_FALSE(tw.Moving(t0));

  // A resting tween at 100 sent to 0; halfway it is retargeted to 50 and
  // restarts from the value it showed then.
  Tween r;
  r.Jump(100);
  r.Set(0, t0, 200ms);
  const float half = r.Value(t0 + 100ms);
  EXPECT_EQ(half, std::fmaf(EaseOutQuint(0.5f), 0 - 100.0f, 100));
  EXPECT_GT(half, 0);
  EXPECT_LT(half, 100);
  r.Set(50, t0 + 100ms, 200ms);
  EXPECT_EQ(r.Value(t0 + 100ms), half);
  EXPECT_EQ(r.Value(t0 + 200ms), std::fmaf(EaseOutQuint(0.5f), 50 - half, half));
  EXPECT_EQ(r.Target(), 50);

  // Before start the progress is clamped to 0: the value is from.
  EXPECT_EQ(r.Value(t0), half);

  // Exactly at the end: the target, and no longer moving.
  EXPECT_TRUE(r.Moving(t0 + 299ms));
  EXPECT_EQ(r.Value(t0 + 300ms), 50);
  EXPECT_FALSE(r.Moving(t0 + 300ms));
}

TEST(Tween, SameTargetKeepsTheRunningAnimation) {
  base::FakeClock clock;
  const Time t0 = clock.Now();
  Tween tw;
  tw.Jump(0);
  tw.Set(100, t0, 200ms, EaseOut);
  // The same target again with another duration and curve, halfway.
  tw.Set(100, t0 + 100ms, 1s, EaseInOut);
  EXPECT_EQ(tw.Value(t0 + 150ms), std::fmaf(EaseOut(0.75f), 100, 0));
  EXPECT_FALSE(tw.Moving(t0 + 200ms));
}

TEST(Tween, JumpsWhenAskedOrWithoutDuration) {
  base::FakeClock clock;
  const Time t0 = clock.Now();
  struct Case {
    const char* name;
    Duration dur;
    bool jump;
  } cases[] = {{"zero duration", 0ns, false}, {"negative duration", -5ms, false}, {"jump flag", 200ms, true}};
  for (const Case& c : cases) {
    Tween tw;
    tw.Jump(1);
    tw.Set(7, t0, c.dur, {}, c.jump);
    EXPECT_EQ(tw.Value(t0), 7) << c.name;
    EXPECT_FALSE(tw.Moving(t0)) << c.name;
  }
}

TEST(Pulse, Curve) {
  struct Case {
    Duration at;
    float want;
  } cases[] = {{0ms, 1}, {800ms, 0.35f}, {1600ms, 1}, {2400ms, 0.35f}, {-800ms, 0.35f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Pulse(c.at), c.want) << c.at.count();
  // In between it stays within its bounds and falls, then rises.
  EXPECT_GT(Pulse(200ms), Pulse(400ms));
  EXPECT_LT(Pulse(1000ms), Pulse(1200ms));
  for (Duration d = 0ms; d < 3200ms; d += 10ms) {
    EXPECT_GE(Pulse(d), 0.35f);
    EXPECT_LE(Pulse(d), 1.0f);
  }
}

TEST(FrameScheduler, RunOrder) {
  base::FakeClock clock;
  const Time t0 = clock.Now();
  FrameScheduler s;
  std::vector<std::string> log;
  s.Run(t0);
  s.Set([&] { log.push_back("b 20ms"); }, 20ms);
  s.Set([&] { log.push_back("a 10ms"); }, 10ms);
  s.Set([&] { log.push_back("c 20ms"); }, 20ms);
  s.Set([&] {
    log.push_back("d 5ms");
    // Due at this frame's time: within this Run, after every timer that
    // was due earlier.
    s.Set([&] { log.push_back("e set by d, 0 delay"); }, 0ms);
  }, 5ms);
  const auto late = s.Set([&] { log.push_back("late 50ms"); }, 50ms);
  const auto cleared = s.Set([&] { log.push_back("cleared"); }, 1ms);
  s.Clear(cleared);
  s.Clear(9999);  // unknown: nothing

  auto [wait, any] = s.Next();
  EXPECT_TRUE(any);
  EXPECT_EQ(wait, 5ms);

  s.Run(t0 + 30ms);
  EXPECT_THAT(log, ElementsAre("d 5ms", "a 10ms", "b 20ms", "c 20ms", "e set by d, 0 delay"));

  // The late timer waits 20 ms more from this frame.
  std::tie(wait, any) = s.Next();
  EXPECT_TRUE(any);
  EXPECT_EQ(wait, 20ms);
  (void)late;
  // A due time counts from the last frame, not from the wall clock.
  s.Set([] {}, 0ms);
  std::tie(wait, any) = s.Next();
  EXPECT_EQ(wait, 0ms);
  s.Run(t0 + 80ms);
  EXPECT_THAT(log, ElementsAre("d 5ms", "a 10ms", "b 20ms", "c 20ms", "e set by d, 0 delay", "late 50ms"));
  std::tie(wait, any) = s.Next();
  EXPECT_FALSE(any);
  EXPECT_EQ(wait, 0ns);
}

TEST(FrameScheduler, NextCountsFromTheLastFrame) {
  base::FakeClock clock;
  FrameScheduler s;
  s.Run(clock.Now());
  s.Set([] {}, 10ms);
  // The wall clock moving on changes nothing until a frame runs.
  clock.Advance(50ms);
  EXPECT_EQ(s.Next(), std::make_pair(Duration(10ms), true));
  // A timer already overdue: (0, yes).
  FrameScheduler t;
  t.Run(clock.Now());
  t.Set([] {}, -5ms);
  EXPECT_EQ(t.Next(), std::make_pair(Duration(0ns), true));
}

TEST(LayoutMotion, SettlesOnceWhenTheLastEnds) {
  base::FakeClock clock;
  const Time t0 = clock.Now();
  FrameScheduler s;
  s.Run(t0);
  LayoutMotion lm(s);
  std::vector<std::string> log;
  lm.OnSettled([&] { log.push_back("first"); });
  std::function<void()> removeThird;
  lm.OnSettled([&] {
    log.push_back("second");
    removeThird();
  });
  removeThird = lm.OnSettled([&] { log.push_back("third"); });

  EXPECT_FALSE(lm.IsMoving());
  lm.Mark(220ms);
  lm.Mark(300ms);
  EXPECT_TRUE(lm.IsMoving());
  s.Run(t0 + 220ms);
  EXPECT_TRUE(lm.IsMoving());
  EXPECT_TRUE(log.empty());
  s.Run(t0 + 300ms);
  EXPECT_FALSE(lm.IsMoving());
  // Registration order; the third was removed by the second in this same
  // settling and is skipped.
  EXPECT_THAT(log, ElementsAre("first", "second"));

  // Each settling runs every registered callback once more.
  log.clear();
  lm.Mark(10ms);
  s.Run(t0 + 310ms);
  EXPECT_THAT(log, ElementsAre("first", "second"));
}

TEST(LayoutMotion, OutlivedByItsScheduler) {
  base::FakeClock clock;
  FrameScheduler s;
  s.Run(clock.Now());
  {
    auto lm = NewLayoutMotion(s);
    lm->Mark(10ms);
  }
  s.Run(clock.Now() + 20ms);  // the pending end finds no motion: nothing happens
  EXPECT_FALSE(s.Next().second);
}

}  // namespace
}  // namespace nadro::motion
