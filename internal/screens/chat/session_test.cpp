// The landed transcript session fed by the daemon's frames (snapshot, then
// patches, then an older page), scripted and over the loopback test daemon's
// transcript socket: after each published result the chat's items show the
// change, and a result that changes nothing derives nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/gateway/transcripts.h"
#include "internal/logic/transcript_session.h"
#include "internal/screens/chat/chat.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"

namespace nadro::chat {
namespace {

struct ScriptedSocket : logic::TranscriptSocket {
  logic::TranscriptSocketHandlers h;
  std::vector<std::string> sent;
  bool open = true;
  void Close() override { open = false; }
  bool Open() override { return open; }
  void Send(std::string_view text) override { sent.emplace_back(text); }
};

std::string Agent(const std::string& id, const std::string& text) {
  return fmt::format(R"({{"kind":"agent-text","id":"{}","createdAt":1,"text":"{}"}})", id, text);
}
std::string Bash(const std::string& id, const std::string& state, int rev) {
  return fmt::format(
      R"({{"kind":"tool-call","id":"{}","createdAt":1,"tool":{{"toolUseId":"t{}","name":"Bash","input":{{"command":"make"}},"state":"{}","result":"{}","children":[],"rev":{}}}}})",
      id, id, state, state == "running" ? "" : "built", rev);
}
std::string Echo(const std::string& id, const std::string& text) {
  return fmt::format(R"({{"kind":"user-text","id":"{}","createdAt":1,"text":"{}","isLocalEcho":true}})", id, text);
}
std::string Shell(const std::string& id, const std::string& cmd, int64_t createdAt = 1) {
  return fmt::format(
      R"({{"kind":"user-text","id":"{}","createdAt":{},"text":"!{}","shell":{{"command":"{}","state":"completed"}}}})",
      id, createdAt, cmd, cmd);
}
std::string Upsert(int rev, const std::string& after, const std::string& row, const std::string& id) {
  return fmt::format(R"({{"type":"patch","rev":{},"upsert":[{{"after":{},"message":{},"etag":"e{}-{}"}}]}})", rev,
                     after, row, id, rev);
}

std::string Summary(Chat& c) {
  std::string out;
  for (const tui::ChatListItem& it : c.Items()) {
    out += it.MessageID();
    if (const auto* tc = it.ToolCall()) out += "(" + tc->Tool->State + ")";
    if (const auto* a = dynamic_cast<const hook::transcript::TranscriptAgentTextMessage*>(it.Row().get()))
      out += "=" + a->Text;
    out += " ";
  }
  return out;
}

TEST(ChatSession, SnapshotThenPatches) {
  base::FakeClock clock;
  std::shared_ptr<ScriptedSocket> sock;
  logic::TranscriptSessionDeps deps;
  deps.Dial = [&](const std::string&, logic::TranscriptSocketHandlers h) {
    sock = std::make_shared<ScriptedSocket>();
    sock->h = std::move(h);
    return sock;
  };
  deps.Clock = &clock;
  auto session = logic::TranscriptSession::New("s1", "claude", "tab", "ws://127.0.0.1:1/v2/transcripts", deps);
  session->SetSupport(logic::TranscriptSupported);

  Options o;
  int asked = 0;
  o.LoadOlder = [&] {
    ++asked;
    session->LoadOlder();
  };
  auto chat = Chat::New(o);
  auto unsubscribe = session->Subscribe([&] { chat->SetSnapshot(session->Snapshot()); });
  ASSERT_TRUE(sock);

  sock->h.OnMessage(fmt::format(
      R"({{"type":"snapshot","rev":1,"messages":[{},{}],"etags":["ea","eb"],"hasMore":true}})",
      Agent("a", "Hel"), Bash("b", "running", 1)));
  EXPECT_EQ(Summary(*chat), "a=Hel b(running) ");
  const int64_t afterSnapshot = chat->Rebuilds();

  // The call finishes in place: same length, new list.
  sock->h.OnMessage(Upsert(2, "\"a\"", Bash("b", "completed", 2), "b"));
  EXPECT_EQ(Summary(*chat), "a=Hel b(completed) ");
  // A reply grows.
  sock->h.OnMessage(Upsert(3, "\"b\"", Agent("c", "Hello"), "c"));
  sock->h.OnMessage(Upsert(4, "\"b\"", Agent("c", "Hello, world"), "c"));
  EXPECT_EQ(Summary(*chat), "a=Hel b(completed) c=Hello, world ");
  // An echo, then the daemon's confirmed shell row.
  sock->h.OnMessage(Upsert(5, "\"c\"", Echo("e", "!ls"), "e"));
  sock->h.OnMessage(Upsert(6, "\"e\"", Shell("s", "ls"), "s"));
  EXPECT_EQ(Summary(*chat), "a=Hel b(completed) c=Hello, world s ");
  const int64_t rebuilds = chat->Rebuilds();
  EXPECT_GT(rebuilds, afterSnapshot);

  // The same result again derives nothing.
  chat->SetSnapshot(session->Snapshot());
  chat->Items();
  EXPECT_EQ(chat->Rebuilds(), rebuilds);

  // 75 older rows.
  EXPECT_EQ(chat->LoadOlder(), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(chat->LoadOlder(), 0);  // still loading
  EXPECT_EQ(asked, 1);
  ASSERT_FALSE(sock->sent.empty());
  EXPECT_NE(sock->sent.back().find("\"older\""), std::string::npos);
  std::string older;
  for (int i = 0; i < 75; ++i) older += (i ? "," : "") + Agent("o" + std::to_string(i), "old");
  sock->h.OnMessage(R"({"type":"older","messages":[)" + older + R"(],"hasMore":false})");
  const auto& items = chat->Items();
  ASSERT_EQ(items.size(), 79u);
  EXPECT_EQ(items.front().MessageID(), "o0");
  EXPECT_FALSE(chat->HasMore);
  EXPECT_FALSE(chat->LoadingOlder);
  EXPECT_EQ(chat->LoadOlder(), 0);
  EXPECT_EQ(asked, 1);
  unsubscribe();
}

// Counts the session's published results and lets the test wait for one.
// The listener runs on the sessions' queue; the chat is fed on the test's
// thread from the handle's snapshot.
class Published {
 public:
  explicit Published(const std::shared_ptr<gateway::TranscriptSession>& h) : st_(std::make_shared<State>()) {
    auto st = st_;
    unsub_ = h->Subscribe([st] {
      std::lock_guard lk(st->mu);
      ++st->n;
      st->cv.notify_all();
    });
  }
  ~Published() { unsub_(); }
  int Count() {
    std::lock_guard lk(st_->mu);
    return st_->n;
  }
  // Waits (real time, as a guard against a hung test) for more than `seen`.
  bool After(int seen) {
    std::unique_lock lk(st_->mu);
    return st_->cv.wait_for(lk, std::chrono::seconds(10), [&] { return st_->n > seen; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int n = 0;
  };
  std::shared_ptr<State> st_;
  std::function<void()> unsub_;
};

class ChatOverDaemon : public testkit::FakeClockTest {
 protected:
  ChatOverDaemon() {
    gateway::Client c;
    c.Addr = d.addr();
    sessions = gateway::NewTranscriptSessions(c, nullptr, clock);
  }
  ~ChatOverDaemon() override { sessions->DisposeAll(); }

  // Waits until the published rows read `want`, feeding the chat each result.
  static bool FeedUntil(Chat& chat, gateway::TranscriptSession& h, Published& pub, const std::string& want) {
    return Until(pub, [&] {
      chat.SetSnapshot(h.Snapshot());
      return Summary(chat) == want;
    });
  }
  // Checks after each published result until the check holds.
  static bool Until(Published& pub, const std::function<bool()>& check) {
    for (;;) {
      const int seen = pub.Count();
      if (check()) return true;
      if (!pub.After(seen)) return false;
    }
  }

  testkit::daemon::Daemon d;
  testkit::daemon::TranscriptsEndpoint tx{d};
  std::unique_ptr<gateway::TranscriptSessions> sessions;
};

TEST_F(ChatOverDaemon, SnapshotPatchesAndOlderRows) {
  // 75 rows beyond the window of 200, then 198 rows, a reply and a call.
  std::vector<std::string> all;
  std::string older, window;
  for (int i = 0; i < 75; ++i) {
    all.push_back(Agent("p" + std::to_string(i), "old"));
    older += "p" + std::to_string(i) + "=old ";
  }
  for (int i = 0; i < 198; ++i) {
    all.push_back(Agent("q" + std::to_string(i), "mid"));
    window += "q" + std::to_string(i) + "=mid ";
  }
  all.push_back(Agent("a", "Hel"));
  all.push_back(Bash("b", "running", 1));
  tx.SetRows("s1", all);
  auto h = sessions->For("tab", "", "tmux", "claude", "s1", "");
  Published pub(h);

  Options o;
  o.LoadOlder = [&] { h->LoadOlder(); };
  auto chat = Chat::New(o);
  ASSERT_TRUE(FeedUntil(*chat, *h, pub, window + "a=Hel b(running) ")) << Summary(*chat);
  EXPECT_TRUE(chat->HasMore);

  // The daemon's shell row is written when the echo is sent (the fake
  // clock's wall time stands still).
  const int64_t sent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           clock.WallNow().time_since_epoch()).count();
  struct Step {
    std::string name, frame, want;
    std::string echo;  // sent by the user just before the frame
  } steps[] = {
      {"the call finishes in place", Upsert(100, "\"a\"", Bash("b", "completed", 2), "b"),
       "a=Hel b(completed) ", ""},
      {"a reply grows", Upsert(101, "\"b\"", Agent("c", "Hello"), "c"), "a=Hel b(completed) c=Hello ", ""},
      {"and grows again", Upsert(102, "\"b\"", Agent("c", "Hello, world"), "c"),
       "a=Hel b(completed) c=Hello, world ", ""},
      {"an echo confirmed by the daemon's shell row", Upsert(103, "\"c\"", Shell("s", "ls", sent), "s"),
       "a=Hel b(completed) c=Hello, world s ", "!ls"},
  };
  for (const Step& s : steps) {
    const int64_t before = chat->Rebuilds();
    if (!s.echo.empty()) h->AppendEcho(s.echo);
    tx.SendFrame("s1", s.frame);
    ASSERT_TRUE(FeedUntil(*chat, *h, pub, window + s.want)) << s.name << ": " << Summary(*chat);
    EXPECT_GT(chat->Rebuilds(), before) << s.name;
  }

  // Frames that bring no new rows derive nothing: the same patch again, then
  // a snapshot of the same rows (published as a new list of the same rows;
  // its new model name tells that it arrived).
  const int64_t rebuilds = chat->Rebuilds();
  tx.SendFrame("s1", steps[3].frame);
  std::string again = R"({"type":"snapshot","rev":200,"modelName":"m2","messages":[)", etags;
  for (size_t i = 75; i < all.size() - 1; ++i) {
    again += all[i] + ",";
    etags += "\"e" + std::to_string(i) + "\",";
  }
  again += Bash("b", "completed", 2) + "," + Agent("c", "Hello, world") + "," + Shell("s", "ls", sent) +
           R"(],"etags":[)" + etags + R"("eb","ec","es"],"hasMore":true})";
  tx.SendFrame("s1", again);
  ASSERT_TRUE(Until(pub, [&] { return h->Snapshot().ModelName == "m2"; }));
  chat->SetSnapshot(h->Snapshot());
  EXPECT_EQ(Summary(*chat), window + steps[3].want);
  EXPECT_EQ(chat->Rebuilds(), rebuilds);

  // 75 older rows, asked for by the chat.
  EXPECT_EQ(chat->LoadOlder(), 0);
  ASSERT_TRUE(FeedUntil(*chat, *h, pub, older + window + steps[3].want)) << Summary(*chat);
  EXPECT_FALSE(chat->LoadingOlder);
  EXPECT_FALSE(chat->HasMore);
}

}  // namespace
}  // namespace nadro::chat
