#include "internal/gateway/hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "internal/gateway/fake_socket_test.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"
#include "testing/heap.h"

namespace nadro::gateway {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
namespace gw = hook::gatewayapi;

class HubTest : public testkit::FakeClockTest {
 protected:
  HubTest() {
    HubOptions o;
    o.Client.Addr = "127.0.0.1:9";
    o.Dial = dial.dialer();
    o.Clock = &clock;
    hub = NewHub(std::move(o));
  }
  FakeDialer dial;
  std::shared_ptr<Hub> hub;
};

constexpr std::string_view kTreeFrame = R"({"workspaces":{"kind":"tmux","groups":[{"id":"g1","label":"one","focused":true,"children":[]}]}})";

TEST_F(HubTest, HealthBacksOffAndGoesOfflineFromTheThirdClose) {
  std::vector<std::string> heard;
  auto cancel = hub->WatchSocketHealth([&](SocketHealth h) { heard.emplace_back(HealthText(h)); });
  hub->Prime();
  ASSERT_EQ(dial.count(), 1u);
  EXPECT_EQ(dial.last()->url, "ws://127.0.0.1:9/events");

  // A socket that never opens: waits 1, 2, 4, 8, 15, 15 s between attempts.
  std::vector<std::string> healths;
  std::vector<std::chrono::nanoseconds> waits;
  for (int i = 0; i < 6; i++) {
    dial.last()->Ended();
    healths.emplace_back(HealthText(hub->SocketHealth()));
    auto before = clock.Now();
    size_t n = dial.count();
    while (dial.count() == n) ASSERT_TRUE(clock.AdvanceToNext());
    waits.push_back(clock.Now() - before);
  }
  EXPECT_THAT(healths, ElementsAre("reconnecting", "reconnecting", "offline", "offline", "offline", "offline"));
  EXPECT_THAT(waits, ElementsAre(1s, 2s, 4s, 8s, 15s, 15s));

  // One open brings "connected" and the delay back to 1 s.
  dial.last()->Open();
  EXPECT_EQ(HealthText(hub->SocketHealth()), "connected");
  dial.last()->Ended();
  EXPECT_EQ(HealthText(hub->SocketHealth()), "reconnecting");
  auto before = clock.Now();
  ASSERT_TRUE(clock.AdvanceToNext());
  EXPECT_EQ(clock.Now() - before, 1s);
  // Listeners hear changes only, plus the registration's and each reset's value.
  EXPECT_THAT(heard, ElementsAre("reconnecting", "reconnecting", "offline", "connected", "reconnecting"));
  cancel();
}

TEST_F(HubTest, RetryNowCancelsTheTimerAndCountsOn) {
  std::vector<std::string> heard;
  hub->Prime();
  for (int i = 0; i < 3; i++) {
    dial.last()->Ended();
    if (i < 2) {
      ASSERT_TRUE(clock.AdvanceToNext());
    }
  }
  ASSERT_EQ(HealthText(hub->SocketHealth()), "offline");
  auto cancel = hub->WatchSocketHealth([&](SocketHealth h) { heard.emplace_back(HealthText(h)); });
  size_t n = dial.count();
  hub->RetryNow();
  EXPECT_EQ(dial.count(), n + 1);
  EXPECT_EQ(clock.PendingTimers(), 0u);
  dial.last()->Ended();  // the fourth close since the last open
  EXPECT_EQ(HealthText(hub->SocketHealth()), "offline");
  EXPECT_THAT(heard, ElementsAre("offline", "reconnecting", "offline"));
  // The delay was reset to 1 s by the retry.
  auto before = clock.Now();
  ASSERT_TRUE(clock.AdvanceToNext());
  EXPECT_EQ(clock.Now() - before, 1s);

  // While open, RetryNow does nothing.
  dial.last()->Open();
  n = dial.count();
  hub->RetryNow();
  EXPECT_EQ(dial.count(), n);
  cancel();
}

TEST_F(HubTest, WatchFramesAreByteExact) {
  hub->Select("", "tmux");
  auto s = dial.last();
  s->Open();
  ASSERT_EQ(s->Sent().size(), 1u);
  EXPECT_EQ(s->Sent()[0], R"({"watch":{"workspaces":true,"agent":null,"context":false,"usage":false,"mux":"tmux"}})");

  auto a = hub->WatchAgentStatus("claude", "A", [](gw::AgentWatchStatus) {});
  auto b = hub->WatchAgentStatus("codex", "B<&>", [](gw::AgentWatchStatus) {});
  auto ctx = hub->WatchTerminalContext([](gw::TerminalContext) {});
  auto use = hub->WatchUsage([](UsageReport) {});
  b();
  std::vector<std::string> sent = s->Sent();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[1], R"({"watch":{"workspaces":true,"agent":{"source":"claude","session":"A"},"context":false,"usage":false,"mux":"tmux"}})");
  EXPECT_EQ(sent[2], R"({"watch":{"workspaces":true,"agent":{"source":"codex","session":"B\u003c\u0026\u003e"},"context":false,"usage":false,"mux":"tmux"}})");
  EXPECT_EQ(sent[4], R"({"watch":{"workspaces":true,"agent":{"source":"codex","session":"B\u003c\u0026\u003e"},"context":true,"usage":true,"mux":"tmux"}})");
  // Cancelling B's last listener names A again.
  EXPECT_EQ(sent[5], R"({"watch":{"workspaces":true,"agent":{"source":"claude","session":"A"},"context":true,"usage":true,"mux":"tmux"}})");
  EXPECT_EQ(hub->activeAgentKey(), "claude\nA");

