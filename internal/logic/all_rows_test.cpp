/*
 * Checks the path from tabs to sorted and searched rows on small trees built by hand. The helpers
 * leave unset fields at their defaults, so each test shows just the values that decide its result.
 */
#include "internal/logic/all_rows.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

// Builds a tab whose ID is its TabKey, or a tab marked as the All tab, which keeps its host and
// multiplexer so that only the marking can exclude it.
HostTabPtr Tab(std::string host, std::string mux, bool all = false) {
  return std::make_shared<const HostTab>(
      HostTab{all ? "all" : TabKey(host, mux), all ? "all" : "", host, mux, "", "", "", ""});
}

WorkspaceChild Child(std::string id, std::string status, uint64_t order = 0) {
  WorkspaceChild c;
  c.ID = std::move(id);
  c.AgentStatus = std::move(status);
  c.StateChangeOrder = order;
  return c;
}

WorkspaceTree OneGroup(std::vector<WorkspaceChild> children, std::string label = "main-app") {
  WorkspaceGroup g;
  g.ID = "g";
  g.Label = std::move(label);
  g.Children = std::move(children);
  WorkspaceTree t;
  t.Kind = "tmux";
  t.Groups = std::vector<WorkspaceGroup>{g};
  return t;
}

TEST(AllRows, MembersLocalFirstWithoutAllTab) {
  // The All tab and the repeated pair are dropped, and the tab with an empty host moves ahead
  // although it is listed third.
  auto m = AllHostsMembers({Tab("b", "x", true), Tab("b", "x"), Tab("", "tmux"), Tab("b", "x")});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].TabID, "|tmux");
  EXPECT_EQ(m[1].TabID, "b|x");
}

TEST(AllRows, RowIdentityJSON) {
  EXPECT_EQ(RowIdentity("h", "m", "node", ""), R"(["h","m","node"])");
  EXPECT_EQ(RowIdentity("h", "m", "node", "s<&>"), R"(["h","m","s<&>"])");
  // Here the node id itself contains a backslash followed by u003c. Its encoded backslash is
  // doubled, so it must not turn into '<'.
  EXPECT_EQ(RowIdentity("", "", "a\\u003c\"", ""), R"(["","","a\\u003c\""])");
}

TEST(AllRows, RecencyStampsOnlyRisingOrders) {
  RecencyState st = CreateRecencyState();
  // The first sight records orders 7 and 3 without stamping either node.
  NoteTreeRecency(st, "h", "m", OneGroup({Child("a", "idle", 7), Child("b", "idle", 3)}));
  EXPECT_TRUE(st.Recency.empty());
  // Only a rises, from 7 to 8, and gets the first stamp; b repeats 3.
  NoteTreeRecency(st, "h", "m", OneGroup({Child("a", "idle", 8), Child("b", "idle", 3)}));
  EXPECT_EQ(st.Recency.at(RowIdentity("h", "m", "a", "")), 1);
  EXPECT_FALSE(st.Recency.count(RowIdentity("h", "m", "b", "")));
  EXPECT_EQ(st.Clock, 1);
}

TEST(AllRows, CollectSortAndSearch) {
  WorkspaceChild single = Child("single", "idle");
  // With a count of one the listed pane is ignored and the child is the row.
  single.PaneCount = 1;
  WorkspacePane lone;
  lone.ID = "lone";
  single.Panes = std::vector<WorkspacePane>{lone};
  WorkspaceTree fresh = OneGroup({Child("b1", "blocked", 1), Child("b2", "blocked", 1), single});
  WorkspaceTree staleTree = OneGroup({Child("s", "blocked")}, "other");
  RecencyState st;
  // b1 and b2 tie on status and neither sets a change time, so these stamps alone put b2 first.
  st.Recency[RowIdentity("h", "m", "b2", "")] = 5;
  st.Recency[RowIdentity("h", "m", "b1", "")] = 2;
  AllHostsEntry e1;
  e1.Host = "h";
  e1.Mux = "m";
  e1.TabID = "h|m";
  e1.Health = "connected";
  e1.Tree = &fresh;
  AllHostsEntry e0 = e1;
  e0.Host = "r";
  e0.Health = "reconnecting";
  e0.Tree = &staleTree;
  AllHostsEntry none = e1;
  none.Tree = nullptr;
  auto rows = CollectRows({e0, none, e1}, &st);
  // One row comes from the stale tree, none from the entry without a tree and three from the
  // connected one.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].Stale);
  EXPECT_EQ(rows[3].Pane, nullptr);  // one listed pane: a child row
  auto sorted = SortRows(rows);
  std::vector<std::string> ids;
  for (const auto& r : sorted) ids.push_back(r.NodeID());
  // The stale row comes last although it is blocked, and the idle row follows the two blocked
  // ones.
  EXPECT_EQ(ids, (std::vector<std::string>{"b2", "b1", "single", "s"}));

  auto label = [](const std::string& h) { return h == "r" ? std::string("Remote Box") : std::string(); };
  // The query becomes "main" and matches the group label main-app, which the three rows of host h
  // share. The empty row label callback is skipped.
  EXPECT_EQ(SearchAllHostsRows(rows, "  Main ", label, nullptr).size(), 3u);
  EXPECT_TRUE(SearchAllHostsRows(rows, "   ", label, nullptr).empty());
  // Only the label of host r contains "box", after its capital is folded.
  EXPECT_EQ(SearchAllHostsRows(rows, "box", label, nullptr).size(), 1u);
}

TEST(AllRows, HostShortLabel) {
  std::unordered_map<std::string, std::string> names = {{"named", "Build"}, {"empty", ""}};
  EXPECT_EQ(HostShortLabel("", "This Mac", names), "This Mac");
  EXPECT_EQ(HostShortLabel("named", "L", names), "Build");
  EXPECT_EQ(HostShortLabel("me@box", "L", names), "box");
  // An empty stored name does not hide the host.
  EXPECT_EQ(HostShortLabel("empty", "L", names), "empty");
}

}  // namespace
}  // namespace nadro::logic
