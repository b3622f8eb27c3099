// The host and multiplexer picker over the real live store and the
// loopback test daemon.
#include <gtest/gtest.h>

#include "internal/screens/chrome/strip_test.h"

namespace nadro::screens::chrome {
namespace {

using namespace test;

class PickerTest : public DrawnStripTest {
 protected:
  PickerTest() : DrawnStripTest(1000, 600) {}
  void Show() {
    w.show([this](ui::Context& c) { strip->View(c, env()); });
    Frame();
  }
  // Opens the multiplexer list of host and waits for it.
  void LoadMuxes(const std::string& host) {
    strip->showMuxes(env(), host);
    ASSERT_TRUE(ui.RunUntil([&] { return strip->pickerState().loaded; }));
  }
  bool HasText(const std::string& text) {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == text) return true;
    return false;
  }
};

TEST_F(PickerTest, MachineRowsFollowTheActiveMachineAndThePick) {
  store->SetHostIcon("alpha", "cloud");
  store->SetHostIcon("", "macbook");
  kv.Set(live::kRecentHostsKey, R"(["alpha","beta"])");
  strip->OpenPicker(env());
  Env e = env();
  EXPECT_EQ(strip->hostRows(e), (std::vector<hostRowData>{{"alpha", "alpha", "cloud"}, {"beta", "beta", "server"}}));
  // On a remote machine: the local machine first, the machine itself left out.
  e.View.ActiveHost = "alpha";
  EXPECT_EQ(strip->hostRows(e),
            (std::vector<hostRowData>{{"", "devbox (local)", "macbook"}, {"beta", "beta", "server"}}));
  // A pick under way: its row pends, the others are inert.
  Version("beta", Held(Reply::Json(200, R"({"version":"0.9.0"})")));
  strip->pickTarget(env(), {"beta", ""});
  EXPECT_EQ(strip->hostRows(e), (std::vector<hostRowData>{{"", "devbox (local)", "macbook", false, true},
                                                          {"beta", "beta", "server", true, false}}));
  FinishReleasing();
}

TEST_F(PickerTest, MultiplexerRowsLeaveOutWhatHasATab) {
  daemon.Script("/v1/muxes", Reply::Json(200, R"({"muxes":[{"id":"tmux:a","active":true,"running":true},)"
                                               R"({"id":"tmux:b","running":true},{"id":"zellij:z"},)"
                                               R"({"id":"tmux:c","running":true}]})"));
  Open("alpha", "");
  Open("alpha", "tmux:b");
  LoadMuxes("alpha");
  EXPECT_EQ(daemon.Requests("/v1/muxes").back().host, "alpha");
  // The default tab follows the active multiplexer: it is not offered again.
  EXPECT_EQ(strip->muxRows(env()),
            (std::vector<muxRowData>{{"zellij:z", "zellij:z", false}, {"tmux:c", "tmux:c", true}}));
  // Without a default tab, the active multiplexer opens it.
  ASSERT_TRUE(store->Tabs().CloseTabAndActivate("alpha|").OK);
  EXPECT_EQ(strip->muxRows(env()), (std::vector<muxRowData>{{"tmux:a", "", true},
                                                           {"zellij:z", "zellij:z", false},
                                                           {"tmux:c", "tmux:c", true}}));
  // Choosing a row picks it; meanwhile the other rows are dimmed. The pick
  // waits on the machine's probe, held here, only when its events connection
  // is not warm: a warm one switches at once, before the rows are read.
  hub.SetHealthFor("alpha", "", SocketHealth::Reconnecting);
  Version("alpha", Held(Reply::Json(200, R"({"version":"0.9.0"})")));
  strip->pickTarget(env(), {"alpha", ""});
  EXPECT_EQ(strip->muxRows(env()), (std::vector<muxRowData>{{"tmux:a", "", true, true, false},
                                                           {"zellij:z", "zellij:z", false, false, true},
                                                           {"tmux:c", "tmux:c", true, false, true}}));
  FinishReleasing();
  EXPECT_FALSE(strip->PickerOpen());
  EXPECT_EQ(Active(), "alpha|");
}

TEST_F(PickerTest, ListOfAnEarlierOpeningIsDropped) {
  daemon.Script("/v1/muxes", Held(Reply::Json(200, R"({"muxes":[{"id":"tmux:x"}]})")));
  strip->showMuxes(env(), "alpha");
  int ran = ui.Ran();
  strip->OpenPicker(env());  // reopened before the list came
  ASSERT_TRUE(RunReleasing([&] { return ui.Ran() > ran; }));
  EXPECT_FALSE(strip->pickerState().loaded);
  EXPECT_TRUE(strip->pickerState().muxes.empty());

  // A list that fails to load shows that there is nothing to add.
  daemon.Script("/v1/muxes", Reply::Error(500, "boom"));
  Show();
  LoadMuxes("");
  EXPECT_TRUE(strip->pickerState().muxes.empty());
  Frame();
  EXPECT_TRUE(HasText("No other multiplexers on this machine"));
  EXPECT_TRUE(HasText("MULTIPLEXER ON DEVBOX (LOCAL)"));
}

TEST_F(PickerTest, BlockedPanelExplainsAFailedPick) {
  const std::string refused = "ssh: connect to host beta port 22: Connection refused";
  struct Row {
    Reply reply;
    std::vector<std::string> texts;
  };
  for (const Row& r : std::vector<Row>{
           {Reply::Json(404, "{}"),
            {"beta runs nadro-hook < 0.3.1 — run `nadro-hook update` there, restart `nadro serve`, then retry."}},
           {Reply::Json(200, R"({"version":"0.2.0"})"),
            {"beta runs nadro-hook 0.2.0 — run `nadro-hook update` there, restart `nadro serve`, then retry."}},
           {Reply::Error(502, refused),
            {"Nothing answered SSH on beta — check the machine is up, sshd is running, and any ProxyJump or tunnel "
             "hop is alive.",
             refused}},
       }) {
    Show();
    Click(ui::RoleButton, "Add a machine");
    ASSERT_TRUE(strip->PickerOpen());
    Version("beta", r.reply);
    strip->pickTarget(env(), {"beta", ""});
    Finish();
    Frame();
    EXPECT_TRUE(strip->PickerOpen());
    for (const auto& text : r.texts) EXPECT_TRUE(HasText(text)) << text;
    // Opening the picker again forgets the failure.
    Click(ui::RoleButton, "Add a machine");
    Click(ui::RoleButton, "Add a machine");
    EXPECT_EQ(strip->blocked(), std::nullopt);
    for (const auto& text : r.texts) EXPECT_FALSE(HasText(text)) << text;
    Click(ui::RoleButton, "Add a machine");
  }
}

TEST_F(PickerTest, TypedHostIsTrimmedAndPendsInItsOwnRow) {
  Show();
  Click(ui::RoleButton, "Add a machine");
  Click(ui::RoleTextBox, "user@host / ssh alias…");
  w.type("   ");
  w.key(ui::keys::Enter);
  EXPECT_FALSE(strip->Pick());  // blank: nothing
  Version("dev@box", Held(Reply::Json(200, R"({"version":"0.9.0"})")));
  const std::string mux = store->ActiveMuxFor("dev@box");
  w.type("  dev@box ");
  w.key(ui::keys::Enter);
  ASSERT_TRUE(strip->Pick());
  EXPECT_EQ(strip->Pick(), (logic::HostTarget{"dev@box", mux}));
  Frame();
  EXPECT_TRUE(w.node(ui::RoleButton, "dev@box"));
  FinishReleasing();
  EXPECT_EQ(Active(), logic::TabKey("dev@box", mux));
  EXPECT_FALSE(strip->PickerOpen());
  // The host reaches ssh as the trimmed name.
  bool asked = false;
  for (const auto& r : daemon.Requests("/v1/version")) asked = asked || r.host == "dev@box";
  EXPECT_TRUE(asked);
}

TEST_F(PickerTest, EscapeOutsidePressAndTheAnchorClose) {
  Show();
  struct Row {
    std::string how;
    std::function<void()> act;
  };
  for (const Row& r : std::vector<Row>{
           {"the anchor again", [&] { Click(ui::RoleButton, "Add a machine"); }},
           {"Escape", [&] { w.key(ui::keys::Escape); }},
           {"a press outside", [&] { ClickAt(900, 500); }},
       }) {
    Click(ui::RoleButton, "Add a machine");
    ASSERT_TRUE(strip->PickerOpen()) << r.how;
    EXPECT_FALSE(w.nodes(ui::RolePopover).empty()) << r.how;
    r.act();
    EXPECT_FALSE(strip->PickerOpen()) << r.how;
    EXPECT_TRUE(w.nodes(ui::RolePopover).empty()) << r.how;
  }
}

TEST_F(PickerTest, MachineWithTabsJumpsToItsLastTab) {
  Open("alpha", "a");
  Open("alpha", "b");
  Show();  // alpha|b is remembered as alpha's last tab
  ASSERT_TRUE(store->Tabs().ActivateTab("|").OK);
  Frame();
  kv.Set(live::kRecentHostsKey, R"(["alpha"])");
  strip->OpenPicker(env());
  Frame();
  // The picker's row, after the group label of the same name.
  auto rows = w.nodes(ui::RoleButton, "alpha");
  ASSERT_EQ(rows.size(), 2u);
  ClickAt(float(rows[1].Bounds.X + 4), float(rows[1].Bounds.Y + 4));
  EXPECT_FALSE(strip->PickerOpen());
  EXPECT_FALSE(strip->Pick());
  EXPECT_EQ(strip->pendingID(), "alpha|b");
  Finish();
  EXPECT_EQ(Active(), "alpha|b");
}

}  // namespace
}  // namespace nadro::screens::chrome
