#include "internal/gateway/socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "internal/gateway/wsconn.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"
#include "testing/daemon/ws.h"
#include "testing/notification.h"

namespace nadro::gateway {
namespace {

using ::testing::ElementsAre;
using testkit::daemon::Daemon;
using testkit::daemon::Reply;
using testkit::daemon::WsPeer;

// What a socket reported, in order.
struct Recorder : std::enable_shared_from_this<Recorder> {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  bool closed = false;

  SocketHandler handler(bool rejected = true) {
    SocketHandler h;
    auto self = shared_from_this();
    h.OnOpen = [self] { self->add("open"); };
    h.OnMessage = [self](std::string m) { self->add("msg " + m); };
    h.OnClose = [self] {
      self->add("close");
      std::lock_guard lk(self->mu);
      self->closed = true;
      self->cv.notify_all();
    };
    if (rejected) h.OnRejected = [self](std::string r) { self->add("rejected " + r); };
    return h;
  }
  void add(std::string e) {
    std::lock_guard lk(mu);
    events.push_back(std::move(e));
    cv.notify_all();
  }
  bool WaitClosed() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(60), [&] { return closed; });
  }
  bool WaitEvents(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(60), [&] { return events.size() >= n; });
  }
  std::vector<std::string> Events() {
    std::lock_guard lk(mu);
    return events;
  }
};

TEST(Serial, EffectsOfConcurrentStepsRunOneAtATimeInStepOrder) {
  owner o;
  std::atomic<int> running{0};
  std::atomic<bool> overlap{false};
  std::vector<std::pair<int, int>> ran;  // (step, index)
  auto step = [&](int s) {
    o.with([&] {
      for (int i = 0; i < 3; i++)
        o.effect([&, s, i] {
          if (running.fetch_add(1) != 0) overlap = true;
          ran.emplace_back(s, i);
          running.fetch_sub(1);
        });
    });
  };
  std::thread a([&] {
    for (int s = 0; s < 200; s += 2) step(s);
  });
  std::thread b([&] {
    for (int s = 1; s < 200; s += 2) step(s);
  });
  a.join();
  b.join();
  EXPECT_FALSE(overlap);
  ASSERT_EQ(ran.size(), 600u);
  // Each step's three effects are adjacent and in order.
  for (size_t i = 0; i < ran.size(); i += 3) {
    EXPECT_EQ(ran[i].first, ran[i + 2].first);
    EXPECT_EQ(ran[i].second, 0);
    EXPECT_EQ(ran[i + 2].second, 2);
  }
}

TEST(Emit, QueuedDeliveriesKeepOrderAndSkipCancelledListeners) {
  owner o;
  base::CallbackList<void(int)> r;
  std::vector<std::string> got;
  std::function<void()> a, b, c;
  o.with([&] {
    a = r.Subscribe([&](int v) { got.push_back("a" + std::to_string(v)); });
    b = r.Subscribe([&](int v) { got.push_back("b" + std::to_string(v)); });
    c = r.Subscribe([&](int v) { got.push_back("c" + std::to_string(v)); });
  });
  EXPECT_EQ(r.LastID(), 3u);
  // A delivery queued before a cancel does not reach the cancelled listener.
  o.with([&] {
    emit(o, r, 1);
    b();
    b();
  });
  o.with([&] { emit(o, r, 2); });
  EXPECT_THAT(got, ElementsAre("a1", "c1", "a2", "c2"));
  o.with([&] { r.Subscribe([](int) {}); });
  EXPECT_EQ(r.LastID(), 4u);
  EXPECT_EQ(r.Len(), 3);
  EXPECT_EQ(base::CallbackList<void()>().Len(), 0);
}

TEST(Serial, ANestedStepRunsItsEffectsAfterTheCurrentCall) {
  owner o;
  std::vector<std::string> log;
  o.with([&] {
    o.effect([&] {
      log.push_back("outer start");
      o.with([&] { o.effect([&] { log.push_back("nested"); }); });
      log.push_back("outer end");
    });
  });
  EXPECT_THAT(log, ElementsAre("outer start", "outer end", "nested"));
}

