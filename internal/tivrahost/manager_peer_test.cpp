// The manager end to end: the real roaming library, tivra-server in its own
// process (behind a UDP relay where the path must change), the loopback
// test daemon as the host's daemon, and sshd for the host-name probe.
#include "internal/tivrahost/manager.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "base/json/json.h"
#include "internal/gateway/client.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/store.h"
#include "internal/logic/memkv_test.h"
#include "internal/tivrahost/live_store.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/sshd/sshd.h"
#include "testing/tivra/peer.h"

namespace nadro::tivrahost {
namespace {

// Runs during static initialisation, before main and so before the first test. The final 1 makes
// setenv replace a value inherited from the shell.
const bool kEnv = [] {
  setenv("NADRO_TIVRA_FFI", TIVRA_LIB, 1);
  return true;
}();

using testkit::daemon::Reply;
using testkit::daemon::Request;

// Takes its own lock in each method, because the manager may call from its workers while the test
// thread reads or edits the same maps. It has no link to Signal, so a save wakes no waiter by
// itself.
class MemStore : public Store {
 public:
  std::mutex mu;
  std::map<std::string, std::string> transport;
  std::map<std::string, logic::TivraEnrollment> enr;
  std::map<std::string, bool> useIP;
  int saves = 0;
  std::string HostTransport(const std::string& h) override {
    std::lock_guard<std::mutex> l(mu);
    auto it = transport.find(h);
    // A host without a setting reads as "ssh". That lets a test enroll first and only then choose
    // a transport, with no link wanted in between.
    return it == transport.end() ? "ssh" : it->second;
  }
  std::pair<logic::TivraEnrollment, bool> TivraEnrollment(const std::string& h) override {
    std::lock_guard<std::mutex> l(mu);
    auto it = enr.find(h);
    if (it == enr.end()) return {{}, false};
    return {it->second, true};
  }
  bool TivraUseServerIP(const std::string& h) override {
    std::lock_guard<std::mutex> l(mu);
    return useIP[h];
  }
  void SaveTivraEnrollment(const std::string& h, const logic::TivraEnrollment& e) override {
    std::lock_guard<std::mutex> l(mu);
    enr[h] = e;
    ++saves;
  }
  void set(const std::string& h, std::string t) {
    std::lock_guard<std::mutex> l(mu);
    transport[h] = std::move(t);
  }
  // Returns a copy made under the lock, so a test can go on comparing or editing it while the
  // manager saves again. A host with no enrollment reads as an empty one.
  logic::TivraEnrollment get(const std::string& h) {
    std::lock_guard<std::mutex> l(mu);
    return enr[h];
  }
};

// Waits, in real time, for a condition others signal through notify().
struct Signal {
  std::mutex mu;
  std::condition_variable cv;
  // Takes mu although it changes nothing under it. A waiter that has just found its condition
  // false still holds mu until it sleeps, so the wake-up can't fall into that gap and be lost.
  void notify() {
    std::lock_guard<std::mutex> l(mu);
    cv.notify_all();
  }
  // Runs p with this mu held, and p often locks the fixture's or the store's mutex in turn.
  // Whoever notifies must therefore have let go of those first, or the two lock orders could
  // deadlock. p is looked at on entry, on a wake-up and at the time limit; the result is false
  // only if it still fails then.
  bool wait(const std::function<bool()>& p, std::chrono::seconds t = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, t, p);
  }
};

// Binds to port 0 so that the kernel picks the port, then reads the choice back with getsockname.
// The socket is closed before the return, so the number is a free port but not a held one.
uint16_t freeUDPPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  close(fd);
  return ntohs(a.sin_port);
}

// The build Enroll accepts. It is pasted into the status reply as raw JSON, not as a quoted
// string, so a replacement must be a whole JSON object too.
const char kBuild[] = R"({"tivra":"nadro-compat","version":1,"ghostty":"","snapshot_version":1})";

