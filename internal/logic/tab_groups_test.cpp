/*
 * Checks grouping, moving, colouring and closing on small hand-built snapshots. Tabs builds the
 * input and Ids reduces a snapshot to its tab ids, so that order can be compared at a glance.
 * Where a call should change nothing, the tests compare the snapshots themselves and not just
 * their ids.
 */
#include "internal/logic/tab_groups.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

// Each pair is a host and the second part of the tab key: {"a", "x"} gets the id a|x.
HostTabsSnapshot Tabs(std::vector<std::pair<const char*, const char*>> pairs, bool withAll,
                      std::string active = "") {
  std::vector<HostTabPtr> tabs;
  for (auto [h, m] : pairs)
    tabs.push_back(std::make_shared<const HostTab>(HostTab{TabKey(h, m), "", h, m, "", "", "", ""}));
  // The All tab goes last and carries host "b", so a test fails if grouping leaves it in place or
  // counts it as one of b's tabs.
  if (withAll)
    tabs.push_back(std::make_shared<const HostTab>(HostTab{"all", "all", "b", "x", "", "", "", ""}));
  return std::make_shared<const HostTabsState>(HostTabsState{tabs, active});
}

std::vector<std::string> Ids(const HostTabsSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& t : s->Tabs) out.push_back(t->ID);
  return out;
}

TEST(TabGroups, GroupByHostOrder) {
  auto s = Tabs({{"a", "x"}, {"b", "x"}, {"a", "y"}}, true, "b|x");
  auto g = GroupByHost(s);
  EXPECT_EQ(Ids(g), (std::vector<std::string>{"all", "a|x", "a|y", "b|x"}));
  EXPECT_EQ(g->ActiveID, "b|x");
  // Grouping twice must return the same snapshot.
  EXPECT_EQ(GroupByHost(g), g);
  EXPECT_EQ(GroupAt(*g, 1)->Host, "b");
  // There are two groups, at 0 and 1; the All tab does not add a third.
  EXPECT_FALSE(GroupAt(*g, 2));
  EXPECT_FALSE(GroupAt(*g, -1));
  EXPECT_EQ(GroupOf(*g, "a|y").second, 0);
  EXPECT_EQ(GroupOf(*g, "all").second, -1);
}

TEST(TabGroups, MoveGroupAndTab) {
  auto g = GroupByHost(Tabs({{"a", "x"}, {"b", "x"}, {"c", "x"}}, true));
  // Out-of-range positions clamp to the ends: 99 becomes 2 and -3 becomes 0.
  EXPECT_EQ(Ids(MoveGroup(g, "a", 99)), (std::vector<std::string>{"all", "b|x", "c|x", "a|x"}));
  EXPECT_EQ(Ids(MoveGroup(g, "c", -3)), (std::vector<std::string>{"all", "c|x", "a|x", "b|x"}));
  EXPECT_EQ(MoveGroup(g, "a", 0), g);
  EXPECT_EQ(MoveGroup(g, "zz", 0), g);
  // The All tab belongs to no group, so it cannot be moved.
  EXPECT_EQ(MoveTabInGroup(g, "all", 2), g);
  auto two = GroupByHost(Tabs({{"a", "x"}, {"a", "y"}, {"b", "x"}}, false));
  // Position 5 clamps to 1, the end of group a, and the tab does not pass into b.
  EXPECT_EQ(Ids(MoveTabInGroup(two, "a|x", 5)), (std::vector<std::string>{"a|y", "a|x", "b|x"}));
}

TEST(TabGroups, ColorHost) {
  auto s = Tabs({{"a", "x"}, {"b", "x"}, {"a", "y"}}, true);
  auto [red, host] = ColorHost(s, "a", "red");
  EXPECT_EQ(host, "a");
  // The input is not grouped, and colouring leaves that order alone: a's tabs are still at 0 and
  // 2.
  EXPECT_EQ(red->Tabs[0]->Color, "red");
  EXPECT_EQ(red->Tabs[2]->Color, "red");
  EXPECT_EQ(red->Tabs[1]->Color, "");
  // A colour that is not accepted leaves the snapshot untouched.
  EXPECT_EQ(ColorHost(s, "a", "magenta").first, s);
}

TEST(TabGroups, CloseHost) {
  // Closing the only host would leave no tabs, so nothing happens.
  auto only = Tabs({{"a", "x"}, {"a", "y"}}, false, "a|x");
  EXPECT_EQ(CloseHost(only, "a").first, only);
  // Here the All tab remains, so closing is allowed and it becomes active for want of a host tab.
  auto withAll = GroupByHost(Tabs({{"a", "x"}}, true, "a|x"));
  auto [s1, t1] = CloseHost(withAll, "a");
  EXPECT_EQ(Ids(s1), (std::vector<std::string>{"all"}));
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->ID, "all");
  // The second tab of a is active, yet the choice starts from the group's first tab.
  auto three = GroupByHost(Tabs({{"a", "x"}, {"a", "y"}, {"b", "x"}}, true, "a|y"));
  auto [s2, t2] = CloseHost(three, "a");
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->ID, "b|x");  // first tab of the next group, not the All tab
  auto [s3, t3] = CloseHost(three, "b");  // active tab is on another host
  EXPECT_EQ(t3, nullptr);
  EXPECT_EQ(s3->ActiveID, "a|y");
  EXPECT_EQ(CloseHost(three, "zz").first, three);
}

}  // namespace
}  // namespace nadro::logic
