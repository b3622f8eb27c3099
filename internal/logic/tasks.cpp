#include "internal/logic/tasks.h"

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

void TaskGroup::Go(std::function<void()> f) {
  std::list<std::shared_ptr<Task>> finished;
  std::lock_guard lk(s_->mu);
  for (auto it = s_->tasks.begin(); it != s_->tasks.end();) {
    auto next = std::next(it);
    if ((*it)->done) finished.splice(finished.end(), s_->tasks, it);
    it = next;
  }
  auto task = std::make_shared<Task>();
  task->name = base::TaskName(f.target_type());
  s_->tasks.push_back(task);
  // The thread holds its record too: a task left running by WaitWithin
  // outlives the group's lists (its thread object has moved out by then).
  task->t = std::thread([s = s_, task, f = std::move(f)] {
    f();
    std::lock_guard lk(s->mu);
    task->done = true;
    s->ended.notify_all();
  });
  // The finished threads have left their functions; joining them is quick.
  for (auto& t : finished) t->t.join();
}

void TaskGroup::Wait() {
  for (;;) {
    std::list<std::shared_ptr<Task>> all;
    {
      std::lock_guard lk(s_->mu);
      if (s_->tasks.empty()) return;
      all.splice(all.end(), s_->tasks);
    }
    for (auto& t : all) t->t.join();
  }
}

std::vector<std::string> TaskGroup::WaitWithin(std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> stuck;
  for (;;) {
    std::list<std::shared_ptr<Task>> all;
    {
      std::lock_guard lk(s_->mu);
      if (s_->tasks.empty()) return stuck;
      all.splice(all.end(), s_->tasks);
    }
    for (auto& t : all) {
      bool done;
      {
        std::unique_lock lk(s_->mu);
        done = s_->ended.wait_until(lk, deadline, [&] { return t->done; });
      }
      if (done) {
        t->t.join();
      } else {
        stuck.push_back(t->name);
        // Detached, not kept joinable: nobody joins it, and a kept thread
        // that ends before the process does is a thread never joined.
        t->t.detach();
      }
    }
  }
}

}  // namespace nadro::logic
