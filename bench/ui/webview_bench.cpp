// Web-view placements of one frame: three web views with 5,000 hit regions
// committed after them, 50 of them (a popover's) over the first view; the
// counter gives heap allocations per frame in steady state. Beside it,
// pixman's union of the same rectangles cut to each view's clip.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <memory>
#include <vector>

#include "bench/ui/alloc_count.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/headless.h"
#include "ruvo/ui/internal.h"
#include "testing/platform/recording.h"

namespace {

using namespace ruvo::ui;

constexpr int kRegions = 5000, kOver = 50, kCols = 100;
constexpr float kSide = 4;

struct Scene {
  std::unique_ptr<ruvo::text::System> sys = ruvo::text::newTestSystem().first;
  std::unique_ptr<Tester> t;
  std::vector<std::shared_ptr<testkit::platform::RecordingWebView>> views;

  Scene() {
    for (int i = 0; i < 3; i++)
      views.push_back(std::make_shared<testkit::platform::RecordingWebView>(ruvo::platform::WindowOptions{}, nullptr));
    t = NewTester(
        [this](Context& c) {
          Column(c).AlignItems(AlignStart).Children([&] {
            Row(c).Children([&] {
              for (auto& v : views) WebView(c, v).Size(300, 200);
            });
            int left = kRegions - kOver;
            while (left > 0)
              Row(c).Children([&] {
                for (int i = 0; i < kCols && left > 0; i++, left--) Box(c).Size(kSide, kSide).Focusable();
              });
            // The popover: 50 regions over the first view.
            Box(c).Absolute().Top(20).Left(20).Width(kSide * 10).Row().Wrap().Children([&] {
              for (int i = 0; i < kOver; i++) Box(c).Size(kSide, kSide).Focusable();
            });
          });
        },
        900, 400, sys.get());
    enginePeer(*t).handleChecks(false);
    for (int i = 0; i < 3; i++) t->Frame();
  }
};

void BM_WebViewPlacements(benchmark::State& state) {
  Scene s;
  enginePeer peer(*s.t);
  size_t covers = 0;
  peer.webViewPlacements();  // warm: the output list and its covers exist
  uint64_t allocs = gAllocs.load();
  int64_t frames = 0;
  for (auto _ : state) {
    auto out = peer.webViewPlacements();
    covers = 0;
    for (const placedWebView& p : out) covers += p.covers.size();
    benchmark::DoNotOptimize(covers);
    frames++;
  }
  state.counters["allocs_per_frame"] = double(gAllocs.load() - allocs) / double(frames ? frames : 1);
  state.counters["places"] = double(peer.webPlaces().size());
  state.counters["covers"] = double(covers);
}
BENCHMARK(BM_WebViewPlacements)->Unit(benchmark::kMicrosecond);

// pixman: the hit rectangles committed after each view as one region, cut
// to the view's clip.
void BM_PixmanUnionPerView(benchmark::State& state) {
  Scene s;
  enginePeer peer(*s.t);
  engineFacts f = peer.facts();
  std::vector<pixman_box32_t> boxes;
  for (const hit& h : f.hits) {
    Rect r = h.st ? transformRect(h.st->world, {0, 0, h.r.W, h.r.H}) : h.r;
    boxes.push_back({int32_t(r.X), int32_t(r.Y), int32_t(r.X + r.W), int32_t(r.Y + r.H)});
  }
  std::vector<std::pair<Rect, size_t>> clips;
  for (const webPlace& p : peer.webPlaces()) clips.push_back({p.clip, p.hit});
  int64_t n = 0;
  for (auto _ : state) {
    for (auto [c, from] : clips) {
      pixman_region32_t r, out;
      pixman_region32_init_rects(&r, boxes.data() + from, int(boxes.size() - from));
      pixman_region32_init(&out);
      pixman_region32_intersect_rect(&out, &r, int(c.X), int(c.Y), unsigned(c.W), unsigned(c.H));
      n += pixman_region32_n_rects(&out);
      pixman_region32_fini(&r);
      pixman_region32_fini(&out);
    }
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_PixmanUnionPerView)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
