// A one-shot completion signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace nadro::logic {

// Fired once; waiters are released then and later waits return at once.
class Signal {
 public:
  void Fire();
  bool Fired() const;
  void Wait() const;
  // Whether it fired within the timeout (real time).
  bool WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};
using SignalPtr = std::shared_ptr<Signal>;
// A signal that has already fired.
SignalPtr FiredSignal();

}  // namespace nadro::logic
