// The send path's latency against the loopback test daemon.
//  - EnterToEcho: the composer's Send handler for a typed prompt, from the
//    call until the local echo is appended to the transcript (the POST of
//    "/v1/prompt" through the gateway client, then the echo). Drawing the
//    echo row joins once the chat view is in place.
//  - EnterToEchoDrawn: the same, then the frame that draws the echo row in
//    the chat view (a 40-row chat in a 1440 × 900 point window at scale 2 on
//    the software renderer with 8 workers, damage reset: the whole window
//    rasterised). Goal: median under 16 ms.
//  - BareBeastPrompt: the same POST with the same body made by a bare
//    Boost.Beast client on one kept-alive connection, for reference: the
//    difference is the screen's and the gateway client's own share.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>

#include "bench/common/latency.h"
#include "internal/logic/transcript_session.h"
#include "internal/screens/chat/chat.h"
#include "internal/screens/session/send.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/headless.h"
#include "internal/wire/session.h"
#include "testing/daemon/daemon.h"

namespace {

namespace ss = nadro::screens::session;

class echoCount final : public ss::Transcript {
 public:
  nadro::logic::TranscriptResult Snapshot() override { return {}; }
  std::function<void()> Subscribe(std::function<void()>) override {
    return [] {};
  }
  void AppendEcho(const std::string&) override { echoes++; }
  bool RewindTo(const std::string&) override { return true; }
  void Reset() override {}
  void Resume() override {}
  void LoadOlder() override {}
  void SetHostCapabilities(const std::vector<std::string>&, bool) override {}
  std::atomic<int64_t> echoes{0};
};

void BM_EnterToEcho(benchmark::State& state) {
  testkit::daemon::Daemon d;
  nadro::gateway::Client client;
  client.Addr = d.addr();
  auto ts = std::make_shared<echoCount>();
  ss::chatTarget t;
  t.client = nadro::wire::NewSessionGateway(client);
  t.source = "claude";
  t.sessionID = "s";
  t.ts = ts;
  ss::sendHooks h;
  h.update = [](std::function<void()> fn) { fn(); };
  auto send = ss::handlers(t, h).Send;
  nadro::screens::composer::Message m{.Text = "run the tests"};
  benchcommon::Timed(state, [&] {
    int64_t before = ts->echoes;
    return !send(base::Context(), m) && ts->echoes == before + 1;
  });
}
BENCHMARK(BM_EnterToEcho)->UseRealTime();

// The chat's side of the transcript: an echo becomes a row of the chat.
class chatEchoes final : public ss::Transcript {
 public:
  explicit chatEchoes(nadro::chat::Chat& c) : chat(c) {}
  nadro::logic::TranscriptResult Snapshot() override { return {}; }
  std::function<void()> Subscribe(std::function<void()>) override {
    return [] {};
  }
  void AppendEcho(const std::string& text) override {
    std::string row = R"({"kind":"user-text","id":"echo)" + std::to_string(++echoes) +
                      R"(","createdAt":1,"isLocalEcho":true,"text":")" + text + R"("})";
    chat.Append({nadro::logic::DecodeTranscriptMessage(row).value()});
  }
  bool RewindTo(const std::string&) override { return true; }
  void Reset() override {}
  void Resume() override {}
  void LoadOlder() override {}
  void SetHostCapabilities(const std::vector<std::string>&, bool) override {}
  nadro::chat::Chat& chat;
  int64_t echoes = 0;
};

void BM_EnterToEchoDrawn(benchmark::State& state) {
  namespace ui = ruvo::ui;
  testkit::daemon::Daemon d;
  nadro::gateway::Client client;
  client.Addr = d.addr();
  auto c = nadro::chat::Chat::New({});
  auto rows = std::make_shared<nadro::chat::Rows>();
  for (int i = 0; i < 40; i++) {
    const char* kind = i % 2 ? "agent-text" : "user-text";
    rows->push_back(nadro::logic::DecodeTranscriptMessage(
                        R"({"kind":")" + std::string(kind) + R"(","id":"r)" + std::to_string(i) +
                        R"(","createdAt":1,"text":"Row )" + std::to_string(i) +
                        R"( of the chat: the tests ran and **passed**, the diff is small."})")
                        .value());
  }
  c->SetMessages(rows);
  auto t = ui::NewTester(
      [&](ui::Context& ctx) {
        ctx.SetTheme(&nadro::theme::Lookup("nadro").UI());
        ui::Column(ctx).Fill().Children([&] { c->View(ctx); });
      },
      1440, 900);
  t->h->scale = 2;
  t->h->img.SetProcessors(8);
  auto frame = [&] {
    t->clock.Advance(std::chrono::microseconds(16667));
    t->h->img.Invalidate();
    t->Frame();
  };
  for (int i = 0; i < 10; i++) frame();
  auto ts = std::make_shared<chatEchoes>(*c);
  ss::chatTarget tg;
  tg.client = nadro::wire::NewSessionGateway(client);
  tg.source = "claude";
  tg.sessionID = "s";
  tg.ts = ts;
  ss::sendHooks h;
  h.update = [](std::function<void()> fn) { fn(); };
  auto send = ss::handlers(tg, h).Send;
  nadro::screens::composer::Message m{.Text = "run the tests"};
  benchcommon::Timed(state, [&] {
    const int64_t before = ts->echoes;
    if (send(base::Context(), m) || ts->echoes != before + 1) return false;
    frame();
    // The echo is the chat's last row, within the rows that frame laid out.
    const std::string id = "echo" + std::to_string(ts->echoes);
    const auto& items = c->Items();
    const bool last = !items.empty() && items.back().MessageID() == id;
    const bool shown = c->List().Visible().second >= int64_t(items.size()) - 1;
    if (!last || !shown)
      fprintf(stderr, "echo %s: last row %d, shown %d (visible to %lld of %zu)\n", id.c_str(), last, shown,
              (long long)c->List().Visible().second, items.size());
    return last && shown;
  });
}
BENCHMARK(BM_EnterToEchoDrawn)->UseRealTime();

void BM_BareBeastPrompt(benchmark::State& state) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  using tcp = boost::asio::ip::tcp;
  testkit::daemon::Daemon d;
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  stream.connect(resolver.resolve("127.0.0.1", std::to_string(d.port())));
  const std::string body = R"({"source":"claude","sessionId":"s","text":"run the tests","textMode":"typed","pastedText":[]})";
  benchcommon::Timed(state, [&] {
    http::request<http::string_body> req{http::verb::post, "/v1/prompt", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    beast::error_code ec;
    http::write(stream, req, ec);
    if (ec) return false;
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res, ec);
    return !ec && res.result_int() == 200;
  });
}
BENCHMARK(BM_BareBeastPrompt)->UseRealTime();

}  // namespace
