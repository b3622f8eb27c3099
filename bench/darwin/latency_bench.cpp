// Input latency of the event loop while another thread posts to the
// back end's main-thread queue without pause (functions of about 1 us each,
// at most 10,000 waiting): input events (posted from a
// third thread every 2 ms, as the window system would) are timed from post
// to dispatch. With an unbounded drain the steady producer keeps the
// run-loop source running and the events wait until it stops (2 s); the
// bounded drain lets them through at every turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "compat/appkit/appkit.h"
#include "testing/darwin/backend.h"

namespace {

using namespace ruvo::darwin;
namespace rp = ruvo::platform;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void InputLatency(benchmark::State& state, bool bounded) {
  constexpr size_t kInputs = 200;
  constexpr auto kProducerLimit = std::chrono::seconds(2);
  for (auto _ : state) {
    testkit::darwin::Backend b;
    b.boundDrain = bounded;
    testkit::platform::DispatchHandler h([] {});
    std::vector<double> latUs;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> posted{0}, ran{0};
    std::thread producer, input;
    compat::appkit::SetEventMonitor([&](id e) {
      if (static_cast<int16_t>(sendInt(e, "subtype")) != 1) return;
      latUs.push_back(static_cast<double>(nowNs() - sendInt(e, "data1")) / 1000.0);
      if (latUs.size() == kInputs) {
        stop = true;
        b.post([&] { b.Quit(); });
      }
    });
    auto start = [&] {
      producer = std::thread([&] {
        auto end = std::chrono::steady_clock::now() + kProducerLimit;
        while (!stop && std::chrono::steady_clock::now() < end) {
          if (posted - ran > 10000) {
            std::this_thread::yield();
            continue;
          }
          posted++;
          b.post([&] {
            // About a microsecond of work, so the queue outruns the loop.
            int64_t until = nowNs() + 1000;
            while (nowNs() < until) {
            }
            ran++;
          });
        }
      });
      input = std::thread([&] {
        for (size_t i = 0; i < kInputs; i++) {
          withPool([&] {
            id ev = sendTyped<id, uint64_t, NSPoint, uint64_t, double, int64_t, id, int16_t, int64_t, int64_t>(
                reinterpret_cast<id>(objcClass("NSEvent")),
                sel("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"),
                kEventTypeApplicationDefined, NSPoint{}, 0, 0.0, 0, nullptr, int16_t{1}, nowNs(), 0);
            send(b.app, "postEvent:atStart:", ev, boolArg(false));
          });
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    };
    if (b.Init(&h, {})) state.SkipWithError("back end failed");
    start();
    b.Signal();
    if (b.Run()) state.SkipWithError("back end failed");
    producer.join();
    input.join();
    compat::appkit::SetEventMonitor(nullptr);
    std::sort(latUs.begin(), latUs.end());
    if (latUs.empty()) continue;
    state.counters["p50_us"] = latUs[latUs.size() / 2];
    state.counters["p99_us"] = latUs[latUs.size() * 99 / 100];
    state.counters["max_us"] = latUs.back();
    state.counters["queued_fns"] = static_cast<double>(ran.load());
  }
}

BENCHMARK_CAPTURE(InputLatency, bounded_drain, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InputLatency, unbounded_drain, false)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
