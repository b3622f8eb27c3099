/*
 * Drives a transcript session and the session cache with neither network nor real time. The
 * harness hands the code under test a dial function that records fake sockets, and a clock that
 * moves only when told to. A test pushes JSON frames through the handlers given to the dial
 * function, fires timers one at a time, then reads the published result and the frames recorded as
 * sent. Everything runs synchronously on the test's own thread, so an expectation can directly
 * follow the frame or timer that causes it. The session tests share a fixture that is already
 * subscribed; the cache tests build their own harness.
 */
#include "internal/logic/transcript_session.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "internal/logic/session_cache.h"

namespace nadro::logic {
namespace {

using namespace std::chrono_literals;

// Stands in for the daemon's end of the connection. Close() only records the call and does not
// report back through OnClose, so a reconnect that follows a Close() has to be scheduled by the
// session itself. Drop() plays the far end going away and leaves the closes count alone, so closes
// counts only what the session asked for.
struct FakeSocket : TranscriptSocket {
  std::string url;
  TranscriptSocketHandlers h;
  std::vector<std::string> sent;
  // Open from the start, so a session can send as soon as the dial returns; a test has to call
  // Drop() to get a socket that refuses frames.
  bool open = true;
  int closes = 0;
  void Close() override {
    open = false;
    ++closes;
  }
  bool Open() override { return open; }
  // Records even when the socket is closed, so a frame sent at the wrong moment shows up in the
  // comparison with sent instead of vanishing.
  void Send(std::string_view text) override { sent.emplace_back(text); }
  // Works on a closed or replaced socket too, which lets a test deliver a late frame from an old
  // connection.
  void Frame(const std::string& text) { h.OnMessage(text); }
  // The flag is cleared before the callback so that a handler asking Open() already sees the
  // socket as closed.
  void Drop() {
    open = false;
    h.OnClose();
  }
};

// Socket, timers and clock the test drives by hand.
struct Harness {
  // Shared ownership keeps a socket alive after the session has let go of it, and references taken
  // from Last() stay valid when later dials grow the vector.
  std::vector<std::shared_ptr<FakeSocket>> sockets;
  base::FakeClock clock;  // wall clock: Unix 1700000000000 ms

  // The dial function captures this and the clock is passed by address, so the harness must stay
  // where it is and outlive the sessions made with these deps. Dialling only stores the handlers
  // and calls none of them, as TranscriptSessionDeps::Dial demands.
  TranscriptSessionDeps Deps() {
    TranscriptSessionDeps d;
    d.Dial = [this](const std::string& url, TranscriptSocketHandlers h) {
      auto s = std::make_shared<FakeSocket>();
      s->url = url;
      s->h = std::move(h);
      sockets.push_back(s);
      return s;
    };
    d.Clock = &clock;
    return d;
  }
  // Runs the next timer due; returns how far time moved to it.
  std::chrono::milliseconds FireNext() {
    const base::Clock::time_point before = clock.Now();
    // A non-fatal failure, because the function has to return a value and the fatal gtest
    // assertions need a void function.
    if (!clock.AdvanceToNext()) ADD_FAILURE() << "no live timer";
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - before);
  }
  // Wall-clock milliseconds since the Unix epoch.
  int64_t NowMs() const {
    // Reads the wall clock, which dates rows and echoes; FireNext() measures on the other clock,
    // so the two can be moved apart.
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.WallNow().time_since_epoch()).count();
  }
  // Moves the wall clock only (no timer runs).
  void AddWallMs(int64_t ms) { clock.SetWall(clock.WallNow() + std::chrono::milliseconds(ms)); }
  // Needs at least one dial to have happened, since back() on an empty vector is undefined.
  FakeSocket& Last() { return *sockets.back(); }
};

