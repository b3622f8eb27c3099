// Cancellation and deadlines carried across calls and threads, after Go's
// context package: a tree of contexts where cancelling one cancels all below.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace base {

// Err() of a context that was cancelled. Inline, so that it is set up before
// any global of a file that includes this header uses it.
inline const Error Canceled = Error::New("context canceled");
// Err() of a context whose deadline passed.
inline const Error DeadlineExceeded = Error::New("context deadline exceeded");

// A cheap, copyable, thread-safe handle; copies share one context. A context
// is done once it is cancelled, its deadline passes or its parent is done, and
// stays done. A default-constructed Context is Background().
class Context {
 public:
  Context() = default;

  // The root context: never done, no deadline.
  static Context Background();

  // Cancelled or past its deadline.
  bool Done() const;

  // Nil while not done; then Canceled or DeadlineExceeded for good.
  Error Err() const;

  // Why the context is done: the error given to a CancelCauseFunc, otherwise
  // the same as Err(). A child cancelled by its parent has the parent's cause.
  Error Cause() const;

  // The time (on the clock that drives it) at which the context is cancelled
  // by itself; inherited from the parent.
  std::optional<Clock::time_point> Deadline() const;

  // Runs f once when the context is done, on the thread that makes it done
  // (the canceller, or the deadline clock's thread), outside every lock; at
  // once on this thread when it is done already. Callbacks run in
  // registration order. Returns a stop function: true if it kept f from
  // running; false if f ran, is running or was already stopped. A callback
  // that holds its own context keeps it alive until the context is done.
  std::function<bool()> AfterDone(std::function<void()> f) const;

  // Blocks until done or until `timeout` passes (real time); returns Done().
  bool WaitFor(std::chrono::nanoseconds timeout) const;

  // Blocks until done (forever for Background()).
  void Wait() const;

 private:
  struct State;
  friend struct ContextAccess;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;  // null for Background()
};

// Cancels its context (and every context below it) with Canceled. Safe to
// call many times and from any thread; calls after the first do nothing.
using CancelFunc = std::function<void()>;
// Like CancelFunc, recording `cause` for Cause() (a nil cause means Canceled).
using CancelCauseFunc = std::function<void(Error cause)>;

// A child of parent, done when parent is done or when cancel is called. Call
// cancel once the work is over: it frees the child's hold on the parent.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);

// A child that is also cancelled with DeadlineExceeded when `clock` reaches d
// (at once if it has). The clock's timer drives it; no thread per context.
// When the parent's deadline is no later, the child just keeps the parent's.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point d,
                                            Clock& clock = RealClock());
// WithDeadline(parent, clock.Now() + d, clock).
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds d,
                                           Clock& clock = RealClock());

}  // namespace base
