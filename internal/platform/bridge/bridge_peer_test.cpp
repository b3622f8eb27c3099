// Against a listener of another user (started with setpriv where the test
// may switch user, as root in CI).
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/os/exec.h"
#include "internal/platform/bridge/bridge.h"

namespace nadro::platform::bridge {
namespace {

struct Answer {
  int status = 0;
  std::string head, body;
};

// One request over a connection made by Dial; the answer read to its end.
Answer Do(Front& f, const std::string& request) {
  auto fd = f.Dial(base::Context::Background());
  EXPECT_TRUE(fd.ok());
  if (!fd.ok()) return {};
  std::string all = request;
  for (size_t off = 0; off < all.size();) off += static_cast<size_t>(::write(*fd, all.data() + off, all.size() - off));
  all.clear();
  char buf[4096];
  for (ssize_t n; (n = ::read(*fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  ::close(*fd);
  Answer a;
  size_t end = all.find("\r\n\r\n");
  if (all.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(all.substr(9, 3));
  a.head = all.substr(0, end);
  a.body = all.substr(end + 4);
  if (a.head.find("Transfer-Encoding: chunked") != std::string::npos) {
    std::string out;
    size_t p = 0;
    for (;;) {
      size_t nl = a.body.find("\r\n", p);
      size_t len = std::stoul(a.body.substr(p, nl - p), nullptr, 16);
      if (len == 0) break;
      out += a.body.substr(nl + 2, len);
      p = nl + 2 + len + 2;
    }
    a.body = out;
  }
  return a;
}

std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: desktop-bridge.invalid\r\nConnection: close\r\n" + extra + "\r\n";
}

TEST(Front, AnotherUsersListenerIsNotTheDaemon) {
  if (::geteuid() != 0) GTEST_SKIP() << "cannot switch user";
  base::os::Cmd other("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                                  "import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1',0))\ns.listen(8)\n"
                                  "print(s.getsockname()[1],flush=True)\n"
                                  "while True:\n  c,_=s.accept()\n  c.recv(4096)\n"
                                  "  c.send(b'HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok')\n  c.close()\n"});
  other.std_out = base::os::Stdio::Pipe();
  ASSERT_FALSE(other.Start());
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
  other.Kill();
  (void)other.Wait();
}

}  // namespace
}  // namespace nadro::platform::bridge