// The id and text are pasted in unescaped, so they must not contain quotes or backslashes. The
// doubled braces are fmt's escape for single ones.
std::string UserRow(const std::string& id, const std::string& text, int64_t createdAt) {
  return fmt::format(R"({{"kind":"user-text","id":"{}","createdAt":{},"text":"{}"}})", id,
                     createdAt, text);
}
// The creation time is fixed, so equal arguments give byte-identical rows, which the identity
// checks build on.
std::string AgentRow(const std::string& id, const std::string& text) {
  return fmt::format(R"({{"kind":"agent-text","id":"{}","createdAt":1,"text":"{}"}})", id, text);
}
// The extra text goes in after the messages array and so must begin with a comma: no rows and an
// extra of ,"hasMore":true give {"type":"snapshot","messages":[],"hasMore":true}.
std::string Snapshot(const std::vector<std::string>& rows, const std::string& extra = "") {
  std::string s = R"({"type":"snapshot","messages":[)";
  for (size_t i = 0; i < rows.size(); ++i) s += (i ? "," : "") + rows[i];
  return s + "]" + extra + "}";
}
std::vector<std::string> IDs(const TranscriptResult& r) {
  std::vector<std::string> out;
  for (auto& m : *r.Messages) out.push_back(m->MessageID());
  return out;
}

// Starts each test with one subscribed session and one dialled socket, still waiting for its first
// snapshot. The harness is declared before the session, so it is destroyed after it and the clock
// outlives the session's timers.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = TranscriptSession::New("sess", "claude", "tab1", "ws://h/v2/transcripts?x=1", h.Deps());
    unsub = s->Subscribe([this] { ++notified; });
  }
  Harness h;
  std::shared_ptr<TranscriptSession> s;
  std::function<void()> unsub;
  // Counts listener calls since the subscription; tests compare it with an earlier reading because
  // earlier publications are included.
  int notified = 0;
};

TEST_F(SessionTest, ConnectsWithWindowLimit) {
  ASSERT_EQ(h.sockets.size(), 1u);
  EXPECT_EQ(h.Last().url, "ws://h/v2/transcripts?x=1&limit=200");
  EXPECT_EQ(s->Snapshot().Status, "connecting");
  // The limit is worked out afresh at each dial from the rows then held, and kept between 200 and
  // 2000: 150 rows ask for 200, 900 for 900, and 5000 for 2000. It bounds only the request, since
  // the window still holds all 5000 rows.
  for (auto [rows, limit] : {std::pair{150, 200}, {900, 900}, {5000, 2000}}) {
    std::vector<std::string> r;
    for (int i = 0; i < rows; ++i) r.push_back(AgentRow(fmt::format("a{}", i), "x"));
    h.Last().Frame(Snapshot(r));
    ASSERT_EQ(s->Snapshot().Messages->size(), static_cast<size_t>(rows));
    h.Last().Drop();
    h.FireNext();
    EXPECT_EQ(h.Last().url, fmt::format("ws://h/v2/transcripts?x=1&limit={}", limit));
  }
}

