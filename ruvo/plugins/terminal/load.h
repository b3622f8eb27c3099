// Loading libghostty-vt once per process from the manifest built into the
// plug-in.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ruvo::plugins::terminal {

// Finds and binds the library on the first call; every later call returns
// the first call's error without trying again.
base::Error Load();

// The native-library manifest built into the plug-in.
std::string_view LibraryManifest();

}  // namespace ruvo::plugins::terminal
