// The live store's snapshot: the immutable values screens build from. Plain
// data of the daemon's wire types and the app's logic; it names nothing of
// the gateway client, the event hub or the store, so a screen that reads a
// snapshot compiles against none of them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "hook/gatewayapi/events.h"
#include "hook/gatewayapi/requests.h"
#include "internal/logic/all_rows.h"
#include "internal/logic/attention.h"
#include "internal/logic/doctor.h"
#include "internal/logic/health.h"
#include "internal/logic/host_tabs.h"
#include "internal/logic/usage.h"

namespace nadro::live {

namespace gw = hook::gatewayapi;

using TreePtr = std::shared_ptr<const gw::WorkspaceTree>;  // null: absent

// The health of the active host's event socket, as the hub reports it.
using logic::HealthText;
using logic::SocketHealth;

struct AgentView {
  std::string Source;
  std::string SessionID;
  gw::AgentWatchStatus Status;
  std::optional<gw::PendingPrompt> Prompt;
};

struct HostServer : gw::HTTPServer {
  std::string SourceHost;
};

struct HostSimulator : gw::Simulator {
  std::string SourceHost;
};

// The All tab's data. Entries point at trees that Trees keeps alive.
struct AllHostsView {
  std::vector<logic::AllHostsMember> Members;
  std::vector<logic::AllHostsEntry> Entries;
  logic::RecencyState Recency;
  std::vector<TreePtr> Trees;
};

using TabAttentionMap = std::map<std::string, logic::HostAttentionCounts>;

// The immutable snapshot. Every referenced object is immutable once
// published; a change swaps the reference.
struct View {
  uint64_t Rev = 0;
  std::string ActiveHost;
  std::string ActiveMux;
  SocketHealth Health = SocketHealth::Reconnecting;
  TreePtr Tree;
  std::shared_ptr<const AgentView> Agent;
  std::shared_ptr<const gw::TerminalContext> TerminalContext;
  std::shared_ptr<const std::vector<HostServer>> Servers;
  std::shared_ptr<const std::vector<HostSimulator>> Simulators;
  std::shared_ptr<const std::vector<gw::HostForward>> Forwards;
  std::shared_ptr<const logic::UsageReport> Usage;
  std::shared_ptr<const gw::GatewayInfo> Gateway;
  std::shared_ptr<const logic::DoctorReport> Doctor;
  logic::HostTabsSnapshot Tabs;
  std::shared_ptr<const TabAttentionMap> TabAttention;
  std::shared_ptr<const AllHostsView> AllHosts;
};

struct ScrollState {
  bool CopyMode = false;
  int64_t Position = 0;
  bool operator==(const ScrollState&) const = default;
};

// The terminal's scroll state in ctx (null: not scrolled).
ScrollState TerminalScrollState(const gw::TerminalContext* ctx);

}  // namespace nadro::live