TEST_F(SessionTest, SnapshotPatchAndIdentity) {
  auto& ws = h.Last();
  ws.Frame(R"({"type":"patch","upsert":[{"message":)" + AgentRow("x", "early") + "}]}");
  EXPECT_TRUE(s->Snapshot().Messages->empty());  // before the first snapshot: ignored
  ws.Frame(Snapshot({AgentRow("a", "1"), AgentRow("b", "2"), AgentRow("c", "3")},
                    R"(,"modelName":"m1","hasMore":true)"));
  // This copy is held on purpose: later frames must publish new lists and leave this one as it is.
  auto r1 = s->Snapshot();
  EXPECT_EQ(IDs(r1), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(r1.Status, "live");
  EXPECT_EQ(r1.ModelName, "m1");
  EXPECT_TRUE(r1.HasMore);

  // A byte-identical snapshot keeps every row's identity.
  ws.Frame(Snapshot({AgentRow("a", "1"), AgentRow("b", "2"), AgentRow("c", "3")}));
  auto r2 = s->Snapshot();
  // Compares pointers and not contents, so a row decoded again into an equal object would fail.
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*r1.Messages)[i], (*r2.Messages)[i]);
  // A snapshot replaces the model name and the has-more flag as well, so leaving them out clears
  // them.
  EXPECT_EQ(r2.ModelName, "");
  EXPECT_FALSE(r2.HasMore);
  EXPECT_EQ(IDs(r1), (std::vector<std::string>{"a", "b", "c"}));  // old result unchanged

  struct Case {
    const char* name;
    std::string frame;
    std::vector<std::string> ids;
    bool publishes;
  };
  // The cases run in order on one session, each starting from the rows the previous one left. They
  // fix the placing rules: a new row without "after" goes first, a new row after an unknown id
  // goes last, and a held row moves only when "after" names a known row. A patch publishes once
  // however many rows it changes, and not at all when nothing differs.
  const Case cases[] = {
      {"insert first", R"({"type":"patch","upsert":[{"message":)" + AgentRow("d", "4") + "}]}",
       {"d", "a", "b", "c"}, true},
      {"append after unknown", R"({"type":"patch","upsert":[{"after":"zz","message":)" +
                                   AgentRow("e", "5") + "}]}",
       {"d", "a", "b", "c", "e"}, true},
      {"in place", R"({"type":"patch","upsert":[{"after":"a","message":)" + AgentRow("b", "2x") + "}]}",
       {"d", "a", "b", "c", "e"}, true},
      {"held row, unknown after: stays", R"({"type":"patch","upsert":[{"after":"zz","message":)" +
                                             AgentRow("a", "1y") + "}]}",
       {"d", "a", "b", "c", "e"}, true},
      {"move", R"({"type":"patch","upsert":[{"after":"c","message":)" + AgentRow("d", "4") + "}]}",
       {"a", "b", "c", "d", "e"}, true},
      {"identical in place, unknown removes, same model",
       R"({"type":"patch","remove":["nope"],"upsert":[{"after":"c","message":)" + AgentRow("d", "4") + "}]}",
       {"a", "b", "c", "d", "e"}, false},
      {"remove", R"({"type":"patch","remove":["b","e"]})", {"a", "c", "d"}, true},
      {"status only", R"({"type":"patch","status":"thinking"})", {"a", "c", "d"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int before = notified;
    auto prev = s->Snapshot();
    ws.Frame(c.frame);
    EXPECT_EQ(IDs(s->Snapshot()), c.ids);
    EXPECT_EQ(notified - before, c.publishes ? 1 : 0);
    // Rows not touched keep their identity.
    int compared = 0;
    for (auto& m : *s->Snapshot().Messages) {
      // Row c is the probe because no case upserts or removes it; it serves only as an anchor for
      // others, so its pointer must survive each patch.
      if (m->MessageID() != "c") continue;
      for (auto& p : *prev.Messages) {
        if (p->MessageID() == "c") {
          compared++;
          EXPECT_EQ(p, m);
        }
      }
    }
    // Without this count the pointer check above could pass by never running, for instance if c
    // had vanished.
    EXPECT_EQ(compared, 1) << "row c is in both snapshots";
  }
  EXPECT_EQ(s->Snapshot().Status, "thinking");
}

TEST_F(SessionTest, ErrorsAndStatus) {
  auto& ws = h.Last();
  ws.Frame(R"({"type":"error"})");  // applied before a snapshot
  EXPECT_EQ(s->Snapshot().Status, "error");
  EXPECT_EQ(s->Snapshot().Error, "Transcript stream failed");
  // An error status without a text keeps the earlier text; the next snapshot, which has no status,
  // returns to live and clears it.
  ws.Frame(Snapshot({}, R"(,"status":"error")"));
  EXPECT_EQ(s->Snapshot().Error, "Transcript stream failed");  // kept
  ws.Frame(Snapshot({}));
  EXPECT_EQ(s->Snapshot().Status, "live");
  EXPECT_EQ(s->Snapshot().Error, "");
  ws.Frame(R"({"type":"error","error":"boom"})");
  EXPECT_EQ(s->Snapshot().Error, "boom");
  ws.Frame("not json");  // ignored
  EXPECT_EQ(s->Snapshot().Error, "boom");
}

TEST_F(SessionTest, BackOffAndRejection) {
  std::vector<std::chrono::milliseconds> delays;
  // No frame arrives between the drops, so the delay keeps doubling from 500 ms. After 8000 the
  // next step would be 16000, which is held at 10000. A successful dial alone does not reset it.
  for (int i = 0; i < 7; ++i) {
    h.Last().Drop();
    EXPECT_EQ(s->Snapshot().Status, "connecting");
    delays.push_back(h.FireNext());
  }
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms, 8000ms,
                                                             10000ms, 10000ms}));
  // Any frame, even one that does not parse, resets the delay.
  h.Last().Frame("garbage");
  h.Last().Drop();
  EXPECT_EQ(h.FireNext(), 500ms);

  // A rejection publishes the reason; the status stays "error" across the
  // reconnect until a snapshot arrives.
  auto& ws = h.Last();
  // The rejection only publishes the reason; it is the close that follows which starts the retry
  // timer.
  ws.h.OnRejected("403 forbidden");
  EXPECT_EQ(s->Snapshot().Status, "error");
  EXPECT_EQ(s->Snapshot().Error, "403 forbidden");
  ws.Drop();
  EXPECT_EQ(s->Snapshot().Status, "error");
  h.FireNext();
  EXPECT_EQ(s->Snapshot().Status, "error");
  h.Last().Frame(Snapshot({}));
  EXPECT_EQ(s->Snapshot().Status, "live");

  // Callbacks of an old socket are ignored.
  auto old = h.sockets[h.sockets.size() - 1];
  old->Drop();
  h.FireNext();
  size_t n = h.sockets.size();
  // The new socket is already in place, so a second close from the old one must not dial again and
  // its row must not enter the window.
  old->h.OnClose();
  old->Frame(Snapshot({AgentRow("zz", "old")}));
  EXPECT_EQ(h.sockets.size(), n);
  EXPECT_TRUE(s->Snapshot().Messages->empty());
}

