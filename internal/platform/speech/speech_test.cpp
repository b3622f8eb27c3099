/*
 * Drives the speech code in three ways: tables of cases for the pure functions, a fake clock for
 * the wait loop, and loopback daemons for the HTTP fetches. In the wait tests a second thread runs
 * the loop while the test thread steps the clock, so times come out as whole ticks. In the fetch
 * tests a reply is scripted for a path first, FetchOpenAI then runs to its end, and the test looks
 * at its result or at the requests the daemon recorded. The deadline case runs on real time
 * instead.
 */
#include "internal/platform/speech/speech.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "ruvo/netproxy/http.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/loopback.h"

namespace nadro::platform::speech {
namespace {

using testkit::daemon::Reply;
using namespace std::chrono_literals;

TEST(Rates, SpeedFactorsBecomeSystemRates) {
  struct Case {
    double in;
    float utterance, player;
  };
  // The utterance rate is half the factor, capped at 1: 0.25 gives 0.125, and both 2 and 3 give 1.
  // The player rate is the factor held between 0.5 and 2. Zero and negative factors give 0.5 for
  // both, while NaN counts as factor 1; NaN needs its own row because it fails every range
  // comparison.
  for (Case c : {Case{1, 0.5f, 1}, Case{0.5, 0.25f, 0.5f}, Case{3, 1, 2}, Case{2, 1, 2}, Case{0, 0.5f, 0.5f},
                 Case{-2, 0.5f, 0.5f}, Case{0.25, 0.125f, 0.5f}, Case{NAN, 0.5f, 1}}) {
    // Exact comparison of floats works here because each expected value is a power of two.
    EXPECT_EQ(utteranceRate(c.in), c.utterance) << c.in;
    EXPECT_EQ(playerRate(c.in), c.player) << c.in;
  }
}

TEST(ErrorMessage, TakesTheServicesOwnWords) {
  struct Case {
    std::string body;
    std::optional<std::string> want;
  };
  // Two shapes yield text: error as a string, or error as an object whose message is a string. The
  // rest give nullopt, not an empty string, so a caller can tell that it has to fall back to the
  // status, as "HTTP 401" does further down.
  for (const Case& c : std::vector<Case>{{R"({"error":{"message":"bad key","type":"x"}})", "bad key"},
                                         {R"({"error":"quota"})", "quota"},
                                         {R"({"error":{"code":5}})", std::nullopt},
                                         {R"({"error":{"message":7}})", std::nullopt},
                                         {R"({"error":null})", std::nullopt},
                                         {R"({"message":"no error member"})", std::nullopt},
                                         {R"(["error"])", std::nullopt},
                                         {"not json", std::nullopt},
                                         {"", std::nullopt}})
    EXPECT_EQ(errorMessage(c.body), c.want) << c.body;
}

class Wait : public testkit::FakeClockTest {
 protected:
  // Runs wait on its own thread, stepping the clock a tick at a time until
  // it returns; the time it took on the clock. onTick sees the number of
  // the tick about to be stepped: only a check that found the tick armed
  // counts, as a slow wait thread may leave some checks without one.
  std::chrono::nanoseconds Run(const base::Context& ctx, std::function<bool()> active, int* stops,
                               std::function<void(int tick)> onTick = nullptr) {
    // launch::async matters: a deferred task would never report ready and the loop below would not
    // end. The lambda borrows the locals by reference, which holds because Run leaves the loop
    // only once the task is finished. That also makes the count in stops readable without a lock.
    auto done = std::async(std::launch::async, [&] { wait(ctx, clock, active, [stops] { ++*stops; }); });
    int tick = 0;
    while (done.wait_for(0ms) != std::future_status::ready) {
      // The 50 ms limit brings the loop back to its check of done; once wait has returned it arms
      // no more timers, and an unlimited wait here would hang.
      if (!clock.WaitForTimers(1, 50ms)) continue;  // returned (or about to)
      if (onTick) onTick(++tick);
      clock.Advance(40ms);
    }
    // Counts from the start of the test, not of this Run, so a second Run in one test needs a mark
    // taken before it.
    return Elapsed();
  }
};

TEST_F(Wait, EndsWhenActivityStopsOrNeverBegins) {
  int stops = 0;
  // Never starts: finished after just over 2 s.
  EXPECT_EQ(Run(base::Context::Background(), [] { return false; }, &stops), 2040ms);
  // Active for the first three ticks: finished at the fourth.
  int polls = 0;
  auto before = Elapsed();
  // The polls return true, true, true, false. The fourth comes at 4 * 40 = 160 ms, so the first
  // poll happens after the first tick and not at time zero.
  Run(base::Context::Background(), [&] { return ++polls <= 3; }, &stops);
  EXPECT_EQ(Elapsed() - before, 160ms);
  // One counter serves both runs: a wait that ends by itself does not call the stop callback.
  EXPECT_EQ(stops, 0);
}

TEST_F(Wait, CancellingStopsAtOnce) {
  int stops = 0;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto before = Elapsed();
  // Activity never ends here, so the cancel is the one thing that can end the wait. It fires
  // before the fifth step, and that step is still taken: 5 * 40 = 200 ms. A sixth would make 240
  // and fail the bound below.
  Run(ctx, [] { return true; }, &stops, [&, c = cancel](int tick) {
    if (tick == 5) c();
  });
  EXPECT_EQ(stops, 1);
  EXPECT_LE(Elapsed() - before, 200ms);  // no tick after the cancel is waited for
}

class Service : public ::testing::Test {
 protected:
  testkit::daemon::Daemon service;
  ruvo::netproxy::Client http;
  OpenAIRequest Req(std::string key = "sk-secret") {
    return {"http://" + service.addr() + "/v1", std::move(key), "tts-1", "alloy"};
  }
};

TEST_F(Service, SendsTheRequestAndReturnsTheAudio) {
  // The length is given because the audio holds a zero byte; built from the bare literal, the
  // string would end after three of its seven bytes.
  service.Script("/v1/audio/speech", Reply::Text(200, std::string("\xff\xfb\x90\x00mp3", 7), "audio/mpeg"));
  auto got = FetchOpenAI(base::Context::Background(), &http, Req(), "Hi \"you\" <3");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, std::string("\xff\xfb\x90\x00mp3", 7));
  auto r = service.Requests("/v1/audio/speech");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[0].body, R"({"input":"Hi \"you\" \u003c3","model":"tts-1","response_format":"mp3","voice":"alloy"})");
  EXPECT_EQ(r[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(r[0].Header("Authorization"), "Bearer sk-secret");

  // Without this, at(0) below would be the earlier request, which does carry the header.
  service.ClearRequests();
  ASSERT_TRUE(FetchOpenAI(base::Context::Background(), &http, Req(""), "x").ok());
  EXPECT_FALSE(service.Requests("/v1/audio/speech").at(0).HasHeader("Authorization"));

  // A base ending in "/" is joined as text.
  auto slash = Req();
  slash.BaseURL += "/";
  service.Script("/v1//audio/speech", Reply::Text(200, "ok"));
  EXPECT_TRUE(FetchOpenAI(base::Context::Background(), &http, slash, "x").ok());
}

TEST_F(Service, ReadsAtMostTheLimits) {
  const size_t audioLimit = 32u << 20, errorLimit = 64u << 10;
  // 100 bytes over the limit: the audio is cut to 32 MiB and still counts as a success.
  service.Script("/v1/audio/speech", Reply::Text(200, std::string(audioLimit + 100, 'a')));
  auto big = FetchOpenAI(base::Context::Background(), &http, Req(), "x");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->size(), audioLimit);

  // A failure's message past 64 KiB is cut off, so it is no JSON any more.
  std::string pad(errorLimit, ' ');
  // The part before the padding has 16 bytes, so the closing brace stands after 16 + 65536 bytes
  // and is lost. The second body has 16 + 65436 + 1 = 65453 bytes and is read whole.
  service.Script("/v1/audio/speech", Reply::Text(400, R"({"error":"quota")" + pad + "}"));
  EXPECT_EQ(FetchOpenAI(base::Context::Background(), &http, Req(), "x").error().Message(), "HTTP 400");
  service.Script("/v1/audio/speech", Reply::Text(400, R"({"error":"quota")" + pad.substr(100) + "}"));
  EXPECT_EQ(FetchOpenAI(base::Context::Background(), &http, Req(), "x").error().Message(), "quota");
}

