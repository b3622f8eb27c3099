// The store over the gateway's real event hub, with scripted event sockets
// and the test daemon answering pane requests for two hosts behind the
// bridge's per-host prefix.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "internal/gateway/fake_socket_test.h"
#include "internal/live/feed.h"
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
    hub = gateway::NewHub(std::move(o));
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
  std::shared_ptr<gateway::Hub> hub;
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
    if (i < 2) {
      while (dial.count() == n) ASSERT_TRUE(clock.AdvanceToNext());
    }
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

// A window with one feed over the store, as the app makes it: the window's
// updates are queued here and run on this thread, its UI thread. A burst of
// commits (the tab, its socket, the tree, the pane lists) asks for one
// update; running it hands the views the store's newest snapshot, from which
// the sidebar's first rows are read. An update still queued when the feed
// goes does nothing.
TEST_F(EndToEnd, AWindowsFeedTurnsABurstOfChangesIntoOneUpdate) {
  std::mutex mu;
  std::vector<std::function<void()>> queued;
  auto takeQueued = [&] {
    std::lock_guard lk(mu);
    return std::exchange(queued, {});
  };
  auto rows = [](const View& v) {
    std::vector<std::string> out;
    if (v.Tree && v.Tree->Groups)
      for (const auto& g : *v.Tree->Groups)
        if (g.Children)
          for (const auto& c : *g.Children) out.push_back(c.ID + " " + c.AgentStatus);
    return out;
  };
  auto feed = std::make_unique<Feed>(*store, [&](std::function<void()> f) {
    std::lock_guard lk(mu);
    queued.push_back(std::move(f));
  });
  const uint64_t first = feed->Current()->Rev;

  store->Start();
  ASSERT_TRUE(store->Tabs().OpenTabAndActivate({"alpha", "tmux"}).OK);
  auto alpha = SocketFor("alpha");
  ASSERT_TRUE(alpha);
  alpha->Open();
  alpha->Message(std::string(kTree));
  store->WaitIdle();
  const View now = store->Snapshot();
  ASSERT_GT(now.Rev, first + 1) << "the burst was one commit; it shows nothing";
  auto updates = takeQueued();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(feed->Current()->Rev, first) << "the snapshot changed before the UI thread took it";
  updates[0]();
  EXPECT_EQ(feed->Current()->Rev, now.Rev);
  EXPECT_EQ(rows(*feed->Current()), (std::vector<std::string>{"w1 working", "w2 done"}));

  // The next change asks for the next update.
  alpha->Message(
      R"({"workspaces":{"kind":"tmux","groups":[{"id":"g1","children":[{"id":"w7","agentStatus":"blocked","agent":"codex","paneCount":1}]}]}})");
  store->WaitIdle();
  updates = takeQueued();
  ASSERT_EQ(updates.size(), 1u);
  updates[0]();
  EXPECT_EQ(rows(*feed->Current()), (std::vector<std::string>{"w7 blocked"}));

  // Gone with an update on its way: the update does nothing, and no change
  // asks for another.
  alpha->Message(std::string(kTree));
  store->WaitIdle();
  updates = takeQueued();
  ASSERT_EQ(updates.size(), 1u);
  feed.reset();
  updates[0]();
  alpha->Message(
      R"({"workspaces":{"kind":"tmux","groups":[{"id":"g1","children":[{"id":"w8","agentStatus":"done","agent":"codex","paneCount":1}]}]}})");
  store->WaitIdle();
  EXPECT_TRUE(takeQueued().empty());
  store->Close();
}

// A store destroyed while the hub delivers to it from a socket's thread: the
// destructor's cancels wait for a delivery in progress and stop the queued
// ones, so no listener runs on a gone store (the sanitizer builds see it).
TEST_F(EndToEnd, StoreDestroyedWhileTheHubDeliversFromAnotherThread) {
  store->Start();
  auto sock = dial.last();
  ASSERT_TRUE(sock);
  sock->Open();
  // The socket's thread sends bursts of frames on request; a thread that
  // finds the hub's queue idle drains it, so an endless stream would keep
  // the test's thread inside the hub.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> requested{0}, sent{0};
  std::thread socketThread([&] {
    uint64_t done = 0;
    while (!stop) {
      if (requested.load() == done) {
        std::this_thread::yield();
        continue;
      }
      for (int i = 0; i < 6; ++i) {
        if (i % 2 == 0) sock->Message(R"({"workspaces":{"kind":"tmux","groups":[{"id":"g1","children":[]}]}})");
        else sock->Message(R"({"gateway":{"version":"0.)" + std::to_string(i) + R"("}})");
        ++sent;
      }
      ++done;
    }
  });
  int saw = 0;
  for (int i = 0; i < 1000; ++i) {
    auto s = std::make_unique<Store>(TestDeps(daemon.addr(), hub.get(), &kv));
    s->Start();
    if (s->Snapshot().Tree) ++saw;
    // Destroy the store while a burst is being delivered.
    uint64_t from = sent.load();
    ++requested;
    while (sent.load() == from) std::this_thread::yield();
    s.reset();
  }
  stop = true;
  socketThread.join();
  EXPECT_GT(saw, 0);  // the stores did hear the socket
}

}  // namespace
}  // namespace nadro::live
