// The daemon's doctor report and self-update status, read from the decoded
// JSON the daemon pushes. A report that breaks its shape is refused whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "internal/logic/storage.h"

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

// Why no doctor report is shown: "unreachable", "outdated" or "checking".
std::string DoctorEmptyReasonOf(bool offline, std::string_view daemonVersion, bool settled,
                                const std::function<bool(std::string_view, std::string_view)>& behind);

struct HookOption {
  std::string Name, Summary;
  bool Value = false, Default = false;
  std::optional<bool> Pending;
  bool operator==(const HookOption&) const = default;
};

struct HookSettings {
  std::vector<HookOption> Options;
  std::string AutoUpdate;  // "ask", "auto" or "off"
  // Whether some option waits for a restart.
  bool Pending() const;
  bool operator==(const HookSettings&) const = default;
};

std::pair<HookOption, bool> hookOptionOf(const base::json::Value& v);
// None unless "options" is an array and "autoUpdate" a known mode; options
// of the wrong shape are skipped.
std::optional<HookSettings> ParseHookSettings(const base::json::Value& v);

struct HookUpdateView {
  std::string Kind;  // "none", "current", "manual", "apply", "busy"
  std::string Current, Latest, State, Error;
  bool operator==(const HookUpdateView&) const = default;
};

// The update tab: the daemon's own status when it sent one, else the feed.
HookUpdateView HookUpdateViewOf(const std::optional<HookUpdateStatus>& status, bool feedAvailable,
                                std::string_view feedCurrent, std::string_view feedLatest);

inline constexpr std::string_view kHookNagKey = "nadro.hookNagDismissed";
inline constexpr std::string_view kSeenVersionKey = "nadro.desktop.seenVersion";
inline constexpr std::string_view kDefaultHookMinimum = "0.4.38";

// Whether the outdated-daemon prompt was dismissed for this host, daemon
// version and required minimum (empty: the default minimum).
bool IsHookNagDismissed(std::string_view host, std::string_view version, const KV& kv, std::string_view minimum);
void DismissHookNag(std::string_view host, std::string_view version, KV& kv, std::string_view minimum);

// The desktop version seen before the running one, when the app was
// updated since; else empty, remembering the running version.
std::string PendingUpdate(std::string_view running, KV& kv);

}  // namespace nadro::logic
