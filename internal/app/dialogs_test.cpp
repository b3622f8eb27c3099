// The App's dialogs: opened and closed against each other, the check of a
// newly connected host against the loopback test daemon, the integration
// rows of a host, the footer's dots and the local label.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/json/json.h"
#include "base/time.h"
#include "internal/app/app.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "internal/logic/memkv_test.h"
#include "testing/daemon/daemon.h"

namespace nadro::app {
namespace {

using namespace std::chrono_literals;
using logic::testkv::MapStorage;
using testkit::daemon::Reply;

TEST(Dialogs, OpenAndCloseAgainstEachOther) {
  auto a = App::New({});
  auto& pal = a->Palette();
  auto& sheet = a->Settings();
  EXPECT_FALSE(sheet.IsOpen());
  EXPECT_EQ(sheet.CurrentSection(), "appearance");

  ASSERT_TRUE(a->Do("jump"));
  EXPECT_TRUE(pal.IsOpen());
  ASSERT_TRUE(a->Do("openSettings"));
  EXPECT_FALSE(pal.IsOpen());
  EXPECT_TRUE(sheet.IsOpen());
  // A second "openSettings" closes the sheet.
  ASSERT_TRUE(a->Do("openSettings"));
  EXPECT_FALSE(sheet.IsOpen());

  ASSERT_TRUE(a->Do("commands"));
  EXPECT_TRUE(pal.IsOpen());
  EXPECT_TRUE(pal.InCommands());
  ASSERT_TRUE(a->Do("openPalette"));
  EXPECT_FALSE(pal.IsOpen());

  // An update check closes the palette and the sheet; without an updater
  // the dialog says updates are unavailable.
  ASSERT_TRUE(a->Do("openSettings"));
  ASSERT_TRUE(a->Do("checkForUpdates"));
  EXPECT_FALSE(sheet.IsOpen());
  EXPECT_FALSE(pal.IsOpen());
  EXPECT_TRUE(a->UpdateDialog().IsOpen());
  EXPECT_EQ(a->UpdateDialog().state(), screens::update::State::Unavailable);
}

// The sheet is drawn in the App's window over its stores: a theme picked
// there becomes the App's theme and is stored.
TEST(Dialogs, SettingsSheetInTheWindow) {
  MapStorage kv;
  std::vector<std::string> told;
  Options o;
  o.Settings = &kv;
  o.Empty = true;
  o.OnTheme = [&told](const theme::Theme& t) { told.push_back(t.ID); };
  auto a = App::New(o);
  kit::Win w(1200, 800, true);
  w.show([&](ui::Context& c) { a->View(c); });
  EXPECT_FALSE(w.node(ui::RoleButton, "Dracula"));
  ASSERT_TRUE(a->Do("openSettings"));
  w.settle();
  ASSERT_TRUE(w.node(ui::RoleButton, "Dracula"));
  w.clickNode(ui::RoleButton, "Dracula");
  EXPECT_EQ(a->Theme().ID, "dracula");
  EXPECT_EQ(told, std::vector<std::string>{"dracula"});
  EXPECT_EQ(kv.Get("nadro.theme").first, "dracula");
}

// The App over a live store with a scripted hub; host requests go to the
// loopback test daemon.
class HostChecks : public ::testing::Test {
 protected:
  HostChecks() {
    for (const char* host : {"", "build"}) hub.SetHealthFor(host, "tmux", live::SocketHealth::Connected);
    store = std::make_unique<live::Store>(live::fixtures::TestDeps("127.0.0.1:1", &hub, &kv));
    Options o;
    o.Live = store.get();
    o.Settings = &kv;
    o.Sessions = &sessions;
    o.Empty = true;
    gateway::Client c;
    c.Addr = daemon.addr();
    o.Client = c;
    app = App::New(o);
    unsub = app->Integrations().Subscribe([this] {
      std::lock_guard l(mu);
      ++changes;
      cv.notify_all();
    });
  }
  ~HostChecks() override {
    unsub();
    app->Close();
    store->Close();
  }
  void switchTo(const std::string& host) {
    auto gate = store->Tabs().OpenTabAndActivate({host, "tmux"});
    ASSERT_TRUE(gate.OK) << gate.Reason;
  }
  // The frame's view of the store with the given health.
  void frame(live::SocketHealth h) {
    live::View v = store->Snapshot();
    v.Health = h;
    app->SetLiveView(v);
    app->checkHost();
  }
  // Waits until the integrations changed n times in all.
  bool changed(int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 30s, [&] { return changes >= n; });
  }
  std::vector<std::string> asked() {
    std::vector<std::string> hosts;
    for (const auto& r : daemon.Requests("/v1/integrations")) hosts.push_back(r.host);
    return hosts;
  }

