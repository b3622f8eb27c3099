/*
 * Checks how contexts are cancelled, pass errors down the tree, run callbacks and follow
 * deadlines. Most deadline tests drive a FakeClock by hand, so exact boundaries can be tested
 * without sleeping, and PendingTimers() shows whether a context still has a timer armed. The last
 * tests race registration, stopping and cancelling across threads and then count the callback
 * runs. Waits of 30 seconds are upper bounds that a passing run does not use up, as the wait ends
 * once the context is done.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Context, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_TRUE(bg.Cause().ok());
  EXPECT_FALSE(bg.Deadline().has_value());
  bool ran = false;
  // Background has no state to store the callback in, so stop() reports true without having
  // removed anything.
  auto stop = bg.AfterDone([&] { ran = true; });
  EXPECT_TRUE(stop());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(bg.WaitFor(std::chrono::nanoseconds(0)));
  EXPECT_FALSE(Context().Done());
}

TEST(Context, SentinelMessages) {
  EXPECT_EQ(Canceled.Message(), "context canceled");
  EXPECT_EQ(DeadlineExceeded.Message(), "context deadline exceeded");
  EXPECT_FALSE(Canceled == DeadlineExceeded);
}

TEST(Context, CancelRunsCallbacksOnceInOrder) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<int> order;
  ctx.AfterDone([&] { order.push_back(1); });
  // The three callbacks get ids 0, 1 and 2. stop2 erases id 1, so cancel() walks 0 and 2 and the
  // order comes out as {1, 3}.
  auto stop2 = ctx.AfterDone([&] { order.push_back(2); });
  ctx.AfterDone([&] { order.push_back(3); });
  EXPECT_TRUE(stop2());   // stopped before it could run
  EXPECT_FALSE(stop2());  // already stopped
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.Err().ok());

  cancel();
  cancel();  // idempotent
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(ctx.Err(), Canceled);
  EXPECT_EQ(ctx.Cause(), Canceled);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));

  // Registered after the fact: runs at once, on this thread.
  std::thread::id ran_on;
  // The context is done, so AfterDone calls the lambda before it returns. That is why ran_on can
  // be read on the next line without waiting, and why the stop function it returns is a constant
  // false.
  auto stop = ctx.AfterDone([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(stop());
  EXPECT_TRUE(ctx.WaitFor(std::chrono::nanoseconds(0)));
  ctx.Wait();  // returns at once
}

TEST(Context, CallbackRunsOutsideTheLock) {
  // A callback that reads its own context (and registers another callback)
  // would deadlock if it ran under the context's lock.
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool inner = false;
  Error seen;
  // The callback's copy of ctx makes the state own itself through its callback map. cancel()
  // breaks that cycle by moving the map into a local variable that is destroyed when Cancel
  // returns.
  ctx.AfterDone([&, c = ctx] {
    seen = c.Err();
    // done is already set here, so the inner callback runs straight away and is not added to any
    // map.
    c.AfterDone([&] { inner = true; });
  });
  cancel();
  EXPECT_EQ(seen, Canceled);
  EXPECT_TRUE(inner);
}

// The tree is root over a and b, with a1 and a2 under a. Cancelling leaf, middle and root in that
// order leaves something alive at each step to show that neither ancestors nor siblings are
// affected.
TEST(Context, CancelPropagatesDownNotUp) {
  auto [root, cancel_root] = WithCancel(Context::Background());
  auto [a, cancel_a] = WithCancel(root);
  auto [b, cancel_b] = WithCancel(root);
  auto [a1, cancel_a1] = WithCancel(a);
  auto [a2, cancel_a2] = WithCancel(a);

  cancel_a1();
  EXPECT_TRUE(a1.Done());
  EXPECT_FALSE(a.Done());
  EXPECT_FALSE(a2.Done());
  EXPECT_FALSE(root.Done());

  cancel_a();
  EXPECT_TRUE(a.Done());
  EXPECT_TRUE(a2.Done());
  EXPECT_EQ(a2.Err(), Canceled);
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(b.Done());

  cancel_root();
  EXPECT_TRUE(b.Done());
  EXPECT_EQ(b.Err(), Canceled);
}

TEST(Context, ChildOfDoneParentIsDoneAtOnce) {
  auto [parent, cancel] = WithCancelCause(Context::Background());
  Error why = Error::New("shutting down");
  cancel(why);
  // NewChild registers with a parent that is done already, so the registered callback cancels the
  // child before WithCancel returns it.
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err(), Canceled);
  EXPECT_EQ(child.Cause(), why);
  cancel_child();
}

TEST(Context, CauseIsKeptAndInherited) {
  auto [parent, cancel] = WithCancelCause(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  Error why = Error::New("user closed the window");
  cancel(why);
  EXPECT_EQ(parent.Err(), Canceled);
  EXPECT_EQ(parent.Cause(), why);
  EXPECT_EQ(child.Err(), Canceled);
  // The child gets the parent's error and cause as a pair. If just the error were passed on,
  // Cancel would fall back to it and the cause would read as Canceled.
  EXPECT_EQ(child.Cause(), why);
  cancel(Error::New("later"));  // the first cause stays
  EXPECT_EQ(parent.Cause(), why);

  auto [other, cancel_other] = WithCancelCause(Context::Background());
  cancel_other(Error());  // a nil cause reads as Canceled
  EXPECT_EQ(other.Cause(), Canceled);
  cancel_child();
}

TEST(Context, DeadlineDrivenByFakeClock) {
  FakeClock clock;
  Clock::time_point start = clock.Now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(5), clock);
  auto [child, cancel_child] = WithCancel(ctx);
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_EQ(*ctx.Deadline(), start + seconds(5));
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
  // The child reports the same deadline but arms no timer of its own; it relies on the parent's
  // cancellation to reach it.
  EXPECT_EQ(clock.PendingTimers(), 1u);

  std::vector<Clock::time_point> fired_at;
  ctx.AfterDone([&] { fired_at.push_back(clock.Now()); });
  // One nanosecond short of the deadline must leave the context alive; the next Advance lands
  // exactly on it, which counts as reached.
  clock.Advance(seconds(5) - std::chrono::nanoseconds(1));
  EXPECT_FALSE(ctx.Done());
  clock.Advance(std::chrono::nanoseconds(1));
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);
  EXPECT_EQ(ctx.Cause(), DeadlineExceeded);
  EXPECT_EQ(child.Err(), DeadlineExceeded);
  EXPECT_EQ(fired_at, (std::vector<Clock::time_point>{start + seconds(5)}));
  cancel();  // after the deadline: Err stays DeadlineExceeded
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);
  cancel_child();
}

TEST(Context, CancelBeforeDeadlineStopsTheTimer) {
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(1), clock);
  EXPECT_EQ(clock.PendingTimers(), 1u);
  cancel();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_EQ(ctx.Err(), Canceled);
  // Moving past the old deadline shows that the stopped timer cannot replace Canceled with
  // DeadlineExceeded.
  clock.Advance(seconds(2));
  EXPECT_EQ(ctx.Err(), Canceled);
}

TEST(Context, ParentCancelStopsChildTimer) {
  FakeClock clock;
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [ctx, cancel] = WithTimeout(parent, seconds(1), clock);
  cancel_parent();
  EXPECT_EQ(ctx.Err(), Canceled);
  // The parent's callback goes through the child's Cancel, which stops the timer although the
  // child's own cancel has not been called yet.
  EXPECT_EQ(clock.PendingTimers(), 0u);
  cancel();
}

TEST(Context, DroppedContextReleasesItsTimer) {
  FakeClock clock;
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), hours(1), clock);
    EXPECT_EQ(clock.PendingTimers(), 1u);
  }
  // ctx and cancel held the last references to the state. Its destructor stops the timer, which
  // works because the timer's callback refers to the state weakly.
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(Context, DeadlineChoices) {
  FakeClock clock;
  Clock::time_point now = clock.Now();
  // All offsets count from `now`, which stays exact because the fake clock is not advanced in this
  // test. A child at 3 s under a parent at 2 s must report 2 s; under a parent at 5 s it keeps 3
  // s.
  struct Case {
    std::string name;
    std::optional<Clock::duration> parent_in;  // parent deadline from now
    Clock::duration child_in;
    Clock::duration want_deadline_in;
    bool done_at_once;
  };
  const std::vector<Case> cases = {
      {"no parent deadline", std::nullopt, seconds(3), seconds(3), false},
      {"parent earlier wins", seconds(2), seconds(3), seconds(2), false},
      {"child earlier wins", seconds(5), seconds(3), seconds(3), false},
      {"already past", std::nullopt, -seconds(1), -seconds(1), true},
      {"exactly now", std::nullopt, Clock::duration::zero(), Clock::duration::zero(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context parent;
    CancelFunc cancel_parent = [] {};
    // `parent` is still Background when it is passed in; std::tie assigns the new context over it
    // after the call has returned.
    if (c.parent_in) std::tie(parent, cancel_parent) = WithDeadline(parent, now + *c.parent_in, clock);
    auto [ctx, cancel] = WithDeadline(parent, now + c.child_in, clock);
    EXPECT_EQ(ctx.Deadline(), now + c.want_deadline_in);
    EXPECT_EQ(ctx.Done(), c.done_at_once);
    EXPECT_EQ(ctx.Err(), c.done_at_once ? DeadlineExceeded : Error());
    cancel();
    cancel_parent();
  }
}

TEST(Context, FarDeadlineDoesNotOverflow) {
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Context::Background(), Clock::duration::max(), clock);
  EXPECT_EQ(ctx.Deadline(), Clock::time_point::max());
  // This moves 876,000 hours ahead, which still falls short of the saturated deadline. A wrapped
  // sum would have given a time in the past and a context done from the start.
  clock.Advance(hours(24 * 365 * 100));
  EXPECT_FALSE(ctx.Done());
  cancel();
}

TEST(Context, RealClockDeadline) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(1));
  EXPECT_TRUE(ctx.WaitFor(seconds(30)));
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);
  cancel();
}

TEST(Context, WaitForWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(ctx);
  std::atomic<bool> waiting{false};
  std::thread t([&, cancel = cancel] {
    while (!waiting.load()) std::this_thread::yield();
    cancel();
  });
  waiting = true;
  // The flag does not prove that the wait has begun. An earlier cancel passes too, because WaitFor
  // tests done before it sleeps.
  EXPECT_TRUE(child.WaitFor(seconds(30)));
  EXPECT_EQ(child.Err(), Canceled);
  t.join();
  cancel_child();
}

TEST(Context, WaitForTimesOut) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_FALSE(ctx.WaitFor(milliseconds(1)));
  cancel();
}

// Many threads register and stop callbacks while others cancel: every
// callback either ran exactly once or was stopped, never both.
TEST(Context, RaceRegisterStopCancel) {
  constexpr int kRounds = 200;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 16;
  for (int round = 0; round < kRounds; round++) {
    auto [root, cancel_root] = WithCancel(Context::Background());
    auto [mid, cancel_mid] = WithCancel(root);
    std::vector<std::atomic<int>> runs(kThreads * kPerThread);
    // Holds char rather than bool because vector<bool> packs its elements into bits, so threads
    // writing neighbouring slots would race on shared memory.
    std::vector<char> stopped(kThreads * kPerThread, 0);
    // Counts the 8 workers and the 2 cancelling threads, so that all of them start together.
    std::barrier sync(kThreads + 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t, mid = mid] {
        sync.arrive_and_wait();
        for (int i = 0; i < kPerThread; i++) {
          // Gives each callback its own slot: thread 2 with i = 5 uses 37 of the 128, so no two
          // threads write the same element of stopped.
          int k = t * kPerThread + i;
          auto [leaf, cancel_leaf] = WithCancel(mid);
          auto stop = leaf.AfterDone([&runs, k] { runs[k].fetch_add(1); });
          if (i % 3 == 0) stopped[k] = stop();
          if (i % 4 == 0) cancel_leaf();
          // Keeps an earlier success: for i = 0 or 15 a second stop() would return false after a
          // first that returned true, and the callback would look as if it had been lost.
          if (i % 5 == 0) stopped[k] = stopped[k] || stop();
          // Selects i = 1, 2, 5, 7, 10, 11, 13 and 14. Without a reference held by mid, such a
          // leaf would be destroyed at the end of the iteration and its callback might never run.
          if (i % 3 != 0 && i % 4 != 0) {
            // Left for the ancestors' cancellation: keep it alive until then.
            mid.AfterDone([leaf = leaf, cancel_leaf] { (void)leaf; cancel_leaf(); });
          }
        }
      });
    }
    std::thread c1([&, cancel = cancel_mid] {
      sync.arrive_and_wait();
      cancel();
    });
    std::thread c2([&, cancel = cancel_root] {
      sync.arrive_and_wait();
      cancel();
    });
    for (auto& t : threads) t.join();
    c1.join();
    c2.join();
    for (int k = 0; k < kThreads * kPerThread; k++) {
      // A sum of 0 means a lost callback, and 2 means one that ran although stop() claimed to have
      // prevented it. The joins above make the plain reads of stopped well ordered.
      ASSERT_EQ(runs[k].load() + stopped[k], 1) << "round " << round << " callback " << k;
    }
    EXPECT_EQ(mid.Err(), Canceled);
  }
}

// Concurrent cancels of one context: callbacks still run once.
TEST(Context, ConcurrentCancelRunsCallbacksOnce) {
  for (int round = 0; round < 200; round++) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<int> runs{0};
    for (int i = 0; i < 10; i++) ctx.AfterDone([&] { runs++; });
    std::barrier sync(8);
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; i++)
      ts.emplace_back([&, cancel = cancel] {
        sync.arrive_and_wait();
        cancel();
      });
    // A cancel that loses the race can return while the winner is still running callbacks, so
    // every thread must be joined before the count is read. If each cancel ran them all, it would
    // be 80.
    for (auto& t : ts) t.join();
    EXPECT_EQ(runs.load(), 10);
  }
}

}  // namespace
}  // namespace base
