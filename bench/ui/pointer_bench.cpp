// Pointer-move dispatch over 1,000, 10,000 and 50,000 hit regions (4-point
// boxes in rows, each one its own element), with the pointer over the
// topmost element (hit first) or the bottom-most one (hit last); counters
// give heap allocations per move. Beside them, pixman's point test over a
// region made of the same boxes.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <memory>
#include <vector>

#include "bench/ui/alloc_count.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/headless.h"

namespace {

using namespace ruvo::ui;
using K = ruvo::platform::SurfaceEventKind;

constexpr int kCols = 250;
constexpr float kSide = 4;

struct Grid {
  std::unique_ptr<ruvo::text::System> sys = ruvo::text::newTestSystem().first;
  std::unique_ptr<Tester> t;
  int n;

  explicit Grid(int n) : n(n) {
    int rows = (n + kCols - 1) / kCols;
    t = NewTester(
        [this, rows](Context& c) {
          int left = this->n;
          for (int r = 0; r < rows; r++)
            Row(c).Children([&] {
              for (int i = 0; i < kCols && left > 0; i++, left--) Box(c).Size(kSide, kSide).Focusable();
            });
        },
        int(kCols * kSide), int(rows * kSide), sys.get());
    enginePeer(*t).handleChecks(false);
    for (int i = 0; i < 3; i++) t->Frame();
  }
  // The centre of box i (in build order: the last built is hit first).
  std::pair<double, double> centre(int i) const {
    return {(i % kCols) * kSide + kSide / 2, (i / kCols) * kSide + kSide / 2};
  }
};

void BM_PointerMove(benchmark::State& state) {
  int n = int(state.range(0));
  bool top = state.range(1) != 0;
  Grid g(n);
  auto [x, y] = g.centre(top ? n - 1 : 0);
  ruvo::platform::SurfaceEvent e;
  e.Kind = K::PointerMove;
  // Two points inside the same box, so every move runs the hit test while
  // the hover stays.
  e.X = x, e.Y = y;
  g.t->Event(e);
  uint64_t allocs = gAllocs.load();
  int64_t moves = 0;
  for (auto _ : state) {
    e.X = (moves & 1) ? x - 1 : x;
    benchmark::DoNotOptimize(g.t->Event(e));
    moves++;
  }
  state.counters["allocs_per_move"] = double(gAllocs.load() - allocs) / double(moves ? moves : 1);
  state.SetLabel(top ? "topmost" : "bottom-most");
}
BENCHMARK(BM_PointerMove)->ArgsProduct({{1000, 10000, 50000}, {1, 0}});

// pixman: the same boxes as one region; the point tests the first and the
// last box.
void BM_PixmanContainsPoint(benchmark::State& state) {
  int n = int(state.range(0));
  bool top = state.range(1) != 0;
  std::vector<pixman_box32_t> boxes(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    int x = (i % kCols) * int(kSide), y = (i / kCols) * int(kSide);
    boxes[size_t(i)] = {x, y, x + int(kSide), y + int(kSide)};
  }
  pixman_region32_t r;
  pixman_region32_init_rects(&r, boxes.data(), n);
  int i = top ? n - 1 : 0;
  int x = (i % kCols) * int(kSide) + 2, y = (i / kCols) * int(kSide) + 2;
  pixman_box32_t hit;
  for (auto _ : state) benchmark::DoNotOptimize(pixman_region32_contains_point(&r, x, y, &hit));
  pixman_region32_fini(&r);
  state.SetLabel(top ? "last box" : "first box");
}
BENCHMARK(BM_PixmanContainsPoint)->ArgsProduct({{1000, 10000, 50000}, {1, 0}});

}  // namespace

BENCHMARK_MAIN();
