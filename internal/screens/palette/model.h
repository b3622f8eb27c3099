// The palette's model: one snapshot of what the window knows (workspace
// trees, pins, names, visits, previews, the strip's other tabs) becomes a
// flat list of jump entries, ranked for a query, split into sections, with
// the row selected on opening, and a chosen entry becomes a jump target.
// Everything here is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/live/view.h"
#include "internal/logic/agent_names.h"
#include "internal/logic/file_index.h"
#include "internal/logic/all_rows.h"
#include "internal/logic/pending.h"
#include "internal/logic/tree.h"

namespace nadro::screens::palette {

enum Kind : int { KindNode = 0, KindSurface = 1, KindHostTab = 2, KindFile = 3 };

// What a preview opens in the preview panel.
struct Embed {
  std::string Kind;  // "simulator" or "web"
  std::string Title;
  std::string URL;
  bool operator==(const Embed&) const = default;
};

// One row of the palette.
struct Entry {
  palette::Kind Kind = KindNode;
  std::string Key;
  std::string Section;  // "agent", "tab" or empty
  std::string Depth;    // "tab", "pane" or empty
  double ChangedAt = 0;
  double Order = 0;
  std::string Title;
  bool Untitled = false;
  std::string Subtitle;
  std::string Workspace;
  std::string Labels;  // words only the matcher reads
  std::string Agent;
  std::string SessionID;
  std::string Status;
  std::string PaneID;
  std::string View;  // "chat" or "term"
  std::string Node;
  std::string FocusID;
  bool HasHost = false;
  std::string Host;
  std::string Mux;
  std::string SourceHost;
  std::string Variant;
  int64_t Port = 0;
  std::vector<int64_t> Ports;
  std::string Accent;
  palette::Embed Embed;
  std::string TabID;
  std::string Path;
  bool operator==(const Entry&) const = default;
};

// One tab of the title-bar strip.
struct HostTab {
  std::string ID;
  std::string Machine;
  std::string Mux;
  bool All = false;
};

// The snapshot the palette is built from.
struct Input {
  const logic::WorkspaceTree* Tree = nullptr;
  bool TreeFromDaemon = true;
  bool AllTab = false;
  std::vector<const logic::AllHostsEntry*> AllEntries;
  std::string ActiveHost, ActiveMux;
  std::string LocalLabel;
  logic::HostNames HostNames;
  std::vector<std::string> Pins;
  std::map<std::string, std::string> Names;
  std::vector<std::string> Visits;  // most recent first
  bool Surfaces = true;
  std::vector<live::HostServer> Servers;
  std::vector<live::HostSimulator> Simulators;
  std::vector<live::gw::HostForward> Forwards;
  std::string NewSession = "New session";
  std::string SSHTunnel = "ssh tunnel";
  std::vector<HostTab> HostTabs;
  std::string ActiveTab;

  // Whether the entry's agent is pinned.
  bool Pinned(const Entry& e) const;
};

// The list of one snapshot.
// One query's matches over a list; handed back to the list's next Find, a
// query that narrows it scores only these.
struct Found {
  logic::FuzzyQuery query;
  std::vector<size_t> all;    // the matching entries' positions, ascending
  std::vector<size_t> Order;  // the same, best first
};

// What matching needs of each entry, made once per built list: its texts
// prepared for scoring, and its rank among the visits.
struct Prepared {
  logic::FuzzyTexts texts;
  std::vector<size_t> from;  // entry i's texts are from[i] up to from[i + 1]
  std::vector<int> rank;
};

struct List {
  std::vector<Entry> Entries;
  int RecentCount = 0;
  std::vector<std::string> visits;
  std::map<std::string, int, std::less<>> ranks;
  // Made by Prepare for the Entries of the time; without it each Find
  // prepares them anew.
  std::shared_ptr<const Prepared> prepared;

  // Prepares the Entries for the Finds of many queries.
  void Prepare();

  // The entries to show for a query, best first.
  std::vector<Entry> Match(std::string_view query) const;
  // Match's order as positions in Entries. prev, when given, is this list's
  // last Found; a query that narrows it rescores only its matches.
  Found Find(std::string_view query, const Found* prev) const;
  // The row selected when the query changes or the palette opens.
  int DefaultSelection(std::string_view query) const;
  // "files", "recent", "previews", "hosts", "agents" or "tabs".
  std::string SectionAt(const std::vector<Entry>& shown, size_t index) const;
};

List Build(const Input& in);

// What the window knows at the moment of a jump.
struct JumpInput {
  const logic::WorkspaceTree* Tree = nullptr;
  std::vector<const logic::AllHostsEntry*> AllEntries;
  std::string ActiveHost, ActiveMux;
  // The remembered surface of the first node id that has one; may be absent.
  std::function<std::string(const std::string& host, const std::string& mux, const std::vector<std::string>& ids)>
      RecallSurface;
  std::string FileURL;
};

// Where a chosen entry leads.
struct Target {
  palette::Entry Entry;
  std::string TabID;
  std::string FilePath;
  std::string FileURL;
  std::shared_ptr<const palette::Embed> Embed;
  std::vector<int64_t> Ports;
  std::string SourceHost;
  std::string PaneID;
  std::map<std::string, std::string> Params;
  bool Foreign = false;
  std::string Host, Mux;
  std::optional<logic::WorkspaceFocusBody> Focus;
};

Target Jump(const JumpInput& in, const Entry& e);

// The key a visit of the entry is recorded under.
std::string VisitKey(const Entry& e);

// ---- steps, exposed for tests ----
std::vector<Entry> buildTreeOnlyEntries(const logic::WorkspaceTree* tree, const std::string& untitled);
void applyAgentNames(std::span<Entry> entries, const std::map<std::string, std::string>& names,
                     const std::string& host);
std::vector<Entry> surfaces(const Input& in);
std::string jsonKey(const std::vector<std::string>& parts);

}  // namespace nadro::screens::palette
