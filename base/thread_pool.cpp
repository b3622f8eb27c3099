#include "base/thread_pool.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace base {

namespace {
constexpr std::size_t kBackgroundThreads = 4;
}  // namespace

struct ThreadPool::State {
  std::mutex mu;
  std::condition_variable work;  // workers: a task queued or shutdown
  std::condition_variable done;  // Wait: a task finished
  // Guarded by mu.
  std::deque<std::function<void()>> queue;
  bool closed = false;
  std::uint64_t accepted = 0;
  std::uint64_t finished = 0;
  std::vector<std::thread::id> ids;

  void Run() {
    std::unique_lock lk(mu);
    for (;;) {
      work.wait(lk, [&] { return !queue.empty() || closed; });
      if (queue.empty()) return;  // shut down and drained
      std::function<void()> f = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      f();
      f = nullptr;  // release captures before reporting completion
      lk.lock();
      finished++;
      done.notify_all();
    }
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
  for (std::size_t i = 0; i < threads; i++) {
    workers_.emplace_back([s = s_] { s->Run(); });
    s_->ids.push_back(workers_.back().get_id());
  }
}

ThreadPool::~ThreadPool() { Shutdown(); }

bool ThreadPool::Submit(std::function<void()> f) {
  std::lock_guard lk(s_->mu);
  if (s_->closed) return false;
  s_->queue.push_back(std::move(f));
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

bool ThreadPool::OnWorker() const {
  std::lock_guard lk(s_->mu);
  return s_->OnWorkerLocked();
}

namespace {
struct Kept {
  std::mutex mu;
  std::vector<std::thread> threads;
  std::vector<std::jthread> jthreads;
};
// Never destroyed: a kept thread is never joined.
Kept& kept() {
  static Kept* k = new Kept();
  return *k;
}
}  // namespace

void KeepUntilExit(std::thread t) {
  std::lock_guard lk(kept().mu);
  kept().threads.push_back(std::move(t));
}

void KeepUntilExit(std::jthread t) {
  std::lock_guard lk(kept().mu);
  kept().jthreads.push_back(std::move(t));
}

ThreadPool& BackgroundPool() {
  static ThreadPool pool(kBackgroundThreads);
  return pool;
}

}  // namespace base
