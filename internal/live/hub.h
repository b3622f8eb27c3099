// The event hub as the live store uses it: the gateway's hub, or in tests a
// scripted hub in its place. Deliveries never come under a lock of the store.
#pragma once

#include <functional>
#include <memory>

#include "internal/gateway/hub.h"

namespace nadro::live {

using Hub = gateway::EventHub;

// The hub's own records: health, trees, servers and usage reports.
using gateway::EventsTarget;
using HubHealth = gateway::SocketHealth;
using ServersMessage = gateway::ServersMessage;
using HubUsageReport = gateway::UsageReport;

using Cancel = Hub::Cancel;

}  // namespace nadro::live
