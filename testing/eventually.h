// Waits for a state that nothing announces (a peer's file, a count in another
// process) by polling it. The deadline only keeps a broken test from hanging:
// it is far beyond what a loaded machine needs.
#pragma once

#include <chrono>
#include <thread>

namespace testkit {

// True once cond() holds; false if it still fails after limit.
template <class Cond>
bool Eventually(Cond&& cond, std::chrono::nanoseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testkit
