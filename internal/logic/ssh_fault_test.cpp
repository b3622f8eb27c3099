/*
 * Checks the step from ssh error text to fault code and translated message, and the host target
 * helpers that supply the message parameters. The cases are tables of literal inputs and expected
 * results, so no ssh process or network is needed.
 */
#include "internal/logic/ssh_fault.h"

#include <gtest/gtest.h>

#include "internal/logic/host_target.h"

namespace nadro::logic {
namespace {

// Some rows match more than one pattern and so fix the order of the pattern table: "Permission
// denied, then Connection timed out" fits both auth and timeout and must give auth.
TEST(ClassifySSHFault, Table) {
  struct {
    const char* text;
    const char* code;
  } cases[] = {
      {"", "unknown"},
      {"something odd", "unknown"},
      {"channel 0: open failed: administratively prohibited: open failed", "forwardingBlocked"},
      {"channel 3: open failed: connect failed: Connection refused", "noListener"},
      {"Session open refused by peer", "noListener"},
      {"stdio forwarding failed", "unknown"},
      {"Host key verification failed.", "hostKey"},
      {"@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @", "hostKey"},
      {"root@127.0.0.1: Permission denied (publickey).", "auth"},
      {"PUBLICKEY", "auth"},
      {"Permission denied, then Connection timed out", "auth"},
      {"ssh: Could not resolve hostname nosuch.invalid: Name or service not known", "unknownHost"},
      {"ssh: connect to host 10.255.255.1 port 22: Connection timed out", "timeout"},
      {"Connection timed out during banner exchange", "timeout"},
      {"ssh: connect to host 127.0.0.1 port 1: Connection refused", "sshRefused"},
      {"Connection closed by 127.0.0.1 port 2222", "sshRefused"},
      {"connect: Network is unreachable", "sshRefused"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifySSHFault(c.text), c.code) << c.text;
}

TEST(SSHFaultMessage, KeyAndParameters) {
  std::string key;
  std::map<std::string, std::string> params;
  // Captures by reference, so key and params hold the arguments of the latest call.
  Translate t = [&](std::string_view k, const std::map<std::string, std::string>& p) {
    key = k;
    params = p;
    return "T:" + std::string(k);
  };
  // The last # splits off the gateway port: a#b#7 gives the target a#b and port 7. Without a port,
  // as in box, the address gets 24543.
  struct {
    const char *host, *text, *key, *ssh, *addr, *command;
  } cases[] = {
      {"dev@box:2222#24600", "Session open refused by peer", "sshFault.noListener", "dev@box:2222", "127.0.0.1:24600",
       "-p 2222 dev@box"},
      {"box", "weird", "common.hostUnreachable", "box", "127.0.0.1:24543", "box"},
      {"a#b#7", "Permission denied", "sshFault.auth", "a#b", "127.0.0.1:7", "a\\#b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SSHFaultMessage(t, c.host, c.text), std::string("T:") + c.key);
    EXPECT_EQ(params,
              (std::map<std::string, std::string>{{"host", c.ssh}, {"addr", c.addr}, {"sshTarget", c.command}}));
  }
  // Seven pattern codes plus "unknown"; adding a code changes this number.
  EXPECT_EQ(sshFaultKeys().size(), 8u);
}

// An empty port or the default 24543 is left out of the result. 00022 is taken as 22, but 000022
// is refused although its value is the same.
TEST(HostTarget, FormatAndGatewayAddr) {
  struct {
    const char *target, *port;
    std::optional<std::string> want;
  } cases[] = {
      {"  box ", "24543", "box"}, {"box", "24600", "box#24600"}, {"box", "99999", std::nullopt},
      {"box", "", "box"},         {"box", " 7 ", "box#7"},       {"box", "0", std::nullopt},
      {"box", "+22", std::nullopt}, {"box", "000022", std::nullopt}, {"box", "00022", "box#22"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatHostTarget(c.target, c.port), c.want) << c.target << "|" << c.port;
  EXPECT_EQ(GatewayAddr("box#24600"), "127.0.0.1:24600");
  EXPECT_EQ(GatewayAddr("box"), "127.0.0.1:24543");
  // A suffix that is not a number falls back to the default port.
  EXPECT_EQ(GatewayAddr("box#x"), "127.0.0.1:24543");
}

// The arguments of "ssh" and "ssh-copy-id" that reach a host target's SSH
// target: a port after one colon becomes -p, since neither command reads it.
TEST(HostTarget, SSHCommandTarget) {
  // A suffix that is no usable port, as in box:0 or box:22x, stays part of the name, and ::1 with
  // its several colons is kept whole. Shell characters in the rest are escaped. A leading dash
  // gets "--" in front, so that the target is read as a host and not as an option.
  struct {
    const char *host, *want;
  } cases[] = {
      {"box", "box"},
      {"dev@box:2222#24600", "-p 2222 dev@box"},
      {"127.0.0.1:2222", "-p 2222 127.0.0.1"},
      {"my-alias#24600", "my-alias"},
      {"box:0", "box:0"},
      {"box:22x", "box:22x"},
      {"::1", "::1"},
      {"-oProxyCommand=touch x", "-- -oProxyCommand=touch\\ x"},
      {"h;id:22", "-p 22 h\\;id"},
      {"$(id)", "\\$\\(id\\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(SSHCommandTarget(c.host), c.want) << c.host;
}

}  // namespace
}  // namespace nadro::logic
