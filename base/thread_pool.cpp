#include "base/thread_pool.h"

#include <cxxabi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace base {

namespace {
constexpr std::size_t kBackgroundThreads = 4;
}  // namespace

struct ThreadPool::State {
  struct Task {
    std::function<void()> f;
    const std::type_info* kind;
  };

  std::mutex mu;
  std::condition_variable work;  // workers: a task queued or shutdown
  std::condition_variable done;  // Wait, ShutdownWithin: a task finished or a worker ended
  // Guarded by mu.
  std::deque<Task> queue;
  bool closed = false;
  std::uint64_t accepted = 0;
  std::uint64_t finished = 0;
  std::vector<std::thread::id> ids;
  std::vector<const std::type_info*> running;  // per worker; null while idle
  std::size_t live = 0;  // workers not yet returned from Run

  void Run(std::size_t self) {
    std::unique_lock lk(mu);
    for (;;) {
      work.wait(lk, [&] { return !queue.empty() || closed; });
      if (queue.empty()) break;  // shut down and drained
      Task t = std::move(queue.front());
      queue.pop_front();
      running[self] = t.kind;
      lk.unlock();
      t.f();
      t.f = nullptr;  // release captures before reporting completion
      lk.lock();
      running[self] = nullptr;
      finished++;
      done.notify_all();
    }
    live--;
    done.notify_all();
  }

  bool OnWorkerLocked() const {
    for (const auto& id : ids)
      if (id == std::this_thread::get_id()) return true;
    return false;
  }
};

ThreadPool::ThreadPool(std::size_t threads) : s_(std::make_shared<State>()) {
  if (threads == 0) threads = 1;
  std::lock_guard lk(s_->mu);
  workers_.reserve(threads);
  s_->running.assign(threads, nullptr);
  s_->live = threads;
  for (std::size_t i = 0; i < threads; i++) {
    workers_.emplace_back([s = s_, i] { s->Run(i); });
    s_->ids.push_back(workers_.back().get_id());
  }
}

ThreadPool::~ThreadPool() { Shutdown(); }

bool ThreadPool::Submit(std::function<void()> f) {
  const std::type_info& kind = f.target_type();
  return Submit(std::move(f), kind);
}

bool ThreadPool::Submit(std::function<void()> f, const std::type_info& kind) {
  std::lock_guard lk(s_->mu);
  if (s_->closed) return false;
  s_->queue.push_back({std::move(f), &kind});
  s_->accepted++;
  s_->work.notify_one();
  return true;
}

bool ThreadPool::Wait() {
  std::unique_lock lk(s_->mu);
  if (s_->OnWorkerLocked()) return false;
  s_->done.wait(lk, [&] { return s_->finished == s_->accepted; });
  return true;
}

void ThreadPool::Shutdown() {
  {
    std::lock_guard lk(s_->mu);
    s_->closed = true;
    s_->work.notify_all();
    if (s_->OnWorkerLocked()) return;
  }
  for (auto& w : workers_)
    if (w.joinable()) w.join();
}

std::vector<std::string> ThreadPool::ShutdownWithin(std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> stuck;
  std::deque<State::Task> dropped;
  {
    std::unique_lock lk(s_->mu);
    s_->closed = true;
    s_->work.notify_all();
    if (!s_->done.wait_until(lk, deadline, [&] { return s_->live == 0; })) {
      dropped.swap(s_->queue);  // never started: a free worker would start them now
      for (const std::type_info* kind : s_->running)
        if (kind) stuck.push_back(TaskName(*kind));
    }
  }
  dropped.clear();  // their captures go outside the lock
  if (stuck.empty()) {
    for (auto& w : workers_)
      if (w.joinable()) w.join();
    return stuck;
  }
  for (auto& w : workers_)
    if (w.joinable()) KeepUntilExit(std::move(w));
  return stuck;
}

bool ThreadPool::OnWorker() const {
  std::lock_guard lk(s_->mu);
  return s_->OnWorkerLocked();
}

void KeepUntilExit(std::thread t) { t.detach(); }

void KeepUntilExit(std::jthread t) { t.detach(); }

std::string TaskName(const std::type_info& kind) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(kind.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(kind.name());
}

std::chrono::nanoseconds ExitWaitLeft() {
  static const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  return std::max(std::chrono::nanoseconds::zero(), std::chrono::nanoseconds(deadline - std::chrono::steady_clock::now()));
}

namespace {
// Shuts the background pool down when the process exits, waiting a bounded
// time: a task that never ends must not keep the process from ending.
struct ExitShutdown {
  ThreadPool& pool;
  ~ExitShutdown() {
    for (const std::string& name : pool.ShutdownWithin(ExitWaitLeft()))
      std::fprintf(stderr, "base: background task did not end within %llds at exit, left running: %s\n",
                   static_cast<long long>(kExitWait.count()), name.c_str());
    std::fflush(stderr);
  }
};
}  // namespace

ThreadPool& BackgroundPool() {
  // Never destroyed: a worker left running at exit still reads it.
  static ThreadPool* pool = new ThreadPool(kBackgroundThreads);
  static ExitShutdown shutdown{*pool};
  return *pool;
}

}  // namespace base
