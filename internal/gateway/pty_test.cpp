#include "internal/gateway/pty.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"
#include "testing/daemon/ws.h"
#include "testing/notification.h"

namespace nadro::gateway {
namespace {

using ::testing::ElementsAre;
using testkit::daemon::Daemon;
using testkit::daemon::PtyEndpoint;
using testkit::daemon::Reply;

class ClockScheduler final : public logic::Scheduler {
 public:
  explicit ClockScheduler(base::Clock& c) : c_(c) {}
  std::function<void()> Set(std::function<void()> fn, std::chrono::nanoseconds d) override {
    base::Timer t = c_.AfterFunc(d, std::move(fn));
    return [t] { t.Stop(); };
  }

 private:
  base::Clock& c_;
};

class PtyTest : public testkit::FakeClockTest {
 protected:
  PtyTest() { c.Addr = d.addr(); }
  std::shared_ptr<PTYConn> Dial(const std::string& mux, const std::string& pane, const std::string& host = "",
                                bool hide = false) {
    base::Result<std::shared_ptr<PTYConn>> p =
        DialPTY(c, base::Context::Background(), mux, "main", pane, 80, 24, hide, "", host, &sched);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Message());
    return p.ok() ? *p : nullptr;
  }
  std::string ReadN(PTYConn& p, size_t n, size_t buf = 4096) {
    std::string out;
    std::vector<char> b(buf);
    while (out.size() < n) {
      base::Result<size_t> r = p.Read(b.data(), b.size());
      if (!r.ok()) break;
      out.append(b.data(), *r);
    }
    return out;
  }
  Daemon d;
  PtyEndpoint pty{d};
  Client c;
  ClockScheduler sched{clock};
};

TEST_F(PtyTest, QueryFollowsPaneAndMultiplexerAndFirstFrameIsABareAck) {
  struct Case {
    std::string mux, pane, host;
    bool hide;
    std::string want;
  } cases[] = {
      {"herdr", "", "", true, "/v1/pty?hideSidebar=true&mux=herdr&muxSession=main"},
      {"herdr", "%3", "", true, "/v1/pty?cols=80&mux=herdr&muxSession=main&pane=%253&rows=24"},
      {"tmux:work", "%1", "box", false, "/v1/pty?cols=80&host=box&mux=tmux%3Awork&muxSession=main&pane=%251&rows=24"},
  };
  for (const Case& k : cases) {
    d.ClearRequests();
    auto p = Dial(k.mux, k.pane, k.host, k.hide);
    ASSERT_TRUE(p);
    auto reqs = d.Requests("/v1/pty");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, k.want);
    p->Close();
  }
  ASSERT_TRUE(pty.WaitReceived(3));
  EXPECT_THAT(pty.Received(), ElementsAre(R"({"type":"ack"})", R"({"type":"ack"})", R"({"type":"ack"})"));
  EXPECT_TRUE(pty.FirstFramesOK());

  // A routed host: no "host" in the query, and the route's address is used.
  Client unreachable;
  unreachable.Addr = "127.0.0.1:1";
  SetHostRoute("roamer", d.addr(), nullptr, nullptr);
  d.ClearRequests();
  base::Result<std::shared_ptr<PTYConn>> p =
      DialPTY(unreachable, base::Context::Background(), "tmux", "", "%9", 10, 5, false, "", "roamer", &sched);
  ClearHostRoute("roamer");
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_EQ(d.Requests("/v1/pty").at(0).target, "/v1/pty?cols=10&mux=tmux&pane=%259&rows=5");
}

TEST_F(PtyTest, RefusalGivesAStatusErrorWithTheBodyCut) {
  pty.Refuse(Reply::Text(401, std::string(10000, 'z')));
  base::Result<std::shared_ptr<PTYConn>> p =
      DialPTY(c, base::Context::Background(), "tmux", "", "", 0, 0, false, "", "", &sched);
  ASSERT_FALSE(p.ok());
  const StatusError* se = base::As<StatusError>(p.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Status, 401);
  EXPECT_EQ(se->Body, std::string(4096, 'z'));
}

TEST_F(PtyTest, ControlFramesAreByteExact) {
  auto p = Dial("herdr", "%1");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->Resize(900, 300).ok());
  ASSERT_TRUE(p->Resize(0, 0).ok());
  ASSERT_TRUE(p->Resize(120, 40).ok());
  base::Result<size_t> n = p->Write(std::string("l\xffs\n", 4));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 4u);
  ASSERT_TRUE(p->Scroll(true, 3).ok());
  ASSERT_TRUE(p->Scroll(false, 0).ok());
  ASSERT_TRUE(p->Select("%7").ok());
  ASSERT_TRUE(pty.WaitReceived(8));
  EXPECT_THAT(pty.Received(),
              ElementsAre(R"({"type":"ack"})", R"({"type":"resize","cols":500,"rows":200})", R"({"type":"resize"})",
                          R"({"type":"resize","cols":120,"rows":40})", R"({"type":"input","data":"l\ufffds\n"})",
                          R"({"type":"scroll","direction":"up","lines":3})", R"({"type":"scroll","direction":"down"})",
                          R"({"type":"select","pane":"%7"})"));
  // The daemon applied only the size within its bounds.
  EXPECT_EQ(pty.Size(), (std::pair<int64_t, int64_t>{120, 40}));
  EXPECT_TRUE(p->Close().ok());
  EXPECT_TRUE(p->Close().ok());
  EXPECT_FALSE(p->Resize(1, 1).ok());
}

