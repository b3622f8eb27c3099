/*
 * Runs the client against test daemons that replay scripted replies and record what reached them,
 * so a test can check both the result and the request behind it. The fixture clears the
 * process-wide address and the routes around each test, because that state outlives a Client. Time
 * limits run on the fake clock where a test needs one to expire, with a second thread moving the
 * clock while the call under test blocks. The proxy tests set environment variables or a transport
 * hook and tell a direct dial by the recorded request target.
 */
#include "internal/gateway/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "testing/clock.h"
#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

using testkit::daemon::Daemon;
using DReply = testkit::daemon::Reply;
using std::chrono::seconds;

// Each test starts without process-wide address or routes.
class GatewayTest : public testkit::FakeClockTest {
 protected:
  void SetUp() override { setGatewayAddr(""); }
  void TearDown() override {
    setGatewayAddr("");
    // Routes are removed by name, so a test that registers one for another host must add that name
    // here. Clearing a host without a route does nothing.
    for (const char* h : {"devbox", "my host", "routed"}) ClearHostRoute(h);
  }
  // Sets Addr explicitly, so these clients reach the daemon whatever the process-wide address is.
  Client Local() const {
    Client c;
    c.Addr = d.addr();
    return c;
  }
  // The framework builds a new fixture for each test, so request counts start at zero.
  Daemon d;
};

TEST_F(GatewayTest, AddressingOfLocalBridgedAndRoutedHosts) {
  // With no Addr, Host or process-wide address this client shows the built-in fallback.
  Client none;
  EXPECT_EQ(none.BaseURL(), "http://127.0.0.1:24543");
  EXPECT_EQ(none.WSBaseURL(), "ws://127.0.0.1:24543");
  Client blank = none.For("my host");
  EXPECT_EQ(blank.BaseURL(), "http://127.0.0.1:24543/hosts/my%20host");
  // A space becomes %20 in the path but + in the query, and the keys come out in ascending order
  // although "path" is given first.
  EXPECT_EQ(blank.url("http", "/v1/files/list", {{"path", {"/a b"}}, {"a", {"x&y"}}}),
            "http://127.0.0.1:24543/hosts/my%20host/v1/files/list?a=x%26y&path=%2Fa+b");
  // Slash, question mark, semicolon and comma are escaped inside the segment, while @ : = $ & and
  // + stay as they are.
  EXPECT_EQ(none.For("u@h:22/x?y;z,w=$&+").prefix(), "/hosts/u@h:22%2Fx%3Fy%3Bz%2Cw=$&+");

  SetHostRoute("my host", "127.0.0.1:40001", nullptr, nullptr);
  // The client was made before the route was registered and still follows it, since the route is
  // looked up when the URL is built.
  EXPECT_EQ(blank.BaseURL(), "http://127.0.0.1:40001");
  Client bridged = blank;
  bridged.Bridged = true;
  // Bridged brings back both the default address and the prefix, though the route is still
  // registered.
  EXPECT_EQ(bridged.BaseURL(), "http://127.0.0.1:24543/hosts/my%20host");
  EXPECT_FALSE(bridged.route().has_value());
  EXPECT_TRUE(RouteFor("my host").ok);
  EXPECT_EQ(RouteFor("my host").addr, "127.0.0.1:40001");
  ClearHostRoute("my host");
  EXPECT_EQ(blank.BaseURL(), "http://127.0.0.1:24543/hosts/my%20host");
  EXPECT_FALSE(RouteFor("").ok);

  // This changes clients without an Addr; the one below keeps its own, and For and Local pass it
  // on.
  setGatewayAddr("10.0.0.1:9");
  EXPECT_EQ(none.BaseURL(), "http://10.0.0.1:9");
  Client fixed;
  fixed.Addr = "127.0.0.1:7";
  EXPECT_EQ(fixed.BaseURL(), "http://127.0.0.1:7");
  EXPECT_EQ(fixed.For("x").Local().BaseURL(), "http://127.0.0.1:7");
}

