#include "testing/sshd/sshd.h"

#include <gtest/gtest.h>

#include "base/os/exec.h"

namespace testkit::sshd {
namespace {

// The wrapper on PATH logs in by key; a second fixture is independent.
TEST(Sshd, PlainSshReachesTheServer) {
  Server s;
  base::os::Cmd c("ssh", {"-o", "BatchMode=yes", "-p", std::to_string(s.port()), "--", "127.0.0.1", "echo", "hi"});
  EXPECT_EQ(c.path, s.wrapper());
  base::os::CmdOutput out = c.CombinedOutput();
  ASSERT_TRUE(out.ok()) << out.output << s.Log();
  EXPECT_EQ(out.output, "hi\n");
  {
    Server other;
    EXPECT_NE(other.port(), s.port());
  }
  s.Stop();
  base::os::Cmd again("ssh", {"-o", "BatchMode=yes", "-p", std::to_string(s.port()), "--", "127.0.0.1", "true"});
  base::os::CmdOutput refused = again.CombinedOutput();
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.output.find("Connection refused"), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace testkit::sshd
