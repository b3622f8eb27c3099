// The application of a test that shows real windows and pages: the darwin
// back end on the shared display, with waits and page questions for it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ruvo/application.h"
#include "ruvo/window.h"
#include "testing/darwin/backend.h"
#include "testing/display/until.h"

namespace ruvo {

// The window hooks installed, user data in a folder of the test's choosing.
class DarwinTestApp {
 public:
  explicit DarwinTestApp(const std::string& userData) {
    resetWindowsForTest();
    AppServices s;
    s.exitProcess = [](int) {};
    installWindows(s);
    app = std::make_unique<Application>(loop, clock, std::move(s));
    app->SetName("Nadro");
    app->SetPath("userData", userData);
    setCurrentApp(app.get());
  }
  ~DarwinTestApp() {
    setCurrentApp(nullptr);
    resetWindowsForTest();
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
    EXPECT_FALSE(app->Run());
    t.join();
  }
  // Runs body on the main thread once the application is ready; body
  // quits when it is done.
  void runReady(std::function<void()> body) {
    app->WhenReady(std::move(body));
    EXPECT_FALSE(app->Run());
  }

  testkit::darwin::Backend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::Clock& clock = base::RealClock();
  std::unique_ptr<Application> app;
};

// Polls done from a thread other than the main loop's until it holds.
template <typename F>
bool eventually(F done, int ms = testkit::display::kEventuallyMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether a count of build passes stops moving for quiet (the window has
// come to rest), polled as eventually does.
inline bool restsFor(const std::atomic<int64_t>& builds,
                     std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
  int64_t seen = -1;
  auto since = std::chrono::steady_clock::now();
  return eventually([&] {
    auto t = std::chrono::steady_clock::now();
    if (builds != seen) {
      seen = builds;
      since = t;
      return false;
    }
    return t - since >= quiet;
  });
}

// The page's answer to an async function body returning a string ("error: "
// and the message for an error); "" when none came in 30 s. The answer's
// state outlives a late answer.
inline std::string Ask(DarwinTestApp& x, const WindowPtr& page, const std::string& body) {
  struct answer {
    std::mutex mu;
    bool done = false;
    std::string out;
  };
  auto a = std::make_shared<answer>();
  x.loop.onMain([&] {
    if (!page->native()) {
      std::lock_guard lock(a->mu);
      a->done = true;
      return;
    }
    page->native()->CallAsyncFunction(body, [a](std::string v, base::Error err) {
      std::lock_guard lock(a->mu);
      a->out = err ? "error: " + err.Message() : v;
      a->done = true;
    });
  });
  eventually(
      [&] {
        std::lock_guard lock(a->mu);
        return a->done;
      },
      30000);
  std::lock_guard lock(a->mu);
  return a->out;
}

}  // namespace ruvo
