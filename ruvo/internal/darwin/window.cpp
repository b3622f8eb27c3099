#include "ruvo/internal/darwin/window.h"

#include "ruvo/internal/darwin/app.h"

namespace ruvo::darwin {

std::map<uintptr_t, printJob>& printJobs() {
  static std::map<uintptr_t, printJob> jobs;
  return jobs;
}

// Popovers and system-drawn backings belong to the window-level back end's
// records; until those exist a window has nothing to refresh.
void Backend::refreshSystemBackings() {}

}  // namespace ruvo::darwin
