// The program's multiplexer driver registry.
#pragma once

#include <memory>

#include "hook/mux/mux.h"

namespace hook::mux::drivers {

// tuios (200), tern (500), vez (500) and hc (450), registered in that order.
std::shared_ptr<Registry> New();

}  // namespace hook::mux::drivers
