// The protocol module: the app's own URL schemes. WebKit hands every request
// of such a scheme to the window's handler; the module runs the scheme's
// HTTP handler against it on a background task and streams the answer back
// to WebKit on the main thread. "ruvo" is always served: by its registered
// handler, else by the front end (the "No frontend" page when the app embeds
// none). Relative page URLs resolve under "ruvo://localhost/".
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ruvo/internal/platform/webview.h"

namespace ruvo {

class Window;

// One request of an app scheme as its handler sees it.
struct HTTPRequest {
  base::Context Context;
  std::string Method, URL;
  // The URL's path and query.
  std::string RequestURI;
  // "ruvo:" and the calling window's id.
  std::string RemoteAddr;
  // Canonical names ("Content-Type").
  platform::Header Header;
  // Never null; reads fail past kMaxSchemeBody bytes.
  std::shared_ptr<platform::Body> Body;
  // The "Content-Length" header; -1 when absent.
  int64_t ContentLength = -1;
  // The calling window (a web view's host) and the page's own record.
  std::shared_ptr<ruvo::Window> Window, Page;

  // The first value of a header, "" when absent; the name in any case.
  std::string Get(std::string_view name) const;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual platform::Header& Header() = 0;
  // Only the first call counts.
  virtual void WriteHeader(int status) = 0;
  // Fails once the request ended or an earlier write failed.
  virtual base::Error Write(std::string_view bytes) = 0;
};

using HTTPHandler = std::function<void(ResponseWriter&, HTTPRequest&)>;

// The largest request body a handler reads; a larger Content-Length is
// answered 413 before the handler runs.
inline constexpr size_t kMaxSchemeBody = 16u << 20;
// Responses are buffered up to this size and then stream in such chunks.
inline constexpr size_t kSchemeChunk = 256u << 10;
// Chunks of one response waiting on the main thread at most.
inline constexpr int kSchemeChunksInFlight = 4;

class ProtocolModule {
 public:
  // Registers (or replaces) the handler of a scheme, compared in lower case.
  void Handle(std::string scheme, HTTPHandler handler);
  // Removes a scheme's handler.
  void Remove(std::string_view scheme);
  bool IsHandled(std::string_view scheme) const;
  // The schemes a page's web engine installs: the registered ones in order,
  // then "ruvo" unless registered itself.
  std::vector<std::string> schemes() const;
  // The handler of a scheme: the registered one, the front end for "ruvo",
  // else none.
  HTTPHandler handlerFor(std::string_view scheme) const;
  // Serves one request of the page of window w on w's task runner.
  void serve(const std::shared_ptr<ruvo::Window>& w, platform::SchemeRequest r);

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::pair<std::string, HTTPHandler>> table_;
};

// The process's module.
ProtocolModule& Protocol();

// "ruvo" or a registered scheme.
bool isAppScheme(std::string_view scheme);
// The handler of the "ruvo" scheme.
HTTPHandler frontendHandler();
// The body of the front end's "No frontend" answer.
std::string_view noFrontendPage();

// The development server URL in a build that is not production; else "".
std::string devURL();
// A URL with a scheme unchanged; a relative one against the development
// URL, else under "ruvo://localhost/".
base::Result<std::string> resolveURL(const std::string& url);
// Whether scheme "://" host of the development URL equals origin (any case).
bool isDevOrigin(std::string_view origin);

// The standard HTTP content sniffing of the first 512 bytes.
std::string DetectContentType(std::string_view data);
// The canonical form of a header name: the first letter and each letter
// after a dash upper case, the rest lower case.
std::string canonicalHeaderKey(std::string_view name);

// Adds the cross-origin headers for a trusted Origin; true when it answered
// a preflight (the handler is then not run).
bool allowCORS(ruvo::Window& w, platform::Header& out, const HTTPRequest& r);

}  // namespace ruvo