TEST_F(SessionTest, OlderRowsAndRewind) {
  auto& ws = h.Last();
  s->LoadOlder();  // before the first snapshot: nothing
  EXPECT_TRUE(ws.sent.empty());
  ws.Frame(Snapshot({AgentRow("c", "3"), AgentRow("d", "4")}, R"(,"hasMore":true)"));
  s->LoadOlder();
  // The first request is still unanswered, so this call sends nothing and only one frame is
  // recorded.
  s->LoadOlder();
  EXPECT_EQ(ws.sent, (std::vector<std::string>{R"({"type":"older","limit":75})"}));
  EXPECT_TRUE(s->Snapshot().LoadingOlder);
  ws.Frame(R"({"type":"older","messages":[)" + AgentRow("a", "1") + "," + AgentRow("b", "2") + "," +
           AgentRow("c", "3") + "]}");
  // The page overlaps the window at c, which is kept once while a and b go in front. The page
  // carries no has-more flag, so paging ends here.
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(s->Snapshot().HasMore);
  EXPECT_FALSE(s->Snapshot().LoadingOlder);
  s->LoadOlder();  // HasMore clear
  EXPECT_EQ(ws.sent.size(), 1u);

  // Rewinding removes the named row and everything after it, so c and d both go.
  EXPECT_TRUE(s->RewindTo("c"));
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"a", "b"}));
  // An id outside the window is still sent to the daemon and reported as accepted.
  EXPECT_TRUE(s->RewindTo("nope"));
  EXPECT_EQ(ws.sent.back(), R"({"type":"rewind","messageId":"nope"})");
  EXPECT_EQ(ws.sent.size(), 3u);

  // Without an open socket the frame waits for the next dial.
  ws.Drop();
  EXPECT_TRUE(s->RewindTo("b"));
  h.FireNext();
  EXPECT_EQ(h.Last().sent, (std::vector<std::string>{R"({"type":"rewind","messageId":"b"})"}));

  s->Reset();
  // Once reset, the session refuses a rewind and shows live although it has no connection.
  EXPECT_FALSE(s->RewindTo("a"));
  EXPECT_EQ(s->Snapshot().Status, "live");
}

