#include "base/thread_pool.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <mutex>

#include "base/clock.h"

extern char** environ;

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

// A task that never returns; it tells `started` once it runs.
struct NeverEndingTask {
  std::shared_ptr<std::promise<void>> started;
  void operator()() const {
    started->set_value();
    std::promise<void>().get_future().wait();
  }
};

// ShutdownWithin waits a bounded time: a task that never ends is named, the
// tasks that never started are dropped unrun, and the stuck worker is left
// to end by itself once its task returns.
TEST(ThreadPool, ShutdownWithinNamesTasksThatDidNotEnd) {
  {
    ThreadPool pool(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; i++) pool.Submit([&] { ran++; });
    EXPECT_EQ(pool.ShutdownWithin(std::chrono::seconds(30)), std::vector<std::string>{});
    EXPECT_EQ(ran.load(), 100);
    EXPECT_FALSE(pool.Submit([] {}));
  }

  std::mutex mu;
  std::set<pid_t> stuck_worker;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  struct Stuck {
    std::mutex* mu;
    std::set<pid_t>* tids;
    std::shared_future<void> released;
    std::shared_ptr<std::promise<void>> started;
    void operator()() const {
      {
        std::lock_guard lk(*mu);
        tids->insert(gettid());
      }
      started->set_value();
      released.wait();
    }
  };
  auto started = std::make_shared<std::promise<void>>();
  auto token = std::make_shared<int>(0);
  ThreadPool pool(1);
  pool.Submit(Stuck{&mu, &stuck_worker, released, started});
  pool.Submit([token] { FAIL() << "a task queued behind the stuck one ran"; });
  started->get_future().wait();
  std::vector<std::string> stuck = pool.ShutdownWithin(std::chrono::milliseconds(50));
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_TRUE(stuck[0].ends_with("::Stuck")) << stuck[0];
  EXPECT_EQ(token.use_count(), 1) << "the dropped task's captures are released";
  release.set_value();
  std::lock_guard lk(mu);
  EXPECT_TRUE(ThreadsGone(stuck_worker));
}

TEST(ThreadPool, TaskNameIsTheDemangledType) {
  EXPECT_EQ(TaskName(typeid(NeverEndingTask)), "base::(anonymous namespace)::NeverEndingTask");
  std::function<void()> f = NeverEndingTask{};
  EXPECT_EQ(TaskName(f.target_type()), "base::(anonymous namespace)::NeverEndingTask");
}

// A clock callback that never returns; it tells `started` once it runs.
struct NeverEndingClockCallback {
  std::shared_ptr<std::promise<void>> started;
  void operator()() const {
    started->set_value();
    std::promise<void>().get_future().wait();
  }
};

// The test program started with BASE_EXIT_CHILD set leaves a background
// task, a clock callback or both running forever and exits with code 7.
[[maybe_unused]] const bool exit_child = [] {
  const char* mode = std::getenv("BASE_EXIT_CHILD");
  if (!mode) return false;
  std::string m = mode;
  std::vector<std::future<void>> running;
  if (m == "pool" || m == "both") {
    auto started = std::make_shared<std::promise<void>>();
    running.push_back(started->get_future());
    BackgroundPool().Submit(NeverEndingTask{started});
  }
  if (m == "clock" || m == "both") {
    auto started = std::make_shared<std::promise<void>>();
    running.push_back(started->get_future());
    RealClock().AfterFunc(std::chrono::nanoseconds(0), NeverEndingClockCallback{started});
  }
  for (auto& f : running) f.wait();
  std::exit(7);
}();

// The process's exit waits a bounded time for work that never ends, then
// leaves with its own exit code, naming on stderr what it left running. The
// child is started afresh (not forked) and waited for with a deadline, so a
// hang fails the test instead of holding it.
TEST(BackgroundExit, LeavesWorkThatNeverEndsAndNamesIt) {
  const struct {
    const char* mode;
    std::vector<std::string> named;
  } cases[] = {
      {"pool", {"background task did not end within 2s at exit, left running: "
                "base::(anonymous namespace)::NeverEndingTask\n"}},
      {"clock", {"clock callback did not end within 2s at exit, left running: "
                 "base::(anonymous namespace)::NeverEndingClockCallback\n"}},
      {"both", {"left running: base::(anonymous namespace)::NeverEndingTask\n",
                "left running: base::(anonymous namespace)::NeverEndingClockCallback\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) env.emplace_back(*e);
    env.push_back(std::string("BASE_EXIT_CHILD=") + c.mode);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, nullptr};
    pid_t pid = 0;
    int err = posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ASSERT_EQ(err, 0);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
    // Far above the bounded wait: a child still there then waits forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool exited = false;
    while (!exited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{pidfd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) exited = true;
    }
    if (!exited) ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pidfd);
    std::string errors;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) errors.append(buf, size_t(n));
    ::close(out[0]);
    EXPECT_TRUE(exited) << "the child did not exit; it wrote:\n" << errors;
    if (!exited) continue;
    ASSERT_TRUE(WIFEXITED(status)) << errors;
    EXPECT_EQ(WEXITSTATUS(status), 7) << errors;
    for (const auto& want : c.named) EXPECT_NE(errors.find(want), std::string::npos) << errors;
  }
}

}  // namespace
}  // namespace base
