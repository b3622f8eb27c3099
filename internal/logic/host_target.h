// How a remote host is reached: its address and gateway port, the transport
// chosen for it, and its roaming enrolment, as read from settings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "internal/logic/tivra.h"

namespace nadro::logic {

inline constexpr int kDefaultGatewayPort = 24543;

struct HostTargetAddr {
  std::string Address;
  int Port = kDefaultGatewayPort;
  bool operator==(const HostTargetAddr&) const = default;
};

// The text before the last "#" and the port after it (1-65535, else the
// default gateway port). Never fails.
HostTargetAddr ParseHostTarget(std::string_view host);

// 1 to 5 decimal digits with a value in 1..65535.
std::optional<int> hostTargetParsePort(std::string_view text);
// The host target of an SSH target and a gateway port text (both trimmed):
// the target alone for an empty or default port, else "target#port";
// nullopt when the port text is not a valid port.
std::optional<std::string> FormatHostTarget(std::string_view sshTarget, std::string_view port);
// "127.0.0.1:<gateway port>", the gateway's address on that host.
std::string GatewayAddr(std::string_view host);
// The words that follow "ssh" or "ssh-copy-id" in a shell to reach the SSH
// target of a host target: "-p 2222 dev@box" for "dev@box:2222#24600", since
// neither command reads a port after a colon; the destination is quoted for
// the shell and put after "--" when it would read as an option.
std::string SSHCommandTarget(std::string_view host);

using HostTransports = std::map<std::string, std::string>;
using TivraEnrollments = std::map<std::string, TivraEnrollment>;

// Host to transport, keeping only "tivra" and "auto".
HostTransports ParseHostTransports(std::string_view text);
// Host to enrolment, keeping only entries with an address and server key.
TivraEnrollments ParseTivraEnrollments(std::string_view text);

}  // namespace nadro::logic
