// Waiting on an injectable Clock: timers owned by an object (callbacks with
// Go's time.AfterFunc semantics that can no longer run once their owner is
// gone), a context-aware sleep and a ticker.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace base {

// Makes timers on a clock and ties their callbacks to its own lifetime: once
// Close() (or the destructor) returns, no callback made here runs again, and
// none is still running on another thread. An object that schedules
// callbacks capturing `this` keeps a Timers member (declared after the state
// the callbacks use, so it is destroyed first).
//
// Each Timer behaves like Go's time.AfterFunc timer: Stop reports whether it
// kept the call from happening, Reset re-arms it (also after it fired) and
// reports whether it was pending. Thread-safe.
class Timers {
 public:
  explicit Timers(Clock& clock = RealClock());
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Runs f once, d from now, on the clock's callback thread. After Close()
  // returns an empty Timer and never runs f.
  Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> f);

  // Stops every timer and waits for callbacks running on other threads to
  // return. Called from one of its own callbacks, it does not wait for that
  // one (it is the caller). Later calls do nothing.
  void Close();

  // Timers scheduled here and not yet fired or stopped.
  std::size_t Pending() const;

  Clock& clock() const { return clock_; }

 private:
  struct Gate;
  Clock& clock_;
  std::shared_ptr<Gate> gate_;
};

// Waits until `d` has passed on `clock` or ctx is done, whichever comes first:
// nil after the full wait, ctx.Err() otherwise (also when ctx is done on
// entry). d <= 0 returns at once.
Error SleepFor(const Context& ctx, std::chrono::nanoseconds d, Clock& clock = RealClock());

// Ticks every period on a clock, like Go's time.Ticker: a tick that comes
// while nobody waits is kept (one at most; later ones are dropped), and after
// a slow reader the next tick comes on the period's grid, not a full period
// later. Thread-safe; ticks stop when the Ticker is stopped or destroyed.
class Ticker {
 public:
  // A period <= 0 is taken as 1 ns. The first tick comes one period from now.
  explicit Ticker(std::chrono::nanoseconds period, Clock& clock = RealClock());
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Blocks until a tick (taking it) or until ctx is done: nil or ctx.Err().
  // A done ctx wins over a kept tick (which stays kept). A tick kept before
  // Stop is still taken.
  Error Wait(const Context& ctx);

  // Takes a kept tick without blocking; false when there is none.
  bool TryWait();

  // No further ticks until Reset.
  void Stop();

  // Restarts ticking with a new period, the next tick one period from now.
  void Reset(std::chrono::nanoseconds period);

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace base
