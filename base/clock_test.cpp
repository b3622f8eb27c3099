#include "base/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(FakeClock, RunsDueCallbacksInTimeOrder) {
  FakeClock clock;
  const Clock::time_point t0 = clock.Now();
  std::vector<std::string> log;
  std::vector<Clock::time_point> at;
  auto rec = [&](std::string name) {
    return [&, name] {
      log.push_back(name);
      at.push_back(clock.Now());
    };
  };
  clock.AfterFunc(seconds(3), rec("c"));
  clock.AfterFunc(seconds(1), rec("a1"));
  clock.AfterFunc(seconds(1), rec("a2"));  // same time: scheduling order
  clock.AfterFunc(seconds(2), rec("b"));
  clock.AfterFunc(seconds(10), rec("late"));
  EXPECT_EQ(clock.PendingTimers(), 5u);

  EXPECT_EQ(clock.Advance(milliseconds(999)), 0u);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(clock.Advance(seconds(2) + milliseconds(1)), 4u);
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "b", "c"}));
  // Each callback saw its own due time; afterwards the clock is at the target.
  EXPECT_EQ(at, (std::vector<Clock::time_point>{t0 + seconds(1), t0 + seconds(1),
                                                t0 + seconds(2), t0 + seconds(3)}));
  EXPECT_EQ(clock.Now(), t0 + seconds(3));
  EXPECT_EQ(clock.PendingTimers(), 1u);
}

TEST(FakeClock, CallbacksScheduledDuringAdvanceRunIfDue) {
  FakeClock clock;
  const Clock::time_point t0 = clock.Now();
  std::vector<Clock::time_point> ticks;
  std::function<void()> tick = [&] {
    ticks.push_back(clock.Now());
    clock.AfterFunc(seconds(1), tick);  // re-arms from inside the callback
  };
  clock.AfterFunc(seconds(1), tick);
  EXPECT_EQ(clock.Advance(milliseconds(3500)), 3u);
  EXPECT_EQ(ticks, (std::vector<Clock::time_point>{t0 + seconds(1), t0 + seconds(2),
                                                   t0 + seconds(3)}));
  EXPECT_EQ(clock.PendingTimers(), 1u);

  // A zero-delay timer scheduled from a callback runs in the same Advance.
  bool zero_ran = false;
  clock.AfterFunc(milliseconds(100), [&] { clock.AfterFunc(seconds(0), [&] { zero_ran = true; }); });
  clock.Advance(milliseconds(100));
  EXPECT_TRUE(zero_ran);
}

TEST(FakeClock, StopAndResetReportLikeGo) {
  FakeClock clock;
  int runs = 0;
  Timer t = clock.AfterFunc(seconds(1), [&] { runs++; });
  EXPECT_TRUE(t.Pending());
  EXPECT_TRUE(t.Stop());   // stopped the call
  EXPECT_FALSE(t.Stop());  // nothing left to stop
  EXPECT_FALSE(t.Pending());
  clock.Advance(seconds(2));
  EXPECT_EQ(runs, 0);

  EXPECT_FALSE(t.Reset(seconds(1)));  // was not pending; re-armed
  EXPECT_TRUE(t.Reset(seconds(2)));   // was pending; moved later
  clock.Advance(seconds(1));
  EXPECT_EQ(runs, 0);
  clock.Advance(seconds(1));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(t.Stop());  // already fired

  EXPECT_FALSE(t.Reset(seconds(1)));  // after firing: runs again
  clock.Advance(seconds(1));
  EXPECT_EQ(runs, 2);

  Timer copy = t;  // copies share the timer
  t.Reset(seconds(1));
  EXPECT_TRUE(copy.Stop());
  clock.Advance(seconds(5));
  EXPECT_EQ(runs, 2);

  Timer empty;
  EXPECT_FALSE(empty);
  EXPECT_FALSE(empty.Stop());
  EXPECT_FALSE(empty.Reset(seconds(1)));
}

TEST(FakeClock, CallbackCanStopAnotherDueAtTheSameTime) {
  FakeClock clock;
  bool second_ran = false;
  Timer second;
  bool stopped = false;
  clock.AfterFunc(seconds(1), [&] { stopped = second.Stop(); });
  second = clock.AfterFunc(seconds(1), [&] { second_ran = true; });
  clock.Advance(seconds(1));
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(second_ran);
}

TEST(FakeClock, SetAndAdvanceToNext) {
  FakeClock clock;
  const Clock::time_point t0 = clock.Now();
  int runs = 0;
  clock.AfterFunc(seconds(5), [&] { runs++; });
  EXPECT_EQ(clock.Set(t0 - hours(1)), 0u);  // backward: nothing runs
  EXPECT_EQ(clock.Now(), t0 - hours(1));
  EXPECT_EQ(clock.Set(t0 + seconds(4)), 0u);
  EXPECT_TRUE(clock.AdvanceToNext());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(clock.Now(), t0 + seconds(5));
  EXPECT_FALSE(clock.AdvanceToNext());
  EXPECT_EQ(clock.Now(), t0 + seconds(5));
  EXPECT_EQ(clock.Advance(-seconds(3)), 0u);
  EXPECT_EQ(clock.Now(), t0 + seconds(5));
}

