#include "testing/loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testkit {
namespace {

// A socket bound to 127.0.0.1:port, with or without SO_REUSEADDR; -1 with
// errno set when the bind fails.
int bindTo(uint16_t port, bool reuse) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// 0 when a connection to 127.0.0.1:port is taken; its errno when not.
int connectTo(uint16_t port) {
  int fd = DialLoopback(port);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// The servers tests start on a held port bind it themselves with
// SO_REUSEADDR; anything else binding it must fail, so that it stays the
// test's until the server has it.
TEST(Loopback, AReservedPortTakesOnlyAServerThatReusesIt) {
  ReservedPort held;
  ASSERT_NE(held.port(), 0);
  EXPECT_EQ(connectTo(held.port()), ECONNREFUSED);

  EXPECT_EQ(bindTo(held.port(), false), -1);
  EXPECT_EQ(errno, EADDRINUSE);

  int server = bindTo(held.port(), true);
  ASSERT_GE(server, 0) << strerror(errno);
  ASSERT_EQ(listen(server, 4), 0) << strerror(errno);
  EXPECT_EQ(connectTo(held.port()), 0);
  EXPECT_TRUE(ListeningOnLoopback(held.port()));
  // Once one listens, no second server binds it, reuse or not.
  EXPECT_EQ(bindTo(held.port(), true), -1);
  close(server);
  EXPECT_FALSE(ListeningOnLoopback(held.port()));

  // The port stays held between the server's runs.
  EXPECT_EQ(bindTo(held.port(), false), -1);
  int again = bindTo(held.port(), true);
  EXPECT_GE(again, 0) << strerror(errno);
  if (again >= 0) close(again);
}

TEST(Loopback, ARefusingPortRefusesAndTakesNoServer) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  EXPECT_EQ(connectTo(refusing.port()), ECONNREFUSED);
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "with SO_REUSEADDR" : "without");
    EXPECT_EQ(bindTo(refusing.port(), reuse), -1);
    EXPECT_EQ(errno, EADDRINUSE);
  }
}

}  // namespace
}  // namespace testkit
