// The test daemon's WebSocket side: one WsPeer per upgrade request, handed
// to the endpoint's WsHandler on the connection's thread. The peer accepts
// lazily (first Send or Read), or refuses the upgrade with an HTTP reply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/daemon/daemon.h"

namespace testkit::daemon {

struct WsMessage {
  bool text = true;
  std::string data;
};

class WsPeer {
 public:
  WsPeer(int fd, Request req);
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  const Request& request() const { return req_; }

  // Answers the upgrade with this reply instead (before anything else).
  void Refuse(const Reply& r);
  // Completes the upgrade; false when it failed.
  bool Accept();
  // One whole message; blocks until written. Thread-safe.
  bool Send(std::string_view data, bool text = true);
  // Queues one whole message without waiting for the write.
  bool SendAsync(std::string_view data, bool text = true);
  // One message written as one frame per part (continuation frames).
  bool SendFragments(const std::vector<std::string>& parts, bool text = true);
  // The next message from the client; nullopt once the connection ended.
  std::optional<WsMessage> Read();
  // Starts the closing handshake with this status and reason. Thread-safe.
  void Close(uint16_t code = 1000, std::string_view reason = "");
  // Closes with 1000 and waits (briefly) for the client's answer, unless the
  // upgrade was never accepted or the connection already ended.
  void CloseAndWait();
  // Ends the TCP connection without a close frame.
  void Drop();
  // The client's close frame, once it came (0 / "" before).
  uint16_t PeerCloseCode();
  std::string PeerCloseReason();

  struct Impl;

 private:
  Request req_;
  std::shared_ptr<Impl> impl_;
};

// Serves one upgrade request on the connection fd (not taken: a duplicate is
// used) with the handler, then closes the WebSocket.
void ServeWebSocket(int fd, const Request& req, const WsHandler& h);

}  // namespace testkit::daemon
