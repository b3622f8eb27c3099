// The side rail's daemon requests on the gateway client: each request for
// a host uses a copy of the local client with that host set, and failures
// the daemon keyed keep their key for the rail's translation.
#pragma once

#include <memory>
#include <string>

#include "internal/gateway/client.h"
#include "internal/gateway/hub.h"
#include "internal/screens/rail/rail.h"

namespace nadro::wire {

std::shared_ptr<screens::rail::Gateway> NewRailGateway(gateway::Client c);
// The hub's event-socket resets; none for no hub.
std::shared_ptr<screens::rail::Hub> NewRailHub(std::shared_ptr<gateway::Hub> h);
// Shows a file of this machine selected in the desktop's file manager:
// ShowItems of org.freedesktop.FileManager1 on the session bus. Fails when
// no file manager answers. Blocks; call it off the UI thread.
base::Error RevealInFileManager(const std::string& path);

}  // namespace nadro::wire