// The wall clock starts at a fixed time, moves with the monotonic one and
// can be set on its own (as the system time can) without running timers.
TEST(FakeClock, WallClockMovesWithTimeAndSetsAlone) {
  using std::chrono::system_clock;
  FakeClock clock;
  const system_clock::time_point w0 = system_clock::time_point(seconds(1'700'000'000));
  EXPECT_EQ(clock.WallNow(), w0);
  int runs = 0;
  clock.AfterFunc(seconds(5), [&] { runs++; });
  clock.Advance(seconds(2));
  EXPECT_EQ(clock.WallNow(), w0 + seconds(2));
  const Clock::time_point mono = clock.Now();
  clock.SetWall(w0 - hours(3));
  EXPECT_EQ(clock.WallNow(), w0 - hours(3));
  EXPECT_EQ(clock.Now(), mono);
  EXPECT_EQ(runs, 0);
  clock.Advance(seconds(3));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(clock.WallNow(), w0 - hours(3) + seconds(3));
}

TEST(FakeClock, HugeDurationsSaturate) {
  FakeClock clock;
  bool ran = false;
  clock.AfterFunc(Clock::duration::max(), [&] { ran = true; });
  clock.Advance(Clock::duration::max());
  EXPECT_EQ(clock.Now(), Clock::time_point::max());
  EXPECT_TRUE(ran);
}

TEST(FakeClock, WaitForTimersArmedByAnotherThread) {
  FakeClock clock;
  std::promise<void> fired;
  std::thread worker([&] {
    clock.AfterFunc(seconds(1), [&] {});
    clock.AfterFunc(seconds(2), [&] { fired.set_value(); });
  });
  ASSERT_TRUE(clock.WaitForTimers(2));
  clock.Advance(seconds(2));
  EXPECT_EQ(fired.get_future().wait_for(seconds(0)), std::future_status::ready);
  worker.join();
  EXPECT_FALSE(clock.WaitForTimers(1, milliseconds(1)));
}

TEST(FakeClock, TimerOutlivesClock) {
  Timer t;
  {
    FakeClock clock;
    t = clock.AfterFunc(seconds(1), [] {});
  }
  EXPECT_FALSE(t.Stop());
  EXPECT_FALSE(t.Reset(seconds(1)));
  EXPECT_FALSE(t.Pending());
}

TEST(RealClock, NowIsMonotonic) {
  Clock& c = RealClock();
  Clock::time_point a = c.Now();
  Clock::time_point b = c.Now();
  EXPECT_LE(a, b);
  EXPECT_GE(c.Since(a), Clock::duration::zero());
}

TEST(RealClock, FiresInTimeOrderAndStopPrevents) {
  Clock& c = RealClock();
  std::mutex mu;
  std::vector<int> order;
  std::promise<void> last;
  auto rec = [&](int n) {
    std::lock_guard lk(mu);
    order.push_back(n);
  };
  // Armed out of order, each due at a fixed offset from t0 so that a test
  // thread stalled by a loaded machine between two calls does not move them.
  const Clock::time_point t0 = c.Now();
  auto at = [&](milliseconds offset) { return std::max(Clock::duration::zero(), t0 + offset - c.Now()); };
  c.AfterFunc(at(milliseconds(100)), [&] {
    rec(3);
    last.set_value();
  });
  c.AfterFunc(at(milliseconds(50)), [&] { rec(2); });
  c.AfterFunc(at(milliseconds(0)), [&] { rec(0); });
  // Stopped at once: due before the later ones, it would show in the order.
  // (Stop must come within 40 ms; a 1 ms timer armed before the others
  // fired first on a busy 2-core machine.)
  Timer stopped = c.AfterFunc(at(milliseconds(40)), [&] { rec(-1); });
  EXPECT_TRUE(stopped.Stop());
  ASSERT_EQ(last.get_future().wait_for(seconds(30)), std::future_status::ready);
  std::lock_guard lk(mu);
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));
}

TEST(RealClock, ResetMovesAnEarlierTimerBehind) {
  Clock& c = RealClock();
  std::mutex mu;
  std::vector<int> order;
  std::promise<void> done;
  std::atomic<int> count{0};
  auto rec = [&](int n) {
    {
      std::lock_guard lk(mu);
      order.push_back(n);
    }
    if (++count == 2) done.set_value();
  };
  Timer a = c.AfterFunc(hours(1), [&] { rec(1); });
  c.AfterFunc(milliseconds(1), [&] { rec(2); });
  EXPECT_TRUE(a.Reset(milliseconds(100)));
  ASSERT_EQ(done.get_future().wait_for(seconds(30)), std::future_status::ready);
  std::lock_guard lk(mu);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// At exit the clock's thread is stopped and joined: a callback under way
// finishes first, pending timers never run, and a callback that itself ends
// the process does not wait for its own thread.
TEST(RealClockDeathTest, ThreadIsJoinedAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Clock& c = RealClock();
        c.AfterFunc(hours(1), [] { std::fputs("pending timer ran\n", stderr); });
        std::promise<void> started;
        c.AfterFunc(milliseconds(1), [&] {
          started.set_value();
          std::this_thread::sleep_for(milliseconds(200));
          std::fputs("callback finished\n", stderr);
        });
        started.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^callback finished\n$");
  EXPECT_EXIT(
      {
        RealClock().AfterFunc(milliseconds(1), [] { std::exit(3); });
        for (;;) std::this_thread::sleep_for(seconds(1));
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace base
