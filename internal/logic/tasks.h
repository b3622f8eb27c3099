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

// Runs each function on a thread of its own; finished threads are joined on
// the next Go, the rest when the group is destroyed (or on Wait).
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void Go(std::function<void()> f);
  // Joins every task started so far, and those they start meanwhile. Must
  // not be called from one of the group's tasks.
  void Wait();
  // Wait, but at most `limit` in all. Returns the names of the tasks still
  // running then (the demangled type of the function given to Go), or
  // nothing when all ended. Those tasks leave the group: their threads are
  // detached and finish on their own (or end with the process).
  std::vector<std::string> WaitWithin(std::chrono::nanoseconds limit);

 private:
  struct Task {
    std::thread t;
    std::string name;
    bool done = false;  // under State::mu
  };
  // Shared with the running threads, so a thread left running touches
  // nothing of a group that has gone.
  struct State {
    std::mutex mu;
    std::condition_variable ended;
    std::list<std::shared_ptr<Task>> tasks;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace nadro::logic