// One host: its daemon (the test daemon), its roaming server and the
// manager's dependencies, with the daemon's roaming endpoints wired to the
// server.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    target = "127.0.0.1#" + std::to_string(daemon.port());
    store = std::make_shared<MemStore>();
    // Counters change under mu; waiters are woken after it is released
    // (they read the counters under it).
    daemon.Handle("/v1/tivra/status", [this](const Request&) {
      std::string body;
      {
        // The reply is put together under mu because restartServer swaps the server's port and key
        // under the same lock; a status therefore never mixes values from before and after a
        // restart.
        std::lock_guard<std::mutex> l(mu);
        ++statusCalls;
        body = R"({"installed":true,"running":)" + std::string(running ? "true" : "false") + R"(,"port":)" +
               std::to_string(statusPort ? statusPort : srv->port()) + R"(,"build":)" + build + "}";
      }
      sig.notify();
      return Reply::Json(200, body);
    });
    daemon.Handle("/v1/tivra/enroll", [this](const Request& r) {
      auto body = base::json::Parse(r.body);
      const base::json::Value* key = body.ok() ? body->Find("key") : nullptr;
      // A body that doesn't parse, or a key that is absent or no string, gets a 400 before the
      // server or the counter is touched.
      if (!key || !key->is_string()) return Reply::Error(400, "bad");
      // The key is allowed before the reply goes out, so the server already knows the device when
      // Enroll returns and a Sync right after it can connect.
      srv->Allow(key->string());
      std::string reply;
      {
        std::lock_guard<std::mutex> l(mu);
        ++enrolls;
        reply = R"({"server_key":")" + srv->key() + R"(","port":)" +
               std::to_string(enrollPort ? enrollPort : srv->port()) + "}";
      }
      sig.notify();
      return Reply::Json(200, reply);
    });
    daemon.Script("/v1/ping", Reply::Json(200, R"({"pong":true})"));
  }

  // Gives dependencies that need no ssh to find the host name: Resolve answers with the loopback
  // address. Tests override single fields before handing the result to a Manager. The lambdas
  // capture the fixture, which outlives a Manager local to the test body.
  Deps deps() {
    Deps d;
    d.Store = store;
    d.Client.Addr = daemon.addr();
    // Goes through the in-memory items map, which belongs to the fixture. A second manager in the
    // same test can thus read back what the first one stored.
    d.Identity = [this]() -> base::Result<Identity> { return KeychainIdentity(keychain())(); };
    d.Changed = [this] {
      {
        std::lock_guard<std::mutex> l(mu);
        ++changes;
      }
      sig.notify();
    };
    d.Resolve = [](const base::Context&, const std::string&) -> base::Result<std::string> {
      return std::string("127.0.0.1");
    };
    return d;
  }

  Secrets keychain() {
    return Secrets{[this](const std::string& n) -> base::Result<std::string> {
                     std::lock_guard<std::mutex> l(mu);
                     // Hands back the very error that is also given as the third field below, so a
                     // missing item can be told from a keychain that failed.
                     if (!items.count(n)) return notFound;
                     return items[n];
                   },
                   [this](const std::string& n, const std::string& b) {
                     std::lock_guard<std::mutex> l(mu);
                     items[n] = b;
                     return base::Error();
                   },
                   notFound};
  }

  // The daemon's handlers read the server's key and port under mu.
  void restartServer(testkit::tivra::ServerPeer::Options o, bool newKey = false) {
    std::lock_guard<std::mutex> l(mu);
    srv->Restart(o, newKey);
  }

  // Waits for a known status in state s whose detail contains part. The default empty part is
  // found at position 0 of any text, so it puts no condition on the detail.
  bool waitState(Manager& m, tivra::State s, const std::string& part = "") {
    return sig.wait([&] {
      auto [st, ok] = m.Status(target);
      return ok && st.State == s && st.Detail.find(part) != std::string::npos;
    });
  }

  base::Result<std::string> ping() {
    gateway::Client c;
    c.Host = target;
    c.Addr = "127.0.0.1:9";  // nothing there: only a route reaches the host
    return c.getRaw(base::Context::Background(), "/v1/ping", {});
  }

  testkit::daemon::Daemon daemon;
  std::unique_ptr<testkit::tivra::ServerPeer> srv = std::make_unique<testkit::tivra::ServerPeer>();
  std::shared_ptr<MemStore> store;
  std::string target;
  // Held for the counters, the keychain items and the ports the handlers announce, and by
  // restartServer. Release it before sig.notify().
  std::mutex mu;
  Signal sig;
  int statusCalls = 0, enrolls = 0, changes = 0;
  bool running = true;
  // Zero means the server's real port. With enrollPort at a relay's port, say, the enrolment reply
  // sends the link through the relay while the server keeps its own port.
  int statusPort = 0, enrollPort = 0;
  std::string build = kBuild;
  std::map<std::string, std::string> items;
  const base::Error notFound = base::Error::New("not found");
};

