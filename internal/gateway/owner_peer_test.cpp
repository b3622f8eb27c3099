// Local dials refuse a loopback listener of another user (started with
// setpriv where the test may switch user, as root in CI).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/os/exec.h"
#include "internal/gateway/client.h"
#include "internal/gateway/wsconn.h"
#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

TEST(LocalDial, AnotherUsersListenerGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "cannot switch user";
  // Records whether any request bytes arrived.
  base::os::Cmd other("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                                  "import socket,sys\ns=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(8)\n"
                                  "print(s.getsockname()[1],flush=True)\n"
                                  "while True:\n  c,_=s.accept()\n  d=c.recv(4096)\n"
                                  "  if d: print('got',flush=True)\n"
                                  "  c.send(b'HTTP/1.1 200 OK\\r\\nContent-Length: 17\\r\\n\\r\\n{\"version\":\"9.9\"}')\n"
                                  "  c.close()\n"});
  other.std_out = base::os::Stdio::Pipe();
  ASSERT_FALSE(other.Start());
  std::string port;
  char c;
  while (::read(other.StdoutPipe(), &c, 1) == 1 && c != '\n') port += c;
  ASSERT_FALSE(port.empty());
  const std::string held = "127.0.0.1:" + port + " is held by another user's process (uid 65534)";

  Client client;
  client.Addr = "127.0.0.1:" + port;
  auto v = client.Version(base::Context::Background());
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().Message().find(held), std::string::npos) << v.error().Message();
  EXPECT_EQ(client.CheckHostVersion(base::Context::Background()).State, HostVersionState::kUnreachable);
  auto ws = DialWs(base::Context::Background(), "ws://127.0.0.1:" + port + "/v1/events", std::chrono::seconds(5),
                   nullptr, 1 << 20);
  ASSERT_FALSE(ws.ok());
  EXPECT_NE(ws.error().Message().find(held), std::string::npos) << ws.error().Message();
  // A proxy configured in the environment changes nothing, however the
  // loopback address is spelled: the dial is direct and checked.
  {
    testkit::daemon::Daemon proxy;
    setenv("http_proxy", ("http://" + proxy.addr()).c_str(), 1);
    for (const std::string& addr : {"127.0.0.1:" + port, "127.1:" + port, "2130706433:" + port}) {
      SCOPED_TRACE(addr);
      Client via;
      via.Addr = addr;
      auto pv = via.Version(base::Context::Background());
      ASSERT_FALSE(pv.ok());
      EXPECT_NE(pv.error().Message().find(" is held by another user's process (uid 65534)"), std::string::npos)
          << pv.error().Message();
    }
    unsetenv("http_proxy");
    EXPECT_TRUE(proxy.Requests().empty());
  }
  // The same client reaches a listener of this user.
  testkit::daemon::Daemon own;
  client.Addr = own.addr();
  EXPECT_TRUE(client.Version(base::Context::Background()).ok());
  // Nothing was ever sent to the other user's listener (it says "got"
  // before it answers anything that came).
  ::fcntl(other.StdoutPipe(), F_SETFL, O_NONBLOCK);
  std::string rest;
  while (::read(other.StdoutPipe(), &c, 1) == 1) rest += c;
  EXPECT_EQ(rest.find("got"), std::string::npos);
  other.Kill();
  (void)other.Wait();
}

}  // namespace
}  // namespace nadro::gateway
