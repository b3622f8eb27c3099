// The All tab's rows: which machine-and-multiplexer pairs it watches, how an
// agent row is identified across updates, recency stamps, and collecting,
// sorting and searching the rows of every watched tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/logic/host_tabs.h"
#include "internal/logic/tree.h"

namespace nadro::logic {

// One watched host and multiplexer pair, with details taken from the first tab that shows it.
struct AllHostsMember : HostTarget {
  std::string TabID;
  std::string SeenMux;
};

struct AllHostsEntry : AllHostsMember {
  std::string Health;
  // Borrowed, not owned. Null means no tree yet, and CollectRows then adds no rows for the entry.
  const WorkspaceTree* Tree = nullptr;
};

// A flat view of one node. The strings are copies, but the pointers lead into the entry's tree and
// are valid only while it is.
struct AllHostsRow {
  std::string Host, Mux, TabID, Kind;
  // Null when the tree lists no capabilities.
  const WorkspaceCapabilities* Caps = nullptr;
  const WorkspaceGroup* Group = nullptr;
  const WorkspaceChild* Child = nullptr;
  // Null when the row stands for the child itself; the accessors below use it to choose between
  // pane and child.
  const WorkspacePane* Pane = nullptr;
  std::string Status;
  bool Stale = false;
  // Stays 0 when the node has no stamp or no state was passed in.
  double Recency = 0;

  // Needs Child to be set when Pane is null, and returns a reference into the tree.
  const std::string& NodeID() const { return Pane ? Pane->ID : Child->ID; }
  const std::string& NodeAgent() const { return Pane ? Pane->Agent : Child->Agent; }
  const std::string& NodeSessionID() const { return Pane ? Pane->SessionID : Child->SessionID; }
};

struct RecencyState {
  // The last order seen for each RowIdentity key, whether or not it rose.
  std::unordered_map<std::string, uint64_t> Orders;
  // Holds only nodes whose order has risen since they were first seen.
  std::unordered_map<std::string, double> Recency;
  // Counts the stamps given so far, so a larger stamp is a later change.
  double Clock = 0;
};

std::vector<AllHostsMember> AllHostsMembers(const std::vector<HostTabPtr>& tabs);
std::string RowIdentity(std::string_view host, std::string_view mux, std::string_view nodeID,
                        std::string_view sessionID);
RecencyState CreateRecencyState();
void NoteTreeRecency(RecencyState& state, std::string_view host, std::string_view mux,
                     const WorkspaceTree& tree);
bool EntryIsStale(const AllHostsEntry& entry);
bool IsAgentRow(const AllHostsRow& row);
// state may be null, which leaves out recency.
std::vector<AllHostsRow> CollectRows(const std::vector<AllHostsEntry>& entries, const RecencyState* state);
std::vector<AllHostsRow> SortRows(const std::vector<AllHostsRow>& rows);
std::vector<AllHostsRow> SearchAllHostsRows(const std::vector<AllHostsRow>& rows, std::string_view query,
                                            const std::function<std::string(const std::string&)>& hostLabel,
                                            const std::function<std::string(const AllHostsRow&)>& rowLabel);
std::string HostShortLabel(std::string_view host, std::string_view localLabel,
                           const std::unordered_map<std::string, std::string>& names);

}  // namespace nadro::logic
