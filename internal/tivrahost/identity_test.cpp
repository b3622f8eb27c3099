/*
 * Checks the identity against an in-memory keychain, the ssh argument lists as plain values, and
 * the probes against a shell script that stands in for ssh. Most tests are tables of cases whose
 * failure messages carry the input. The keychain's write counter is what shows whether a key was
 * made and stored, and the scripts fix ssh's output and exit status so that each outcome of a
 * probe can be reached without a server.
 */
#include "internal/tivrahost/identity.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "base/os/env.h"
#include "internal/logic/tivra.h"
#include "testing/temp_dir.h"

namespace nadro::tivrahost {
namespace {

// Set by a namespace-scope initialiser, so it is in place before the tests start and use the
// library.
const bool kEnv = [] {
  setenv("NADRO_TIVRA_FFI", TIVRA_LIB, 1);
  return true;
}();

// An in-memory keychain that counts writes and can be told to fail.
struct Keychain {
  std::map<std::string, std::string> items;
  int sets = 0;
  // A default Error means no failure, so a Keychain works normally until a test sets one of these.
  base::Error getErr, setErr;
  const base::Error notFound = base::Error::New("secret not found");
  // The callbacks capture this object by pointer: it must outlive the Secrets and the functions
  // made from them.
  Secrets secrets() {
    return Secrets{
        [this](const std::string& n) -> base::Result<std::string> {
          if (getErr) return getErr;
          auto it = items.find(n);
          // Wrapped on purpose of the contract: the code under test has to recognise NotFound
          // inside another error, not just the bare value.
          if (it == items.end()) return base::Wrap(notFound, "keychain");
          return it->second;
        },
        [this](const std::string& n, const std::string& b) {
          if (setErr) return setErr;
          // Counted after the failure check, so a refused write leaves the count at 0.
          ++sets;
          items[n] = b;
          return base::Error();
        },
        notFound};
  }
};

TEST(Identity, MadeOnceStoredAndFoundAgain) {
  Keychain kc;
  auto first = KeychainIdentity(kc.secrets())();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(kc.sets, 1);
  ASSERT_EQ(kc.items.count(kDeviceKeyItem), 1u);
  EXPECT_EQ(kc.items[kDeviceKeyItem], first->Key);
  EXPECT_EQ(first->Public.size(), 64u);
  EXPECT_EQ(first->ClientID, logic::TivraClientID(first->Public));
  EXPECT_EQ(first->Name, DeviceName());
  // The next process finds the stored key and makes none.
  auto again = KeychainIdentity(kc.secrets())();
  // The count below is still 1, so the second call read the key back and did not write.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Key, first->Key);
  EXPECT_EQ(again->Public, first->Public);
  EXPECT_EQ(kc.sets, 1);
}

TEST(Identity, EmptyItemIsReplaced) {
  Keychain kc;
  // Here Get succeeds with an empty string, a different path from the missing item, yet it must
  // also end in a new key.
  kc.items[kDeviceKeyItem] = "";
  auto id = KeychainIdentity(kc.secrets())();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(kc.sets, 1);
  EXPECT_FALSE(kc.items[kDeviceKeyItem].empty());
}

// Covers the three points of failure in order: reading the item, storing a new key, and deriving
// the public key from a stored one.
TEST(Identity, FailuresAreReturnedAndNothingIsMade) {
  struct Case {
    const char* name;
    base::Error getErr, setErr;
    std::string stored;
    std::string want;
  } cases[] = {
      {"keychain locked", base::Error::New("keychain is locked"), {}, "", "keychain is locked"},
      {"keychain refuses the write", {}, base::Error::New("read-only keychain"), "", "read-only keychain"},
      {"stored key is not a key", {}, {}, "junk", "tivra: bad device key"},
  };
  for (auto& c : cases) {
    Keychain kc;
    kc.getErr = c.getErr;
    kc.setErr = c.setErr;
    if (!c.stored.empty()) kc.items[kDeviceKeyItem] = c.stored;
    auto id = KeychainIdentity(kc.secrets())();
    ASSERT_FALSE(id.ok()) << c.name;
    // The whole text is compared, so the underlying error must come through with nothing added.
    EXPECT_EQ(id.error().Message(), c.want) << c.name;
    EXPECT_EQ(kc.sets, 0) << c.name;
    if (!c.stored.empty()) {
      // An unusable key must still be there afterwards, not replaced by a new one.
      EXPECT_EQ(kc.items[kDeviceKeyItem], c.stored) << c.name;
    }
  }
}

// ".local" has nothing before its first dot, so it falls back just as the empty name does.
TEST(DeviceName, CutsTheDomain) {
  struct {
    const char* host;
    const char* want;
  } cases[] = {{"studio.example.com", "studio"}, {"studio", "studio"}, {"", "Nadro Desk"}, {".local", "Nadro Desk"}};
  for (auto& c : cases) EXPECT_EQ(DeviceNameOf(c.host), c.want) << c.host;
}

// The cases pin the splitting rules: the first "@" ends the user, a lone colon starts the port,
// and several colons leave the host whole.
TEST(Probes, Arguments) {
  using V = std::vector<std::string>;
  struct {
    const char* target;
    V want;
  } cases[] = {
      {"dev@box:2222", V{"-G", "-l", "dev", "-p", "2222", "--", "box"}},
      {"fe80::1", V{"-G", "--", "fe80::1"}},
      {"box", V{"-G", "--", "box"}},
      {"a@b@c", V{"-G", "-l", "a", "--", "b@c"}},
  };
  for (auto& c : cases) EXPECT_EQ(SSHHostnameArgs(c.target), c.want) << c.target;
  V ip = SSHServerIPArgs("dev@box:2222");
  V head{"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-T", "-l", "dev", "-p", "2222", "--", "box"};
  // One element more than the head: the remote command, which must come last, after the host.
  ASSERT_EQ(ip.size(), head.size() + 1);
  EXPECT_EQ(V(ip.begin(), ip.end() - 1), head);
  EXPECT_EQ(ip.back(), "sh -c '[ -n \"$SSH_CONNECTION\" ] && printf \"\\nKIRN SSH_CONNECTION %s\\n\" "
                       "\"$SSH_CONNECTION\"'");
  // The same length the static_assert in identity.cpp holds; a change to the command has to update
  // both.
  EXPECT_EQ(ip.back().size(), 89u);
}

// A scripted `ssh` first on PATH.
class FakeSSH : public ::testing::Test {
 protected:
  void use(const std::string& script) {
    dir_.WriteFile("ssh", "#!/bin/sh\n" + script + "\n");
    // The shell lookup along PATH needs the file to be executable.
    chmod(dir_.Path("ssh").c_str(), 0755);
    path_ = base::os::Getenv("PATH");
    setenv("PATH", (dir_.path().string() + ":" + path_).c_str(), 1);
  }
  void TearDown() override {
    if (!path_.empty()) setenv("PATH", path_.c_str(), 1);
  }
  testkit::TempDir dir_{"fakessh"};
  std::string path_;
};

// The first script prints a hostname line of spaces before the real one, so the search must not
// stop at the first match.
TEST_F(FakeSSH, HostnameSkipsBlankValues) {
  struct {
    const char* script;
    const char* want;
    bool ok;
  } cases[] = {
      {"printf 'user dev\\nhostname    \\nhostname real.example\\n'", "real.example", true},
      {"printf 'user dev\\n'", "no hostname for box", false},
      {"exit 255", "exit status 255", false},
  };
  for (auto& c : cases) {
    use(c.script);
    auto r = SSHHostname(base::Context::Background(), "dev@box:22");
    ASSERT_EQ(r.ok(), c.ok) << c.script;
    // The target was "dev@box:22", yet the error names just "box": user and port are split off
    // first.
    EXPECT_EQ(c.ok ? *r : r.error().Message(), c.want) << c.script;
  }
}

// The first case prints an address and exits 3, yet succeeds. "exit 1" and a run without the
// marker share one code, while 255 gives "failed" with ssh's own message if there is one.
TEST_F(FakeSSH, ServerIPOutcomes) {
  struct {
    const char* script;
    const char* want;  // the address, or the error text
    const char* code;  // the setup error's code, "" for success
  } cases[] = {
      {"printf '\\nKIRN SSH_CONNECTION 10.0.0.5 5555 10.0.0.9 22\\n'; exit 3", "10.0.0.9", ""},
      {"exit 1", "no server IP in SSH_CONNECTION", "server_ip_unavailable"},
      {"echo 'Permission denied (publickey).' >&2; exit 255", "ssh box: Permission denied (publickey).", "failed"},
      {"exit 255", "ssh box: exit status 255", "failed"},
      {"echo hello", "no server IP in SSH_CONNECTION", "server_ip_unavailable"},
  };
  for (auto& c : cases) {
    use(c.script);
    auto r = SSHServerIP(base::Context::Background(), "box");
    // An empty code marks a case that should succeed; the error checks below are skipped for it.
    if (!*c.code) {
      ASSERT_TRUE(r.ok()) << c.script << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want);
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.script;
    EXPECT_EQ(r.error().Message(), c.want) << c.script;
    // The code must be reachable through the typed error, not only through its text.
    const auto* se = base::As<logic::TivraSetupError>(r.error());
    ASSERT_NE(se, nullptr) << c.script;
    EXPECT_EQ(se->Code, c.code) << c.script;
  }
}

}  // namespace
}  // namespace nadro::tivrahost
