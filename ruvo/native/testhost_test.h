// For tests that load real native modules: an ffi host that finds them
// beside the test executable and counts the app as packaged, with no
// resources folder.
#pragma once

#include <string>

#include "ruvo/ffi/library.h"
#include "ruvo/launch.h"

namespace ruvo::native::testutil {

inline ffi::Host ModulesBesideExecutable() {
  return ffi::Host{
      .resources = []() -> base::Result<std::string> { return base::Error::New("no resources"); },
      .executable = [] { return launchRecord().exePath; },
      .workingDir = [] { return std::string(); },
      .packaged = [] { return true; },
  };
}

}  // namespace ruvo::native::testutil
