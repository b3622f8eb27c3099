// Host tabs: one tab per machine-and-multiplexer pair plus at most one All
// tab. Snapshots are immutable; every change is a reducer from a snapshot to
// a new one, and a reducer that changes nothing returns the very same
// snapshot (pointer identity).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace nadro::logic {

inline constexpr std::string_view kHostTabsKey = "nadro.hostTabs";
inline constexpr std::string_view kAllTabID = "all";
inline constexpr int kMaxRegularTabs = 9;
inline constexpr std::array<std::string_view, 11> TabColors = {
    "red", "orange", "yellow", "green", "teal", "cyan", "blue", "indigo", "purple", "pink", "slate"};

struct HostTab {
  std::string ID;
  std::string Kind;
  std::string Host;
  std::string Mux;
  std::string Path;
  std::string SeenMux;
  std::string Name;
  std::string Color;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("HostTab", json::Field("id", &HostTab::ID),
                        json::Field("kind", &HostTab::Kind, json::omitempty),
                        json::Field("host", &HostTab::Host), json::Field("mux", &HostTab::Mux),
                        json::Field("path", &HostTab::Path, json::omitempty),
                        json::Field("seenMux", &HostTab::SeenMux, json::omitempty),
                        json::Field("name", &HostTab::Name, json::omitempty),
                        json::Field("color", &HostTab::Color, json::omitempty));
  }
  bool operator==(const HostTab&) const = default;
};
using HostTabPtr = std::shared_ptr<const HostTab>;

struct HostTabsState {
  std::vector<HostTabPtr> Tabs;
  std::string ActiveID;
};
using HostTabsSnapshot = std::shared_ptr<const HostTabsState>;

HostTabsSnapshot EmptyHostTabs();
std::string TabKey(std::string_view host, std::string_view mux);
bool IsAllTab(const HostTab* tab);
HostTabPtr FindTab(const HostTabsState& state, std::string_view id);
int hostTabsIndex(const std::vector<HostTabPtr>& tabs, std::string_view id);
int hostTabsRegularCount(const std::vector<HostTabPtr>& tabs);
std::pair<std::string, std::string> hostTabsSplitKey(std::string_view key);
bool IsTabColor(std::string_view color);

// The persisted form: {"tabs": [...], "activeId": id or null}.
std::optional<std::string> MarshalHostTabs(const HostTabsState& state);
HostTabsSnapshot ParseHostTabs(const base::json::Value& value);

std::pair<HostTabsSnapshot, HostTabPtr> OpenTab(const HostTabsSnapshot& s, std::string_view host,
                                                std::string_view mux);
std::pair<HostTabsSnapshot, HostTabPtr> OpenAllTab(const HostTabsSnapshot& s, std::string_view host,
                                                   std::string_view mux);
std::pair<HostTabsSnapshot, HostTabPtr> ViewAllTab(const HostTabsSnapshot& s, std::string_view host,
                                                   std::string_view mux);
std::pair<HostTabsSnapshot, HostTabPtr> CloseTab(const HostTabsSnapshot& s, std::string_view id);
HostTabsSnapshot MoveTab(const HostTabsSnapshot& s, std::string_view id, int index);
HostTabsSnapshot RecordTabPath(const HostTabsSnapshot& s, std::string_view id, std::string_view path);
HostTabsSnapshot RecordTabSeenMux(const HostTabsSnapshot& s, std::string_view id, std::string_view mux);
HostTabsSnapshot NameTab(const HostTabsSnapshot& s, std::string_view id, std::string_view name);
HostTabsSnapshot ColorTab(const HostTabsSnapshot& s, std::string_view id, std::string_view color);

}  // namespace nadro::logic
