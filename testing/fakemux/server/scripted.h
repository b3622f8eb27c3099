// The loop the fake daemons share: listen on a Unix socket, say "listening",
// then answer each line of stdin with command(line) and serve each
// connection with serve(fd), until stdin ends.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace fakemux {

template <class Command, class Serve>
int ServeScripted(const std::string& socketPath, Command command, Serve serve) {
  int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ::unlink(socketPath.c_str());
  if (::bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l, 64) != 0) {
    std::cout << "err bind " << std::strerror(errno) << std::endl;
    return 1;
  }
  std::cout << "listening" << std::endl;
  std::string in;
  for (;;) {
    pollfd p[2] = {{0, POLLIN, 0}, {l, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[0].revents) {
      char b[4096];
      ssize_t n = ::read(0, b, sizeof b);
      if (n <= 0) break;
      in.append(b, static_cast<size_t>(n));
      size_t nl;
      while ((nl = in.find('\n')) != std::string::npos) {
        std::string line = in.substr(0, nl);
        in.erase(0, nl + 1);
        std::cout << command(line) << std::endl;
      }
    }
    if (p[1].revents) {
      int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  ::unlink(socketPath.c_str());
  return 0;
}

}  // namespace fakemux
