// Counting operator new on the calling thread, for tests and benchmarks that
// check a steady path allocates nothing. A program that links this replaces
// the global operator new and delete (malloc and free underneath).
#pragma once

#include <cstddef>
#include <utility>

namespace testkit::newcount {

// Counts from zero the operator new calls the calling thread makes from now.
void Start();
// Stops counting on the calling thread and answers the calls counted since
// Start; 0 when it was not started.
std::size_t Stop();

// The operator new calls f makes on the calling thread.
template <class F>
std::size_t During(F&& f) {
  Start();
  std::forward<F>(f)();
  return Stop();
}

}  // namespace testkit::newcount
