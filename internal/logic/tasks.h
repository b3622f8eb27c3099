// A one-shot completion signal and a group of background tasks that its
// owner joins when it goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nadro::logic {

// Fired once; waiters are released then and later waits return at once.
class Signal {
 public:
  void Fire();
  bool Fired() const;
  void Wait() const;
  // Whether it fired within the timeout (real time).
  bool WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};
using SignalPtr = std::shared_ptr<Signal>;
// A signal that has already fired.
SignalPtr FiredSignal();

// Runs each function on a thread of its own. A thread is joined as soon as
// its task ends (by a thread the process keeps for that), so none is left
// ended but unjoined while its group waits for others or is never used
// again; Wait and the destructor wait for those joins.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void Go(std::function<void()> f);
  // Waits until every task started so far, and those they start meanwhile,
  // has ended and its thread is joined. Must not be called from one of the
  // group's tasks.
  void Wait();
  // Wait, but at most `limit` in all. Returns the names of the tasks still
  // running then (the demangled type of the function given to Go), or
  // nothing when all ended. Those tasks leave the group: their threads are
  // detached and finish on their own (or end with the process).
  std::vector<std::string> WaitWithin(std::chrono::nanoseconds limit);

  // For tests: the group's tasks whose function is still running, and those
  // whose function returned but whose thread is not joined yet.
  size_t running() const;
  size_t unjoined() const;

 private:
  struct Task {
    std::thread t;  // moved out to be joined when the task ends
    std::string name;
    bool done = false;    // the function returned; under State::mu
    bool joined = false;  // and its thread was joined; under State::mu
  };
  // Shared with the running threads, so a thread left running touches
  // nothing of a group that has gone.
  struct State {
    std::mutex mu;
    std::condition_variable ended;  // a task ended or its thread was joined
    std::list<std::shared_ptr<Task>> tasks;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace nadro::logic
