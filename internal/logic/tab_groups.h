// Host tabs grouped by machine: the All tab first, then one group per host
// in the order of each host's first tab. All functions are pure and return
// the very same snapshot when nothing changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/logic/host_tabs.h"

namespace nadro::logic {

struct TabGroup {
  std::string Host;
  std::vector<HostTabPtr> Tabs;
};

std::pair<HostTabPtr, std::vector<TabGroup>> GroupTabs(const HostTabsState& state);
std::vector<HostTabPtr> flatten(const HostTabPtr& all, const std::vector<TabGroup>& groups);
std::string GroupColor(const TabGroup& group);
HostTabsSnapshot GroupByHost(const HostTabsSnapshot& s);
std::optional<TabGroup> GroupAt(const HostTabsState& state, int n);
std::pair<std::optional<TabGroup>, int> GroupOf(const HostTabsState& state, std::string_view id);
HostTabsSnapshot MoveGroup(const HostTabsSnapshot& s, std::string_view host, int index);
HostTabsSnapshot MoveTabInGroup(const HostTabsSnapshot& s, std::string_view id, int index);
std::pair<HostTabsSnapshot, std::string> ColorHost(const HostTabsSnapshot& s, std::string_view host,
                                                   std::string_view color);
std::pair<HostTabsSnapshot, HostTabPtr> CloseHost(const HostTabsSnapshot& s, std::string_view host);

}  // namespace nadro::logic
