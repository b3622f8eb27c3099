// ClearBrowsingData on WebKitGTK's website data: the kinds asked for go,
// the others stay, and the caller hears once when WebKit is through.
#include <glib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/darwin/clicks.h"
#include "testing/display/display.h"
#include "testing/display/until.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

using testkit::display::Until;

// Plants one cookie per case in a store made for that case, clears the case's kinds, then lists
// the cookies left. The cookie is the witness both ways: it must survive a clearing that leaves
// cookies out and vanish in one that names them. Results come through callbacks, so each step
// waits for the last one's flag.
TEST(BrowsingData, ClearingRemovesOnlyTheKindsAsked) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  testkit::darwin::Clicks h;
  testkit::darwin::Backend b;
  ASSERT_FALSE(b.Init(&h, {}));
  rp::AppController& app = b.App();
  struct Case {
    const char* name;
    uint32_t kinds;
    bool cookieStays;
  };
  const Case cases[] = {
      {"storage and caches", rp::SiteData::Storage | rp::SiteData::Caches, true},
      {"cookies", rp::SiteData::Cookies, false},
      {"everything", rp::SiteData::Cookies | rp::SiteData::Storage | rp::SiteData::Databases | rp::SiteData::Caches |
                         rp::SiteData::ServiceWorkers | rp::SiteData::Other,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = app.NewDataStore({"", true, "", ""});
    ASSERT_TRUE(st.ok());
    rp::DataStore* store = st->get();
    bool set = false;
    app.SetCookie(store, {"session", "kept", "example.com", "/", {}, false, false, "lax"}, [&](base::Error e) {
      EXPECT_FALSE(e) << e.Message();
      set = true;
    });
    // Without this wait the clearing could overtake the cookie, and an empty list would prove
    // nothing.
    ASSERT_TRUE(Until([&] { return set; }));
    // A count, not a flag, so that a second completion shows.
    int done = 0;
    app.ClearBrowsingData(store, rp::SiteData{c.kinds}, [&](base::Error e) {
      EXPECT_FALSE(e) << e.Message();
      done++;
    });
    ASSERT_TRUE(Until([&] { return done > 0; }));
    std::vector<std::string> names;
    bool listed = false;
    app.ListCookies(store, "", [&](std::vector<rp::Cookie> cs, base::Error e) {
      EXPECT_FALSE(e) << e.Message();
      for (auto& k : cs) names.push_back(k.Name);
      listed = true;
    });
    ASSERT_TRUE(Until([&] { return listed; }));
    // The condition is never true, so this wait ends only at its limit, giving a repeated
    // completion time to raise done to 2.
    Until([] { return false; }, 100);
    EXPECT_EQ(done, 1);
    // Comparing whole lists also catches a duplicate or stray cookie.
    EXPECT_EQ(names, c.cookieStays ? std::vector<std::string>{"session"} : std::vector<std::string>{});
    (*st)->Close();
  }
}

}  // namespace
}  // namespace ruvo::darwin