TEST_F(Service, FailuresKeepTheServicesWordsAndHideTheKeyAndAddress) {
  struct Case {
    Reply reply;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {Reply::Json(401, R"({"error":{"message":"bad key"}})"), "bad key"},
           {Reply::Json(429, R"({"error":"quota"})"), "quota"},
           {Reply::Text(401, ""), "HTTP 401"},
           {Reply::Text(503, "<html>busy</html>", "text/html"), "HTTP 503"},
           {Reply::Json(401, R"({"error":"Incorrect API key provided: sk-secret."})"),
            "Incorrect API key provided: [key]."},
       }) {
    // Scripting the same path again replaces the reply of the round before.
    service.Script("/v1/audio/speech", c.reply);
    auto got = FetchOpenAI(base::Context::Background(), &http, Req(), "x");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }

  OpenAIRequest closed = Req();
  testkit::RefusingPort refusing;
  closed.BaseURL = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/v1";
  auto refused = FetchOpenAI(base::Context::Background(), &http, closed, "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "Connection refused");

  // The reply is held back until Release, so the 50 ms deadline is what ends this fetch. The error
  // must still be recognisable through base::Is, whatever its text.
  service.Script("/v1/audio/speech", Reply::Hold());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 50ms);
  auto late = FetchOpenAI(ctx, &http, Req(), "x");
  cancel();
  service.Release();
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(base::Is(late.error(), base::DeadlineExceeded)) << late.error().Message();
}

