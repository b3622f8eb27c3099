/*
 * Cycles frames between a producer and the view under one mutex: delivery keeps just the newest, a
 * view take swaps it in, and displaced frames become spares.
 */
#include "internal/simplayer/pool.h"

namespace nadro::simplayer {

std::unique_ptr<Frame> framePool::take(int64_t w, int64_t h, bool rgba) {
  {
    std::lock_guard lock(mu_);
    while (!free_.empty()) {
      std::unique_ptr<Frame> f = std::move(free_.back());
      free_.pop_back();
      if (f->IsRGBA() == rgba && f->Size() == std::pair<int64_t, int64_t>{w, h}) return f;
    }
  }
  // Allocates after the inner scope has released the mutex, so other callers need not wait.
  return newFrame(w, h, rgba);
}

void framePool::deliver(std::unique_ptr<Frame> f) {
  std::unique_ptr<Frame> dropped;  // freed outside the lock
  // Must stay declared after dropped: locals are destroyed in reverse order, so the mutex unlocks
  // first.
  std::lock_guard lock(mu_);
  if (pending_) {
    if (free_.size() < kMaxFree) free_.push_back(std::move(pending_));
    else dropped = std::move(pending_);
  }
  pending_ = std::move(f);
}

bool framePool::takeFrame(std::unique_ptr<Frame>& shown) {
  std::unique_ptr<Frame> dropped;
  std::lock_guard lock(mu_);
  if (!pending_) return false;
  if (retired_) {
    if (free_.size() < kMaxFree) free_.push_back(std::move(retired_));
    else dropped = std::move(retired_);
  }
  // With Z retired, A shown and B pending, Z is already moved out above; now A retires and B is
  // shown.
  retired_ = std::move(shown);
  shown = std::move(pending_);
  return true;
}

size_t framePool::spares() const {
  std::lock_guard lock(mu_);
  return free_.size();
}

}  // namespace nadro::simplayer
