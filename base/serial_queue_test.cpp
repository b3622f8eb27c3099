#include "base/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <mutex>
#include <vector>

namespace base {
namespace {

using std::chrono::seconds;

// Eight producers submit at once; functions run one at a time, in exactly
// the order Submit accepted them.
TEST(SerialQueue, RunsInSubmissionOrderUnderEightProducers) {
  constexpr int kProducers = 8;
  constexpr int kEach = 2000;
  SerialQueue q;
  std::mutex order_mu;
  std::vector<int> accepted;  // order of acceptance, recorded with Submit
  std::vector<int> ran;       // touched only on the worker
  std::atomic<int> in_flight{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> off_worker{0};
  std::barrier go(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; p++) {
    producers.emplace_back([&, p] {
      go.arrive_and_wait();
      for (int i = 0; i < kEach; i++) {
        int id = p * kEach + i;
        std::lock_guard lk(order_mu);
        accepted.push_back(id);
        ASSERT_TRUE(q.Submit([&, id] {
          if (in_flight.fetch_add(1) != 0) overlaps++;
          if (!q.OnQueueThread()) off_worker++;
          ran.push_back(id);
          in_flight.fetch_sub(1);
        }));
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(q.Flush());
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(off_worker.load(), 0);
  EXPECT_EQ(ran.size(), size_t{kProducers * kEach});
  EXPECT_EQ(ran, accepted);
}

TEST(SerialQueue, RunsOffTheSubmittersThreadAndLock) {
  SerialQueue q;
  std::mutex held;
  std::promise<bool> got_lock;
  {
    std::lock_guard lk(held);
    EXPECT_FALSE(q.OnQueueThread());
    // Would deadlock if run inline while the submitter holds `held`.
    q.Submit([&] {
      std::lock_guard inner(held);
      got_lock.set_value(q.OnQueueThread());
    });
  }
  auto f = got_lock.get_future();
  ASSERT_EQ(f.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST(SerialQueue, FunctionsSubmittedFromAFunctionQueueBehind) {
  SerialQueue q;
  std::vector<std::string> log;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool inner_flush = true;
  q.Submit([&] {
    released.wait();  // hold the worker until "b" is queued
    log.push_back("a");
    q.Submit([&] { log.push_back("c"); });
    inner_flush = q.Flush();  // cannot wait for itself
  });
  q.Submit([&] { log.push_back("b"); });
  release.set_value();
  ASSERT_TRUE(q.Flush());
  // "c" was accepted before this Flush returned only if "a" ran first, which
  // Flush waited for; flush again to cover it.
  ASSERT_TRUE(q.Flush());
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(inner_flush);
}

TEST(SerialQueue, CloseDrainsThenRefuses) {
  SerialQueue q;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int ran = 0;
  bool submit_during_drain = true;
  q.Submit([&] { released.wait(); });
  for (int i = 0; i < 100; i++) q.Submit([&] { ran++; });
  q.Submit([&] { submit_during_drain = q.Submit([&] { ran += 1000; }); });
  std::thread closer([&] { q.Close(); });
  // Release the worker only once Close has begun (Submit refuses), so the
  // last function runs during the drain and Close must wait for it.
  while (q.Submit([] {})) std::this_thread::yield();
  release.set_value();
  closer.join();
  EXPECT_EQ(ran, 100);
  EXPECT_FALSE(submit_during_drain);
  EXPECT_FALSE(q.Submit([&] { ran++; }));
  EXPECT_TRUE(q.Flush());  // nothing pending
  q.Close();               // again: returns
  EXPECT_EQ(ran, 100);
}

TEST(SerialQueue, DestroyedFromItsOwnFunction) {
  auto q = std::make_unique<SerialQueue>();
  std::promise<void> after;
  SerialQueue* raw = q.get();
  raw->Submit([&] { q.reset(); });  // destroys the queue on its own worker
  raw->Submit([&] { after.set_value(); });  // still drained afterwards
  auto f = after.get_future();
  EXPECT_EQ(f.wait_for(seconds(30)), std::future_status::ready);
}

TEST(SerialQueue, DestructorWaitsForQueuedWork) {
  std::atomic<int> ran{0};
  {
    SerialQueue q;
    for (int i = 0; i < 1000; i++) q.Submit([&] { ran++; });
  }
  EXPECT_EQ(ran.load(), 1000);
}

}  // namespace
}  // namespace base
