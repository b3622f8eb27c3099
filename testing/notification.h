// A one-shot event for tests: one thread notifies, others wait for it with a
// real-time bound instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testkit {

class Notification {
 public:
  // Marks the event; later calls do nothing.
  void Notify() {
    std::lock_guard lk(mu_);
    notified_ = true;
    cv_.notify_all();
  }

  bool HasBeenNotified() const {
    std::lock_guard lk(mu_);
    return notified_;
  }

  // Blocks until notified or until timeout passes (only there to keep a
  // broken test from hanging); returns whether it was notified.
  bool WaitFor(std::chrono::nanoseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return notified_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool notified_ = false;
};

}  // namespace testkit
