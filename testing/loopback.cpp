#include "testing/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

namespace {

LoopbackSocket bindLoopback(bool listening, bool reuse) {
  LoopbackSocket s;
  s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (reuse) setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (listening) listen(s.fd, 4);
  getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &n);
  s.port = ntohs(a.sin_port);
  return s;
}

}  // namespace

LoopbackSocket BindLoopback(bool listening) { return bindLoopback(listening, false); }

uint16_t ClosedLoopbackPort() {
  LoopbackSocket s = BindLoopback(false);
  close(s.fd);
  return s.port;
}

RefusingPort::RefusingPort() : s_(BindLoopback(false)) {}
RefusingPort::~RefusingPort() { close(s_.fd); }

ReservedPort::ReservedPort() : s_(bindLoopback(false, true)) {}
ReservedPort::~ReservedPort() { close(s_.fd); }

}  // namespace testkit
