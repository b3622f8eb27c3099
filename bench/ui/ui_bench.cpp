// A headless frame of 1,000 and 10,000 elements: build, layout, commit,
// paint and present, in steady state (the same view frame after frame).
// Reports the frame time and the heap allocations made per frame.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ui/alloc_count.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/headless.h"

namespace {

using namespace ruvo::ui;

// Rows of ten elements: a label and nine boxes. Returns the elements built.
int view(Context& c, int n) {
  static const char* labels[] = {"alpha", "beta", "gamma", "delta"};
  int rows = n / 10;
  Column(c).Padding({8}).Gap(2).Children([&] {
    for (int r = 0; r < rows; r++) {
      Row(c).Gap(4).Padding({2, 4}).Background({240, 240, 245, 255}).Children([&] {
        Text(c, labels[r % 4]).FontSize(12);
        for (int i = 0; i < 8; i++)
          Box(c).Size(12, 12).Radius({3}).Background({uint8_t(20 * i), 90, 200, 255});
      });
    }
  });
  return 1 + rows * 10;
}

void BM_HeadlessFrame(benchmark::State& state) {
  int n = int(state.range(0));
  auto sys = ruvo::text::newTestSystem().first;
  int built = 0;
  auto t = NewTester([n, &built](Context& c) { built = view(c, n); }, 1200, 800, sys.get());
  for (int i = 0; i < 3; i++) t->Frame();
  uint64_t before = gAllocs.load();
  int64_t frames = 0;
  for (auto _ : state) {
    t->Frame();
    frames++;
  }
  state.counters["allocs/frame"] = double(gAllocs.load() - before) / double(frames);
  state.counters["elements"] = double(built + 1);  // and the window's root
}
BENCHMARK(BM_HeadlessFrame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
