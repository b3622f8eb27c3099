// A queue of functions run one at a time, in submission order: on the
// queue's own worker thread, or (the inline kind) on whichever submitting
// thread found the queue idle.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace base {

// Functions submitted from any thread run one after another, in the order
// Submit accepted them. A running function may submit more: they queue
// behind everything already queued. Functions must not throw (an escaping
// exception ends the program).
//
// Drain::kOwnThread (the default): the queue owns one worker thread and runs
// every function there; never on the submitter's thread, so never under a
// lock the submitter holds.
//
// Drain::kInline: no thread of its own. A Submit that finds the queue idle
// runs the queue on the submitting thread (including functions other threads
// add meanwhile) before it returns; a Submit that finds it draining elsewhere
// only queues. Callers submit after releasing their locks.
//
// Close stops accepting work and lets what is already queued run (it drains;
// nothing is dropped).
class SerialQueue {
 public:
  enum class Drain { kOwnThread, kInline };

  explicit SerialQueue(Drain drain = Drain::kOwnThread);
  // Closes and waits for the queue to drain. Destroying the queue from one
  // of its own functions does not wait (the draining thread finishes the
  // queue after that function returns, then hands itself to BackgroundPool()
  // to be joined).
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues f. False (f dropped unrun) once Close has been called, including
  // from a function running during the drain.
  bool Submit(std::function<void()> f);

  // Queues the functions together (no other submission lands between them),
  // in order. An empty list only drains (inline kind). False (all dropped)
  // once Close has been called.
  bool SubmitAll(std::vector<std::function<void()>> fs);

  // Blocks until every function accepted before this call has run. On the
  // draining thread itself it cannot wait (the caller is one of those
  // functions) and returns false at once; otherwise true.
  bool Flush();

  // Stops accepting functions and waits until the queued ones have run.
  // From the draining thread it only stops accepting (no wait).
  void Close();

  // True on the thread running the queue's functions, inside one of them.
  bool OnQueueThread() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
  std::thread worker_;
};

}  // namespace base
