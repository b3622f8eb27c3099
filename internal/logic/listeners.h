// Listener lists: the registries through which models tell their screens that
// something changed. Callbacks always run after the registry's lock has been
// released, on the thread that notifies, so a callback may subscribe,
// unsubscribe or notify the same registry again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace nadro::logic {

// A registry of functions of type F keyed by a growing id. The returned remove
// functions hold the registry weakly: calling one after the registry is gone,
// or twice, does nothing.
template <typename F>
class notifyFuncs {
 public:
  notifyFuncs() : st_(std::make_shared<State>()) {}
  notifyFuncs(const notifyFuncs&) = delete;
  notifyFuncs& operator=(const notifyFuncs&) = delete;

  // Registers fn under the next id; the result removes it again.
  std::function<void()> add(F fn) {
    uint64_t id;
    {
      std::lock_guard<std::mutex> lock(st_->mu);
      id = st_->next++;
      st_->fns.emplace(id, std::move(fn));
    }
    std::weak_ptr<State> weak = st_;
    return [weak, id] {
      if (auto st = weak.lock()) {
        std::lock_guard<std::mutex> lock(st->mu);
        st->fns.erase(id);
      }
    };
  }

  // The registered functions in registration order.
  std::vector<F> list() const {
    std::lock_guard<std::mutex> lock(st_->mu);
    std::vector<F> out;
    out.reserve(st_->fns.size());
    for (const auto& [id, fn] : st_->fns) out.push_back(fn);
    return out;
  }

  // The number of registered functions.
  int size() const {
    std::lock_guard<std::mutex> lock(st_->mu);
    return static_cast<int>(st_->fns.size());
  }

 private:
  struct State {
    std::mutex mu;
    uint64_t next = 0;
    // Ordered by id, which is registration order.
    std::map<uint64_t, F> fns;
  };
  std::shared_ptr<State> st_;
};

// A notifyFuncs of plain change functions.
class notifyList : public notifyFuncs<std::function<void()>> {
 public:
  // Calls every registered function in registration order, outside the lock.
  void notify() const {
    for (const auto& fn : list())
      if (fn) fn();
  }
};

// A subscribe-and-notify list of change functions; models embed or hold one
// and publish their changes through it.
class Listeners {
 public:
  Listeners() = default;
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Registers fn; the result unsubscribes it (harmless to call twice).
  std::function<void()> Subscribe(std::function<void()> fn) { return fns_.add(std::move(fn)); }

  // Calls every function registered when the copy is taken, in subscription
  // order, on the caller's thread and outside the lock.
  void Notify() const {
    for (const auto& fn : fns_.list())
      if (fn) fn();
  }

  // The number of current subscriptions.
  int Len() const { return fns_.size(); }

 private:
  notifyFuncs<std::function<void()>> fns_;
};

}  // namespace nadro::logic
