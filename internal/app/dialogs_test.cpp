// The App's dialogs: opened and closed against each other, the check of a
// newly connected host against the loopback test daemon, the integration
// rows of a host, the footer's dots and the local label.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "base/json/json.h"
#include "base/runner.h"
#include "base/thread_pool.h"
#include "base/time.h"
#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "internal/logic/memkv_test.h"
#include "testing/daemon/daemon.h"
#include "testing/ui_queue.h"

namespace nadro::app {
namespace {

using namespace std::chrono_literals;
using logic::testkv::MapStorage;
using testkit::daemon::Reply;

TEST(Dialogs, OpenAndCloseAgainstEachOther) {
  auto a = testapp::New({});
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

  // The daemon sheet closes the palette and the settings, and they it.
  auto& host = a->HostSheet();
  EXPECT_EQ(host.tab(), "integrations");
  ASSERT_TRUE(a->Do("jump"));
  ASSERT_TRUE(a->Do("openSettings"));
  ASSERT_TRUE(a->Do("openHostSheet"));
  EXPECT_TRUE(host.IsOpen());
  EXPECT_FALSE(sheet.IsOpen());
  ASSERT_TRUE(a->Do("openSettings"));
  EXPECT_FALSE(host.IsOpen());
  EXPECT_TRUE(sheet.IsOpen());
  ASSERT_TRUE(a->Do("openHostSheet"));
  ASSERT_TRUE(a->Do("openPalette"));
  ASSERT_TRUE(a->Do("openHostSheet"));
  EXPECT_FALSE(pal.IsOpen());
  // Open on another tab, it reopens on the integrations; it never toggles.
  host.OpenAt("options");
  ASSERT_TRUE(a->Do("openHostSheet"));
  EXPECT_TRUE(host.IsOpen());
  EXPECT_EQ(host.tab(), "integrations");

  // An update check closes the palette and both sheets; without an updater
  // the dialog says updates are unavailable.
  ASSERT_TRUE(a->Do("checkForUpdates"));
  EXPECT_FALSE(host.IsOpen());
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
  auto a = testapp::New(o);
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
    // Each test starts a run of its own: no host was prompted yet.
    screens::hostsheet::resetPrompted();
    for (const char* host : {"", "build"}) hub.SetHealthFor(host, "tmux", live::SocketHealth::Connected);
    store = std::make_unique<live::Store>(live::fixtures::TestDeps("127.0.0.1:1", &hub, &kv));
    makeApp();
  }
  ~HostChecks() override {
    unsub();
    app->Close();
    store->Close();
  }
  void makeApp() {
    if (app) {
      unsub();
      app->Close();
      app.reset();
      // Work posted for the old App goes with it.
      ui.Clear();
    }
    Options o;
    o.Live = store.get();
    o.Settings = &kv;
    o.Sessions = &sessions;
    o.Empty = true;
    // Work for the UI thread waits for the test's thread (ui.RunUntil);
    // there is no window to redraw.
    o.Update = ui.Update();
    gateway::Client c;
    c.Addr = daemon.addr();
    o.Client = c;
    app = testapp::New(o);
    // Subscribing starts the first fetch.
    unsub = app->Integrations().Subscribe([] {});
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
  // Waits until the daemon was asked for integrations n times since the
  // requests were last cleared. A subscriber reads the store itself: the
  // fetch its subscription starts may be published before it listens, so
  // requests, not change calls, mark each refresh.
  bool fetched(size_t n) {
    auto end = std::chrono::steady_clock::now() + 30s;
    while (daemon.Requests("/v1/integrations").size() < n) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  std::vector<std::string> asked(const std::string& path = "/v1/integrations") {
    std::vector<std::string> hosts;
    for (const auto& r : daemon.Requests(path)) hosts.push_back(r.host);
    return hosts;
  }

  // First: the App and the store may post while they are destroyed.
  testkit::UiQueue ui;
  testkit::daemon::Daemon daemon;
  live::testhub::FakeHub hub;
  live::fixtures::LockedStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  std::unique_ptr<live::Store> store;
  testapp::Made app;
  std::function<void()> unsub;
};

TEST_F(HostChecks, OneRefreshPerConnectedHost) {
  daemon.Script("/v1/integrations", Reply::Json(200, R"({"integrations":[]})"));
  // Subscribing fetched once already: start from there.
  ASSERT_TRUE(fetched(1));
  daemon.ClearRequests();

  switchTo("");
  frame(live::SocketHealth::Reconnecting);
  // The local daemon connecting for the first time: the empty host is new.
  frame(live::SocketHealth::Connected);
  frame(live::SocketHealth::Connected);
  ASSERT_TRUE(fetched(1));
  EXPECT_EQ(asked(), std::vector<std::string>{""});

  switchTo("build");
  frame(live::SocketHealth::Connected);
  frame(live::SocketHealth::Connected);
  ASSERT_TRUE(fetched(2));
  EXPECT_EQ(asked(), (std::vector<std::string>{"", "build"}));

  // Back on the first host: asked again.
  switchTo("");
  frame(live::SocketHealth::Connected);
  ASSERT_TRUE(fetched(3));
  EXPECT_EQ(asked(), (std::vector<std::string>{"", "build", ""}));

  // Each of those connections asked its daemon for its version once (the
  // test daemon is recent: no advice, so the first host was asked again).
  // The checks run side by side: their order at the daemon is not fixed.
  // Each posts its answer after its request arrived.
  ASSERT_TRUE(ui.RunUntil([&] { return asked("/v1/version").size() >= 3; }));
  auto versions = asked("/v1/version");
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector<std::string>{"", "", "build"}));
}

TEST_F(HostChecks, OutdatedDaemonAdvice) {
  struct Case {
    const char* version;
    bool dismissed;  // "Don't ask again" chosen for this host and version
    bool want;
  } cases[] = {
      {"0.4.20", false, true},
      {"0.3.0", false, false},  // too old to work: the connection says so instead
      {"0.4.37", true, false},
      {"0.4.38", false, false},
      {"dev", false, false},
  };
  switchTo("build");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.version);
    screens::hostsheet::resetPrompted();
    kv.Delete(logic::kHookNagKey);
    if (tc.dismissed) logic::DismissHookNag("build", tc.version, kv, screens::hostsheet::kRecommendedHook);
    daemon.Script("/v1/version", Reply::Json(200, std::string(R"({"version":")") + tc.version + R"("})"));
    makeApp();
    daemon.ClearRequests();
    const int ran = ui.Ran();
    frame(live::SocketHealth::Connected);
    ASSERT_TRUE(ui.RunUntil([&] { return ui.Ran() > ran; }));
    EXPECT_EQ(asked("/v1/version"), std::vector<std::string>{"build"});
    EXPECT_EQ(app->Outdated().IsOpen(), tc.want);
    if (tc.want) {
      EXPECT_EQ(app->Outdated().host(), "build");
      EXPECT_EQ(app->Outdated().version(), tc.version);
    }
  }
}

