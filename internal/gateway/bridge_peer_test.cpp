// The gateway client reaching a remote daemon through the in-process
// desktop bridge, as the app does when no local daemon runs: a socket pair
// per connection, the bridge, a real sshd, and the test daemon behind it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "hook/desktopbridge/desktopbridge.h"
#include "base/os/exec.h"
#include "internal/gateway/client.h"
#include "internal/gateway/pty.h"
#include "testing/daemon/daemon.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace nadro::gateway {
namespace {

TEST(InProcessBridge, ClientReachesRemoteDaemonOverSSH) {
  testkit::sshd::Server sshd;
  testkit::daemon::Daemon daemon;
  testkit::TempDir ctl("gw");
  auto bridge = hook::desktopbridge::New("front-token", ctl.Path("c").string()).value();
  std::vector<std::thread> served;
  std::mutex mu;
  // Each dial makes a new socket pair: one end goes back to the client and the other is served by
  // the bridge on a thread of its own. The mutex guards the thread list in case dials overlap.
  UseInProcess([&](const base::Context&) -> base::Result<int> {
    int sv[2];
    // Close-on-exec keeps both ends out of child processes, where a leftover copy would hold the
    // stream open after its owner closed it.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return base::Errorf("socketpair failed");
    std::lock_guard lk(mu);
    // The descriptor is copied because the array is gone once the dial returns. The bridge is held
    // by reference and must outlive these threads.
    served.emplace_back([&bridge, fd = sv[1]] { bridge->ServeConn(fd); });
    return sv[0];
  });
  Client c;
  c.Host = sshd.Target(daemon.port());
  base::Result<VersionInfo> v = c.Version(base::Context::Background());
  ASSERT_TRUE(v.ok()) << v.error().Message() << sshd.Log();
  EXPECT_EQ(v->Version, "0.9.0");
  auto reqs = daemon.Requests("/v1/version");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/version");
  // The daemon sees its own loopback address as host, and the next check makes sure that no bridge
  // token is passed on to it.
  EXPECT_EQ(reqs[0].Header("Host"), "127.0.0.1:" + std::to_string(daemon.port()));
  EXPECT_FALSE(reqs[0].HasHeader("X-Nadro-Bridge-Token"));

  // A daemon port where nothing listens: the bridge's 502 reaches the client.
  Client down;
  down.Host = sshd.Target(1);
  base::Result<VersionInfo> bad = down.Version(base::Context::Background());
  ASSERT_FALSE(bad.ok());
  const StatusError* se = base::As<StatusError>(bad.error());
  ASSERT_NE(se, nullptr) << bad.error().Message();
  EXPECT_EQ(se->Status, 502);
  EXPECT_NE(se->DaemonError().find("ssh bridge to " + down.Host + " failed: "), std::string::npos) << se->Body;

  // The bridge is closed before the joins, since each thread ends only when its ServeConn returns.
  bridge->Close();
  setGatewayAddr("");
  for (auto& t : served) t.join();
}

// The app's acknowledging terminal client on a tmux pane of the far host
// (this machine, tmux on a private socket) through the bridge and ssh.
TEST(InProcessBridge, TmuxPaneStreamOverSSH) {
  testkit::sshd::Server sshd;
  testkit::TempDir ctl("gwpty");
  std::string tmux = base::os::LookPath("tmux").value_or("");
  ASSERT_FALSE(tmux.empty()) << "tmux is a test peer";
  std::string sock = ctl.Path("sock").string();
  // The private socket and the empty configuration keep the user's own tmux server and settings
  // out of the test. The 80 by 24 size is checked again below.
  ASSERT_FALSE(base::os::Cmd(tmux, {"-S", sock, "-f", "/dev/null", "new-session", "-d", "-s", "w", "-x", "80", "-y",
                                    "24", "sh -c 'echo far-side-ready; exec sh'"})
                   .Run());
  base::os::Cmd id(tmux, {"-S", sock, "display", "-p", "-t", "w:", "#{pane_id}"});
  std::string pane = id.Output().output;
  while (!pane.empty() && pane.back() == '\n') pane.pop_back();
  auto bridge = hook::desktopbridge::New("front-token", ctl.Path("c").string()).value();
  std::vector<std::thread> served;
  std::mutex mu;
  UseInProcess([&](const base::Context&) -> base::Result<int> {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return base::Errorf("socketpair failed");
    std::lock_guard lk(mu);
    served.emplace_back([&bridge, fd = sv[1]] { bridge->ServeConn(fd); });
    return sv[0];
  });
  Client c;
  // No daemon is started in this test, so the stream has to work with ssh and tmux alone.
  std::string host = sshd.Target(1);
  c.Host = host;
  {
    // The columns and rows are passed as 0, so the expected 80 by 24 comes from the session and
    // not from this call.
    auto conn = DialPTY(c, base::Context::Background(), "tmux:" + sock, "w", pane, 0, 0, false, "", host);
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    // These are atomic so that the size callback may run on another thread than the checks.
    std::atomic<int64_t> cols{0}, rows{0};
    (*conn)->OnSize = [&](int64_t c2, int64_t r2) {
      cols = c2;
      rows = r2;
    };
    std::string out;
    // Searches everything read so far, because the text may be split over two reads. It gives up
    // on a read error or after 10000 reads; there is no time limit of its own.
    auto readUntil = [&](const std::string& text) {
      char buf[65536];
      for (int i = 0; i < 10000 && out.find(text) == std::string::npos; i++) {
        base::Result<size_t> n = (*conn)->Read(buf, sizeof buf);
        if (!n.ok()) return false;
        out.append(buf, *n);
      }
      return out.find(text) != std::string::npos;
    };
    EXPECT_TRUE(readUntil("far-side-ready"));
    EXPECT_EQ(cols.load(), 80);
    EXPECT_EQ(rows.load(), 24);
    // The terminal echoes the typed command, but that holds "$((6*7))". Only a shell that ran it
    // can print "over-42".
    ASSERT_TRUE((*conn)->Write("echo over-$((6*7))\r").ok());
    EXPECT_TRUE(readUntil("over-42"));
    (*conn)->Close();
  }
  // The tmux server runs in the background and would outlive the test if it were not killed here.
  base::os::Cmd(tmux, {"-S", sock, "kill-server"}).Run();
  bridge->Close();
  setGatewayAddr("");
  for (auto& t : served) t.join();
}

}  // namespace
}  // namespace nadro::gateway
