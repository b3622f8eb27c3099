/*
 * Drives a real store against a scripted hub and a local test daemon, and checks the view through
 * snapshots. Most tests build the store with Make, call Start, push deliveries through the hub and
 * compare the revision before and after, so an extra or missing commit shows up as a wrong number.
 * WaitIdle has to come before a revision is noted, because the first forwards refresh commits from
 * a pool thread at a time of its own.
 */
#include "internal/live/store.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/gateway/admin.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "testing/daemon/daemon.h"
#include "testing/notification.h"

namespace nadro::live {
namespace {

using testkit::daemon::Daemon;
using testkit::daemon::Reply;
using namespace fixtures;

class StoreTest : public ::testing::Test {
 protected:
  // Start requests the forwards at once, so the daemon needs an answer ready before any test
  // creates a store.
  StoreTest() {
    daemon.Script("/v1/hosts/forwards", Reply::Json(200, R"({"forwards":[{"host":"h","port":8080}]})"));
  }
  std::unique_ptr<Store> Make() {
    auto s = std::make_unique<Store>(TestDeps(daemon.addr(), &hub, &kv));
    // Subscribed before Start, so notified also counts the notifications that starting causes.
    unsub = s->Subscribe([this] { ++notified; });
    return s;
  }
  Daemon daemon;
  testhub::FakeHub hub;
  LockedStorage kv;
  std::atomic<int> notified{0};
  std::function<void()> unsub;
};

TEST_F(StoreTest, NewStoreReadsStoredHostAndMux) {
  kv.Set(kActiveHostKey, "box");
  kv.Set("nadro.activeMux:box", "zellij");
  auto s = Make();
  auto v = s->Snapshot();
  // Loading stored settings is not a change: there is no commit, and no listener is called.
  EXPECT_EQ(v.Rev, 0u);
  EXPECT_EQ(v.ActiveHost, "box");
  EXPECT_EQ(v.ActiveMux, "zellij");
  EXPECT_EQ(HealthText(v.Health), "reconnecting");
  ASSERT_TRUE(v.TabAttention);
  EXPECT_TRUE(v.TabAttention->empty());
  EXPECT_EQ(hub.ActiveHost(), "box");
  EXPECT_EQ(notified, 0);
}

TEST_F(StoreTest, StartCommitRulesAndClose) {
  auto s = Make();
  s->Start();
  s->WaitIdle();  // the first forwards refresh
  auto v = s->Snapshot();
  ASSERT_TRUE(v.Forwards);
  ASSERT_EQ(v.Forwards->size(), 1u);
  EXPECT_EQ((*v.Forwards)[0].Port, 8080);
  EXPECT_EQ(HealthText(v.Health), "reconnecting");

  uint64_t rev = v.Rev;
  int n = notified;
  hub.Health("", SocketHealth::Reconnecting);  // equal: no change
  EXPECT_EQ(s->Snapshot().Rev, rev);
  EXPECT_EQ(notified, n);
  hub.Health("", SocketHealth::Connected);
  // Rev and the number of notifications rise together, by one for one real change of health.
  EXPECT_EQ(s->Snapshot().Rev, rev + 1);
  EXPECT_EQ(notified, n + 1);

  gw::GatewayInfo info;
  info.Hostname = "box";
  hub.Info(info);
  hub.Info(info);  // the same value still commits
  // One commit for the health change and one for each of the two infos make three, since gateway
  // info is not compared with the previous value.
  EXPECT_EQ(s->Snapshot().Rev, rev + 3);
  ASSERT_TRUE(s->Snapshot().Gateway);

  hub.Doctor(R"({"version":"1","features":[],"checks":[],"fixes":[]})");
  ASSERT_TRUE(s->Snapshot().Doctor);
  EXPECT_EQ(s->Snapshot().Doctor->Version, "1");
  // Text that does not parse removes the earlier report and still commits, which brings the total
  // to five.
  hub.Doctor("{not json");
  EXPECT_FALSE(s->Snapshot().Doctor);
  EXPECT_EQ(s->Snapshot().Rev, rev + 5);

  // Failing forwards give an empty, present list.
  daemon.Script("/v1/hosts/forwards", Reply::Error(500, "boom"));
  gateway::notifyForwardsChanged();
  s->WaitIdle();
  v = s->Snapshot();
  ASSERT_TRUE(v.Forwards);
  EXPECT_TRUE(v.Forwards->empty());

  // Two snapshots without a change share their objects.
  auto a = s->Snapshot(), b = s->Snapshot();
  EXPECT_EQ(a.Rev, b.Rev);
  EXPECT_EQ(a.Forwards, b.Forwards);
  EXPECT_EQ(a.Tabs, b.Tabs);
  EXPECT_EQ(a.TabAttention, b.TabAttention);

  s->Close();
  // Leaves no watch behind, including those opened by reconciliation and not by Start itself.
  EXPECT_EQ(hub.TotalWatches(), 0u);
  rev = s->Snapshot().Rev;
  n = notified;
  hub.Health("", SocketHealth::Offline);
  EXPECT_EQ(s->Snapshot().Rev, rev);
  // The last state before Close remains readable; the later offline report does not reach it.
  EXPECT_EQ(HealthText(s->Snapshot().Health), "connected");
  EXPECT_EQ(notified, n);
}

TEST_F(StoreTest, TreeIngestFetchesPanesAndDropsStaleResults) {
  daemon.Handle("/v1/workspaces/panes", [](const testkit::daemon::Request& r) {
    return Reply::Json(200, PanesReply({r.Query("childId") + ".1", r.Query("childId") + ".2"}));
  });
  auto s = Make();
  s->Start();
  s->WaitIdle();
  uint64_t rev = s->Snapshot().Rev;
  // w1 needs a fetch; w2 carries its panes; w3 has one pane.
  hub.Tree("", MakeTree({Win("w1", "working", 2), Win("w2", "idle", 2, std::vector{Pane("p")}),
                         Win("w3", "working", 1)}));
  // The tree is published at once, without waiting for panes. The fetched panes of w1 follow as a
  // second commit, hence rev + 2 below.
  EXPECT_EQ(s->Snapshot().Rev, rev + 1);
  s->WaitIdle();
  auto v = s->Snapshot();
  EXPECT_EQ(v.Rev, rev + 2);
  const auto& kids = *(*v.Tree->Groups)[0].Children;
  ASSERT_TRUE(kids[0].Panes);
  EXPECT_EQ((*kids[0].Panes)[1].ID, "w1.2");
  EXPECT_EQ(kids[1].Panes->size(), 1u);
  EXPECT_FALSE(kids[2].Panes);
  // Only w1 has several panes and carries none of them, so it alone causes a request.
  EXPECT_EQ(daemon.Requests("/v1/workspaces/panes").size(), 1u);

  // A fetch overtaken by a newer delivery is dropped even if it ends last.
  std::atomic<int> arrived{0};
  testkit::Notification bothArrived, release;
  daemon.Handle("/v1/workspaces/panes", [&](const testkit::daemon::Request&) {
    // Both handlers block until release, which proves that two fetches are in flight when the
    // newer tree arrives. Without this the old answers might come first and the test would pass
    // for the wrong reason.
    if (++arrived == 2) bothArrived.Notify();
    release.WaitFor();
    return Reply::Json(200, PanesReply({"late"}));
  });
  hub.Tree("", MakeTree({Win("w1", "working", 2), Win("w9", "working", 3)}));
  ASSERT_TRUE(bothArrived.WaitFor());
  // A newer delivery that needs no fetch; then the old fetch answers.
  hub.Tree("", MakeTree({Win("w1", "done", 2, std::vector{Pane("x")})}));
  release.Notify();
  s->WaitIdle();
  v = s->Snapshot();
  const auto& k2 = *(*v.Tree->Groups)[0].Children;
  ASSERT_EQ(k2.size(), 1u);
  EXPECT_EQ(k2[0].Panes->size(), 1u);
  // Had an overtaken answer been merged, the id would be the one from the blocked handler.
  EXPECT_EQ((*k2[0].Panes)[0].ID, "x");

  // An absent tree clears Tree and still commits.
  rev = s->Snapshot().Rev;
  hub.Tree("", nullptr);
  EXPECT_FALSE(s->Snapshot().Tree);
  EXPECT_EQ(s->Snapshot().Rev, rev + 1);
}

// Counts for the open tab have to agree with the tree on screen, whether they come from the
// published tree or from a separate preparation.
TEST_F(StoreTest, ActiveTabCountsFollowTheActiveTree) {
  auto s = Make();
  s->Start();
  hub.SetHealthFor("", "", SocketHealth::Connected);
  ASSERT_TRUE(s->Tabs().OpenTabAndActivate({"", ""}).OK);
  struct Case {
    TreePtr tree;
    int working, done;
  } cases[] = {
      {MakeTree({Win("w1", "working", 1), Win("w2", "done", 1)}), 1, 1},
      {MakeTree({Win("w1", "working", 2, std::vector{Pane("a", "working"), Pane("b", "working")})}), 2, 0},
      // A finished turn nobody viewed shows as done.
      {MakeTree({Win("w1", "idle", 1)}), 0, 1},
  };
  for (const auto& c : cases) {
    // Encodes both expected counts in one number: 11, 20 and 1 for the three cases.
    SCOPED_TRACE(c.working * 10 + c.done);
    // The cache is filled before the delivery because the tab watch counts the cached tree, not
    // the one it is handed.
    hub.SetCachedTree("", "", c.tree);
    hub.Tree("", c.tree);
    // Host and mux are both empty, so the key is just the separator.
    auto counts = s->Snapshot().TabAttention->at("|");
    EXPECT_EQ(counts.Working, c.working);
    EXPECT_EQ(counts.Done, c.done);
  }
}

TEST_F(StoreTest, ExpandChildRequestsOnceAndRetriesOnNextDelivery) {
  daemon.Script("/v1/workspaces/panes", Reply::Error(500, "down"));
  auto s = Make();
  s->Start();
  // w1 is not fetched by itself (an idle plain window); w2 carries panes.
  auto plain = Win("w1", "", 3);
  // Without agent and session the window does not qualify for an automatic fetch, so any request
  // seen later must come from ExpandChild.
  plain.Agent.clear();
  plain.SessionID.clear();
  auto tree = MakeTree({plain, Win("w2", "idle", 2, std::vector{Pane("p")})});
  hub.Tree("", tree);
  s->WaitIdle();
  EXPECT_EQ(daemon.Requests("/v1/workspaces/panes").size(), 0u);
  s->ExpandChild("g1", "w2");  // carries panes: nothing
  s->ExpandChild("g1", "w1");
  s->ExpandChild("g1", "w1");  // already subscribed
  s->ExpandChild("g9", "w1");  // no such group
  s->WaitIdle();
  // Four calls give one request: one window has its panes, one call is a repeat and one names an
  // unknown group.
  EXPECT_EQ(daemon.Requests("/v1/workspaces/panes").size(), 1u);
  EXPECT_FALSE((*(*s->Snapshot().Tree->Groups)[0].Children)[0].Panes);

  // Failed: still subscribed, so the next delivery fetches it.
  daemon.Script("/v1/workspaces/panes", Reply::Json(200, PanesReply({"a", "b", "c"})));
  hub.Tree("", tree);
  s->WaitIdle();
  // The same tree is delivered again, so the second request comes from the remembered subscription
  // and not from a change in the tree.
  EXPECT_EQ(daemon.Requests("/v1/workspaces/panes").size(), 2u);
  EXPECT_EQ((*(*s->Snapshot().Tree->Groups)[0].Children)[0].Panes->size(), 3u);
}

TEST_F(StoreTest, WatchedAgent) {
  auto s = Make();
  s->Start();
  s->WaitIdle();  // the first forwards refresh, which commits whenever it arrives
  uint64_t rev = s->Snapshot().Rev;
  s->WatchSession("codex", "s1");
  s->WatchSession("codex", "s1");
  EXPECT_EQ(hub.Watches("agent").size(), 1u);
  // Selecting the same session twice opens one watch and commits once.
  EXPECT_EQ(s->Snapshot().Rev, rev + 1);

  gw::AgentWatchStatus a;
  a.Status = "working";
  a.Title = "T";
  a.Ephemeral = gw::AgentStatusEphemeral{"thinking", std::nullopt};
  a.PendingPrompt.bytes = R"({"kind":"question"})";
  hub.Agent("codex\ns1", a);
  gw::AgentWatchStatus b;
  b.Status = "working";
  b.PendingPrompt.bytes = R"({"kind":"other"})";
  hub.Agent("codex\ns1", b);
  auto v = s->Snapshot();
  ASSERT_TRUE(v.Agent);
  // The second frame has no title and keeps the earlier one. The ephemeral text survives too,
  // since both frames have the same status. The prompt is not carried over: its new kind is not
  // recognised, so it is absent.
  EXPECT_EQ(v.Agent->Status.Title, "T");
  ASSERT_TRUE(v.Agent->Status.Ephemeral);
  EXPECT_FALSE(v.Agent->Prompt);
  // One commit for the selection and one for each of the two frames.
  EXPECT_EQ(v.Rev, rev + 3);

  // An empty session id ends the watch and clears the agent.
  s->WatchSession("codex", "");
  EXPECT_TRUE(hub.Watches("agent").empty());
  EXPECT_FALSE(s->Snapshot().Agent);
  hub.Agent("codex\ns1", a);  // no watch any more
  EXPECT_FALSE(s->Snapshot().Agent);
}

TEST_F(StoreTest, UsageIsCombinedAtSnapshotTime) {
  const base::Time t0 = base::Time::UnixMilli(1'700'000'000'000);
  base::FakeClock clock;
  auto setNow = [&](int64_t ms) { clock.SetWall(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms))); };
  // At 71 hours both accounts, captured at 0 and 1 hours, are still within the limit.
  setNow(t0.Add(std::chrono::hours(71)).UnixMilli());
  Deps d = TestDeps(daemon.addr(), &hub, &kv);
  d.Clock = &clock;
  Store s(std::move(d));
  s.Start();
  EXPECT_FALSE(s.Snapshot().Usage);
  gw::UsageAccount a;
  a.AccountID = "a";
  a.CapturedAt = t0;
  gw::UsageAccount b = a;
  b.AccountID = "b";
  b.CapturedAt = t0.Add(std::chrono::hours(1));
  hub.Usage("active", HubUsageReport{false, std::vector{a, b}});
  auto u1 = s.Snapshot().Usage;
  ASSERT_TRUE(u1);
  EXPECT_EQ(u1->Accounts->size(), 2u);
  // The last millisecond before the limit still counts. No delivery happens between these
  // snapshots, so the changes below come from the clock alone.
  setNow(t0.Add(std::chrono::hours(72)).UnixMilli() - 1);
  EXPECT_EQ(s.Snapshot().Usage->Accounts->size(), 2u);
  setNow(t0.Add(std::chrono::hours(72)).UnixMilli());  // a reaches 72 hours
  EXPECT_EQ(s.Snapshot().Usage->Accounts->size(), 1u);
  setNow(t0.Add(std::chrono::hours(73)).UnixMilli());
  // With every account expired the list is empty but present, unlike the absent Usage before the
  // first report.
  EXPECT_EQ(s.Snapshot().Usage->Accounts->size(), 0u);
  hub.Usage("active", HubUsageReport{true, std::nullopt});
  ASSERT_TRUE(s.Snapshot().Usage);
  EXPECT_TRUE(s.Snapshot().Usage->Off);
  s.Close();
}

