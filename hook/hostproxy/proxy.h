// The reverse proxy of a host bridge: a request rewritten for the remote
// daemon travels over a pooled `ssh -W` connection; the reply is streamed
// back write by write, and an upgrade is relayed in both directions.
#pragma once

#include <chrono>
#include <string>

#include "hook/hostproxy/http.h"
#include "hook/hostproxy/registry.h"

namespace hook::hostproxy {

// Sends r (with its path replaced by `path`) to the bridge's daemon and
// streams the reply to w; failures answer 502 with bridgeFailureDetail.
void proxyRequest(hostBridge& b, ResponseWriter& w, Request& r, const std::string& path);

// The detail of a failed proxied request: the ssh error line, else for an
// end of stream the note that nothing answered on the daemon address.
std::string bridgeFailureDetail(const base::Error& err, const std::string& lastError, const std::string& gateway);

// Payload of failures that are an end of stream.
struct EndOfStream {};

struct SimpleReply {
  int status = 0;
  std::string body;
};
// One GET through the bridge's pooled transport, reading at most max bytes
// of a reply that must come whole within the limit.
base::Result<SimpleReply> getThrough(hostBridge& b, const base::Context& ctx, const std::string& target,
                                     size_t max, std::chrono::milliseconds limit);
// The same with another method and no body.
base::Result<SimpleReply> requestThrough(hostBridge& b, const base::Context& ctx, const std::string& method,
                                         const std::string& target, size_t max, std::chrono::milliseconds limit);

}  // namespace hook::hostproxy
