/*
 * Opens IPv4 loopback sockets for tests. Binding asks for port 0, so the kernel picks a free one
 * and getsockname tells which; the two port holders keep such a socket open without listening and
 * differ in SO_REUSEADDR.
 */
#include "testing/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

namespace testkit {

namespace {

sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

LoopbackSocket bindLoopback(bool listening, bool reuse) {
  LoopbackSocket s;
  s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // The kernel weighs this option when it checks the port for conflicts, so it has to be set
  // before bind.
  if (reuse) setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopbackAddress(0);
  socklen_t n = sizeof a;
  bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (listening) listen(s.fd, 4);
  getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &n);
  s.port = ntohs(a.sin_port);
  return s;
}

}  // namespace

LoopbackSocket BindLoopback(bool listening) { return bindLoopback(listening, false); }

int DialLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopbackAddress(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // close may overwrite errno, so the connect error is kept for the caller.
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool ListeningOnLoopback(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // "  0: 0100007F:1F90 00000000:0000 0A ...": address and port in hex, the
    // address as the bytes in network order read as a native number.
    unsigned addr = 0, local = 0, state = 0;
    // Starred fields are parsed but not stored, so a full match gives 3. 1F90 reads as port 8080,
    // and 0A is the listening state.
    if (std::sscanf(line.c_str(), " %*u: %8x:%4x %*8x:%*4x %2x", &addr, &local, &state) != 3) continue;
    if (local == port && state == 0x0A && (addr == htonl(INADDR_LOOPBACK) || addr == 0)) return true;
  }
  return false;
}

RefusingPort::RefusingPort() : s_(BindLoopback(false)) {}
RefusingPort::~RefusingPort() { close(s_.fd); }

ReservedPort::ReservedPort() : s_(bindLoopback(false, true)) {}
ReservedPort::~ReservedPort() { close(s_.fd); }

std::string ReadRequestHead(int fd, int timeoutMs) {
  std::string got;
  char buf[4096];
  // The head may come in several pieces, so all of got is searched each time. timeoutMs bounds
  // each wait, not the total, and bytes read past the blank line stay in the result.
  while (got.find("\r\n\r\n") == std::string::npos) {
    pollfd q{fd, POLLIN, 0};
    if (::poll(&q, 1, timeoutMs) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

}  // namespace testkit
