/*
 * Holds posted functions until the test's thread runs them. Update hands out a closure that shares
 * the state, so it may outlive the queue; RunUntil and Drain both take work through runOne.
 */
#include "testing/ui_queue.h"

namespace testkit {

UiQueue::~UiQueue() {
  {
    std::lock_guard lock(s_->mu);
    // Set before Clear, or a post landing in between would stay queued in the shared state.
    s_->gone = true;
  }
  Clear();
}

UiQueue::Post UiQueue::Update() {
  return [s = s_](std::function<void()> f) {
    std::lock_guard lock(s->mu);
    if (s->gone) return;
    if (f)
      s->q.push_back(std::move(f));
    else
      s->redraws++;
    s->cv.notify_all();
  };
}

bool UiQueue::runOne(std::chrono::milliseconds wait) {
  std::function<void()> f;
  {
    std::unique_lock lock(s_->mu);
    if (!s_->cv.wait_for(lock, wait, [&] { return !s_->q.empty(); })) return false;
    f = std::move(s_->q.front());
    s_->q.pop_front();
  }
  // Called without the lock, since the function may itself post.
  f();
  std::lock_guard lock(s_->mu);
  s_->ran++;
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
  // Declared before the lock, so the functions are destroyed after it is released and their
  // destructors may post.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(s_->mu);
  dropped.swap(s_->q);
}

int UiQueue::Ran() const {
  std::lock_guard lock(s_->mu);
  return s_->ran;
}

int UiQueue::Redraws() const {
  std::lock_guard lock(s_->mu);
  return s_->redraws;
}

std::size_t UiQueue::Pending() const {
  std::lock_guard lock(s_->mu);
  return s_->q.size();
}

}  // namespace testkit