TEST_F(Host, EnrollThenSyncRoutesTheHostOverTheLink) {
  testkit::sshd::Server sshd;
  {
    std::ofstream cfg(sshd.client_config(), std::ios::app);
    cfg << "Host roambox\n  HostName 127.0.0.1\n";
  }
  target = "roambox#" + std::to_string(daemon.port());
  Deps d = deps();
  d.Resolve = nullptr;  // the real `ssh -G`
  Manager m(std::move(d));
  EXPECT_TRUE(m.NeedsSetup(target));
  // A base::Error is true when it holds a failure, so ASSERT_FALSE here and in the later tests
  // demands that enrolling worked.
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target)) << "enroll";
  auto saved = store->get(target);
  EXPECT_EQ(saved.Addr, "127.0.0.1:" + std::to_string(srv->port()));
  EXPECT_EQ(saved.ServerKey, srv->key());
  // The roaming requests went to the host's daemon along the SSH path.
  for (const Request& r : daemon.Requests()) {
    if (r.path.rfind("/v1/tivra/", 0) == 0) { EXPECT_TRUE(r.bridged) << r.path; }
  }
  auto enrollBody = base::json::Parse(daemon.Requests("/v1/tivra/enroll").at(0).body).value();
  EXPECT_EQ(enrollBody.Find("name")->string(), DeviceName());
  EXPECT_EQ(enrollBody.Find("key")->string().size(), 64u);
  EXPECT_EQ(enrollBody.Find("sha256s"), nullptr);

  // Enrolling happened while the host still read as "ssh"; the transport has to change before Sync
  // will open a link.
  store->set(target, "tivra");
  m.Sync({target});
  ASSERT_TRUE(waitState(m, tivra::Connected));
  EXPECT_FALSE(m.NeedsSetup(target));
  EXPECT_TRUE(m.Link(target));
  // Forgets the enrolment traffic, so the one request counted below is the ping. Its bridged flag
  // then tells which way it came: false means over the route and not along the SSH path.
  daemon.ClearRequests();
  auto pong = ping();
  ASSERT_TRUE(pong.ok()) << pong.error().Message();
  EXPECT_EQ(*pong, R"({"pong":true})");
  auto reqs = daemon.Requests("/v1/ping");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].bridged);

  // Unchanged settings: nothing opens and nothing is announced.
  int before;
  {
    std::lock_guard<std::mutex> l(mu);
    before = changes;
  }
  m.Sync({target});
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(changes, before);
  }
  // "ssh" closes the link and drops the route.
  store->set(target, "ssh");
  // Sync gets the same host list as before; only the stored transport differs, and that alone must
  // take away both the route and the status.
  m.Sync({target});
  EXPECT_FALSE(gateway::RouteFor(target).ok);
  EXPECT_FALSE(m.Status(target).second);
}

