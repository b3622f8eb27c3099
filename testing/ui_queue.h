// The UI thread of a test: work the code under test posts through its update
// function waits here until the test runs it, so a test decides when results
// are handed back and sees them applied on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace testkit {

class UiQueue {
 public:
  using Post = std::function<void(std::function<void()>)>;

  UiQueue() = default;
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;
  // Drops what is waiting; later posts are dropped as they come.
  ~UiQueue();

  // The function to hand to the code as its update (post-to-UI) function.
  // An empty function is a redraw request: counted at once, nothing to run.
  // It stays safe to call after the queue is gone: background work of the
  // code under test may still finish and post after the test has ended.
  Post Update();

  // Runs posted work, one item at a time, until cond holds; false when it
  // still fails after the limit. cond is also checked every few
  // milliseconds, since it may turn true on another thread.
  bool RunUntil(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Runs what is posted now, and what that posts.
  void Drain();
  // Wakes a RunUntil whose condition changed off the queue.
  void Poke() { Update()(nullptr); }
  // Drops what is waiting (work posted for an object the test replaced).
  void Clear();

  // Posted functions run so far, redraw requests made, functions waiting.
  int Ran() const;
  int Redraws() const;
  std::size_t Pending() const;

 private:
  // Runs the next item, waiting up to `wait` for one; false when none came.
  bool runOne(std::chrono::milliseconds wait);

  // Shared with the update functions handed out.
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> q;
    int ran = 0, redraws = 0;
    bool gone = false;
  };
  std::shared_ptr<state> s_ = std::make_shared<state>();
};

}  // namespace testkit