// Left unescaped, /hosts/../v1/version could be normalised to /v1/version and reach the local
// daemon instead of the named host. The recorded request must therefore still count as bridged and
// name the host.
TEST_F(GatewayTest, DotOnlyHostsStayInsideTheirPrefix) {
  for (std::string host : {".", "..", "..."}) {
    Client c = Local().For(host);
    ASSERT_TRUE(c.Version(base::Context::Background()).ok()) << host;
    std::vector<testkit::daemon::Request> got = d.Requests();
    ASSERT_FALSE(got.empty());
    const auto& r = got.back();
    EXPECT_EQ(r.path, "/v1/version") << r.target;
    EXPECT_TRUE(r.bridged) << r.target;
    EXPECT_EQ(r.host, host) << r.target;
  }
  EXPECT_EQ(Client().For("..").prefix(), "/hosts/%2E%2E");
  // Dots beside another character cannot form a "." or ".." segment and need no escaping.
  EXPECT_EQ(Client().For("a..").prefix(), "/hosts/a..");
}

TEST_F(GatewayTest, BridgedRequestCarriesEscapedHostAndRouteBypassesIt) {
  Client c = Local().For("my host");
  ASSERT_TRUE(c.Version(base::Context::Background()).ok());
  auto r = d.Requests("/v1/version");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].target, "/hosts/my%20host/v1/version");
  EXPECT_EQ(r[0].host, "my host");

  // A second daemon plays the far end of a direct route, so the two paths can be told apart by
  // which daemon recorded the request.
  Daemon tunnel;
  SetHostRoute("my host", tunnel.addr(), nullptr, nullptr);
  ASSERT_TRUE(c.Version(base::Context::Background()).ok());
  auto t = tunnel.Requests();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].target, "/v1/version");
  // Still the one bridged request from before: the routed request did not touch the first daemon.
  EXPECT_EQ(d.Requests().size(), 1u);
}

// Requests on other threads read the process-wide address and dialer while
// the remote-only mode replaces them; each read sees one whole value.
TEST_F(GatewayTest, TheProcessWideAddressIsReplacedUnderReadersOnOtherThreads) {
  const std::string inProcess = "http://" + std::string(kInProcessAddr);
  const std::string other = "http://10.0.0.1:9";
  std::atomic<bool> stop{false};
  // Counted relaxed: the count must not order a reader's reads before the
  // writer's next replacement.
  std::atomic<int> reads{0}, wrong{0};
  // A dialer that fails makes the outcome distinct: dialInProcess must return a value that holds
  // an error. Both nullopt and a connection count as wrong.
  auto refuse = [](const base::Context&) -> base::Result<int> { return base::Errorf("refused"); };
  // Set before the readers start, or a first read could see the built-in address and be counted as
  // wrong.
  UseInProcess(refuse);
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string u = Client().BaseURL();
        if (u != inProcess && u != other) wrong.fetch_add(1, std::memory_order_relaxed);
        auto dialled = dialInProcess(base::Context::Background(), std::string(kInProcessAddr));
        if (!dialled || dialled->ok()) wrong.fetch_add(1, std::memory_order_relaxed);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  // Goes on past 200 replacements until there were 200 reads, so that a slow start of the readers
  // cannot leave the test without any overlap.
  for (int i = 0; i < 200 || reads.load(std::memory_order_relaxed) < 200; ++i) {
    if (i % 2) {
      // This changes the address alone. The dialer stays set, which is why readers expect their
      // dial to be handled in both states.
      setGatewayAddr("10.0.0.1:9");
    } else {
      UseInProcess(refuse);
    }
    std::this_thread::yield();
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(GatewayTest, InProcessDialUsesSocketPairAndNoProxy) {
  // Names a proxy port where no proxy is expected to listen, so a request sent that way should
  // fail instead of passing unnoticed.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  int dials = 0;
  UseInProcess([&](const base::Context&) -> base::Result<int> {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return base::Errorf("socketpair failed");
    dials++;
    // The daemon serves one end of the pair and the client gets the other as its connected socket,
    // so no TCP address is involved.
    d.ServeFd(sv[1]);
    return sv[0];
  });
  Client c;  // no address: follows the process-wide one
  EXPECT_EQ(c.BaseURL(), "http://" + std::string(kInProcessAddr));
  base::Result<VersionInfo> v = c.Version(base::Context::Background());
  // Comes before the assertion, because a failed ASSERT returns from the test and would leave the
  // variable set for later ones.
  unsetenv("http_proxy");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->Version, "0.9.0");
  EXPECT_EQ(dials, 1);
  auto r = d.Requests("/v1/version");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].target, "/v1/version");  // origin form: not sent to a proxy
  EXPECT_EQ(r[0].Header("Host"), kInProcessAddr);
}