TEST_F(Host, HeldRequestAnswersOnTheSameConnectionAcrossPathChanges) {
  testkit::tivra::Relay relay(srv->port());
  // Restarts on the same port but announcing the relay's. With enrollPort set as well, both places
  // a link could learn a port from lead through the relay.
  srv->Restart({.port = srv->port(), .announce = relay.port()});
  enrollPort = relay.port();
  Manager m(deps());
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
  store->set(target, "tivra");
  m.Sync({target});
  ASSERT_TRUE(waitState(m, tivra::Connected));
  // Keeps the request open until Release(), so the path can change while an answer is still owed.
  daemon.Handle("/v1/ping", [this](const Request&) {
    sig.notify();
    return Reply::Hold();
  });
  daemon.ClearRequests();
  int conns = daemon.Connections();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Counts from before this round's ping: round 0 waits for more than 0 requests, round 1 for
    // more than 1. Without the baseline, round 1 would be satisfied by the request of round 0.
    size_t seen = daemon.Requests("/v1/ping").size();
    // The ping blocks until the daemon is released, so it needs a thread of its own while this one
    // changes the path.
    auto answer = std::async(std::launch::async, [this] { return ping(); });
    ASSERT_TRUE(sig.wait([&] { return daemon.Requests("/v1/ping").size() > seen; }));
    // Round 0 tells the manager of a network change. Round 1 moves the relay's outward side to
    // another loopback address and tells the manager nothing, so the link has to cope by itself.
    if (round == 0)
      m.NetworkChanged();
    else
      relay.SwitchOutward("127.0.0.2");
    daemon.Release();
    auto r = answer.get();
    ASSERT_TRUE(r.ok()) << r.error().Message();
  }
  // Each request was answered where it was asked: no retry, no extra
  // connection.
  EXPECT_EQ(daemon.Requests("/v1/ping").size(), 2u);
  // Allows one new connection for each of the two pings. A request sent again over a fresh
  // connection would go past that.
  EXPECT_LE(daemon.Connections(), conns + 2);
}

TEST_F(Host, AutoRouteFollowsTheLinkThroughAnOutage) {
  testkit::tivra::Relay relay(srv->port());
  srv->Restart({.port = srv->port(), .announce = relay.port()});
  enrollPort = relay.port();
  Manager m(deps());
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
  store->set(target, "auto");
  m.Sync({target});
  ASSERT_TRUE(waitState(m, tivra::Connected));
  EXPECT_TRUE(gateway::RouteFor(target).ok);
  // Silences the path without stopping the server, so the link can recover by itself once packets
  // pass again. Under "auto" the route must go meanwhile, leaving requests to the ordinary path.
  relay.Drop(true);
  ASSERT_TRUE(waitState(m, tivra::Reconnecting, "no answer"));
  EXPECT_FALSE(gateway::RouteFor(target).ok);
  EXPECT_FALSE(m.Link(target));
  relay.Drop(false);
  ASSERT_TRUE(waitState(m, tivra::Connected));
  EXPECT_TRUE(gateway::RouteFor(target).ok);
  EXPECT_TRUE(m.Link(target));
  // "tivra" instead of "auto": the link is replaced on the next Sync.
  auto old = m.Link(target);
  store->set(target, "tivra");
  m.Sync({target});
  // old still owns the first link, so a new one can't be allocated at the same address and the
  // pointers differ only if the link was really replaced.
  EXPECT_NE(m.Link(target), old);
}

class Rechecks : public Host {
 protected:
  base::FakeClock clock;
  // Waits until the manager armed its next re-check, then moves time.
  void advance(std::chrono::seconds d) {
    // Moving time before the timer is armed would be lost: the timer would count from the later
    // time and fire late. The assertion leaves only this helper; the test itself goes on.
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(d);
  }
  int calls() {
    std::lock_guard<std::mutex> l(mu);
    return statusCalls;
  }
};

TEST_F(Rechecks, FailingLinkIsCheckedOnABackOff) {
  Deps d = deps();
  d.Clock = &clock;
  Manager m(std::move(d));
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
  store->set(target, "tivra");
  // Stopped after enrolling, which needs the server's key and port. The unchanged port matters: a
  // different one would start a new enrolment, and its status calls would upset the counts.
  srv->Stop();  // the link keeps connecting; the daemon still reports the same port
  m.Sync({target});
  ASSERT_TRUE(sig.wait([&] { return calls() == 2; }));  // the enrolment's, then the first re-check
  // The delay doubles from recheckMin and stops at recheckMax: 30, 60, 120, 240, then 300 where
  // doubling would give 480, and 300 again to show that it stays there.
  for (int s : {30, 60, 120, 240, 300, 300}) {
    SCOPED_TRACE(s);
    int before = calls();
    // Stops one second short to show that nothing is asked early. For the first delay that is 29
    // seconds with no call, then 1 more and exactly one call.
    advance(std::chrono::seconds(s - 1));
    EXPECT_EQ(calls(), before);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(sig.wait([&] { return calls() == before + 1; }));
  }
  // Paused: the re-checks go on but ask nothing.
  m.Pause();
  int before = calls();
  advance(std::chrono::seconds(300));
  // A newly armed timer shows that the paused re-check has run its course. Reading the counter
  // sooner would prove nothing, as the re-check might not have started.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(calls(), before);
  m.Wake();
  advance(std::chrono::seconds(300));
  ASSERT_TRUE(sig.wait([&] { return calls() == before + 1; }));
}

