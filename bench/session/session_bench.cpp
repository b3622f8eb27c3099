// The send path's latency against the loopback test daemon.
//  - EnterToEcho: the composer's Send handler for a typed prompt, from the
//    call until the local echo is appended to the transcript (the POST of
//    "/v1/prompt" through the gateway client, then the echo). Drawing the
//    echo row joins once the chat view is in place.
//  - BareBeastPrompt: the same POST with the same body made by a bare
//    Boost.Beast client on one kept-alive connection, for reference: the
//    difference is the screen's and the gateway client's own share.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>

#include "bench/common/latency.h"
#include "internal/screens/session/send.h"
#include "internal/sessiongw/sessiongw.h"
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
  t.client = nadro::sessiongw::NewGateway(client);
  t.source = "claude";
  t.sessionID = "s";
  t.ts = ts;
  ss::sendHooks h;
  h.update = [](std::function<void()> fn) { fn(); };
  auto send = ss::handlers(t, h).Send;
  nadro::screens::composer::Message m{.Text = "run the tests"};
  benchcommon::Timed(state, [&] {
    int64_t before = ts->echoes;
    return !send(m) && ts->echoes == before + 1;
  });
}
BENCHMARK(BM_EnterToEcho)->UseRealTime();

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
