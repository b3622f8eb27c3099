// The probes against a real sshd on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>

#include "internal/tivrahost/identity.h"
#include "testing/sshd/sshd.h"

namespace nadro::tivrahost {
namespace {

// Runs the real ssh client, so both argument lists and the remote command are tried end to end.
TEST(Probes, AgainstSSHD) {
  testkit::sshd::Server sshd;
  {
    // The inner scope closes the file, so the entry is written out before ssh reads it.
    std::ofstream cfg(sshd.client_config(), std::ios::app);
    cfg << "Host roambox\n  HostName 127.0.0.1\n  Port " << sshd.port() << "\n";
  }
  auto host = SSHHostname(base::Context::Background(), "roambox");
  ASSERT_TRUE(host.ok()) << host.error().Message();
  EXPECT_EQ(*host, "127.0.0.1");
  // The single colon makes this "-p" and the port.
  auto ip = SSHServerIP(base::Context::Background(), "127.0.0.1:" + std::to_string(sshd.port()));
  ASSERT_TRUE(ip.ok()) << ip.error().Message();
  EXPECT_EQ(*ip, "127.0.0.1");
}

}  // namespace
}  // namespace nadro::tivrahost
