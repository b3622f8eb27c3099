#include "testing/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testkit {

LoopbackSocket BindLoopback(bool listening) {
  LoopbackSocket s;
  s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

uint16_t ClosedLoopbackPort() {
  LoopbackSocket s = BindLoopback(false);
  close(s.fd);
  return s.port;
}

RefusingPort::RefusingPort() : s_(BindLoopback(false)) {}
RefusingPort::~RefusingPort() { close(s_.fd); }

}  // namespace testkit
