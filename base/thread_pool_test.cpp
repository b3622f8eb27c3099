#include "base/thread_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <mutex>

namespace base {
namespace {

// Whether none of the threads (kernel thread ids) is left in the process.
// The kernel wakes a joiner before it removes the ended thread from
// /proc/self/task, so a joined thread may still be listed for a moment: its
// removal is waited for, with a deadline far above any scheduling delay.
bool ThreadsGone(const std::set<pid_t>& tids) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    bool any = false;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      if (tids.count(static_cast<pid_t>(std::stol(e.path().filename().string())))) any = true;
    if (!any) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Counts the threads that reached their exit: a thread's thread_local
// objects are destroyed as it ends, before a join of it returns.
struct ExitMark {
  std::atomic<int>* exited = nullptr;
  ~ExitMark() {
    if (exited) ++*exited;
  }
};
thread_local ExitMark exit_mark;

// Every task runs on a worker, `threads` of them at once (each waits at a
// barrier only all workers together can pass), never on the submitter.
TEST(ThreadPool, RunsTasksOnItsWorkersAtOnce) {
  for (std::size_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    ThreadPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    std::barrier meet(static_cast<std::ptrdiff_t>(threads));
    std::mutex mu;
    std::set<std::thread::id> ran_on;
    std::atomic<int> off_worker{0};
    const int tasks = static_cast<int>(threads) * 20;
    for (int i = 0; i < tasks; i++)
      ASSERT_TRUE(pool.Submit([&] {
        if (!pool.OnWorker()) off_worker++;
        meet.arrive_and_wait();
        std::lock_guard lk(mu);
        ran_on.insert(std::this_thread::get_id());
      }));
    ASSERT_TRUE(pool.Wait());
    EXPECT_EQ(off_worker.load(), 0);
    EXPECT_EQ(ran_on.size(), threads);
    EXPECT_EQ(ran_on.count(std::this_thread::get_id()), 0u);
    EXPECT_FALSE(pool.OnWorker());
  }
}

// Wait returns once the pool is idle, also when tasks submit tasks while it
// waits.
TEST(ThreadPool, WaitCoversTasksSubmittedByTasks) {
  ThreadPool pool(2);
  std::atomic<int> ran{0};
  std::function<void(int)> chain = [&](int left) {
    ran++;
    if (left > 0) pool.Submit([&, left] { chain(left - 1); });
  };
  pool.Submit([&] { chain(50); });
  ASSERT_TRUE(pool.Wait());
  EXPECT_EQ(ran.load(), 51);
}

// Destruction runs every accepted task, releases them and joins the
// workers: each has ended when the destructor returns.
TEST(ThreadPool, DestructionRunsAcceptedTasksAndJoins) {
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  std::atomic<int> exited{0};
  std::mutex mu;
  std::set<pid_t> workers;
  {
    ThreadPool pool(4);
    // The first four tasks hold all four workers until released, so each
    // worker marks itself once.
    std::latch started(4);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 4; i++)
      pool.Submit([&, released] {
        exit_mark.exited = &exited;
        {
          std::lock_guard lk(mu);
          workers.insert(gettid());
        }
        started.count_down();
        released.wait();
      });
    for (int i = 0; i < 1000; i++) pool.Submit([token, &ran] { ran++; });
    started.wait();
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 1000);
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(exited.load(), 4);
  ASSERT_EQ(workers.size(), 4u);
  EXPECT_TRUE(ThreadsGone(workers));
}

// Once shutdown has begun, Submit refuses and drops the task unrun, also
// from a task running during the drain and from shutdown called on a worker.
TEST(ThreadPool, RefusesTasksAfterShutdown) {
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  bool during_drain = true;
  {
    ThreadPool pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pool.Submit([&, released] {
      released.wait();
      during_drain = pool.Submit([&] { ran += 1000; });
    });
    std::thread closer([&] { pool.Shutdown(); });
    while (pool.Submit([] {})) std::this_thread::yield();  // until shutdown began
    release.set_value();
    closer.join();
    EXPECT_FALSE(pool.Submit([token, &ran] { ran++; }));
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_TRUE(pool.Wait());
    pool.Shutdown();  // again: returns
  }
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(during_drain);

  ThreadPool pool(1);
  std::promise<bool> inner;
  pool.Submit([&] {
    pool.Shutdown();  // does not wait for itself
    inner.set_value(pool.Submit([] {}) || pool.Wait());
  });
  auto f = inner.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(f.get());
}

}  // namespace
}  // namespace base
