// The bridge's server side of a WebSocket over a hijacked connection: whole
// messages read with a size limit, binary and text messages written under a
// deadline, close frames with status and reason. One reader and any number
// of writers (serialised) at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "hook/hostproxy/flow.h"
#include "hook/hostproxy/http.h"

namespace hook::hostproxy {

class wsConn : public MessageSink {
 public:
  struct Message {
    bool text = true;
    std::string data;
  };

  // Answers the upgrade with 101 and takes the connection. A request that is
  // not a WebSocket upgrade is answered 400 and gives null.
  static std::unique_ptr<wsConn> Accept(ResponseWriter& w, Request& r, size_t readLimit);
  ~wsConn() override;

  // The next whole message. Fails once the peer closed or broke the
  // connection, a message is longer than the limit (closed with 1009) or
  // ctx ends.
  base::Result<Message> Read(const base::Context& ctx);
  base::Error WriteBinary(std::string_view data, std::chrono::nanoseconds deadline) override;
  base::Error WriteText(std::string_view data, std::chrono::nanoseconds deadline);
  // Sends a close frame (reason cut to 120 bytes) once; later calls and
  // writes do nothing. The connection is shut down.
  void Close(uint16_t code, std::string_view reason);

 private:
  wsConn(int fd, std::string buffered, size_t limit);
  base::Error writeFrame(uint8_t opcode, std::string_view data, std::chrono::nanoseconds deadline);
  base::Error fill(const base::Context& ctx, size_t need);

  int fd_;
  int wake_;  // eventfd: ctx ended
  size_t limit_;
  std::string in_;
  std::mutex wmu_;
  bool closed_ = false;  // under wmu_
};

}  // namespace hook::hostproxy
