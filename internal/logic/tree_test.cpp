/*
 * Checks the tree functions on small hand-built trees. The builders at the top fill only the
 * fields they are given, and each test then sets the times, counts or sessions it depends on. Ids
 * and RowIds flatten pointer-based results into strings, so that one comparison covers both order
 * and nesting. The node lookup, send and follow tests share the tree built by the NodeSearch
 * fixture, while the others build their own.
 */
#include "internal/logic/tree.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

// Arguments left out stay absent optionals, which the code under test treats differently from
// present but empty lists in Capabilities.
WorkspaceTree MakeTree(std::string kind, std::optional<WorkspaceCapabilities> caps = std::nullopt,
                       std::optional<std::vector<WorkspaceGroup>> groups = std::nullopt) {
  WorkspaceTree t;
  t.Kind = std::move(kind);
  t.Capabilities = std::move(caps);
  t.Groups = std::move(groups);
  return t;
}

// Pane counts, times, session and pane list keep their defaults, so a test has to set PaneCount
// itself before the window can split into pane rows.
WorkspaceChild Win(std::string id, std::string status = "", std::string agent = "") {
  WorkspaceChild c;
  c.ID = std::move(id);
  c.AgentStatus = std::move(status);
  c.Agent = std::move(agent);
  return c;
}

WorkspacePane Pane(std::string id, std::string status = "", std::string agent = "") {
  WorkspacePane p;
  p.ID = std::move(id);
  p.AgentStatus = std::move(status);
  p.Agent = std::move(agent);
  return p;
}

// Children is always present here, even when empty, so these groups do not exercise the absent
// case.
WorkspaceGroup Group(std::string id, std::vector<WorkspaceChild> children = {}) {
  WorkspaceGroup g;
  g.ID = std::move(id);
  g.Children = std::move(children);
  return g;
}

// An empty repo is allowed and stands for a worktree without a key, which must not be nested.
WorkspaceGroup Worktree(std::string id, std::string repo, bool linked) {
  WorkspaceGroup g = Group(std::move(id));
  g.Worktree = hook::gatewayapi::WorkspaceWorktree{};
  g.Worktree->RepoKey = std::move(repo);
  g.Worktree->IsLinkedWorktree = linked;
  return g;
}

// Joins an entry with its linked worktrees by "+", so "a+la+lb" means la and lb are nested under a
// in that order.
std::vector<std::string> Ids(const std::vector<WorkspaceOutlineEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) {
    std::string s = e.Group->ID;
    for (const auto* l : e.LinkedWorktrees) s += "+" + l->ID;
    out.push_back(s);
  }
  return out;
}

// A pane row reads "s/p1" and a window row just "s", which shows whether a window was split.
std::vector<std::string> RowIds(const std::vector<WorkspaceStatusRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Pane ? r.Child->ID + "/" + r.Pane->ID : r.Child->ID);
  return out;
}

// Separates an empty list from an absent one: tmuxEmpty forbids even "create", while capsNoList
// has capabilities without a list and gets the tmux defaults. A list also replaces the defaults
// instead of adding to them, and it works for a kind that has none.
TEST(TreeAllows, MutationListsAndDefaults) {
  WorkspaceTree tmux = MakeTree("tmux");
  WorkspaceTree tmuxEmpty = MakeTree("tmux", WorkspaceCapabilities{});
  tmuxEmpty.Capabilities->Mutations = std::vector<std::string>{};
  WorkspaceTree capsNoList = MakeTree("tmux", WorkspaceCapabilities{});
  WorkspaceTree herdr = MakeTree("herdr");
  WorkspaceTree other = MakeTree("zellij");
  WorkspaceTree custom = MakeTree("zellij", WorkspaceCapabilities{});
  custom.Capabilities->Mutations = std::vector<std::string>{"rename"};
  struct Case {
    const WorkspaceTree* tree;
    const char* op;
    bool want;
  } cases[] = {
      {nullptr, "create", false},     {&tmux, "create", true},       {&tmux, "launch", true},
      {&tmux, "worktree", false},     {&tmux, "Create", false},      {&tmuxEmpty, "create", false},
      {&capsNoList, "move", true},    {&herdr, "worktree", true},    {&other, "create", false},
      {&custom, "rename", true},      {&custom, "create", false},
  };
  // The message guards against the null tree, which is one of the cases.
  for (const auto& c : cases)
    EXPECT_EQ(TreeAllows(c.tree, c.op), c.want) << (c.tree ? c.tree->Kind : "null") << " " << c.op;
}