TEST(RejectedUpgradeError, ReadsTheErrorOfRefusals) {
  struct Case {
    int status;
    std::string body, want;
  } cases[] = {
      {403, R"({"error":"forbidden host"})", "forbidden host"},
      {500, R"( {"error":"x"} trailing)", "x"},
      {403, R"({"error":""})", ""},
      {403, "not json", ""},
      {399, R"({"error":"x"})", ""},
      {404, "", ""},
      {400, R"(["error"])", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rejectedUpgradeError(c.status, c.body), c.want) << c.body;
}

class DialWebSocketTest : public ::testing::Test {
 protected:
  std::string url(std::string_view path) { return "ws://" + d.addr() + std::string(path); }
  Daemon d;
};

TEST_F(DialWebSocketTest, RefusedUpgradesReportTheErrorTextThenClose) {
  struct Case {
    Reply reply;
    bool with_handler;
    std::vector<std::string> want;
  } cases[] = {
      {Reply::Error(403, "not allowed"), true, {"rejected not allowed", "close"}},
      {Reply::Error(403, "not allowed"), false, {"close"}},
      {Reply::Text(502, "bad gateway"), true, {"close"}},
      {Reply::Json(403, R"({"error":""})"), true, {"close"}},
      {Reply::Json(200, R"({"error":"not an upgrade"})"), true, {"close"}},
  };
  for (Case& c : cases) {
    d.HandleWS("/events", [&](WsPeer& p) { p.Refuse(c.reply); });
    auto rp = std::make_shared<Recorder>();
    Recorder& r = *rp;
    auto s = DialWebSocket(url("/events"), r.handler(c.with_handler));
    ASSERT_TRUE(r.WaitClosed());
    EXPECT_EQ(r.Events(), c.want) << c.reply.body;
  }
  d.Stop();
}

TEST_F(DialWebSocketTest, SendsQueuedBeforeOpenGoOutInOrderAndMessagesArriveInOrder) {
  testkit::daemon::EventsEndpoint ev(d);
  ev.Greeting({"one", "two"});
  auto rp = std::make_shared<Recorder>();
  Recorder& r = *rp;
  auto s = DialWebSocket(url("/events"), r.handler());
  s->Send("a");
  s->Send("b");
  s->Send("c");
  ASSERT_TRUE(ev.WaitReceived(3));
  EXPECT_THAT(ev.Received(), ElementsAre("a", "b", "c"));
  ASSERT_TRUE(r.WaitEvents(3));
  EXPECT_THAT(r.Events(), ElementsAre("open", "msg one", "msg two"));
  // The daemon closes: OnClose, and Send after that is dropped silently.
  ev.CloseAll(1001, "going away");
  ASSERT_TRUE(r.WaitClosed());
  s->Send("late");
  s->Close();
  EXPECT_EQ(ev.Received().size(), 3u);
  EXPECT_EQ(d.Requests("/events").size(), 1u);
}

TEST_F(DialWebSocketTest, CloseDuringTheDialEndsWithOneCloseAndNoOpen) {
  testkit::Notification entered, release;
  d.HandleWS("/events", [&](WsPeer&) {
    entered.Notify();
    release.WaitFor(std::chrono::seconds(10));
  });
  auto rp = std::make_shared<Recorder>();
  Recorder& r = *rp;
  auto s = DialWebSocket(url("/events"), r.handler());
  ASSERT_TRUE(entered.WaitFor());
  s->Close();
  ASSERT_TRUE(r.WaitClosed());
  release.Notify();
  d.Stop();
  EXPECT_THAT(r.Events(), ElementsAre("close"));
}

TEST_F(DialWebSocketTest, CloseSaysGoodbyeWithNormalClosure) {
  testkit::Notification done;
  uint16_t code = 0;
  d.HandleWS("/events", [&](WsPeer& p) {
    p.Send("hello");
    while (p.Read()) {
    }
    code = p.PeerCloseCode();
    done.Notify();
  });
  auto rp = std::make_shared<Recorder>();
  Recorder& r = *rp;
  auto s = DialWebSocket(url("/events"), r.handler());
  ASSERT_TRUE(r.WaitEvents(2));
  s->Close();
  ASSERT_TRUE(r.WaitClosed());
  ASSERT_TRUE(done.WaitFor());
  d.Stop();
  EXPECT_EQ(code, 1000);
  EXPECT_THAT(r.Events(), ElementsAre("open", "msg hello", "close"));
}

TEST_F(DialWebSocketTest, UnreachableAddressCloses) {
  auto rp = std::make_shared<Recorder>();
  Recorder& r = *rp;
  auto s = DialWebSocket("ws://127.0.0.1:1/events", r.handler());
  ASSERT_TRUE(r.WaitClosed());
  EXPECT_THAT(r.Events(), ElementsAre("close"));
}

// A daemon that sends a message beyond the cap cannot make the client hold
// it: the connection fails instead.
TEST_F(DialWebSocketTest, IncomingMessagesAreCapped) {
  d.HandleWS("/big", [&](WsPeer& p) {
    p.Send(std::string(1000, 'x'));
    p.Send(std::string(kMaxWsMessage + 1, 'y'));
    while (p.Read()) {
    }
  });
  auto rp = std::make_shared<Recorder>();
  Recorder& r = *rp;
  auto s = DialWebSocket(url("/big"), r.handler());
  ASSERT_TRUE(r.WaitClosed());
  std::vector<std::string> ev = r.Events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0], "open");
  EXPECT_EQ(ev[1].size(), 1004u);
  EXPECT_EQ(ev[2], "close");
}

}  // namespace
}  // namespace nadro::gateway
