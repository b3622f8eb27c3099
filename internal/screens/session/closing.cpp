/*
 * Closes sockets in the background and lets a dial wait for them, one signal per close. The close
 * task and a timer both release the signal: the first unfiles it and wakes waiters, the second
 * finds nothing. Both hold the shared state by pointer, not the tracker, so they may run after it
 * is gone. A wait copies the host's signals under the lock, so closes tracked later do not
 * lengthen it.
 */
#include "internal/screens/session/closing.h"

#include <vector>

namespace nadro::screens::session {

closeTracker::closeTracker(Go go, base::Clock& clock) : go_(std::move(go)), timers_(clock) {}

void closeTracker::state::release(const std::string& host, const std::shared_ptr<signal>& sig) {
  {
    std::lock_guard lock(mu);
    auto it = closing.find(host);
    if (it == closing.end() || it->second.erase(sig) == 0) return;  // released already
    // Drops the empty set, since pendingHosts counts map entries.
    if (it->second.empty()) closing.erase(it);
  }
  std::lock_guard lock(sig->mu);
  sig->fired = true;
  sig->cv.notify_all();
}

void closeTracker::track(const std::string& host, std::shared_ptr<ptySocket> s) {
  if (!s) return;
  auto sig = std::make_shared<signal>();
  {
    std::lock_guard lock(st_->mu);
    st_->closing[host].insert(sig);
  }
  timers_.AfterFunc(kCloseWait, [st = st_, host, sig] { st->release(host, sig); });
  go_([st = st_, host, sig, s = std::move(s)] {
    (void)s->Close();
    st->release(host, sig);
  });
}

base::Error closeTracker::wait(const std::string& host, const base::Context& ctx) {
  std::vector<std::shared_ptr<signal>> sigs;
  {
    std::lock_guard lock(st_->mu);
    if (auto it = st_->closing.find(host); it != st_->closing.end()) sigs.assign(it->second.begin(), it->second.end());
  }
  for (const auto& sig : sigs) {
    auto stop = ctx.AfterDone([sig] {
      // Without the mutex this notify could fall between the waiter's check of ctx.Done() and its
      // sleep, and be lost.
      std::lock_guard lock(sig->mu);
      sig->cv.notify_all();
    });
    {
      std::unique_lock lock(sig->mu);
      sig->cv.wait(lock, [&] { return sig->fired || ctx.Done(); });
    }
    if (stop) stop();
    if (ctx.Done()) return ctx.Err();
  }
  return {};
}

size_t closeTracker::pendingHosts() {
  std::lock_guard lock(st_->mu);
  return st_->closing.size();
}

}  // namespace nadro::screens::session