TEST(WorkspaceOutline, NestsLinkedWorktreesUnderFirstMain) {
  std::vector<WorkspaceGroup> groups = {
      Worktree("a", "repo", false), Group("plain"),          Worktree("b", "repo", false),
      Worktree("la", "repo", true), Worktree("orphan", "other", true),
      Worktree("lb", "repo", true), Worktree("nokey", "", true),
  };
  // Both linked groups go to a, the first main group of the repo, and b stays without any. The
  // orphan has no main group and nokey has no key, so both remain at the top level.
  EXPECT_EQ(Ids(BuildWorkspaceOutline(groups)),
            (std::vector<std::string>{"a+la+lb", "plain", "b", "orphan", "nokey"}));
}

// The entry "old" has the lowest activity, 1, yet comes first because a blocked window in its
// linked worktree makes the whole entry wait. The rest follow by recency: 500 for "new", then 300
// for "mid", taken from its window.
TEST(WorkspaceOutline, SortWaitingFirstThenRecency) {
  std::vector<WorkspaceGroup> groups = {Worktree("old", "r", false), Group("new"), Group("mid"),
                                        Worktree("old-wt", "r", true), Group("nan")};
  groups[0].ActivityAt = 1;
  groups[1].ActivityAt = 500;
  groups[2].Children = std::vector<WorkspaceChild>{Win("m1")};
  (*groups[2].Children)[0].StatusChangedAt = 300;
  // The only blocked status sits on a window of the linked worktree.
  groups[3].Children = std::vector<WorkspaceChild>{Win("w", "blocked")};
  // std::max drops the NaN in GroupRecency, so this group is ranked by its unset ActivityAt and
  // ends up last.
  groups[4].StatusChangedAt = std::nan("");
  auto sorted = SortWorkspaceOutline(BuildWorkspaceOutline(groups), {});
  EXPECT_EQ(Ids(sorted), (std::vector<std::string>{"old+old-wt", "new", "mid", "nan"}));
  // A held time replaces a window's status time.
  auto held = SortWorkspaceOutline(BuildWorkspaceOutline(groups), {{"m1", 900}});
  // The held 900 for m1 replaces its 300 and passes the 500 of "new", so the two swap places.
  EXPECT_EQ(Ids(held), (std::vector<std::string>{"old+old-wt", "mid", "new", "nan"}));
  // Entries point at the caller's elements, not at copies.
  EXPECT_EQ(sorted[0].Group, &groups[0]);
}

// Follows one window through done, idle, idle and working, feeding each result's Marks into the
// next call as a real caller must.
TEST(WorkspaceWorkTimes, DoneThenIdleKeepsWorkEndTime) {
  WorkspaceTree tree = MakeTree("tmux", std::nullopt, std::vector<WorkspaceGroup>{Group("g", {Win("w", "done")})});
  auto& w = (*(*tree.Groups)[0].Children)[0];
  w.StatusChangedAt = 100;
  auto r1 = WorkspaceWorkTimes(tree, {});
  EXPECT_EQ(r1.Marks.at("w"), (WorkMark{"done", false, 100}));
  // A finished window is marked but not yet held; holding starts only when it turns idle.
  EXPECT_TRUE(r1.Held.empty());
  EXPECT_TRUE(r1.Marks.count("group:g"));

  w.AgentStatus = "idle";
  w.StatusChangedAt = 200;
  auto r2 = WorkspaceWorkTimes(tree, r1.Marks);
  // The status changed at 200, but the mark keeps 100, the time the work ended.
  EXPECT_EQ(r2.Marks.at("w"), (WorkMark{"idle", true, 100}));
  EXPECT_EQ(r2.Held.at("w"), 100);
  // The previous mark is now idle and read instead of done, so this covers the other half of the
  // condition.
  auto r3 = WorkspaceWorkTimes(tree, r2.Marks);  // stays idle: still held
  EXPECT_EQ(r3.Held.at("w"), 100);

  w.AgentStatus = "working";
  w.StatusChangedAt = 300;
  auto r4 = WorkspaceWorkTimes(tree, r3.Marks);
  // New work clears the read flag and takes the new time, which ends the hold.
  EXPECT_EQ(r4.Marks.at("w"), (WorkMark{"working", false, 300}));
  EXPECT_FALSE(r4.Held.count("w"));
  // Idle after a fresh (unread) idle mark is not held.
  w.AgentStatus = "idle";
  // The inner call sees working before idle and leaves an unread mark; the outer call sees that
  // mark and must not hold it either.
  auto r5 = WorkspaceWorkTimes(tree, WorkspaceWorkTimes(tree, r4.Marks).Marks);
  EXPECT_FALSE(r5.Held.count("w"));
}

