// A small HTTP/1.1 client over TCP and TLS (system trust store, SNI, host
// name check) that reaches servers directly or through an HTTP proxy
// (CONNECT for https) or SOCKS5. One connection per request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url/url.h"

namespace ruvo::netproxy {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A failure of a network operation ("dial", "read", "write", "proxyconnect",
// "lookup"), found with base::As<NetError>.
struct NetError {
  std::string op;
  bool timeout = false;
  bool not_found = false;  // name resolution: no such host
};

// A body that ended before its announced length.
extern const base::Error ErrUnexpectedEOF;

class Body {
 public:
  virtual ~Body() = default;
  // 0 only at the end.
  virtual base::Result<size_t> Read(char* p, size_t n) = 0;
};

struct Response {
  int code = 0;
  std::string status;  // "404 Not Found"
  Headers headers;
  int64_t content_length = -1;
  std::unique_ptr<Body> body;
  std::string url;  // after redirects
  std::string Header(std::string_view name) const;
};

using ProxyFunc =
    std::function<base::Result<std::optional<base::url::URL>>(const base::url::URL& req)>;
// Checks the next URL of a redirect (the count so far given); an error stops.
using RedirectCheck = std::function<base::Error(const base::url::URL& next, int count)>;

// One request of Client::Do.
struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

class Client {
 public:
  explicit Client(ProxyFunc proxy = nullptr) : proxy_(std::move(proxy)) {}
  // A GET that follows up to 10 redirects. Errors read "Get \"url\": ...".
  // The body reads until the context is done.
  base::Result<Response> Get(const base::Context& ctx, const std::string& url,
                             const Headers& headers = {}, RedirectCheck check = nullptr) const;
  // Any method, following up to 10 redirects: 301, 302 and 303 continue as
  // a GET without body (a HEAD stays HEAD), 307 and 308 repeat the request.
  // The credential headers (Authorization, Cookie, Proxy-Authorization) go
  // only to the first request's host and port, and never from https to
  // http. Errors read "Post \"url\": ...".
  base::Result<Response> Do(const base::Context& ctx, Request req, RedirectCheck check = nullptr) const;

 private:
  ProxyFunc proxy_;
};

}  // namespace ruvo::netproxy
