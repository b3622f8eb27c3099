// TCP sockets on 127.0.0.1 at ports the system picks, for tests that need a
// peer that listens, or a port that nothing listens on.
#pragma once

#include <cstdint>
#include <string>

namespace testkit {

struct LoopbackSocket {
  int fd = -1;
  uint16_t port = 0;
};

// A TCP socket (close-on-exec) bound to a free port on 127.0.0.1, listening
// (backlog 4) when `listening`. The caller closes fd.
LoopbackSocket BindLoopback(bool listening = true);

// A TCP connection (close-on-exec) to 127.0.0.1:port; -1, with errno set,
// when none is taken.
int DialLoopback(uint16_t port);

// What a peer sent on fd up to the end of its HTTP request head (the blank
// line), or less when it stops sending, closes, or sends nothing for
// timeoutMs.
std::string ReadRequestHead(int fd, int timeoutMs = 5000);

// Whether a TCP socket listens on 127.0.0.1:port (or on every IPv4
// address), read from the kernel's table. Binding the port to see would
// hold it for a moment, and a server binding it just then would fail.
bool ListeningOnLoopback(uint16_t port);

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

// A port on 127.0.0.1 kept for a server that binds it itself (ssh -L,
// sshd), where no listening socket can be handed over. A socket bound there
// with SO_REUSEADDR and not listening is never given to another socket that
// binds port 0 or connects, and a socket without SO_REUSEADDR cannot bind
// the port; a server that sets SO_REUSEADDR, as ssh and sshd do, can still
// bind it and listen. So the port stays this test's while this lives, also
// between the server's runs.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  uint16_t port() const { return s_.port; }

 private:
  LoopbackSocket s_;
};

}  // namespace testkit
