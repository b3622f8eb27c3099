// This device's roaming identity, kept in the keychain, and the SSH probes
// that tell which host name and server address a roaming link dials.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nadro::tivrahost {

struct Identity {
  std::string Key;  // the private key bytes
  std::string Public;
  std::string ClientID;
  std::string Name;
};

// Keychain access: Get fails with (or wrapping) NotFound for a missing item.
struct Secrets {
  std::function<base::Result<std::string>(const std::string& name)> Get;
  std::function<base::Error(const std::string& name, const std::string& bytes)> Set;
  base::Error NotFound;
};

inline constexpr char kDeviceKeyItem[] = "tivra-device-key";

// A function that makes this device's identity: the stored key, or a new
// one made by the roaming library and stored first.
std::function<base::Result<Identity>()> KeychainIdentity(Secrets s);

// The host name up to its first "."; "Nadro Desk" when that is empty.
std::string DeviceName();
std::string DeviceNameOf(const std::string& hostname);

// The ssh arguments naming `target` ("-l" user, "-p" port, "--", host)
// and the host part alone.
struct SSHTarget {
  std::vector<std::string> args;
  std::string host;
};
SSHTarget SplitSSHTarget(const std::string& target);

// The argument lists of the two probes.
std::vector<std::string> SSHHostnameArgs(const std::string& target);
std::vector<std::string> SSHServerIPArgs(const std::string& target);

// The host name `ssh -G` resolves the target to.
base::Result<std::string> SSHHostname(const base::Context& ctx, const std::string& target);
// The server address the host sees in its SSH connection from us.
base::Result<std::string> SSHServerIP(const base::Context& ctx, const std::string& target);

}  // namespace nadro::tivrahost
