// Broken replies of a single request: each one ends the request with an
// error, never with a success or a wait without end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/gateway/client.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/eventually.h"

namespace nadro::gateway {
namespace {

using testkit::daemon::Daemon;
using DReply = testkit::daemon::Reply;
using Fault = DReply::Fault;
using std::chrono::seconds;

class HttpFaultTest : public testkit::FakeClockTest {
 protected:
  Client Local() const {
    Client c;
    c.Addr = d.addr();
    return c;
  }
  Daemon d;
};

struct FaultCase {
  const char* name;
  Fault fault;
};
constexpr FaultCase kFramingFaults[] = {
    {"short body", Fault::kShortBody},
    {"1 MiB header line", Fault::kHugeHeaderLine},
    {"bad chunk", Fault::kBadChunk},
};

// A reply the transport could read must be refused for its framing alone:
// the context's deadline (on the fake clock, never reached) plays no part.
TEST_F(HttpFaultTest, BrokenFramingFailsTheRequest) {
  const std::string body = R"({"version":"0.9.0","protocolVersion":2,"hostname":"devbox"})";
  for (const FaultCase& fc : kFramingFaults) {
    SCOPED_TRACE(fc.name);
    d.Script("/v1/version", DReply::Faulty(fc.fault, body));
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::hours(1), clock);

    base::Result<std::string> raw = Local().getRaw(ctx, "/v1/version", {});
    ASSERT_FALSE(raw.ok()) << *raw;
    EXPECT_FALSE(base::Is(raw.error(), base::DeadlineExceeded)) << raw.error().Message();
    EXPECT_EQ(base::As<StatusError>(raw.error()), nullptr) << raw.error().Message();

    base::Result<VersionInfo> v = Local().Version(ctx);
    ASSERT_FALSE(v.ok()) << v->Hostname;

    // Streamed, the body's reader reports it (or the head fails first).
    HttpRequest req;
    req.url = "http://" + d.addr() + "/v1/version";
    std::string got;
    base::Error e = StreamTo(*DefaultHTTPClient(), ctx, req, nullptr, [&](std::string_view p) {
      got.append(p);
      return base::Error();
    });
    ASSERT_TRUE(e) << got;
    EXPECT_FALSE(base::Is(e, base::DeadlineExceeded)) << e.Message();
    EXPECT_NE(got, body);
    cancel();
  }
  // The same body well framed reads whole, on the same daemon.
  d.Script("/v1/version", DReply::Json(200, body));
  base::Result<VersionInfo> v = Local().Version(base::Context::Background());
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->Hostname, "devbox");
}

// A header line past the cap is refused before it is held whole.
TEST_F(HttpFaultTest, HeaderLineOverTheCapIsRefusedWithAnError) {
  d.Script("/v1/version", DReply::Faulty(Fault::kHugeHeaderLine));
  base::Result<std::string> raw = Local().getRaw(base::Context::Background(), "/v1/version", {});
  ASSERT_FALSE(raw.ok());
  EXPECT_NE(raw.error().Message().find("header"), std::string::npos) << raw.error().Message();
}

// A reply that stops after its head ends with the request's deadline, both
// when the body is read whole and while it is streamed.
TEST_F(HttpFaultTest, BodyStalledAfterTheHeadEndsAtTheDeadline) {
  d.Script("/v1/version", DReply::Faulty(Fault::kStallAfterHead, R"({"version":"0.9.0"})"));
  {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), seconds(6), clock);
    std::thread t([&] {
      EXPECT_TRUE(testkit::Eventually([&] { return !d.Requests("/v1/version").empty(); }));
      clock.Advance(seconds(6));
    });
    base::Result<VersionInfo> v = Local().Version(ctx);
    t.join();
    cancel();
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(base::Is(v.error(), base::DeadlineExceeded)) << v.error().Message();
  }
  {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), seconds(6), clock);
    HttpRequest req;
    req.url = "http://" + d.addr() + "/v1/version";
    std::atomic<bool> head{false};
    std::thread t([&] {
      EXPECT_TRUE(testkit::Eventually([&] { return head.load(); }));
      clock.Advance(seconds(6));
    });
    base::Error e = StreamTo(
        *DefaultHTTPClient(), ctx, req,
        [&](const HttpResponse& h) {
          EXPECT_EQ(h.status, 200);
          head = true;
          return base::Error();
        },
        [](std::string_view) { return base::Error(); });
    t.join();
    cancel();
    ASSERT_TRUE(e);
    EXPECT_TRUE(head.load());
  }
  // Once the daemon lets the stalled replies go they end cut short.
  d.Release();
}

}  // namespace
}  // namespace nadro::gateway
