#include "base/clock.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <utility>

#include "base/thread_pool.h"

namespace base {

namespace detail {

using time_point = Clock::time_point;
using duration = Clock::duration;

struct TimerEntry {
  std::weak_ptr<TimerQueue> queue;
  const std::function<void()> fn;
  // Guarded by the queue's mutex.
  bool pending = false;
  time_point when{};
  std::uint64_t seq = 0;

  TimerEntry(std::weak_ptr<TimerQueue> q, std::function<void()> f)
      : queue(std::move(q)), fn(std::move(f)) {}
};

// The timers of one clock, ordered by due time then scheduling order. The real
// clock's thread and FakeClock::Advance both take due entries from here.
class TimerQueue : public std::enable_shared_from_this<TimerQueue> {
 public:
  using Key = std::pair<time_point, std::uint64_t>;

  explicit TimerQueue(bool fake, time_point start = {}) : fake_(fake), fake_now_(start) {}

  time_point Now() const {
    if (!fake_) return std::chrono::steady_clock::now();
    std::lock_guard lk(mu_);
    return fake_now_;
  }

  Timer Schedule(duration d, std::function<void()> f) {
    auto e = std::make_shared<TimerEntry>(weak_from_this(), std::move(f));
    std::lock_guard lk(mu_);
    ArmLocked(e, d);
    return Timer(std::move(e));
  }

  bool Stop(TimerEntry& e) {
    std::lock_guard lk(mu_);
    if (!e.pending) return false;
    timers_.erase(Key{e.when, e.seq});
    e.pending = false;
    cv_.notify_all();
    return true;
  }

  bool Reset(const std::shared_ptr<TimerEntry>& e, duration d) {
    std::lock_guard lk(mu_);
    bool was = e->pending;
    if (was) timers_.erase(Key{e->when, e->seq});
    e->pending = false;
    ArmLocked(e, d);
    return was;
  }

  bool Pending(const TimerEntry& e) const {
    std::lock_guard lk(mu_);
    return e.pending;
  }

  std::size_t Size() const {
    std::lock_guard lk(mu_);
    return timers_.size();
  }

  // Real clock: the thread body. Returns once `stop` is requested (after
  // the callback under way, if any); timers still pending never run.
  void RunReal(std::stop_token stop) {
    std::stop_callback wake(stop, [this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    for (;;) {
      std::shared_ptr<TimerEntry> e;
      {
        std::unique_lock lk(mu_);
        running_ = nullptr;
        for (;;) {
          if (stop.stop_requested()) {
            ended_ = true;
            cv_.notify_all();
            return;
          }
          if (timers_.empty()) {
            cv_.wait(lk);
            continue;
          }
          auto first = timers_.begin();
          if (first->first.first <= std::chrono::steady_clock::now()) {
            e = PopLocked(first);
            break;
          }
          // Copy the due time: Stop may erase the node while this waits.
          const auto due = first->first.first;
          cv_.wait_until(lk, due);
        }
        running_ = &e->fn.target_type();
      }
      e->fn();
    }
  }

  // Real clock: waits until the thread body has returned, at most `limit`.
  // On time-out, the kind of the callback under way, if any, is in *stuck.
  bool WaitEnded(duration limit, const std::type_info** stuck) {
    std::unique_lock lk(mu_);
    if (cv_.wait_for(lk, limit, [&] { return ended_; })) return true;
    *stuck = running_;
    return false;
  }

  // Fake clock: runs everything due up to `target`, in order, then sets the
  // time to target (never moving it backwards).
  std::size_t AdvanceTo(time_point target) {
    std::size_t ran = 0;
    for (;;) {
      std::shared_ptr<TimerEntry> e;
      {
        std::lock_guard lk(mu_);
        auto first = timers_.begin();
        if (first == timers_.end() || first->first.first > target) {
          if (target > fake_now_) fake_now_ = target;
          return ran;
        }
        if (first->first.first > fake_now_) fake_now_ = first->first.first;
        e = PopLocked(first);
      }
      e->fn();
      ran++;
    }
  }

  void SetBackward(time_point t) {
    std::lock_guard lk(mu_);
    if (t < fake_now_) fake_now_ = t;
  }

  bool NextDue(time_point* t) const {
    std::lock_guard lk(mu_);
    if (timers_.empty()) return false;
    *t = timers_.begin()->first.first;
    return true;
  }

  bool WaitForSize(std::size_t n, duration timeout) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return timers_.size() >= n; });
  }

  void Clear() {
    std::map<Key, std::shared_ptr<TimerEntry>> drop;
    {
      std::lock_guard lk(mu_);
      for (auto& [k, e] : timers_) e->pending = false;
      drop.swap(timers_);
      cv_.notify_all();
    }
    // Callbacks (and what they hold) are released outside the lock.
  }

 private:
  time_point NowLocked() const { return fake_ ? fake_now_ : std::chrono::steady_clock::now(); }

  static time_point AddSaturated(time_point t, duration d) {
    if (d <= duration::zero()) return t;
    if (t.time_since_epoch() > duration::max() - d) return time_point::max();
    return t + d;
  }

