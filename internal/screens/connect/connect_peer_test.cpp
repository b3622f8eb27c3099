// Typed hosts against the real ssh and sshd on 127.0.0.1: the form refuses
// what ssh could read as an option, and the bridge's argument list keeps a
// host that slipped past as a destination, never an option.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/context.h"
#include "hook/hostproxy/ssh.h"
#include "internal/screens/connect/form.h"
#include "testing/daemon/daemon.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace nadro::screens::connect {
namespace {

TEST(TypedHostsPeer, OptionsNeverReachSSH) {
  if (!testkit::sshd::Available()) GTEST_SKIP() << "sshd is not installed";
  testkit::sshd::Server server;
  testkit::daemon::Daemon daemon;
  testkit::TempDir dir{"marker"};
  const std::string marker = (dir.path() / "ran").string();

  // The way in that works: the form's target of the test daemon behind sshd.
  Form good;
  good.Host = "127.0.0.1:" + std::to_string(server.port());
  good.Port = std::to_string(daemon.port());
  ASSERT_EQ(good.Target(), server.Target(daemon.port()));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  // Without a control master: the test leaves no ssh behind.
  auto run = [&](const std::string& target, const std::string& forward) {
    return hook::hostproxy::runBounded(ctx, hook::hostproxy::buildSSHArgs(target, "", false, {"-W", forward}));
  };
  hook::hostproxy::BoundedRun ok = run(good.Target(), "127.0.0.1:" + std::to_string(daemon.port()));
  EXPECT_FALSE(ok.err) << ok.err.Message() << ": " << ok.output;

  for (const std::string& host : std::vector<std::string>{"-oProxyCommand=touch " + marker, "-oProxyCommand=touch\t" + marker,
                           "-v@127.0.0.1", "--", "user@-oProxyCommand=x"}) {
    SCOPED_TRACE(host);
    Form f;
    f.Host = host;
    EXPECT_EQ(f.Target(), "");
    EXPECT_TRUE(f.HostInvalid());
    // Were it handed on, ssh would take it after "--" as a host name.
    hook::hostproxy::BoundedRun r = run(host, "127.0.0.1:1");
    EXPECT_TRUE(r.err) << r.output;
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  cancel();
}

}  // namespace
}  // namespace nadro::screens::connect
