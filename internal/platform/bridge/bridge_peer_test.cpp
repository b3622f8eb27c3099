// Against a listener of another user (started with setpriv where the test
// may switch user, as root in CI).
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/os/exec.h"
#include "internal/platform/bridge/bridge.h"
#include "internal/platform/bridge/front_test.h"

namespace nadro::platform::bridge {
namespace {

using namespace testfront;


TEST(Front, AnotherUsersListenerIsNotTheDaemon) {
  if (::geteuid() != 0) GTEST_SKIP() << "cannot switch user";
  // The child binds port 0 and prints the port it was given. It flushes because Python buffers a
  // pipe by the block, and the read loop below would otherwise wait forever. It answers 200 with
  // "ok" to a request, so the 502 expected further down comes from the owner check and not from a
  // dead listener.
  base::os::Cmd other("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                                  "import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(8)\n"
                                  "print(s.getsockname()[1],flush=True)\n"
                                  "while True:\n  c,_=s.accept()\n  c.recv(4096)\n"
                                  "  c.send(b'HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok')\n  c.close()\n"});
  other.std_out = base::os::Stdio::Pipe();
  ASSERT_FALSE(other.Start());
  // The port is printed only after listen, so once the newline arrives the front can connect
  // without a retry.
  std::string port;
  char c;
  while (::read(other.StdoutPipe(), &c, 1) == 1 && c != '\n') port += c;
  ASSERT_FALSE(port.empty());
  auto f = Start("127.0.0.1:" + port);
  ASSERT_TRUE(f.ok());
  Answer a = Do(**f, Get("/v1/version"));
  EXPECT_EQ(a.status, 502);
  EXPECT_NE(a.body.find("gateway unavailable: 127.0.0.1:" + port +
                        " is held by another user's process (uid 65534)"),
            std::string::npos)
      << a.body;
  // Remote requests go to the desktop bridge instead.
  EXPECT_EQ(Do(**f, Get("/v1/hosts/forwards")).status, 200);
  EXPECT_FALSE((*f)->Close());
  // The child loops forever, so Wait would not return without the Kill before it.
  other.Kill();
  (void)other.Wait();
}

}  // namespace
}  // namespace nadro::platform::bridge
