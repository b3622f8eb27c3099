#include "base/serial_queue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace base {

struct SerialQueue::State {
  std::mutex mu;
  std::condition_variable work;  // worker: something queued or closed
  std::condition_variable idle;  // Flush/Close: progress made
  // Guarded by mu.
  std::deque<std::function<void()>> queue;
  bool closed = false;
  bool finished = false;        // the worker has drained and returned
  std::uint64_t accepted = 0;   // functions accepted so far
  std::uint64_t completed = 0;  // functions run so far (they run in order)
  std::thread::id worker_id;

  void Run() {
    std::unique_lock lk(mu);
    for (;;) {
      work.wait(lk, [&] { return !queue.empty() || closed; });
      if (queue.empty()) break;  // closed and drained
      std::function<void()> f = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      f();
      f = nullptr;  // release captures before reporting completion
      lk.lock();
      completed++;
      idle.notify_all();
    }
    finished = true;
    idle.notify_all();
  }
};

SerialQueue::SerialQueue() : s_(std::make_shared<State>()) {
  // The worker holds the state, so it may outlive this object when the
  // queue is destroyed from its own thread.
  std::lock_guard lk(s_->mu);
  worker_ = std::thread([s = s_] { s->Run(); });
  s_->worker_id = worker_.get_id();
}

SerialQueue::~SerialQueue() {
  Close();
  if (worker_.get_id() == std::this_thread::get_id())
    worker_.detach();
  else
    worker_.join();
}

bool SerialQueue::Submit(std::function<void()> f) {
  std::lock_guard lk(s_->mu);
  if (s_->closed) return false;
  s_->queue.push_back(std::move(f));
  s_->accepted++;
  s_->work.notify_one();
  return true;
}

bool SerialQueue::Flush() {
  std::unique_lock lk(s_->mu);
  if (std::this_thread::get_id() == s_->worker_id) return false;
  const std::uint64_t target = s_->accepted;
  s_->idle.wait(lk, [&] { return s_->completed >= target; });
  return true;
}

void SerialQueue::Close() {
  std::unique_lock lk(s_->mu);
  s_->closed = true;
  s_->work.notify_one();
  if (std::this_thread::get_id() == s_->worker_id) return;
  s_->idle.wait(lk, [&] { return s_->finished; });
}

bool SerialQueue::OnQueueThread() const {
  std::lock_guard lk(s_->mu);
  return std::this_thread::get_id() == s_->worker_id;
}

}  // namespace base
