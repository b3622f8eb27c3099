// What the gateway's long-lived owners (the event hub, the transcript
// runtime) share: a serial queue that runs effects one at a time outside the
// owner's lock, the locked step that collects them, queued deliveries to
// listener lists, and the WebSocket socket they dial through a Dialer.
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

#include "base/callback_list.h"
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

// Queues one delivery per subscription of the list (in registration order)
// with the values captured now. A subscription cancelled before its delivery
// runs is skipped.
template <class... Args, class... Vals>
void emit(owner& o, const base::CallbackList<void(Args...)>& list, Vals&&... vals) {
  for (auto& t : list.Targets())
    o.effect([t, vals...]() { t(vals...); });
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
