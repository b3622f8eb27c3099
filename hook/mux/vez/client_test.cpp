#include "hook/mux/vez/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "base/os/exec.h"
#include "hook/mux/mux.h"
#include "testing/eventually.h"
#include "testing/fakemux/program.h"
#include "testing/temp_dir.h"

namespace hook::mux::vez {
namespace {

namespace json = base::json;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string kS1 = "session:11111111-1111-1111-1111-111111111111";
const std::string kB1 = "block:aaaaaaaa-0000-0000-0000-000000000001";

std::string OneBlockState(const std::string& title) {
  json::Value t = json::Value::String(title);
  return R"({"sessions":[{"id":")" + kS1 + R"(","label":"one","active":"window:1","windows":[{"id":"window:1",)"
         R"("label":"w","focused":")" + kB1 + R"(","layers":[{"id":"l","blocks":[{"id":")" + kB1 +
         R"(","creator":"app.vez.terminal","title":)" + *json::Marshal(t) + R"(}]}]}]}],)"
         R"("clients":[{"id":"c1","kind":"app","name":"nadro-terminal","pid":5}]})";
}

class VezFake : public ::testing::Test {
 protected:
  void SetUp() override {
    socket = dir.path().string() + "/server.sock";
    log = dir.path().string() + "/log";
    fake = std::make_unique<testkit::FakeProgram>(V{NADRO_FAKEVEZ, "--socket", socket, "--log", log});
    ASSERT_EQ(fake->Command("state " + OneBlockState("hello")), "ok");
  }
  // The messages the server read, as JSON.
  std::vector<json::Value> Messages() const {
    std::vector<json::Value> out;
    for (const std::string& m : testkit::ReadFakeLog(log)) out.push_back(*json::Parse(m));
    return out;
  }
  V Methods() const {
    V out;
    for (const json::Value& m : Messages())
      out.push_back(m.Find("method") ? m.Find("method")->string() : m.Find("type")->string());
    return out;
  }
  json::Value Block(const std::string& method) const {
    json::Value p = json::Value::MakeObject();
    p.Set("session_id", json::Value::String(kS1));
    p.Set("block_id", json::Value::String(kB1));
    p.Set("method", json::Value::String(method));
    return p;
  }
  // Whether cond comes to hold: it is polled, as the server's side of a
  // connection tells nobody; the deadline only ends a broken test.
  static bool Eventually(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool WaitFailed(const std::shared_ptr<conn>& c) {
    return Eventually([&] { return stateOf(c).failed; });
  }

  testkit::TempDir dir{"vez"};
  std::string socket, log;
  std::unique_ptr<testkit::FakeProgram> fake;
};

TEST_F(VezFake, HelloIdsAndAttachOncePerConnection) {
  Client c;
  for (int i = 0; i < 2; i++) {
    auto r = c.Call({}, socket, kS1, "block.method", Block("title"));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(*r, R"({"title":"hello"})");
  }
  auto msgs = Messages();
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(*json::Marshal(msgs[0]), R"({"type":"hello","api_revision":7,"client":{"kind":"other","name":"nadro-hook"}})");
  V ids, methods;
  for (size_t i = 1; i < msgs.size(); i++) {
    ids.push_back(msgs[i].Find("id")->string());
    methods.push_back(msgs[i].Find("method")->string());
  }
  EXPECT_EQ(ids, (V{"1", "2", "3"}));
  EXPECT_EQ(methods, (V{"session.attach", "block.method", "block.method"}));
  EXPECT_EQ(*json::Marshal(*msgs[1].Find("payload")), R"({"session_id":")" + kS1 + R"("})");
  EXPECT_FALSE(msgs[3].Find("payload") == nullptr);

  auto bare = c.Call({}, socket, "", "session.list", std::nullopt);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(Messages().back().Find("payload"), nullptr) << "a call without parameters has no payload";
}

TEST_F(VezFake, ServerErrors) {
  Client c;
  auto gone = c.Call({}, socket, "session:22222222-2222-2222-2222-222222222222", "session.view", std::nullopt);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message(),
            "vez: session_not_found: no session session:22222222-2222-2222-2222-222222222222");
  EXPECT_TRUE(base::Is(gone.error(), ErrPaneNotFound));
  ASSERT_NE(base::As<Error>(gone.error()), nullptr);
  EXPECT_EQ(base::As<Error>(gone.error())->Status, 404);
  auto unknown = c.Call({}, socket, "", "no.such", std::nullopt);
  ASSERT_FALSE(unknown.ok());
  EXPECT_FALSE(base::Is(unknown.error(), ErrPaneNotFound));
}