TEST_F(SessionTest, MutedSessionParksAsLive) {
  h.Last().Frame(Snapshot({AgentRow("a", "1")}));
  s->Reset();
  size_t dials = h.sockets.size();
  unsub();
  EXPECT_EQ(s->Snapshot().Status, "live");
  EXPECT_TRUE(s->Snapshot().Messages->empty());
  unsub = s->Subscribe([] {});
  EXPECT_EQ(h.sockets.size(), dials);  // stays shut until Resume
  s->Resume();
  EXPECT_EQ(h.sockets.size(), dials + 1);
  EXPECT_EQ(s->Snapshot().Status, "connecting");
}

TEST_F(SessionTest, ResetHandshake) {
  s->Reset();
  EXPECT_EQ(h.Last().closes, 1);
  EXPECT_TRUE(s->Snapshot().Messages->empty());
  s->Resume();
  auto& ws = h.Last();
  ASSERT_EQ(h.sockets.size(), 2u);
  // The first snapshot after Resume() still describes the transcript from before the reset, so it
  // is answered with a reset frame instead of being shown; the next snapshot is the one displayed.
  ws.Frame(Snapshot({AgentRow("old", "x")}));
  EXPECT_TRUE(s->Snapshot().Messages->empty());  // dropped
  EXPECT_EQ(ws.sent, (std::vector<std::string>{R"({"type":"reset"})"}));
  ws.Frame(Snapshot({AgentRow("new", "y")}));
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"new"}));
  EXPECT_EQ(ws.sent.size(), 1u);

  // Reset unanswered within 10 s: the watch closes the socket and reconnects.
  s->Resume();
  auto& ws2 = h.Last();
  ws2.Frame(Snapshot({}));
  EXPECT_EQ(h.FireNext(), 10000ms);  // the reset watch
  // The fake's Close() reports nothing, so the 500 ms reconnect below comes from the watch and not
  // from a close callback.
  EXPECT_EQ(ws2.closes, 1);
  EXPECT_EQ(h.FireNext(), 500ms);  // the reconnect
  auto& ws3 = h.Last();
  ws3.Frame(Snapshot({AgentRow("z", "1")}));
  // The unanswered reset survives the reconnect: the new socket's first snapshot is dropped as
  // well and the frame is sent again.
  EXPECT_EQ(ws3.sent, (std::vector<std::string>{R"({"type":"reset"})"}));
  EXPECT_TRUE(s->Snapshot().Messages->empty());
}

TEST_F(SessionTest, SupportAndParking) {
  auto p = TranscriptSession::New("s", "src", "t", "ws://x?a", h.Deps());
  p->SetSupport(TranscriptSupportUnknown);
  int n = 0;
  auto u = p->Subscribe([&] { ++n; });
  size_t dials = h.sockets.size();
  EXPECT_EQ(h.sockets.size(), dials);  // waiting for support
  p->SetSupport(TranscriptUnsupported);
  EXPECT_EQ(p->Snapshot().Status, "error");
  EXPECT_TRUE(p->Snapshot().HookOutdated);
  // Once the answer is definite, going back to unknown changes nothing, so the error stays on
  // show.
  p->SetSupport(TranscriptSupportUnknown);  // ignored
  EXPECT_EQ(h.sockets.size(), dials);
  u();  // last unsubscribe keeps the error
  EXPECT_EQ(p->Snapshot().Status, "error");
  EXPECT_TRUE(p->Idle());
  u = p->Subscribe([&] { ++n; });
  p->SetSupport(TranscriptSupported);
  EXPECT_EQ(h.sockets.size(), dials + 1);
  EXPECT_FALSE(p->Snapshot().HookOutdated);
  // An unknown capability list wins over its contents, while a known list without the entry means
  // unsupported.
  EXPECT_EQ(TranscriptSupportFor({"transcripts.v2"}, false), TranscriptSupportUnknown);
  EXPECT_EQ(TranscriptSupportFor({"a", "transcripts.v2"}, true), TranscriptSupported);
  EXPECT_EQ(TranscriptSupportFor({}, true), TranscriptUnsupported);

  // Parking closes the socket and takes the size estimate once.
  h.Last().Frame(Snapshot({AgentRow("a", "1")}));
  int idled = 0;
  p->SetOnIdle([&] { ++idled; });
  u();
  u();
  EXPECT_EQ(idled, 1);
  EXPECT_EQ(h.Last().closes, 1);
  // The estimate is two bytes per character of the rows as a JSON array: the row has 55
  // characters, the brackets make 57, and the result is 114.
  EXPECT_EQ(p->CachedBytes(), 2 * static_cast<int64_t>(std::string("[" + AgentRow("a", "1") + "]").size()));
  p->Dispose();
  EXPECT_EQ(p->CachedBytes(), 0);
}

