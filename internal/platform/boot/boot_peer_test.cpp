// Against a listener of another user: the stand-in daemon run with setpriv
// where the test may switch user (as root in CI).
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/os/exec.h"
#include "internal/platform/boot/fixture_test.h"

namespace nadro::platform::boot {
namespace {

using namespace std::chrono_literals;

TEST_F(BootTest, AnotherUsersListenerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "cannot switch user";
  base::os::Cmd other("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", NADRO_FAKEHOOK, "serve"});
  other.env = std::vector<std::string>{"FAKEHOOK_PORT=" + std::to_string(port)};
  other.dir = "/";
  ASSERT_FALSE(other.Start());
  const std::string url = Opts().URL;
  for (int i = 0; i < 500; ++i) {
    // Up as soon as it listens: a connection then succeeds.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(Probe(base::Context::Background(), url, 300ms));
  Booter b(Opts());
  Result r = b.Boot(base::Context::Background());
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Diagnostic, "127.0.0.1:" + std::to_string(port) + " is held by another user's process (uid 65534)");
  EXPECT_TRUE(Calls().empty());  // nothing was run
  other.Kill();
  (void)other.Wait();
}

}  // namespace
}  // namespace nadro::platform::boot
