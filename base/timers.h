// Timers owned by an object: callbacks with Go's time.AfterFunc semantics,
// on an injectable Clock, that can no longer run once their owner is gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/clock.h"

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

}  // namespace base
