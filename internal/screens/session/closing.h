// Sockets closing in the background, per host: the next dial to a host
// waits until the host's earlier sockets have closed, or 5 s have passed for
// each, so a slow close never holds a dial up for long.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/timers.h"
#include "internal/screens/session/stream.h"

namespace nadro::screens::session {

inline constexpr std::chrono::seconds kCloseWait{5};

class closeTracker {
 public:
  // Runs a task in the background (the app's runner).
  using Go = std::function<void(std::function<void()>)>;
  explicit closeTracker(Go go, base::Clock& clock = base::RealClock());
  closeTracker(const closeTracker&) = delete;
  closeTracker& operator=(const closeTracker&) = delete;

  // Closes the socket in the background and records the pending close.
  void track(const std::string& host, std::shared_ptr<ptySocket> s);
  // Blocks until every close pending for the host now has finished or timed
  // out; the context's error when it is done first.
  base::Error wait(const std::string& host, const base::Context& ctx);
  // Hosts with closes pending.
  size_t pendingHosts();

 private:
  struct signal {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  struct state {
    std::mutex mu;
    std::map<std::string, std::set<std::shared_ptr<signal>>> closing;
    void release(const std::string& host, const std::shared_ptr<signal>& sig);
  };

  Go go_;
  std::shared_ptr<state> st_ = std::make_shared<state>();
  base::Timers timers_;
};

}  // namespace nadro::screens::session