// Local echoes.
TEST_F(SessionTest, EchoesConfirmedByDaemonRows) {
  auto& ws = h.Last();
  ws.Frame(Snapshot({}));
  s->AppendEcho("hello  world");
  s->AppendEcho("hello world");
  auto r = s->Snapshot();
  ASSERT_EQ(IDs(r), (std::vector<std::string>{"local-echo-1", "local-echo-2"}));
  auto* e = dynamic_cast<const hook::transcript::TranscriptUserTextMessage*>((*r.Messages)[0].get());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Text, "hello  world");  // as typed
  EXPECT_TRUE(e->IsLocalEcho);

  // One daemon row removes the newest echo.
  ws.Frame(R"({"type":"patch","upsert":[{"after":null,"message":)" + UserRow("u1", "hello world", h.NowMs()) + "}]}");
  // Remaining echoes are listed after the daemon's rows.
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"u1", "local-echo-1"}));
  // A snapshot re-sending that row removes nothing more.
  ws.Frame(Snapshot({UserRow("u1", "hello world", h.NowMs())}));
  // A row can confirm only one echo, so u1, which already removed local-echo-2, leaves the older
  // one in place.
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"u1", "local-echo-1"}));
  // A second row takes the older echo.
  ws.Frame(R"({"type":"patch","upsert":[{"after":"u1","message":)" + UserRow("u2", "hello world", h.NowMs() + 1) + "}]}");
  // The older echo was typed with two spaces and the row has one, so matching ignores the
  // difference in spacing.
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"u1", "u2"}));

  // A text already shown by a recent daemon row adds no echo.
  int before = notified;
  s->AppendEcho("hello world");
  EXPECT_EQ(notified, before);
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"u1", "u2"}));

  // An old row with the same text does not confirm a new echo.
  h.AddWallMs(60000);
  s->AppendEcho("hello world");
  // The rows are now about 60 s old, beyond the 15 s window, so they no longer suppress the echo.
  // The number is 3 because the suppressed prompt above used none up.
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"u1", "u2", "local-echo-3"}));
  ws.Frame(Snapshot({UserRow("u1", "hello world", h.NowMs() - 60000), UserRow("u2", "hello world", h.NowMs() - 59999)}));
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"u1", "u2", "local-echo-3"}));

  // A snapshot more than 15 s later drops the echo.
  h.AddWallMs(15001);
  // No timer removes the echo; it is 15001 ms old against a limit of 15000 when this snapshot
  // triggers the check.
  ws.Frame(Snapshot({}));
  EXPECT_TRUE(s->Snapshot().Messages->empty());

  // After Resume no echo is pending, and the count continues.
  s->AppendEcho("x");
  s->Resume();
  EXPECT_TRUE(s->Snapshot().Messages->empty());
  s->AppendEcho("y");
  // The discarded "x" took number 4, so ids are not reused after Resume().
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"local-echo-5"}));
}

TEST_F(SessionTest, EchoRowWithoutTimeAndSweep) {
  auto& ws = h.Last();
  ws.Frame(Snapshot({}));
  s->AppendEcho("a");
  // No creation time: reconciled as if made now.
  ws.Frame(R"({"type":"patch","upsert":[{"message":)" + UserRow("u0", "a", 0) + "}]}");
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"u0"}));
  // The sweep never matches a row without a time.
  s->AppendEcho("b");
  ws.Frame(R"({"type":"patch","upsert":[{"message":)" + AgentRow("x", "b") + "}]}");
  EXPECT_EQ(IDs(s->Snapshot()), (std::vector<std::string>{"x", "u0", "local-echo-2"}));
}

