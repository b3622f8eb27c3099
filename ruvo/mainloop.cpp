/*
 * Runs queued functions on the main thread in posting order and holds the process's single queue
 * and back end. post adds work under the mutex and signals the back end, drain takes it out again,
 * and onMain blocks its caller on a one-value channel until the posted function has finished.
 * Functions and back-end calls run outside the lock, so they may post more work. shutdown closes
 * the queue for good.
 */
#include "ruvo/mainloop.h"

#include <cstdio>
#include <cstdlib>

#include "base/scope_exit.h"

namespace ruvo {

MainLoop::MainLoop(std::function<platform::Backend&()> backend) : backend_(std::move(backend)) {}

bool MainLoop::post(std::function<void()> f) {
  bool wasEmpty;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(f));
  }
  if (wasEmpty) backend().Signal();
  return true;
}

void MainLoop::drain() {
  for (;;) {
    std::function<void()> f;
    bool more;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      f = std::move(queue_.front());
      queue_.pop_front();
      more = !queue_.empty();
    }
    // A function may run an event loop of its own (a modal dialog); the
    // signal lets that loop keep draining.
    if (more) backend().Signal();
    f();
  }
}

bool MainLoop::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

void MainLoop::shutdown() {
  for (;;) {
    drain();
    // Another thread may post after drain returns. Testing for empty under the same lock that sets
    // the flag means no accepted function is left behind.
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      stopped_ = true;
      return;
    }
  }
}

bool MainLoop::isMainThread() { return backend().IsMainThread(); }

void MainLoop::onMain(std::function<void()> f) {
  if (isMainThread()) {
    f();
    return;
  }
  // Shared ownership matters: the caller can wake and return while put is still notifying, and the
  // queued function's copy keeps the channel alive until then.
  auto done = std::make_shared<ResultChan<bool>>();
  bool accepted = post([done, f = std::move(f)] {
    // Releases the waiting caller when f returns or throws.
    base::ScopeExit release([&done] { done->put(true); });
    f();
  });
  if (!accepted) return;
  done->take();
}

// ---- process-wide ----

namespace {

struct BackendHolder {
  std::mutex mu;
  BackendFactory factory;
  std::once_flag once;
  std::unique_ptr<platform::Backend> backend;
};

BackendHolder& holder() {
  static BackendHolder* h = new BackendHolder;  // lives until the process ends
  return *h;
}

}  // namespace

void setBackendFactory(BackendFactory f) {
  BackendHolder& h = holder();
  std::lock_guard lock(h.mu);
  h.factory = std::move(f);
}

platform::Backend& backend() {
  BackendHolder& h = holder();
  std::call_once(h.once, [&h] {
    BackendFactory f;
    {
      std::lock_guard lock(h.mu);
      // Copied out so that the factory runs without holding the mutex.
      f = h.factory;
    }
    if (f) h.backend = f();
    if (!h.backend) {
      std::fputs("ruvo: no platform back end is linked into this program\n", stderr);
      std::abort();
    }
  });
  return *h.backend;
}

MainLoop& mainLoop() {
  static MainLoop* loop = new MainLoop([]() -> platform::Backend& { return backend(); });
  return *loop;
}

}  // namespace ruvo