TEST_F(VezFake, WelcomeLimits) {
  ASSERT_EQ(fake->Command("limit 4096"), "ok");
  Client c;
  auto conn = c.get({}, socket);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  EXPECT_EQ(stateOf(*conn).maxBytes, 4096);
  // A request of exactly 4096 bytes goes out; one byte more is refused here.
  auto request = [](size_t size) {
    json::Value p = json::Value::MakeObject();
    std::string head = R"({"type":"request","id":"N","method":"x","payload":{"pad":""}})";
    p.Set("pad", json::Value::String(std::string(size - head.size(), 'p')));
    return p;
  };
  auto fits = c.Call({}, socket, "", "x", request(4096));
  ASSERT_FALSE(fits.ok());
  EXPECT_NE(fits.error().Message().find("unknown_method"), std::string::npos) << fits.error().Message();
  auto over = c.Call({}, socket, "", "x", request(4097));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(), "vez: x request is 4097 bytes, over the server's 4096");

  // Messages of up to 8192 bytes are read; a longer one ends the connection.
  std::string wrapper = R"({"type":"response","id":"N","payload":{"title":""}})";
  ASSERT_EQ(fake->Command("state " + OneBlockState(std::string(8192 - wrapper.size(), 't'))), "ok");
  auto big = c.Call({}, socket, kS1, "block.method", Block("title"));
  ASSERT_TRUE(big.ok()) << big.error().Message();
  ASSERT_EQ(fake->Command("state " + OneBlockState(std::string(8193 - wrapper.size(), 't'))), "ok");
  auto tooBig = c.Call({}, socket, kS1, "block.method", Block("title"));
  ASSERT_FALSE(tooBig.ok());
  EXPECT_TRUE(base::Is(tooBig.error(), ErrMultiplexerUnavailable));
  EXPECT_NE(tooBig.error().Message().find("vez connection lost"), std::string::npos) << tooBig.error().Message();
}

TEST_F(VezFake, WelcomeLimitIsClamped) {
  ASSERT_EQ(fake->Command("limit 9223372036854775807"), "ok");
  Client c;
  auto conn = c.get({}, socket);
  ASSERT_TRUE(conn.ok()) << conn.error().Message();
  EXPECT_EQ(stateOf(*conn).maxBytes, kMaxMessageLimit);
}

TEST_F(VezFake, FirstMessageMustBeTheWelcome) {
  ASSERT_EQ(fake->Command(R"(first {"type":"response","id":"1"})"), "ok");
  Client c;
  auto r = c.Call({}, socket, "", "session.list", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), R"(mux: multiplexer unavailable: vez: unexpected first message "response")");
  ASSERT_EQ(fake->Command("first not json"), "ok");
  r = c.Call({}, socket, "", "session.list", std::nullopt);
  EXPECT_EQ(r.error().Message(), R"(mux: multiplexer unavailable: vez: unexpected first message "")");
}

