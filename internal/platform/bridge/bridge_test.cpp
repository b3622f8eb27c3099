/*
 * Checks the path rule, the token and the hand-over listener alone, then the whole front before a
 * scripted daemon. The front tests pass a Daemon's address to Start, send raw HTTP text over a
 * dialed connection and compare the answer with the requests the daemon recorded. Where a test has
 * a Daemon, it is declared before the front and so is destroyed after it. The listener test waits
 * on waitingDials to know that a dial is blocked before it acts.
 */
#include "internal/platform/bridge/bridge.h"
#include "internal/platform/bridge/front_test.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/os/exec.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"
#include "testing/eventually.h"

namespace nadro::platform::bridge {
namespace {

using namespace testfront;

using namespace std::chrono_literals;
using testkit::daemon::Daemon;
using testkit::daemon::Reply;

TEST(IsBridgeRequest, Table) {
  // The slash after "/hosts" is required, so "/hosts" and "/hostsx" do not match, and a "/gateway"
  // prefix changes nothing. For "/v1/pty" the first host value decides: "host=&host=a" counts as
  // no host.
  struct Case {
    const char *path, *query;
    bool want;
  } cases[] = {
      {"/hosts/", "", true},
      {"/hosts", "", false},
      {"/hostsx", "", false},
      {"/hosts/a/v1/version", "", true},
      {"/gateway/hosts/a", "", true},
      {"/gateway/v1/hosts/forward", "", true},
      {"/v1/hosts/forward", "", true},
      {"/v1/hosts/forwards", "", true},
      {"/v1/hosts/unforward", "", true},
      {"/v1/hosts/forwards/1", "", false},
      {"/v1/pty", "host=a", true},
      {"/v1/pty", "host=", false},
      {"/v1/pty", "", false},
      {"/v1/pty", "x=1&host=a", true},
      {"/v1/pty", "host=&host=a", false},
      {"/gateway/v1/pty", "host=a", true},
      {"/v1/version", "", false},
      {"/gateway/", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBridgeRequest(c.path, c.query), c.want) << c.path << "?" << c.query;
}

TEST(NewToken, HexOf32RandomBytes) {
  auto a = newToken(), b = newToken();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two draws of 256 random bits practically never coincide, so equal tokens would mean the bytes
  // are not random.
  EXPECT_NE(*a, *b);
}

TEST(MemListener, HandOverWithoutBuffer) {
  memListener ln;
  EXPECT_EQ(ln.Addr().Network(), "memory");
  EXPECT_EQ(ln.Addr().String(), "nadro-bridge");
  // A dial whose context ends before anyone accepts fails with its error.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 50ms);
  // This dial runs on the test's own thread with nobody accepting, so only the 50 ms deadline can
  // end it.
  auto late = ln.dial(ctx);
  cancel();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), base::DeadlineExceeded);
  // A dial completes exactly when Accept takes the connection.
  std::atomic<bool> dialed{false};
  // A plain int is enough here: the other thread writes it and this one reads it only after
  // t.join(). dialed is read while that thread still runs, so it has to be atomic.
  int client = -1;
  std::thread t([&] {
    auto c = ln.dial(base::Context::Background());
    ASSERT_TRUE(c.ok());
    client = *c;
    dialed = true;
  });
  // Without this wait the next check could pass merely because the thread had not reached dial
  // yet.
  EXPECT_TRUE(testkit::Eventually([&] { return ln.waitingDials() == 1; }));
  EXPECT_FALSE(dialed);
  auto server = ln.Accept();
  ASSERT_TRUE(server.ok());
  t.join();
  ASSERT_EQ(::write(client, "x", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(*server, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::close(client);
  ::close(*server);
  // Closing ends a waiting dial and every later one.
  std::thread waiting([&] { EXPECT_EQ(ln.dial(base::Context::Background()).error(), ErrListenerClosed); });
  // The dial must already be waiting when Close runs; otherwise this would only repeat the case of
  // a dial made after closing.
  EXPECT_TRUE(testkit::Eventually([&] { return ln.waitingDials() == 1; }));
  // A base::Error tests true when it holds an error, so EXPECT_FALSE asserts success.
  EXPECT_FALSE(ln.Close());
  waiting.join();
  EXPECT_EQ(ln.Accept().error(), ErrListenerClosed);
  EXPECT_EQ(ln.dial(base::Context::Background()).error(), ErrListenerClosed);
}


// An address that was just in use and now has no listener, so connecting to it is refused as long
// as nothing else takes the port.
std::string ClosedPortAddr() {
  Daemon d;
  std::string addr = d.addr();
  d.Stop();
  return addr;
}

TEST(Front, ProxiesToTheDaemonWithoutTokenOrForwarding) {
  Daemon d;
  auto f = Start(d.addr());
  ASSERT_TRUE(f.ok()) << f.error().Message();
  Answer a = Do(**f, Get("/v1/version?x=1", "X-Nadro-Bridge-Token: forged\r\nX-Forwarded-For: 1.2.3.4\r\n"));
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("\"version\":\"0.9.0\""), std::string::npos);
  auto reqs = d.Requests("/v1/version");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/version?x=1");
  // Get sends the host "desktop-bridge.invalid"; the daemon must see its own address instead.
  EXPECT_EQ(reqs[0].Header("Host"), d.addr());
  EXPECT_FALSE(reqs[0].HasHeader("X-Nadro-Bridge-Token"));
  EXPECT_FALSE(reqs[0].HasHeader("X-Forwarded-For"));
  // While the daemon is up, a remote host's request goes to it as well.
  a = Do(**f, Get("/hosts/a/v1/version", "X-Nadro-Bridge-Token: forged\r\n"));
  EXPECT_EQ(a.status, 200);
  // Without a path this returns the requests to all paths, so the version request above is index 0
  // and the one for host "a" is index 1.
  reqs = d.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].host, "a");
  EXPECT_FALSE(reqs[1].HasHeader("X-Nadro-Bridge-Token"));
  // A body goes along; a status comes back as it is.
  d.Script("/v1/prompt", Reply::Error(409, "busy"));
  a = Do(**f, "POST /v1/prompt HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(d.Requests("/v1/prompt").at(0).body, "{\"a\":1}");
  EXPECT_FALSE((*f)->Close());
  EXPECT_FALSE((*f)->Close());  // twice
  auto late = (*f)->Dial(base::Context::Background());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), ErrListenerClosed);
}

