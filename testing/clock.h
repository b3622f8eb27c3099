// Fake-clock wiring shared by tests: a GoogleTest fixture that owns a
// base::FakeClock and steps it once the code under test has armed its timers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

#include "base/clock.h"

namespace testkit {

// Derive a test fixture from this (TEST_F) and hand `clock` (a base::Clock&)
// to the code under test.
class FakeClockTest : public ::testing::Test {
 protected:
  // Waits until at least n timers are pending on the clock (the code under
  // test, possibly on another thread, has armed them), then advances by d.
  // Fails the test (and does not advance) when they are not armed within
  // `timeout` (real time). Returns the number of callbacks run.
  std::size_t AdvanceWhenArmed(std::size_t n, std::chrono::nanoseconds d,
                               std::chrono::nanoseconds timeout = std::chrono::seconds(30));

  // Time passed on the fake clock since the fixture was made.
  std::chrono::nanoseconds Elapsed() const { return clock.Now() - start_; }

  base::FakeClock clock;

 private:
  const base::Clock::time_point start_ = clock.Now();
};

}  // namespace testkit