// The expected values are in the order Working, Blocked, Done. The blocked status of g is ignored
// because its window a is done. The only window of l2 is idle, which is not counted, so there the
// group's own blocked status counts.
TEST(SummarizeWorkspaceAttention, WindowsOverrideGroupStatus) {
  WorkspaceGroup g = Group("g", {Win("a", "done"), Win("b", "idle")});
  g.AgentStatus = "blocked";
  WorkspaceGroup l1 = Group("l1", {Win("c", "working"), Win("d", "working")});
  WorkspaceGroup l2 = Group("l2", {Win("e", "idle")});
  l2.AgentStatus = "blocked";
  EXPECT_EQ(SummarizeWorkspaceAttention(g, {}), (AttentionCounts{0, 0, 1}));
  EXPECT_EQ(SummarizeWorkspaceAttention(g, {&l1, &l2}), (AttentionCounts{2, 1, 1}));
}

// Window "one" lists a codex pane, but its PaneCount of 1 keeps it a single window row. That row
// is judged by the window's own empty agent, so it sorts among the others.
TEST(WorkspaceAgentRows, SplitsPanesAndSortsAgents) {
  WorkspaceChild split = Win("s");
  split.PaneCount = 2;
  split.Panes = std::vector<WorkspacePane>{Pane("p1"), Pane("p2", "", "claude")};
  (*split.Panes)[1].StatusChangedAt = 50;
  WorkspaceChild one = Win("one");
  one.PaneCount = 1;
  one.Panes = std::vector<WorkspacePane>{Pane("x", "", "codex")};
  WorkspaceChild agent = Win("ag", "", "codex");
  agent.StatusChangedAt = 90;
  WorkspaceChild plain = Win("plain");
  WorkspaceGroup g = Group("g", {split, one, plain, agent});
  EXPECT_EQ(RowIds(WorkspaceAgentRows(g, false)),
            (std::vector<std::string>{"s/p1", "s/p2", "one", "plain", "ag"}));
  // The agents come first, ag at 90 before p2 at 50. The remaining rows keep their tree order,
  // although p1 was split from the same window as p2.
  EXPECT_EQ(RowIds(WorkspaceAgentRows(g, true)),
            (std::vector<std::string>{"ag", "s/p2", "s/p1", "one", "plain"}));
  WorkspaceGroup none = Group("n", {Win("z"), Win("y")});
  EXPECT_EQ(RowIds(WorkspaceAgentRows(none, true)), (std::vector<std::string>{"z", "y"}));
}