TEST_F(Host, ServerOnAnotherPortIsReenrolledAndReopened) {
  Manager m(deps());
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
  store->set(target, "tivra");
  m.Sync({target});
  ASSERT_TRUE(waitState(m, tivra::Connected));
  // The daemon tells the new port as soon as the old server is gone.
  uint16_t moved = freeUDPPort();
  {
    std::lock_guard<std::mutex> l(mu);
    // Both ports change under one lock, so no status naming the new port can be followed by an
    // enrolment reply naming the old one.
    statusPort = enrollPort = moved;
  }
  restartServer({.port = moved});
  ASSERT_TRUE(sig.wait([&] { return store->get(target).Port == srv->port(); })) << "re-enrolled";
  ASSERT_TRUE(waitState(m, tivra::Connected));
  EXPECT_TRUE(ping().ok());
}

TEST_F(Host, CarriersSaveTheQUICPortOnlyUnderTheSameServerKey) {
  // Announces a port other than the one it listens on. 41234 in the store can then have come only
  // from the link's carriers event, since the enrolment reply carries the real port.
  srv->Restart({.announce = 41234});
  Manager m(deps());
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
  store->set(target, "tivra");
  m.Sync({target});
  ASSERT_TRUE(sig.wait([&] { return store->get(target).QUICPort == 41234; }));

  // Another server key in the store by the time the event comes: kept.
  m.Close();
  Manager m2(deps());
  restartServer({.announce = 41235});
  auto e = store->get(target);
  // Clears the port learnt above, so that any value found later must be a new save.
  e.QUICPort = 0;
  store->SaveTivraEnrollment(target, e);
  m2.Sync({target});
  ASSERT_TRUE(waitState(m2, tivra::Connected));
  e.ServerKey = "another";
  store->SaveTivraEnrollment(target, e);
  // Expects the wait to fail: two full seconds must pass without the new port being saved. This
  // test therefore takes at least that long.
  ASSERT_TRUE(sig.wait([&] { return store->get(target).QUICPort == 41235; }, std::chrono::seconds(2)) == false);
  EXPECT_EQ(store->get(target).QUICPort, 0);
}

TEST_F(Host, SetupErrorsShowAsClosedUntilEnrolled) {
  // Set before the manager exists, while no handler is reading it. Tivra name and version both
  // differ from kBuild.
  build = R"({"tivra":"other","version":9,"ghostty":"","snapshot_version":1})";
  Manager m(deps());
  base::Error e = m.Enroll(base::Context::Background(), target);
  ASSERT_TRUE(e);
  const auto* se = base::As<logic::TivraSetupError>(e);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Code, "incompatible");
  // No link was ever opened here, yet the host has a status: the manager keeps the setup error and
  // shows it as Closed, with the message as the detail.
  auto [st, known] = m.Status(target);
  EXPECT_TRUE(known);
  EXPECT_EQ(st.State, tivra::Closed);
  EXPECT_EQ(st.Detail, "tivra versions differ");
  EXPECT_TRUE(m.NeedsSetup(target));
  build = kBuild;
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
  store->set(target, "tivra");
  m.Sync({target});
  ASSERT_TRUE(waitState(m, tivra::Connected));
}

