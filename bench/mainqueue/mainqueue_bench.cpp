// The main-thread queue under load: producers on other threads post closures,
// the main thread turns the event loop (Step) and drains. Reports throughput
// and post-to-run latency (mean, p50, p99) for 1, 4 and 8 producers, both in
// bursts (each producer posts as fast as it can) and one at a time (each
// producer waits until its closure ran, as onMain does).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ruvo/mainloop.h"
#include "testing/platform/recording.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Rig {
  testkit::platform::RecordingBackend be;
  ruvo::MainLoop loop{[this]() -> ruvo::platform::Backend& { return be; }};
  testkit::platform::DispatchHandler handler{[this] { loop.drain(); }};
  Rig() { (void)be.Init(&handler, {}); }
};

void report(benchmark::State& state, std::vector<int64_t>& lat, int64_t items) {
  std::sort(lat.begin(), lat.end());
  double sum = 0;
  for (auto v : lat) sum += static_cast<double>(v);
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
  state.counters["lat_mean_us"] = lat.empty() ? 0 : sum / static_cast<double>(lat.size()) / 1000.0;
  state.counters["lat_p50_us"] = lat.empty() ? 0 : static_cast<double>(lat[lat.size() / 2]) / 1000.0;
  state.counters["lat_p99_us"] =
      lat.empty() ? 0 : static_cast<double>(lat[lat.size() * 99 / 100]) / 1000.0;
  state.counters["signals/item"] = 0;
}

// Each producer posts kPerProducer closures back to back.
void BM_Burst(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kPerProducer = 20000;
  Rig rig;
  std::vector<int64_t> lat;
  lat.reserve(static_cast<size_t>(producers) * kPerProducer * 4);
  int64_t items = 0;
  int signalsBefore = rig.be.signals();
  for (auto _ : state) {
    std::atomic<int> ran{0};
    std::vector<int64_t> batch(static_cast<size_t>(producers) * kPerProducer);
    std::vector<std::thread> ts;
    for (int p = 0; p < producers; ++p) {
      ts.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          auto posted = Clock::now();
          size_t slot = static_cast<size_t>(p) * kPerProducer + static_cast<size_t>(i);
          rig.loop.post([&, posted, slot] {
            batch[slot] = (Clock::now() - posted).count();
            ran.fetch_add(1, std::memory_order_relaxed);
          });
        }
      });
    }
    const int total = producers * kPerProducer;
    while (ran.load(std::memory_order_relaxed) < total) rig.be.Step();
    for (auto& t : ts) t.join();
    lat.insert(lat.end(), batch.begin(), batch.end());
    items += total;
  }
  report(state, lat, items);
  state.counters["signals/item"] =
      static_cast<double>(rig.be.signals() - signalsBefore) / static_cast<double>(items);
}

// Each producer posts one closure and waits until it ran (onMain).
void BM_OneAtATime(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kPerProducer = 2000;
  Rig rig;
  std::vector<int64_t> lat;
  int64_t items = 0;
  for (auto _ : state) {
    std::atomic<int> done{0};
    std::vector<int64_t> batch(static_cast<size_t>(producers) * kPerProducer);
    std::vector<std::thread> ts;
    for (int p = 0; p < producers; ++p) {
      ts.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          auto posted = Clock::now();
          size_t slot = static_cast<size_t>(p) * kPerProducer + static_cast<size_t>(i);
          rig.loop.onMain([&, posted, slot] { batch[slot] = (Clock::now() - posted).count(); });
        }
        done.fetch_add(1);
      });
    }
    // Keep turning the loop until every producer finished; a last wake lets
    // the final Step return.
    std::thread waker([&] {
      while (done.load() < producers) std::this_thread::yield();
      rig.be.Wake();
    });
    while (done.load() < producers) rig.be.Step();
    for (auto& t : ts) t.join();
    waker.join();
    lat.insert(lat.end(), batch.begin(), batch.end());
    items += static_cast<int64_t>(producers) * kPerProducer;
  }
  report(state, lat, items);
}

BENCHMARK(BM_Burst)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneAtATime)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