// The local daemon is dialled directly even with a proxy configured, so its
// listener's owner is checked; a proxy would forward to any listener.
TEST_F(GatewayTest, LoopbackDialsSkipAConfiguredProxy) {
  Daemon proxy;
  for (const char* var : {"http_proxy", "HTTP_PROXY"}) {
    SCOPED_TRACE(var);
    setenv(var, ("http://" + proxy.addr()).c_str(), 1);
    Client c;
    c.Addr = d.addr();
    base::Result<VersionInfo> v = c.Version(base::Context::Background());
    Client named;
    named.Addr = "localhost:" + d.addr().substr(d.addr().rfind(':') + 1);
    base::Result<VersionInfo> n = named.Version(base::Context::Background());
    unsetenv(var);
    ASSERT_TRUE(v.ok()) << v.error().Message();
    ASSERT_TRUE(n.ok()) << n.error().Message();
    EXPECT_TRUE(proxy.Requests().empty());
    for (const auto& r : d.Requests("/v1/version")) EXPECT_EQ(r.target, "/v1/version");  // origin form
  }
  // Two variables times two clients. A lower count would mean that a request went elsewhere.
  EXPECT_EQ(d.Requests("/v1/version").size(), 4u);
}

// The same for addresses of this machine that are not spelled as loopback:
// the transport resolves them before it chooses a proxy.
TEST_F(GatewayTest, AddressesResolvingToThisMachineSkipAConfiguredProxy) {
  const std::string port = d.addr().substr(d.addr().rfind(':') + 1);
  struct Case {
    const char* what;
    std::string addr;
  };
  const Case cases[] = {
      {"short dotted form", "127.1:" + port},
      {"one decimal number", "2130706433:" + port},
      {"unspecified address", "0.0.0.0:" + port},
  };
  for (const char* var : {"http_proxy", "HTTP_PROXY"}) {
    Daemon proxy;
    // If a request did go through the proxy, it would get a 502 and Version would fail.
    proxy.Script("/v1/version", DReply::Error(502, "through the proxy"));
    setenv(var, ("http://" + proxy.addr()).c_str(), 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(var) + ": " + c.what);
      // The daemon is shared by all cases and both variables, so each case checks for one more
      // request rather than a fixed total.
      size_t before = d.Requests("/v1/version").size();
      Client cl;
      cl.Addr = c.addr;
      base::Result<VersionInfo> v = cl.Version(base::Context::Background());
      ASSERT_TRUE(v.ok()) << v.error().Message();
      EXPECT_TRUE(proxy.Requests().empty());
      auto r = d.Requests("/v1/version");
      ASSERT_EQ(r.size(), before + 1);
      EXPECT_EQ(r.back().target, "/v1/version");  // origin form: dialled directly
    }
    unsetenv(var);
  }
}

