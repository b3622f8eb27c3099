// A list of callbacks that subscribers join and leave from any thread.
//
// The list keeps its entries in shared state that the cancel functions hold
// weakly, so a cancel may run at any time: twice, from inside a callback, or
// after the list is gone. Deliveries hold the entry they call, not the list.
//
// Cancelling is final: once a cancel returns, the callback is not called
// again, also not by deliveries that were already taken (a Notify in
// progress, targets queued for later). When a delivery to the same
// subscription is running on another thread, the cancel waits for it to
// finish, so an owner that cancels in its destructor knows its callback no
// longer runs. A cancel made from inside the callback itself (on the
// delivering thread) does not wait for that call.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/scope_exit.h"

namespace base {

template <typename Sig>
class CallbackList;

template <typename R, typename... Args>
class CallbackList<R(Args...)> {
  struct Entry {
    Entry(std::function<R(Args...)> f, bool o) : fn(std::move(f)), once(o) {}
    const std::function<R(Args...)> fn;
    const bool once;
    std::mutex mu;
    std::condition_variable idle;
    bool cancelled = false;
    std::vector<std::thread::id> running;  // one per call in progress
  };
  struct State {
    std::mutex mu;
    uint64_t last = 0;
    // Registration order.
    std::vector<std::pair<uint64_t, std::shared_ptr<Entry>>> entries;
  };

 public:
  using Fn = std::function<R(Args...)>;
  using Cancel = std::function<void()>;

  // One subscription as a delivery target. Calling it calls the callback
  // unless the subscription was cancelled; a null target does nothing.
  class Target {
   public:
    Target() = default;
    template <typename... A>
    void operator()(A&&... args) const {
      if (!e_) return;
      const auto self = std::this_thread::get_id();
      {
        std::lock_guard lock(e_->mu);
        if (e_->cancelled) return;
        e_->running.push_back(self);
      }
      ScopeExit done([e = e_.get(), self] {
        std::lock_guard lock(e->mu);
        e->running.erase(std::find(e->running.begin(), e->running.end(), self));
        e->idle.notify_all();
      });
      if (e_->fn) e_->fn(std::forward<A>(args)...);
    }

   private:
    friend class CallbackList;
    explicit Target(std::shared_ptr<Entry> e) : e_(std::move(e)) {}
    std::shared_ptr<Entry> e_;
  };

  // What Subscribe returns: calling it cancels (see above); Target() is the
  // subscription's delivery target while it is alive, for a first delivery
  // its owner makes itself. Converts to Cancel.
  class Subscription {
   public:
    void operator()() const {
      if (auto e = entry_.lock()) {
        std::unique_lock lock(e->mu);
        e->cancelled = true;
        const auto self = std::this_thread::get_id();
        e->idle.wait(lock, [&] {
          return std::all_of(e->running.begin(), e->running.end(), [&](auto id) { return id == self; });
        });
      }
      if (auto st = state_.lock()) {
        std::lock_guard lock(st->mu);
        std::erase_if(st->entries, [&](const auto& p) { return p.first == id_; });
      }
    }
    Target target() const { return Target(entry_.lock()); }

   private:
    friend class CallbackList;
    Subscription(std::weak_ptr<State> st, uint64_t id, std::weak_ptr<Entry> e)
        : state_(std::move(st)), id_(id), entry_(std::move(e)) {}
    std::weak_ptr<State> state_;
    uint64_t id_;
    std::weak_ptr<Entry> entry_;
  };

  CallbackList() : st_(std::make_shared<State>()) {}
  CallbackList(const CallbackList&) = delete;
  CallbackList& operator=(const CallbackList&) = delete;

  // Adds fn at the end.
  Subscription Subscribe(Fn fn) { return add(std::move(fn), false); }
  // Adds fn at the end for at most one delivery: the first Notify, Targets
  // or Functions that finds it takes it out of the list.
  Subscription SubscribeOnce(Fn fn) { return add(std::move(fn), true); }

  // Calls every subscription of the moment, in registration order, on the
  // calling thread and outside the list's lock: a callback may subscribe
  // (the new one is not called by this Notify), cancel (a cancelled one is
  // not called any more) or notify again.
  template <typename... A>
  void Notify(const A&... args) const {
    for (const Target& t : Targets()) t(args...);
  }

  // The subscriptions of the moment as targets, in registration order, for
  // deliveries made later (queued) or elsewhere.
  std::vector<Target> Targets() const {
    std::vector<Target> out;
    take([&](const std::shared_ptr<Entry>& e) { out.push_back(Target(e)); });
    return out;
  }

  // Copies of the functions of the moment, in registration order. The copies
  // are the caller's own: calling one ignores later cancels.
  std::vector<Fn> Functions() const {
    std::vector<Fn> out;
    take([&](const std::shared_ptr<Entry>& e) { out.push_back(e->fn); });
    return out;
  }

  // The number of subscriptions.
  int Len() const {
    std::lock_guard lock(st_->mu);
    return static_cast<int>(st_->entries.size());
  }
  bool Empty() const { return Len() == 0; }

  // The last id handed out (0 before the first subscription); ids grow and
  // are never reused.
  uint64_t LastID() const {
    std::lock_guard lock(st_->mu);
    return st_->last;
  }

 private:
  Subscription add(Fn fn, bool once) {
    auto e = std::make_shared<Entry>(std::move(fn), once);
    uint64_t id;
    {
      std::lock_guard lock(st_->mu);
      id = ++st_->last;
      st_->entries.emplace_back(id, e);
    }
    return Subscription(st_, id, e);
  }

  template <typename F>
  void take(F&& each) const {
    std::lock_guard lock(st_->mu);
    bool anyOnce = false;
    for (const auto& [id, e] : st_->entries) {
      each(e);
      anyOnce = anyOnce || e->once;
    }
    if (anyOnce) std::erase_if(st_->entries, [](const auto& p) { return p.second->once; });
  }

  std::shared_ptr<State> st_;
};

}  // namespace base
