#include <gtest/gtest.h>

#include <atomic>

#include "internal/gateway/fake_socket_test.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "internal/live/store.h"
#include "testing/daemon/daemon.h"

namespace nadro::live {
namespace {

using testkit::daemon::Reply;
using testkit::daemon::Request;
using namespace fixtures;

class Tabs : public ::testing::Test {
 protected:
  Tabs() {
    daemon.Script("/v1/hosts/forwards", Reply::Json(200, R"({"forwards":[]})"));
    daemon.Handle("/v1/workspaces/panes", [](const Request& r) {
      return Reply::Json(200, PanesReply({r.host + ":" + r.Query("childId")}));
    });
    gateway::Client c;
    c.Addr = daemon.addr();
    transcripts = gateway::NewTranscriptSessions(c, dial.dialer(), clock);
    Deps d = TestDeps(daemon.addr(), &hub, &kv);
    d.Transcripts = transcripts.get();
    s = std::make_unique<Store>(std::move(d));
    unsub = s->Subscribe([this] { ++notified; });
  }
  ~Tabs() override {
    s.reset();
    transcripts.reset();
  }
  uint64_t Rev() { return s->Snapshot().Rev; }

  testkit::daemon::Daemon daemon;
  testhub::FakeHub hub;
  LockedStorage kv;
  base::FakeClock clock;
  gateway::FakeDialer dial;
  std::unique_ptr<gateway::TranscriptSessions> transcripts;
  std::unique_ptr<Store> s;
  std::atomic<int> notified{0};
  std::function<void()> unsub;
};

TEST_F(Tabs, TreeWatchesPerTargetAndAttentionCounts) {
  s->Start();
  hub.SetHealthFor("alpha", "tmux", SocketHealth::Connected);  // warm: no version probe
  ASSERT_TRUE(s->Tabs().OpenTabAndActivate({"alpha", "tmux"}).OK);
  EXPECT_EQ(s->Snapshot().ActiveHost, "alpha");
  EXPECT_EQ(kv.Get(kActiveHostKey).first, "alpha");
  EXPECT_EQ(s->RecentHosts(), std::vector<std::string>{"alpha"});
  // The second tab is not warm: the gate asks alpha's daemon through the
  // bridge's per-host prefix.
  ASSERT_TRUE(s->Tabs().OpenTabAndActivate({"beta", "tmux"}).OK);
  bool probed = false;
  for (const auto& r : daemon.Requests("/v1/version")) probed |= r.bridged && r.host == "beta";
  EXPECT_TRUE(probed);

  auto tabs = hub.Watches("tree");
  EXPECT_EQ(tabs.count("alpha|tmux"), 1u);
  EXPECT_EQ(tabs.count("beta|tmux"), 1u);

  auto w = Win("w1", "working", 1);
  hub.SetCachedTree("alpha", "tmux", MakeTree({w}));
  hub.Tree("alpha|tmux", MakeTree({w}));
  // The forwards the store asks for when it starts come back on its own
  // thread and commit whenever they arrive: the revision is read once
  // they are in.
  s->WaitIdle();
  auto v = s->Snapshot();
  ASSERT_TRUE(v.TabAttention->count("alpha|tmux"));
  EXPECT_EQ(v.TabAttention->at("alpha|tmux").Working, 1);
  uint64_t rev = v.Rev;
  hub.Tree("alpha|tmux", MakeTree({w}));  // counts unchanged
  s->WaitIdle();
  EXPECT_EQ(Rev(), rev);

  // Closing alpha's tab cancels its watch, drops its counts and releases
  // its transcript sessions.
  std::string alphaID;
  for (const auto& t : s->Snapshot().Tabs->Tabs)
    if (t->Host == "alpha") alphaID = t->ID;
  auto before = transcripts->For(alphaID, "alpha", "tmux", "codex", "s1", "codex");
  EXPECT_EQ(before, transcripts->For(alphaID, "alpha", "tmux", "codex", "s1", "codex"));
  s->Tabs().CloseTabAndActivate(alphaID);
  EXPECT_NE(before, transcripts->For(alphaID, "alpha", "tmux", "codex", "s1", "codex"));
  EXPECT_EQ(hub.Watches("tree").count("alpha|tmux"), 0u);
  EXPECT_FALSE(s->Snapshot().TabAttention->count("alpha|tmux"));
}

TEST_F(Tabs, DiscoveryAndUsageFollowTheActiveTarget) {
  s->Start();
  EXPECT_EQ(hub.Watches("servers"), std::multiset<std::string>{"|"});
  EXPECT_EQ(hub.Watches("usage"), std::multiset<std::string>{"active"});
  EXPECT_FALSE(s->Snapshot().Servers);
  hub.Servers("|", ServersMessage{std::vector<gw::HTTPServer>{}, std::nullopt});
  ASSERT_TRUE(s->Snapshot().Servers);  // reported empty: present
  EXPECT_TRUE(s->Snapshot().Servers->empty());
  EXPECT_FALSE(s->Snapshot().Simulators);

  gw::UsageAccount a;
  a.AccountID = "acc";
  a.CapturedAt = base::Time::UnixMilli(1'700'000'000'000);
  hub.Usage("active", HubUsageReport{false, std::vector{a}});
  ASSERT_TRUE(s->Snapshot().Usage);
  EXPECT_EQ(s->Snapshot().Usage->Accounts->size(), 1u);

  // Another host: discovery starts again, the usage watch stays.
  hub.SetHealthFor("alpha", "", SocketHealth::Connected);
  ASSERT_TRUE(s->Tabs().OpenTabAndActivate({"alpha", ""}).OK);
  EXPECT_EQ(hub.Watches("servers"), std::multiset<std::string>{"alpha|"});
  EXPECT_FALSE(s->Snapshot().Servers);
  EXPECT_EQ(hub.Watches("usage"), std::multiset<std::string>{"active"});
  ASSERT_TRUE(s->Snapshot().Usage);
  hub.Servers("|", ServersMessage{std::vector<gw::HTTPServer>{gw::HTTPServer{}}, std::nullopt});  // stale host
  EXPECT_FALSE(s->Snapshot().Servers);
}

TEST_F(Tabs, AllTabDiscoveryPerHostUsagePerMember) {
  s->Start();
  for (auto [h, m] : {std::pair{"A", "m1"}, {"A", "m2"}, {"B", "m1"}}) {
    hub.SetHealthFor(h, m, SocketHealth::Connected);
    ASSERT_TRUE(s->Tabs().OpenTabAndActivate({h, m}).OK);
  }
  EXPECT_TRUE(s->HasWarmEventsConnection("A", "m1"));
  EXPECT_FALSE(s->HasWarmEventsConnection("A", "m9"));  // no connection
  hub.SetHealthFor("A", "m9", SocketHealth::Offline);
  EXPECT_FALSE(s->HasWarmEventsConnection("A", "m9"));

  ASSERT_TRUE(s->Tabs().OpenAllTabAndActivate().OK);
  EXPECT_EQ(hub.Watches("servers"), (std::multiset<std::string>{"A|m1", "B|m1"}));
  EXPECT_EQ(hub.Watches("usage"), (std::multiset<std::string>{"A|m1", "A|m2", "B|m1"}));

  HubUsageReport off{true, std::nullopt};
  hub.Usage("A|m1", off);
  hub.Usage("A|m2", off);
  // B has not reported: it takes no part, and every member that did is off.
  for (int i = 0; i < 2; ++i) {
    auto u = s->Snapshot().Usage;
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->Off);
    EXPECT_FALSE(u->Accounts);
    hub.Usage("B|m1", off);
  }
  hub.Usage("B|m1", HubUsageReport{false, std::nullopt});  // neither off nor accounts
  EXPECT_FALSE(s->Snapshot().Usage);

