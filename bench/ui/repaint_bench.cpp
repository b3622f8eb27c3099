// A repaint-only frame of a 5,000-element tree in which one paint callback
// animates: only that callback runs again and its operations are spliced
// into the retained scene. Reports the frame time and its allocations.
#include <benchmark/benchmark.h>

#include "bench/ui/alloc_count.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/headless.h"

namespace {

using namespace ruvo::ui;

void BM_RepaintOneCallback(benchmark::State& state) {
  auto sys = ruvo::text::newTestSystem().first;
  int tick = 0;
  auto t = NewTester(
      [&](Context& c) {
        Column(c).Gap(1).Children([&] {
          Box(c).Size(40, 40).Draw([&](Painter& p, Rect) {
            p.AnimationFrame();
            p.Fill({0, 0, float(tick % 40), 40}, {255, 0, 0, 255});
          });
          for (int r = 0; r < 500; r++)
            Row(c).Gap(2).Children([&] {
              for (int i = 0; i < 9; i++) Box(c).Size(8, 8).Background({uint8_t(20 * i), 90, 200, 255});
            });
        });
      },
      1200, 800, sys.get());
  for (int i = 0; i < 3; i++) t->Frame();
  enginePeer peer(*t);
  uint64_t before = gAllocs.load();
  int64_t frames = 0;
  for (auto _ : state) {
    tick++;
    peer.repaintFrame(1200, 800, 1);
    frames++;
  }
  state.counters["allocs/frame"] = double(gAllocs.load() - before) / double(frames);
  state.counters["partPaints"] = double(peer.facts().parts.partPaints);
}
BENCHMARK(BM_RepaintOneCallback)->Unit(benchmark::kMicrosecond);

}  // namespace
