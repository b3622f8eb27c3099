/*
 * Checks the pending overlay against small hand-built trees: label and order changes laid over a
 * daemon list, the request bodies per multiplexer kind, and the worktree rules. The rename tests
 * share one fixture tree and tell an unchanged result by pointer equality, since the list travels
 * as a shared handle. The other tests are mostly tables of inputs and wanted values, where nullopt
 * or false means that the operation does not apply.
 */
#include "internal/logic/pending.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

// Without an argument, Children is set to an empty list rather than left absent.
WorkspaceGroup G(std::string id, std::string label, std::vector<WorkspaceChild> children = {}) {
  WorkspaceGroup g;
  g.ID = std::move(id);
  g.Label = std::move(label);
  g.Children = std::move(children);
  return g;
}

WorkspaceChild W(std::string id, std::string label) {
  WorkspaceChild c;
  c.ID = std::move(id);
  c.Label = std::move(label);
  return c;
}

class Renames : public ::testing::Test {
 protected:
  // The tree is group g with windows w (holding pane p) and x, then group h with no windows.
  // Labels differ throughout, so a rename landing on the wrong node shows up.
  Renames() {
    WorkspaceChild w = W("w", "A");
    WorkspacePane p;
    p.ID = "p";
    p.Label = "pane";
    w.Panes = std::vector<WorkspacePane>{p};
    groups = std::make_shared<std::vector<WorkspaceGroup>>(
        std::vector<WorkspaceGroup>{G("g", "main", {w, W("x", "other")}), G("h", "side")});
  }
  // Dereferences Children without a check, so the group must have a child list and c must lie
  // inside it.
  const WorkspaceChild& Win(const GroupList& l, size_t g, size_t c) { return (*(*l)[g].Children)[c]; }
  GroupList groups;
};

TEST_F(Renames, WindowRenameLifecycle) {
  PendingRenames pending = {{"w", {"A", "B"}}};
  auto shown = ApplyPendingRenames(groups, pending);
  // Compares the shared handles, not their contents: an applied rename must produce a new list.
  ASSERT_NE(shown, groups);
  EXPECT_EQ(Win(shown, 0, 0).Label, "B");
  EXPECT_EQ(Win(groups, 0, 0).Label, "A");  // input untouched
  EXPECT_EQ((*shown)[1], (*groups)[1]);
  // Nullopt means that no entry is dropped. Window w still carries the label A the rename started
  // from, so the entry is kept.
  EXPECT_FALSE(PrunePendingRenames(*groups, pending));  // daemon still reports A

  // The daemon applied it: the entry is dropped and nothing is laid over.
  auto applied = std::make_shared<std::vector<WorkspaceGroup>>(*groups);
  (*(*applied)[0].Children)[0].Label = "B";
  // The label is now B and no longer equals the entry's base A, which is enough to drop it.
  auto pruned = PrunePendingRenames(*applied, pending);
  ASSERT_TRUE(pruned);
  EXPECT_TRUE(pruned->empty());

  // Someone else renamed it to C: dropped, C shows.
  auto other = std::make_shared<std::vector<WorkspaceGroup>>(*groups);
  (*(*other)[0].Children)[0].Label = "C";
  GroupList otherList = other;
  // A label that is neither base nor target also ends the rename, so the very same handle comes
  // back and C stays visible.
  EXPECT_EQ(ApplyPendingRenames(otherList, pending), otherList);
  auto pruned2 = PrunePendingRenames(*other, pending);
  ASSERT_TRUE(pruned2);
  EXPECT_TRUE(pruned2->empty());
}

TEST_F(Renames, PaneGroupAndMissingNodes) {
  // Entries are keyed by node ID alone, so one table covers panes, windows and groups. The last
  // key matches no node in the tree.
  PendingRenames pending = {{"p", {"pane", "P2"}}, {"h", {"side", "S2"}}, {"gone", {"a", "b"}}};
  auto shown = ApplyPendingRenames(groups, pending);
  EXPECT_EQ((*Win(shown, 0, 0).Panes)[0].Label, "P2");
  EXPECT_EQ((*shown)[1].Label, "S2");
  EXPECT_EQ((*shown)[0].Label, "main");
  EXPECT_EQ(Win(shown, 0, 1).Label, "other");
  auto pruned = PrunePendingRenames(*groups, pending);
  ASSERT_TRUE(pruned);
  // The entries for p and h survive because both nodes still show their base labels; only the
  // entry without a node goes.
  EXPECT_EQ(pruned->size(), 2u);
  EXPECT_FALSE(pruned->count("gone"));

  PendingRenames onlyGone = {{"gone", {"a", "b"}}};
  EXPECT_EQ(ApplyPendingRenames(groups, onlyGone), groups);
  EXPECT_EQ(ApplyPendingRenames(groups, {}), groups);
  EXPECT_FALSE(PrunePendingRenames(*groups, {}));
}

