// The process's main loop over the in-memory back end, for tests of code
// that posts to it when it was given no update function of its own.
#pragma once

#include <chrono>
#include <functional>

#include "testing/platform/recording.h"

namespace testkit::platform {

// Makes the in-memory back end the process's (once; a back end made before
// stays) and returns it. Its signals count the main loop's posts that found
// the queue empty.
RecordingBackend& MainLoopBackend();

// Runs the process's main-loop queue on the calling thread until cond holds;
// false when it still fails after the limit.
bool DrainMainLoopUntil(const std::function<bool()>& cond,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace testkit::platform