  // A connection that is not selected asks for no agent and no context; usage
  // only for its own listeners; no mux member when it has none.
  auto own = hub->WatchUsageFor("remote", "", [](UsageReport) {});
  auto r = dial.last();
  ASSERT_NE(r, s);
  EXPECT_EQ(r->url, "ws://127.0.0.1:9/hosts/remote/events");
  r->Open();
  EXPECT_EQ(r->Sent().back(), R"({"watch":{"workspaces":true,"agent":null,"context":false,"usage":true}})");
  a();
  ctx();
  use();
  own();
}

TEST_F(HubTest, FramesReachListenersInOrderAndAreRemembered) {
  hub->Select("", "tmux");
  auto s = dial.last();
  s->Open();
  std::vector<std::string> log;
  auto c1 = hub->WatchServers([&](ServersMessage m) {
    log.push_back("servers " + std::to_string(m.Servers ? m.Servers->size() : 99) + " " +
                  std::to_string(m.Simulators ? m.Simulators->size() : 99));
  });
  auto c2 = hub->WatchUsage([&](UsageReport r) {
    log.push_back(std::string("usage off=") + (r.Off ? "1" : "0") + " n=" +
                  (r.Accounts ? std::to_string(r.Accounts->size()) : "absent"));
  });
  auto c3 = hub->WatchDoctor([&](base::json::RawMessage d) { log.push_back("doctor " + d.bytes); });
  auto c4 = hub->WatchWorkspaceTree([&](WorkspaceTreePtr t) { log.push_back("tree " + t->Kind); });
  std::vector<std::pair<EventsTarget, std::string>> all;
  auto c5 = hub->WatchAllWorkspaceTrees([&](EventsTarget t, WorkspaceTreePtr tree) { all.push_back({t, tree->Kind}); });
  log.clear();

  s->Message(R"({"simulators":[{"udid":"u1","name":"Phone","state":"Booted","runtime":"r"}]})");
  s->Message(R"({"servers":[]})");
  s->Message(R"({"watching":{"usage":false}})");
  s->Message(R"({"usage":[]})");
  for (const char* d : {"null", "[]", "\"x\"", "3"}) s->Message(std::string(R"({"doctor":)") + d + "}");
  s->Message(R"({"doctor":{}})");
  s->Message(R"({"workspaces":{"kind":"nogroups"}})");
  s->Message(std::string(kTreeFrame));
  // A frame with one member of the wrong type is dropped whole.
  s->Message(R"({"servers":[],"usage":"bad"})");
  s->Message("not json");
  EXPECT_THAT(log, ElementsAre("servers 99 1", "servers 0 1", "usage off=1 n=absent", "usage off=0 n=0",
                               "doctor {}", "tree tmux"));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, (EventsTarget{"", "tmux"}));
  ASSERT_NE(hub->CachedWorkspaceTree(), nullptr);

  // A later registration gets the remembered values at once.
  std::vector<std::string> late;
  auto c6 = hub->WatchServers([&](ServersMessage) { late.push_back("servers"); });
  auto c7 = hub->WatchWorkspaceTree([&](WorkspaceTreePtr) { late.push_back("tree"); });
  EXPECT_THAT(late, ElementsAre("servers", "tree"));
  for (auto& c : {c1, c2, c3, c4, c5, c6, c7}) c();
}

