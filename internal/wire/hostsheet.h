// The daemon sheet's and the outdated-daemon advice's view of a host daemon,
// served by the gateway client. Screens never see the gateway; the app
// hands them these.
#pragma once

#include <memory>

#include "internal/gateway/client.h"
#include "internal/gateway/socket.h"
#include "internal/screens/hostsheet/outdated.h"
#include "internal/screens/hostsheet/sheet.h"

namespace nadro::wire {

// The daemon of the client's host. dial opens the doctor refresh's socket;
// empty: the gateway's own WebSocket dialer.
std::shared_ptr<screens::hostsheet::Daemon> NewHostDaemon(gateway::Client c, gateway::Dialer dial = nullptr);
std::shared_ptr<screens::hostsheet::HostClient> NewHostClient(gateway::Client c);

}  // namespace nadro::wire
