// A daemon's integration statuses as the rows the screens list.
#pragma once

#include <vector>

#include "hook/gatewayapi/requests.h"
#include "internal/logic/integrations.h"

namespace nadro::wire {

// The integration rows of a daemon's answer, in its order.
std::vector<logic::IntegrationRow> IntegrationRows(std::vector<hook::gatewayapi::IntegrationStatus> list);

}  // namespace nadro::wire