TEST_F(VezFake, ConflictRetriesOnceWithAFreshAttach) {
  Client c;
  ASSERT_TRUE(c.Call({}, socket, kS1, "block.method", Block("title")).ok());
  ASSERT_EQ(fake->Command("drop"), "ok");
  auto r = c.Call({}, socket, kS1, "block.method", Block("title"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(Methods(), (V{"hello", "session.attach", "block.method", "block.method", "session.attach", "block.method"}));
}

TEST_F(VezFake, ARequestNotSentIsSentOnceMoreOverAFreshConnection) {
  Client c;
  auto first = c.get({}, socket);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(fake->Command("close"), "ok");
  ASSERT_TRUE(WaitFailed(*first));
  auto r = c.Call({}, socket, kS1, "block.method", Block("title"));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(Methods(), (V{"hello", "hello", "session.attach", "block.method"}));
  fake.reset();  // the server is gone: the fresh dial's error is returned
  auto down = c.Call({}, socket, "", "session.list", std::nullopt);
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(base::Is(down.error(), ErrMultiplexerUnavailable));
  EXPECT_EQ(down.error().Message().rfind("mux: multiplexer unavailable: vez server at " + socket + ": dial unix", 0), 0u)
      << down.error().Message();
}

TEST_F(VezFake, PendingCallsLearnTheConnectionWasLost) {
  // c2 never answers, so the perform request stays pending until the
  // server's timeout, far beyond the close.
  ASSERT_EQ(fake->Command("state " + OneBlockState("x").substr(0, OneBlockState("x").size() - 1) +
                          R"(,"clients":[{"id":"c2","kind":"app","name":"x"}]})"),
            "ok");
  Client c;
  auto conn = c.get({}, socket);
  ASSERT_TRUE(conn.ok());
  json::Value p = json::Value::MakeObject();
  p.Set("client_id", json::Value::String("c2"));
  p.Set("timeout_ms", json::Value::Int(60000));
  // The server closes once it has read the request: a close while the
  // request is still being written means it was never sent, and the client
  // rightly sends it again on a new connection.
  std::thread closer([&] {
    auto until = std::chrono::steady_clock::now() + 30s;
    auto read = [&] {
      for (const std::string& m : testkit::ReadFakeLog(log))
        if (m.find(R"("client.perform")") != std::string::npos) return true;
      return false;
    };
    while (!read() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    fake->Command("close");
  });
  auto r = c.Call({}, socket, "", "client.perform", p);
  closer.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrMultiplexerUnavailable));
  EXPECT_EQ(r.error().Message().rfind("mux: multiplexer unavailable: vez connection lost: ", 0), 0u)
      << r.error().Message();
  EXPECT_EQ(stateOf(*conn).pending, 0u);
}

TEST_F(VezFake, ACallersContextEndsItsWaitOnly) {
  ASSERT_EQ(fake->Command("state " + OneBlockState("x").substr(0, OneBlockState("x").size() - 1) +
                          R"(,"clients":[{"id":"c2","kind":"app","name":"x"}]})"),
            "ok");
  Client c;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 100ms);
  json::Value p = json::Value::MakeObject();
  p.Set("client_id", json::Value::String("c2"));
  p.Set("timeout_ms", json::Value::Int(1000));
  auto r = c.Call(ctx, socket, "", "client.perform", p);
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::DeadlineExceeded));
  auto conn = c.get({}, socket);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(stateOf(*conn).pending, 0u);
  EXPECT_TRUE(c.Call({}, socket, "", "session.list", std::nullopt).ok()) << "the late answer is dropped";
}

TEST_F(VezFake, IdleConnectionsCloseAfter120Seconds) {
  base::FakeClock clock;
  Client c(clock);
  ASSERT_TRUE(c.Call({}, socket, "", "session.list", std::nullopt).ok());
  auto conn = c.get({}, socket);
  ASSERT_TRUE(conn.ok());
  for (int i = 0; i < 4; i++) clock.Advance(30s);  // 120 s: not more than 120
  EXPECT_FALSE(stateOf(*conn).failed);
  clock.Advance(30s);
  EXPECT_TRUE(stateOf(*conn).failed);
  EXPECT_EQ(stateOf(*conn).err, "idle");
  EXPECT_TRUE(Eventually([&] { return fake->Command("connections") == "0"; })) << "the server saw the close";
}

