// The package's own small WebSocket client interface, so that only
// wsconn.cpp includes the WebSocket library. Connections run their network
// work on a shared I/O service with a fixed number of threads, one
// connection's work at a time; the calls below may come from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace nadro::gateway {

// Incoming messages longer than this are refused: the connection fails with
// close status 1009 (message too big) instead of growing without bound.
inline constexpr uint64_t kMaxWsMessage = 64ull << 20;

// The HTTP reply of a refused upgrade (status other than 101).
struct WsRefusal {
  int status = 0;
  std::string body;  // at most 64 KiB of it
};

struct WsMessage {
  bool text = true;
  std::string data;
};

class WsConn {
 public:
  virtual ~WsConn() = default;

  // Reads the next whole message. Blocks; ends with ctx (the connection is
  // then torn down). One reader at a time.
  virtual base::Result<WsMessage> Read(const base::Context& ctx) = 0;

  // Instead of Read: calls `each` with every message as it arrives, then
  // once with the error that ends the reads, on the I/O service, one call
  // at a time, in order. Reading ahead goes on while a call runs, up to
  // the same limit as Read's. A call should not block for long (it holds
  // one of the service's few threads). At most once per connection.
  virtual void ReadEach(std::function<void(base::Result<WsMessage>)> each) = 0;

  // Queues one whole message and returns at once; done (may be empty) gets
  // the write's outcome on the connection's task. Messages go out in order.
  virtual void WriteAsync(std::string data, bool text, std::function<void(base::Error)> done) = 0;

  // WriteAsync and wait for the outcome, or for ctx (which tears the
  // connection down).
  base::Error Write(const base::Context& ctx, std::string data, bool text);

  // Sends a close frame with the status and reason after the queued writes,
  // waits briefly for the peer's answer, then shuts the connection. Further
  // reads and writes fail. Idempotent; never blocks the caller.
  virtual void Close(uint16_t code, std::string reason) = 0;

  // The reason text of the peer's close frame, once one has arrived.
  virtual std::string PeerCloseReason() = 0;
  // The status of the peer's close frame, 0 when none arrived.
  virtual uint16_t PeerCloseCode() = 0;
};

// The payload of the error of a read that ended with the peer's close frame.
struct WsCloseError {
  uint16_t Code = 0;
  std::string Reason;
};

// Opens a WebSocket to a "ws://host:port/path?query" address through the
// gateway's transport (the in-process bridge address, proxies are not used
// for WebSockets). No subprotocol, no compression, no extra header. Blocks
// until the upgrade is done, ctx ends or timeout passes (<= 0: no limit).
// A reply other than 101 fills *refusal (when given) and fails.
// DialWs without blocking: `done` gets the connection, or the error and the
// refused upgrade's reply (status 0 when there was none), once, on the I/O
// service (never before DialWsAsync returns).
using WsDialDone = std::function<void(base::Result<std::shared_ptr<WsConn>>, WsRefusal)>;
void DialWsAsync(const base::Context& ctx, const std::string& url, std::chrono::nanoseconds timeout,
                 uint64_t max_message, WsDialDone done);

base::Result<std::shared_ptr<WsConn>> DialWs(const base::Context& ctx, const std::string& url,
                                             std::chrono::nanoseconds timeout, WsRefusal* refusal,
                                             uint64_t max_message = kMaxWsMessage);

}  // namespace nadro::gateway
