#include "hook/hostproxy/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/temp_dir.h"

namespace hook::hostproxy {
namespace {

// Puts a fake `ssh` first on PATH for the test's lifetime.
class FakeSSH : public ::testing::Test {
 protected:
  testkit::TempDir d{"fake-ssh"};
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";

  void Script(const std::string& body) {
    d.WriteFile("bin/ssh", "#!/bin/sh\n" + body);
    chmod(d.Path("bin/ssh").c_str(), 0755);
    setenv("PATH", (d.Path("bin").string() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

  // Reads the connection until its end.
  static void Drain(int fd) {
    char buf[256];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  }
};

TEST_F(FakeSSH, ForwardThatFailsLeavesItsLastErrorLine) {
  Script("echo 'channel 0: open failed: connect failed: Connection refused' >&2\n"
         "echo 'stdio forwarding failed' >&2\nexit 255\n");
  hostBridge b("devbox", "", nullptr);
  base::Context bg;
  auto c = b.dialSSH(bg);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  Drain((*c)->fd());
  c->reset();  // joins the reader, which has the whole output by now
  EXPECT_EQ(b.lastError(), "channel 0: open failed: connect failed: Connection refused");
}

// With a control master the error output outlives the forward (the master
// holds it): closing the connection must not wait for its end.
TEST_F(FakeSSH, ClosingDoesNotWaitForErrorOutputHeldElsewhere) {
  std::string pidFile = d.Path("holder.pid").string();
  Script("sleep 60 &\necho $! > '" + pidFile + "'\necho 'mux_client_forward: held' >&2\nexec cat\n");
  hostBridge b("devbox", "", nullptr);
  base::Context bg;
  auto c = b.dialSSH(bg);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  ASSERT_EQ(::write((*c)->fd(), "ping", 4), 4);
  char buf[4];
  ASSERT_EQ(::read((*c)->fd(), buf, 4), 4) << "the forward echoes";
  c->reset();
  auto pid = d.ReadFile("holder.pid");
  ASSERT_TRUE(pid.ok());
  pid_t holder = std::atoi(pid->c_str());
  ASSERT_GT(holder, 0);
  EXPECT_EQ(::kill(holder, 0), 0) << "the error output is still open while the connection is gone";
  ::kill(holder, SIGKILL);
  EXPECT_EQ(b.lastError(), "mux_client_forward: held") << "what was written before the close is kept";
}

// The program's registry is never destroyed: its close ends the pooled
// forwards (their ssh children and readers), and pools none after that.
TEST_F(FakeSSH, CloseEndsThePooledConnections) {
  Script("case \"$*\" in *-W*) exec cat ;; esac\nexit 0\n");
  hostRegistry r(d.Path("control").string());
  hostBridge* b = r.bridge("devbox");
  ASSERT_NE(b, nullptr);
  base::Context bg;
  auto c = b->dialSSH(bg);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  const pid_t child = (*c)->pid();
  ASSERT_GT(child, 0);
  b->putConn(std::move(*c));
  EXPECT_EQ(b->idleConns(), 1u);
  r.close(bg);
  EXPECT_EQ(b->idleConns(), 0u);
  // Killed and reaped by the reader, which was joined.
  EXPECT_NE(::kill(child, 0), 0);
  auto again = b->dialSSH(bg);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  b->putConn(std::move(*again));
  EXPECT_EQ(b->idleConns(), 0u);
}

}  // namespace
}  // namespace hook::hostproxy
