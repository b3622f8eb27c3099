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

// Runs on the calling thread with the reply's head (an empty body) and its
// body as a byte stream that is valid only during the call: 0 at the end of
// the body; a body cut short fails with "unexpected EOF". What the handler
// returns is the call's result; returning before the end drops the rest of
// the body with the connection.
using ReplyHandler = std::function<base::Error(const HttpResponse& head, const ByteReader& body)>;

// Longest body a client that cannot stream holds for a streamed call.
inline constexpr uint64_t kMaxHeldStreamBody = 64u << 20;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Reads at most max_body bytes of the reply body; the rest is dropped.
  virtual base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& req,
                                        uint64_t max_body) = 0;
  // The request with its reply streamed to the handler as it arrives. A
  // request or head failure is returned (as from Do) without calling the
  // handler. This default serves clients that cannot stream: it reads the
  // whole body through Do and fails beyond kMaxHeldStreamBody.
  virtual base::Error Stream(const base::Context& ctx, const HttpRequest& req, const ReplyHandler& handler);
};

// Consumes a body piece by piece; an error stops the transfer.
using BodySink = std::function<base::Error(std::string_view data)>;

// Streams the reply: head sees the head first (an error there stops before
// the body), then every piece of the body goes to sink as it arrives.
base::Error StreamTo(HttpClient& client, const base::Context& ctx, const HttpRequest& req,
                     const std::function<base::Error(const HttpResponse&)>& head, const BodySink& sink);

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
