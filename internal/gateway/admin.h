// Host administration requests: servers, port forwards, agent integrations,
// daemon settings, updates and restart, simulators, roaming status and
// enrolment, and the pane command.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "hook/gatewayapi/gatewayapi.h"
#include "internal/gateway/client.h"
#include "internal/logic/tivra.h"

namespace nadro::gateway {

base::Error KillServer(const Client& c, const base::Context& ctx, int64_t pid, int64_t port);
// Forwards ports of the host: over its route when it has one, else through
// the local gateway. Notifies the forward listeners on success.
base::Error ForwardPorts(const Client& c, const base::Context& ctx, const std::string& host,
                         const std::vector<int>& ports);
base::Result<std::vector<hook::gatewayapi::HostForward>> Forwards(const Client& c, const base::Context& ctx);
base::Error StopForward(const Client& c, const base::Context& ctx, const hook::gatewayapi::HostForward& f);
base::Error RestartHook(const Client& c, const base::Context& ctx);

base::Result<std::vector<hook::gatewayapi::IntegrationStatus>> Integrations(const Client& c,
                                                                           const base::Context& ctx);
struct IntegrationsChange {
  std::vector<hook::gatewayapi::IntegrationStatus> Integrations;
  std::vector<hook::gatewayapi::IntegrationInstallResult> Results;
};
// Without targets the body is an empty JSON object.
base::Result<IntegrationsChange> InstallIntegrations(const Client& c, const base::Context& ctx,
                                                     const std::optional<std::vector<std::string>>& targets);
base::Result<IntegrationsChange> UninstallIntegrations(const Client& c, const base::Context& ctx,
                                                       const std::optional<std::vector<std::string>>& targets);

// The raw JSON of the reply's "settings".
base::Result<base::json::RawMessage> HookSettings(const Client& c, const base::Context& ctx);
base::Result<base::json::RawMessage> SaveHookSetting(const Client& c, const base::Context& ctx,
                                                     const std::string& name, const std::string& value);
// The raw JSON of the reply's "update".
base::Result<base::json::RawMessage> CheckHookUpdate(const Client& c, const base::Context& ctx);
base::Result<base::json::RawMessage> ApplyHookUpdate(const Client& c, const base::Context& ctx);

struct ReleaseNote {
  std::string Version;
  std::string Date;
  std::string Notes;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("ReleaseNote", json::Field("version", &ReleaseNote::Version),
                        json::Field("date", &ReleaseNote::Date, json::omitempty),
                        json::Field("notes", &ReleaseNote::Notes));
  }
  bool operator==(const ReleaseNote&) const = default;
};
struct UpdateManifest {
  std::string Latest;
  std::vector<ReleaseNote> Releases;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("UpdateManifest", json::Field("latest", &UpdateManifest::Latest),
                        json::Field("releases", &UpdateManifest::Releases));
  }
  bool operator==(const UpdateManifest&) const = default;
};
// The release feed, read from the local gateway.
base::Result<UpdateManifest> HookUpdateManifest(const Client& c, const base::Context& ctx);

struct SimulatorWorker {
  std::string State;
  static constexpr auto JsonMembers() {
    return base::json::Fields("SimulatorWorker", base::json::Field("state", &SimulatorWorker::State));
  }
  bool operator==(const SimulatorWorker&) const = default;
};
struct SimulatorCatalogEntry {
  std::string UDID;
  std::string Name;
  std::string State;
  std::string Runtime;
  std::string DeviceType;
  std::optional<SimulatorWorker> Worker;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("SimulatorCatalogEntry", json::Field("udid", &SimulatorCatalogEntry::UDID),
                        json::Field("name", &SimulatorCatalogEntry::Name),
                        json::Field("state", &SimulatorCatalogEntry::State),
                        json::Field("runtime", &SimulatorCatalogEntry::Runtime),
                        json::Field("deviceType", &SimulatorCatalogEntry::DeviceType),
                        json::Field("worker", &SimulatorCatalogEntry::Worker));
  }
  bool operator==(const SimulatorCatalogEntry&) const = default;
};
// Entries without a udid, name or state are left out.
base::Result<std::vector<SimulatorCatalogEntry>> SimulatorCatalog(const Client& c, const base::Context& ctx);
base::Error SimulatorAction(const Client& c, const base::Context& ctx, const std::string& udid,
                            const std::string& action);

struct TivraEnrollRequest {
  std::string Name;
  std::string Key;
  base::json::Value Build;
  std::map<std::string, std::string> Sums;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("TivraEnrollRequest", json::Field("name", &TivraEnrollRequest::Name),
                        json::Field("key", &TivraEnrollRequest::Key),
                        json::Field("build", &TivraEnrollRequest::Build),
                        json::Field("sha256s", &TivraEnrollRequest::Sums, json::omitempty));
  }
};
// Failures carry a logic::TivraSetupError.
base::Result<logic::TivraHostStatus> TivraStatus(const Client& c, const base::Context& ctx);
base::Result<logic::TivraEnrollment> TivraEnroll(const Client& c, const base::Context& ctx,
                                                 const std::string& name, const std::string& key,
                                                 const base::json::Value& build,
                                                 const std::map<std::string, std::string>& sums,
                                                 const std::string& dialHost,
                                                 std::chrono::system_clock::time_point now =
                                                     base::RealClock().WallNow());

// The options of a terminal stream; its query names the pane or session.
struct PTYStreamOptions {
  std::string Mux{};
  std::string MuxSession{};
  std::string Pane{};
  int64_t Cols = 0;
  int64_t Rows = 0;
  bool HideSidebar = false;
  std::string Snapshot{};
  std::string Host{};
};
// The query of "/v1/pty" for these options ("host" included when set).
Query PTYStreamQuery(const PTYStreamOptions& o);
struct PTYCommandResult {
  std::vector<std::string> Argv;
  bool Supported = false;
  base::Error Err;
};
// The argument vector that attaches a terminal to the pane or session.
PTYCommandResult PTYCommand(const Client& c, const base::Context& ctx, const PTYStreamOptions& o);

// Registers a listener of forward changes; returns its remover.
std::function<void()> SubscribeForwardsChanged(std::function<void()> f);
void notifyForwardsChanged();

}  // namespace nadro::gateway