// The first case shows that a positive time wins over a fallback of 100. In the case of -1 against
// 0, the later time wins although the other side has the larger fallback.
TEST(CompareStatusRecency, Table) {
  struct Case {
    double at, af, bt, bf;
    int want;
  } cases[] = {
      {5, 0, 0, 100, -1}, {0, 100, 5, 0, 1}, {10, 0, 5, 0, -1}, {5, 1, 5, 2, 1},
      {5, 2, 5, 2, 0},    {-1, 3, 0, 2, 1},  {0, 3, 0, 2, -1}, {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareStatusRecency(c.at, c.af, c.bt, c.bf), c.want)
        << c.at << "," << c.af << " vs " << c.bt << "," << c.bf;
}

// Windows ni and nu have no agent and no active status, so they get no row. Window aw has an
// unknown status but an agent, which places it under idle.
TEST(BuildStatusSections, ClassifiesAndOrders) {
  WorkspaceChild working = Win("nw", "working");  // not an agent, still a row
  working.StatusChangedAt = 10;
  WorkspaceChild idle = Win("ni", "idle");
  WorkspaceChild unknown = Win("nu", "unknown");
  WorkspaceChild agentWin = Win("aw", "unknown", "codex");
  WorkspaceChild split = Win("sp");
  // p1 and p2 give rows, so the window sp gets none of its own, and p3 is dropped for having
  // neither status nor agent.
  split.Panes = std::vector<WorkspacePane>{Pane("p1", "working"), Pane("p2", "unknown", "claude"),
                                           Pane("p3", "")};
  WorkspaceChild second = Win("two");
  second.Panes = std::vector<WorkspacePane>{Pane("q1"), Pane("q2", "", "claude")};
  WorkspaceChild newer = Win("nw2", "working");
  newer.StatusChangedAt = 20;
  std::vector<WorkspaceGroup> groups = {Group("g", {working, idle, unknown, agentWin, split, second, newer})};

  auto s = BuildStatusSections(groups, nullptr);
  // Four sections exist although blocked and done have no rows here.
  EXPECT_EQ(s.size(), 4u);
  // The order is by status time: 20 for nw2, 10 for nw, and no time set for p1.
  EXPECT_EQ(RowIds(s["working"]), (std::vector<std::string>{"nw2", "nw", "sp/p1"}));
  EXPECT_EQ(RowIds(s["idle"]), (std::vector<std::string>{"aw", "sp/p2", "two/q2"}));
  EXPECT_TRUE(s["blocked"].empty());

  // The unknown status of p2 is not active, so the held status moves it from idle to done.
  HeldStatusRow held{"g/sp/p2", "done"};
  auto h = BuildStatusSections(groups, &held);
  EXPECT_EQ(RowIds(h["done"]), (std::vector<std::string>{"sp/p2"}));
  // The key of a window row ends in a slash because its pane part is empty. The held status is
  // used as it stands, so it opens a fifth section.
  HeldStatusRow heldWin{"g/aw/", "custom"};
  auto hw = BuildStatusSections(groups, &heldWin);
  EXPECT_EQ(RowIds(hw["custom"]), (std::vector<std::string>{"aw"}));
  EXPECT_EQ(RowIds(hw["idle"]), (std::vector<std::string>{"sp/p2", "two/q2"}));
}

// Builds two groups, of which only g1 is focused. The id "w2" is used twice, for a window in g0
// and for a pane in g1, to show which match comes first.
class NodeSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkspaceChild w1 = Win("w1");
    // Present but empty, so a search for the first pane has to move past this window.
    w1.Panes = std::vector<WorkspacePane>{};
    WorkspaceChild w2 = Win("w2", "", "claude");
    w2.SessionID = "s-win";
    w2.PaneCount = 1;
    WorkspaceChild w3 = Win("w3");
    w3.Focused = true;
    w3.Panes = std::vector<WorkspacePane>{Pane("p1", "", "codex"), Pane("w2")};
    (*w3.Panes)[0].SessionID = "s-pane";
    (*w3.Panes)[1].Focused = true;
    WorkspaceChild w4 = Win("w4", "", "codex");
    // Differs from PaneCount on purpose: the agent count of 2 must win and make the window
    // ambiguous as a target.
    w4.AgentPaneCount = 2;
    w4.PaneCount = 1;
    WorkspaceGroup g0 = Group("g0", {w1, w2});
    WorkspaceGroup g1 = Group("g1", {w3, w4});
    g1.Focused = true;
    tree.Kind = "tmux";
    tree.Groups = std::vector<WorkspaceGroup>{g0, g1};
  }
  WorkspaceTree tree;
};

TEST_F(NodeSearch, Lookups) {
  EXPECT_FALSE(FindNodeByID(nullptr, "w1"));
  EXPECT_FALSE(FindNodeByID(&tree, "g0"));  // groups are never matched
  auto w2 = FindNodeByID(&tree, "w2");     // the window comes before a later pane of that id
  ASSERT_TRUE(w2);
  EXPECT_EQ(w2->Pane, nullptr);
  EXPECT_EQ(w2->NodeAgent(), "claude");
  auto p = FindNodeBySession(&tree, "s-pane");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->NodeID(), "p1");
  EXPECT_EQ(p->Group->ID, "g1");
  auto first = FirstPaneNode(&tree);
  ASSERT_TRUE(first);
  // w1 has an empty pane list and w2 has none, so the first pane lies in the second group.
  EXPECT_EQ(first->NodeID(), "p1");
  auto f = FindFocusedNode(&tree);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Child->ID, "w3");
  ASSERT_NE(f->Pane, nullptr);
  EXPECT_EQ(f->Pane->ID, "w2");
  EXPECT_EQ(TmuxAttachSessionForNode(tree, "w1"), "g0");
  // An unknown id and an empty one both fall back to the focused node, which is in g1, while w1
  // above gives its own group.
  EXPECT_EQ(TmuxAttachSessionForNode(tree, "missing"), "g1");
  EXPECT_EQ(TmuxAttachSessionForNode(tree, ""), "g1");
  // Works on a copy, which leaves the fixture's tree as tmux.
  WorkspaceTree herdr = tree;
  herdr.Kind = "herdr";
  EXPECT_EQ(TmuxAttachSessionForNode(herdr, "w1"), "");
}

// The search must not fall back to w4 or to the group itself when w3 loses its focus.
TEST_F(NodeSearch, FocusedGroupWithoutFocusedWindowIsAbsent) {
  (*(*tree.Groups)[1].Children)[0].Focused = false;
  EXPECT_FALSE(FindFocusedNode(&tree));
}