TEST_F(Host, RTTAndForwardsAreKeptOnce) {
  Manager m(deps());
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
  store->set(target, "tivra");
  m.Sync({target});
  ASSERT_TRUE(waitState(m, tivra::Connected));
  m.SetRTT(target, std::chrono::milliseconds(12), "quic");
  EXPECT_EQ(m.Status(target).first.Carrier, "quic");
  // An empty carrier means unknown and keeps the last one, here "quic".
  m.SetRTT(target, std::chrono::milliseconds(12), "");
  EXPECT_EQ(m.Status(target).first.Carrier, "quic");
  int before;
  {
    std::lock_guard<std::mutex> l(mu);
    before = changes;
  }
  // Round trip and carrier both equal what is stored, so nothing may be announced; otherwise each
  // measurement would redraw the screens for no change.
  m.SetRTT(target, std::chrono::milliseconds(12), "quic");
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(changes, before);
  }
  // Ports out of range reach nothing; a forwarded port is not asked again
  // (a second listen on it would fail).
  auto route = gateway::RouteFor(target);
  ASSERT_TRUE(route.ok);
  int free = 0;
  {
    // The spare daemon lives only inside this block, so its port is free again when the link is
    // asked to listen on it.
    testkit::daemon::Daemon spare;  // a free port, given back
    free = spare.port();
  }
  // 0 and 70000 lie outside 1 to 65535, so free is the one usable port in the list.
  EXPECT_FALSE(route.forward({0, 70000, free}));
  EXPECT_FALSE(route.forward({free}));
}

TEST_F(Host, OpenFinishingAfterCloseRegistersNoRouteAndNeverBlocksStatus) {
  Deps d = deps();
  // These locals are captured by reference and are declared before the manager, so they outlive it
  // and its workers.
  std::promise<void> entered, release;
  auto releasedFuture = release.get_future().share();
  // A copy taken before the field is overwritten; calling d.Identity from inside the new function
  // would not reach the real one.
  auto inner = d.Identity;
  d.Identity = [&, inner]() -> base::Result<Identity> {
    // A promise can be set only once and a second call would throw, so the test also relies on the
    // identity being asked for a single time.
    entered.set_value();
    releasedFuture.wait();
    return inner();
  };
  Manager m(std::move(d));
  // Written straight into the store. Calling Enroll would need the identity itself and would block
  // this thread before Sync was reached.
  store->SaveTivraEnrollment(target, logic::TivraEnrollment{"127.0.0.1:" + std::to_string(srv->port()), srv->key(),
                                                            srv->port(), 0, 0, "", ""});
  store->set(target, "tivra");
  std::thread sync([&] { m.Sync({target}); });
  entered.get_future().wait();
  // While the identity is being made (a keychain prompt), the screens'
  // questions are still answered.
  auto asked = std::async(std::launch::async, [&] { return !m.Status(target).second && !m.Link(target); });
  ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(asked.get());
  // Close comes while open is still waiting for the identity. Only then is the identity released,
  // so open finishes on a closed manager and must give up its link.
  m.Close();
  release.set_value();
  sync.join();
  EXPECT_FALSE(gateway::RouteFor(target).ok);
  EXPECT_FALSE(m.Link(target));
}

TEST_F(Host, RunsOverTheLiveStore) {
  // hub, kv and settings are declared before the manager and so are destroyed after it, while its
  // store still reaches into them.
  live::testhub::FakeHub hub;
  logic::testkv::MapStorage kv;
  live::Deps ld;
  ld.Client = gateway::Client{};
  ld.Hub = &hub;
  ld.Settings = &kv;
  live::Store settings(std::move(ld));
  Deps d = deps();
  d.Store = std::make_shared<LiveStore>(settings);
  Manager m(std::move(d));
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
  // Finding the server's key in the raw stored text shows that the enrollment got through the
  // adapter to the persisted settings.
  EXPECT_NE(kv.Get(live::kTivraEnrollmentsKey).first.find(srv->key()), std::string::npos);
  settings.SetHostTransport(target, "auto");
  m.Sync({target});
  ASSERT_TRUE(waitState(m, tivra::Connected));
  ASSERT_TRUE(sig.wait([&] { return gateway::RouteFor(target).ok; }));
  EXPECT_TRUE(ping().ok());
}

