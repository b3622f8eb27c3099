// TCP sockets on 127.0.0.1 at ports the system picks, for tests that need a
// peer that listens, or a port that nothing listens on.
#pragma once

#include <cstdint>

namespace testkit {

struct LoopbackSocket {
  int fd = -1;
  uint16_t port = 0;
};

// A TCP socket (close-on-exec) bound to a free port on 127.0.0.1, listening
// (backlog 4) when `listening`. The caller closes fd.
LoopbackSocket BindLoopback(bool listening = true);

// A port on 127.0.0.1 that nothing listens on: bound, then closed again.
// Another process may listen there later; RefusingPort holds it.
uint16_t ClosedLoopbackPort();

// A port on 127.0.0.1 that refuses connections while this lives: a socket
// bound there (without SO_REUSEADDR) and not listening keeps every other
// socket from binding the port, and a connection finds no listener.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return s_.port; }

 private:
  LoopbackSocket s_;
};

}  // namespace testkit
