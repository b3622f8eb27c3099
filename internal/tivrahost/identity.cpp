/*
 * Makes the identity a device presents over a roaming link and finds, by running ssh, what that
 * link should dial. The identity rests on one keychain item: the private key is read or made, and
 * the public key and client ID are derived from it. Both probes split the target in the same way,
 * so they agree on user, port and host.
 */
#include "internal/tivrahost/identity.h"

#include <unistd.h>

#include <chrono>

#include "base/ascii.h"
#include "base/os/exec.h"
#include "internal/logic/tivra.h"
#include "internal/tivra/tivra.h"

namespace nadro::tivrahost {

std::function<base::Result<Identity>()> KeychainIdentity(Secrets s) {
  return [s]() -> base::Result<Identity> {
    std::string key;
    auto got = s.Get(kDeviceKeyItem);
    // A missing item leads on to a new key; another failure, such as a locked keychain, stops here
    // so that an existing key is not overwritten.
    if (!got.ok() && !base::Is(got.error(), s.NotFound)) return got.error();
    if (got.ok()) key = *got;
    if (key.empty()) {
      auto made = tivra::GenerateKey();
      if (!made.ok()) return made.error();
      // Stored before it is used: a key that could not be saved would give the device a different
      // identity next time.
      if (base::Error e = s.Set(kDeviceKeyItem, *made)) return e;
      key = std::move(*made);
    }
    // A stored value that is not a key fails here and is left in place.
    auto pub = tivra::PublicKey(key);
    if (!pub.ok()) return pub.error();
    return Identity{key, *pub, logic::TivraClientID(*pub), DeviceName()};
  };
}

std::string DeviceNameOf(const std::string& hostname) {
  // With no dot, find gives npos and substr keeps the whole name.
  std::string n = hostname.substr(0, hostname.find('.'));
  return n.empty() ? "Nadro Desk" : n;
}

std::string DeviceName() {
  char buf[256] = "";
  if (gethostname(buf, sizeof buf - 1) != 0) buf[0] = 0;
  return DeviceNameOf(buf);
}

SSHTarget SplitSSHTarget(const std::string& target) {
  SSHTarget t;
  std::string host = target;
  size_t at = target.find('@');
  if (at != std::string::npos) {
    t.args = {"-l", target.substr(0, at)};
    host = target.substr(at + 1);
  }
  size_t colon = host.find(':');
  // One colon marks a port; two or more mean a bare IPv6 address such as fe80::1, kept whole.
  if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    t.args.push_back("-p");
    t.args.push_back(host.substr(colon + 1));
    host = host.substr(0, colon);
  }
  // Ends ssh's options, so a host starting with "-" is not read as one.
  t.args.push_back("--");
  t.args.push_back(host);
  t.host = host;
  return t;
}

namespace {
// The leading newline puts the marker on its own line after any login output.
constexpr char kServerIPCommand[] =
    "sh -c '[ -n \"$SSH_CONNECTION\" ] && printf \"\\nKIRN SSH_CONNECTION %s\\n\" \"$SSH_CONNECTION\"'";
static_assert(sizeof kServerIPCommand - 1 == 89);

}  // namespace

std::vector<std::string> SSHHostnameArgs(const std::string& target) {
  std::vector<std::string> a{"-G"};
  auto t = SplitSSHTarget(target);
  a.insert(a.end(), t.args.begin(), t.args.end());
  return a;
}

std::vector<std::string> SSHServerIPArgs(const std::string& target) {
  std::vector<std::string> a{"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-T"};
  auto t = SplitSSHTarget(target);
  a.insert(a.end(), t.args.begin(), t.args.end());
  a.push_back(kServerIPCommand);
  return a;
}

base::Result<std::string> SSHHostname(const base::Context& ctx, const std::string& target) {
  auto [c, cancel] = base::WithTimeout(ctx, std::chrono::seconds(5));
  base::os::Cmd cmd(c, "ssh", SSHHostnameArgs(target));
  base::os::CmdOutput out = cmd.Output();
  cancel();
  if (!out.ok()) return out.err;
  std::string_view rest = out.output;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // A blank value is passed over and the search goes on.
    if (line.substr(0, 9) == "hostname ") {
      std::string v = base::TrimAsciiSpace(line.substr(9));
      if (!v.empty()) return v;
    }
  }
  return base::Errorf("no hostname for {}", SplitSSHTarget(target).host);
}

base::Result<std::string> SSHServerIP(const base::Context& ctx, const std::string& target) {
  auto [c, cancel] = base::WithTimeout(ctx, std::chrono::seconds(30));
  base::os::Cmd cmd(c, "ssh", SSHServerIPArgs(target));
  base::os::CmdOutput out = cmd.Output();
  cancel();
  // Output is read before the exit status: an address that was printed counts even if ssh then
  // failed.
  if (auto ip = logic::ParseTivraServerIP(out.output)) return *ip;
  std::string host = SplitSSHTarget(target).host;
  if (!out.ok()) {
    const auto* exit = base::As<base::os::ExitError>(out.err);
    // The remote test exits 1 when SSH_CONNECTION is empty; ssh's own failures give 255.
    if (exit && exit->status.code == 1)
      return logic::MakeTivraSetupError({"server_ip_unavailable", "no server IP in SSH_CONNECTION", {}});
    std::string reason = out.err.Message();
    if (exit && exit->status.code >= 0 && !base::TrimAsciiSpace(exit->stderr_text).empty())
      reason = base::TrimAsciiSpace(exit->stderr_text);
    return logic::MakeTivraSetupError({"failed", "ssh " + host + ": " + reason, {}});
  }
  return logic::MakeTivraSetupError({"server_ip_unavailable", "no server IP in SSH_CONNECTION", {}});
}

}  // namespace nadro::tivrahost