TEST_F(HubTest, UnselectedConnectionsDeliverToOwnListenersAndResetReplays) {
  hub->Select("", "tmux");
  dial.last()->Open();
  std::vector<std::string> hubLog, ownLog;
  auto u = hub->WatchUsage([&](UsageReport r) { hubLog.push_back(r.Known() ? "usage" : "usage?"); });
  auto i = hub->WatchGatewayInfo([&](std::optional<gw::GatewayInfo> g) {
    hubLog.push_back(g ? "info " + g->Version : "info-");
  });
  auto d = hub->WatchDoctor([&](base::json::RawMessage m) { hubLog.push_back("doctor " + m.bytes); });
  auto ctx = hub->WatchTerminalContext([&](gw::TerminalContext) { hubLog.push_back("context"); });
  auto own = hub->WatchUsageFor("h2", "", [&](UsageReport) { ownLog.push_back("usage"); });
  EXPECT_THAT(hubLog, ElementsAre("info-", "doctor "));
  hubLog.clear();
  auto r = dial.last();
  r->Open();
  r->Message(R"({"usage":[],"gateway":{"version":"1.2.3","protocolVersion":2},"doctor":{"a":1},"context":{}})");
  EXPECT_TRUE(hubLog.empty());
  EXPECT_THAT(ownLog, ElementsAre("usage"));

  // Selecting it replays usage, doctor and info, not context.
  hub->Select("h2", "");
  EXPECT_THAT(hubLog, ElementsAre("usage", "doctor {\"a\":1}", "info 1.2.3"));
  // The same selection again replays none of them.
  hubLog.clear();
  hub->Select("h2", "");
  EXPECT_TRUE(hubLog.empty());
  // A close forgets the gateway info and tells the selection's listeners.
  r->Ended();
  EXPECT_THAT(hubLog, ElementsAre("info-"));
  for (auto& c : {u, i, d, ctx, own}) c();
}

TEST_F(HubTest, ListenersRunOutsideTheLockAndReentrantCallsQueueBehind) {
  hub->Select("", "");
  dial.last()->Open();
  std::vector<std::string> order;
  bool inside = false;
  Hub::Cancel inner;
  auto outer = hub->WatchGatewayInfo([&](std::optional<gw::GatewayInfo>) {
    inside = true;
    // Taking the hub's lock here would deadlock if the call ran under it.
    order.push_back("outer host=" + hub->ActiveHost());
    if (!inner)
      inner = hub->WatchGatewayInfo([&](std::optional<gw::GatewayInfo>) {
        order.push_back(inside ? "inner-nested" : "inner");
      });
    order.push_back("outer-done");
    inside = false;
  });
  EXPECT_THAT(order, ElementsAre("outer host=", "outer-done", "inner"));
  inner();
  outer();

  // Two threads ending steps at once: each step's effects run in order and
  // never two listeners at the same time.
  std::atomic<int> running{0};
  std::atomic<bool> overlap{false};
  std::vector<int> seen;
  std::mutex seen_mu;
  auto c = hub->WatchAllSocketResets([&](EventsTarget t) {
    if (running.fetch_add(1) != 0) overlap = true;
    {
      std::lock_guard lk(seen_mu);
      seen.push_back(std::stoi(t.Host.substr(1)));
    }
    running.fetch_sub(1);
  });
  std::vector<Hub::Cancel> cancels;
  for (int i = 0; i < 40; i++) cancels.push_back(hub->WatchServersFor("h" + std::to_string(i), "", [](ServersMessage) {}));
  std::vector<std::shared_ptr<FakeSocket>> socks;
  for (size_t i = dial.count() - 40; i < dial.count(); i++) socks.push_back(dial.at(i));
  std::thread t1([&] {
    for (int i = 0; i < 20; i++) socks[i]->Open();
  });
  std::thread t2([&] {
    for (int i = 20; i < 40; i++) socks[i]->Open();
  });
  t1.join();
  t2.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(seen.size(), 40u);
  for (auto& x : cancels) x();
  c();
}

