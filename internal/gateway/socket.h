// What the gateway's long-lived owners (the event hub, the transcript
// runtime) share: a serial queue that runs effects one at a time outside the
// owner's lock, the locked step that collects them, a listener registry, and
// the WebSocket socket they dial through a Dialer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/serial_queue.h"

namespace nadro::gateway {

// The owner fields of a lock-guarded state with collected effects: `with`
// runs a step under `mu`, then hands the effects the step collected to the
// serial queue after releasing the lock.
struct owner {
  std::mutex mu;
  std::vector<std::function<void()>> fx;
  // Runs queued calls one at a time, in queue order, on whichever thread
  // found the queue idle; that thread drains it (including calls other
  // threads add meanwhile) before returning.
  base::SerialQueue run{base::SerialQueue::Drain::kInline};

  // Inside a step: a function to run after the lock is released.
  void effect(std::function<void()> f) { fx.push_back(std::move(f)); }

  template <class F>
  auto with(F&& step) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::unique_lock lk(mu);
    if constexpr (std::is_void_v<R>) {
      step();
      std::vector<std::function<void()>> taken;
      taken.swap(fx);
      lk.unlock();
      run.SubmitAll(std::move(taken));
    } else {
      R r = step();
      std::vector<std::function<void()>> taken;
      taken.swap(fx);
      lk.unlock();
      run.SubmitAll(std::move(taken));
      return r;
    }
  }
};

// Listeners of one signature by id; ids start at 0 and are never reused.
// Touched only under the owner's lock.
template <class... Args>
class registry {
 public:
  using Fn = std::function<void(Args...)>;

  uint64_t add(Fn fn) {
    if (!fns_) fns_ = std::make_unique<std::unordered_map<uint64_t, Fn>>();
    uint64_t id = next_++;
    ids_.push_back(id);
    (*fns_)[id] = std::move(fn);
    return id;
  }
  void remove(uint64_t id) {
    if (!fns_ || fns_->erase(id) == 0) return;
    for (size_t i = 0; i < ids_.size(); i++)
      if (ids_[i] == id) {
        ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
  }
  std::vector<Fn> snapshot() const {
    std::vector<Fn> out;
    out.reserve(ids_.size());
    for (uint64_t id : ids_) out.push_back(fns_->at(id));
    return out;
  }
  size_t size() const { return fns_ ? fns_->size() : 0; }

 private:
  uint64_t next_ = 0;
  std::vector<uint64_t> ids_;
  std::unique_ptr<std::unordered_map<uint64_t, Fn>> fns_;
};

// Queues one effect per listener (in registration order) that calls it with
// the values captured now.
template <class... Args, class... Vals>
void emit(owner& o, const registry<Args...>& reg, Vals&&... vals) {
  for (auto& fn : reg.snapshot())
    o.effect([fn, vals...]() { fn(vals...); });
}

// One WebSocket as its owner sees it. Both calls may come from any thread at
// any time, also before the socket opened and after it closed.
class Socket {
 public:
  virtual ~Socket() = default;
  virtual void Close() = 0;
  // Queues one text message; never blocks. Messages queued before the
  // connection opens are written once it is open, in order.
  virtual void Send(std::string bytes) = 0;
};

struct SocketHandler {
  std::function<void()> OnOpen;
  std::function<void(std::string)> OnMessage;
  std::function<void()> OnClose;
  // Optional: the error text of a refused upgrade, before OnClose.
  std::function<void(std::string)> OnRejected;
};

// Returns at once; every callback comes later from another task.
using Dialer = std::function<std::shared_ptr<Socket>(const std::string& address, SocketHandler handler)>;
// The application's dialer: the shared WebSocket I/O service makes the callbacks;
// the upgrade times out after 20 s.
std::shared_ptr<Socket> DialWebSocket(const std::string& address, SocketHandler handler);
// The "error" text of a refused upgrade's reply (status 400 or more and a
// body whose first JSON value is an object), or "".
std::string rejectedUpgradeError(int status, std::string_view body);

}  // namespace nadro::gateway