  testkit::daemon::Daemon daemon;
  live::testhub::FakeHub hub;
  live::fixtures::LockedStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  std::unique_ptr<live::Store> store;
  std::unique_ptr<App> app;
  std::function<void()> unsub;
  std::mutex mu;
  std::condition_variable cv;
  int changes = 0;
};

TEST_F(HostChecks, OneRefreshPerConnectedHost) {
  daemon.Script("/v1/integrations", Reply::Json(200, R"({"integrations":[]})"));
  // Subscribing fetched once already: start from there.
  ASSERT_TRUE(changed(1));
  daemon.ClearRequests();

  switchTo("");
  frame(live::SocketHealth::Reconnecting);
  // The local daemon connecting for the first time: the empty host is new.
  frame(live::SocketHealth::Connected);
  frame(live::SocketHealth::Connected);
  ASSERT_TRUE(changed(2));
  EXPECT_EQ(asked(), std::vector<std::string>{""});

  switchTo("build");
  frame(live::SocketHealth::Connected);
  frame(live::SocketHealth::Connected);
  ASSERT_TRUE(changed(3));
  EXPECT_EQ(asked(), (std::vector<std::string>{"", "build"}));

  // Back on the first host: asked again.
  switchTo("");
  frame(live::SocketHealth::Connected);
  ASSERT_TRUE(changed(4));
  EXPECT_EQ(asked(), (std::vector<std::string>{"", "build", ""}));
}

TEST_F(HostChecks, IntegrationAnswers) {
  struct Case {
    const char* what;
    Reply reply;
    std::optional<std::vector<logic::IntegrationRow>> want;
  } cases[] = {
      {"an error: absent", Reply::Error(500, "broken"), std::nullopt},
      {"none: present and empty", Reply::Json(200, R"({"integrations":[]})"), std::vector<logic::IntegrationRow>{}},
      {"rows in the reported order",
       Reply::Json(200, R"({"integrations":[{"target":"codex","status":"stale","path":"/x"},)"
                        R"({"target":"claude","status":"current","missing":["a"],"notInstalled":true}]})"),
       std::vector<logic::IntegrationRow>{{.Target = "codex", .Status = "stale", .Path = "/x"},
                                          {.Target = "claude", .Status = "current", .Missing = {"a"},
                                           .NotInstalled = true}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    daemon.Script("/v1/integrations", tc.reply);
    EXPECT_EQ(app->fetchIntegrationsOn("build"), tc.want);
  }
}

TEST_F(HostChecks, LocalLabel) {
  unsub();
  unsub = [] {};
  app.reset();
  Options o;
  o.Live = store.get();
  o.Settings = &kv;
  o.Host = "studio";
  o.Empty = true;
  app = App::New(o);
  EXPECT_EQ(app->localLabel(), "studio (local)");
  // The name the local daemon reported replaces the system's.
  kv.Set(live::kLocalHostnameKey, "box");
  EXPECT_EQ(app->localLabel(), "box (local)");
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  return base::Time::FromSystem(t).FormatRFC3339();
}

TEST(FooterDots, Table) {
  auto doctor = [](std::string status) {
    auto r = std::make_shared<logic::DoctorReport>();
    r->Features.push_back({.ID = "x", .Status = std::move(status)});
    return r;
  };
  // A desktop update of 1.3.0 over 1.2.0.
  logic::DesktopUpdate desktop({.FetchManifest = [](const base::Context&, std::string_view, bool) {
    return base::json::Parse(R"({"latest":"1.3.0","releases":[]})");
  }});
  desktop.Start("1.2.0")->Wait();
  ASSERT_TRUE(desktop.Info().UpdateAvailable);

  struct Case {
    const char* what;
    std::shared_ptr<const logic::DoctorReport> doctor;
    std::vector<logic::IntegrationRow> rows;
    bool desktop = false;
    std::map<std::string, std::string> settings;
    std::pair<bool, bool> want;
  } cases[] = {
      {"nothing", nullptr, {}, false, {}, {false, false}},
      {"a passing feature", doctor("ok"), {}, false, {}, {false, false}},
      {"a warning feature", doctor("warn"), {}, false, {}, {true, false}},
      {"a failing feature", doctor("fail"), {}, false, {}, {true, false}},
      {"a stale installed integration", nullptr, {{.Target = "codex", .Status = "stale"}}, false, {}, {true, false}},
      {"a stale integration not installed",
       nullptr,
       {{.Target = "codex", .Status = "stale", .NotInstalled = true}},
       false,
       {},
       {false, false}},
      {"a desktop update", nullptr, {}, true, {}, {false, true}},
      {"a desktop update put off till tomorrow",
       nullptr,
       {},
       true,
       {{screens::update::kLaterKey, "1.3.0"},
        {screens::update::kLaterUntilKey, rfc3339(std::chrono::system_clock::now() + 24h)}},
       {false, false}},
      {"put off until an hour ago",
       nullptr,
       {},
       true,
       {{screens::update::kLaterKey, "1.3.0"},
        {screens::update::kLaterUntilKey, rfc3339(std::chrono::system_clock::now() - 1h)}},
       {false, true}},
      {"skipped", nullptr, {}, true, {{screens::update::kSkippedKey, "1.3.0"}}, {false, false}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    MapStorage kv;
    for (const auto& [k, v] : tc.settings) kv.Set(k, v);
    Options o;
    o.Settings = &kv;
    if (tc.desktop) o.DesktopUpdate = &desktop;
    auto a = App::New(o);
    live::View v;
    v.Doctor = tc.doctor;
    a->SetLiveView(v);
    a->Integrations().SetRows(tc.rows);
    EXPECT_EQ(a->footerDots(), tc.want);
  }
}

}  // namespace
}  // namespace nadro::app
