#include "internal/logic/tasks.h"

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
  std::list<Task> finished;
  std::lock_guard lk(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  auto& task = tasks_.emplace_back();
  task.t = std::thread([this, &task, f = std::move(f)] {
    f();
    std::lock_guard lk(mu_);
    task.done = true;
  });
  // The finished threads have left their functions; joining them is quick.
  for (auto& t : finished) t.t.join();
}

void TaskGroup::Wait() {
  for (;;) {
    std::list<Task> all;
    {
      std::lock_guard lk(mu_);
      if (tasks_.empty()) return;
      all.splice(all.end(), tasks_);
    }
    for (auto& t : all) t.t.join();
  }
}

}  // namespace nadro::logic
