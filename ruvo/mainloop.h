// The main-thread queue: a first-in, first-out queue of functions that the
// back end drains on the main thread, plus the ways other code waits for the
// main thread (onMain, onMainValue) or for a result the platform hands over
// later (await, deliver).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "ruvo/internal/platform/platform.h"

namespace ruvo {

class MainLoop {
 public:
  // backend is asked for the back end on each use; it must return the same
  // object every time.
  explicit MainLoop(std::function<platform::Backend&()> backend);
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Queues f unless the queue was shut down; signals the back end when the
  // queue was empty. Any thread.
  bool post(std::function<void()> f);
  // Runs queued functions until the queue is empty, re-signalling the back
  // end before each one while more remain. Main thread.
  void drain();
  bool stopped() const;
  // Drains until the queue stays empty, then refuses every later post.
  void shutdown();

  bool isMainThread();
  platform::Backend& backend() { return backend_(); }

  // Runs f on the main thread and waits for it: at once on the main thread,
  // otherwise posted; returns without running it when the queue refuses.
  void onMain(std::function<void()> f);

  // f's result through onMain; T's zero value when the queue refused.
  template <typename F>
  auto onMainValue(F&& f) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    T out{};
    onMain([&] { out = f(); });
    return out;
  }

 private:
  std::function<platform::Backend&()> backend_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
};

// A channel with room for one value: the result of one platform request.
template <typename T>
class ResultChan {
 public:
  // Never blocks: the channel has room for the one value.
  void put(T v) {
    {
      std::lock_guard lock(mu_);
      v_ = std::move(v);
    }
    cv_.notify_all();
  }
  std::optional<T> tryTake() {
    std::lock_guard lock(mu_);
    std::optional<T> out = std::move(v_);
    v_.reset();
    return out;
  }
  T take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return v_.has_value(); });
    T out = std::move(*v_);
    v_.reset();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> v_;
};

// Waits for the channel's value. On the main thread the event loop keeps
// turning (Step) while nothing is there.
template <typename T>
T await(MainLoop& loop, ResultChan<T>& ch) {
  if (loop.isMainThread()) {
    for (;;) {
      if (auto v = ch.tryTake()) return std::move(*v);
      loop.backend().Step();
    }
  }
  return ch.take();
}

// Puts the value and wakes the event loop so a waiting main thread sees it.
template <typename T>
void deliver(MainLoop& loop, ResultChan<T>& ch, T v) {
  ch.put(std::move(v));
  loop.backend().Wake();
}

// ---- the process's queue and back end ----

using BackendFactory = std::function<std::unique_ptr<platform::Backend>()>;

// Installs the factory that makes the process's back end; the back end a
// build links in registers itself this way. Has no effect once the back end
// was made.
void setBackendFactory(BackendFactory f);

// The process's back end, made by the factory on the first call (exactly
// once, also when threads race).
platform::Backend& backend();

// The process's main-thread queue.
MainLoop& mainLoop();

inline bool post(std::function<void()> f) { return mainLoop().post(std::move(f)); }
inline void onMain(std::function<void()> f) { mainLoop().onMain(std::move(f)); }
template <typename F>
auto onMainValue(F&& f) {
  return mainLoop().onMainValue(std::forward<F>(f));
}
inline bool isMainThread() { return mainLoop().isMainThread(); }

}  // namespace ruvo
