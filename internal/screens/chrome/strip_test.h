// The strip's test fixture: the real live store over the loopback test
// daemon (host-tab switches go through the store's guard, which probes
// remote machines behind the bridge's per-host prefix). Steps posted
// through Update run on the test thread, which plays the UI thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "internal/kit/kit_test_fixture.h"
#include "internal/live/fake_hub_test.h"
#include "internal/live/fixtures_test.h"
#include "base/thread_pool.h"
#include "internal/screens/chrome/strip.h"
#include "internal/wire/live_adapters.h"
#include "testing/daemon/daemon.h"
#include "testing/ui_queue.h"

namespace nadro::screens::chrome::test {

using namespace std::chrono_literals;
using live::SocketHealth;
using logic::HostTab;
using logic::HostTabsState;
using testkit::daemon::Reply;
using testkit::daemon::Request;

constexpr ui::Modifiers kCmd = ui::ModCommand;
constexpr ui::Modifiers kOpt = ui::ModOption;

inline ui::KeyboardKey Digit(int n) { return ui::KeyboardKey(ui::keys::Digit0 + n); }
inline ui::KeyboardKey Letter(char ch) { return ui::KeyboardKey(ui::keys::A + (ch - 'a')); }

using testkit::UiQueue;

inline HostTabsState Tabs(std::vector<HostTab> tabs, std::string active) {
  HostTabsState s;
  for (auto& t : tabs) {
    if (t.ID.empty()) t.ID = t.Kind == "all" ? "all" : logic::TabKey(t.Host, t.Mux);
    s.Tabs.push_back(std::make_shared<const HostTab>(std::move(t)));
  }
  s.ActiveID = std::move(active);
  return s;
}

inline HostTab Tab(std::string host, std::string mux, std::string seen = "") {
  HostTab t;
  t.Host = std::move(host);
  t.Mux = std::move(mux);
  t.SeenMux = std::move(seen);
  return t;
}

inline HostTab AllTab() {
  HostTab t;
  t.Kind = "all";
  return t;
}

class StripTest : public ::testing::Test {
 protected:
  StripTest() {
    daemon.Script("/v1/hosts/forwards", Reply::Json(200, R"({"forwards":[]})"));
    daemon.Handle("/v1/version", [this](const Request& r) {
      std::lock_guard lock(mu);
      auto it = versions.find(r.host);
      if (it != versions.end()) return it->second;
      return Reply::Json(200, R"({"version":"0.9.0","hostname":"devbox.example.com"})");
    });
    store = std::make_unique<live::Store>(live::fixtures::TestDeps(daemon.addr(), &hub, &kv));
    store->Start();
    store->Tabs().AdoptCurrentTab();
    live = wire::StripStore(*store);
  }
  ~StripTest() override {
    daemon.Release();
    strip.reset();
    live.reset();
    store.reset();
  }

  // The daemon of host answers its version probe with r.
  void Version(const std::string& host, Reply r) {
    std::lock_guard lock(mu);
    versions[host] = std::move(r);
  }
  // A tab opened without a probe: its events connection is warm.
  void Open(const std::string& host, const std::string& mux) {
    hub.SetHealthFor(host, mux, SocketHealth::Connected);
    ASSERT_TRUE(store->Tabs().OpenTabAndActivate({host, mux}).OK);
  }
  Env env() {
    Env e;
    e.View = store->Snapshot();
    e.Store = live.get();
    e.Host = "mybox";
    e.Update = ui.Update();
    e.Runner = &runner;
    e.Frame.Now = clock.Now();
    return e;
  }
  std::string Active() { return store->Tabs().State()->ActiveID; }
  void Finish() { ASSERT_TRUE(ui.RunUntil([&] { return !strip->Switching(); })); }
  // Finish, letting every held probe go meanwhile (a probe may arrive after
  // a release, so each slice releases again).
  void FinishReleasing() { ASSERT_TRUE(RunReleasing([&] { return !strip->Switching(); })); }
  // Runs posted steps until pred holds, letting held replies go meanwhile;
  // false when the deadline passes first.
  bool RunReleasing(const std::function<bool()>& pred, std::chrono::steady_clock::duration deadline = 30s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      daemon.Release();
      ui.RunUntil(pred, 10ms);
    }
    return true;
  }
  // A version reply held until released.
  static Reply Held(Reply r) {
    r.hold = true;
    return r;
  }

  std::mutex mu;
  std::map<std::string, Reply> versions;
  testkit::daemon::Daemon daemon;
  live::testhub::FakeHub hub;
  live::fixtures::LockedStorage kv;
  std::unique_ptr<live::Store> store;
  std::unique_ptr<Store> live;  // the store as the strip sees it
  base::FakeClock clock;
  UiQueue ui;
  // The window's runner: work on the background pool, results through ui.
  base::Runner runner{base::BackgroundPool(), [post = ui.Update()](std::function<void()> f) {
                        post(std::move(f));
                        return true;
                      }};
  std::unique_ptr<Strip> strip = std::make_unique<Strip>(clock);
};

// The strip drawn in a headless window of the given size, on the local
// machine "devbox".
class DrawnStripTest : public StripTest {
 protected:
  DrawnStripTest(int width, int height) : w(width, height) { kv.Set(live::kLocalHostnameKey, "devbox"); }
  // Runs what background work posted and draws the frames it asks for.
  void Frame() {
    ui.Drain();
    w.t->Frame();
    w.settle();
  }
  // A click in a frame of its own, as a user's clicks are.
  void Click(ui::Role role, const std::string& name) {
    w.advance(16ms);
    w.clickNode(role, name);
  }
  void ClickAt(float x, float y) {
    w.advance(16ms);
    w.click(x, y);
  }
  kit::Win w;
};

}  // namespace nadro::screens::chrome::test
