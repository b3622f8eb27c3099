// Small animation tools driven by the frame times their caller passes in:
// an eased tween of one number that retargets from wherever it shows, the
// breathing curve of pulsing marks, timers that fire when a frame passes
// their due time, and a count of layout animations in flight that tells
// listeners when all have settled.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ruvo/ui/ui.h"

namespace nadro::motion {

using Time = ruvo::ui::Time;
using Duration = ruvo::ui::Duration;
using Easing = ruvo::ui::Easing;

// The kit's easing curves (CSS cubic-bezier timing functions).
extern const Easing EaseOutQuint;  // (0.22, 1, 0.36, 1): the default of every Tween
extern const Easing EaseOut;       // (0, 0, 0.2, 1)
extern const Easing EaseInOut;     // (0.42, 0, 0.58, 1): the curve of Pulse

// An eased animation of one number. A plain value owned by whoever embeds
// it; the zero tween is unset and shows 0.
class Tween {
 public:
  // Shows v at once and rests there.
  void Jump(float v);
  // Animates toward to from the value shown at now. Jumps when the tween
  // was never set, dur ≤ 0 or jump is set; the current target again
  // changes nothing (a running animation keeps its start and duration).
  // An empty ease means EaseOutQuint.
  void Set(float to, Time now, Duration dur, Easing ease = {}, bool jump = false);
  // The value at now; ends the animation once it is complete.
  float Value(Time now);
  // Whether the animation still runs at now.
  bool Moving(Time now);
  float Target() const { return to_; }
  bool IsSet() const { return set_; }

 private:
  float from_ = 0, to_ = 0, shown_ = 0;
  Time start_{};
  Duration dur_{};
  Easing ease_;
  bool set_ = false;
};

// The opacity of a pulsing mark after elapsed: from 1 down to 0.35 over
// 0.8 s and back over the next 0.8 s, repeating.
float Pulse(Duration elapsed);

// Timers keyed by opaque handles.
class Scheduler {
 public:
  using Handle = int64_t;
  virtual ~Scheduler() = default;
  virtual void Clear(Handle h) = 0;
  virtual Handle Set(std::function<void()> fn, Duration delay) = 0;
};

// Timers that fire when a frame's time passes their due time. Nothing fires
// between frames: the owner runs it at the start of each build and asks for
// a frame after Next.
class FrameScheduler final : public Scheduler {
 public:
  // A timer due delay after the last frame time.
  Handle Set(std::function<void()> fn, Duration delay) override;
  // Drops the pending timer h; an unknown handle does nothing.
  void Clear(Handle h) override;
  // Runs every timer due at t, earliest first (ties in the order set),
  // including those the functions set that are due by then.
  void Run(Time t);
  // The time from the last frame to the earliest due timer (0 when
  // overdue), and whether there is one.
  std::pair<Duration, bool> Next() const;

 private:
  struct timer {
    Handle id;
    Time at;
    std::function<void()> fn;
  };
  Time now_{};
  std::vector<timer> pending_;
  Handle seq_ = 0;
};

// Counts layout animations in flight and calls its listeners when the last
// one ends.
class LayoutMotion {
 public:
  explicit LayoutMotion(Scheduler& sched) : sched_(sched) {}
  LayoutMotion(const LayoutMotion&) = delete;
  LayoutMotion& operator=(const LayoutMotion&) = delete;

  // A layout animation of duration d starts now; it cannot be cancelled.
  void Mark(Duration d);
  bool IsMoving() const { return moving_ > 0; }
  // Registers cb to run at every settling; the result removes it.
  std::function<void()> OnSettled(std::function<void()> cb);

 private:
  void end();
  Scheduler& sched_;
  // Timers set by Mark hold this weakly: a motion destroyed before its
  // scheduler runs them is not reached.
  std::shared_ptr<LayoutMotion*> self_ = std::make_shared<LayoutMotion*>(this);
  int moving_ = 0;
  std::map<int, std::function<void()>> settled_;
  int next_ = 0;
};


// A layout motion over the scheduler, with no listeners.
std::unique_ptr<LayoutMotion> NewLayoutMotion(Scheduler& sched);

}  // namespace nadro::motion