TEST(PendingMove, AppliesOnlyToTheBaseList) {
  std::function<std::string(const std::string&)> id = [](const std::string& s) { return s; };
  // The first list is the order the move was made on, the second the order to show.
  PendingMove move{{"a", "b", "c"}, {"c", "a", "b"}};
  using L = std::vector<std::string>;
  EXPECT_EQ(ApplyPendingMove<std::string>(L{"a", "b", "c"}, id, &move), L({"c", "a", "b"}));
  EXPECT_EQ(ApplyPendingMove<std::string>(L{"a", "b", "c"}, id, nullptr), std::nullopt);
  EXPECT_EQ(ApplyPendingMove<std::string>(L{"a", "b", "c", "d"}, id, &move), std::nullopt);
  EXPECT_EQ(ApplyPendingMove<std::string>(L{"a", "b"}, id, &move), std::nullopt);
  // The same IDs in another order are refused at the first position, because b is not a.
  EXPECT_EQ(ApplyPendingMove<std::string>(L{"b", "a", "c"}, id, &move), std::nullopt);
  // The base matches here, but z is not in the list, so the whole move is refused instead of
  // giving a partial list.
  PendingMove bad{{"a", "b"}, {"a", "z"}};
  EXPECT_EQ(ApplyPendingMove<std::string>(L{"a", "b"}, id, &bad), std::nullopt);
}