  // Closing A|m2 drops its usage watch; a late delivery for it is dropped.
  std::string m2;
  for (const auto& t : s->Snapshot().Tabs->Tabs)
    if (t->Host == "A" && t->Mux == "m2") m2 = t->ID;
  s->Tabs().CloseTabAndActivate(m2);
  s->Tabs().OpenAllTabAndActivate();
  EXPECT_EQ(hub.Watches("usage").count("A|m2"), 0u);
  uint64_t rev = Rev();
  hub.Usage("A|m2", off);
  EXPECT_EQ(Rev(), rev);
}

TEST_F(Tabs, SetViewedWithoutTreeStillCommits) {
  s->Start();
  uint64_t rev = Rev();
  int n = notified;
  s->SetViewed({"s1"});
  EXPECT_EQ(Rev(), rev + 1);
  EXPECT_EQ(notified, n + 1);
  s->WindowAttentionChanged();
  EXPECT_EQ(Rev(), rev + 2);
  s->RetryNow();
  EXPECT_EQ(hub.retries, 1);
  for (auto& f : s->TabResets()) f();
  EXPECT_EQ(hub.resets, 1);
}

// Two hosts behind the bridge's per-host prefix in the All tab: trees
// arrive with panes fetched from each host, one host goes offline and comes
// back, and the snapshot follows.
TEST_F(Tabs, AllTabTwoHostsEndToEnd) {
  s->Start();
  for (const char* h : {"alpha", "beta"}) {
    hub.SetHealthFor(h, "tmux", SocketHealth::Connected);
    ASSERT_TRUE(s->Tabs().OpenTabAndActivate({h, "tmux"}).OK);
  }
  ASSERT_TRUE(s->Tabs().OpenAllTabAndActivate().OK);
  auto v = s->Snapshot();
  ASSERT_TRUE(v.AllHosts);
  ASSERT_EQ(v.AllHosts->Entries.size(), 2u);
  EXPECT_EQ(v.AllHosts->Entries[0].Health, "connected");
  EXPECT_EQ(v.AllHosts->Entries[0].Tree, nullptr);
  // Discovery per host, usage per member.
  EXPECT_EQ(hub.Watches("servers"), (std::multiset<std::string>{"alpha|tmux", "beta|tmux"}));
  EXPECT_EQ(hub.Watches("usage"), (std::multiset<std::string>{"alpha|tmux", "beta|tmux"}));

  for (const char* h : {"alpha", "beta"}) {
    auto t = MakeTree({Win("w1", "working", 3), Win("w2", "idle", 1)});
    hub.SetCachedTree(h, "tmux", t);
    hub.Tree(std::string(h) + "|tmux", t);
  }
  s->WaitIdle();
  v = s->Snapshot();
  ASSERT_EQ(v.AllHosts->Entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& e = v.AllHosts->Entries[i];
    ASSERT_NE(e.Tree, nullptr);
    const auto& kids = *(*e.Tree->Groups)[0].Children;
    ASSERT_TRUE(kids[0].Panes) << e.Host;
    EXPECT_EQ((*kids[0].Panes)[0].ID, e.Host + ":w1");  // fetched from that host
    EXPECT_FALSE(kids[1].Panes);                          // one pane: never filled
  }
  auto rows = logic::CollectRows(v.AllHosts->Entries, &v.AllHosts->Recency);
  EXPECT_FALSE(rows.empty());

  uint64_t rev = v.Rev;
  hub.Health("beta|tmux", SocketHealth::Offline);
  EXPECT_EQ(s->Snapshot().AllHosts->Entries[1].Health, "offline");
  EXPECT_EQ(Rev(), rev + 1);
  hub.Health("beta|tmux", SocketHealth::Offline);  // unchanged
  EXPECT_EQ(Rev(), rev + 1);
  hub.Health("beta|tmux", SocketHealth::Connected);
  v = s->Snapshot();
  EXPECT_EQ(v.AllHosts->Entries[1].Health, "connected");
  EXPECT_NE(v.AllHosts->Entries[1].Tree, nullptr);  // the tree survives the outage

  // Leaving the All tab: the data goes away.
  std::string betaID;
  for (const auto& t : v.Tabs->Tabs)
    if (t->Host == "beta") betaID = t->ID;
  ASSERT_TRUE(s->Tabs().ActivateTab(betaID).OK);
  EXPECT_FALSE(s->Snapshot().AllHosts);
  EXPECT_EQ(hub.Watches("servers"), std::multiset<std::string>{"beta|tmux"});
  s->Close();
  EXPECT_EQ(hub.TotalWatches(), 0u);
}

}  // namespace
}  // namespace nadro::live
