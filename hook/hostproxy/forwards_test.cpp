#include "hook/hostproxy/forwards.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "hook/hostproxy/recording_writer_test.h"
#include "hook/hostproxy/server.h"
#include "testing/clock.h"
#include "testing/eventually.h"
#include "testing/loopback.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace hook::hostproxy {
namespace {

using testhttp::MakeRequest;
using testhttp::RecordingWriter;

struct Reply {
  int status;
  std::string body;
};
Reply Call(Server& s, const std::string& method, const std::string& path, const std::string& body = "") {
  RecordingWriter w;
  Request r = MakeRequest(method, path);
  r.body = body;
  s.Handler(r.path)(w, r);
  std::string b = w.body;
  if (!b.empty() && b.back() == '\n') b.pop_back();
  return {w.status, b};
}

// A listener on a free loopback port, held until destroyed.
struct Listener {
  int fd = -1, port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};
TEST(Forwards, RefusesBadRequests) {
  testkit::TempDir d("fw");
  Server s(d.Path("c").string());
  std::string seventeen = "[";
  for (int i = 1; i <= 17; i++) seventeen += std::to_string(3000 + i) + (i < 17 ? "," : "]");
  struct {
    std::string method, path, body;
    int status;
    std::string reply;
  } cases[] = {
      {"GET", "/v1/hosts/forward", "", 405, R"({"error":"method not allowed"})"},
      {"POST", "/v1/hosts/forwards", "", 405, R"({"error":"method not allowed"})"},
      {"GET", "/v1/hosts/unforward", "", 405, R"({"error":"method not allowed"})"},
      {"POST", "/v1/hosts/forward", "{", 400, R"({"error":"invalid JSON body"})"},
      {"POST", "/v1/hosts/forward", R"({"host":"box","ports":[]})", 400, R"({"error":"ports must list 1-16 ports"})"},
      {"POST", "/v1/hosts/forward", R"({"host":"box","ports":)" + seventeen + "}", 400,
       R"({"error":"ports must list 1-16 ports"})"},
      {"POST", "/v1/hosts/forward", R"({"host":"box","ports":[3000,0]})", 400, R"({"error":"invalid port 0"})"},
      {"POST", "/v1/hosts/forward", R"({"host":"-oX","ports":[3000]})", 400, R"({"error":"invalid ssh host -oX"})"},
      {"POST", "/v1/hosts/forward", std::string(1 << 20, ' ') + "{}", 400, R"({"error":"invalid JSON body"})"},
      {"POST", "/v1/hosts/unforward", R"({"port":70000})", 400, R"({"error":"invalid port 70000"})"},
      {"POST", "/v1/hosts/unforward", R"({"port":3000})", 400, R"({"error":"need a valid ssh host or the tunnel's pid"})"},
      {"POST", "/v1/hosts/unforward", R"({"host":"a b","port":3000})", 400,
       R"({"error":"need a valid ssh host or the tunnel's pid"})"},
  };
  for (const auto& c : cases) {
    Reply r = Call(s, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 60);
    EXPECT_EQ(r.body, c.reply) << c.path << " " << c.body.substr(0, 60);
  }
}

TEST(Forwards, UnforwardByPidOfANonSSHProcess) {
  testkit::TempDir d("fwpid");
  Server s(d.Path("c").string());
  Listener mine;
  std::string pid = std::to_string(getpid());
  Reply r = Call(s, "POST", "/v1/hosts/unforward", R"({"port":)" + std::to_string(mine.port) + R"(,"pid":)" + pid + "}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"pid )" + pid + " is not an ssh tunnel listening on port " + std::to_string(mine.port) +
                        "\"}");
}

TEST(SSHTunnelTarget, CommandLines) {
  struct {
    std::string line, want;
  } cases[] = {
      {"ssh -N -L 3000:localhost:3000 -- dev", "dev"},
      {"ssh -N -L 3000:localhost:3000 dev", "dev"},
      {"ssh -N", ""},
      {"ssh", ""},
      {"/usr/bin/ssh -F /x/ssh_config -N -L 1:127.0.0.1:1 -p 22 -- 127.0.0.1 sleep", "127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(sshTunnelTarget(c.line), c.want) << c.line;
}

TEST(ParseLsof, Sockets) {
  std::string out = "p123\ncssh\nn127.0.0.1:3000\nn[::1]:3000\nf4\nnnoport\np9\ncnode\nn*:8080 (LISTEN)\nx\np0\ncz\nn*:1\n";
  std::vector<ListeningPort> want = {
      {"127.0.0.1", 3000, "ssh", 123}, {"::1", 3000, "ssh", 123}, {"*", 8080, "node", 9}};
  EXPECT_EQ(parseLsofListening(out), want);
  EXPECT_TRUE(isSSHTunnelListener("SSH"));
  EXPECT_TRUE(isSSHTunnelListener("/usr/bin/ssh"));
  EXPECT_FALSE(isSSHTunnelListener("sshd"));
}

TEST(TunnelNames, Parsers) {
  auto ssh = parseSSHConfigNames(
      "# comment\nHost work\n  HostName 10.0.0.5\nHost *\n  HostName 10.0.0.6\nHost web web-alias\n"
      "  hostname=Web.Example\nHost other\n  HostName 10.0.0.5\nHost a* b?\n  HostName 10.0.0.7\n");
  std::map<std::string, std::string> wantSSH{{"10.0.0.5", "work"}, {"web.example", "web"}};
  EXPECT_EQ(ssh, wantSSH);
  auto ts = parseTailscaleNames(
      R"({"self":{"HostName":"me","DNSName":"me.tailnet.example.","TailscaleIPs":["100.64.0.1"]},)"
      R"("Peer":{"k":{"HostName":"devbox","DNSName":"devbox.tailnet.example.","TailscaleIPs":["100.64.0.7","fd7a::7","bad"]},)"
      R"("j":{"HostName":"","DNSName":"nameless.tailnet.example."}},"Other":1})");
  std::map<std::string, std::string> wantTS{
      {"100.64.0.1", "me"},     {"me.tailnet.example", "me"},         {"me", "me"},
      {"100.64.0.7", "devbox"}, {"fd7a::7", "devbox"},                {"devbox.tailnet.example", "devbox"},
      {"devbox", "devbox"},     {"nameless.tailnet.example", "nameless"}, {"nameless", "nameless"}};
  EXPECT_EQ(ts, wantTS);
  EXPECT_TRUE(parseTailscaleNames("not json").empty());
  EXPECT_EQ(sshTargetHostPart("alice@[fe80::1]"), "fe80::1");
  EXPECT_EQ(sshTargetHostPart("box:2222"), "box:2222");
}

class TunnelNameResolverTest : public testkit::FakeClockTest {};

TEST_F(TunnelNameResolverTest, SSHConfigThenTailscaleAtMostOncePerMinute) {
  testkit::TempDir d("names");
  d.WriteFile("home/.ssh/config", "Host work\n  HostName 10.0.0.5\nHost self\n  HostName self\n");
  std::string calls = d.Path("calls").string();
  d.WriteFile("bin/tailscale", "#!/bin/sh\necho x >> '" + calls + "'\ncat '" + d.Path("status.json").string() + "'\n");
  chmod(d.Path("bin/tailscale").c_str(), 0755);
  d.WriteFile("status.json",
              R"({"Peer":{"a":{"HostName":"devbox","DNSName":"devbox.tailnet.example.","TailscaleIPs":["100.64.0.7"]}}})");
  const char* oldHome = getenv("HOME");
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("HOME", d.Path("home").c_str(), 1);
  setenv("PATH", (d.Path("bin").string() + ":" + oldPath).c_str(), 1);
  auto callCount = [&] {
    auto t = base::os::ReadFile(calls);
    return t.ok() ? std::count(t->begin(), t->end(), '\n') : 0;
  };
  {
    tunnelNameResolver r(clock);
    base::Context bg;
    EXPECT_EQ(r.resolve(bg, "alice@10.0.0.5"), "work");
    EXPECT_EQ(callCount(), 0) << "the ssh configuration answered";
    EXPECT_EQ(r.resolve(bg, "100.64.0.7"), "devbox");
    EXPECT_EQ(r.resolve(bg, "devbox"), "") << "the name equal to the host is no name";
    EXPECT_EQ(r.resolve(bg, "self"), "");
    EXPECT_EQ(callCount(), 1);
    clock.Advance(std::chrono::seconds(59));
    EXPECT_EQ(r.resolve(bg, "nowhere"), "");
    EXPECT_EQ(callCount(), 1);
    clock.Advance(std::chrono::seconds(2));
    EXPECT_EQ(r.resolve(bg, "nowhere"), "");
    EXPECT_EQ(callCount(), 2);
    // A changed configuration is read again. It is told by its time of
    // change, which a write within the file system's clock tick may keep.
    auto changed = std::filesystem::last_write_time(d.Path("home/.ssh/config")) + std::chrono::seconds(1);
    d.WriteFile("home/.ssh/config", "Host renamed\n  HostName 10.0.0.5\n");
    std::filesystem::last_write_time(d.Path("home/.ssh/config"), changed);
    EXPECT_EQ(r.resolve(bg, "10.0.0.5"), "renamed");
  }
  oldHome ? setenv("HOME", oldHome, 1) : unsetenv("HOME");
  setenv("PATH", oldPath.c_str(), 1);
}

// Whether something listens on the port. Not localPortFree, which binds the
// port for a moment: an ssh binding it just then fails and never listens.
bool PortBusy(int port) { return testkit::ListeningOnLoopback(static_cast<uint16_t>(port)); }

// Forwards through a real control master to the test sshd (this machine:
// the far 127.0.0.1:P is the forward's own listener, so nothing connects
// through it).
TEST(Forwards, ThroughTheMaster) {
  if (!testkit::sshd::Available()) GTEST_SKIP() << "sshd is not installed";
  testkit::sshd::Server sshd;
  testkit::TempDir d("fwm");
  std::string controlDir = d.Path("c").string();
  std::string target = sshd.Target(1);
  // ssh binds the forwarded ports itself; they stay reserved for this test
  // while it runs.
  testkit::ReservedPort r1, r2;
  int p1 = r1.port(), p2 = r2.port();
  {
    Server s(controlDir);
    tunnelNameResolver names(base::RealClock());
    s.nameResolver = &names;
    Reply r = Call(s, "POST", "/v1/hosts/forward",
                   R"({"host":")" + target + R"(","ports":[)" + std::to_string(p2) + "," + std::to_string(p1) + "]}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_TRUE(PortBusy(p1));
    EXPECT_TRUE(PortBusy(p2));
    std::string statePath = s.hosts().forwardStatePath();
    base::Result<base::os::FileInfo> st = base::os::Stat(statePath);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->Perm(), 0600u);
    int lo = std::min(p1, p2), hi = std::max(p1, p2);
    EXPECT_EQ(base::os::ReadFile(statePath).value_or(""),
              R"({")" + target + R"(":[)" + std::to_string(lo) + "," + std::to_string(hi) + "]}");
    // Again: nothing to do.
    EXPECT_EQ(Call(s, "POST", "/v1/hosts/forward", R"({"host":")" + target + R"(","ports":[)" + std::to_string(p1) + "]}")
                  .status,
              200);
    // A local port held by another program.
    Listener held;
    r = Call(s, "POST", "/v1/hosts/forward", R"({"host":")" + target + R"(","ports":[)" + std::to_string(held.port) + "]}");
    EXPECT_EQ(r.status, 502);
    EXPECT_NE(r.body.find("can't tunnel the remote :" + std::to_string(held.port)), std::string::npos) << r.body;
  }
  {
    // A new registry while the master lives knows the forwards again.
    Server s(controlDir);
    tunnelNameResolver names(base::RealClock());
    s.nameResolver = &names;
    auto active = s.hosts().activeForwards();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].host, target);

    // A foreign tunnel, with its host and pid in the listing.
    testkit::ReservedPort r3;
    int p3 = r3.port();
    base::os::Cmd foreign("ssh", {"-N", "-o", "BatchMode=yes", "-o", "ControlMaster=no", "-o", "ControlPath=none",
                                  "-L", std::to_string(p3) + ":127.0.0.1:" + std::to_string(p3), "-p",
                                  std::to_string(sshd.port()), "--", "127.0.0.1"});
    ASSERT_FALSE(foreign.Start());
    // ssh listens once it has logged in, which a loaded machine may take long to do.
    ASSERT_TRUE(testkit::Eventually([&] { return PortBusy(p3); })) << "the foreign tunnel never listened";
    Reply r = Call(s, "GET", "/v1/hosts/forwards");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(R"({"host":"127.0.0.1","port":)" + std::to_string(p3) + R"(,"pid":)" +
                          std::to_string(foreign.Pid()) + "}"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find(R"({"host":")" + target + R"(","port":)" + std::to_string(p1) + "}"), std::string::npos)
        << r.body;
    // Unforward by pid alone: SIGTERM through the pidfd, then the port is free.
    r = Call(s, "POST", "/v1/hosts/unforward",
             R"({"port":)" + std::to_string(p3) + R"(,"pid":)" + std::to_string(foreign.Pid()) + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(PortBusy(p3));
    foreign.Wait();

    for (int p : {p1, p2}) {
      r = Call(s, "POST", "/v1/hosts/unforward", R"({"host":")" + target + R"(","port":)" + std::to_string(p) + "}");
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_FALSE(PortBusy(p));
    }
    EXPECT_EQ(base::os::ReadFile(s.hosts().forwardStatePath()).value_or(""), "{}");
    s.Close(base::Context::Background());
    EXPECT_FALSE(base::os::Stat(s.hosts().forwardStatePath()).ok()) << "close removes the state";
  }
  {
    // A listed port where nothing listens is dropped at start.
    testkit::ReservedPort idle;
    base::os::WriteFile(base::os::Stat(controlDir).ok() ? controlDir + "/forwards.json" : "",
                        R"({"box":[)" + std::to_string(idle.port()) + "]}");
    Server s(controlDir);
    EXPECT_TRUE(s.hosts().activeForwards().empty());
  }
}

}  // namespace
}  // namespace hook::hostproxy
