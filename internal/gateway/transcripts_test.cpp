#include "internal/gateway/transcripts.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include "hook/transcript/messages.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"

namespace nadro::gateway {
namespace {

using testkit::daemon::Daemon;
using testkit::daemon::Reply;
using testkit::daemon::TranscriptsEndpoint;

std::string AgentRow(int i) {
  return fmt::format(R"({{"kind":"agent-text","id":"r{}","createdAt":1,"text":"row {}"}})", i, i);
}
std::string UserRow(const std::string& id, const std::string& text) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return fmt::format(R"({{"kind":"user-text","id":"{}","createdAt":{},"text":"{}"}})", id, now, text);
}

std::vector<std::string> IDs(const logic::TranscriptResult& r) {
  std::vector<std::string> out;
  for (const auto& m : *r.Messages) out.push_back(m->MessageID());
  return out;
}

// Subscribes and lets the test wait until the published state matches. The
// state is shared with the listener, which may still run once after the
// unsubscribe.
class Watcher {
 public:
  explicit Watcher(std::shared_ptr<TranscriptSession> h) : st_(std::make_shared<State>()) {
    auto st = st_;
    std::weak_ptr<TranscriptSession> weak = h;
    unsub_ = h->Subscribe([st, weak] {
      auto h = weak.lock();
      if (!h) return;
      // Listeners run outside the runtime's lock: reading here must not block.
      logic::TranscriptResult r = h->Snapshot();
      std::lock_guard lk(st->mu);
      st->last = r;
      st->cv.notify_all();
    });
  }
  ~Watcher() { unsub_(); }
  bool Wait(const std::function<bool(const logic::TranscriptResult&)>& pred) {
    std::unique_lock lk(st_->mu);
    return st_->cv.wait_for(lk, std::chrono::seconds(10), [&] { return pred(st_->last); });
  }
  std::function<void()> unsub_;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    logic::TranscriptResult last;
  };
  std::shared_ptr<State> st_;
};

class TranscriptRuntimeTest : public testkit::FakeClockTest {
 protected:
  TranscriptRuntimeTest() {
    Client c;
    c.Addr = d.addr();
    sessions = NewTranscriptSessions(c, nullptr, clock);
  }
  Daemon d;
  TranscriptsEndpoint tx{d};
  std::unique_ptr<TranscriptSessions> sessions;
};

TEST_F(TranscriptRuntimeTest, RunsLiveAgainstTheDaemon) {
  std::vector<std::string> rows;
  for (int i = 0; i < 250; i++) rows.push_back(AgentRow(i));
  tx.SetRows("s1", rows);
  auto h = sessions->For("tab", "", "tmux", "claude", "s1", "");
  Watcher w(h);

  // Snapshot: the newest 200 rows, more available.
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Status == "live" && r.Messages->size() == 200; }));
  auto reqs = d.Requests("/v2/transcripts");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("limit"), "200");
  EXPECT_EQ(reqs[0].Query("session"), "s1");
  EXPECT_EQ(reqs[0].Query("source"), "claude");
  EXPECT_TRUE(h->Snapshot().HasMore);

  // A patch appends.
  tx.Append("s1", AgentRow(250));
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Messages->size() == 201; }));
  EXPECT_EQ(IDs(h->Snapshot()).back(), "r250");

  // Older page.
  h->LoadOlder();
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Messages->size() == 251 && !r.LoadingOlder; }));
  EXPECT_FALSE(h->Snapshot().HasMore);
  EXPECT_EQ(IDs(h->Snapshot()).front(), "r0");

  // Rewind: cut at once, and the daemon's patch agrees.
  EXPECT_TRUE(h->RewindTo("r240"));
  EXPECT_EQ(h->Snapshot().Messages->size(), 240u);
  ASSERT_TRUE(tx.WaitReceived(2));
  EXPECT_EQ(tx.Received(), (std::vector<std::string>{R"({"type":"older","limit":75})",
                                                      R"({"type":"rewind","messageId":"r240"})"}));
  EXPECT_EQ(tx.Rows("s1").size(), 240u);

  // Echo confirmation: the daemon's row replaces the local echo.
  h->AppendEcho("hello there");
  auto r = h->Snapshot();
  ASSERT_EQ(r.Messages->size(), 241u);
  EXPECT_EQ(IDs(r).back(), "local-echo-1");
  tx.Append("s1", UserRow("u1", "hello there"));
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Messages->size() == 241 && IDs(r).back() == "u1"; }));

  // The daemon drops the socket: "connecting", then a reconnect after 500 ms
  // that asks for as many rows as the window holds.
  tx.CloseAll(1001, "restart");
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Status == "connecting"; }));
  AdvanceWhenArmed(1, std::chrono::milliseconds(500));
  ASSERT_TRUE(tx.WaitAccepted(2));
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Status == "live"; }));
  reqs = d.Requests("/v2/transcripts");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Query("limit"), "241");
  EXPECT_EQ(h->Snapshot().Messages->size(), 241u);

  // Resume: the first snapshot of the new connection is answered with
  // "reset" and the one after it is applied.
  h->Resume();
  ASSERT_TRUE(tx.WaitReceived(3));
  EXPECT_EQ(tx.Received().back(), R"({"type":"reset"})");
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Status == "live" && r.Messages->size() == 200; }));
}

