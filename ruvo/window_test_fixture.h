// The window tests' application: a recording back end, a fake clock, the
// window hooks installed, and a scratch user-data folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ruvo/application.h"
#include "ruvo/menu.h"
#include "ruvo/window.h"
#include "ruvo/window_state.h"
#include "testing/platform/recording.h"
#include "testing/temp_dir.h"

namespace ruvo {

namespace tp = testkit::platform;

// Native content that records what the window tells it.
struct FakeContent final : Content {
  surface::Conn* conn = nullptr;
  int changed = 0, detached = 0;
  std::vector<platform::SurfaceEvent> events;
  std::function<bool(const platform::SurfaceEvent&)> onEvent;
  std::tuple<int64_t, int64_t, std::vector<uint8_t>> pixels;

  void AttachContent(surface::Conn* c) override {
    conn = c;
    c->Changed = [this] { ++changed; };
    c->Event = [this](const platform::SurfaceEvent& e) {
      events.push_back(e);
      return onEvent ? onEvent(e) : false;
    };
    c->Capture = [this] { return pixels; };
    c->Detach = [this] { ++detached; };
  }
  std::vector<platform::SurfaceEventKind> kinds() const {
    std::vector<platform::SurfaceEventKind> out;
    for (const auto& e : events) out.push_back(e.Kind);
    return out;
  }
};

class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture() {
    resetWindowsForTest();
    AppServices s;
    s.exitProcess = [this](int) { be.EndRun(); };
    s.menuItemClicked = menuItemClicked;
    installWindows(s);
    app = std::make_unique<Application>(loop, clock, std::move(s));
    app->SetName("Nadro");
    app->SetPath("userData", dir.path().string());
    setCurrentApp(app.get());
  }
  ~WindowFixture() override {
    setCurrentApp(nullptr);
    setRoleWindowOps({});
    resetWindowsForTest();
  }

  // Runs body on the main thread once the application is ready, then quits.
  void runReady(std::function<void()> body) {
    app->WhenReady([this, body] {
      body();
      app->Quit();
    });
    ASSERT_FALSE(app->Run());
  }

  // Runs body on another thread once the application is ready while the
  // main loop turns; quits when body ends.
  void runOff(std::function<void()> body) {
    std::thread t;
    app->WhenReady([&] {
      t = std::thread([this, body] {
        body();
        app->Quit();
      });
    });
    ASSERT_FALSE(app->Run());
    t.join();
  }

  // Runs the functions the main loop has queued.
  void drain() { loop.drain(); }

  tp::RecordingWindow& rec(size_t i) {
    std::lock_guard lock(be.mu);
    return *be.windows.at(i);
  }

  tp::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::FakeClock clock;
  testkit::TempDir dir{"ruvo-window"};
  std::unique_ptr<Application> app;
};

}  // namespace ruvo
