// How a remote host is reached: its address and gateway port, the transport
// chosen for it, and its roaming enrolment, as read from settings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/json/json.h"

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

struct TivraEnrollment {
  std::string Addr;
  std::string ServerKey;
  int64_t Port = 0;
  int64_t QUICPort = 0;
  int64_t EnrolledAt = 0;  // Unix milliseconds
  std::string DialHost;
  std::string DialHostFor;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("TivraEnrollment", json::Field("addr", &TivraEnrollment::Addr),
                        json::Field("serverKey", &TivraEnrollment::ServerKey),
                        json::Field("port", &TivraEnrollment::Port),
                        json::Field("quicPort", &TivraEnrollment::QUICPort, json::omitempty),
                        json::Field("enrolledAt", &TivraEnrollment::EnrolledAt),
                        json::Field("dialHost", &TivraEnrollment::DialHost, json::omitempty),
                        json::Field("dialHostFor", &TivraEnrollment::DialHostFor, json::omitempty));
  }
  bool operator==(const TivraEnrollment&) const = default;
};

using HostTransports = std::map<std::string, std::string>;
using TivraEnrollments = std::map<std::string, TivraEnrollment>;

// Host to transport, keeping only "tivra" and "auto".
HostTransports ParseHostTransports(std::string_view text);
// Host to enrolment, keeping only entries with an address and server key.
TivraEnrollments ParseTivraEnrollments(std::string_view text);

}  // namespace nadro::logic
