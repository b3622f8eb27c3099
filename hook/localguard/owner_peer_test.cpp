// Against real listeners: one of this process and, where the test may
// switch user (as root in CI), one of another user started with setpriv.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/os/exec.h"
#include "hook/localguard/owner.h"

namespace hook::localguard {
namespace {

int Listen(int family, uint16_t& port) {
  int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage a{};
  socklen_t n;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    n = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    n = sizeof v6;
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(s, 16) != 0) {
    ::close(s);
    return -1;
  }
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                 : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  return s;
}

int Connect(int family, uint16_t port) {
  int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage a{};
  socklen_t n;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(port);
    n = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(port);
    n = sizeof v6;
  }
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), n) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

TEST(PeerOwner, OwnListener) {
  for (int family : {AF_INET, AF_INET6}) {
    uint16_t port = 0;
    int l = Listen(family, port);
    if (l < 0) {
      EXPECT_EQ(family, AF_INET6) << "no IPv4 loopback";
      continue;
    }
    // Several connections, not yet accepted: each names the listener.
    int a = Connect(family, port), b = Connect(family, port);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    for (int fd : {a, b}) {
      auto diag = PeerOwnerDiag(fd);
      ASSERT_TRUE(diag.ok()) << diag.error().Message();
      EXPECT_EQ(*diag, ::geteuid());
      auto proc = PeerOwnerProc(fd);
      ASSERT_TRUE(proc.ok()) << proc.error().Message();
      EXPECT_EQ(*proc, ::geteuid());
      EXPECT_FALSE(CheckPeerOwner(fd)) << family;
    }
    ::close(a);
    ::close(b);
    ::close(l);
  }
  // A socket pair is no TCP connection: nothing to check.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_FALSE(CheckPeerOwner(sv[0]));
  EXPECT_FALSE(PeerOwnerDiag(sv[0]).ok());
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(PeerOwner, AnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "cannot switch user";
  base::os::Cmd py("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                               "import socket,sys,time\n"
                               "s=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(8)\n"
                               "print(s.getsockname()[1],flush=True)\ntime.sleep(60)\n"});
  py.std_out = base::os::Stdio::Pipe();
  ASSERT_FALSE(py.Start());
  std::string line;
  char c;
  while (::read(py.StdoutPipe(), &c, 1) == 1 && c != '\n') line += c;
  ASSERT_FALSE(line.empty());
  uint16_t port = static_cast<uint16_t>(std::stoi(line));
  int fd = Connect(AF_INET, port);
  ASSERT_GE(fd, 0);
  auto diag = PeerOwnerDiag(fd);
  ASSERT_TRUE(diag.ok()) << diag.error().Message();
  EXPECT_EQ(*diag, 65534u);
  auto proc = PeerOwnerProc(fd);
  ASSERT_TRUE(proc.ok()) << proc.error().Message();
  EXPECT_EQ(*proc, 65534u);
  base::Error err = CheckPeerOwner(fd);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "127.0.0.1:" + line + " is held by another user's process (uid 65534)");
  const ForeignOwner* f = base::As<ForeignOwner>(err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->uid, 65534u);
  ::close(fd);
  py.Kill();
  (void)py.Wait();
}

}  // namespace
}  // namespace hook::localguard
