#include "testing/ui_queue.h"

namespace testkit {

UiQueue::Post UiQueue::Update() {
  return [this](std::function<void()> f) {
    std::lock_guard lock(mu_);
    if (f)
      q_.push_back(std::move(f));
    else
      redraws_++;
    cv_.notify_all();
  };
}

bool UiQueue::runOne(std::chrono::milliseconds wait) {
  std::function<void()> f;
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, wait, [&] { return !q_.empty(); })) return false;
    f = std::move(q_.front());
    q_.pop_front();
  }
  f();
  std::lock_guard lock(mu_);
  ran_++;
  return true;
}

bool UiQueue::RunUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return cond();
    runOne(std::chrono::milliseconds(2));
  }
  return true;
}

void UiQueue::Drain() {
  while (runOne(std::chrono::milliseconds(0))) {
  }
}

void UiQueue::Clear() {
  std::lock_guard lock(mu_);
  q_.clear();
}

int UiQueue::Ran() const {
  std::lock_guard lock(mu_);
  return ran_;
}

int UiQueue::Redraws() const {
  std::lock_guard lock(mu_);
  return redraws_;
}

std::size_t UiQueue::Pending() const {
  std::lock_guard lock(mu_);
  return q_.size();
}

}  // namespace testkit