// Fields missing from the next status are taken from the previous one, while the ephemeral text is
// kept only if the status did not change.
TEST(MergeAgentStatus, Table) {
  gw::AgentWatchStatus prev;
  prev.Status = "working";
  prev.Title = "old";
  prev.ModelName = "m";
  prev.ContextRemaining = 40;
  prev.Ephemeral = gw::AgentStatusEphemeral{"x", std::nullopt};
  gw::AgentWatchStatus next;
  next.Status = "working";
  auto m = mergeAgentStatus(prev, next);
  EXPECT_EQ(m.Title, "old");
  EXPECT_EQ(m.ModelName, "m");
  EXPECT_EQ(m.ContextRemaining, 40);
  EXPECT_TRUE(m.Ephemeral);
  // Going from idle to working is a change of status, so the old ephemeral text is dropped.
  prev.Status = "idle";
  EXPECT_FALSE(mergeAgentStatus(prev, next).Ephemeral);
  next.Title = "new";
  EXPECT_EQ(mergeAgentStatus(prev, next).Title, "new");
  EXPECT_EQ(mergeAgentStatus(std::nullopt, next).ModelName, "");

  base::json::RawMessage r;
  EXPECT_FALSE(asPendingPrompt(r));
  r.bytes = R"({"kind":"plan","plan":"p"})";
  ASSERT_TRUE(asPendingPrompt(r));
  // Valid JSON that is not an object gives no prompt.
  r.bytes = "[1]";
  EXPECT_FALSE(asPendingPrompt(r));
}

