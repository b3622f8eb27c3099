// A headless frame of 1,000 and 10,000 elements: build, layout, commit,
// paint and present, in steady state (the same view frame after frame).
// Reports the frame time and the heap allocations made per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/headless.h"

namespace {
std::atomic<uint64_t> gAllocs{0};
}  // namespace

// The replacements below pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace ruvo::ui;

// Rows of ten elements: a label and nine boxes.
void view(Context& c, int n) {
  static const char* labels[] = {"alpha", "beta", "gamma", "delta"};
  Column(c).Padding({8}).Gap(2).Children([&] {
    for (int r = 0; r < n / 10; r++) {
      Row(c).Gap(4).Padding({2, 4}).Background({240, 240, 245, 255}).Children([&] {
        Text(c, labels[r % 4]).FontSize(12);
        for (int i = 0; i < 8; i++)
          Box(c).Size(12, 12).Radius({3}).Background({uint8_t(20 * i), 90, 200, 255});
      });
    }
  });
}

void BM_HeadlessFrame(benchmark::State& state) {
  int n = int(state.range(0));
  auto sys = ruvo::text::newTestSystem().first;
  auto t = NewTester([n](Context& c) { view(c, n); }, 1200, 800, sys.get());
  t->rt->handleChecks = false;
  for (int i = 0; i < 3; i++) t->rt->runFrame();
  uint64_t before = gAllocs.load();
  int64_t frames = 0;
  for (auto _ : state) {
    t->rt->runFrame();
    frames++;
  }
  state.counters["allocs/frame"] = double(gAllocs.load() - before) / double(frames);
  state.counters["elements"] = double(t->rt->c.used);
}
BENCHMARK(BM_HeadlessFrame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
