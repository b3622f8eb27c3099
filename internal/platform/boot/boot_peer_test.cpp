// Against a listener of another user: the stand-in daemon run with setpriv
// where the test may switch user (as root in CI).
#include <unistd.h>

#include <gtest/gtest.h>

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
  other.std_out = base::os::Stdio::Pipe();
  ASSERT_FALSE(other.Start());
  std::string line;
  char c;
  while (::read(other.StdoutPipe(), &c, 1) == 1 && c != '\n') line += c;
  ASSERT_EQ(line, "listening on 127.0.0.1:" + std::to_string(port));
  const std::string url = Opts().URL;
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
