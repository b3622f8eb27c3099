// The package's own small HTTP interface, so that only http.cpp includes the
// HTTP library. Requests are synchronous on the calling thread and end when
// the caller's context ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nadro::gateway {

struct Header {
  std::string name;
  std::string value;
};

// A byte stream: fills the buffer and returns the count; 0 at the end.
using ByteReader = std::function<base::Result<size_t>(char* buf, size_t len)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute "http://host:port/path?query"
  std::vector<Header> headers;
  std::string body;
  // When set, the body is streamed from it instead of `body`; its length is
  // sent as Content-Length when known, else the body is chunked.
  ByteReader stream;
  std::optional<uint64_t> stream_length;
};

struct HttpResponse {
  int status = 0;
  std::vector<Header> headers;
  std::string body;  // cut at the reader's limit
  // The length the reply declared (Content-Length), if any.
  std::optional<uint64_t> content_length;

  // The first header of that name (case-insensitive), "" when none.
  std::string Get(std::string_view name) const;
};

// Reads at most max_body bytes of the reply body; the rest is dropped.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& req,
                                        uint64_t max_body) = 0;
};

// Opens a connected stream socket (a file descriptor the transport then owns).
using ConnDialer = std::function<base::Result<int>(const base::Context& ctx)>;

// A transport over TCP (HTTP/1.1, one connection per request). `dial_hook`
// may take over dialing of some addresses ("host:port"): it returns nullopt
// to leave the address to TCP. `proxy_for` names the proxy ("host:port") for
// an address, or "" for none.
struct TransportHooks {
  std::function<std::optional<base::Result<int>>(const base::Context&, const std::string& addr)>
      dial_hook;
  std::function<std::string(const std::string& addr)> proxy_for;
};
std::shared_ptr<HttpClient> NewTransport(TransportHooks hooks);

}  // namespace nadro::gateway
