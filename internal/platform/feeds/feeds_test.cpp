#include "internal/platform/feeds/feeds.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "internal/gateway/client.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"

namespace nadro::platform::feeds {
namespace {

using testkit::daemon::Daemon;
using testkit::daemon::Reply;
using namespace std::chrono_literals;

constexpr std::string_view kPath = "/desktop/update/manifest";

class FeedsTest : public testkit::FakeClockTest {
 protected:
  FeedsTest() {
    f.URLs = {{std::string(kPath), "http://" + d.addr() + "/m.json"}, {"/empty", ""}};
    f.Now = &clock;
    d.Script("/m.json", Reply::Json(200, R"({"latest":"1.0.0"})"));
  }
  std::string Latest(bool fresh = false) {
    auto v = f.Fetch(base::Context::Background(), kPath, fresh);
    if (!v.ok()) return "error: " + v.error().Message();
    return v->Find("latest")->string();
  }
  Daemon d;
  Fetcher f;
};

TEST_F(FeedsTest, CachesForTheTTLAndFreshMarkBypasses) {
  EXPECT_EQ(Latest(), "1.0.0");
  auto reqs = d.Requests("/m.json");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Cache-Control"), "no-cache");
  d.Script("/m.json", Reply::Json(200, R"({"latest":"2.0.0"})"));
  clock.Advance(1h - 1ns);
  EXPECT_EQ(Latest(), "1.0.0");
  EXPECT_EQ(d.Requests("/m.json").size(), 1u);
  EXPECT_EQ(Latest(true), "2.0.0");  // fresh: downloads and replaces
  EXPECT_EQ(d.Requests("/m.json").size(), 2u);
  d.Script("/m.json", Reply::Json(200, R"({"latest":"3.0.0"})"));
  clock.Advance(1h - 1ns);
  EXPECT_EQ(Latest(), "2.0.0");  // the fresh fetch restarted the age
  clock.Advance(1ns);            // exactly TTL old: stale
  EXPECT_EQ(Latest(), "3.0.0");
  EXPECT_EQ(d.Requests("/m.json").size(), 3u);
}

TEST_F(FeedsTest, ErrorsKeepTheCachedBody) {
  EXPECT_EQ(Latest(), "1.0.0");
  d.Script("/m.json", Reply::Error(404, "gone"));
  clock.Advance(2h);
  EXPECT_EQ(Latest(), "error: feeds: http://" + d.addr() + "/m.json: 404 Not Found");
  d.Script("/m.json", Reply::Json(500, "{}"));
  EXPECT_EQ(Latest(), "error: feeds: http://" + d.addr() + "/m.json: 500 Internal Server Error");
  d.Script("/m.json", Reply::Drop());
  EXPECT_NE(Latest().find("error: "), std::string::npos);
  // The old entry is still there, and still stale: a good answer replaces it.
  d.Script("/m.json", Reply::Json(200, R"({"latest":"4.0.0"})"));
  EXPECT_EQ(Latest(), "4.0.0");
}

TEST_F(FeedsTest, UnknownPathsNeverTouchTheNetwork) {
  for (std::string_view p : {"/empty", "/nope", ""}) {
    auto v = f.Fetch(base::Context::Background(), p);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), ErrNoFeed) << p;
    EXPECT_EQ(v.error().Message(), "feeds: no feed at this path");
  }
  EXPECT_EQ(d.Connections(), 0);
  // The default table holds the two paths; the addresses are build settings.
  auto urls = DefaultURLs();
  EXPECT_EQ(urls.size(), 2u);
  EXPECT_TRUE(urls.count("/desktop/update/manifest"));
  EXPECT_TRUE(urls.count("/desktop/hook/update/manifest"));
}

TEST_F(FeedsTest, BodyIsCutAtFourMiB) {
  // A JSON string that fills exactly 4 MiB decodes; one byte more is cut off
  // and no longer does.
  std::string exact = "\"" + std::string(kMaxBody - 2, 'a') + "\"";
  d.Script("/m.json", Reply::Json(200, exact));
  auto v = f.Fetch(base::Context::Background(), kPath);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->string().size(), kMaxBody - 2);
  d.Script("/m.json", Reply::Json(200, exact + " "));
  EXPECT_TRUE(f.Fetch(base::Context::Background(), kPath, true).ok());  // the space is cut, harmlessly
  d.Script("/m.json", Reply::Json(200, "\"" + std::string(kMaxBody - 1, 'a') + "\""));
  auto cut = f.Fetch(base::Context::Background(), kPath, true);
  EXPECT_FALSE(cut.ok());
  // The stored body yields the same failure until it is refreshed.
  EXPECT_FALSE(f.Fetch(base::Context::Background(), kPath).ok());
  EXPECT_EQ(d.Requests("/m.json").size(), 3u);
}

TEST_F(FeedsTest, ContextEndsTheDownload) {
  d.Script("/m.json", Reply::Hold());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 50ms);
  auto v = f.Fetch(ctx, kPath);
  cancel();
  EXPECT_FALSE(v.ok());
  d.Release();
}

TEST(HookFeed, AnswersUnlessUnreachable) {
  struct Case {
    Reply reply;
    std::string version;
    bool answered;
  } cases[] = {
      {Reply::Json(200, R"({"version":"0.9.1"})"), "0.9.1", true},
      {Reply::Error(404, "not found"), "", true},  // outdated still answers
      {Reply::Json(200, R"({"hostname":"x"})"), "", true},
      {Reply::Error(500, "broken"), "", false},
      {Reply::Drop(), "", false},
  };
  for (const auto& c : cases) {
    Daemon d;
    d.Script("/v1/version", c.reply);
    gateway::Client client;
    client.Addr = d.addr();
    auto check = HookFeed(client);
    EXPECT_EQ(check(base::Context::Background(), "box"), (std::pair<std::string, bool>{c.version, c.answered})) << c.reply.status;
    auto reqs = d.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().host, "box");
  }
}

// The check runs within the caller's context: one that has ended asks
// nothing of the host, and ending it ends a request the host holds.
TEST(HookFeed, EndsWithTheCallersContext) {
  const std::pair<std::string, bool> unanswered{"", false};
  {
    Daemon d;
    d.Script("/v1/version", Reply::Json(200, R"({"version":"0.9.1"})"));
    gateway::Client client;
    client.Addr = d.addr();
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel();
    EXPECT_EQ(HookFeed(client)(ctx, "box"), unanswered);
  }
  Daemon d;
  Reply held = Reply::Json(200, R"({"version":"0.9.1"})");
  held.hold = true;
  d.Script("/v1/version", held);
  gateway::Client client;
  client.Addr = d.addr();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto check = HookFeed(client);
  auto got = std::async(std::launch::async, [&check, ctx = ctx] { return check(ctx, "box"); });
  while (d.Requests("/v1/version").empty()) std::this_thread::sleep_for(1ms);
  cancel();
  // A check that ignored the cancel would still wait for the host, which
  // then answers.
  if (got.wait_for(10s) != std::future_status::ready) d.Release();
  EXPECT_EQ(got.get(), unanswered);
  d.Release();
}

}  // namespace
}  // namespace nadro::platform::feeds
