/*
 * Checks the fake-clock fixture against timers armed on another thread, context deadlines and
 * timers that never arm, and then the notification helper on its own. Fake time moves only when a
 * test advances it, so the outcomes do not hang on real delays of that length.
 */
#include "testing/clock.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"
#include "base/timers.h"
#include "testing/notification.h"

namespace testkit {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class FakeClockFixture : public FakeClockTest {};

TEST_F(FakeClockFixture, AdvanceWhenArmedWaitsForAnotherThread) {
  Notification fired;
  base::Timers timers(clock);
  std::thread worker([&] { timers.AfterFunc(seconds(5), [&] { fired.Notify(); }); });
  EXPECT_EQ(AdvanceWhenArmed(1, seconds(5)), 1u);
  EXPECT_TRUE(fired.HasBeenNotified());
  EXPECT_EQ(Elapsed(), seconds(5));
  worker.join();
}

TEST_F(FakeClockFixture, DrivesContextDeadlines) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), milliseconds(250), clock);
  // 249 ms leaves the 250 ms deadline one short, so no callback runs; the next 1 ms reaches it.
  EXPECT_EQ(AdvanceWhenArmed(1, milliseconds(249)), 0u);
  EXPECT_FALSE(ctx.Done());
  clock.Advance(milliseconds(1));
  EXPECT_EQ(ctx.Err(), base::DeadlineExceeded);
  cancel();
}

TEST_F(FakeClockFixture, FailsWhenTimersNeverArm) {
  clock.AfterFunc(seconds(1), [] {});
  // Only one timer is armed, so waiting for two runs out.
  EXPECT_NONFATAL_FAILURE(AdvanceWhenArmed(2, seconds(1), milliseconds(1)),
                          "expected 2 pending timers, have 1");
  EXPECT_EQ(Elapsed(), seconds(0));  // did not advance
}

TEST(Notification, WaitWakesOnNotify) {
  Notification n;
  EXPECT_FALSE(n.HasBeenNotified());
  EXPECT_FALSE(n.WaitFor(milliseconds(1)));
  std::thread t([&] { n.Notify(); });
  EXPECT_TRUE(n.WaitFor());
  t.join();
  n.Notify();
  EXPECT_TRUE(n.HasBeenNotified());
}

}  // namespace
}  // namespace testkit