  void ArmLocked(const std::shared_ptr<TimerEntry>& e, duration d) {
    e->when = AddSaturated(NowLocked(), d);
    e->seq = next_seq_++;
    e->pending = true;
    timers_.emplace(Key{e->when, e->seq}, e);
    cv_.notify_all();
  }

  std::shared_ptr<TimerEntry> PopLocked(std::map<Key, std::shared_ptr<TimerEntry>>::iterator it) {
    auto e = std::move(it->second);
    timers_.erase(it);
    e->pending = false;
    cv_.notify_all();
    return e;
  }

  const bool fake_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<Key, std::shared_ptr<TimerEntry>> timers_;
  std::uint64_t next_seq_ = 0;
  time_point fake_now_;
  // Real clock: the callback under way (its target's type) and whether the
  // thread body returned.
  const std::type_info* running_ = nullptr;
  bool ended_ = false;
};

}  // namespace detail

bool Timer::Stop() const {
  if (!entry_) return false;
  auto q = entry_->queue.lock();
  return q && q->Stop(*entry_);
}

bool Timer::Reset(std::chrono::nanoseconds d) const {
  if (!entry_) return false;
  auto q = entry_->queue.lock();
  return q && q->Reset(entry_, d);
}

bool Timer::Pending() const {
  if (!entry_) return false;
  auto q = entry_->queue.lock();
  return q && q->Pending(*entry_);
}

namespace {

class RealClockImpl final : public Clock {
 public:
  explicit RealClockImpl(std::shared_ptr<detail::TimerQueue> q) : q_(std::move(q)) {}
  time_point Now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() const override { return std::chrono::system_clock::now(); }
  Timer AfterFunc(duration d, std::function<void()> f) override {
    return q_->Schedule(d, std::move(f));
  }
  const std::shared_ptr<detail::TimerQueue>& Queue() const { return q_; }

 private:
  std::shared_ptr<detail::TimerQueue> q_;
};

// The real clock's thread, stopped and joined when the process exits. The
// clock object itself is never destroyed, so code that still holds it during
// exit may schedule and stop timers (which then never run).
class RealClockThread {
 public:
  explicit RealClockThread(std::shared_ptr<detail::TimerQueue> q)
      : q_(q), thread_([q = std::move(q)](std::stop_token st) { q->RunReal(st); }) {}
  ~RealClockThread() {
    thread_.request_stop();
    // A callback that ends the process runs this on the clock's own thread,
    // which cannot join itself: that thread is the one exiting, so leave it be.
    if (thread_.get_id() == std::this_thread::get_id()) {
      KeepUntilExit(std::move(thread_));
      return;
    }
    // A callback that never returns must not keep the process from ending.
    const std::type_info* stuck = nullptr;
    if (q_->WaitEnded(ExitWaitLeft(), &stuck)) return;
    std::fprintf(stderr, "base: clock callback did not end within %llds at exit, left running: %s\n",
                 static_cast<long long>(kExitWait.count()), stuck ? TaskName(*stuck).c_str() : "(none)");
    std::fflush(stderr);
    KeepUntilExit(std::move(thread_));
  }
  RealClockThread(const RealClockThread&) = delete;
  RealClockThread& operator=(const RealClockThread&) = delete;

 private:
  std::shared_ptr<detail::TimerQueue> q_;
  std::jthread thread_;
};

}  // namespace

Clock& RealClock() {
  static RealClockImpl* clock = new RealClockImpl(std::make_shared<detail::TimerQueue>(false));
  static RealClockThread thread(clock->Queue());
  return *clock;
}

FakeClock::FakeClock() : FakeClock(time_point(std::chrono::hours(1000))) {}

FakeClock::FakeClock(time_point start)
    : q_(std::make_shared<detail::TimerQueue>(true, start)),
      wall_offset_((std::chrono::seconds(1'700'000'000) - start.time_since_epoch()).count()) {}

FakeClock::~FakeClock() { q_->Clear(); }

Clock::time_point FakeClock::Now() const { return q_->Now(); }

std::chrono::system_clock::time_point FakeClock::WallNow() const {
  auto ns = q_->Now().time_since_epoch() + duration(wall_offset_.load());
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(ns));
}

void FakeClock::SetWall(std::chrono::system_clock::time_point t) {
  wall_offset_.store((std::chrono::duration_cast<duration>(t.time_since_epoch()) - q_->Now().time_since_epoch()).count());
}

Timer FakeClock::AfterFunc(duration d, std::function<void()> f) {
  return q_->Schedule(d, std::move(f));
}

std::size_t FakeClock::Advance(duration d) {
  if (d <= duration::zero()) return q_->AdvanceTo(q_->Now());
  time_point now = q_->Now();
  time_point target =
      now.time_since_epoch() > duration::max() - d ? time_point::max() : now + d;
  return q_->AdvanceTo(target);
}

std::size_t FakeClock::Set(time_point t) {
  q_->SetBackward(t);
  return q_->AdvanceTo(t);
}

bool FakeClock::AdvanceToNext() {
  time_point t;
  if (!q_->NextDue(&t)) return false;
  q_->AdvanceTo(t);
  return true;
}

std::size_t FakeClock::PendingTimers() const { return q_->Size(); }

bool FakeClock::WaitForTimers(std::size_t n, std::chrono::nanoseconds timeout) const {
  return q_->WaitForSize(n, timeout);
}

}  // namespace base
