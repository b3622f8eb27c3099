#include "base/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace base {
namespace {

using std::chrono::seconds;

template <typename T>
void AwaitWaiters(const BoundedQueue<T>& q, std::size_t n) {
  while (q.Waiters() < n) std::this_thread::yield();
}

TEST(BoundedQueue, FifoWithinCapacity) {
  BoundedQueue<int> q(3);
  EXPECT_EQ(q.Capacity(), 3u);
  EXPECT_TRUE(q.Push(1));
  EXPECT_TRUE(q.TryPush(2));
  int three = 3;
  EXPECT_TRUE(q.TryPush(three));
  EXPECT_FALSE(q.TryPush(4));  // full
  EXPECT_EQ(q.Size(), 3u);
  EXPECT_EQ(q.Pop(), 1);
  EXPECT_EQ(q.TryPop(), 2);
  EXPECT_EQ(q.Pop(), 3);
  EXPECT_EQ(q.TryPop(), std::nullopt);  // empty, open
  EXPECT_FALSE(q.Closed());

  BoundedQueue<int> zero(0);
  EXPECT_EQ(zero.Capacity(), 1u);
  EXPECT_TRUE(zero.TryPush(1));
  EXPECT_FALSE(zero.TryPush(2));
}

TEST(BoundedQueue, MoveOnlyItemsAndFailedTryPushKeepsTheItem) {
  BoundedQueue<std::unique_ptr<int>> q(1);
  EXPECT_TRUE(q.Push(std::make_unique<int>(7)));
  auto keep = std::make_unique<int>(8);
  EXPECT_FALSE(q.TryPush(std::move(keep)));
  ASSERT_NE(keep, nullptr);  // not moved from on failure
  EXPECT_EQ(**q.Pop(), 7);
  EXPECT_TRUE(q.TryPush(std::move(keep)));
  EXPECT_EQ(keep, nullptr);
  Result<std::unique_ptr<int>> r = q.Pop(Context::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(**r, 8);
}

TEST(BoundedQueue, CloseDrainsThenReportsClosed) {
  BoundedQueue<int> q(4);
  q.Push(1);
  q.Push(2);
  q.Close();
  q.Close();  // idempotent
  EXPECT_TRUE(q.Closed());
  EXPECT_FALSE(q.Push(3));
  EXPECT_FALSE(q.TryPush(3));
  EXPECT_EQ(q.Push(Context::Background(), 3), QueueClosed);
  EXPECT_EQ(q.Pop(), 1);
  Result<int> r = q.Pop(Context::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 2);
  EXPECT_EQ(q.Pop(), std::nullopt);
  EXPECT_EQ(q.Pop(Context::Background()).error(), QueueClosed);
  EXPECT_EQ(q.TryPop(), std::nullopt);
  EXPECT_EQ(QueueClosed.Message(), "queue closed");
}

TEST(BoundedQueue, CloseWakesAllWaiters) {
  BoundedQueue<int> empty(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<std::thread> ts;
  std::atomic<int> closed_seen{0};
  for (int i = 0; i < 3; i++)
    ts.emplace_back([&] {
      if (!empty.Pop()) closed_seen++;
    });
  ts.emplace_back([&, ctx = ctx] {
    if (empty.Pop(ctx).error() == QueueClosed) closed_seen++;
  });

  BoundedQueue<int> full(1);
  full.Push(0);
  for (int i = 0; i < 3; i++)
    ts.emplace_back([&] {
      if (!full.Push(1)) closed_seen++;
    });
  ts.emplace_back([&, ctx = ctx] {
    if (full.Push(ctx, 1) == QueueClosed) closed_seen++;
  });

  AwaitWaiters(empty, 4);
  AwaitWaiters(full, 4);
  empty.Close();
  full.Close();
  for (auto& t : ts) t.join();
  EXPECT_EQ(closed_seen.load(), 8);
  EXPECT_EQ(full.Pop(), 0);  // the item queued before Close is still there
  EXPECT_EQ(full.Pop(), std::nullopt);
  cancel();
}

TEST(BoundedQueue, BlockedPushResumesWhenRoomFrees) {
  BoundedQueue<int> q(1);
  q.Push(1);
  std::thread pusher([&] { EXPECT_TRUE(q.Push(2)); });
  AwaitWaiters(q, 1);
  EXPECT_EQ(q.Size(), 1u);
  EXPECT_EQ(q.Pop(), 1);
  pusher.join();
  EXPECT_EQ(q.Pop(), 2);
}

TEST(BoundedQueue, CancelledPopTakesNothing) {
  BoundedQueue<int> q(2);
  auto [ctx, cancel] = WithCancelCause(Context::Background());
  Result<int> got = Error::New("unset");
  std::thread popper([&, ctx = ctx] { got = q.Pop(ctx); });
  AwaitWaiters(q, 1);
  cancel(Error::New("stop"));
  popper.join();
  EXPECT_EQ(got.error(), Canceled);

  // A done context wins over a ready item, which stays queued.
  q.Push(5);
  EXPECT_EQ(q.Pop(ctx).error(), Canceled);
  EXPECT_EQ(q.Push(ctx, 6), Canceled);
  EXPECT_EQ(q.Size(), 1u);
  EXPECT_EQ(q.Pop(), 5);
}

TEST(BoundedQueue, PopDeadlineOnFakeClock) {
  FakeClock clock;
  BoundedQueue<int> q(1);
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(2), clock);
  Result<int> got = Error::New("unset");
  std::thread popper([&, ctx = ctx] { got = q.Pop(ctx); });
  AwaitWaiters(q, 1);
  clock.Advance(seconds(1));
  EXPECT_EQ(q.Waiters(), 1u);  // still waiting
  clock.Advance(seconds(1));
  popper.join();
  EXPECT_EQ(got.error(), DeadlineExceeded);
  cancel();
}

TEST(BoundedQueue, PushWithContextWaitsForRoom) {
  BoundedQueue<int> q(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  q.Push(1);
  Error err = Error::New("unset");
  std::thread pusher([&, ctx = ctx] { err = q.Push(ctx, 2); });
  AwaitWaiters(q, 1);
  EXPECT_EQ(q.Pop(), 1);
  pusher.join();
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(q.Pop(), 2);
  cancel();
}

// A consumer whose context is cancelled just as an item arrives must not
// swallow the wake-up the item was meant to give another consumer.
TEST(BoundedQueue, CancelledWaiterPassesOnWakeups) {
  for (int round = 0; round < 300; round++) {
    BoundedQueue<int> q(1);
    auto [ctx, cancel] = WithCancel(Context::Background());
    bool a_got = false;
    std::thread a([&, ctx = ctx] { a_got = q.Pop(ctx).ok(); });
    std::optional<int> b_got;
    std::thread b([&] { b_got = q.Pop(); });
    AwaitWaiters(q, 2);
    std::thread c([&, cancel = cancel] { cancel(); });
    q.Push(1);
    c.join();
    a.join();
    // If a did not take the item, b must get it (a lost wake-up hangs here).
    if (a_got) q.Close();
    b.join();
    EXPECT_EQ(b_got.has_value(), !a_got) << "round " << round;
  }
}

// Four producers and four consumers; every item arrives exactly once and
// each producer's items reach any one consumer in order.
TEST(BoundedQueue, ManyProducersAndConsumers) {
  constexpr int kProducers = 4, kConsumers = 4, kEach = 5000;
  BoundedQueue<std::pair<int, int>> q(16);
  std::vector<std::thread> producers, consumers;
  std::vector<std::vector<std::pair<int, int>>> got(kConsumers);
  for (int c = 0; c < kConsumers; c++)
    consumers.emplace_back([&, c] {
      while (auto v = q.Pop()) got[c].push_back(*v);
    });
  for (int p = 0; p < kProducers; p++)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; i++) ASSERT_TRUE(q.Push({p, i}));
    });
  for (auto& t : producers) t.join();
  q.Close();
  for (auto& t : consumers) t.join();

  std::vector<int> seen(kProducers * kEach, 0);
  for (const auto& list : got) {
    std::vector<int> last(kProducers, -1);
    for (auto [p, i] : list) {
      seen[p * kEach + i]++;
      EXPECT_GT(i, last[p]);
      last[p] = i;
    }
  }
  for (int n : seen) ASSERT_EQ(n, 1);
}

}  // namespace
}  // namespace base