TEST_F(TranscriptRuntimeTest, RefusedUpgradeShowsTheDaemonsReason) {
  tx.Refuse(Reply::Error(403, "transcript access denied"));
  auto h = sessions->For("tab", "", "", "claude", "s2", "");
  Watcher w(h);
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Status == "error" && r.Error == "transcript access denied"; }));
  // The reconnect after the close keeps the error until a snapshot comes.
  tx.Refuse(std::nullopt);
  AdvanceWhenArmed(1, std::chrono::milliseconds(500));
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Status == "live" && r.Error.empty(); }));
}

TEST_F(TranscriptRuntimeTest, HandlesAreSharedPerSessionUntilReleased) {
  auto a = sessions->For("tab", "h", "tmux", "claude", "s", "");
  EXPECT_EQ(sessions->For("tab", "h", "tmux", "claude", "s", ""), a);
  EXPECT_NE(sessions->For("tab", "h", "tmux", "claude", "s", "sub"), a);
  sessions->ReleaseTab("tab");
  EXPECT_NE(sessions->For("tab", "h", "tmux", "claude", "s", ""), a);
  // Without a source or session: a new handle each time, never dialled.
  auto e = sessions->For("tab", "h", "tmux", "", "s", "");
  EXPECT_NE(sessions->For("tab", "h", "tmux", "", "s", ""), e);
  {
    Watcher w(e);
    auto again = w.unsub_;
    again();
  }
  EXPECT_EQ(d.Requests("/v2/transcripts").size(), 0u);
}

TEST_F(TranscriptRuntimeTest, UnsupportedHostIsNeverDialled) {
  auto h = sessions->For("tab", "", "", "claude", "s3", "");
  h->SetHostCapabilities({"files.v1"}, true);
  Watcher w(h);
  EXPECT_EQ(h->Snapshot().Status, "error");
  EXPECT_TRUE(h->Snapshot().HookOutdated);
  h->SetHostCapabilities({}, false);  // a known answer is not forgotten
  EXPECT_TRUE(h->Snapshot().HookOutdated);
  h->SetHostCapabilities({"transcripts.v2"}, true);
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Status == "live"; }));
  EXPECT_EQ(d.Requests("/v2/transcripts").size(), 1u);
}

}  // namespace
}  // namespace nadro::gateway

namespace nadro::gateway {
namespace {

TEST_F(TranscriptRuntimeTest, ReconnectsWithGrowingDelaysWhileTheDaemonKeepsClosing) {
  tx.SetRows("s4", {AgentRow(1)});
  tx.CloseNext(2);
  auto h = sessions->For("tab", "", "", "claude", "s4", "");
  Watcher w(h);
  ASSERT_TRUE(tx.WaitAccepted(1));
  AdvanceWhenArmed(1, std::chrono::milliseconds(500));
  ASSERT_TRUE(tx.WaitAccepted(2));
  // The second close doubles the delay: nothing at 500 ms, a dial at 1 s.
  AdvanceWhenArmed(1, std::chrono::milliseconds(999));
  EXPECT_EQ(d.Requests("/v2/transcripts").size(), 2u);
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(w.Wait([](auto& r) { return r.Status == "live" && r.Messages->size() == 1; }));
  EXPECT_EQ(tx.Accepted(), 3);
}

}  // namespace
}  // namespace nadro::gateway