TEST_F(PtyTest, TmuxSizeFramesGoToOnSizeAndOtherStreamsPassTextThrough) {
  auto p = Dial("tmux:srv", "%1");
  ASSERT_TRUE(p);
  std::vector<std::pair<int64_t, int64_t>> sizes;
  p->OnSize = [&](int64_t c, int64_t r) { sizes.emplace_back(c, r); };
  ASSERT_TRUE(pty.WaitOpenNow(1));
  pty.Send(R"({"type":"size","cols":120,"rows":40})", true);
  pty.Send(R"({"type":"size","cols":0,"rows":40})", true);
  pty.Send("garbage", true);
  pty.Send("", false);
  pty.Send("abc", false);
  EXPECT_EQ(ReadN(*p, 3), "abc");
  EXPECT_THAT(sizes, ElementsAre(std::pair<int64_t, int64_t>{120, 40}));
  p->Close();
  ASSERT_TRUE(pty.WaitOpenNow(0));

  auto h = Dial("herdr", "%1");
  ASSERT_TRUE(pty.WaitOpenNow(1));
  std::string frame = R"({"type":"size","cols":120,"rows":40})";
  pty.Send(frame, true);
  EXPECT_EQ(ReadN(*h, frame.size()), frame);
}

TEST_F(PtyTest, ReadsCountAsParsedWhenTheReaderComesBack) {
  auto p = Dial("tmux", "%1");
  ASSERT_TRUE(pty.WaitOpenNow(1));
  ASSERT_TRUE(pty.WaitReceived(1));
  pty.Send(std::string(25, 'x'), false);
  char buf[10];
  std::vector<size_t> got;
  for (int i = 0; i < 3; i++) got.push_back(*p->Read(buf, sizeof buf));
  EXPECT_THAT(got, ElementsAre(10u, 10u, 5u));
  // 20 bytes are parsed (the last 5 not yet): the trailing acknowledgement
  // 250 ms after the first parsed byte reports 20.
  EXPECT_EQ(clock.PendingTimers(), 1u);
  clock.Advance(std::chrono::milliseconds(249));
  EXPECT_EQ(pty.Received().size(), 1u);
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pty.WaitAck(20));
  EXPECT_EQ(pty.Received().back(), R"({"type":"ack","bytes":20})");
}

TEST_F(PtyTest, OutputPacedByAcknowledgementsFlowsInFull) {
  std::string out;
  for (int i = 0; i < 1 << 20; i++) out += static_cast<char>('a' + i % 26);
  pty.SetOutput(out, 16 * 1024, 128 * 1024);
  auto p = Dial("tmux", "%1");
  EXPECT_EQ(ReadN(*p, out.size(), 4096), out);
  // One acknowledgement per 64 KiB parsed, each a running total; the one
  // for the 15th block may still be on its way when the reader has
  // everything (the rest is acknowledged by the trailing timer).
  ASSERT_TRUE(pty.WaitAck(15 * 65536));
  std::vector<std::string> r = pty.Received();
  ASSERT_GE(r.size(), 16u);
  EXPECT_EQ(r[1], R"({"type":"ack","bytes":65536})");
  EXPECT_EQ(r[2], R"({"type":"ack","bytes":131072})");
}

TEST_F(PtyTest, TheCloseReasonIsKept) {
  auto p = Dial("tmux", "%1");
  ASSERT_TRUE(pty.WaitOpenNow(1));
  pty.CloseAll(4001, "pane gone");
  char buf[8];
  EXPECT_FALSE(p->Read(buf, sizeof buf).ok());
  EXPECT_EQ(p->Reason(), "pane gone");
}

TEST_F(PtyTest, CloseEndsABlockedRead) {
  auto p = Dial("tmux", "%1");
  testkit::Notification ended;
  std::thread reader([&] {
    char buf[8];
    (void)p->Read(buf, sizeof buf);
    ended.Notify();
  });
  ASSERT_TRUE(pty.WaitOpenNow(1));
  p->Close();
  EXPECT_TRUE(ended.WaitFor(std::chrono::seconds(10)));
  reader.join();
}

TEST_F(PtyTest, ConfigureHerdrSidebarPostsItsQuery) {
  d.Script("/v1/pty", Reply::Json(200, "{}"));
  ASSERT_TRUE(ConfigureHerdrSidebar(c, base::Context::Background(), "box", "s", true).ok());
  auto reqs = d.Requests("/v1/pty");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/pty?hideSidebar=true&host=box&mux=herdr&muxSession=s");
  d.Script("/v1/pty", Reply::Error(500, "no herdr"));
  base::Error e = ConfigureHerdrSidebar(c, base::Context::Background(), "", "", false);
  const StatusError* se = base::As<StatusError>(e);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Status, 500);
  EXPECT_EQ(se->Body, R"({"error":"no herdr"})");
}

}  // namespace
}  // namespace nadro::gateway