TEST_F(Service, TheKeyGoesOnlyToTheServicesHost) {
  testkit::daemon::Daemon elsewhere;
  Reply away = Reply::Text(307, "");
  away.headers = {{"Location", "http://" + elsewhere.addr() + "/speech"}};
  service.Script("/v1/audio/speech", away);
  elsewhere.Script("/speech", Reply::Text(200, "audio"));
  auto got = FetchOpenAI(base::Context::Background(), &http, Req(), "x");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "audio");
  auto r = elsewhere.Requests("/speech");
  ASSERT_EQ(r.size(), 1u);
  // Both daemons are on this computer, so the change of address alone is enough to drop the
  // header.
  EXPECT_FALSE(r[0].HasHeader("Authorization"));
  EXPECT_EQ(r[0].method, "POST");  // 307 repeats the request
}

TEST(KeyAllowed, OnlyOverHttpsOrToThisComputer) {
  struct Case {
    std::string url;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"https://api.openai.com/v1", true},
           {"HTTPS://speech.example:8443/v1", true},
           {"http://127.0.0.1:8080/v1", true},
           {"http://127.200.3.4/v1", true},
           {"http://[::1]:9000/v1", true},
           {"http://localhost:9000/v1", true},
           {"HTTP://LocalHost/v1", true},
           {"http://speech.example/v1", false},
           {"http://128.0.0.1/v1", false},
           {"http://10.0.0.5/v1", false},
           {"http://[::2]/v1", false},
           {"http://localhost.speech.example/v1", false},
           {"http://127.0.0.1.speech.example/v1", false},
           {"http://127.0.0.1@speech.example/v1", false},  // user info, not the host
           {"http://speech.example/127.0.0.1", false},
           {"ftp://127.0.0.1/v1", false},
           {"api.openai.com/v1", false},
           {"", false},
       })
    EXPECT_EQ(KeyAllowed(c.url), c.want) << c.url;
}

ruvo::netproxy::ProxyFunc Through(const std::string& proxy) {
  // Captures the text by value, as the function outlives the caller's string.
  return [proxy](const base::url::URL&) -> base::Result<std::optional<base::url::URL>> {
    return std::optional<base::url::URL>(*base::url::URL::Parse(proxy));
  };
}

// What a hop on the way sees: the daemon as an HTTP proxy records every
// request it forwards.
TEST(KeyAllowed, APlainHttpServiceElsewhereGetsNoKey) {
  testkit::daemon::Daemon proxy;
  ruvo::netproxy::Client viaProxy(Through("http://" + proxy.addr()));
  struct Case {
    std::string base;
    std::string wantAuth;
  };
  for (const Case& c : std::vector<Case>{
           {"http://speech.example/v1", ""},
           {"http://127.0.0.2/v1", "Bearer sk-secret"},
       }) {
    // A proxy is asked for the whole URL, so the script is keyed by that and not by a path. The
    // daemon answers by itself, and speech.example is never contacted.
    proxy.Script(c.base + "/audio/speech", Reply::Text(200, "audio"));
    auto got = FetchOpenAI(base::Context::Background(), &viaProxy, {c.base, "sk-secret", "tts-1", "alloy"}, "x");
    ASSERT_TRUE(got.ok()) << c.base << ": " << got.error().Message();
    auto r = proxy.Requests(c.base + "/audio/speech");
    ASSERT_EQ(r.size(), 1u) << c.base;
    EXPECT_EQ(r[0].Header("Authorization"), c.wantAuth) << c.base;
    // The fetch succeeded, so the key was left out and the request not refused. Searching the
    // value of each header also catches a key sent under another name.
    if (c.wantAuth.empty()) {
      for (const auto& [name, value] : r[0].headers) EXPECT_EQ(value.find("sk-secret"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace nadro::platform::speech
