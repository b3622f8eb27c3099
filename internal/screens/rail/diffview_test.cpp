#include "internal/screens/rail/diffview.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "internal/logic/memkv_test.h"
#include "internal/screens/rail/rail.h"
#include "testing/scoped_env.h"

namespace nadro::screens::rail {
namespace {

TEST(DiffView, CommitHoverTextInTheLocalZone) {
  auto tz = std::make_unique<testkit::ScopedEnv>("TZ", "XST-8");  // eight hours east of UTC
  tzset();
  struct {
    std::string at, want;
  } cases[] = {
      {"2024-03-07T01:05:02Z", "fix\nAnn · 2024/3/7 09:05:02"},
      {"2024-03-07T03:05:02+02:00", "fix\nAnn · 2024/3/7 09:05:02"},
      {"2024-03-06T19:35:02.123456-05:30", "fix\nAnn · 2024/3/7 09:05:02"},
      {"2024-02-29T23:00:00Z", "fix\nAnn · 2024/3/1 07:00:00"},
      {"0001-01-01T00:00:00+23:59", "fix\nAnn · 0/12/31 08:01:00"},
      {"9999-12-31T23:59:59-23:59", "fix\nAnn · 10000/1/2 07:58:59"},
      // Not RFC 3339: subject and author only.
      {"", "fix\nAnn"},
      {"2023-02-29T00:00:00Z", "fix\nAnn"},
      {"2024-13-01T00:00:00Z", "fix\nAnn"},
      {"2024-03-07 01:05:02Z", "fix\nAnn"},
      {"2024-03-07T24:00:00Z", "fix\nAnn"},
      {"2024-03-07T01:05:02", "fix\nAnn"},
      {"2024-03-07T01:05:02+0200", "fix\nAnn"},
      {"2024-03-07T01:05:02.Z", "fix\nAnn"},
      {"2024-03-07T01:05:02Zjunk", "fix\nAnn"},
      {"+99999-03-07T01:05:02Z", "fix\nAnn"},
      {"2024-03-07T01:05:02+99:00", "fix\nAnn"},
  };
  for (const auto& c : cases) {
    hook::gatewayapi::HistoryEntry e;
    e.Subject = "fix";
    e.Author = "Ann";
    e.CommittedAt = c.at;
    EXPECT_EQ(commitHoverText(e), c.want) << c.at;
  }
  tz.reset();
  tzset();
}

TEST(DiffView, HistoryHeightFollowsTheBodyAndTheHandle) {
  auto kv = std::make_shared<logic::testkv::MapStorage>();
  Deps d;
  d.Settings = kv;
  Rail r(std::move(d));
  EXPECT_EQ(r.historyHeight(), 200);
  struct {
    float body, want;
  } bounds[] = {{300, 146}, {200, 120}, {600, 200}, {0, 200}};
  for (const auto& b : bounds) {
    Rail fresh(Deps{.Settings = kv});
    fresh.noteDiffBody(b.body);
    EXPECT_EQ(fresh.historyHeight(), b.want) << b.body;
  }
  // Up 40 points in two frames: taller, stored whole once released.
  r.historyFrame(true, -25);
  r.historyFrame(true, -15.4);
  EXPECT_FLOAT_EQ(r.historyHeight(), 240.4f);
  EXPECT_EQ(kv->m.count(std::string(kHistoryKey)), 0u);
  r.historyFrame(false, 0);
  EXPECT_EQ(kv->m[std::string(kHistoryKey)], "240");
  // Far down stops at the least height.
  r.historyFrame(true, 500);
  r.historyFrame(false, 0);
  EXPECT_EQ(r.historyHeight(), 90);
  EXPECT_EQ(kv->m[std::string(kHistoryKey)], "90");
}

}  // namespace
}  // namespace nadro::screens::rail