TEST_F(HubTest, SuspendResumeReleaseAndHealthQueries) {
  hub->Select("", "tmux");
  auto s = dial.last();
  s->Open();
  EXPECT_TRUE(hub->HasWarmConnection("", "tmux"));
  hub->Suspend();
  EXPECT_TRUE(s->Closed());
  EXPECT_EQ(HealthText(hub->SocketHealthFor("", "tmux")), "reconnecting");
  // The late close of the dropped socket changes nothing and arms no timer.
  s->Ended();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  hub->Resume();
  EXPECT_EQ(dial.count(), 2u);

  // Releasing the selected target disposes it; it stays selected, closed.
  dial.last()->Open();
  hub->ReleaseConnection("", "tmux");
  EXPECT_TRUE(dial.last()->Closed());
  hub->ReleaseConnection("none", "");
  // A new selection makes a fresh connection for the target.
  hub->Reset();
  EXPECT_EQ(dial.count(), 3u);

  EXPECT_EQ(HealthText(hub->SocketHealthFor("nobody", "x")), "reconnecting");
  hub->SetActiveHost("other");
  EXPECT_EQ(HealthText(hub->SocketHealth()), "reconnecting");  // makes the entry, does not dial
  EXPECT_EQ(dial.count(), 3u);
  hub->Resume();  // dials every wanted connection of the table
  EXPECT_EQ(dial.count(), 4u);
  EXPECT_EQ(dial.last()->url, "ws://127.0.0.1:9/hosts/other/events");
}

TEST_F(HubTest, SelectDeliversTheCachedTreeBeforeTheSocketOpens) {
  auto tree = std::make_shared<const gw::WorkspaceTree>(gw::WorkspaceTree{"tmux", std::nullopt, std::vector<gw::WorkspaceGroup>{}});
  hub->Trees()->Set("h", "tmux", tree);
  std::vector<WorkspaceTreePtr> got;
  auto c = hub->WatchWorkspaceTree([&](WorkspaceTreePtr t) { got.push_back(t); });
  got.clear();
  hub->Select("h", "tmux");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], tree);
  c();
}

TEST(DoctorCheck, AcceptsOnlyObjects) {
  for (const char* ok : {"{}", R"({"a":[1]})", " {} "}) EXPECT_TRUE(validDoctorReport({ok})) << ok;
  for (const char* bad : {"null", "[]", "\"s\"", "1", "{", ""}) EXPECT_FALSE(validDoctorReport({bad})) << bad;
}

TEST(DoctorRefresh, FirstResultWinsAndTimeoutGivesFalse) {
  FakeDialer d;
  Client c;
  c.Addr = "127.0.0.1:9";
  std::thread t([&] {
    while (d.count() == 0) std::this_thread::yield();
    auto s = d.last();
    s->Message(R"({"gateway":{}})");
    s->Message(R"({"doctor":{"ok":true}})");
    s->Ended();
  });
  EXPECT_TRUE(RequestDoctorRefresh(c, base::Context::Background(), d.dialer(), 10s));
  t.join();
  EXPECT_EQ(d.last()->url, "ws://127.0.0.1:9/events?doctor=refresh");
  EXPECT_TRUE(d.last()->Closed());

  FakeDialer quiet;
  EXPECT_FALSE(RequestDoctorRefresh(c, base::Context::Background(), quiet.dialer(), 20ms));
}

}  // namespace
}  // namespace nadro::gateway

namespace nadro::gateway {
namespace {

// What listeners heard, across threads.
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> items;
  void add(std::string s) {
    std::lock_guard lk(mu);
    items.push_back(std::move(s));
    cv.notify_all();
  }
  bool WaitFor(const std::string& s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10),
                       [&] { return std::find(items.begin(), items.end(), s) != items.end(); });
  }
  std::vector<std::string> All() {
    std::lock_guard lk(mu);
    return items;
  }
  void Clear() {
    std::lock_guard lk(mu);
    items.clear();
  }
};

class HubDaemonTest : public testkit::FakeClockTest {
 protected:
  HubDaemonTest() {
    HubOptions o;
    o.Client.Addr = d.addr();
    o.Clock = &clock;
    hub = NewHub(std::move(o));
  }
  ~HubDaemonTest() override {
    hub.reset();
    d.Stop();
  }
  testkit::daemon::Daemon d;
  testkit::daemon::EventsEndpoint ev{d};
  std::shared_ptr<Hub> hub;
};

