// The landed transcript session fed by the daemon's frames (snapshot, then
// patches, then an older page): after each published result the chat's items
// show the change, and a result that changes nothing derives nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/logic/transcript_session.h"
#include "internal/screens/chat/chat.h"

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
std::string Shell(const std::string& id, const std::string& cmd) {
  return fmt::format(
      R"({{"kind":"user-text","id":"{}","createdAt":1,"text":"!{}","shell":{{"command":"{}","state":"completed"}}}})",
      id, cmd, cmd);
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

}  // namespace
}  // namespace nadro::chat
