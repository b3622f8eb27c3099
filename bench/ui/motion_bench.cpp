// Full frames of 1,000 elements in a wrapping row, each with a running
// spring (its width), a layout transition kept moving (a spacer in front
// of them changes width every frame) and a colour blend (the background
// alternates every frame), plus 100 exit ghosts (elements removed before
// the run with a ten-minute exit), against the same tree without any
// motion or ghosts.
// Reports the frame time (presenting included: the CPU renderer draws each
// frame on this thread) and its allocations; the "Engine" pair runs the
// same frames at a scale of 1/16, where drawing the pixels costs next to
// nothing, to show the toolkit's own share. The reference draws the same
// 1,000 rounded rectangles, moved every frame, with cairo into an image.
// warmup_frames: the untimed frames before the first timed one.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <memory>

#include "bench/common/cairo_path.h"
#include "bench/ui/alloc_count.h"
#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/moving_scene_test.h"

namespace {

using namespace ruvo::ui;
using std::chrono::milliseconds;

constexpr int kW = 1200, kH = 800, kElements = 1000, kGhosts = 100;
constexpr float kScale = 1;

// The benchmark's scene, with its first frames (the states and buffers the
// later frames reuse) made before the timing: until three frames in a row
// allocate nothing, at most 60. The scene settles over its first frames
// (the ghosts leave the build, the transitions start), and what drawing it
// keeps reaches its size some frames later than the third, so a fixed
// count of frames left some of that growth in the timed ones.
struct Scene : MovingScene {
  Scene(bool moving, float scale) : MovingScene(moving, kElements, kGhosts, kW, kH, scale) {
    for (int quiet = 0; quiet < 3 && warmup < 60; warmup++) {
      uint64_t a0 = gAllocs.load();
      frame();
      quiet = gAllocs.load() == a0 ? quiet + 1 : 0;
    }
  }
  int warmup = 0;
};

void run(benchmark::State& state, bool moving, float scale = kScale) {
  Scene s(moving, scale);
  uint64_t allocs = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    uint64_t a0 = gAllocs.load();
    s.frame();
    allocs += gAllocs.load() - a0;
    frames++;
  }
  enginePeer peer(*s.t);
  state.counters["allocs/frame"] = double(allocs) / double(std::max<int64_t>(frames, 1));
  state.counters["ops"] = double(peer.facts().scene.Ops.size());
  state.counters["records"] = double(peer.facts().motion.trans ? peer.facts().motion.trans->size() : 0);
  int ghosts = 0;
  for (const node* c = peer.facts().c.root->first->first; c; c = c->next) ghosts += c->leaving != 0;
  state.counters["ghosts"] = ghosts;
  state.counters["warmup_frames"] = s.warmup;
}

void BM_MotionFrame(benchmark::State& state) { run(state, true); }
void BM_MotionFrameStill(benchmark::State& state) { run(state, false); }
void BM_MotionFrameEngine(benchmark::State& state) { run(state, true, 1.0f / 16); }
void BM_MotionFrameEngineStill(benchmark::State& state) { run(state, false, 1.0f / 16); }
BENCHMARK(BM_MotionFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionFrameStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionFrameEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MotionFrameEngineStill)->Unit(benchmark::kMillisecond);

void BM_MotionCairo(benchmark::State& state) {
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kW * kScale), int(kH * kScale));
  int tick = 0;
  for (auto _ : state) {
    tick++;
    cairo_t* cr = cairo_create(img);
    cairo_scale(cr, kScale, kScale);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    double shift = (tick % 2) * 10;
    for (int i = 0; i < kElements; i++) {
      // The same grid as the tree: 48 per line of 24-point steps.
      double x = 4 + shift + (i % 48) * 24.0, y = 4 + (i / 48) * 24.0, w = 20, h = 20, r = 4;
      if (tick % 2)
        cairo_set_source_rgba(cr, 40 / 255.0, 110 / 255.0, 220 / 255.0, 1);
      else
        cairo_set_source_rgba(cr, 220 / 255.0, 120 / 255.0, 40 / 255.0, 1);
      benchcommon::RoundedRect(cr, x, y, w, h, r);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(img);
  }
  cairo_surface_destroy(img);
}
BENCHMARK(BM_MotionCairo)->Unit(benchmark::kMillisecond);

}  // namespace
