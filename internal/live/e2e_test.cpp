// The store over the gateway's real event hub, with scripted event sockets
// and the test daemon answering pane requests for two hosts behind the
// bridge's per-host prefix.
#include <gtest/gtest.h>

#include <atomic>

#include "internal/gateway/fake_socket_test.h"
#include "internal/live/fixtures_test.h"
#include "internal/live/store.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"

namespace nadro::live {
namespace {

using testkit::daemon::Reply;
using testkit::daemon::Request;
using namespace fixtures;

class EndToEnd : public testkit::FakeClockTest {
 protected:
  EndToEnd() {
    daemon.Script("/v1/hosts/forwards", Reply::Json(200, R"({"forwards":[]})"));
    daemon.Handle("/v1/workspaces/panes", [](const Request& r) {
      return Reply::Json(200, PanesReply({r.host + ":" + r.Query("childId")}));
    });
    gateway::HubOptions o;
    o.Client.Addr = daemon.addr();
    o.Dial = dial.dialer();
    o.Clock = &clock;
    o.Trees = gateway::NewTreeCache();
    hub = std::make_unique<GatewayHub>(gateway::NewHub(std::move(o)));
    store = std::make_unique<Store>(TestDeps(daemon.addr(), hub.get(), &kv));
  }
  ~EndToEnd() override {
    store.reset();
    hub.reset();
  }

  // The newest event socket dialled for a host.
  std::shared_ptr<gateway::FakeSocket> SocketFor(const std::string& host) {
    std::shared_ptr<gateway::FakeSocket> found;
    for (size_t i = 0; i < dial.count(); ++i)
      if (dial.at(i)->url.find("/hosts/" + host + "/events") != std::string::npos) found = dial.at(i);
    return found;
  }
  const logic::AllHostsEntry* Entry(const View& v, const std::string& host) {
    if (!v.AllHosts) return nullptr;
    for (const auto& e : v.AllHosts->Entries)
      if (e.Host == host) return &e;
    return nullptr;
  }

  testkit::daemon::Daemon daemon;
  gateway::FakeDialer dial;
  LockedStorage kv;
  std::unique_ptr<GatewayHub> hub;
  std::unique_ptr<Store> store;
};

constexpr std::string_view kTree =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"g1","children":[)"
    R"({"id":"w1","agent":"codex","sessionId":"s1","agentStatus":"working","paneCount":2},)"
    R"({"id":"w2","agent":"codex","sessionId":"s2","agentStatus":"done","paneCount":1}]}]}})";

TEST_F(EndToEnd, TwoHostsInTheAllTab) {
  store->Start();
  for (const char* h : {"alpha", "beta"}) ASSERT_TRUE(store->Tabs().OpenTabAndActivate({h, "tmux"}).OK) << h;
  ASSERT_TRUE(store->Tabs().OpenAllTabAndActivate().OK);
  auto alpha = SocketFor("alpha"), beta = SocketFor("beta");
  ASSERT_TRUE(alpha && beta);
  alpha->Open();
  beta->Open();
  alpha->Message(std::string(kTree));
  beta->Message(std::string(kTree));
  store->WaitIdle();

  auto v = store->Snapshot();
  for (const char* h : {"alpha", "beta"}) {
    const auto* e = Entry(v, h);
    ASSERT_TRUE(e) << h;
    EXPECT_EQ(e->Health, "connected");
    ASSERT_NE(e->Tree, nullptr) << h;
    const auto& w1 = (*(*e->Tree->Groups)[0].Children)[0];
    ASSERT_TRUE(w1.Panes) << h;
    EXPECT_EQ((*w1.Panes)[0].ID, std::string(h) + ":w1");
  }
  std::set<std::string> asked;
  for (const auto& r : daemon.Requests("/v1/workspaces/panes")) asked.insert(r.host);
  EXPECT_EQ(asked, (std::set<std::string>{"alpha", "beta"}));
  // The tab counts follow the trees too.
  EXPECT_EQ(v.TabAttention->at("beta|tmux").Working, 1);

  // beta goes away: three closes make it offline; the tree stays.
  for (int i = 0; i < 3; ++i) {
    SocketFor("beta")->Ended();
    size_t n = dial.count();
    if (i < 2)
      while (dial.count() == n) ASSERT_TRUE(clock.AdvanceToNext());
  }
  v = store->Snapshot();
  EXPECT_EQ(Entry(v, "beta")->Health, "offline");
  EXPECT_EQ(Entry(v, "alpha")->Health, "connected");
  EXPECT_NE(Entry(v, "beta")->Tree, nullptr);

  // ... and comes back with a changed tree.
  size_t n = dial.count();
  while (dial.count() == n) ASSERT_TRUE(clock.AdvanceToNext());
  SocketFor("beta")->Open();
  SocketFor("beta")->Message(
      R"({"workspaces":{"kind":"tmux","groups":[{"id":"g1","children":[{"id":"w7","agentStatus":"blocked","agent":"codex","paneCount":1}]}]}})");
  store->WaitIdle();
  v = store->Snapshot();
  EXPECT_EQ(Entry(v, "beta")->Health, "connected");
  EXPECT_EQ((*(*Entry(v, "beta")->Tree->Groups)[0].Children)[0].ID, "w7");
  EXPECT_EQ(v.TabAttention->at("beta|tmux").Blocked, 1);

  store->Close();
}

}  // namespace
}  // namespace nadro::live
