#include "base/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <mutex>
#include <vector>

#include "base/thread_pool.h"

namespace base {
namespace {

using std::chrono::seconds;

void RunInSubmissionOrderUnderEightProducers(SerialQueue::Drain drain);

// Eight producers submit at once; functions run one at a time, in exactly
// the order Submit accepted them, with either kind of draining.
TEST(SerialQueue, RunsInSubmissionOrderUnderEightProducers) {
  for (SerialQueue::Drain drain : {SerialQueue::Drain::kOwnThread, SerialQueue::Drain::kInline}) {
    SCOPED_TRACE(drain == SerialQueue::Drain::kInline ? "inline" : "own thread");
    RunInSubmissionOrderUnderEightProducers(drain);
  }
}

void RunInSubmissionOrderUnderEightProducers(SerialQueue::Drain drain) {
  constexpr int kProducers = 8;
  constexpr int kEach = 2000;
  SerialQueue q(drain);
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
  std::promise<void> queued;
  SerialQueue* raw = q.get();
  // Destroys the queue on its own worker, once the next function is queued
  // (submitting through the pointer after that would use a freed queue).
  raw->Submit([&] {
    queued.get_future().wait();
    q.reset();
  });
  raw->Submit([&] { after.set_value(); });  // still drained afterwards
  queued.set_value();
  auto f = after.get_future();
  EXPECT_EQ(f.wait_for(seconds(30)), std::future_status::ready);
}

// Many queues destroyed on their own workers, each with work queued behind:
// every worker drains and is handed over to be joined, never joining itself.
TEST(SerialQueue, ManyDestroyedFromTheirOwnFunctions) {
  constexpr int kQueues = 50;
  std::atomic<int> tails{0};
  std::promise<void> all;
  std::vector<std::unique_ptr<SerialQueue>> qs(kQueues);
  for (auto& q : qs) q = std::make_unique<SerialQueue>();
  for (auto& q : qs) {
    std::vector<std::function<void()>> fs;
    fs.push_back([&q] { q.reset(); });
    fs.push_back([&] {
      if (++tails == kQueues) all.set_value();
    });
    q->SubmitAll(std::move(fs));
  }
  EXPECT_EQ(all.get_future().wait_for(seconds(30)), std::future_status::ready);
  EXPECT_TRUE(BackgroundPool().Wait());
}

TEST(SerialQueue, DestructorWaitsForQueuedWork) {
  std::atomic<int> ran{0};
  {
    SerialQueue q;
    for (int i = 0; i < 1000; i++) q.Submit([&] { ran++; });
  }
  EXPECT_EQ(ran.load(), 1000);
}

// The inline kind runs on the submitter that finds it idle; a submitter that
// finds it draining elsewhere only queues, and the draining thread runs its
// function too, in order, before its own Submit returns.
TEST(SerialQueue, InlineDrainsOnTheIdleSubmitter) {
  SerialQueue q(SerialQueue::Drain::kInline);
  const std::thread::id main_id = std::this_thread::get_id();
  std::vector<std::string> log;
  std::vector<std::thread::id> ran_on;
  std::promise<void> second_queued;
  std::thread other;
  bool nested_flush = true;
  EXPECT_FALSE(q.OnQueueThread());
  ASSERT_TRUE(q.Submit([&] {
    EXPECT_TRUE(q.OnQueueThread());
    other = std::thread([&] {
      EXPECT_FALSE(q.OnQueueThread());
      ASSERT_TRUE(q.Submit([&] {
        log.push_back("b");
        ran_on.push_back(std::this_thread::get_id());
      }));
      second_queued.set_value();
    });
    second_queued.get_future().wait();  // "b" is queued, not run, by now
    log.push_back("a");
    ran_on.push_back(std::this_thread::get_id());
    q.Submit([&] {
      log.push_back("c");
      ran_on.push_back(std::this_thread::get_id());
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));  // "c" is not run nested
    nested_flush = q.Flush();
  }));
  other.join();
  // Submit returned only after draining everything, on this thread.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ran_on, (std::vector<std::thread::id>{main_id, main_id, main_id}));
  EXPECT_FALSE(nested_flush);
  EXPECT_FALSE(q.OnQueueThread());
  // An empty batch on an idle queue runs nothing and is accepted.
  EXPECT_TRUE(q.SubmitAll({}));
  EXPECT_TRUE(q.Flush());
}

// Flush from another thread waits for a drain under way elsewhere; Close
// refuses what comes later, and destroying the queue from one of its
// functions lets the drain finish.
TEST(SerialQueue, InlineFlushCloseAndDestroyDuringADrain) {
  auto q = std::make_unique<SerialQueue>(SerialQueue::Drain::kInline);
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  std::thread drainer([&] {
    q->Submit([&] {
      started.set_value();
      released.wait();
      ran++;
    });
  });
  started.get_future().wait();
  // Draining elsewhere: the batch is only queued.
  ASSERT_TRUE(q->SubmitAll({[&] { ran++; }, [&] { ran++; }}));
  EXPECT_EQ(ran.load(), 0);
  release.set_value();
  EXPECT_TRUE(q->Flush());  // waits for the other thread's drain
  EXPECT_EQ(ran.load(), 3);
  drainer.join();
  q->Close();
  EXPECT_FALSE(q->Submit([&] { ran++; }));
  EXPECT_EQ(ran.load(), 3);

  auto q2 = std::make_unique<SerialQueue>(SerialQueue::Drain::kInline);
  SerialQueue* raw = q2.get();
  bool after = false;
  raw->SubmitAll({[&] { q2.reset(); }, [&] { after = true; }});
  EXPECT_EQ(q2, nullptr);
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace base
