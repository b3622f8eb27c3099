// Roaming-link records and the parsers of the daemon's roaming replies, as
// the gateway client uses them: host status, enrolment and the
// classification of refused setup requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"

namespace nadro::logic {

// The build of a roaming library (the app's own or a host's).
struct TivraBuild {
  std::string Tivra;
  int64_t Version = 0;
  std::string Ghostty;
  int64_t SnapshotVersion = 0;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("TivraBuild", json::Field("tivra", &TivraBuild::Tivra, json::omitempty),
                        json::Field("version", &TivraBuild::Version),
                        json::Field("ghostty", &TivraBuild::Ghostty),
                        json::Field("snapshot_version", &TivraBuild::SnapshotVersion));
  }
  bool operator==(const TivraBuild&) const = default;
};

// A build from a JSON value: nullopt unless it is an object whose "version"
// and "snapshot_version" are numbers (truncated) and whose "ghostty" is a
// text; "tivra" is taken when it is a text.
std::optional<TivraBuild> ParseTivraBuild(const base::json::Value& v);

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

struct TivraHostStatus {
  bool Installed = false;
  bool Running = false;
  int64_t Port = 0;
  std::optional<TivraBuild> Build{};
  bool CanInstall = false;
  std::string Platform{};
  bool Managed = false;
  bool operator==(const TivraHostStatus&) const = default;
};

// A refused or failed roaming setup; its error text is Message.
struct TivraSetupError {
  std::string Code;
  std::string Message;
  std::optional<TivraBuild> HostBuild;
};
base::Error MakeTivraSetupError(TivraSetupError e);

inline constexpr int64_t kTivraDefaultPort = 7322;

// Never fails: a body that is not a JSON object counts as an empty one.
TivraHostStatus ParseTivraStatus(std::string_view body);
// The enrolment a 2xx enrol reply describes, or a TivraSetupError.
base::Result<TivraEnrollment> ParseTivraEnrollResponse(std::string_view body, const std::string& dialHost,
                                                       std::chrono::system_clock::time_point now);
// The setup error of a status outside 2xx.
TivraSetupError ClassifyTivraGatewayAnswer(int status, std::string_view body);

// The error that forbids an enrolment with the host's server ("not
// installed"), or none.
std::optional<TivraSetupError> PlanTivraEnroll(const TivraHostStatus& status);
// A device and a host build talk when their versions and snapshot versions
// are equal.
bool TivraBuildsCompatible(const TivraBuild& a, const TivraBuild& b);
// An installed server that stopped or moved to another port needs a new
// enrolment.
bool TivraNeedsEnroll(const TivraHostStatus& status, const TivraEnrollment& e);
// The address to dial: the enrolment's own, or with useServerIP the server
// address learnt over SSH for this very target (none otherwise).
std::optional<std::string> TivraDialAddr(const TivraEnrollment& e, std::string_view sshTarget, bool useServerIP);
// "nadro-desk-" and the first 16 ASCII letters and digits of the key text.
std::string TivraClientID(std::string_view publicKey);
// "tivra" and "auto" ask for a roaming link.
bool WantsTivra(std::string_view transport);
// The server address of the first "KIRN SSH_CONNECTION " line of a probe's
// output, when that line is well formed.
std::optional<std::string> ParseTivraServerIP(std::string_view output);

}  // namespace nadro::logic
