// A bounded, closable FIFO between threads, like a buffered channel.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace base {

// Reported by BoundedQueue's context-taking calls once the queue is closed
// (for Pop: closed and empty).
inline const Error QueueClosed = Error::New("queue closed");

// Holds at most Capacity() items. Push blocks while the queue is full, Pop
// while it is empty. Close wakes every waiter: blocked and later pushes fail
// (the item is dropped), while pops still receive the items left in the
// queue, then report that it is closed. The context-taking calls also return
// when their context is done; a done context wins over a ready item, so a
// cancelled consumer never takes an item and a cancelled producer never adds
// one. Thread-safe; T need only be movable.
template <typename T>
class BoundedQueue {
 public:
  // A capacity of 0 is taken as 1.
  explicit BoundedQueue(std::size_t capacity) : s_(std::make_shared<State>(capacity)) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Blocks while full. False if the queue is (or becomes) closed.
  bool Push(T v) { return !PushWait(nullptr, v); }

  // Like Push; nil, QueueClosed, or ctx.Err() when ctx is done first.
  Error Push(const Context& ctx, T v) { return PushWait(&ctx, v); }

  // Adds v if there is room and the queue is open; v is moved from only then.
  bool TryPush(T&& v) {
    std::lock_guard lk(s_->mu);
    if (s_->closed || s_->items.size() >= s_->capacity) return false;
    s_->Add(std::move(v));
    return true;
  }
  bool TryPush(const T& v) {
    T copy = v;
    return TryPush(std::move(copy));
  }

  // Blocks while empty and open. Nullopt once closed and drained.
  std::optional<T> Pop() {
    Result<T> r = PopWait(nullptr);
    if (!r.ok()) return std::nullopt;
    return std::move(r).value();
  }

  // Like Pop; the error is QueueClosed, or ctx.Err() when ctx is done first.
  Result<T> Pop(const Context& ctx) { return PopWait(&ctx); }

  // An item if one is queued (also after Close), without blocking.
  std::optional<T> TryPop() {
    std::lock_guard lk(s_->mu);
    if (s_->items.empty()) return std::nullopt;
    return s_->Take();
  }

  // Idempotent.
  void Close() {
    std::lock_guard lk(s_->mu);
    s_->closed = true;
    s_->not_empty.notify_all();
    s_->not_full.notify_all();
  }

  bool Closed() const {
    std::lock_guard lk(s_->mu);
    return s_->closed;
  }
  std::size_t Size() const {
    std::lock_guard lk(s_->mu);
    return s_->items.size();
  }
  std::size_t Capacity() const { return s_->capacity; }

  // Calls blocked in Push or Pop right now (lets tests know a call is
  // waiting before they act, instead of sleeping).
  std::size_t Waiters() const {
    std::lock_guard lk(s_->mu);
    return s_->waiters;
  }

 private:
  // Shared with context callbacks, which may still be running (briefly)
  // after the call that registered them has returned.
  struct State {
    explicit State(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    const std::size_t capacity;
    mutable std::mutex mu;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> items;
    bool closed = false;
    std::size_t waiters = 0;

    void Add(T&& v) {
      items.push_back(std::move(v));
      not_empty.notify_one();
    }
    T Take() {
      T v = std::move(items.front());
      items.pop_front();
      not_full.notify_one();
      return v;
    }
  };

  // Wakes the queue's waiters when ctx is done; returns the stop function.
  static std::function<bool()> WakeOnDone(const Context* ctx, const std::shared_ptr<State>& s) {
    if (!ctx) return nullptr;
    return ctx->AfterDone([s] {
      std::lock_guard lk(s->mu);
      s->not_empty.notify_all();
      s->not_full.notify_all();
    });
  }

  Error PushWait(const Context* ctx, T& v) {
    std::shared_ptr<State> s = s_;
    std::unique_lock lk(s->mu);
    auto ready = [&] { return s->closed || s->items.size() < s->capacity || (ctx && ctx->Done()); };
    std::function<bool()> stop;
    if (!ready()) {
      // Registered unlocked: a done context runs the callback at once.
      lk.unlock();
      stop = WakeOnDone(ctx, s);
      lk.lock();
      s->waiters++;
      s->not_full.wait(lk, ready);
      s->waiters--;
    }
    Error err;
    if (ctx && ctx->Done()) {
      err = ctx->Err();
      // A wake-up meant for a producer may have been spent on this one.
      if (!s->closed && s->items.size() < s->capacity) s->not_full.notify_one();
    } else if (s->closed)
      err = QueueClosed;
    else
      s->Add(std::move(v));
    lk.unlock();
    if (stop) stop();
    return err;
  }

  Result<T> PopWait(const Context* ctx) {
    std::shared_ptr<State> s = s_;
    std::unique_lock lk(s->mu);
    auto ready = [&] { return s->closed || !s->items.empty() || (ctx && ctx->Done()); };
    std::function<bool()> stop;
    if (!ready()) {
      lk.unlock();
      stop = WakeOnDone(ctx, s);
      lk.lock();
      s->waiters++;
      s->not_empty.wait(lk, ready);
      s->waiters--;
    }
    std::optional<T> item;
    Error err;
    if (ctx && ctx->Done()) {
      err = ctx->Err();
      // A wake-up meant for a consumer may have been spent on this one.
      if (!s->items.empty()) s->not_empty.notify_one();
    } else if (!s->items.empty())
      item.emplace(s->Take());
    else
      err = QueueClosed;
    lk.unlock();
    if (stop) stop();
    if (item) return Result<T>(std::move(*item));
    return Result<T>(std::move(err));
  }

  std::shared_ptr<State> s_;
};

}  // namespace base
