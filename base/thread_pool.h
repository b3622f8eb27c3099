// A fixed set of worker threads for one-off tasks, joined when the pool
// shuts down.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace base {

// Tasks submitted from any thread run on one of `threads` workers, started
// in submission order (several at a time, so not finished in order). Tasks
// must not throw (an escaping exception ends the program).
//
// Shutdown (and the destructor) stops accepting tasks, lets the workers run
// every task already accepted, and joins them. A task submitted once
// shutdown has begun is refused: Submit returns false and the task is
// destroyed unrun.
class ThreadPool {
 public:
  // threads == 0 is taken as 1.
  explicit ThreadPool(std::size_t threads);
  // Shutdown(). Must not run on one of the pool's own workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues f; false (f dropped) once shutdown has begun. The task is known
  // by kind (by default the type of f's target, which names the function
  // that made it) where a shutdown reports it.
  bool Submit(std::function<void()> f);
  bool Submit(std::function<void()> f, const std::type_info& kind);

  // Blocks until the pool is idle: every accepted task has finished,
  // including tasks accepted during the wait (tasks that submit tasks). On
  // a worker (inside a task) it cannot wait for itself and returns false at
  // once; otherwise true.
  bool Wait();

  // Refuses further tasks, runs the accepted ones and joins the workers.
  // From a worker it only refuses further tasks (the destructor joins).
  // Later calls return at once.
  void Shutdown();

  // Shutdown, but waits at most `limit` for the accepted tasks. Returns the
  // names (TaskName) of the tasks still running then, or nothing when all
  // ended and the workers were joined. Tasks that never started are dropped
  // unrun; the workers of running tasks are left to the process's end
  // (KeepUntilExit) and end themselves once their task returns. Must not run
  // on one of the pool's own workers.
  std::vector<std::string> ShutdownWithin(std::chrono::nanoseconds limit);

  std::size_t Threads() const { return workers_.size(); }

  // True on one of this pool's workers.
  bool OnWorker() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
  std::vector<std::jthread> workers_;
};

// Lets t run on, never joined, until it ends or the process does: for a
// thread that cannot be joined because the process is ending on it (a
// callback that exits, joining itself would deadlock) or because nobody is
// left to join it. It is detached, so its stack goes when it ends; a
// joinable thread that ended would hold it until the process's end.
void KeepUntilExit(std::thread t);
void KeepUntilExit(std::jthread t);

// A readable name for a task of the given kind: the demangled type, such as
// "ns::Owner::method()::{lambda()#1}".
std::string TaskName(const std::type_info& kind);

// How long the process's exit waits, in all, for the background pool's tasks
// and a real-clock callback under way before it leaves without them.
inline constexpr std::chrono::seconds kExitWait{2};
// Time left of that wait: the first call during exit starts it.
std::chrono::nanoseconds ExitWaitLeft();

// The process's pool for short background tasks (checks, fetches) that must
// not hold up their caller: a few workers. At exit it waits kExitWait for the
// tasks under way, then leaves, naming on stderr each task that did not end.
ThreadPool& BackgroundPool();

}  // namespace base
