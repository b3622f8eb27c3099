#include "base/timers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/scope_exit.h"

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
    base::ScopeExit leave([&g] {
      std::lock_guard lk(g->mu);
      auto it = std::find(g->running.begin(), g->running.end(), std::this_thread::get_id());
      if (it != g->running.end()) g->running.erase(it);
      g->cv.notify_all();
    });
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

namespace base {

Error SleepFor(const Context& ctx, std::chrono::nanoseconds d, Clock& clock) {
  if (ctx.Done()) return ctx.Err();
  if (d <= std::chrono::nanoseconds::zero()) return Error();
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
    bool done = false;
  };
  auto w = std::make_shared<Wake>();
  Timer t = clock.AfterFunc(d, [w] {
    std::lock_guard lk(w->mu);
    w->fired = true;
    w->cv.notify_all();
  });
  auto stop = ctx.AfterDone([w] {
    std::lock_guard lk(w->mu);
    w->done = true;
    w->cv.notify_all();
  });
  bool fired;
  {
    std::unique_lock lk(w->mu);
    w->cv.wait(lk, [&] { return w->fired || w->done; });
    fired = w->fired;
  }
  t.Stop();
  stop();
  return fired ? Error() : ctx.Err();
}

struct Ticker::State : std::enable_shared_from_this<Ticker::State> {
  explicit State(Clock& c) : clock(c) {}

  Clock& clock;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  std::chrono::nanoseconds period{1};
  Clock::time_point next{};
  bool tick = false;
  bool running = false;
  std::uint64_t gen = 0;  // bumped by Stop/Reset so stale callbacks do nothing
  Timer timer;

  void ArmLocked() {
    std::weak_ptr<State> weak = weak_from_this();
    timer = clock.AfterFunc(next - clock.Now(), [weak, g = gen] {
      if (auto s = weak.lock()) s->Fire(g);
    });
  }

  void Fire(std::uint64_t g) {
    std::lock_guard lk(mu);
    if (!running || g != gen) return;
    tick = true;
    cv.notify_all();
    // The next tick stays on the grid next + k*period, skipping missed ones.
    const Clock::time_point now = clock.Now();
    if (now >= next) {
      const auto behind = now - next;
      const auto steps = behind / period + 1;
      if (steps > (Clock::time_point::max() - next) / period) {
        running = false;  // no representable next tick
        return;
      }
      next += steps * period;
    }
    ArmLocked();
  }

  void Start(std::chrono::nanoseconds p) {
    Timer old;
    {
      std::lock_guard lk(mu);
      period = p > std::chrono::nanoseconds::zero() ? p : std::chrono::nanoseconds(1);
      gen++;
      running = true;
      const Clock::time_point now = clock.Now();
      next = now.time_since_epoch() > Clock::duration::max() - period ? Clock::time_point::max()
                                                                       : now + period;
      old = timer;
      ArmLocked();
    }
    old.Stop();
  }
};

Ticker::Ticker(std::chrono::nanoseconds period, Clock& clock)
    : s_(std::make_shared<State>(clock)) {
  s_->Start(period);
}

Ticker::~Ticker() { Stop(); }

Error Ticker::Wait(const Context& ctx) {
  std::shared_ptr<State> s = s_;
  std::unique_lock lk(s->mu);
  auto ready = [&] { return ctx.Done() || s->tick; };
  std::function<bool()> stop;
  if (!ready()) {
    // Registered unlocked: a done context runs the callback at once.
    lk.unlock();
    stop = ctx.AfterDone([s] {
      std::lock_guard g(s->mu);
      s->cv.notify_all();
    });
    lk.lock();
    s->cv.wait(lk, ready);
  }
  Error err;
  if (ctx.Done())
    err = ctx.Err();
  else
    s->tick = false;
  lk.unlock();
  if (stop) stop();
  return err;
}

bool Ticker::TryWait() {
  std::lock_guard lk(s_->mu);
  return std::exchange(s_->tick, false);
}

void Ticker::Stop() {
  Timer t;
  {
    std::lock_guard lk(s_->mu);
    s_->running = false;
    s_->gen++;
    t = s_->timer;
  }
  t.Stop();
}

void Ticker::Reset(std::chrono::nanoseconds period) { s_->Start(period); }

}  // namespace base