// Through a proxy hook of the transport itself: a loopback target is dialled
// directly and so meets the owner check; another target goes to the proxy.
TEST_F(GatewayTest, TransportDialsLoopbackDirectlyWhateverTheProxyHook) {
  Daemon proxy;
  TransportHooks hooks;
  // Offers the proxy for whatever address it is asked about, loopback included, so a direct dial
  // below is the transport's own decision and not the hook's.
  hooks.proxy_for = [&](const std::string&) { return proxy.addr(); };
  std::shared_ptr<HttpClient> t = NewTransport(std::move(hooks));
  const std::string port = d.addr().substr(d.addr().rfind(':') + 1);
  for (const std::string& host : {std::string("127.0.0.1"), std::string("127.1"), std::string("localhost")}) {
    SCOPED_TRACE(host);
    HttpRequest req;
    req.method = "GET";
    req.url = "http://" + host + ":" + port + "/v1/version";
    auto r = t->Do(base::Context::Background(), req, 1 << 20);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_TRUE(proxy.Requests().empty());
  }
  // Any other address goes to the proxy (which answers in its place; nothing
  // is sent to the address itself).
  HttpRequest req;
  req.method = "GET";
  // An address from a range reserved for documentation, so no real host is meant.
  req.url = "http://192.0.2.1/v1/version";
  (void)t->Do(base::Context::Background(), req, 1 << 20);
  auto via = proxy.Requests();
  ASSERT_EQ(via.size(), 1u);
  // A proxy gets the whole URL as the request target, whereas a direct request carries just the
  // path.
  EXPECT_EQ(via[0].target, "http://192.0.2.1/v1/version");
}