TEST_F(SessionTest, SubagentsPublishOnlyDisplayedChanges) {
  auto& ws = h.Last();
  const std::string running =
      R"({"agentId":"g1","name":"scout","status":"running","updatedAt":"2024-01-01T00:00:0%dZ"})";
  // Fills the template by hand. The second must be a single digit, as the template already
  // supplies the leading zero, and the 7 is the length of "running".
  auto sub = [&](int sec, const char* status) {
    std::string r = running;
    r.replace(r.find("%d"), 2, std::to_string(sec));
    r.replace(r.find("running"), 7, status);
    return r;
  };
  ws.Frame(Snapshot({}, ",\"subagents\":[" + sub(1, "running") + "]"));
  auto r1 = s->Snapshot();
  ASSERT_EQ(r1.Subagents->size(), 1u);
  EXPECT_EQ((*r1.Subagents)[0].Name, "scout");
  // A heartbeat of an active sub-agent publishes nothing.
  int before = notified;
  ws.Frame(R"({"type":"patch","subagents":[)" + sub(2, "running") + "]}");
  EXPECT_EQ(notified, before);
  // The same list object is kept, not merely an equal one, so a reader can compare pointers to see
  // that nothing changed.
  EXPECT_EQ(s->Snapshot().Subagents, r1.Subagents);
  // A finished one compares its update time too.
  ws.Frame(R"({"type":"patch","subagents":[)" + sub(3, "completed") + "]}");
  EXPECT_EQ(notified, before + 1);
  ws.Frame(R"({"type":"patch","subagents":[)" + sub(4, "completed") + "]}");
  EXPECT_EQ(notified, before + 2);
  // A snapshot without the list clears it.
  ws.Frame(Snapshot({}));
  EXPECT_TRUE(s->Snapshot().Subagents->empty());
}

TEST(DecodeTranscriptMessage, ToolValuesKeepWireOrder) {
  // The keys are deliberately out of alphabetical order at both levels, so a decoder that sorted
  // them would put alpha before zeta and fail.
  const std::string raw =
      R"({"kind":"tool-call","id":"t1","createdAt":1,"tool":{"toolUseId":"u","name":"Edit",)"
      R"("input":{"zeta":1,"alpha":{"y":2,"b":3}},"state":"completed","result":null,)"
      R"("children":[{"kind":"tool-call","id":"c1","createdAt":2,"tool":{"toolUseId":"v","name":"Read",)"
      R"("input":{"z":1,"a":2},"state":"running","children":[],"rev":0}}],"rev":1}})";
  auto row = DecodeTranscriptMessage(raw);
  ASSERT_TRUE(row.ok()) << row.error().Message();
  auto* call = dynamic_cast<hook::transcript::TranscriptToolCallMessage*>(row->get());
  ASSERT_TRUE(call && call->Tool);
  auto input = hook::transcript::jsonx::Stringify(call->Tool->Input);
  ASSERT_TRUE(input.ok());
  EXPECT_EQ(*input, R"({"zeta":1,"alpha":{"y":2,"b":3}})");
  EXPECT_TRUE(hook::transcript::IsNullMarker(call->Tool->Result));  // null stays the marker
  EXPECT_TRUE(call->Tool->ResultMeta.is_null());                    // absent stays absent
  ASSERT_EQ(call->Tool->Children.size(), 1u);
  auto* child = dynamic_cast<hook::transcript::TranscriptToolCallMessage*>(call->Tool->Children[0].get());
  ASSERT_TRUE(child && child->Tool);
  EXPECT_EQ(*hook::transcript::jsonx::Stringify(child->Tool->Input), R"({"z":1,"a":2})");
  EXPECT_FALSE(DecodeTranscriptMessage(R"({"kind":"nope","id":"x"})").ok());
}

