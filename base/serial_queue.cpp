#include "base/serial_queue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "base/thread_pool.h"

namespace base {

struct SerialQueue::State {
  const bool inline_drain;
  std::mutex mu;
  std::condition_variable work;  // worker: something queued or closed
  std::condition_variable idle;  // Flush/Close: progress made
  // Guarded by mu.
  std::deque<std::function<void()>> queue;
  bool closed = false;
  bool draining = false;        // a thread is running the queue
  bool finished = false;        // the worker has drained and returned
  std::uint64_t accepted = 0;   // functions accepted so far
  std::uint64_t completed = 0;  // functions run so far (they run in order)
  std::thread::id drainer;      // the thread running the queue, while one does
  // The worker, handed over by a destructor that ran on it: the worker passes
  // itself to the background pool to be joined once it has drained.
  std::thread orphan;

  explicit State(bool inl) : inline_drain(inl) {}

  // Runs queued functions until the queue is empty, with mu held by lk on
  // entry and exit.
  void DrainLocked(std::unique_lock<std::mutex>& lk) {
    while (!queue.empty()) {
      std::function<void()> f = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      f();
      f = nullptr;  // release captures before reporting completion
      lk.lock();
      completed++;
      idle.notify_all();
    }
  }

  // The worker thread's body (own-thread kind).
  void Run() {
    std::unique_lock lk(mu);
    for (;;) {
      work.wait(lk, [&] { return !queue.empty() || closed; });
      if (queue.empty()) break;  // closed and drained
      DrainLocked(lk);
    }
    finished = true;
    idle.notify_all();
    if (!orphan.joinable()) return;
    auto self = std::make_shared<std::thread>(std::move(orphan));
    lk.unlock();
    if (BackgroundPool().Submit([self] { self->join(); })) return;
    // The pool is gone, so the process is exiting: nobody is left to join,
    // and this thread ends with it.
    KeepUntilExit(std::move(*self));
  }

  // Inline kind: drains on the calling thread unless a drain is under way.
  void DrainHere(std::unique_lock<std::mutex>& lk) {
    if (draining) return;
    draining = true;
    drainer = std::this_thread::get_id();
    DrainLocked(lk);
    draining = false;
    drainer = std::thread::id();
    idle.notify_all();
  }

  bool OnDrainer() const { return draining && drainer == std::this_thread::get_id(); }
};

SerialQueue::SerialQueue(Drain drain) : s_(std::make_shared<State>(drain == Drain::kInline)) {
  if (s_->inline_drain) return;
  // A queue destroyed from its own thread has the background pool join its
  // worker: made first, the pool outlives every queue.
  BackgroundPool();
  // The worker holds the state, so it may outlive this object when the
  // queue is destroyed from its own thread.
  std::lock_guard lk(s_->mu);
  worker_ = std::thread([s = s_] { s->Run(); });
  s_->draining = true;
  s_->drainer = worker_.get_id();
}

SerialQueue::~SerialQueue() {
  Close();
  if (!worker_.joinable()) return;
  if (worker_.get_id() != std::this_thread::get_id()) {
    worker_.join();
    return;
  }
  std::lock_guard lk(s_->mu);
  s_->orphan = std::move(worker_);
}

bool SerialQueue::Submit(std::function<void()> f) {
  std::vector<std::function<void()>> one;
  one.push_back(std::move(f));
  return SubmitAll(std::move(one));
}

bool SerialQueue::SubmitAll(std::vector<std::function<void()>> fs) {
  // The drain below holds the state: a function may destroy the queue.
  std::shared_ptr<State> s = s_;
  std::unique_lock lk(s->mu);
  if (s->closed) return false;
  for (auto& f : fs) s->queue.push_back(std::move(f));
  s->accepted += fs.size();
  if (s->inline_drain) s->DrainHere(lk);
  else if (!fs.empty()) s->work.notify_one();
  return true;
}

bool SerialQueue::Flush() {
  std::unique_lock lk(s_->mu);
  if (s_->OnDrainer()) return false;
  const std::uint64_t target = s_->accepted;
  s_->idle.wait(lk, [&] { return s_->completed >= target; });
  return true;
}

void SerialQueue::Close() {
  std::unique_lock lk(s_->mu);
  s_->closed = true;
  if (s_->OnDrainer()) {
    s_->work.notify_one();
    return;
  }
  if (s_->inline_drain) {
    s_->idle.wait(lk, [&] { return !s_->draining; });
    // Functions queued while nobody drained (none: every Submit drains).
    s_->DrainHere(lk);
    return;
  }
  s_->work.notify_one();
  s_->idle.wait(lk, [&] { return s_->finished; });
}

bool SerialQueue::OnQueueThread() const {
  std::lock_guard lk(s_->mu);
  return s_->OnDrainer();
}

}  // namespace base