TEST_F(GatewayTest, DoURLSendsBodyByteExactAndReturnsAnyStatus) {
  struct Rec {
    std::string text;
    static constexpr auto JsonMembers() { return base::json::Fields("Rec", base::json::Field("text", &Rec::text)); }
  };
  // A status outside 2xx shows that do_ reports the exchange as a success and leaves the status to
  // the caller.
  d.Script("/v1/echo", DReply::Error(418, "teapot"));
  Client c = Local();
  base::Result<Reply> r = c.do_(base::Context::Background(), seconds(5), "POST", "/v1/echo",
                                {{"mux", {"a b"}}}, "", Body::Json(Rec{"<b>&"}));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->status, 418);
  EXPECT_EQ(errorField(r->body), "teapot");
  auto got = d.Requests("/v1/echo");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/v1/echo?mux=a+b");
  EXPECT_EQ(got[0].body, R"({"text":"\u003cb\u003e\u0026"})");
  // No content type was passed, so this is the default that doURL adds for JSON bodies.
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");

  // The explicit length 4 is needed because the data starts with a zero byte, which would
  // otherwise end the literal and give an empty string.
  r = c.do_(base::Context::Background(), seconds(5), "POST", "/v1/echo", {}, "application/octet-stream",
            Body::Bytes(std::string("\0\xff\r\n", 4)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(d.Requests("/v1/echo").back().body, std::string("\0\xff\r\n", 4));

  // Streamed without a known length: chunked, byte for byte.
  std::string src(200000, 'x');
  // A zero byte in the middle would expose code that treats the data as a C string.
  src[12345] = '\0';
  size_t off = 0;
  r = c.do_(base::Context::Background(), seconds(5), "POST", "/v1/echo", {}, "application/octet-stream",
            Body::Stream(
                [&](char* buf, size_t n) -> base::Result<size_t> {
                  // Hands out what is left once the buffer is larger than the rest. At the end k
                  // is 0, which marks the end of the stream.
                  size_t k = std::min(n, src.size() - off);
                  memcpy(buf, src.data() + off, k);
                  off += k;
                  return k;
                },
                std::nullopt));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(d.Requests("/v1/echo").back().body, src);
}

TEST_F(GatewayTest, ErrorFieldReadsOnlyATextErrorOfAnObject) {
  EXPECT_EQ(errorField(R"({"error":"x"})"), "x");
  // The member name is matched without regard to case.
  EXPECT_EQ(errorField(R"({"ERROR":"y"})"), "y");
  // A value that is not text is dropped, not converted: 3 does not become "3".
  EXPECT_EQ(errorField(R"({"error":3})"), "");
  EXPECT_EQ(errorField(R"(["error"])"), "");
  EXPECT_EQ(errorField("<html>"), "");
  EXPECT_EQ(errorField(""), "");
}

TEST_F(GatewayTest, GetJSONStatusAndDecodeErrors) {
  Client c = Local();
  // A 200 that is not JSON passes the status check in getRaw and fails in the decoding step, so
  // the error is a SyntaxError and not a StatusError.
  d.Script("/v1/version", DReply::Text(200, "not json"));
  base::Result<VersionInfo> v = c.Version(base::Context::Background());
  ASSERT_FALSE(v.ok());
  EXPECT_NE(base::As<base::json::SyntaxError>(v.error()), nullptr) << v.error().Message();

  d.Script("/v1/version", DReply::Text(500, "  boom \n"));
  v = c.Version(base::Context::Background());
  ASSERT_FALSE(v.ok());
  // The message trims the spaces around the body; only the text inside remains.
  EXPECT_EQ(v.error().Message(), "gateway: 500 boom");
  const StatusError* se = base::As<StatusError>(v.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Status, 500);

  d.Script("/v1/version", DReply::Text(502, std::string(10000, 'e')));
  v = c.Version(base::Context::Background());
  ASSERT_NE(base::As<StatusError>(v.error()), nullptr);
  // The 10000 bytes are cut to 4096 before the error is made.
  EXPECT_EQ(base::As<StatusError>(v.error())->Body.size(), 4096u);

  // Without a reply there is no status to report, so the transport failure must come through
  // without a StatusError around it.
  d.Script("/v1/version", DReply::Drop());
  v = c.Version(base::Context::Background());
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(base::As<StatusError>(v.error()), nullptr);
}

TEST_F(GatewayTest, ReplyIsCutAt64MiB) {
  // Exceeds the cap by 1000 bytes. The text opens an object and never closes it, so the part that
  // is kept cannot decode.
  std::string big(kMaxReplyBody + 1000, ' ');
  big[0] = '{';
  d.Script("/v1/big", DReply::Json(200, big));
  // Moving 64 MiB twice through the loopback can take minutes on a loaded
  // machine: no real-time limit applies here (a zero timeout sets none, and
  // the deadline below is on the fake clock, so Version adds none either).
  base::Result<Reply> r =
      Local().do_(base::Context::Background(), seconds(0), "GET", "/v1/big", {}, "", Body::None());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The cut is silent: the request succeeds with exactly 64 MiB, and a caller who must detect it
  // has to look at the size.
  EXPECT_EQ(r->body.size(), kMaxReplyBody);
  // Decoding the cut body fails as malformed JSON (not as a transport error).
  d.Script("/v1/version", DReply::Json(200, std::move(big)));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::hours(1), clock);
  base::Result<VersionInfo> v = Local().Version(ctx);
  cancel();
  ASSERT_FALSE(v.ok());
  // These checks rule out the other two ways to fail, a deadline and a bad status, and so leave
  // the decoding.
  EXPECT_FALSE(base::Is(v.error(), base::DeadlineExceeded)) << v.error().Message();
  EXPECT_EQ(base::As<StatusError>(v.error()), nullptr) << v.error().Message();
  EXPECT_NE(v.error().Message().find("JSON"), std::string::npos) << v.error().Message();
}

TEST_F(GatewayTest, RequestEndsWithTheCallersContext) {
  // The daemon holds its reply back until Release, so nothing but the deadline can end the
  // request.
  d.Script("/v1/version", DReply::Hold());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), seconds(3), clock);
  // Version blocks this thread, so another one has to move the clock. The context has a deadline,
  // so getRaw adds no limit of its own.
  std::thread t([&] { AdvanceWhenArmed(1, seconds(3)); });
  base::Result<VersionInfo> v = Local().Version(ctx);
  t.join();
  cancel();
  d.Release();
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(base::Is(v.error(), base::DeadlineExceeded)) << v.error().Message();
}