TEST_F(VezFake, WatchesGetEventsAndKeepTheConnection) {
  base::FakeClock clock;
  Client c(clock);
  auto events = std::make_shared<EventQueue>(8);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ASSERT_FALSE(c.Watch(ctx, socket, "", "all", events));
  EXPECT_EQ(Methods().back(), "session.attach_all");
  EXPECT_EQ(*json::Marshal(*Messages().back().Find("payload")), R"({"event_scope":"all"})");
  ASSERT_EQ(fake->Command(R"(event {"type":"client_perform_requested","payload":{}})"), "ok");
  ASSERT_EQ(fake->Command(R"(event {"type":"session_event","payload":{"session_id":"s","event":{"type":"block_event","payload":{"block_id":"b","name":"title_changed","payload":{"title":"t"}}}}})"),
            "ok");
  auto ev = events->Pop();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, "block_event") << "perform requests never reach a watcher";
  EXPECT_EQ(ev->Session, "s");
  EXPECT_EQ(ev->Block, "b");
  EXPECT_EQ(ev->Name, "title_changed");
  EXPECT_EQ(ev->Payload, R"({"title":"t"})");
  auto conn = c.get({}, socket);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(stateOf(*conn).requests, 1u);
  for (int i = 0; i < 70; i++)
    ASSERT_EQ(fake->Command(R"(event {"type":"client_perform_requested","payload":{}})"), "ok");
  ASSERT_EQ(fake->Command(R"(event {"type":"session_created","payload":{}})"), "ok");
  ASSERT_TRUE(events->Pop());  // every earlier event has been dispatched
  EXPECT_EQ(stateOf(*conn).requests, kMaxPerformRequests) << "only the newest perform requests are kept";
  for (int i = 0; i < 10; i++) clock.Advance(30s);
  EXPECT_FALSE(stateOf(*conn).failed) << "a watched connection is never idle";
  cancel();
  EXPECT_FALSE(events->Pop()) << "the queue is closed when the watch ends";
  EXPECT_EQ(stateOf(*conn).watchers, 0u);
  for (int i = 0; i < 5; i++) clock.Advance(30s);
  EXPECT_TRUE(stateOf(*conn).failed);
}

TEST(ParseEvent, Table) {
  struct Case {
    std::string in;
    bool ok;
    Event want;
  } cases[] = {
      {R"({"type":"session_created","payload":{"a":1}})", true, {"session_created", "", "", "", R"({"a":1})"}},
      {R"({"type":"session_event","payload":{"session_id":"s","event":{"type":"window_closed","payload":[1]}}})",
       true,
       {"window_closed", "s", "", "", "[1]"}},
      {R"({"type":"session_event","payload":{"session_id":"s","event":{"type":"block_event","payload":{"block_id":"b","name":"n"}}}})",
       true,
       {"block_event", "s", "b", "n", R"({"block_id":"b","name":"n"})"}},
      {R"({"type":"","payload":{}})", false, {}},
      {R"({"type":"session_event","payload":[]})", false, {}},
      {"nope", false, {}},
  };
  for (const Case& c : cases) {
    auto ev = parseEvent(c.in);
    ASSERT_EQ(ev.has_value(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(ev->Type, c.want.Type);
    EXPECT_EQ(ev->Session, c.want.Session);
    EXPECT_EQ(ev->Block, c.want.Block);
    EXPECT_EQ(ev->Name, c.want.Name);
    EXPECT_EQ(ev->Payload, c.want.Payload);
  }
}

// A server that accepts and never welcomes holds up neither other sockets
// nor callers past their own deadline.
TEST(Dial, ASilentServerDelaysOnlyItsOwnCallers) {
  testkit::TempDir dir("vez");
  std::string a = dir.path().string() + "/a.sock", b = dir.path().string() + "/b.sock";
  testkit::FakeProgram silent({NADRO_FAKEVEZ, "--socket", a});
  ASSERT_EQ(silent.Command("nowelcome 1"), "ok");
  testkit::FakeProgram good({NADRO_FAKEVEZ, "--socket", b});
  Client c;
  std::thread stuck([&] { (void)c.Call({}, a, "", "session.list", std::nullopt); });
  // The first caller is connected and waits for the welcome.
  ASSERT_TRUE(testkit::Eventually([&] { return silent.Command("connections") != "0"; }));
  // Held up by the stuck dial, a call would take most of kDialTimeout; half
  // of it leaves a loaded machine room while still telling the two apart.
  auto start = std::chrono::steady_clock::now();
  auto r = c.Call({}, b, "", "session.list", std::nullopt);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDialTimeout / 2);

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 100ms);
  start = std::chrono::steady_clock::now();
  auto late = c.Call(ctx, a, "", "session.list", std::nullopt);
  auto took = std::chrono::steady_clock::now() - start;
  cancel();
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(base::Is(late.error(), ErrMultiplexerUnavailable));
  EXPECT_TRUE(base::Is(late.error(), base::DeadlineExceeded));
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, kDialTimeout / 2);
  stuck.join();  // the dial's own bound ends the first caller
}

}  // namespace
}  // namespace hook::mux::vez
