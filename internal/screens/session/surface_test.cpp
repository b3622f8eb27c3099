/*
 * Checks resolve and attachKey on small hand-built workspace trees. Most cases go through
 * resolveIn, which supplies a snapshot with no host and no watched agent, so the outcome depends
 * on the tree, the pin, the target and the earlier intent alone. Tests about focus feed the
 * returned Intent into the next call, as successive frames would. The remaining ones compare
 * attach keys between panes and follow a folder to its short form.
 */
#include "internal/screens/session/surface.h"

#include <gtest/gtest.h>

#include "internal/screens/session/session_test.h"

namespace nadro::screens::session {
namespace {

using testtree::Pane;
using testtree::Tab;

// With prev left out the call acts as a first frame, with no earlier target or focus to compare
// with. The null name function means that no title comes from a user-given name.
surface resolveIn(const gw::WorkspaceTree& tree, const std::string& mux, const Target& t,
                  const FocusIntent& prev = {}, const logic::TerminalPrefs& prefs = {}) {
  Snapshot lv{&tree, "", mux, nullptr};
  return resolve(lv, t, prev, prefs, "title", nullptr);
}

TEST(Resolve, MuxPins) {
  struct Case {
    std::string pin, treeKind;
    std::string mux, session, server;
  } cases[] = {
      {"herdr:default", "herdr", "herdr", "", ""},
      {"herdr:alpha", "herdr", "herdr", "alpha", ""},
      {"tmux:work", "tmux", "tmux", "g1", "work"},  // tmux's session is the node's group
      {"vez:main", "", "vez", "main", ""},
      {"vez:main", "herdr", "herdr", "", ""},  // a pin of another kind than the tree's
      {"", "", "herdr", "", ""},
  };
  for (const auto& c : cases) {
    // The tree has the same shape in each case, one focused tab in group "g1", so only its kind
    // and the pin vary. The group's name can appear as a session only where the multiplexer is
    // tmux.
    auto tree = testtree::Tree(c.treeKind, {testtree::Group("g1", true, {Tab("t1", true, "", "", {})})});
    surface sf = resolveIn(tree, c.pin, Target{.View = kViewTerm});
    EXPECT_EQ(sf.Mux, c.mux) << c.pin << " on " << c.treeKind;
    EXPECT_EQ(sf.MuxSession, c.session) << c.pin << " on " << c.treeKind;
    EXPECT_EQ(sf.TmuxServer, c.server) << c.pin << " on " << c.treeKind;
  }
}

TEST(Resolve, ViewAndChat) {
  auto tree = testtree::Tree(
      "herdr", {testtree::Group("g", true,
                                {Tab("shell", false, "", "", {}), Tab("gem", false, "gemini", "gs", {}),
                                 Tab("cl", true, "claude", "cs", {}), Tab("cx", false, "codex", "", {})})});
  // The cases differ in what the target names. "cx" gives neither source nor session, so its
  // source stays empty and the chat is offered because the node has an agent. "gem" has both, and
  // is still refused because its source is not in the chat list.
  struct Case {
    const char* name;
    Target t;
    std::string view, source;
    bool canChat;
  } cases[] = {
      {"session without source is claude's", {.View = "chat", .SessionID = "s"}, "chat", "claude", true},
      {"gemini never gets the chat", {.View = "chat", .NodeID = "gem", .Source = "gemini", .SessionID = "gs"},
       "term", "gemini", false},
      {"a shell node is a terminal", {.View = "chat", .NodeID = "shell"}, "term", "", false},
      {"an agent node without session chats", {.View = "chat", .NodeID = "cx"}, "chat", "", true},
      {"empty target follows the focused agent", {.View = "term"}, "term", "", true},
  };
  for (const auto& c : cases) {
    surface sf = resolveIn(tree, "herdr", c.t);
    EXPECT_EQ(sf.View, c.view) << c.name;
    EXPECT_EQ(sf.Source, c.source) << c.name;
    EXPECT_EQ(sf.CanChat, c.canChat) << c.name;
  }
}

TEST(Resolve, TerminalFollowsTheMultiplexerAfterTheUserNamedANode) {
  // Builds the same three tabs each time and moves just the focus, so a different result can come
  // only from the focus and the intent passed in.
  auto focusOn = [](const std::string& id) {
    std::vector<gw::WorkspaceChild> tabs;
    for (std::string t : {"A", "B", "C"}) tabs.push_back(Tab(t, t == id, "", "", {}));
    return testtree::Tree("herdr", {testtree::Group("g", true, tabs)});
  };
  Target toA{.View = kViewTerm, .NodeID = "A"};
  auto treeB = focusOn("B");
  // A is picked although B has the focus: with no earlier intent, a target that names a node wins.
  surface first = resolveIn(treeB, "herdr", toA);
  ASSERT_TRUE(first.TermNode);
  EXPECT_EQ(first.TermNode->NodeID(), "A");
  // The same focus on the next frame keeps A.
  surface again = resolveIn(treeB, "herdr", toA, first.Intent);
  EXPECT_EQ(again.TermNode->NodeID(), "A");
  // The multiplexer's focus moves to C: the terminal follows it.
  auto treeC = focusOn("C");
  // again.Intent remembers B as the focus last seen, so C counts as a move and overrides A, though
  // the target has not changed.
  surface moved = resolveIn(treeC, "herdr", toA, again.Intent);
  EXPECT_EQ(moved.SelectedTermNodeID, "C");
  EXPECT_EQ(moved.TermNode->NodeID(), "C");
}

TEST(Resolve, TmuxPaneStreamsKeepTheAttachKey) {
  auto tree = testtree::Tree(
      "tmux", {testtree::Group("sess", true, {Tab("@1", true, "", "", {Pane("%1", true), Pane("%2", false)})})});
  logic::TerminalPrefs prefs;
  prefs.TmuxPaneStreams = true;
  surface one = resolveIn(tree, "tmux", Target{.View = kViewTerm, .NodeID = "%1"}, {}, prefs);
  // Both panes belong to one tmux session, so only StreamPane may differ between the two surfaces.
  surface two = resolveIn(tree, "tmux", Target{.View = kViewTerm, .NodeID = "%2"}, {}, prefs);
  EXPECT_EQ(one.StreamPane, "%1");
  EXPECT_EQ(two.StreamPane, "%2");
  EXPECT_EQ(attachKey("tab", "h", one), attachKey("tab", "h", two));
  // The session part is empty because a tmux pane stream leaves it out; "pane" stands in the last
  // place whichever pane is shown.
  EXPECT_EQ(attachKey("tab", "h", one), R"(["tab","h","tmux","","","pane"])");
  // Without pane streams the key names the session and no pane.
  surface whole = resolveIn(tree, "tmux", Target{.View = kViewTerm, .NodeID = "%2"});
  EXPECT_EQ(whole.StreamPane, "");
  EXPECT_EQ(attachKey("tab", "h", whole), R"(["tab","h","tmux","","sess",""])");
}

TEST(Resolve, WorkingFolder) {
  // Only a leading home folder is shortened: "/srv/home/me" has it further in, and "/Users" lacks
  // the slash and the user name, so both stay as they are.
  struct Case {
    std::string dir, cwd;
  } cases[] = {
      {"/Users/me/src/app", "~/src/app"}, {"/home/me/src", "~/src"}, {"/home/me", "~"},
      {"/srv/home/me", "/srv/home/me"},   {"/Users", "/Users"},
  };
  for (const auto& c : cases) {
    auto tab = Tab("t", true, "", "", {});
    tab.Cwd = c.dir;
    auto tree = testtree::Tree("herdr", {testtree::Group("g", true, {tab})});
    surface sf = resolveIn(tree, "herdr", Target{.View = kViewTerm});
    EXPECT_EQ(sf.Cwd, c.cwd) << c.dir;
    // The full path must survive next to the short one.
    EXPECT_EQ(sf.CwdFull, c.dir);
  }
  // No folder: the host's name.
  Snapshot lv{nullptr, "devbox", "herdr", nullptr};
  // A null tree is treated as an empty one, so there is no node and no folder, and the host's name
  // is shown while CwdFull stays empty.
  surface sf = resolve(lv, Target{.View = kViewTerm}, {}, {}, "", nullptr);
  EXPECT_EQ(sf.Cwd, "devbox");
  EXPECT_EQ(sf.CwdFull, "");
}

}  // namespace
}  // namespace nadro::screens::session
