/*
 * Blocks in real time until enough timers are pending and only then moves fake time, so a
 * late-arming thread cannot miss the step.
 */
#include "testing/clock.h"

namespace testkit {

std::size_t FakeClockTest::AdvanceWhenArmed(std::size_t n, std::chrono::nanoseconds d,
                                            std::chrono::nanoseconds timeout) {
  if (!clock.WaitForTimers(n, timeout)) {
    ADD_FAILURE() << "expected " << n << " pending timers, have " << clock.PendingTimers();
    return 0;
  }
  return clock.Advance(d);
}

}  // namespace testkit
