// Work off the caller's thread whose results come back to one receiving
// thread (the UI thread): each task runs on a thread pool under a context of
// its own, and its result is handed to the receiving thread through a post
// function, unless the task was cancelled first. A runner has scopes, runners
// of its own beneath it that a view owns, so that what the view started ends
// with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/thread_pool.h"

namespace base {

// Start(work, done) runs work(ctx) on the pool and then done(result) on the
// receiving thread (done() when work returns void). ctx is the task's own
// context, a child of the runner's: it is done once the task is cancelled,
// the runner is closed or the parent given to the runner is done, and work
// is expected to look at it and return early.
//
// A task that is cancelled before its work starts never runs its work. A
// cancelled task never has done called: the delivery checks the task's
// context on the receiving thread, so a cancel made on that thread (the UI
// thread's usual case) is exact; a cancel from another thread cannot stop a
// delivery that has already begun.
//
// Work must not throw. Work and done must be copyable (they travel in
// std::function); the result need only be movable.
class Runner {
 public:
  // Hands f to the receiving thread; false when that thread's queue refuses
  // it (f is then dropped unrun). Called on pool workers.
  using Post = std::function<bool(std::function<void()>)>;

  Runner(ThreadPool& pool, Post post, const Context& parent = Context());
  // A scope of parent: a runner on the parent's pool and post whose context
  // is a child of the parent's, so closing the parent closes it too, and
  // whose work the parent's Wait waits for as well. The scope may outlive
  // the parent (it is then closed).
  explicit Runner(Runner& parent);
  // Close(), then Wait(): work still queued returns at once, work running
  // is waited for, so work may use what the runner's owner owns. (Work
  // whose captures hold the runner's owner may end it on a pool worker.)
  // Deliveries and posts still on their way to the receiving thread are
  // dropped there.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // One started task. Copies share the task; a default Task is no task.
  class Task {
   public:
    Task() = default;
    // Cancels the task's context; its result is not delivered. Any thread,
    // any number of times.
    void Cancel() const;
    // The task was cancelled (by Cancel, the runner or the parent).
    bool Canceled() const;

   private:
    friend class Runner;
    struct State;
    explicit Task(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
  };

  // Starts work(ctx) on the pool and then done(result) on the receiving
  // thread. Once the runner is closed (or the pool refuses) nothing runs
  // and the returned task is already cancelled.
  template <class Work, class Done>
  Task Start(Work work, Done done) {
    using T = std::invoke_result_t<Work&, const Context&>;
    return start([work = std::move(work), done = std::move(done)](const Context& ctx) mutable {
      if constexpr (std::is_void_v<T>) {
        work(ctx);
        return std::function<void()>([done] { done(); });
      } else {
        auto result = std::make_shared<T>(work(ctx));
        return std::function<void()>([done, result] { done(std::move(*result)); });
      }
    });
  }

  // Work without a result to deliver: nothing is posted for it.
  template <class Work>
  Task Start(Work work) {
    return start([work = std::move(work)](const Context& ctx) mutable {
      work(ctx);
      return std::function<void()>();
    });
  }

  // Work a view leaves behind as it goes (a clean-up that needs nothing of
  // it): started under the outermost runner of this one's line, not under
  // this one, so closing or destroying this runner does not stop it, while
  // closing the outermost runner does and the outermost's Wait waits for it.
  // May be called on a closed runner. Nothing is delivered.
  template <class Work>
  Task StartInRoot(Work work) {
    return startIn(Line(std::make_shared<const std::vector<Context>>(1, line_->front())), rootFlight(),
                   [work = std::move(work)](const Context& ctx) mutable {
                     work(ctx);
                     return std::function<void()>();
                   });
  }
  // A new scope of this runner, for one view: its owner destroys it as the
  // view goes (see Runner(Runner&)).
  std::unique_ptr<Runner> Scope() { return std::make_unique<Runner>(*this); }

  // Hands f to the receiving thread, where it runs unless the runner has
  // been closed (or destroyed) by then; f is dropped otherwise. Any thread.
  // False when it was refused at once (closed, the post refused it, or f is
  // empty).
  bool Send(std::function<void()> f) const;
  // Send as a copyable function that holds the runner's context, not the
  // runner: it may be kept and called after the runner has gone, when what
  // it is given is dropped.
  std::function<bool(std::function<void()>)> Sender() const;

  // Cancels every task and refuses new ones; returns at once. Later calls do
  // nothing. Returns no error (the shape of a value closed with its owner).
  Error Close();
  bool Closed() const;

  // Blocks until no work of this runner is queued or running, apart from
  // the work the calling thread is inside of.
  void Wait();
  // Wait, but at most limit (real time): whether the work ended by then. A
  // close that must not hold up its caller for work that ignores the cancel.
  bool WaitFor(std::chrono::nanoseconds limit);

  // The runner's context: done once the runner is closed or its parent is.
  Context Ctx() const { return ctx_; }

 private:
  // job runs on the pool and returns the delivery (empty: none to post).
  Task start(std::function<std::function<void()>(const Context&)> job);

  // The work in flight of one runner; a scope's flight counts in its
  // parent's (up) too.
  struct Flight {
    std::mutex mu;
    std::condition_variable idle;
    std::uint64_t running = 0;  // accepted by the pool, not yet finished
    std::vector<std::thread::id> inside;  // threads inside a task, one entry each
    std::shared_ptr<Flight> up;
  };
  // The contexts from the outermost runner's down to this one's. A parent's
  // cancel reaches its children one after another, so all are asked: once
  // one is done, so is everything beneath it.
  using Line = std::shared_ptr<const std::vector<Context>>;
  static bool Done(const Line& line);
  // Calls f under each flight's lock, from this runner's up to the
  // outermost one's.
  static void eachFlight(const std::shared_ptr<Flight>& from, const std::function<void(Flight&)>& f);
  static bool PostIn(const Post& post, const Line& line, std::function<void()> f);

  // start under the given line (the task's context a child of its last)
  // and flight (counted there and in every flight above it).
  Task startIn(Line line, std::shared_ptr<Flight> flight, std::function<std::function<void()>(const Context&)> job);
  std::shared_ptr<Flight> rootFlight() const;
  ThreadPool& pool_;
  Post post_;
  Context ctx_;
  CancelFunc cancel_;
  Line line_;
  std::shared_ptr<Flight> flight_ = std::make_shared<Flight>();
};

// Runs every function on pool, as many at a time as it has workers, and
// returns once all have run: a fan-out whose caller needs every answer. A
// function no worker has started by the time the caller has submitted them
// all (the pool is busy or has shut down) runs on the calling thread, so it
// may be called from one of the pool's own workers.
void RunAll(ThreadPool& pool, std::vector<std::function<void()>> fs);

}  // namespace base
