/*
 * Builds a tree of cancellable contexts out of reference-counted states. A child registers a
 * callback with its parent through AfterDone, so cancelling one state runs the callbacks that
 * cancel those below it. Explicit cancels, parent cancels and deadline timers all end in
 * ContextAccess::Cancel, where the first caller decides the error and later ones change nothing.
 * Cancel releases the state's mutex before it detaches, stops the timer or runs callbacks, since
 * these may take locks themselves, even the same one.
 */
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace base {

// Ownership runs upwards: detach_parent holds the parent's state strongly, while the callback
// registered with the parent holds the child weakly, so a dropped child can be destroyed while its
// parent lives on.
struct Context::State {
  // Written under mu, so a waiter cannot miss the change between testing it and going to sleep;
  // atomic so that Done() can read it without the lock.
  std::atomic<bool> done{false};
  std::optional<Clock::time_point> deadline;  // set before the state is shared

  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  Error err;
  Error cause;
  // Ids only grow, so walking the ordered map runs callbacks in registration order.
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::function<bool()> detach_parent;  // unregisters from the parent
  Timer timer;                          // the deadline's timer

  ~State() {
    // Dropped without being cancelled: let go of the parent and the clock.
    if (detach_parent) detach_parent();
    timer.Stop();
  }
};

struct ContextAccess {
  using State = Context::State;

  static const std::shared_ptr<State>& Of(const Context& c) { return c.s_; }
  static Context Make(std::shared_ptr<State> s) { return Context(std::move(s)); }

  static void Cancel(std::shared_ptr<State> s, Error err, Error cause) {
    // `s` is a copy: a callback may destroy the CancelFunc that called us.
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::function<bool()> detach;
    Timer timer;
    {
      std::lock_guard lk(s->mu);
      if (s->done.load(std::memory_order_relaxed)) return;
      s->err = std::move(err);
      s->cause = cause ? std::move(cause) : s->err;
      s->done.store(true, std::memory_order_release);
      // Emptying the map in the same locked step that sets done means that a stop function called
      // later finds no id and returns false.
      callbacks.swap(s->callbacks);
      detach.swap(s->detach_parent);
      std::swap(timer, s->timer);
      s->cv.notify_all();
    }
    if (detach) detach();
    timer.Stop();
    for (auto& [id, f] : callbacks) f();
  }

  // A new child of parent, registered to be cancelled along with it.
  static std::shared_ptr<State> NewChild(const Context& parent,
                                         std::optional<Clock::time_point> deadline) {
    auto c = std::make_shared<State>();
    c->deadline = deadline;
    const std::shared_ptr<State>& p = Of(parent);
    if (!p) return c;  // Background is never done
    std::weak_ptr<State> weak = c;
    // A shared_ptr here would form a cycle through the parent's own callback map. The raw pointer
    // stays valid because Cancel holds its state by value while callbacks run, and an immediate
    // call happens while `parent` exists.
    State* praw = p.get();
    auto stop = parent.AfterDone([weak, praw] {
      auto child = weak.lock();
      if (!child) return;
      Error err, cause;
      {
        std::lock_guard lk(praw->mu);
        err = praw->err;
        cause = praw->cause;
      }
      Cancel(child, std::move(err), std::move(cause));
    });
    std::lock_guard lk(c->mu);
    // The parent may have cancelled the child already. Cancel has then taken an empty
    // detach_parent, and storing stop now would only keep the parent's state alive for longer.
    if (!c->done.load(std::memory_order_relaxed)) c->detach_parent = std::move(stop);
    return c;
  }
};

Context Context::Background() { return Context(); }

bool Context::Done() const { return s_ && s_->done.load(std::memory_order_acquire); }

Error Context::Err() const {
  if (!s_) return Error();
  std::lock_guard lk(s_->mu);
  return s_->err;
}

Error Context::Cause() const {
  if (!s_) return Error();
  std::lock_guard lk(s_->mu);
  return s_->cause;
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!s_) return std::nullopt;
  return s_->deadline;
}

std::function<bool()> Context::AfterDone(std::function<void()> f) const {
  // Background never runs f, so f need not be kept: stopping always succeeds.
  if (!s_) return [] { return true; };
  std::uint64_t id;
  {
    std::unique_lock lk(s_->mu);
    // Cancel sets done and takes the map under this same lock, so f either gets into the map
    // before that or runs at once here; it cannot be lost between the two.
    if (s_->done.load(std::memory_order_relaxed)) {
      lk.unlock();
      f();
      return [] { return false; };
    }
    id = s_->next_id++;
    s_->callbacks.emplace(id, std::move(f));
  }
  return [s = s_, id] {
    std::lock_guard lk(s->mu);
    return s->callbacks.erase(id) > 0;
  };
}

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  if (!s_) {
    if (timeout > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, timeout,
                         [&] { return s_->done.load(std::memory_order_relaxed); });
}

void Context::Wait() const {
  if (!s_) {
    // Never done: block for good.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lk(m);
    cv.wait(lk, [] { return false; });
    return;
  }
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->done.load(std::memory_order_relaxed); });
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto c = ContextAccess::NewChild(parent, parent.Deadline());
  CancelFunc cancel = [c] { ContextAccess::Cancel(c, Canceled, Error()); };
  return {ContextAccess::Make(c), std::move(cancel)};
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto c = ContextAccess::NewChild(parent, parent.Deadline());
  CancelCauseFunc cancel = [c](Error cause) {
    ContextAccess::Cancel(c, Canceled, std::move(cause));
  };
  return {ContextAccess::Make(c), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point d,
                                            Clock& clock) {
  if (auto pd = parent.Deadline(); pd && *pd <= d) return WithCancel(parent);
  auto c = ContextAccess::NewChild(parent, d);
  CancelFunc cancel = [c] { ContextAccess::Cancel(c, Canceled, Error()); };
  Clock::time_point now = clock.Now();
  if (d <= now) {
    ContextAccess::Cancel(c, DeadlineExceeded, Error());
    return {ContextAccess::Make(c), std::move(cancel)};
  }
  // d > now; the difference can only overflow when now is negative.
  Clock::duration left =
      now.time_since_epoch() < Clock::duration::zero() &&
              d.time_since_epoch() > Clock::duration::max() + now.time_since_epoch()
          ? Clock::duration::max()
          : d - now;
  // With a strong reference, the pending timer would keep a dropped context alive, and ~State
  // could not run to stop it.
  std::weak_ptr<ContextAccess::State> weak = c;
  Timer t = clock.AfterFunc(left, [weak] {
    if (auto s = weak.lock()) ContextAccess::Cancel(s, DeadlineExceeded, Error());
  });
  bool keep;
  {
    // The timer may have fired, or the parent cancelled, before t was stored. Cancel then found an
    // empty Timer, so t has to be stopped here instead.
    std::lock_guard lk(c->mu);
    keep = !c->done.load(std::memory_order_relaxed);
    if (keep) c->timer = t;
  }
  if (!keep) t.Stop();
  return {ContextAccess::Make(c), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds d,
                                           Clock& clock) {
  Clock::time_point now = clock.Now();
  Clock::time_point at;
  // Saturates instead of overflowing: d = max() with now at 5 ns gives 5 > 0, so the deadline
  // becomes time_point::max(). The d > 0 test comes first because max() - d would itself overflow
  // for a negative d.
  if (d > Clock::duration::zero() && now.time_since_epoch() > Clock::duration::max() - d)
    at = Clock::time_point::max();
  else
    at = now + d;
  return WithDeadline(parent, at, clock);
}

}  // namespace base