TEST_F(StoreTest, TerminalSurfaceAndScrollState) {
  auto s = Make();
  s->Start();
  s->WaitIdle();  // the first forwards refresh, which commits whenever it arrives
  s->SetTerminalSurface(true);
  s->SetTerminalSurface(true);
  // Showing the surface twice opens a single watch.
  EXPECT_EQ(hub.Watches("context").size(), 1u);
  gw::TerminalContext c;
  c.Kind = "tmux";
  hub.Context(c);
  ASSERT_TRUE(s->Snapshot().TerminalContext);
  uint64_t rev = s->Snapshot().Rev;
  s->SetTerminalSurface(false);
  EXPECT_FALSE(s->Snapshot().TerminalContext);
  // Hiding the surface removes the watch and the last context in one commit.
  EXPECT_EQ(s->Snapshot().Rev, rev + 1);
  EXPECT_TRUE(hub.Watches("context").empty());

  EXPECT_EQ(TerminalScrollState(nullptr), ScrollState{});
  c.Tmux = gw::TmuxContext{};
  c.Tmux->CopyMode = true;
  c.Tmux->ScrollPosition = 12;
  EXPECT_EQ(TerminalScrollState(&c), (ScrollState{true, 12}));
  c.Herdr = gw::HerdrContext{};
  // The tmux part still says copy mode at position 12. The result ignores it as soon as the other
  // part is present.
  c.Herdr->ScrollPosition = 5;
  EXPECT_EQ(TerminalScrollState(&c), (ScrollState{false, 0}));  // herdr decides
}

// A listener run under a lock of the store would deadlock here, because it takes a snapshot and
// the configuration lock itself.
TEST_F(StoreTest, ListenersMayCallBackIntoTheStore) {
  auto s = Make();
  std::atomic<int> calls{0};
  auto off = s->Subscribe([&] {
    // The listener's own changes notify it again, so the limit is what ends the recursion.
    if (++calls > 50) return;
    (void)s->Snapshot();
    // Alternating between two sessions makes each call a real change; repeating one would do
    // nothing.
    s->WatchSession("codex", calls % 2 ? "a" : "b");  // takes the configuration lock
    s->SetAllHostsWanted(calls % 3 == 0);
    (void)s->HostNickname("h");
  });
  s->Start();
  hub.Health("", SocketHealth::Connected);
  s->Tabs().OpenTabAndActivate({"h1", "tmux"});
  s->WaitIdle();
  EXPECT_GT(calls, 0);
  off();
}

}  // namespace
}  // namespace nadro::live
