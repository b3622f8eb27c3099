// The daemon's doctor report and self-update status, read from the decoded
// JSON the daemon pushes. A report that breaks its shape is refused whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace nadro::logic {

struct DoctorFeature {
  std::string ID, Name, About, Status, Detail;
  std::vector<double> Fixes;
  std::vector<std::string> ReadyAgents, NotReadyAgents;
  bool operator==(const DoctorFeature&) const = default;
};

struct DoctorCheck {
  std::string Group, Subject, Status, Detail;
  std::optional<double> Fix;
  bool operator==(const DoctorCheck&) const = default;
};

struct DoctorFix {
  double ID = 0;
  std::string Text;
  std::optional<std::string> Note;
  bool operator==(const DoctorFix&) const = default;
};

struct HookUpdateStatus {
  std::string Current;
  std::optional<std::string> Latest;
  bool Available = false;
  std::string Mode;
  bool CanApply = false;
  std::string Install;
  std::string State;
  std::optional<std::string> Error;
  bool operator==(const HookUpdateStatus&) const = default;
};

struct DoctorReport {
  std::string Version;
  std::optional<std::string> Hostname;
  std::vector<DoctorFeature> Features;
  std::vector<DoctorCheck> Checks;
  std::vector<DoctorFix> Fixes;
  std::optional<HookUpdateStatus> Update;
  bool operator==(const DoctorReport&) const = default;
};

std::optional<DoctorReport> ParseDoctorReport(const base::json::Value& v);
std::optional<HookUpdateStatus> ParseHookUpdateStatus(const base::json::Value& v);

}  // namespace nadro::logic