TEST(Front, KeepsDaemonConnections) {
  Daemon d;
  auto f = Start(d.addr());
  ASSERT_TRUE(f.ok());
  // "Connection: close" ends only the client's connection to the front. The front's connection to
  // the daemon stays open, and the second request must reuse it, hence a count of 1.
  EXPECT_EQ(Do(**f, Get("/v1/version")).status, 200);
  EXPECT_EQ(Do(**f, Get("/v1/version")).status, 200);
  EXPECT_EQ(d.Connections(), 1);
  // A kept connection that dies before answering: a GET goes once more on a
  // new connection, a POST does not.
  d.ScriptSequence("/v1/muxes", {Reply::Drop(), Reply::Json(200, "{}")});
  // The kept connection takes the Drop, the retry on a new one takes the 200, and the count goes
  // from 1 to 2.
  EXPECT_EQ(Do(**f, Get("/v1/muxes")).status, 200);
  EXPECT_EQ(d.Connections(), 2);
  d.ScriptSequence("/v1/prompt", {Reply::Drop(), Reply::Json(200, "{}")});
  EXPECT_EQ(Do(**f, "POST /v1/prompt HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}").status,
            502);
  // The daemon may have acted on a POST before the connection died, so sending it again could do
  // the work twice. One recorded request proves the 200 still queued in the script was never asked
  // for.
  EXPECT_EQ(d.Requests("/v1/prompt").size(), 1u);
}

TEST(Front, DaemonDown) {
  auto f = Start(ClosedPortAddr());
  ASSERT_TRUE(f.ok());
  Answer a = Do(**f, Get("/v1/version"));
  EXPECT_EQ(a.status, 502);
  EXPECT_NE(a.head.find("Content-Type: application/json; charset=utf-8"), std::string::npos) << a.head;
  auto v = base::json::Parse(a.body);
  ASSERT_TRUE(v.ok()) << a.body;
  // rfind with position 0 matches only at the start, so this is a prefix test; it stops before the
  // port, which differs on each run.
  EXPECT_EQ(v->Find("error")->string().rfind("gateway unavailable: dial tcp 127.0.0.1:", 0), 0u) << a.body;
  EXPECT_NE(a.body.find("connect: connection refused"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.back(), '\n');
  // A bridge path reaches the desktop bridge with the front's own token
  // (a forged one is replaced: the bridge would answer 401).
  a = Do(**f, Get("/v1/hosts/forwards", "X-Nadro-Bridge-Token: forged\r\n"));
  // The daemon is down, so a 200 can only come from the desktop bridge.
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("\"forwards\""), std::string::npos) << a.body;
  // Not a bridge path: the proxy's 502.
  EXPECT_EQ(Do(**f, Get("/hosts")).status, 502);
}

TEST(Front, WebSocketRelayedBothWays) {
  Daemon d;
  d.HandleWS("/v1/events", [](testkit::daemon::WsPeer& p) {
    if (!p.Accept()) return;
    auto m = p.Read();
    if (m) p.Send("echo:" + m->data);
    p.Read();  // until the client goes
  });
  auto f = Start(d.addr());
  ASSERT_TRUE(f.ok());
  // Do cannot be used here: it reads until the connection ends, and an upgraded connection stays
  // open.
  auto fd = (*f)->Dial(base::Context::Background());
  ASSERT_TRUE(fd.ok());
  std::string req =
      "GET /v1/events HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(::write(*fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  // Read one byte at a time so the loop stops right at the blank line; a larger read could pull
  // frame bytes into head.
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::read(*fd, &c, 1) == 1) head += c;
  ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 101") << head;
  // A masked text frame "hi" (mask of zeros), then the echo back.
  const char frame[] = {'\x81', '\x82', 0, 0, 0, 0, 'h', 'i'};
  // Eight bytes: 0x81 is a final text frame, 0x82 sets the mask bit with length 2, then come four
  // mask bytes and "hi". A zero mask leaves the payload unchanged under XOR.
  ASSERT_EQ(::write(*fd, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  std::string got;
  while (got.size() < 2 + 7 && ::read(*fd, &c, 1) == 1) got += c;
  // Server frames carry no mask, so two header bytes and the 7 of "echo:hi" make 9. The literal is
  // split because a hex escape takes every hex digit after it and would swallow the "ec" of
  // "echo".
  EXPECT_EQ(got, std::string("\x81\x07") + "echo:hi");
  ::close(*fd);
  EXPECT_FALSE((*f)->Close());
}

}  // namespace
}  // namespace nadro::platform::bridge
