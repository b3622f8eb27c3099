/*
 * Turns the text of a host target, an address with an optional "#port", into the forms other code
 * needs: address and port, a local gateway address, or words for an ssh command. One port parser
 * serves both the gateway port after "#" and the SSH port after a colon. The settings parsers at
 * the end decode a whole map first and then filter its entries.
 */
#include "internal/logic/host_target.h"

#include "base/ascii.h"
#include "internal/logic/terminal_input.h"

namespace nadro::logic {

namespace json = base::json;

std::optional<int> hostTargetParsePort(std::string_view port) {
  // The length limit keeps the sum at 99999 or less, so it cannot overflow, and it also refuses
  // long zero-padded text.
  if (port.empty() || port.size() > 5) return std::nullopt;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return std::nullopt;
  return n;
}

HostTargetAddr ParseHostTarget(std::string_view host) {
  auto i = host.rfind('#');
  if (i == std::string_view::npos) return {std::string(host), kDefaultGatewayPort};
  HostTargetAddr out{std::string(host.substr(0, i)), kDefaultGatewayPort};
  // A bad port is still cut off the address: "box#12x" gives "box" with the default port.
  if (std::optional<int> p = hostTargetParsePort(host.substr(i + 1))) out.Port = *p;
  return out;
}

std::optional<std::string> FormatHostTarget(std::string_view sshTarget, std::string_view port) {
  std::string target(base::TrimAsciiSpaceView(sshTarget));
  port = base::TrimAsciiSpaceView(port);
  if (port.empty()) return target;
  std::optional<int> p = hostTargetParsePort(port);
  if (!p) return std::nullopt;
  if (*p == kDefaultGatewayPort) return target;
  return target + "#" + std::to_string(*p);
}

std::string GatewayAddr(std::string_view host) {
  return "127.0.0.1:" + std::to_string(ParseHostTarget(host).Port);
}

std::string SSHCommandTarget(std::string_view host) {
  std::string dest = ParseHostTarget(host).Address;
  std::string port;
  // One colon followed by a port; a bare IPv6 address has several.
  size_t colon = dest.find(':');
  if (colon != std::string::npos && dest.find(':', colon + 1) == std::string::npos) {
    if (std::optional<int> p = hostTargetParsePort(std::string_view(dest).substr(colon + 1))) {
      // Printing the parsed number drops leading zeros, so "0022" becomes "22".
      port = std::to_string(*p);
      dest.resize(colon);
    }
  }
  std::string out = port.empty() ? "" : "-p " + port + " ";
  if (!dest.empty() && dest[0] == '-') out += "-- ";
  return out + ShellEscapePath(dest);
}

// Both settings values decode as a whole or give nothing: one entry of the
// wrong type empties the map.
HostTransports ParseHostTransports(std::string_view text) {
  std::map<std::string, std::string> all;
  // A true result here means that decoding failed.
  if (json::Unmarshal(text, all)) return {};
  HostTransports out;
  for (auto& [host, transport] : all)
    if (WantsTivra(transport)) out[host] = std::move(transport);
  return out;
}

TivraEnrollments ParseTivraEnrollments(std::string_view text) {
  TivraEnrollments all;
  if (json::Unmarshal(text, all)) return {};
  std::erase_if(all, [](const auto& kv) { return kv.second.Addr.empty() || kv.second.ServerKey.empty(); });
  return all;
}

}  // namespace nadro::logic