// The session cache.
TEST(SessionCache, LookupKeysAndPruning) {
  Harness h;
  TranscriptSessionCache c(h.Deps());
  std::vector<std::shared_ptr<TranscriptSession>> evicted;
  c.OnEvict = [&](const std::shared_ptr<TranscriptSession>& s) { evicted.push_back(s); };
  auto a = c.For("t", "h", "m", "s1", "src", "ag", "ws://x?a");
  // The address is not part of the key: a hit returns the existing session whatever address is
  // passed.
  EXPECT_EQ(c.For("t", "h", "m", "s1", "src", "ag", "other"), a);
  EXPECT_NE(c.For("t", "h", "m", "s1", "src", "ag2", "ws://x?a"), a);
  EXPECT_NE(c.For("t2", "h", "m", "s1", "src", "ag", "ws://x?a"), a);
  // Joined with a bare comma, both pairs would read m,"]s1, so the key has to keep the boundaries
  // between its parts.
  EXPECT_NE(c.For("t", "h", "m,\"]", "s1", "src", "ag", "ws://x?a"),
            c.For("t", "h", "m", "\"]s1", "src", "ag", "ws://x?a"));
  // Without a session id: never cached.
  EXPECT_NE(c.For("t", "h", "m", "", "src", "ag", "x"), c.For("t", "h", "m", "", "src", "ag", "x"));
  EXPECT_TRUE(evicted.empty());
  c.DisposeAll();
  // The five are a, its two variants and the pair with awkward ids; the sessions without an id
  // were never stored and are not reported.
  EXPECT_EQ(evicted.size(), 5u);
  EXPECT_EQ(c.Len(), 0u);

  // 24 idle sessions of one tab: the 25th drops the least recently used.
  evicted.clear();
  auto busy = c.For("A", "h", "m", "busy", "src", "", "");
  auto u = busy->Subscribe([] {});
  std::vector<std::shared_ptr<TranscriptSession>> tab;
  for (int i = 0; i < 24; ++i) tab.push_back(c.For("A", "h", "m", fmt::format("s{}", i), "src", "", ""));
  auto other = c.For("B", "h", "m", "s0", "src", "", "");
  EXPECT_TRUE(evicted.empty());
  // Leaves s1 as the least recently used, which is why tab[1] is the one dropped below.
  c.For("A", "h", "m", "s0", "src", "", "");  // a hit makes s0 the most recent
  c.For("A", "h", "m", "s24", "src", "", "");
  ASSERT_EQ(evicted.size(), 1u);
  EXPECT_EQ(evicted[0], tab[1]);
  // The busy session, 24 idle ones in tab A and the one in tab B. Neither the busy session nor the
  // other tab counts towards the limit of 24.
  EXPECT_EQ(c.Len(), 26u);
  c.ReleaseTab("A");  // busy sessions too
  EXPECT_EQ(c.Len(), 1u);
  // The one dropped earlier plus the 25 that tab A still held.
  EXPECT_EQ(evicted.size(), 26u);
  EXPECT_EQ(busy->Snapshot().Status, "connecting");
}

TEST(SessionCache, ByteBudgetAcrossTabs) {
  Harness h;
  TranscriptSessionCache c(h.Deps());
  int evictions = 0;
  c.OnEvict = [&](const std::shared_ptr<TranscriptSession>&) { ++evictions; };
  // Three sessions of ~12 MiB each (parked with a large window).
  std::string big(6 << 20, 'x');
  std::vector<std::shared_ptr<TranscriptSession>> ss;
  for (int i = 0; i < 3; ++i) {
    // Each session gets its own tab, so the limit per tab plays no part and only the shared byte
    // budget can evict.
    auto s = c.For(fmt::format("tab{}", i), "h", "m", "s", "src", "", "ws://x?a");
    auto u = s->Subscribe([] {});
    h.Last().Frame(Snapshot({AgentRow("a", big)}));
    u();  // parks: estimate about 12 MiB; pruning runs
    ss.push_back(s);
  }
  // Two sessions, about 24 MiB, fit; the third brings the overrun, and dropping one is enough to
  // return to about 24 MiB.
  EXPECT_EQ(evictions, 1);  // 36 MiB > 32 MiB: the least recently used goes
  EXPECT_EQ(c.Len(), 2u);
  EXPECT_EQ(ss[0]->CachedBytes(), 0);  // disposed
  // Strictly greater, because the estimate covers the JSON around the text as well as the 6 MiB of
  // text counted twice.
  EXPECT_GT(ss[2]->CachedBytes(), 12 << 20);
}

}  // namespace
}  // namespace nadro::logic
