// The health of an event socket, as the hub reports it.
#pragma once

#include "internal/logic/health.h"

namespace nadro::gateway {

using logic::HealthText;
using logic::SocketHealth;

}  // namespace nadro::gateway
