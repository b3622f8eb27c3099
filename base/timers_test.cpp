#include "base/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Timers, StopAndResetResults) {
  FakeClock clock;
  Timers timers(clock);
  // Each step acts on one timer armed for 1s and reports what Go reports.
  struct Step {
    enum Op { kStop, kReset, kAdvance } op;
    bool want;    // result of Stop/Reset
    int runs;     // callbacks run so far
  };
  int runs = 0;
  Timer t = timers.AfterFunc(seconds(1), [&] { runs++; });
  const std::vector<Step> steps = {
      {Step::kReset, true, 0},     // pending -> moved
      {Step::kStop, true, 0},      // pending -> stopped the call
      {Step::kStop, false, 0},     // already stopped
      {Step::kAdvance, false, 0},  // nothing fires
      {Step::kReset, false, 0},    // stopped -> armed again
      {Step::kAdvance, false, 1},  // fires
      {Step::kStop, false, 1},     // fired: too late
      {Step::kReset, false, 1},    // fired -> armed again
      {Step::kAdvance, false, 2},  // fires again
  };
  for (size_t i = 0; i < steps.size(); i++) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    switch (s.op) {
      case Step::kStop: EXPECT_EQ(t.Stop(), s.want); break;
      case Step::kReset: EXPECT_EQ(t.Reset(seconds(1)), s.want); break;
      case Step::kAdvance: clock.Advance(seconds(1)); break;
    }
    EXPECT_EQ(runs, s.runs);
  }
}

TEST(Timers, CloseStopsEverythingForGood) {
  FakeClock clock;
  int runs = 0;
  Timer fired;
  {
    Timers timers(clock);
    fired = timers.AfterFunc(seconds(1), [&] { runs++; });
    clock.Advance(seconds(1));
    EXPECT_EQ(runs, 1);
    for (int i = 0; i < 5; i++) timers.AfterFunc(seconds(i + 1), [&] { runs++; });
    EXPECT_EQ(timers.Pending(), 5u);
    EXPECT_EQ(clock.PendingTimers(), 5u);
  }  // destructor closes
  EXPECT_EQ(clock.PendingTimers(), 0u);
  // Re-arming a timer of a closed set does not bring its callback back.
  fired.Reset(seconds(1));
  clock.Advance(hours(1));
  EXPECT_EQ(runs, 1);

  Timers closed(clock);
  closed.Close();
  Timer none = closed.AfterFunc(seconds(0), [&] { runs++; });
  EXPECT_FALSE(none);
  clock.Advance(seconds(1));
  EXPECT_EQ(runs, 1);
  closed.Close();  // again: nothing
}

TEST(Timers, CloseFromOwnCallback) {
  FakeClock clock;
  Timers timers(clock);
  int after = 0;
  timers.AfterFunc(seconds(2), [&] { after++; });
  timers.AfterFunc(seconds(1), [&] { timers.Close(); });
  clock.Advance(seconds(5));  // would hang if Close waited for its caller
  EXPECT_EQ(after, 0);
}

TEST(Timers, PendingCountsOnlyArmedTimers) {
  FakeClock clock;
  Timers timers(clock);
  int runs = 0;
  for (int i = 0; i < 1000; i++) {
    timers.AfterFunc(milliseconds(1), [&] { runs++; });
    clock.Advance(milliseconds(1));
  }
  EXPECT_EQ(runs, 1000);
  EXPECT_EQ(timers.Pending(), 0u);
}

TEST(Timers, CloseWaitsForCallbackOnAnotherThread) {
  Timers timers(RealClock());
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  timers.AfterFunc(milliseconds(0), [&] {
    started.set_value();
    released.wait();
    finished = true;
  });
  ASSERT_EQ(started.get_future().wait_for(seconds(30)), std::future_status::ready);

  std::atomic<bool> finished_when_closed{false};
  std::thread closer([&] {
    timers.Close();
    finished_when_closed = finished.load();
  });
  // Close has begun once the set refuses new timers; only then let the
  // callback finish, so Close returning early would be seen.
  while (timers.AfterFunc(hours(1), [] {})) std::this_thread::yield();
  release.set_value();
  closer.join();
  EXPECT_TRUE(finished_when_closed.load());
}

}  // namespace
}  // namespace base