TEST_F(HubDaemonTest, RunsEndToEndAgainstTheDaemon) {
  ev.Greeting({R"({"gateway":{"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"]}})"});
  hub->Select("", "tmux");
  auto heard = std::make_shared<Heard>();
  auto h = hub->WatchSocketHealth([heard](SocketHealth s) { heard->add("health " + std::string(HealthText(s))); });
  auto i = hub->WatchGatewayInfo([heard](std::optional<gw::GatewayInfo> g) {
    heard->add(g ? "info " + g->Version : "info-");
  });
  auto t = hub->WatchWorkspaceTree([heard](WorkspaceTreePtr tree) { heard->add("tree " + tree->Kind); });
  ASSERT_TRUE(heard->WaitFor("info 0.9.0"));
  ASSERT_TRUE(ev.WaitReceived(1));
  EXPECT_EQ(ev.Received()[0], R"({"watch":{"workspaces":true,"agent":null,"context":false,"usage":false,"mux":"tmux"}})");
  ev.Push(std::string(kTreeFrame));
  ASSERT_TRUE(heard->WaitFor("tree tmux"));

  // The daemon closes the socket and refuses the next two upgrades:
  // reconnecting, reconnecting, offline, then connected on the fourth
  // attempt, 1 + 2 + 4 s later; the gateway info is forgotten meanwhile.
  heard->Clear();
  ev.Refuse(testkit::daemon::Reply::Error(503, "starting"));
  ev.CloseAll(1001, "restart");
  ASSERT_TRUE(heard->WaitFor("health reconnecting"));
  AdvanceWhenArmed(1, std::chrono::seconds(1));
  AdvanceWhenArmed(1, std::chrono::seconds(2));
  ASSERT_TRUE(heard->WaitFor("health offline"));
  EXPECT_EQ(d.Requests("/events").size(), 3u);
  ev.Refuse(std::nullopt);
  AdvanceWhenArmed(1, std::chrono::seconds(4));
  ASSERT_TRUE(heard->WaitFor("health connected"));
  ASSERT_TRUE(heard->WaitFor("info 0.9.0"));
  EXPECT_EQ(Elapsed(), std::chrono::seconds(7));
  EXPECT_EQ(ev.Accepted(), 2);
  std::vector<std::string> all = heard->All();
  std::vector<std::string> healths;
  for (auto& s : all)
    if (s.rfind("health ", 0) == 0) healths.push_back(s);
  EXPECT_THAT(healths, ElementsAre("health reconnecting", "health offline", "health connected"));
  EXPECT_EQ(all.front(), "info-");

  // A reset re-sends the watch frame and replays the cached tree.
  size_t n = ev.Received().size();
  heard->Clear();
  hub->Reset();
  ASSERT_TRUE(heard->WaitFor("tree tmux"));
  ASSERT_TRUE(ev.WaitReceived(n + 2));
  EXPECT_EQ(ev.Received().back(), ev.Received()[0]);
  h();
  i();
  t();
}

}  // namespace
}  // namespace nadro::gateway

