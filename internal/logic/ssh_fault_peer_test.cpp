// Fault classes of the lines real ssh prints, against a real sshd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/os/exec.h"
#include "hook/hostproxy/ssh.h"
#include "internal/logic/ssh_fault.h"
#include "testing/sshd/sshd.h"
#include "testing/loopback.h"
#include "testing/temp_dir.h"

namespace nadro::logic {
namespace {

// A listener that accepts and never speaks.
struct SilentListener {
  testkit::LoopbackSocket s = testkit::BindLoopback();
  uint16_t port = s.port;
  ~SilentListener() { close(s.fd); }
};

// The line the bridge keeps from a failed stdio forward.
std::string ForwardLine(std::vector<std::string> args) {
  base::os::Cmd c("ssh", std::move(args));
  c.stdin_data = "";
  base::os::CmdOutput out = c.CombinedOutput();
  EXPECT_FALSE(out.ok()) << out.output;
  return hook::hostproxy::lastErrorLine(out.output);
}

// ssh takes the first value of an option: extra goes before the connect
// time limit, which is long enough for a loaded machine's sshd to answer.
std::vector<std::string> Args(uint16_t port, const std::string& forward, std::vector<std::string> extra = {},
                              const std::string& host = "127.0.0.1") {
  std::vector<std::string> a = {"-o", "BatchMode=yes", "-p", std::to_string(port)};
  a.insert(a.end(), extra.begin(), extra.end());
  a.insert(a.end(), {"-o", "ConnectTimeout=30", "-W", forward, "--", host});
  return a;
}

TEST(SSHFaultPeer, RealSshLines) {
  testkit::sshd::Server s;
  testkit::TempDir d("faults");
  testkit::RefusingPort refusing;
  uint16_t closed = refusing.port();
  std::string daemon = "127.0.0.1:" + std::to_string(closed);

  // A second server that forbids forwarding, letting in the first one's key.
  testkit::sshd::Server noFwd({{"DisableForwarding yes"}, false});
  std::ofstream(noFwd.dir() / "authorized_keys") << std::ifstream(s.dir() / "id_ed25519.pub").rdbuf();
  std::vector<std::string> noFwdKnown = {"-o", "UserKnownHostsFile=" + (noFwd.dir() / "known_hosts").string()};
  // A known_hosts file whose key for the server is another key.
  base::os::Cmd kg("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", d.Path("other").string()});
  ASSERT_TRUE(kg.Run().ok());
  std::string otherPub = d.ReadFile("other.pub").value();
  d.WriteFile("known_changed", "[127.0.0.1]:" + std::to_string(s.port()) + " " + otherPub);
  SilentListener silent;

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string code;
  } cases[] = {
      {"no sshd", Args(closed, daemon), "sshRefused"},
      {"closed daemon port", Args(s.port(), daemon), "noListener"},
      {"forwarding disabled", Args(noFwd.port(), daemon, noFwdKnown), "forwardingBlocked"},
      {"changed host key", Args(s.port(), daemon, {"-o", "UserKnownHostsFile=" + d.Path("known_changed").string()}),
       "hostKey"},
      {"silent listener", Args(silent.port, daemon, {"-o", "ConnectTimeout=2"}), "timeout"},
      {"unknown name", Args(s.port(), daemon, {}, "nosuch.invalid"), "unknownHost"},
  };
  for (const auto& c : cases) {
    std::string line = ForwardLine(c.args);
    // Without a reachable name server the resolver cannot tell that a name
    // does not exist; that machine gives no "unknown name" line to check.
    if (c.code == "unknownHost" && line.find("Temporary failure in name resolution") != std::string::npos) continue;
    EXPECT_EQ(ClassifySSHFault(line), c.code) << c.name << ": " << line;
  }

  // Wrong key: the server now knows only another key.
  std::ofstream(s.dir() / "authorized_keys") << otherPub;
  std::string line = ForwardLine(Args(s.port(), daemon));
  EXPECT_EQ(ClassifySSHFault(line), "auth") << line;
}

// Through a control master a closed port and a refused forward read the
// same; both count as nothing listening.
TEST(SSHFaultPeer, ThroughAMaster) {
  testkit::sshd::Server s;
  testkit::sshd::Server noFwd({{"DisableForwarding yes"}, false});
  std::ofstream(noFwd.dir() / "authorized_keys") << std::ifstream(s.dir() / "id_ed25519.pub").rdbuf();
  testkit::TempDir d("ctl");
  testkit::RefusingPort refusing;
  std::string daemon = "127.0.0.1:" + std::to_string(refusing.port());
  for (const testkit::sshd::Server* srv : {&s, &noFwd}) {
    uint16_t port = srv->port();
    std::vector<std::string> master = {"-o", "ControlMaster=auto", "-o", "ControlPath=" + d.Path("%C").string(),
                                       "-o", "ControlPersist=10", "-o",
                                       "UserKnownHostsFile=" + (srv->dir() / "known_hosts").string()};
    base::os::Cmd start("ssh", {"-o", "BatchMode=yes", "-p", std::to_string(port), "-o", "ControlMaster=yes", "-o",
                                "ControlPath=" + d.Path("%C").string(), "-o", "ControlPersist=10", "-o",
                                "UserKnownHostsFile=" + (srv->dir() / "known_hosts").string(), "-f", "-N", "--",
                                "127.0.0.1"});
    base::os::CmdOutput started = start.CombinedOutput();
    ASSERT_TRUE(started.ok()) << started.output;
    std::string line = ForwardLine(Args(port, daemon, master));
    EXPECT_EQ(line, "Stdio forwarding request failed: Session open refused by peer");
    EXPECT_EQ(ClassifySSHFault(line), "noListener");
    base::os::Cmd stop("ssh", {"-p", std::to_string(port), "-o", "ControlPath=" + d.Path("%C").string(), "-O", "exit",
                               "--", "127.0.0.1"});
    (void)stop.CombinedOutput();
  }
}

}  // namespace
}  // namespace nadro::logic
