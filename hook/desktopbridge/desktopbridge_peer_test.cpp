// The bridge against a real sshd on 127.0.0.1 and the test daemon behind
// it: targets "127.0.0.1:<ssh port>#<daemon port>".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "base/os/file.h"
#include "hook/desktopbridge/desktopbridge.h"
#include "hook/hostproxy/raw_http_test.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"
#include "testing/loopback.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace hook::desktopbridge {
namespace {

using hostproxy::testhttp::Client;
namespace daemon = testkit::daemon;

// Whether a process has ended (gone, or a zombie its parent has not reaped).
bool Ended(pid_t pid) {
  const std::string stat = base::os::ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

class BridgeSSH : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_ = New("token-1", ctl_.Path("c").string()).value();
    target_ = sshd_.Target(daemon_.port());
    escaped_ = "127.0.0.1:" + std::to_string(sshd_.port()) + "%23" + std::to_string(daemon_.port());
  }
  void TearDown() override {
    bridge_->Close();
    for (auto& t : threads_) t.join();
  }
  // A client connection served by the bridge as the bridge front hands it over.
  std::unique_ptr<Client> Dial() {
    auto [c, t] = hostproxy::testhttp::Connect([b = bridge_.get()](int fd) { b->ServeConn(fd); });
    threads_.push_back(std::move(t));
    return std::move(c);
  }

  testkit::sshd::Server sshd_;
  daemon::Daemon daemon_;
  testkit::TempDir ctl_{"br"};
  std::unique_ptr<DesktopBridge> bridge_;
  std::string target_, escaped_;
  std::vector<std::thread> threads_;
};

TEST_F(BridgeSSH, ReachesTheDaemonAsItsOwnRequest) {
  daemon_.Script("/v1/info", daemon::Reply::Json(200, R"({"ok":true})"));
  auto c = Dial();
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(c->Send("GET /hosts/" + escaped_ + "/v1/info?x=1&y=%2F HTTP/1.1\r\nHost: desktop-bridge.invalid\r\n"
                        "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n"
                        "Sec-Fetch-Dest: empty\r\nSec-Fetch-User: ?1\r\nX-Forwarded-For: 10.0.0.1\r\n"
                        "X-Forwarded-Host: a\r\nAccept: application/json\r\n\r\n"));
    auto r = c->Read();
    ASSERT_TRUE(r) << sshd_.Log();
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, R"({"ok":true})");
  }
  auto reqs = daemon_.Requests("/v1/info");
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& q : reqs) {
    EXPECT_EQ(q.target, "/v1/info?x=1&y=%2F");
    EXPECT_EQ(q.Header("Host"), "127.0.0.1:" + std::to_string(daemon_.port()));
    EXPECT_EQ(q.Header("Accept"), "application/json");
    for (const char* h : {"X-Nadro-Bridge-Token", "Origin", "Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest",
                          "Sec-Fetch-User", "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto", "Forwarded"})
      EXPECT_FALSE(q.HasHeader(h)) << h;
  }
  EXPECT_EQ(daemon_.Connections(), 1) << "the second request reuses the pooled connection";

  // The same through the "/gateway/" prefix.
  ASSERT_TRUE(c->Send("GET /gateway/hosts/" + escaped_ + "/v1/info HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto g = c->Read();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->status, 200);
  EXPECT_EQ(daemon_.Requests("/v1/info").back().target, "/v1/info");
}

TEST_F(BridgeSSH, WebSocketRelaysBothWays) {
  daemon_.HandleWS("/v1/echo", [](daemon::WsPeer& p) {
    if (!p.Accept()) return;
    p.Send("hello");
    while (auto m = p.Read()) p.Send("echo:" + m->data);
  });
  auto c = Dial();
  ASSERT_TRUE(c->Send("GET /hosts/" + escaped_ + "/v1/echo HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\n"
                      "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://evil.example\r\n\r\n"));
  auto r = c->Read();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 101) << r->body;
  EXPECT_EQ(r->Get("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  auto hello = c->ReadFrame();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->second, "hello");
  for (const std::string& m : std::vector<std::string>{"one", std::string(300, 'x')}) {
    ASSERT_TRUE(c->SendFrame(m));
    auto back = c->ReadFrame();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, 1);
    EXPECT_EQ(back->second, "echo:" + m);
  }
  auto reqs = daemon_.Requests("/v1/echo");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].HasHeader("Origin"));
}

