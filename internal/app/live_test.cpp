// The App over a live store with a scripted event hub: history places
// follow the host tabs, and the store's changes wake the window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "internal/app/app.h"
#include "internal/app/app_test_fixture.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"

namespace nadro::app {
namespace {

class LiveApp : public ::testing::Test {
 protected:
  LiveApp() {
    // Warm connections: tab switches need no probe.
    for (const char* host : {"", "build"}) hub.SetHealthFor(host, "tmux", live::SocketHealth::Connected);
    // A closed port: any probe fails at once.
    store = std::make_unique<live::Store>(live::fixtures::TestDeps("127.0.0.1:1", &hub, &kv));
    Options o;
    o.Live = store.get();
    o.Settings = &kv;
    o.Sessions = &sessions;
    // The test's thread is the UI thread; the git ticker's requests from
    // its own thread are not run.
    o.Update = [this, ui = std::this_thread::get_id()](std::function<void()> f) {
      if (std::this_thread::get_id() != ui) return;
      if (f) {
        ++posted;
        f();
      } else
        ++wakes;
    };
    o.OnTabTitles = [this](const std::vector<std::string>& t) { titles.push_back(t); };
    app = testapp::New(o);
  }
  ~LiveApp() override {
    app->Close();
    store->Close();
  }
  void switchTo(const std::string& host) {
    auto gate = store->Tabs().OpenTabAndActivate({host, "tmux"});
    ASSERT_TRUE(gate.OK) << gate.Reason;
  }

  live::testhub::FakeHub hub;
  live::fixtures::LockedStorage kv;
  session::Manager sessions{"/tmp", nullptr, nullptr};
  std::unique_ptr<live::Store> store;
  testapp::Made app;
  int wakes = 0;
  int posted = 0;
  std::vector<std::vector<std::string>> titles;
};

TEST_F(LiveApp, PlaceNamesTheTabHostAndMultiplexer) {
  switchTo("build");
  auto v = store->Snapshot();
  ASSERT_TRUE(v.Tabs);
  EXPECT_EQ(app->place(), R"([")" + v.Tabs->ActiveID + R"(","build",")" + v.ActiveMux + R"("])");
  EXPECT_EQ(app->location().place, app->place());
}

TEST_F(LiveApp, HistoryStaysWithinAHostTab) {
  switchTo("");
  app->syncHistory();
  app->newSession();  // 2
  app->selectSession(2);
  app->selectSession(1);
  EXPECT_TRUE(app->history().canBack());

  // Switching tab rewrites the current entry: back is gone until an entry
  // is added under the new place.
  switchTo("build");
  app->syncHistory();
  EXPECT_FALSE(app->history().canBack());
  app->selectSession(2);
  EXPECT_TRUE(app->history().canBack());
  app->back();
  EXPECT_EQ(app->active(), 1);
  EXPECT_FALSE(app->history().canBack());
  EXPECT_TRUE(app->history().canForward());

  // Back on the first tab, the current entry is rewritten under it: the
  // entry before it is that tab's again, the one after stays "build"'s.
  switchTo("");
  app->syncHistory();
  EXPECT_TRUE(app->history().canBack());
  EXPECT_FALSE(app->history().canForward());
  app->back();
  EXPECT_EQ(app->active(), 2);
}

TEST_F(LiveApp, StoreChangesWakeTheWindowOnceStarted) {
  switchTo("build");
  EXPECT_EQ(wakes, 0);
  app->Start();
  int before = wakes;
  switchTo("");
  EXPECT_GT(wakes, before);
  app->Close();
  before = wakes;
  switchTo("build");
  EXPECT_EQ(wakes, before);
}

// The native menu's tab titles are handed over once per change, not every
// frame.
TEST_F(LiveApp, MenuTitlesOncePerChange) {
  store->Start();
  switchTo("");
  kit::Win w(1000, 600);
  w.show([this](ui::Context& c) { app->View(c); });
  for (int i = 0; i < 3; ++i) w.wait(std::chrono::milliseconds(16));
  ASSERT_EQ(titles.size(), 1u);
  switchTo("build");
  for (int i = 0; i < 3; ++i) w.wait(std::chrono::milliseconds(16));
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0].size(), 1u);
  EXPECT_EQ(titles[1].size(), 2u);
}

// A tab switch runs the hub's reset and hands the tab's route to the App
// on the UI thread, through Update.
TEST_F(LiveApp, TabSwitchesNavigateThroughTheApp) {
  int resets = hub.resets, before = posted;
  switchTo("build");
  EXPECT_EQ(hub.resets, resets + 1);
  EXPECT_EQ(posted, before + 1);
  // The route replaced the current entry under the new place.
  EXPECT_EQ(app->history().current()->place, app->place());
  EXPECT_EQ(app->history().stack().size(), 1u);
  // Closed, the App no longer takes part in tab switches.
  app->Close();
  before = posted;
  switchTo("");
  EXPECT_EQ(posted, before);
}

}  // namespace
}  // namespace nadro::app
