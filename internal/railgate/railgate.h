// The side rail's daemon requests on the gateway client: each request for
// a host uses a copy of the local client with that host set, and failures
// the daemon keyed keep their key for the rail's translation.
#pragma once

#include <memory>

#include "internal/gateway/client.h"
#include "internal/gateway/hub.h"
#include "internal/screens/rail/rail.h"

namespace nadro::railgate {

std::shared_ptr<screens::rail::Gateway> NewGateway(gateway::Client c);
// The hub's event-socket resets; none for no hub.
std::shared_ptr<screens::rail::Hub> NewHub(std::shared_ptr<gateway::Hub> h);
// The error with its gateway key and parameters as the rail reads them.
base::Error keyed(const base::Error& err);

}  // namespace nadro::railgate
