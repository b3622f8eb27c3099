#include "internal/platform/analytics/analytics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <regex>
#include <thread>

#include "ruvo/netproxy/http.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace nadro::platform::analytics {
namespace {

using testkit::daemon::Reply;
using Params = std::map<std::string, std::string>;
using namespace std::chrono_literals;

class MapKV final : public logic::KV {
 public:
  void Delete(std::string_view k) override { m.erase(std::string(k)); }
  std::pair<std::string, bool> Get(std::string_view k) const override {
    auto it = m.find(std::string(k));
    return it == m.end() ? std::pair<std::string, bool>{"", false} : std::pair{it->second, true};
  }
  void Set(std::string_view k, std::string_view v) override { m[std::string(k)] = std::string(v); }
  std::map<std::string, std::string> m;
};

constexpr const char* kOrigin = "https://desk.test";

class Tracking : public testkit::FakeClockTest {
 protected:
  testkit::daemon::Daemon collector;
  MapKV kv;

  Options Opts(std::string version = "1.2.3") {
    Options o;
    o.MeasurementID = "G-TEST123456";
    o.Settings = &kv;
    o.Version = std::move(version);
    o.Language = "de-DE";
    o.OSVersion = "12";
    o.Endpoint = "http://" + collector.addr() + "/g/collect";
    o.Origin = kOrigin;
    o.HTTP = std::make_shared<ruvo::netproxy::Client>();
    o.Clock = &clock;
    return o;
  }

  // The hits received, once there are n (real-time guard against a hang).
  std::vector<testkit::daemon::Request> Hits(size_t n) {
    testkit::Eventually([&] { return collector.Requests("/g/collect").size() >= n; });
    auto got = collector.Requests("/g/collect");
    EXPECT_EQ(got.size(), n);
    return got;
  }

