// The bridge's own small HTTP server layer: requests read from a connected
// socket, a response writer that sends every write at once (no buffering),
// and the hand-over of the raw connection after an upgrade. Only http.cpp
// and proxy.cpp include the HTTP library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace hook::hostproxy {

// Header fields in order; names compared without regard to case.
struct Headers {
  std::vector<std::pair<std::string, std::string>> fields;
  // The first value, "" when none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
};

struct Request {
  std::string method;
  std::string target;     // the request target as sent
  std::string path;       // decoded path of the target
  std::string raw_path;   // the path as sent
  std::string raw_query;  // without "?"
  Headers header;
  std::string body;
  base::Context ctx;  // done when the connection ends
  // The first value of a query key, and whether it is present.
  std::pair<std::string, bool> Query(std::string_view key) const;
};

// An upgraded connection handed over by the response writer: the socket
// and the bytes the client sent that were read already.
struct Hijacked {
  int fd = -1;  // owned by the taker
  std::string buffered;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // Sends the status line and headers. A body without Content-Length is
  // sent chunked (or, after 101, nothing is framed).
  virtual void WriteHeader(int status) = 0;
  // Sends the bytes at once; an error once the client has gone.
  virtual base::Error Write(std::string_view data) = 0;
  // Whether the status line has gone out.
  virtual bool Wrote() const = 0;
  // Takes the connection (after WriteHeader(101) or instead of a reply).
  virtual base::Result<Hijacked> Hijack() = 0;
  // Ends the connection without finishing the reply, so that a body cut
  // short never looks complete to the client.
  virtual void Abort() = 0;
  // The client connection to watch for the client going away while a reply
  // streams; -1 when there is none.
  virtual int PeerFd() const { return -1; }
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Serves HTTP/1.1 requests on a connected stream socket until the client
// closes it or a handler takes it over. Takes the fd; blocks. With a header
// time-out, a request's header must arrive within it (counted from the
// connection's start, and for later requests from their first byte), else
// the connection is closed.
void ServeConn(int fd, const Handler& h, std::chrono::milliseconds headerTimeout = std::chrono::milliseconds(0));

// Sets Content-Type application/json, the status, and the value's JSON
// text followed by a newline; a failed write is ignored.
void writeJSON(ResponseWriter& w, int status, std::string_view json);
// {"error": message} with the status.
void writeError(ResponseWriter& w, int status, std::string_view message);

}  // namespace hook::hostproxy
