#include "internal/logic/sound.h"

#include <gtest/gtest.h>

#include "internal/logic/memkv_test.h"

namespace nadro::logic {
namespace {

namespace gw = hook::gatewayapi;

struct RecPlayer : SoundPlayer {
  std::vector<std::string> played;
  void Play(std::string_view kind, std::string_view variant) override {
    played.push_back(std::string(kind) + ":" + std::string(variant));
  }
};

// One window "w" (session sw) with a pane "p" (session sp or shared).
gw::WorkspaceTree MakeTree(std::string kind, std::string winStatus, std::string paneStatus,
                       std::string paneSession = "sp") {
  gw::WorkspacePane p;
  p.ID = "p";
  p.SessionID = std::move(paneSession);
  p.AgentStatus = std::move(paneStatus);
  gw::WorkspaceChild c;
  c.ID = "w";
  c.SessionID = "sw";
  c.AgentStatus = std::move(winStatus);
  c.Panes = std::vector{p};
  gw::WorkspaceGroup g;
  g.ID = "g";
  g.Children = std::vector{c};
  gw::WorkspaceTree t;
  t.Kind = std::move(kind);
  t.Groups = std::vector{g};
  return t;
}

class Sound : public ::testing::Test {
 protected:
  testkv::MapStorage kv;
  RecPlayer player;
  bool focused = true;
  SoundTarget active{"h", "m"};
  SoundEngine e{kv, &player, {[this] { return active; }, [this] { return focused; }}};
  void Tree(const std::string& kind, const std::string& w, const std::string& p, std::string ps = "sp") {
    e.OnTree("h", "m", MakeTree(kind, w, p, std::move(ps)));
  }
};

TEST_F(Sound, TransitionsTable) {
  Tree("tmux", "done", "working");  // first tree only records
  EXPECT_TRUE(player.played.empty());
  Tree("tmux", "done", "blocked");
  EXPECT_EQ(player.played, std::vector<std::string>{"request:knock"});
  Tree("tmux", "done", "blocked");  // blocked to blocked: nothing
  Tree("tmux", "done", "idle");     // idle after blocked in tmux: done
  EXPECT_EQ(player.played.back(), "done:chime");
  Tree("tmux", "idle", "idle");  // done to idle: nothing
  Tree("tmux", "", "idle");      // idle to unknown: nothing
  Tree("tmux", "done", "idle");  // unknown to done: done
  EXPECT_EQ(player.played.size(), 3u);

  e.OnSocketReset("h", "m");
  Tree("tmux", "working", "working");
  Tree("tmux", "working", "done");
  EXPECT_EQ(player.played.size(), 4u);  // only the tree after the reset was silent
}

TEST_F(Sound, HerdrIdleAndSharedSessions) {
  e.OnTree("h", "x", MakeTree("herdr", "working", "working"));
  e.OnTree("h", "x", MakeTree("herdr", "idle", "idle"));
  EXPECT_TRUE(player.played.empty());
  // A window and its pane with one session count once.
  Tree("tmux", "working", "working", "sw");
  Tree("tmux", "done", "done", "sw");
  EXPECT_EQ(player.played, std::vector<std::string>{"done:chime"});
}

TEST_F(Sound, ViewedFocusedAndDoneListeners) {
  e.SetViewedSessionIDs({"sp", ""});
  Tree("tmux", "working", "working");
  Tree("tmux", "working", "done");  // viewed in the focused window
  EXPECT_TRUE(player.played.empty());
  focused = false;
  Tree("tmux", "working", "working");
  Tree("tmux", "working", "done");
  EXPECT_EQ(player.played.size(), 1u);
  focused = true;
  active = {"h", "other"};
  Tree("tmux", "working", "working");
  Tree("tmux", "working", "done");
  EXPECT_EQ(player.played.size(), 2u);

  int told = 0;
  auto off = e.RegisterDoneListener([&](const SoundTarget& t, const SoundNode& n) {
    ++told;
    EXPECT_EQ(t, (SoundTarget{"h", "m"}));
    EXPECT_EQ(n.ID, "w");
    return true;
  });
  e.SetSoundEnabled(false);
  Tree("tmux", "working", "working");
  Tree("tmux", "done", "working");
  EXPECT_EQ(told, 1);  // told even with sounds off, and it claims the turn
  EXPECT_EQ(player.played.size(), 2u);
  off();
}

TEST_F(Sound, Preference) {
  int changes = 0;
  auto unsub = e.SubscribeSoundEnabled([&] { ++changes; });
  e.SetSoundVariant("done", "knock");  // not a done variant
  EXPECT_EQ(changes, 0);
  e.SetSoundEnabled(false);
  e.SetSoundVariant("request", "rise");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(player.played, std::vector<std::string>{"request:rise"});  // preview plays even when off
  EXPECT_EQ(kv.m["nadro.sound"], R"({"enabled":false,"done":"chime","request":"rise"})");

  testkv::MapStorage kv2;
  kv2.m["nadro.sound"] = R"({"enabled":false,"done":"nope","request":"pluck"})";
  SoundEngine e2(kv2, nullptr, {});
  EXPECT_FALSE(e2.IsSoundEnabled());
  EXPECT_EQ(e2.SoundVariant("done"), "chime");
  EXPECT_EQ(e2.SoundVariant("request"), "pluck");
  kv2.m["nadro.sound"] = "{broken";
  SoundEngine e3(kv2, nullptr, {});
  EXPECT_TRUE(e3.IsSoundEnabled());
  unsub();
}

}  // namespace
}  // namespace nadro::logic

namespace nadro::logic {
namespace {

TEST(SoundWithoutPlayer, KeepsThePreferenceAndNeverPlays) {
  testkv::MapStorage kv;
  auto e = NewSoundEngine(kv, nullptr, {});
  int changes = 0;
  auto unsub = e->SubscribeSoundEnabled([&] { ++changes; });
  e->SetSoundVariant("request", "rise");  // would preview with a player
  e->SetSoundEnabled(false);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(kv.m[std::string(kSoundKey)], R"({"enabled":false,"done":"chime","request":"rise"})");
  e->OnTree("h", "m", MakeTree("tmux", "working", "working"));
  e->OnTree("h", "m", MakeTree("tmux", "done", "blocked"));  // transitions, nothing to play them on

  auto again = NewSoundEngine(kv, nullptr, {});
  EXPECT_FALSE(again->IsSoundEnabled());
  EXPECT_EQ(again->SoundVariant("request"), "rise");
}

}  // namespace
}  // namespace nadro::logic
