/*
 * Regroups and edits the host tab list by way of a temporary split: GroupTabs separates the All
 * tab from the per-host groups, the move functions reorder those groups, and flatten joins them
 * into a list again. Nothing is edited in place; a change builds a new snapshot, while tabs that
 * stay as they are remain shared by pointer. Group positions, as taken and returned here, do not
 * count the All tab.
 */
#include "internal/logic/tab_groups.h"

#include <algorithm>
#include <memory>

namespace nadro::logic {

namespace {

HostTabsSnapshot Make(std::vector<HostTabPtr> tabs, std::string active) {
  return std::make_shared<const HostTabsState>(HostTabsState{std::move(tabs), std::move(active)});
}

int GroupIndex(const std::vector<TabGroup>& groups, std::string_view host) {
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i].Host == host) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Tabs keep their relative order within a group. With a|x, b|x, a|y the groups are a (x, y) and b
// (x).
std::pair<HostTabPtr, std::vector<TabGroup>> GroupTabs(const HostTabsState& state) {
  HostTabPtr all;
  std::vector<TabGroup> groups;
  for (const auto& t : state.Tabs) {
    // The All tab's own Host is ignored, so it never joins or opens a group. Only the first All
    // tab is kept.
    if (IsAllTab(t.get())) {
      if (!all) all = t;
      continue;
    }
    int i = GroupIndex(groups, t->Host);
    if (i < 0) {
      groups.push_back(TabGroup{t->Host, {}});
      i = static_cast<int>(groups.size()) - 1;
    }
    groups[static_cast<size_t>(i)].Tabs.push_back(t);
  }
  return {all, groups};
}

std::vector<HostTabPtr> flatten(const HostTabPtr& all, const std::vector<TabGroup>& groups) {
  std::vector<HostTabPtr> out;
  if (all) out.push_back(all);
  for (const auto& g : groups) out.insert(out.end(), g.Tabs.begin(), g.Tabs.end());
  return out;
}

// The first coloured tab decides for the whole group; an empty result means that no tab has a
// colour.
std::string GroupColor(const TabGroup& group) {
  for (const auto& t : group.Tabs)
    if (!t->Color.empty()) return t->Color;
  return "";
}

HostTabsSnapshot GroupByHost(const HostTabsSnapshot& s) {
  auto [all, groups] = GroupTabs(*s);
  auto tabs = flatten(all, groups);
  // Compares tab pointers, not contents. Returning s itself lets callers detect "no change" by
  // comparing snapshots.
  if (tabs == s->Tabs) return s;
  return Make(std::move(tabs), s->ActiveID);
}

std::optional<TabGroup> GroupAt(const HostTabsState& state, int n) {
  auto groups = GroupTabs(state).second;
  if (n < 0 || n >= static_cast<int>(groups.size())) return std::nullopt;
  return groups[static_cast<size_t>(n)];
}

std::pair<std::optional<TabGroup>, int> GroupOf(const HostTabsState& state, std::string_view id) {
  auto groups = GroupTabs(state).second;
  for (size_t i = 0; i < groups.size(); ++i)
    for (const auto& t : groups[i].Tabs)
      if (t->ID == id) return {groups[i], static_cast<int>(i)};
  return {std::nullopt, -1};
}

HostTabsSnapshot MoveGroup(const HostTabsSnapshot& s, std::string_view host, int index) {
  auto [all, groups] = GroupTabs(*s);
  int i = GroupIndex(groups, host);
  // An unknown host must leave here: with no groups the upper bound of the clamp below would be
  // -1, under its lower bound.
  if (i < 0) return s;
  index = std::clamp(index, 0, static_cast<int>(groups.size()) - 1);
  // The group is already in place, but the tabs may still be interleaved, so the result is the
  // grouped form.
  if (index == i) return GroupByHost(s);
  TabGroup g = std::move(groups[static_cast<size_t>(i)]);
  groups.erase(groups.begin() + i);
  // The index counts positions after the removal: moving a to 2 in a, b, c gives b, c, a.
  groups.insert(groups.begin() + index, std::move(g));
  return Make(flatten(all, groups), s->ActiveID);
}

HostTabsSnapshot MoveTabInGroup(const HostTabsSnapshot& s, std::string_view id, int index) {
  auto [all, groups] = GroupTabs(*s);
  for (auto& g : groups) {
    int pos = hostTabsIndex(g.Tabs, id);
    if (pos < 0) continue;
    // The group holds at least the tab just found, so the clamp range is valid. Clamping also
    // keeps a tab inside its own group.
    index = std::clamp(index, 0, static_cast<int>(g.Tabs.size()) - 1);
    if (index == pos) return GroupByHost(s);
    HostTabPtr t = g.Tabs[static_cast<size_t>(pos)];
    g.Tabs.erase(g.Tabs.begin() + pos);
    g.Tabs.insert(g.Tabs.begin() + index, std::move(t));
    return Make(flatten(all, groups), s->ActiveID);
  }
  // Reached for an unknown id and for the All tab, which is in no group.
  return s;
}

std::pair<HostTabsSnapshot, std::string> ColorHost(const HostTabsSnapshot& s, std::string_view host,
                                                   std::string_view color) {
  HostTabsSnapshot out = s;
  // Walks the original tabs while out collects the recoloured snapshots, so each step builds on
  // the one before.
  for (const auto& t : s->Tabs)
    if (!IsAllTab(t.get()) && t->Host == host) out = ColorTab(out, t->ID, color);
  return {out, std::string(host)};
}

// Returns the tab to activate as second value, or null when the active tab need not change.
std::pair<HostTabsSnapshot, HostTabPtr> CloseHost(const HostTabsSnapshot& s, std::string_view host) {
  HostTabsSnapshot grouped = GroupByHost(s);
  int first = -1;
  std::vector<HostTabPtr> remaining;
  for (size_t i = 0; i < grouped->Tabs.size(); ++i) {
    const auto& t = grouped->Tabs[i];
    if (!IsAllTab(t.get()) && t->Host == host) {
      // Counts in the grouped list, where the host's tabs are adjacent, so first - 1 is the
      // neighbour on the left and has the same index in remaining.
      if (first < 0) first = static_cast<int>(i);
      continue;
    }
    remaining.push_back(t);
  }
  // Closing the last tabs is refused, as is an unknown host; both give back s, not the grouped
  // form.
  if (first < 0 || remaining.empty()) return {s, nullptr};
  HostTabPtr active = FindTab(*s, s->ActiveID);
  if (!active || IsAllTab(active.get()) || active->Host != host)
    return {Make(std::move(remaining), s->ActiveID), nullptr};
  const int n = static_cast<int>(remaining.size());
  // Prefers the left neighbour. Closing b in all, a|x, a|y, b|x has first = 3 and picks index 2,
  // a|y.
  int a = std::max(std::min(n - 1, first - 1), 0);
  // Avoids landing on the All tab if a host tab follows. Closing a in all, a|x, b|x gives index 0,
  // the All tab, so it moves on to b|x.
  if (IsAllTab(remaining[static_cast<size_t>(a)].get()) && a + 1 < n) ++a;
  HostTabPtr next = remaining[static_cast<size_t>(a)];
  return {Make(std::move(remaining), next->ID), next};
}

}  // namespace nadro::logic
