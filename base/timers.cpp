#include "base/timers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

struct Timers::Gate {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  bool closed = false;
  std::vector<std::thread::id> running;  // one entry per running callback
  std::map<std::uint64_t, Timer> timers;
  std::uint64_t next_id = 0;
  std::size_t sweep_at = 64;

  // Forgets timers that are neither pending nor able to become pending
  // without a Reset. A forgotten timer that is Reset later still passes
  // through the gate, so it cannot run after Close.
  void SweepLocked() {
    for (auto it = timers.begin(); it != timers.end();) {
      if (!it->second.Pending())
        it = timers.erase(it);
      else
        ++it;
    }
    sweep_at = std::max<std::size_t>(64, timers.size() * 2);
  }
};

Timers::Timers(Clock& clock) : clock_(clock), gate_(std::make_shared<Gate>()) {}

Timers::~Timers() { Close(); }

Timer Timers::AfterFunc(std::chrono::nanoseconds d, std::function<void()> f) {
  std::weak_ptr<Gate> weak = gate_;
  auto guarded = [weak, f = std::move(f)] {
    auto g = weak.lock();
    if (!g) return;
    {
      std::lock_guard lk(g->mu);
      if (g->closed) return;
      g->running.push_back(std::this_thread::get_id());
    }
    struct Leave {
      Gate& g;
      ~Leave() {
        std::lock_guard lk(g.mu);
        auto it = std::find(g.running.begin(), g.running.end(), std::this_thread::get_id());
        if (it != g.running.end()) g.running.erase(it);
        g.cv.notify_all();
      }
    } leave{*g};
    f();
  };
  std::lock_guard lk(gate_->mu);
  if (gate_->closed) return Timer();
  // Scheduled under the gate's lock so that Close cannot miss it. The clock
  // never calls back into the gate while holding its own lock.
  Timer t = clock_.AfterFunc(d, std::move(guarded));
  gate_->timers.emplace(gate_->next_id++, t);
  if (gate_->timers.size() >= gate_->sweep_at) gate_->SweepLocked();
  return t;
}

void Timers::Close() {
  std::map<std::uint64_t, Timer> timers;
  std::unique_lock lk(gate_->mu);
  gate_->closed = true;
  timers.swap(gate_->timers);
  for (auto& [id, t] : timers) t.Stop();
  const std::thread::id self = std::this_thread::get_id();
  gate_->cv.wait(lk, [&] {
    return std::all_of(gate_->running.begin(), gate_->running.end(),
                       [&](std::thread::id id) { return id == self; });
  });
  lk.unlock();
  timers.clear();  // drops the callbacks' captures outside the lock
}

std::size_t Timers::Pending() const {
  std::lock_guard lk(gate_->mu);
  std::size_t n = 0;
  for (const auto& [id, t] : gate_->timers) n += t.Pending() ? 1 : 0;
  return n;
}

}  // namespace base