TEST(VersionAtLeast, Table) {
  // The less obvious rows: "1rc" reads as 1 and wins on the first part; "v0.4.0" has no leading
  // digit and fails; "0.3.x" fails because the third part is needed after two equal ones; the
  // minimum "0.x.1" counts as 0.0.1; twenty nines do not fit in 64 bits and fail.
  struct Case {
    const char* v;
    const char* min;
    bool want;
  } cases[] = {
      {"dev", "9.9.9", true},      {"0.3.1", "0.3.1", true},   {"0.3", "0.3.0", true},
      {"0.3", "0.3.1", false},     {"0.3.0", "0.3.1", false},  {"1rc.0.0", "0.3.1", true},
      {"v0.4.0", "0.3.1", false},  {"0.10.0", "0.3.1", true},  {"0.3.1.9", "0.3.1", true},
      {" 0.3.2", "0.3.1", true},   {"+1.0.0", "0.3.1", true},  {"-1.0.0", "0.3.1", false},
      {"0.3.x", "0.3.1", false},   {"", "0.3.1", false},       {"0.3.1", "0.x.1", true},
      {"99999999999999999999.0.0", "0.3.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(versionAtLeast(c.v, c.min), c.want) << c.v << " vs " << c.min;
  // Starts at 7 to show that a missing part overwrites the old value with 0 instead of leaving it.
  int64_t out = 7;
  EXPECT_TRUE(parseIntPrefix({"1"}, 3, out));
  EXPECT_EQ(out, 0);
  EXPECT_FALSE(parseIntPrefix({"-"}, 0, out));
  // Leading white space is skipped and the text after the digits ignored.
  EXPECT_TRUE(parseIntPrefix({"\t\n 42abc"}, 0, out));
  EXPECT_EQ(out, 42);
}

TEST_F(GatewayTest, CheckHostVersionOutcomes) {
  // Covers the three states and the fields that go with them; an empty expected field checks that
  // nothing is filled in. The 502 text has nested brackets, of which only the outer pair is
  // removed.
  struct Case {
    std::string name;
    DReply reply;
    HostVersionState state;
    std::string version, hostname, detail;
  } cases[] = {
      {"no endpoint", DReply::Error(404, "not found"), HostVersionState::kOutdated, "", "", ""},
      {"bridge error with detail", DReply::Error(502, "ssh failed (Permission denied (publickey))"),
       HostVersionState::kUnreachable, "", "", "Permission denied (publickey)"},
      {"bridge error plain", DReply::Error(503, "host down"), HostVersionState::kUnreachable, "", "", "host down"},
      {"error without body", DReply::Text(500, ""), HostVersionState::kUnreachable, "", "", ""},
      {"old", DReply::Json(200, R"({"version":"0.3.0","hostname":"box.lan.example"})"),
       HostVersionState::kOutdated, "0.3.0", "box", ""},
      {"current", DReply::Json(200, R"({"version":"0.3.1","hostname":"box"})"), HostVersionState::kOK, "0.3.1",
       "box", ""},
      {"dev", DReply::Json(200, R"({"version":"dev"})"), HostVersionState::kOK, "dev", "", ""},
      {"numeric version", DReply::Json(200, R"({"version":3,"hostname":"b.c"})"), HostVersionState::kOutdated,
       "", "b", ""},
      {"empty version", DReply::Json(200, R"({"version":"","hostname":7})"), HostVersionState::kOutdated, "", "",
       ""},
      {"not json", DReply::Text(200, "<html>"), HostVersionState::kUnreachable, "", "", ""},
  };
  for (const Case& c : cases) {
    d.Script("/v1/version", c.reply);
    // The client names a host, so the request takes the bridge prefix and the remote time limit.
    HostVersionCheck got = Local().For("devbox").CheckHostVersion(base::Context::Background());
    EXPECT_EQ(got.State, c.state) << c.name;
    EXPECT_EQ(got.Version, c.version) << c.name;
    EXPECT_EQ(got.Hostname, c.hostname) << c.name;
    EXPECT_EQ(got.Detail, c.detail) << c.name;
  }
}

TEST_F(GatewayTest, UnreachableHostTakesRouteDetail) {
  // Started and stopped again to get an address where nothing listens any more, so that the
  // connection fails instead of waiting for a timeout.
  Daemon gone;
  std::string dead = gone.addr();
  gone.Stop();
  SetHostRoute("routed", dead, nullptr, [] { return std::string("link is down"); });
  Client c = Local().For("routed");
  HostVersionCheck got = c.CheckHostVersion(base::Context::Background());
  EXPECT_EQ(got.State, HostVersionState::kUnreachable);
  EXPECT_EQ(got.Detail, "link is down");
  // A bridged client goes through the bridge but still names the route's detail.
  c.Bridged = true;
  // A bridged client no longer uses the route's address, so its own must point to the stopped
  // daemon for the request to fail as well.
  c.Addr = dead;
  EXPECT_EQ(c.CheckHostVersion(base::Context::Background()).Detail, "link is down");
}

TEST_F(GatewayTest, GuardHostSwitch) {
  // Without a host the gate opens at once; the empty request list below shows that no check was
  // made.
  EXPECT_TRUE(Local().GuardHostSwitch(base::Context::Background(), clock).OK);
  EXPECT_TRUE(d.Requests().empty());

  Client c = Local().For("devbox");
  HostSwitchGate g = c.GuardHostSwitch(base::Context::Background(), clock);
  // An unscripted test daemon reports version 0.9.0, which is above the minimum of 0.3.1.
  EXPECT_TRUE(g.OK);

  d.Script("/v1/version", DReply::Json(200, R"({"version":"0.2.9"})"));
  g = c.GuardHostSwitch(base::Context::Background(), clock);
  EXPECT_FALSE(g.OK);
  EXPECT_EQ(g.Reason, HostVersionState::kOutdated);
  EXPECT_EQ(g.Version, "0.2.9");

  // A daemon that never answers: the gate gives up after 16 s.
  d.Script("/v1/version", DReply::Hold());
  // Moves the clock by exactly the length of the guard while the gate waits on this thread.
  std::thread t([&] { AdvanceWhenArmed(1, seconds(16)); });
  g = c.GuardHostSwitch(base::Context::Background(), clock);
  t.join();
  d.Release();
  EXPECT_FALSE(g.OK);
  EXPECT_EQ(g.Reason, HostVersionState::kUnreachable);
  // No route is registered for devbox, so the detail is empty whether the gate gave up first or
  // the check ended with an error.
  EXPECT_EQ(g.Detail, "");
}

TEST_F(GatewayTest, Latency) {
  EXPECT_TRUE(Local().Latency(base::Context::Background()).has_value());
  EXPECT_EQ(d.Requests("/v1/version").size(), 3u);
  // Two failed probes do not spoil the result while the third succeeds. An empty object is enough,
  // since Latency looks at the status and not at the body.
  d.ScriptSequence("/v1/version", {DReply::Error(500, "x"), DReply::Error(500, "x"), DReply::Json(200, "{}")});
  EXPECT_TRUE(Local().Latency(base::Context::Background()).has_value());
  d.Script("/v1/version", DReply::Error(500, "x"));
  EXPECT_FALSE(Local().Latency(base::Context::Background()).has_value());
  // The probes are timed on the given clock, which has not moved.
  d.Script("/v1/version", DReply::Json(200, "{}"));
  EXPECT_EQ(Local().Latency(base::Context::Background(), clock), std::chrono::nanoseconds(0));
}

}  // namespace
}  // namespace nadro::gateway