TEST(MoveGap, Table) {
  using L = std::vector<int>;
  const L base = {0, 1, 2};
  // Gaps are counted before the item is taken out. Moving 0 to gap 3 leaves {1, 2}, the insert
  // position becomes 3 - 1 = 2, and the result is {1, 2, 0}. Gaps 1 and 2 are the two sides of
  // item 1, so nothing moves; gap 7 is clamped to 3 and -5 to 0.
  struct Case {
    int64_t index, gap;
    std::optional<L> want;
  } cases[] = {
      {0, 3, L{1, 2, 0}}, {2, 0, L{2, 0, 1}}, {1, 1, std::nullopt}, {1, 2, std::nullopt},
      {0, 7, L{1, 2, 0}}, {-1, 0, std::nullopt}, {3, 0, std::nullopt}, {2, -5, L{2, 0, 1}},
      {0, 2, L{1, 0, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(MoveGap(base, c.index, c.gap), c.want) << c.index << "->" << c.gap;
}

TEST(RequestBodies, PerKind) {
  WorkspaceGroup g = G("dev", "dev");
  // The window part of this ID is 2, what remains after the session name dev and one separator.
  WorkspaceChild w = W("dev:2", "w");
  // An ID no longer than the group's ID has no window part, so Window stays empty.
  WorkspaceChild shortW = W("dev", "w");
  WorkspacePane p;
  p.ID = "%5";

  // The values are positional: workspace, tab, session, window, pane, then the parent fallback
  // flag.
  EXPECT_EQ(WorkspaceFocusBodyFor("tmux", g, &w, nullptr),
            (WorkspaceFocusBody{"", "", "dev", "2", "", true}));
  EXPECT_EQ(WorkspaceFocusBodyFor("tmux", g, &shortW, &p),
            (WorkspaceFocusBody{"", "", "dev", "", "%5", true}));
  EXPECT_EQ(WorkspaceFocusBodyFor("herdr", g, &w, &p),
            (WorkspaceFocusBody{"dev", "dev:2", "", "", "%5", true}));
  EXPECT_EQ(WorkspaceFocusBodyFor("", g, &w, &p), std::nullopt);

  // For tmux and herdr the narrowest node given decides, and a pane is addressed by its ID alone.
  // The zellij row keeps the workspace and tab IDs beside the pane.
  struct Close {
    const char* kind;
    const WorkspaceChild* w;
    const WorkspacePane* p;
    WorkspaceCloseBody want;
  } closes[] = {
      {"tmux", nullptr, nullptr, {"", "", "dev", "", ""}},
      {"tmux", &w, nullptr, {"", "", "dev", "2", ""}},
      {"tmux", &w, &p, {"", "", "", "", "%5"}},
      {"herdr", nullptr, nullptr, {"dev", "", "", "", ""}},
      {"herdr", &w, nullptr, {"", "dev:2", "", "", ""}},
      {"herdr", &w, &p, {"", "", "", "", "%5"}},
      {"zellij", &w, &p, {"dev", "dev:2", "", "", "%5"}},
  };
  for (const auto& c : closes) {
    EXPECT_EQ(WorkspaceCloseBodyFor(c.kind, g, c.w, c.p), c.want) << c.kind;
    auto launch = WorkspaceLaunchBodyFor(c.kind, g, c.w, c.p, "codex");
    ASSERT_TRUE(launch);
    // Launch and rename bodies derive from the close body, so the cast compares just the shared
    // target fields with the same table row.
    EXPECT_EQ(static_cast<const WorkspaceCloseBody&>(*launch), c.want);
    EXPECT_EQ(launch->Agent, "codex");
    auto rename = WorkspaceRenameBodyFor(c.kind, g, c.w, c.p, "new");
    ASSERT_TRUE(rename);
    EXPECT_EQ(static_cast<const WorkspaceCloseBody&>(*rename), c.want);
    EXPECT_EQ(rename->Label, "new");
  }
  EXPECT_FALSE(WorkspaceLaunchBodyFor("", g, &w, nullptr, "codex"));
  EXPECT_FALSE(WorkspaceRenameBodyFor("", g, &w, nullptr, "x"));

  // These two kinds need a window to create a pane in, while zellij below accepts the group alone.
  EXPECT_FALSE(WorkspaceCreatePaneBody("tmux", g, nullptr, nullptr));
  EXPECT_FALSE(WorkspaceCreatePaneBody("herdr", g, nullptr, nullptr));
  auto tc = WorkspaceCreatePaneBody("tmux", g, &w, nullptr);
  ASSERT_TRUE(tc);
  EXPECT_EQ(tc->Session, "dev");
  EXPECT_EQ(tc->Window, "2");
  EXPECT_EQ(WorkspaceCreatePaneBody("herdr", g, &w, nullptr)->TabID, "dev:2");
  EXPECT_EQ(WorkspaceCreatePaneBody("herdr", g, &w, &p)->PaneID, "%5");
  EXPECT_EQ(WorkspaceCreatePaneBody("herdr", g, &w, &p)->TabID, "");
  auto gc = WorkspaceCreatePaneBody("zellij", g, nullptr, nullptr);
  ASSERT_TRUE(gc);
  EXPECT_EQ(gc->WorkspaceID, "dev");

  // A tmux group has no move body, whereas a herdr group can be moved by its workspace ID.
  EXPECT_FALSE(WorkspaceMoveBodyFor("tmux", g, nullptr, 1));
  EXPECT_EQ(WorkspaceMoveBodyFor("tmux", g, &w, 3), (WorkspaceMoveBody{"", "", "dev", "2", 3}));
  EXPECT_EQ(WorkspaceMoveBodyFor("herdr", g, nullptr, 0), (WorkspaceMoveBody{"dev", "", "", "", 0}));
  EXPECT_EQ(WorkspaceMoveBodyFor("herdr", g, &w, 0), (WorkspaceMoveBody{"", "dev:2", "", "", 0}));
  EXPECT_EQ(WorkspaceMoveBodyFor("zellij", g, &w, 2), (WorkspaceMoveBody{"dev", "dev:2", "", "", 2}));
  EXPECT_FALSE(WorkspaceMoveBodyFor("", g, &w, 2));
}

TEST(Worktrees, CanCreate) {
  WorkspaceGroup plain = G("g", "g");
  WorkspaceGroup linked = G("l", "l");
  linked.Worktree = hook::gatewayapi::WorkspaceWorktree{};
  linked.Worktree->IsLinkedWorktree = true;
  // Three capability states are told apart: a list naming worktree, an empty list, and no list.
  // The last gives the same answer as a null pointer, where the kind decides.
  WorkspaceCapabilities withList;
  withList.Mutations = std::vector<std::string>{"worktree"};
  WorkspaceCapabilities empty;
  empty.Mutations = std::vector<std::string>{};
  WorkspaceCapabilities noList;
  EXPECT_FALSE(CanCreateWorktree("tmux", nullptr, plain, true));
  EXPECT_TRUE(CanCreateWorktree("herdr", nullptr, plain, true));
  EXPECT_TRUE(CanCreateWorktree("herdr", &noList, plain, true));
  EXPECT_FALSE(CanCreateWorktree("herdr", &empty, plain, true));
  EXPECT_FALSE(CanCreateWorktree("herdr", nullptr, linked, true));
  EXPECT_FALSE(CanCreateWorktree("herdr", nullptr, plain, false));
  // A list that names the mutation allows it even for a kind refused without capabilities.
  EXPECT_TRUE(CanCreateWorktree("tmux", &withList, plain, true));
}

TEST(Worktrees, SlugAndPath) {
  // Letters are lowercased, each run of other characters becomes one hyphen, and the hyphen left
  // by the final mark is dropped.
  EXPECT_EQ(WorktreeBranchPathSlug("Feature/New UI!"), "feature-new-ui");
  EXPECT_EQ(WorktreeBranchPathSlug("!!/--"), "worktree");
  EXPECT_EQ(WorktreeBranchPathSlug(""), "worktree");
  // The literal is split because c is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(WorktreeBranchPathSlug("a__b\xc3\xa9" "c"), "a-b-c");
  // The separator follows the style of the base path, and a trailing one is not doubled.
  EXPECT_EQ(WorktreeCheckoutPath("C:\\work\\", "app", "fix/login 1"), "C:\\work\\app\\fix-login-1");
  EXPECT_EQ(WorktreeCheckoutPath("~/wt/", "app", "fix/login 1"), "~/wt/app/fix-login-1");
  EXPECT_EQ(WorktreeCheckoutPath("/", "app", "x"), "//app/x");
  EXPECT_EQ(WorktreeCheckoutPath("/srv//", "app", "x"), "/srv/app/x");
}

}  // namespace
}  // namespace nadro::logic
