// The framework window's carriers. BM_Bounds asks a window for its bounds
// from a background thread, each call posted to the main thread and waited
// for; BM_Handoff is the reference in the same run: a bare condition-variable
// round trip between two threads. Both report the median and 99th percentile
// of one round trip. BM_InvalidatePending measures a redraw request while
// one is already queued (the main thread is held so the flag stays set).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "ruvo/application.h"
#include "ruvo/window.h"
#include "testing/platform/recording.h"

namespace {

using Clock = std::chrono::steady_clock;

struct nullContent final : ruvo::Content {
  void AttachContent(ruvo::surface::Conn*) override {}
};

// An application whose main thread is a thread of its own, with one window.
struct Rig {
  testkit::platform::RecordingBackend be;
  ruvo::MainLoop loop{[this]() -> ruvo::platform::Backend& { return be; }};
  base::FakeClock clock;
  std::unique_ptr<ruvo::Application> app;
  ruvo::WindowPtr window;
  std::thread main;

  explicit Rig(bool content) {
    ruvo::resetWindowsForTest();
    ruvo::AppServices s;
    s.exitProcess = [this](int) { be.EndRun(); };
    ruvo::installWindows(s);
    app = std::make_unique<ruvo::Application>(loop, clock, std::move(s));
    ruvo::setCurrentApp(app.get());
    std::latch ready(1);
    main = std::thread([this, content, &ready] {
      be.SetMainThread();
      app->WhenReady([this, content, &ready] {
        ruvo::WindowOptions o;
        if (content) o.Content = std::make_shared<nullContent>();
        window = ruvo::NewWindow(o);
        ready.count_down();
      });
      (void)app->Run();
    });
    ready.wait();
  }
  ~Rig() {
    app->Quit();
    main.join();
    window.reset();
    ruvo::setCurrentApp(nullptr);
    ruvo::resetWindowsForTest();
  }
};

void report(benchmark::State& state, std::vector<int64_t>& lat) {
  std::sort(lat.begin(), lat.end());
  if (lat.empty()) return;
  state.counters["p50_us"] = static_cast<double>(lat[lat.size() / 2]) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(lat[lat.size() * 99 / 100]) / 1000.0;
}

void BM_Bounds(benchmark::State& state) {
  Rig rig(false);
  std::vector<int64_t> lat;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(rig.window->Bounds());
    lat.push_back((Clock::now() - t0).count());
  }
  report(state, lat);
}

void BM_Handoff(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t asked = 0, answered = 0;
  bool stop = false;
  std::thread peer([&] {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stop || asked != answered; });
      if (stop) return;
      answered = asked;
      cv.notify_all();
    }
  });
  std::vector<int64_t> lat;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      std::unique_lock lock(mu);
      ++asked;
      cv.notify_all();
      cv.wait(lock, [&] { return answered == asked; });
    }
    lat.push_back((Clock::now() - t0).count());
  }
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_all();
  peer.join();
  report(state, lat);
}

void BM_InvalidatePending(benchmark::State& state) {
  Rig rig(true);
  std::latch release(1), held(1);
  rig.loop.post([&] {
    held.count_down();
    release.wait();
  });
  held.wait();
  rig.window->Invalidate();  // queued; the flag stays set while the main thread is held
  for (auto _ : state) rig.window->Invalidate();
  release.count_down();
}

BENCHMARK(BM_Bounds)->UseRealTime();
BENCHMARK(BM_Handoff)->UseRealTime();
BENCHMARK(BM_InvalidatePending);

}  // namespace