// Pane nodes fill the first field and window nodes the second. The session is checked only when it
// is given, so "" passes and "other" fails for the same pane.
TEST_F(NodeSearch, LiveAgentSendTarget) {
  using T = std::optional<LiveAgentSendTarget>;
  EXPECT_EQ(LiveAgentSendTargetFor(&tree, "p1", "codex", ""), T(LiveAgentSendTarget{"p1", ""}));
  EXPECT_EQ(LiveAgentSendTargetFor(&tree, "p1", "codex", "s-pane"), T(LiveAgentSendTarget{"p1", ""}));
  EXPECT_EQ(LiveAgentSendTargetFor(&tree, "p1", "codex", "other"), std::nullopt);
  EXPECT_EQ(LiveAgentSendTargetFor(&tree, "p1", "claude", ""), std::nullopt);
  EXPECT_EQ(LiveAgentSendTargetFor(&tree, "", "codex", ""), std::nullopt);
  EXPECT_EQ(LiveAgentSendTargetFor(&tree, "p1", "", ""), std::nullopt);
  EXPECT_EQ(LiveAgentSendTargetFor(&tree, "w2", "claude", ""), T(LiveAgentSendTarget{"", "w2"}));
  EXPECT_EQ(LiveAgentSendTargetFor(&tree, "w4", "codex", ""), std::nullopt);  // AgentPaneCount 2
}

TEST_F(NodeSearch, ChatFollowTarget) {
  using T = std::optional<ChatFollowTarget>;
  // The source matches after trimming and lower-casing, and the target holds "codex", not the text
  // that was passed in.
  EXPECT_EQ(ChatSessionFollowTarget(&tree, "p1", " Codex ", "old"),
            T(ChatFollowTarget{"chat", "p1", "codex", "s-pane"}));
  // The node is already on the current session, so there is nothing to follow.
  EXPECT_EQ(ChatSessionFollowTarget(&tree, "p1", "codex", "s-pane"), std::nullopt);
  EXPECT_EQ(ChatSessionFollowTarget(&tree, "p1", "claude", "old"), std::nullopt);
  EXPECT_EQ(ChatSessionFollowTarget(&tree, "w4", "codex", "old"), std::nullopt);
  // The agent of w1 is empty and equals the empty source, yet this must not count as a match.
  EXPECT_EQ(ChatSessionFollowTarget(&tree, "w1", "", "old"), std::nullopt);
  EXPECT_EQ(ChatSessionFollowTarget(&tree, "nope", "codex", "old"), std::nullopt);
}

// One window for each rule: busy and agent2 have two panes plus work or an agent, while idle2 has
// three panes but neither. The single-pane window watched qualifies through the map alone.
TEST(WorkspacePaneTargets, WatchRules) {
  WorkspaceChild busy = Win("busy", "working");
  busy.PaneCount = 2;
  WorkspaceChild idleMulti = Win("idle2", "idle");
  idleMulti.PaneCount = 3;
  WorkspaceChild agentMulti = Win("agent2", "", "codex");
  agentMulti.PaneCount = 2;
  WorkspaceChild watched = Win("watched");
  watched.PaneCount = 1;
  WorkspaceChild listed = Win("listed", "blocked");
  listed.PaneCount = 4;
  // This window is blocked, has four panes and is watched, yet its present list, though empty,
  // keeps it out.
  listed.Panes = std::vector<WorkspacePane>{};
  WorkspaceChild moved = Win("moved");
  moved.PaneCount = 1;
  WorkspaceTree tree = MakeTree("tmux", std::nullopt, std::vector<WorkspaceGroup>{
                         Group("g", {busy, idleMulti, agentMulti, watched, listed}),
                         Group("h", {moved})});
  // The entry for moved names g while the window sits in h, so it does not match.
  std::unordered_map<std::string, std::string> watches = {
      {"watched", "g"}, {"listed", "g"}, {"moved", "g"}};
  EXPECT_EQ(WorkspacePaneTargets(&tree, watches),
            (std::vector<WorkspacePaneTarget>{{"g", "busy"}, {"g", "agent2"}, {"g", "watched"}}));
  EXPECT_TRUE(WorkspacePaneTargets(nullptr, watches).empty());
}

TEST(StatusPriority, Words) {
  EXPECT_EQ(StatusPriority("blocked"), 4);
  EXPECT_EQ(StatusPriority("done"), 3);
  EXPECT_EQ(StatusPriority("working"), 2);
  EXPECT_EQ(StatusPriority("idle"), 1);
  EXPECT_EQ(StatusPriority("unknown"), 0);
  EXPECT_EQ(StatusPriority(""), 0);
  EXPECT_EQ(StatusPriority("Blocked"), 0);
}

}  // namespace
}  // namespace nadro::logic
