#include "internal/logic/host_target.h"

namespace nadro::logic {

namespace json = base::json;

HostTargetAddr ParseHostTarget(std::string_view host) {
  auto i = host.rfind('#');
  if (i == std::string_view::npos) return {std::string(host), kDefaultGatewayPort};
  HostTargetAddr out{std::string(host.substr(0, i)), kDefaultGatewayPort};
  std::string_view port = host.substr(i + 1);
  if (port.empty() || port.size() > 5) return out;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return out;
    n = n * 10 + (c - '0');
  }
  if (n >= 1 && n <= 65535) out.Port = n;
  return out;
}

HostTransports ParseHostTransports(std::string_view text) {
  HostTransports out;
  if (text.empty()) return out;
  auto v = json::Parse(text);
  if (!v.ok() || !v->is_object()) return out;
  for (const auto& [host, val] : v->object())
    if (val.is_string() && (val.string() == "tivra" || val.string() == "auto")) out[host] = val.string();
  return out;
}

TivraEnrollments ParseTivraEnrollments(std::string_view text) {
  TivraEnrollments out;
  if (text.empty()) return out;
  std::map<std::string, json::RawMessage> raw;
  if (json::Unmarshal(text, raw)) return out;
  for (auto& [host, r] : raw) {
    TivraEnrollment e;
    if (json::Unmarshal(r.bytes, e)) continue;
    if (!e.Addr.empty() && !e.ServerKey.empty()) out[host] = std::move(e);
  }
  return out;
}

}  // namespace nadro::logic