// A daemon endpoint that sends its first event and holds the rest.
class HeldStream {
 public:
  HeldStream() {
    testkit::LoopbackSocket l = testkit::BindLoopback();
    fd_ = l.fd;
    port_ = l.port;
    t_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      Client in(c);
      in.WaitFor("\r\n\r\n");
      in.Send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
              "d\r\ndata: first\n\n\r\n");
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return go_; });
      in.Send("e\r\ndata: second\n\n\r\n0\r\n\r\n");
    });
  }
  ~HeldStream() {
    Release();
    shutdown(fd_, SHUT_RDWR);
    t_.join();
    close(fd_);
  }
  void Release() {
    std::lock_guard lk(mu_);
    go_ = true;
    cv_.notify_all();
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
  std::thread t_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool go_ = false;
};

TEST_F(BridgeSSH, EventStreamIsNotHeldBack) {
  HeldStream s;
  auto c = Dial();
  std::string esc = "127.0.0.1:" + std::to_string(sshd_.port()) + "%23" + std::to_string(s.port());
  ASSERT_TRUE(c->Send("GET /hosts/" + esc + "/v1/events HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(c->WaitFor("data: first\n\n"));
  EXPECT_EQ(c->buffer().find("data: second"), std::string::npos);
  s.Release();
  EXPECT_TRUE(c->WaitFor("data: second\n\n"));
  EXPECT_TRUE(c->WaitFor("0\r\n\r\n"));
}

// A client that goes away during a silent event stream ends the daemon
// connection too.
TEST_F(BridgeSSH, ClientLeavingEndsTheStream) {
  testkit::LoopbackSocket listener = testkit::BindLoopback();
  int l = listener.fd;
  std::atomic<bool> sawEnd{false};
  std::thread daemonSide([&] {
    int c = accept(l, nullptr, nullptr);
    Client in(c);
    in.WaitFor("\r\n\r\n");
    in.Send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
            "d\r\ndata: first\n\n\r\n");
    // The end of the connection, not a time-out.
    pollfd p{in.fd(), POLLIN, 0};
    char byte;
    sawEnd = poll(&p, 1, 10000) == 1 && recv(in.fd(), &byte, 1, 0) == 0;
  });
  {
    auto c = Dial();
    std::string esc = "127.0.0.1:" + std::to_string(sshd_.port()) + "%23" + std::to_string(listener.port);
    ASSERT_TRUE(c->Send("GET /hosts/" + esc + "/v1/events HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_TRUE(c->WaitFor("data: first\n\n"));
  }  // the client goes
  daemonSide.join();
  close(l);
  EXPECT_TRUE(sawEnd) << "the daemon's connection ended with the client's";
}

// An idle pooled connection is closed after the idle limit.
TEST_F(BridgeSSH, IdleConnectionsAreClosed) {
  hostproxy::hostBridge* b = bridge_->server().hosts().bridge(target_);
  // Long enough that a loaded machine still sees the connection idle
  // before it is closed; it goes back to the pool just after the reply.
  b->idleTimeout = std::chrono::milliseconds(1500);
  auto c = Dial();
  ASSERT_TRUE(c->Send("GET /hosts/" + escaped_ + "/v1/version HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = c->Read();
  ASSERT_TRUE(r);
  // It comes back to the pool once the reply is written; a loaded machine
  // may take a while, and polling every 10 ms sees it long before its limit.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (b->idleConns() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(b->idleConns(), 1u);
  until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (b->idleConns() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(b->idleConns(), 0u);
  ASSERT_TRUE(c->Send("GET /hosts/" + escaped_ + "/v1/version HTTP/1.1\r\nHost: h\r\n\r\n"));
  r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(daemon_.Connections(), 2);
}

TEST_F(BridgeSSH, FailuresAnswer502WithTheSshLine) {
  // A daemon port where nothing listens, through the master.
  testkit::RefusingPort refusing;
  uint16_t closedPort = refusing.port();

  auto c = Dial();
  std::string closedTarget = sshd_.Target(closedPort);
  ASSERT_TRUE(c->Send("GET /hosts/127.0.0.1:" + std::to_string(sshd_.port()) + "%23" + std::to_string(closedPort) +
                      "/v1/info HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(r->Get("Content-Type"), "application/json");
  std::string prefix = R"({"error":"ssh bridge to )" + closedTarget + " failed: ";
  EXPECT_EQ(r->body.substr(0, prefix.size()), prefix) << r->body;
  EXPECT_NE(r->body.find("refused"), std::string::npos) << r->body;

  // No sshd at all: ssh's own connect error closes the message.
  uint16_t sshPort = sshd_.port();
  sshd_.Stop();
  auto c2 = Dial();
  ASSERT_TRUE(c2->Send("GET /hosts/127.0.0.1:" + std::to_string(sshPort) + "%23" + std::to_string(daemon_.port()) +
                       "/v1/info HTTP/1.1\r\nHost: h\r\n\r\n"));
  r = c2->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_NE(r->body.find("(ssh: connect to host 127.0.0.1 port " + std::to_string(sshPort) +
                         ": Connection refused)\"}"),
            std::string::npos)
      << r->body;
}

TEST_F(BridgeSSH, WedgedMasterIsRetiredHealthyOneIsNot) {
  daemon_.Script("/v1/info", daemon::Reply::Json(200, "{}"));
  auto c = Dial();
  ASSERT_TRUE(c->Send("GET /hosts/" + escaped_ + "/v1/info HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = c->Read();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  hostproxy::hostBridge* b = bridge_->server().hosts().bridge(target_);
  ASSERT_NE(b, nullptr);
  base::Context bg = base::Context::Background();
  std::optional<pid_t> master = b->masterPID(bg);
  ASSERT_TRUE(master);
  EXPECT_FALSE(bridge_->server().retireWedgedMaster(bg, *b));
  EXPECT_FALSE(Ended(*master)) << "a healthy master is never signalled";
  EXPECT_EQ(b->masterPID(bg), master);

  // Stop the sshd processes serving the master's connection.
  std::vector<pid_t> sessions = sshd_.SessionPids();
  ASSERT_FALSE(sessions.empty());
  for (pid_t p : sessions) kill(p, SIGSTOP);
  b->forwarded.insert(8080);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(bridge_->server().retireWedgedMaster(bg, *b));
  EXPECT_GE(std::chrono::steady_clock::now() - start, hostproxy::kProbeTimeout);
  EXPECT_TRUE(Ended(*master)) << "the wedged master has ended";
  EXPECT_TRUE(b->forwarded.empty());
  for (pid_t p : sessions) {
    kill(p, SIGCONT);
    kill(p, SIGKILL);
  }
  // The next request starts a fresh master.
  auto c2 = Dial();
  ASSERT_TRUE(c2->Send("GET /hosts/" + escaped_ + "/v1/info HTTP/1.1\r\nHost: h\r\n\r\n"));
  r = c2->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  std::optional<pid_t> fresh = b->masterPID(bg);
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *master);
}

TEST_F(BridgeSSH, RemoteMuxBinary) {
  struct {
    std::string reply;
    int status;
    std::string path, os;
  } cases[] = {
      {R"({"path":"/usr/bin/tmux","os":"linux"})", 200, "/usr/bin/tmux", "linux"},
      {R"({"path":"/opt/my tools/hc","os":"darwin"})", 200, "/opt/my tools/hc", "darwin"},
      {R"({"path":"/usr/bin/tmux;reboot","os":"linux"})", 200, "", ""},
      {R"x({"path":"/usr/bin/$(id)","os":"linux"})x", 200, "", ""},
      {R"({"path":"/a\nb","os":"linux"})", 200, "", ""},
      {R"({"path":"","os":"linux"})", 200, "", ""},
      {R"({"error":"mux binary not found"})", 422, "", ""},
      {R"(not json)", 200, "", ""},
  };
  for (const auto& c : cases) {
    daemon_.Script("/v1/mux/binary", daemon::Reply::Json(c.status, c.reply));
    auto got = bridge_->server().resolveRemoteMuxBinary(base::Context::Background(), target_, "herdr core");
    EXPECT_EQ(got.path, c.path) << c.reply;
    EXPECT_EQ(got.os, c.os) << c.reply;
  }
  EXPECT_EQ(daemon_.Requests("/v1/mux/binary").back().target, "/v1/mux/binary?mux=herdr+core");
  EXPECT_EQ(bridge_->server().resolveRemoteMuxBinary(base::Context::Background(), "bad;host", "tmux").path, "");

  // A daemon that answers too late gives nothing, within the limit.
  daemon::Reply late = daemon::Reply::Json(200, R"({"path":"/usr/bin/tmux","os":"linux"})");
  late.delay = std::chrono::seconds(5);
  daemon_.Script("/v1/mux/binary", late);
  bridge_->server().muxBinaryTimeout = std::chrono::milliseconds(500);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge_->server().resolveRemoteMuxBinary(base::Context::Background(), target_, "tmux").path, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// After Close no master is made: requests still work, each on its own
// SSH connection.
TEST_F(BridgeSSH, NoMasterAfterClose) {
  daemon_.Script("/v1/info", daemon::Reply::Json(200, "{}"));
  bridge_->Close();
  auto c = Dial();
  ASSERT_TRUE(c->Send("GET /hosts/" + escaped_ + "/v1/info HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = c->Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  hostproxy::hostBridge* b = bridge_->server().hosts().bridge(target_);
  EXPECT_FALSE(b->masterPID(base::Context::Background()));
  for (const auto& e : std::filesystem::directory_iterator(ctl_.Path("c")))
    EXPECT_FALSE(e.is_socket()) << "no control socket: " << e.path();
}

}  // namespace
}  // namespace hook::desktopbridge
