// What the reverse proxies share (the host bridge here and the desktop's
// local front): the header rules for passing a request and its reply on,
// the request text sent upstream, and the two-way copy after an upgrade.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hook/hostproxy/http.h"

namespace hook::hostproxy {

// The comma-separated tokens of every value of the named header, trimmed of
// spaces and tabs; empty tokens are left out.
std::vector<std::string> HeaderTokens(const Headers& h, std::string_view name);
// The protocol a request or reply upgrades to (its Upgrade header when
// Connection names "upgrade"), "" when none.
std::string UpgradeType(const Headers& h);
// Removes the headers that Connection names and the fixed hop-by-hop ones.
void RemoveHopByHop(Headers& h);
// Readies a client's request headers for the next hop: hop-by-hop headers
// go, forwarding headers (Forwarded, X-Forwarded-*) go and none are added,
// and an upgrade the client asked for is asked for again. Returns that
// protocol, "" when none.
std::string ForwardRequestHeaders(Headers& h);
// Readies the headers of a 101 reply for the client, or says why the switch
// is refused: the reply must switch to the protocol asked for (`upgrade`,
// "" when none was).
base::Error ForwardSwitchHeaders(Headers& reply, const std::string& upgrade);
// The request as sent upstream: request line, Host, the headers but Host and
// Content-Length, a Content-Length for a body (always for POST, PUT and
// PATCH), and the body.
std::string RequestText(const std::string& method, const std::string& target, const std::string& host,
                        const Headers& h, const std::string& body);
// Whether sending the request again is harmless.
bool IdempotentMethod(std::string_view method);
// Copies between an upgraded client connection and the upstream one, both
// ways, until both directions end; each side's bytes that were read already
// go first. Closes the client fd, not the upstream one.
void RelayUpgraded(int client, std::string fromClient, int upstream, std::string fromUpstream);

}  // namespace hook::hostproxy