// The daemon sheet reaches the active host's daemon.
TEST_F(HostChecks, HostSheetAsksTheActiveHost) {
  daemon.Script("/v1/integrations",
                Reply::Json(200, R"({"integrations":[{"target":"codex","status":"stale","path":"/x"}]})"));
  // Subscribing fetched once already: start from there.
  ASSERT_TRUE(fetched(1));
  switchTo("build");
  frame(live::SocketHealth::Reconnecting);
  daemon.ClearRequests();
  ASSERT_TRUE(app->Do("openHostSheet"));
  ASSERT_TRUE(ui.RunUntil([&] { return app->HostSheet().rows().has_value(); }));
  EXPECT_EQ(asked(), std::vector<std::string>{"build"});
  ASSERT_EQ(app->HostSheet().rows()->size(), 1u);
  EXPECT_EQ(app->HostSheet().rows()->front().Target, "codex");
  // Its rows are the App's: the footer's host dot lights.
  EXPECT_TRUE(app->Integrations().Stale());
  EXPECT_TRUE(app->footerDots().first);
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
    EXPECT_EQ(app->fetchIntegrationsOn(base::Context(), "build"), tc.want);
  }
}

TEST_F(HostChecks, LocalLabel) {
  unsub();
  unsub = [] {};
  struct Case {
    const char* host;   // Options.Host; empty: the system's name
    const char* known;  // the name the local daemon reported; empty: none
    std::string want;   // (an empty name reads "local machine": the strip's test)
  } cases[] = {
      {"", "", hostname() + " (local)"},
      {"studio", "", "studio (local)"},
      // The name the local daemon reported replaces the given one.
      {"studio", "box", "box (local)"},
      {"", "box", "box (local)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.host) + " / " + tc.known);
    app.reset();
    if (*tc.known)
      kv.Set(live::kLocalHostnameKey, tc.known);
    else
      kv.Delete(live::kLocalHostnameKey);
    Options o;
    o.Live = store.get();
    o.Settings = &kv;
    o.Host = tc.host;
    o.Empty = true;
    app = testapp::New(o);
    EXPECT_EQ(app->localLabel(), tc.want);
  }
}

// What's new opens once after an upgrade: over a seen version older than
// the running one, until dismissed; never without a desktop update source.
TEST(Dialogs, WhatsNewOnceAfterAnUpgrade) {
  base::Runner checks(base::BackgroundPool(), nullptr);
  logic::DesktopUpdate desktop({.FetchManifest =
                                    [](const base::Context&, std::string_view, bool) {
                                      return base::json::Parse(R"({"latest":"1.2.0","releases":[]})");
                                    }},
                               checks);
  desktop.Start("1.2.0")->Wait();
  struct Case {
    const char* what;
    const char* seen;  // empty: none stored
    bool source;
    bool want;
    const char* seenAfter;  // the seen version once drawn
  } cases[] = {
      {"upgraded from 1.0.0", "1.0.0", true, true, "1.0.0"},
      {"first run: nothing seen", "", true, false, "1.2.0"},
      {"the running version seen", "1.2.0", true, false, "1.2.0"},
      {"no desktop update source", "1.0.0", false, false, "1.0.0"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    MapStorage kv;
    if (*tc.seen) kv.Set(logic::kSeenVersionKey, tc.seen);
    Options o;
    o.Settings = &kv;
    o.Empty = true;
    if (tc.source) o.DesktopUpdate = &desktop;
    auto a = testapp::New(o);
    EXPECT_FALSE(a->WhatsNew().IsOpen());
    kit::Win w(1200, 800, true);
    w.show([&](ui::Context& c) { a->View(c); });
    w.settle();
    EXPECT_EQ(a->WhatsNew().IsOpen(), tc.want);
    EXPECT_EQ(bool(w.node(ui::RoleHeading, "What's New")), tc.want);
    EXPECT_EQ(kv.Get(logic::kSeenVersionKey).first, tc.seenAfter);
    if (!tc.want) continue;
    // Dismissed, it stays closed in this run and the next.
    a->WhatsNew().Dismiss();
    w.settle();
    EXPECT_FALSE(w.node(ui::RoleHeading, "What's New"));
    EXPECT_EQ(kv.Get(logic::kSeenVersionKey).first, "1.2.0");
    auto next = testapp::New(o);
    kit::Win w2(1200, 800, true);
    w2.show([&](ui::Context& c) { next->View(c); });
    w2.settle();
    EXPECT_FALSE(next->WhatsNew().IsOpen());
  }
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
  // The checks' runner.
  base::Runner checks(base::BackgroundPool(), nullptr);
  // A desktop update of 1.3.0 over 1.2.0, and a desktop that is current.
  auto desktopFeed = [&checks](const char* latest) {
    auto d = std::make_unique<logic::DesktopUpdate>(
        logic::DesktopUpdateDeps{.FetchManifest =
                                     [latest](const base::Context&, std::string_view, bool) {
                                       return base::json::Parse(std::string(R"({"latest":")") + latest +
                                                                R"(","releases":[]})");
                                     }},
        checks);
    d->Start("1.2.0")->Wait();
    return d;
  };
  auto newer = desktopFeed("1.3.0"), current = desktopFeed("1.2.0");
  ASSERT_TRUE(newer->Info().UpdateAvailable);
  ASSERT_FALSE(current->Info().UpdateAvailable);
  // The daemon's feed: 0.5.0 out, the active host's daemon at 0.4.40.
  MapStorage feedKV;
  logic::UpdateCheck hook({
      .Storage = &feedKV,
      .Desktop = true,
      .FetchManifest = [](const base::Context&, std::string_view, bool) -> base::Result<base::json::Value> {
        return base::json::Parse(R"({"latest":"0.5.0","releases":[]})");
      },
      .CheckHostVersion = [](const base::Context&, const std::string&) { return std::pair<std::string, bool>{"0.4.40", true}; },
      .ActiveHost = [] { return std::string(); },
  }, checks);
  ASSERT_TRUE(hook.Refresh()->WaitFor(30s));
  ASSERT_TRUE(hook.Info().UpdateAvailable);

  struct Case {
    const char* what;
    std::shared_ptr<const logic::DoctorReport> doctor;
    std::vector<logic::IntegrationRow> rows;
    logic::DesktopUpdate* desktop;
    logic::UpdateCheck* daemon;
    std::map<std::string, std::string> settings;
    std::pair<bool, bool> want;
  } cases[] = {
      {"nothing", nullptr, {}, nullptr, nullptr, {}, {false, false}},
      {"a passing feature", doctor("ok"), {}, nullptr, nullptr, {}, {false, false}},
      {"a warning feature", doctor("warn"), {}, nullptr, nullptr, {}, {true, false}},
      {"a failing feature", doctor("fail"), {}, nullptr, nullptr, {}, {true, false}},
      {"a stale installed integration", nullptr, {{.Target = "codex", .Status = "stale"}}, nullptr, nullptr, {},
       {true, false}},
      {"a stale integration not installed",
       nullptr,
       {{.Target = "codex", .Status = "stale", .NotInstalled = true}},
       nullptr,
       nullptr,
       {},
       {false, false}},
      {"a daemon update", nullptr, {}, nullptr, &hook, {}, {true, true}},
      // The desktop's own information decides the update dot.
      {"a daemon update beside a current desktop", nullptr, {}, current.get(), &hook, {}, {true, false}},
      {"a desktop update", nullptr, {}, newer.get(), nullptr, {}, {false, true}},
      {"a desktop update put off till tomorrow",
       nullptr,
       {},
       newer.get(),
       nullptr,
       {{screens::update::kLaterKey, "1.3.0"},
        {screens::update::kLaterUntilKey, rfc3339(std::chrono::system_clock::now() + 24h)}},
       {false, false}},
      {"put off until an hour ago",
       nullptr,
       {},
       newer.get(),
       nullptr,
       {{screens::update::kLaterKey, "1.3.0"},
        {screens::update::kLaterUntilKey, rfc3339(std::chrono::system_clock::now() - 1h)}},
       {false, true}},
      {"skipped", nullptr, {}, newer.get(), nullptr, {{screens::update::kSkippedKey, "1.3.0"}}, {false, false}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    MapStorage kv;
    for (const auto& [k, v] : tc.settings) kv.Set(k, v);
    Options o;
    o.Settings = &kv;
    o.DesktopUpdate = tc.desktop;
    o.HookFeed = tc.daemon;
    auto a = testapp::New(o);
    live::View v;
    v.Doctor = tc.doctor;
    a->SetLiveView(v);
    a->Integrations().SetRows(tc.rows);
    EXPECT_EQ(a->footerDots(), tc.want);
  }
  hook.Close();
}

// The shortcut recording is reported once per change: a chord button of
// the settings sheet starts it, a click on another moves it (no change),
// Escape ends it, and closing the sheet while recording ends it too.
TEST(Dialogs, ShortcutRecordingIsReportedOncePerChange) {
  std::vector<bool> told;
  testapp::Fixture f(true, [&told](Options& o) { o.OnShortcutRecording = [&told](bool on) { told.push_back(on); }; });
  auto chord = [&](const std::string& label) {
    for (const auto& n : f.w.nodes(ui::RoleButton))
      if (n.Label.rfind(label + ": ", 0) == 0) return f.w.clickNode(ui::RoleButton, n.Label);
    ADD_FAILURE() << "no chord button for " << label;
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string recording;
    std::vector<bool> told;
  } steps[] = {
      {"the sheet opens on its shortcuts", [&] { f.app->Settings().OpenAt("shortcuts"); }, "", {}},
      {"a chord button records", [&] { chord("Open the command palette"); }, "commands", {true}},
      {"frames pass", [&] { f.w.wait(1s); }, "commands", {true}},
      {"another chord button moves the recording", [&] { chord("Jump to workspace, tab, pane, or machine"); }, "jump",
       {true}},
      {"Escape cancels", [&] { f.w.key(ui::keys::Escape); }, "", {true, false}},
      {"recording again", [&] { chord("Jump to workspace, tab, pane, or machine"); }, "jump", {true, false, true}},
      {"closing the sheet", [&] { ASSERT_TRUE(f.app->Do("openSettings")); }, "", {true, false, true, false}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    f.w.settle();
    if (f.app->Settings().IsOpen()) { EXPECT_EQ(f.app->Settings().Recording(), s.recording); }
    EXPECT_EQ(told, s.told);
  }
}

}  // namespace
}  // namespace nadro::app
