// Host administration requests: servers, port forwards, daemon restart.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hook/gatewayapi/gatewayapi.h"
#include "internal/gateway/client.h"

namespace nadro::gateway {

base::Error KillServer(const Client& c, const base::Context& ctx, int64_t pid, int64_t port);
// Forwards ports of the host: over its route when it has one, else through
// the local gateway. Notifies the forward listeners on success.
base::Error ForwardPorts(const Client& c, const base::Context& ctx, const std::string& host,
                         const std::vector<int>& ports);
base::Result<std::vector<hook::gatewayapi::HostForward>> Forwards(const Client& c, const base::Context& ctx);
base::Error StopForward(const Client& c, const base::Context& ctx, const hook::gatewayapi::HostForward& f);
base::Error RestartHook(const Client& c, const base::Context& ctx);

// Registers a listener of forward changes; returns its remover.
std::function<void()> SubscribeForwardsChanged(std::function<void()> f);
void notifyForwardsChanged();

}  // namespace nadro::gateway
