/*
 * Gives the process's main loop a recording back end and lets a test run the loop's queue by hand.
 */
#include "testing/platform/mainloop.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ruvo/mainloop.h"

namespace testkit::platform {

RecordingBackend& MainLoopBackend() {
  static RecordingBackend* be = [] {
    // The factory must be set before the first ruvo::backend() call; a back end of another type
    // makes the cast null.
    ruvo::setBackendFactory([] { return std::make_unique<RecordingBackend>(); });
    return dynamic_cast<RecordingBackend*>(&ruvo::backend());
  }();
  if (!be) {
    std::fputs("testkit: the main loop already has a back end other than the recording one\n", stderr);
    std::abort();
  }
  return *be;
}

bool DrainMainLoopUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  MainLoopBackend();
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    ruvo::mainLoop().drain();
    // Tested before the deadline, so a zero limit still gets one try.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace testkit::platform
