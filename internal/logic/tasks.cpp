/*
 * Keeps one flag under a mutex that Fire sets and nothing resets. The waits test the flag itself,
 * so a spurious wakeup releases no one.
 */
#include "internal/logic/tasks.h"

namespace nadro::logic {

void Signal::Fire() {
  std::lock_guard lk(mu_);
  fired_ = true;
  cv_.notify_all();
}

bool Signal::Fired() const {
  std::lock_guard lk(mu_);
  return fired_;
}

void Signal::Wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return fired_; });
}

bool Signal::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return fired_; });
}

SignalPtr FiredSignal() {
  auto s = std::make_shared<Signal>();
  s->Fire();
  return s;
}

}  // namespace nadro::logic
