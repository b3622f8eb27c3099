/*
 * Exercises the session screen's offline prompt and its chat/terminal key toggle. The first test
 * calls offlineText alone and compares the text segments it returns. The other two draw
 * Block::Header in a test window, from a Frame and Block that the draw lambda holds by reference:
 * a test changes that state, settles the window, then reads the nodes drawn. Retries are counted
 * by a stub store shared between the test and the block's options.
 */
#include <gtest/gtest.h>

#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/session/block.h"

namespace nadro::screens::session {
namespace {

TEST(OfflineText, HostNamesArePlainValues) {
  OfflineText local = offlineText("");
  EXPECT_EQ(local.Title, "Can't reach the nadro daemon");
  EXPECT_EQ(local.Body, (std::vector<i18n::Segment>{{"The local daemon isn't answering. Start it with ", ""},
                                                     {"nadro serve", "cmd"},
                                                     {".", ""}}));
  // The tag and the braces look like translation markup and must come through as typed. The \x07
  // byte is dropped from the title and sentence, but kept as an escape inside $'...' in the
  // command, so a shell rebuilds the same host name.
  const std::string host = "<cmd>x</cmd>{{host}}\x07";
  OfflineText remote = offlineText(host);
  EXPECT_EQ(remote.Title, "Can't reach <cmd>x</cmd>{{host}}");
  ASSERT_GE(remote.Body.size(), 4u);
  EXPECT_EQ(remote.Body[0], (i18n::Segment{"The daemon on <cmd>x</cmd>{{host}} isn't answering. Make sure ", ""}));
  EXPECT_EQ(remote.Body[3], (i18n::Segment{"ssh $'<cmd>x</cmd>{{host}}\\x07'", "cmd"}));
  // The command names a non-default SSH port with -p, as ssh reads it.
  OfflineText ported = offlineText("dev@box:2222#24600");
  // ASSERT, because the index below would run past a shorter body. Of "dev@box:2222#24600" the
  // command takes 2222 for -p and leaves out 24600.
  ASSERT_GE(ported.Body.size(), 4u);
  EXPECT_EQ(ported.Body[3], (i18n::Segment{"ssh -p 2222 dev@box", "cmd"}));
}

class recordingRetry final : public LiveStore {
 public:
  void WatchSession(const std::string&, const std::string&) override {}
  void SetTerminalSurface(bool) override {}
  void SetViewed(const std::vector<std::string>&) override {}
  void ExpandChild(const std::string&, const std::string&) override {}
  void RetryNow() override { retries++; }
  bool TabsSwitching() override { return false; }
  std::string LocalMachineName() override { return ""; }
  int retries = 0;
};

TEST(OfflinePrompt, ADialogWhoseButtonRetries) {
  kit::Win w(900, 700);
  auto live = std::make_shared<recordingRetry>();
  Options opts;
  opts.Live = live;
  bool switched = false;
  opts.OnSwitchMachine = [&] { switched = true; };
  Block b(opts);
  Frame f;
  f.Live.Health = live::SocketHealth::Offline;
  // f is captured by reference, so the later changes to Health show at the next settle without
  // another show.
  w.show([&](kit::Context& c) { b.Header(c, f); });
  EXPECT_EQ(w.nodes(ui::RoleDialog, "Can't reach the nadro daemon").size(), 1u);
  w.clickNode(ui::RoleButton, "Try again");
  EXPECT_EQ(live->retries, 1);
  w.clickNode(ui::RoleButton, "Choose another machine");
  EXPECT_TRUE(switched);

  // Reconnecting: the prompt stays, its button is busy and takes no click.
  f.Live.Health = live::SocketHealth::Reconnecting;
  w.settle();
  EXPECT_FALSE(w.node(ui::RoleButton, "Try again"));
  w.clickNode(ui::RoleButton, "Connecting\u2026");
  // Still 1 from the first click: the busy button passed nothing on.
  EXPECT_EQ(live->retries, 1);

  // Connected: no prompt.
  f.Live.Health = live::SocketHealth::Connected;
  w.settle();
  EXPECT_TRUE(w.nodes(ui::RoleDialog).empty());
}

}  // namespace
}  // namespace nadro::screens::session

namespace nadro::screens::session {
namespace {

TEST(ToggleView, CtrlJSwitchesBetweenChatAndTerminal) {
  kit::Win w(900, 700);
  Options opts;
  Block b(opts);
  auto tr = std::make_shared<gw::WorkspaceTree>();
  tr->Kind = "herdr";
  // "sh" has neither agent nor session, "cl" has both; the toggle is expected to work just for the
  // latter.
  gw::WorkspaceChild sh, cl;
  sh.ID = "sh";
  cl.ID = "cl";
  cl.Agent = "claude";
  cl.SessionID = "s";
  gw::WorkspaceGroup g;
  g.ID = "g";
  g.Children = std::vector<gw::WorkspaceChild>{sh, cl};
  tr->Groups = std::vector<gw::WorkspaceGroup>{g};
  Frame f;
  f.Live.Tree = tr;
  f.Live.Health = live::SocketHealth::Connected;
  w.show([&](kit::Context& c) { b.Header(c, f); });
  auto key = logic::ChordToUI(logic::Chord{.Mod = true, .Key = "j"});
  ASSERT_TRUE(key);
  struct Case {
    std::string node;
    bool switches;
  } cases[] = {{"cl", true}, {"sh", false}};
  for (const auto& c : cases) {
    b.Show(Target{.View = kViewTerm, .NodeID = c.node});
    w.settle();
    // Read after the settle, so whatever Show itself did to the counter is not credited to the
    // key.
    uint64_t before = b.switchGen();
    w.key(key->Key, key->Mods);
    EXPECT_EQ(b.switchGen() > before, c.switches) << c.node;
  }
}

}  // namespace
}  // namespace nadro::screens::session