  static Params Query(const testkit::daemon::Request& r) {
    Params p;
    auto v = base::url::ParseQuery(r.raw_query);
    for (const auto& [k, vs] : v.values.map()) p[k] = vs.front();
    return p;
  }
};

TEST_F(Tracking, FirstHitOfAFreshInstall) {
  auto t = New(Opts());
  ASSERT_TRUE(t);
  t->PageView("/", "/");
  t->Close();
  auto hits = Hits(1);
  const auto& r = hits[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Header("Origin"), kOrigin);
  EXPECT_EQ(r.Header("Referer"), std::string(kOrigin) + "/");
  EXPECT_NE(r.Header("User-Agent").find("Linux"), std::string::npos);
  Params p = Query(r);
  // Keys in byte order: "_et" (underscore) before the letters.
  EXPECT_EQ(r.raw_query.substr(0, 4), "_et=");
  const std::string cid = kv.m[std::string(kClientIDKey)];
  EXPECT_TRUE(std::regex_match(cid, std::regex(R"(\d{1,10}\.1700000000)"))) << cid;
  EXPECT_TRUE(std::regex_match(p["_p"], std::regex(R"(\d{1,10})"))) << p["_p"];
  EXPECT_LE(std::stoll(p["_p"]), 2147483647LL);
  p.erase("_p");
  EXPECT_EQ(p, (Params{{"v", "2"},
                       {"tid", "G-TEST123456"},
                       {"en", "page_view"},
                       {"uap", "Linux"},
                       {"uamb", "0"},
                       {"up.app_shell", "native"},
                       {"up.desktop_version", "1.2.3"},
                       {"ul", "de-de"},
                       {"uapv", "12"},
                       {"cid", cid},
                       {"_fv", "1"},
                       {"_ss", "1"},
                       {"_nsi", "1"},
                       {"sid", "1700000000"},
                       {"sct", "1"},
                       {"_s", "1"},
                       {"seg", "0"},
                       {"_et", "1"},
                       {"dl", std::string(kOrigin) + "/"},
                       {"dt", "Home"}}));
  EXPECT_EQ(kv.m[std::string(kSessionCountKey)], "1");
}

TEST_F(Tracking, RepeatedPlacesAreDroppedAndSessionPathsNeverSent) {
  struct Case {
    std::vector<std::string> paths;
    size_t hits;
  };
  for (const Case& c : {Case{{"/home/ann/secret-a", "/home/ann/secret-a"}, 1},
                        Case{{"/home/ann/secret-a", "/home/ann/secret-b", "/home/ann/secret-a"}, 3}}) {
    collector.ClearRequests();
    auto t = New(Opts());
    for (const auto& p : c.paths) t->PageView("/session/$paneId", p);
    t->Close();
    for (const auto& r : Hits(c.hits)) {
      EXPECT_EQ(r.target.find("secret"), std::string::npos) << r.target;
      Params p = Query(r);
      EXPECT_EQ(p["dl"], std::string(kOrigin) + "/session/:paneId");
      EXPECT_EQ(p["dt"], "Session");
    }
  }
}

TEST_F(Tracking, SessionsEndAfterThirtyQuietMinutes) {
  kv.m[std::string(kClientIDKey)] = "77.1600000000";
  kv.m[std::string(kSessionCountKey)] = "4x";  // not a number: 0
  auto t = New(Opts("dev"));
  t->Event("open");
  Hits(1);  // sent before time moves past its 10 s limit
  clock.Advance(29min);
  t->Event("later", [] {
    base::url::Values extra;
    extra.Set("uap", "mine");  // extras replace fixed parameters ...
    extra.Set("sid", "mine");  // ... but not the session's
    return extra;
  }());
  Hits(2);
  clock.Advance(31min);
  t->Event("much later");
  t->Close();
  auto hits = Hits(3);
  std::vector<Params> p;
  for (const auto& r : hits) p.push_back(Query(r));
  struct Want {
    std::string sid, sct, s, seg, et, ss, uap;
  };
  const std::vector<Want> want = {
      {"1700000000", "1", "1", "0", "1", "1", "Linux"},
      {"1700000000", "1", "2", "1", "1740000", "", "mine"},
      {std::to_string(1700000000 + 60 * 60), "2", "1", "0", "1", "1", "Linux"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p[i]["cid"], "77.1600000000");
    EXPECT_EQ(p[i].count("_fv"), 0u);
    EXPECT_EQ(p[i]["sid"], want[i].sid);
    EXPECT_EQ(p[i]["sct"], want[i].sct);
    EXPECT_EQ(p[i]["_s"], want[i].s);
    EXPECT_EQ(p[i]["seg"], want[i].seg);
    EXPECT_EQ(p[i]["_et"], want[i].et);
    EXPECT_EQ(p[i]["_ss"], want[i].ss);
    EXPECT_EQ(p[i]["_nsi"], want[i].ss);
    EXPECT_EQ(p[i]["uap"], want[i].uap);
    EXPECT_EQ(p[i]["_dbg"], "1");
    EXPECT_EQ(p[i]["ep.debug_mode"], "true");
  }
  EXPECT_EQ(kv.m[std::string(kSessionCountKey)], "2");
}

TEST_F(Tracking, AFullQueueDropsHitsWithoutWaiting) {
  collector.ScriptSequence("/g/collect", {Reply::Hold(), Reply::Text(204, "")});
  auto t = New(Opts());
  t->Event("e");
  Hits(1);  // the sender hangs on it; 64 more fill the queue, then one is dropped
  for (int i = 0; i < 65; ++i) t->Event("e");
  collector.Release();
  t->Close();
  auto hits = Hits(65);
  for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(Query(hits[i])["_s"], std::to_string(i + 1));
}

TEST_F(Tracking, CloseCutsAHangingSendAfterTwoSeconds) {
  collector.Script("/g/collect", Reply::Hold());
  auto t = New(Opts());
  t->Event("e");
  t->Event("queued");
  Hits(1);
  auto closed = std::async(std::launch::async, [&] { t->Close(); });
  // The send's 10 s limit and Close's 2 s wait.
  AdvanceWhenArmed(2, 2s);
  ASSERT_EQ(closed.wait_for(30s), std::future_status::ready);
  t->Event("after close");
  collector.Release();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(collector.Requests("/g/collect").size(), 1u);  // the queued hit was not sent after the cut
  EXPECT_EQ(Elapsed(), 2s);
}

TEST(Analytics, NoTrackerWithoutACollectorOrWhenSwitchedOff) {
  Options o;
  o.Endpoint = "http://127.0.0.1:1/g/collect";
  EXPECT_FALSE(New(o));  // no measurement id
  o.MeasurementID = "G-TEST123456";
  o.Endpoint.clear();
  EXPECT_EQ(DefaultEndpoint(), "");  // this build names no collector ...
  EXPECT_EQ(DefaultMeasurementID(), "");
  EXPECT_FALSE(New(o));  // ... so nothing is ever sent

  for (auto [value, on] : std::vector<std::pair<const char*, bool>>{
           {nullptr, true}, {"0", false}, {"1", true}, {"", true}, {"00", true}, {"false", true}}) {
    if (value)
      ::setenv("NADRO_ANALYTICS", value, 1);
    else
      ::unsetenv("NADRO_ANALYTICS");
    EXPECT_EQ(Enabled(), on) << (value ? value : "unset");
  }
  ::unsetenv("NADRO_ANALYTICS");
}

TEST(Analytics, SystemVersionFromOSRelease) {
  testkit::TempDir dir;
  struct Case {
    const char* text;
    const char* want;
  };
  for (Case c : {Case{"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"}, Case{"VERSION_ID=24.04\n", "24.04"},
                 Case{"ID=arch\n", ""}, Case{"MY_VERSION_ID=\"9\"\n", ""}})
    EXPECT_EQ(SystemVersion(dir.WriteFile("os-release", c.text).string()), c.want) << c.text;
  EXPECT_EQ(SystemVersion(dir.Path("missing").string()), "");
}

}  // namespace
}  // namespace nadro::platform::analytics
