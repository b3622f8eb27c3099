#include "base/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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

TEST(SleepFor, EndsAfterTheDurationOnTheClock) {
  FakeClock clock;
  Error got = Error::New("unset");
  std::thread sleeper([&] { got = SleepFor(Context::Background(), seconds(5), clock); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(seconds(4));
  EXPECT_EQ(clock.PendingTimers(), 1u);  // still asleep
  clock.Advance(seconds(1));
  sleeper.join();
  EXPECT_TRUE(got.ok());
}

TEST(SleepFor, EndsEarlyWhenTheContextIsDone) {
  FakeClock clock;
  auto [ctx, cancel] = WithCancel(Context::Background());
  Error got;
  std::thread sleeper([&, ctx = ctx] { got = SleepFor(ctx, hours(1), clock); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  sleeper.join();
  EXPECT_EQ(got, Canceled);
  EXPECT_EQ(clock.PendingTimers(), 0u);  // its timer was stopped

  EXPECT_EQ(SleepFor(ctx, hours(1), clock), Canceled);  // done on entry
  EXPECT_TRUE(SleepFor(Context::Background(), seconds(0), clock).ok());
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(SleepFor, RealClock) {
  EXPECT_TRUE(SleepFor(Context::Background(), milliseconds(1)).ok());
}

TEST(Ticker, KeepsOneTickAndStaysOnTheGrid) {
  FakeClock clock;
  const Clock::time_point t0 = clock.Now();
  Ticker ticker(seconds(1), clock);
  EXPECT_FALSE(ticker.TryWait());
  clock.Advance(milliseconds(999));
  EXPECT_FALSE(ticker.TryWait());
  clock.Advance(milliseconds(1));
  EXPECT_TRUE(ticker.TryWait());
  EXPECT_FALSE(ticker.TryWait());

  // A slow reader: three ticks pass, one is kept.
  clock.Advance(milliseconds(3500));  // now t0+4.5s
  EXPECT_TRUE(ticker.TryWait());
  EXPECT_FALSE(ticker.TryWait());
  // The next tick is at t0+5s, not a full period after the last one.
  clock.Advance(milliseconds(499));
  EXPECT_FALSE(ticker.TryWait());
  clock.Advance(milliseconds(1));
  EXPECT_EQ(clock.Now(), t0 + seconds(5));
  EXPECT_TRUE(ticker.TryWait());
}

TEST(Ticker, StopAndReset) {
  FakeClock clock;
  Ticker ticker(seconds(1), clock);
  clock.Advance(seconds(1));
  ticker.Stop();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(seconds(10));
  EXPECT_TRUE(ticker.TryWait());  // the tick kept before Stop
  EXPECT_FALSE(ticker.TryWait());

  ticker.Reset(seconds(2));
  clock.Advance(seconds(1));
  EXPECT_FALSE(ticker.TryWait());
  clock.Advance(seconds(1));
  EXPECT_TRUE(ticker.TryWait());
  ticker.Reset(seconds(3));  // the pending 2 s timer is replaced
  EXPECT_EQ(clock.PendingTimers(), 1u);
  clock.Advance(seconds(2));
  EXPECT_FALSE(ticker.TryWait());
  clock.Advance(seconds(1));
  EXPECT_TRUE(ticker.TryWait());
}

TEST(Ticker, DestroyedTickerReleasesItsTimer) {
  FakeClock clock;
  { Ticker ticker(seconds(1), clock); }
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(seconds(5));
}

TEST(Ticker, WaitBlocksUntilTickOrContext) {
  FakeClock clock;
  Ticker ticker(seconds(4), clock);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Error> got;
  auto await = [&](size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, seconds(30), [&] { return got.size() >= n; });
  };
  std::thread loop([&, ctx = ctx] {
    for (;;) {
      Error e = ticker.Wait(ctx);
      std::lock_guard lk(mu);
      got.push_back(e);
      cv.notify_all();
      if (e) return;
    }
  });
  clock.Advance(seconds(4));
  ASSERT_TRUE(await(1));
  clock.Advance(seconds(4));
  ASSERT_TRUE(await(2));
  cancel();
  ASSERT_TRUE(await(3));
  loop.join();
  EXPECT_TRUE(got[0].ok());
  EXPECT_TRUE(got[1].ok());
  EXPECT_EQ(got[2], Canceled);

  // A done context wins over a kept tick, which stays.
  clock.Advance(seconds(4));
  EXPECT_EQ(ticker.Wait(ctx), Canceled);
  EXPECT_TRUE(ticker.Wait(Context::Background()).ok());
}

TEST(Ticker, RealClockTicks) {
  Ticker ticker(milliseconds(1));
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(30));
  for (int i = 0; i < 3; i++) ASSERT_TRUE(ticker.Wait(ctx).ok());
  cancel();
}

}  // namespace
}  // namespace base
