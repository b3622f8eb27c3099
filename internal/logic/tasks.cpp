#include "internal/logic/tasks.h"

#include <algorithm>
#include <deque>

#include "base/thread_pool.h"

namespace nadro::logic {

void Signal::Fire() {
  std::lock_guard lk(mu_);
  fired_ = true;
  cv_.notify_all();
}

bool Signal::Fired() const {
  std::lock_guard lk(mu_);
  return fired_;
}

void Signal::Wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return fired_; });
}

bool Signal::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return fired_; });
}

SignalPtr FiredSignal() {
  auto s = std::make_shared<Signal>();
  s->Fire();
  return s;
}

namespace {

// Joins the threads of ended tasks. A thread cannot join itself, and one
// left for its group's next call stays ended but unjoined for as long as
// the group is idle or waits for another task: a process that ends then
// (the immediate exit of a second quit signal) ends with a thread never
// joined. One for the process, started with the first ended task and never
// destroyed; it only waits between joins, so it never holds up the exit.
class Reaper {
 public:
  static Reaper& Get() {
    static Reaper* r = new Reaper();
    return *r;
  }
  // Joins t (whose function has returned), then calls joined.
  void Add(std::thread t, std::function<void()> joined) {
    std::lock_guard lk(mu_);
    queue_.push_back({std::move(t), std::move(joined)});
    cv_.notify_one();
  }

 private:
  struct Job {
    std::thread t;
    std::function<void()> joined;
  };
  Reaper() : thread_([this] { run(); }) {}
  [[noreturn]] void run() {
    for (;;) {
      Job j;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !queue_.empty(); });
        j = std::move(queue_.front());
        queue_.pop_front();
      }
      j.t.join();
      j.joined();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::thread thread_;  // last: it runs on the members above
};

}  // namespace

void TaskGroup::Go(std::function<void()> f) {
  std::lock_guard lk(s_->mu);
  s_->tasks.remove_if([](const std::shared_ptr<Task>& t) { return t->joined; });
  auto task = std::make_shared<Task>();
  task->name = base::TaskName(f.target_type());
  // The thread holds its record too: a task left running by WaitWithin
  // outlives the group's list. It reads its thread object under the lock,
  // which is held here until the object is assigned.
  task->t = std::thread([s = s_, task, f = std::move(f)]() mutable {
    f();
    f = nullptr;  // what it holds goes before anyone hears of the end
    std::lock_guard lk(s->mu);
    task->done = true;
    if (task->t.joinable()) {
      Reaper::Get().Add(std::move(task->t), [s, task] {
        std::lock_guard lk(s->mu);
        task->joined = true;
        s->ended.notify_all();
      });
    } else {
      task->joined = true;  // detached by WaitWithin: nothing to join
    }
    s->ended.notify_all();
  });
  s_->tasks.push_back(std::move(task));
}

void TaskGroup::Wait() {
  std::unique_lock lk(s_->mu);
  s_->ended.wait(lk, [&] {
    return std::all_of(s_->tasks.begin(), s_->tasks.end(), [](const std::shared_ptr<Task>& t) { return t->joined; });
  });
  s_->tasks.clear();
}

std::vector<std::string> TaskGroup::WaitWithin(std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lk(s_->mu);
  s_->ended.wait_until(lk, deadline, [&] {
    return std::all_of(s_->tasks.begin(), s_->tasks.end(), [](const std::shared_ptr<Task>& t) { return t->joined; });
  });
  std::vector<std::string> stuck;
  for (const std::shared_ptr<Task>& t : s_->tasks) {
    // An ended task's thread is being joined already.
    if (t->done) continue;
    stuck.push_back(t->name);
    // Detached, not kept joinable: nobody joins it, and a kept thread that
    // ends before the process does is a thread never joined.
    t->t.detach();
  }
  s_->tasks.clear();
  return stuck;
}

size_t TaskGroup::running() const {
  std::lock_guard lk(s_->mu);
  return std::count_if(s_->tasks.begin(), s_->tasks.end(), [](const std::shared_ptr<Task>& t) { return !t->done; });
}

size_t TaskGroup::unjoined() const {
  std::lock_guard lk(s_->mu);
  return std::count_if(s_->tasks.begin(), s_->tasks.end(),
                       [](const std::shared_ptr<Task>& t) { return t->done && !t->joined; });
}

}  // namespace nadro::logic
