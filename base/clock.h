// Monotonic time and timed callbacks behind one interface, so code that waits
// for time takes a Clock and tests drive it with a FakeClock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>

namespace base {

namespace detail {
class TimerQueue;
struct TimerEntry;
}  // namespace detail

// A handle to a callback scheduled by Clock::AfterFunc, with the semantics of
// a timer made by AfterFunc in Go: the callback runs once when the timer
// fires, on the clock's thread (RealClock) or on the thread that advances the
// clock (FakeClock), outside every lock of the clock. Copies share the timer.
// A default-constructed Timer is empty: Stop and Reset return false.
class Timer {
 public:
  Timer() = default;

  // Keeps the callback from running. True if that stopped the call; false if
  // the timer had already fired (the callback may still be running) or had
  // been stopped. Does not wait for a running callback.
  bool Stop() const;

  // Reschedules the callback to run `d` from now, also after it fired or was
  // stopped (it then runs again). True if the timer had been pending.
  bool Reset(std::chrono::nanoseconds d) const;

  // True while the callback is scheduled and has not started.
  bool Pending() const;

  explicit operator bool() const { return entry_ != nullptr; }

 private:
  friend class detail::TimerQueue;
  explicit Timer(std::shared_ptr<detail::TimerEntry> e) : entry_(std::move(e)) {}
  std::shared_ptr<detail::TimerEntry> entry_;
};

class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

  virtual ~Clock() = default;

  // The current monotonic time.
  virtual time_point Now() const = 0;

  // The current wall-clock time: for times that are shown, stored or
  // compared with other machines' times, never for measuring intervals.
  virtual std::chrono::system_clock::time_point WallNow() const = 0;

  // Runs f once, `d` from now (at the next opportunity when d <= 0).
  virtual Timer AfterFunc(duration d, std::function<void()> f) = 0;

  // Time elapsed since t.
  duration Since(time_point t) const { return Now() - t; }
};

// The process-wide real clock: steady_clock time, and one thread that runs
// every due callback in time order, stopped and joined when the process
// exits (timers still pending then never run). Exit waits for a callback
// under way at most kExitWait (thread_pool.h), then leaves it running and
// names it on stderr.
Clock& RealClock();

// A clock that moves only when told. Timer callbacks run on the thread that
// calls Advance or Set, in time order (ties in scheduling order), outside the
// clock's lock; Now() reads the callback's own due time while it runs.
// Callbacks may schedule, stop and reset timers; new timers due within the
// same Advance run in it. Thread-safe.
class FakeClock final : public Clock {
 public:
  // Starts at an arbitrary fixed time (1000 hours after the epoch of
  // time_point) so that times before "now" are representable.
  FakeClock();
  explicit FakeClock(time_point start);
  ~FakeClock() override;

  time_point Now() const override;
  // Moves with Now(); starts at 2023-11-14T22:13:20Z (Unix 1700000000 s).
  std::chrono::system_clock::time_point WallNow() const override;
  Timer AfterFunc(duration d, std::function<void()> f) override;

  // Sets the wall clock to t without moving Now() or running anything, as a
  // change of the system time does.
  void SetWall(std::chrono::system_clock::time_point t);

  // Moves time forward by d (d <= 0 leaves it), running every callback due
  // up to the new time. Returns the number of callbacks run.
  std::size_t Advance(duration d);

  // Moves time to t: forward like Advance; backward without running anything.
  std::size_t Set(time_point t);

  // Advances to the earliest pending timer and runs what is due then.
  // False (time unchanged) when no timer is pending.
  bool AdvanceToNext();

  // Number of timers scheduled and not yet fired or stopped.
  std::size_t PendingTimers() const;

  // Blocks until at least n timers are pending, so a test knows the code
  // under test has armed its timers before it advances time. The timeout is
  // real time and only guards against a hung test; returns false when it
  // passes first.
  bool WaitForTimers(std::size_t n,
                     std::chrono::nanoseconds timeout = std::chrono::seconds(30)) const;

 private:
  std::shared_ptr<detail::TimerQueue> q_;
  // WallNow() - Now(), in nanoseconds since the respective epochs.
  std::atomic<std::int64_t> wall_offset_;
};

}  // namespace base