namespace nadro::gateway {
namespace {

// A thousand resets and reconnects of one host's connection, each socket
// closed by the daemon and redialled after the first back-off, give back
// the memory they take: what is live after the run is within a few pages of
// what was live before it (a connection or socket kept per reconnect would
// be hundreds of kilobytes).
TEST_F(HubDaemonTest, ResetsAndReconnectsGiveBackTheirMemory) {
  ev.Greeting({R"({"gateway":{"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"]}})"});
  hub->Select("", "tmux");
  auto heard = std::make_shared<Heard>();
  auto h = hub->WatchSocketHealth([heard](SocketHealth s) { heard->add(std::string(HealthText(s))); });
  auto i = hub->WatchGatewayInfo([heard](std::optional<gw::GatewayInfo> g) { heard->add(g ? "info" : "info-"); });
  ASSERT_TRUE(heard->WaitFor("info"));
  auto cycle = [&] {
    hub->Reset();
    heard->Clear();
    ev.CloseAll(1001, "restart");
    ASSERT_TRUE(heard->WaitFor("reconnecting"));
    AdvanceWhenArmed(1, std::chrono::seconds(1));
    // The greeting goes out once the daemon holds the new socket, which the
    // next turn's CloseAll then closes.
    ASSERT_TRUE(heard->WaitFor("info")) << ::testing::PrintToString(heard->All()) << ", "
                                        << clock.PendingTimers() << " timers, " << ev.OpenNow() << " open";
    d.ClearRequests();
    ev.ClearReceived();
  };
  // The first turns fill the I/O service's, the daemon's and the allocator's
  // caches.
  for (int n = 0; n < 300; n++) ASSERT_NO_FATAL_FAILURE(cycle());
  const size_t before = testkit::LiveHeapBytes();
  for (int n = 0; n < 1000; n++) ASSERT_NO_FATAL_FAILURE(cycle());
  const size_t after = testkit::LiveHeapBytes();
  EXPECT_LT(after, before + 64 * 1024) << "before " << before << ", after " << after;
  EXPECT_EQ(ev.Accepted(), 1301);
  h();
  i();
}

// The daemon pushes a session's status to the connection whose watch frame
// names that session: when the frame comes and whenever the status changes,
// and no longer once the frame names another session.
TEST_F(HubDaemonTest, TheDaemonPushesTheWatchedAgentsStatus) {
  auto status = [](const std::string& session, const std::string& cwd) {
    return R"({"source":"claude","session":")" + session + R"(","status":"idle","cwd":")" + cwd + R"("})";
  };
  EXPECT_FALSE(ev.SetAgentStatus(R"({"status":"idle"})")) << "a status that names no session";
  ASSERT_TRUE(ev.SetAgentStatus(status("s1", "/src/one")));
  ASSERT_TRUE(ev.SetAgentStatus(status("s2", "/src/two")));
  ev.Greeting({R"({"gateway":{"version":"0.9.0","protocolVersion":2,"capabilities":["transcripts.v2"]}})"});
  hub->Select("", "tmux");
  auto heard = std::make_shared<Heard>();
  // The socket is open before the first agent is watched: one watch frame each.
  auto i = hub->WatchGatewayInfo([heard](std::optional<gw::GatewayInfo> g) {
    if (g) heard->add("info");
  });
  ASSERT_TRUE(heard->WaitFor("info"));
  heard->Clear();
  auto listen = [&](const std::string& session) {
    return hub->WatchAgentStatus("claude", session,
                                 [heard](gw::AgentWatchStatus s) { heard->add(s.Session + " " + s.Cwd); });
  };
  auto one = listen("s1");
  ASSERT_TRUE(heard->WaitFor("s1 /src/one")) << "on the watch frame";
  ASSERT_TRUE(ev.SetAgentStatus(status("s1", "/src/one/b")));
  ASSERT_TRUE(heard->WaitFor("s1 /src/one/b")) << "on a change";
  auto two = listen("s2");
  ASSERT_TRUE(heard->WaitFor("s2 /src/two")) << "on the frame that names s2";
  // The socket carries the statuses in order: s2's change comes after s1's.
  ASSERT_TRUE(ev.SetAgentStatus(status("s1", "/src/one/c")));
  ASSERT_TRUE(ev.SetAgentStatus(status("s2", "/src/two/b")));
  ASSERT_TRUE(heard->WaitFor("s2 /src/two/b"));
  EXPECT_THAT(heard->All(), ElementsAre("s1 /src/one", "s1 /src/one/b", "s2 /src/two", "s2 /src/two/b"));
  one();
  two();
  i();
}

TEST_F(HubDaemonTest, DoctorRefreshOverItsOwnSocket) {
  Client c;
  c.Addr = d.addr();
  ev.DoctorReply(R"({"doctor":{"version":"1","checks":[]}})");
  EXPECT_TRUE(RequestDoctorRefresh(c, base::Context::Background(), nullptr, std::chrono::seconds(10)));
  EXPECT_EQ(d.Requests("/events").back().target, "/events?doctor=refresh");
  // A daemon that answers without a report and stays open: false at the time-out.
  ev.DoctorReply(R"({"gateway":{}})");
  EXPECT_FALSE(RequestDoctorRefresh(c, base::Context::Background(), nullptr, std::chrono::milliseconds(200)));
  // No watch frame is sent on these sockets.
  EXPECT_TRUE(ev.Received().empty());
}

}  // namespace
}  // namespace nadro::gateway
