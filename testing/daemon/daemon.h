// A loopback stand-in for the host daemon: a real HTTP/1.1 server on
// 127.0.0.1 (ephemeral port) whose endpoints are scripted per path and which
// records every request it reads. Requests under "/hosts/<escaped host>/..."
// reach the same handlers with Request::host set, as the desktop bridge
// routes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit::daemon {

struct Request {
  std::string method;
  std::string target;  // raw request target, byte for byte
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  // Derived: the host of a "/hosts/<host>" prefix (unescaped; empty without
  // one), whether there was such a prefix, the escaped prefix itself, and the
  // endpoint path (raw, after the prefix) and raw query.
  bool bridged = false;
  std::string host;
  std::string raw_host;
  std::string path;
  std::string raw_query;

  // The first header of that name (case-insensitive), "" when none.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The first value of a query key (unescaped), "" when none.
  std::string Query(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Held this long (real time) before replying; Stop() cuts it short.
  std::chrono::milliseconds delay{0};
  // Held until a Daemon::Release() made after the request was recorded
  // (or Stop()) before replying.
  bool hold = false;
  // Close the connection without any reply.
  bool drop = false;
  // A HEAD reply without Content-Length.
  bool head_no_length = false;
  // Serve `body` as a file: a "Range: bytes=a-b" request gets 206 with the
  // slice and Content-Range; HEAD gets the length.
  bool ranges = false;
  // The body is sent without a length, ended by closing the connection.
  bool close_delimited = false;
  // With close_delimited: after the body, these bytes again every `every`
  // (real time) until Stop() or a failed write, as a live stream goes on.
  std::string repeat;
  std::chrono::milliseconds every{100};
  // When set, the full Content-Length is announced but only this many body
  // bytes are sent before the connection closes.
  int64_t cut_after = -1;
  // Close with a reset (RST) after whatever cut_after lets through (with
  // cut_after unset: before any reply).
  bool reset = false;
  // A broken reply, in place of the usual framing of status and body.
  enum class Fault {
    kNone,
    // The head (with the body's full Content-Length) and nothing more; the
    // connection stays open until a Release() made after the request was
    // recorded (or Stop()), then closes.
    kStallAfterHead,
    // The full Content-Length announced, half the body sent, then closed.
    kShortBody,
    // A header line of 1 MiB before the usual head and body.
    kHugeHeaderLine,
    // A chunked body whose first chunk size is not hexadecimal.
    kBadChunk,
  };
  Fault fault = Fault::kNone;

  static Reply Json(int status, std::string body);
  // {"error": message} with the status.
  static Reply Error(int status, std::string_view message);
  static Reply Text(int status, std::string body, std::string content_type = "text/plain");
  static Reply Hold();
  static Reply Drop();
  // A 200 JSON reply with the body, broken by the fault.
  static Reply Faulty(Fault f, std::string body = R"({"ok":true})");
};

using Handler = std::function<Reply(const Request&)>;

// A WebSocket endpoint (ws.h): gets the upgrade request, recorded like any
// request, on the connection's own thread.
class WsPeer;
using WsHandler = std::function<void(WsPeer&)>;

class Daemon {
 public:
  // Serves the default endpoints (see daemon.cpp) until scripted otherwise.
  Daemon();
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string addr() const;

  // Replaces the handler of an endpoint path (method-independent). A path
  // ending in "/" also serves every path under it without a handler of its
  // own (the longest such path wins).
  void Handle(std::string path, Handler h);
  // Every request to the path gets this reply.
  void Script(std::string path, Reply r);
  // The replies in turn; the last one repeats.
  void ScriptSequence(std::string path, std::vector<Reply> replies);
  // Serves upgrade requests to the path as WebSockets (ws.h); other
  // requests to it still go to the HTTP handler.
  void HandleWS(std::string path, WsHandler h);
  // Lets every reply held so far go (requests recorded before this call).
  void Release();
  // Reads the body of every later request to the path slowly: one read of
  // at most 64 KiB, then this pause (real time), until the body is complete.
  // A zero pause reads at full speed again.
  void ReadSlowly(std::string path, std::chrono::milliseconds pause);
  // How many requests ReadSlowly reads now: their head has arrived, their
  // body not yet in full.
  int ReadingSlowly() const;

  // Serves one connection over an already connected stream socket (the
  // other end of a socket pair, for in-process dialing). Takes the fd.
  void ServeFd(int fd);

  // Every request read so far, in order of arrival.
  std::vector<Request> Requests() const;
  // Those to one endpoint path.
  std::vector<Request> Requests(std::string_view path) const;
  // Requests whose connection closed after the head but before the body was
  // complete, in order; body holds what arrived. They are not in Requests().
  std::vector<Request> Unfinished() const;
  void ClearRequests();
  // Connections accepted so far (TCP and in-process).
  int Connections() const;

  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace testkit::daemon