// The enrolled host name does not resolve; the server's address as seen
// over SSH does, and is dialled only while the SSH target it was learnt
// for stays the same.
TEST_F(Host, ServerAddressLearntOverSSHIsDialledWhenAsked) {
  // Both rounds share the fixture, so the second starts with the first one's enrollment and
  // transport already stored; only useIP differs.
  for (bool useIP : {false, true}) {
    SCOPED_TRACE(useIP ? "server address" : "enrolled name");
    Deps d = deps();
    d.Resolve = [](const base::Context&, const std::string&) -> base::Result<std::string> {
      // The .invalid domain is reserved and never resolves, so dialling this name must fail on any
      // machine.
      return std::string("nowhere.invalid");
    };
    d.ServerIP = [](const base::Context&, const std::string&) -> base::Result<std::string> {
      return std::string("127.0.0.1");
    };
    Manager m(std::move(d));
    {
      std::lock_guard<std::mutex> l(store->mu);
      store->useIP[target] = useIP;
    }
    ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
    auto e = store->get(target);
    // The enrolled name is kept in both rounds. The address learnt over SSH goes into DialHost
    // beside it, and only when the host asks for that.
    EXPECT_EQ(e.Addr, "nowhere.invalid:" + std::to_string(srv->port()));
    EXPECT_EQ(e.DialHost, useIP ? "127.0.0.1" : "");
    store->set(target, "tivra");
    m.Sync({target});
    if (!useIP) {
      auto [st, known] = m.Status(target);
      EXPECT_TRUE(known);
      EXPECT_EQ(st.State, tivra::Closed);
      EXPECT_NE(st.Detail.find("nowhere.invalid"), std::string::npos) << st.Detail;
      continue;
    }
    ASSERT_TRUE(waitState(m, tivra::Connected));
    EXPECT_TRUE(ping().ok());
    // Learnt for another SSH target: no address, so the link goes.
    e.DialHostFor = "elsewhere";
    store->SaveTivraEnrollment(target, e);
    m.Sync({target});
    EXPECT_FALSE(m.Link(target));
    EXPECT_FALSE(gateway::RouteFor(target).ok);
    EXPECT_TRUE(m.NeedsSetup(target));
  }
}

// A server that comes back with another key closes the link; enrolling
// again replaces it with one pinned to the new key.
TEST_F(Host, ServerWithANewKeyIsTakenUpByEnrollingAgain) {
  Manager m(deps());
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
  store->set(target, "tivra");
  m.Sync({target});
  ASSERT_TRUE(waitState(m, tivra::Connected));
  std::string oldKey = srv->key();
  // Keeps the port and changes the key, so the old link reaches a server that answers but isn't
  // the one it is pinned to.
  restartServer({.port = srv->port()}, true);
  ASSERT_NE(srv->key(), oldKey);
  ASSERT_TRUE(waitState(m, tivra::Closed, "another key"));
  auto old = m.Link(target);
  ASSERT_FALSE(m.Enroll(base::Context::Background(), target));
  EXPECT_EQ(store->get(target).ServerKey, srv->key());
  // Enroll drops the closed link but opens no new one; the host stays without a status until the
  // next Sync.
  EXPECT_FALSE(m.Status(target).second) << "the old link is gone";
  m.Sync({target});
  ASSERT_TRUE(waitState(m, tivra::Connected));
  EXPECT_NE(m.Link(target), old);
  EXPECT_TRUE(ping().ok());
}

// Returns its verdict as a bool because it runs in a child process, where a failed expectation
// would not be counted by the parent.
bool withoutLibrary() {
  // Overrides the path set by kEnv. It has to happen before anything in this process loads the
  // library.
  setenv("NADRO_TIVRA_FFI", "/nonexistent/libtivra_ffi.so", 1);
  auto store = std::make_shared<MemStore>();
  std::string host = "127.0.0.1#1";
  store->SaveTivraEnrollment(host, logic::TivraEnrollment{"127.0.0.1:9", "k", 9, 0, 0, "", ""});
  store->set(host, "tivra");
  Deps d;
  d.Store = store;
  d.Identity = []() -> base::Result<Identity> { return Identity{"k", "p", "c", "n"}; };
  Manager m(std::move(d));
  m.Sync({host});
  bool ok = !gateway::RouteFor(host).ok && !m.Status(host).second;
  base::Error e = m.Enroll(base::Context::Background(), host);
  const auto* se = base::As<logic::TivraSetupError>(e);
  return ok && se && se->Code == "unavailable" && e.Message() == "tivra is not built into this app" &&
         m.Status(host).first.State == tivra::Closed;
}

TEST(NoLibrary, NothingOpensAndEnrollIsUnavailable) {
  // The threadsafe style runs the test binary anew for the child, so a library loaded by an
  // earlier test isn't inherited, as it would be by a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(withoutLibrary() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nadro::tivrahost
