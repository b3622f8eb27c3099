// A queue of functions run one at a time, in submission order, on the
// queue's own worker thread.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace base {

// Functions submitted from any thread run one after another on one worker
// thread the queue owns, in the order Submit accepted them; never on the
// submitter's thread, so never under a lock the submitter holds. A running
// function may submit more: they queue behind everything already queued.
// Functions must not throw (an escaping exception ends the program).
//
// Close stops accepting work and lets the worker run what is already queued
// (it drains; nothing is dropped), then ends the worker.
class SerialQueue {
 public:
  SerialQueue();
  // Closes and waits for the worker to drain the queue. Destroying the queue
  // from one of its own functions does not wait (the worker finishes the
  // queue after that function returns).
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues f. False (f dropped unrun) once Close has been called, including
  // from a function running during the drain.
  bool Submit(std::function<void()> f);

  // Blocks until every function accepted before this call has run. On the
  // worker thread itself it cannot wait (the caller is one of those
  // functions) and returns false at once; otherwise true.
  bool Flush();

  // Stops accepting functions and waits until the queued ones have run.
  // From the worker thread it only stops accepting (no wait).
  void Close();

  // True on the queue's worker thread (inside a submitted function).
  bool OnQueueThread() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
  std::thread worker_;
};

}  // namespace base
