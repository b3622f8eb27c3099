// The frosted panel on the CPU renderer: a 1200 × 1800-pixel contained
// panel blurred by 60 px, and a six-level fade (blur 60 to 0) over the same
// area, with 1 and 8 workers. Each reports what the effect adds to a frame
// (its frame less the same frame without it), per panel pixel and as a
// multiple of pixman's single-threaded OVER of the same area, which runs
// beside them. BM_GPUTexelReads counts the texel reads per panel pixel of
// the GPU passes (backdrop passes and fragments) in the evaluator.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/internal/scene/scene.h"
#include "ruvo/plugins/glass/blur.h"
#include "testing/gpu/eval.h"

namespace {

using namespace ruvo;
using Clock = std::chrono::steady_clock;

constexpr int64_t kW = 1400, kH = 2000;
const scene::Rect kPanel{100, 100, 1200, 1800};
constexpr double kArea = 1200.0 * 1800.0;

// Coloured stripes and blocks behind the panel.
scene::Scene content() {
  scene::Scene s;
  s.Width = kW, s.Height = kH;
  s.Clear = {245, 245, 240, 255};
  for (int i = 0; i < 60; i++) {
    scene::Op o;
    o.Kind = scene::KindFill;
    o.Rect = {float(i * 23 % 1300), float(i * 31), 90, 24};
    o.Radii = {6, 6, 6, 6};
    o.Color = {uint8_t(40 * i % 255), uint8_t(90 + 3 * i), uint8_t(200 - 2 * i), 255};
    s.Ops.push_back(o);
  }
  return s;
}

scene::Scene withOps(const std::vector<plugins::glass::blurOp>& ops, const std::array<float, 4>& radii) {
  scene::Scene s = content();
  for (const auto& bo : ops) {
    scene::Op o;
    o.Kind = scene::KindEffect;
    o.Rect = bo.rect;
    o.Radii = radii;
    o.Start = int32_t(s.Effects.size());
    o.Opacity = 1;
    s.Ops.push_back(o);
    scene::EffectOp e;
    e.Effect = bo.effect;
    e.Blur = bo.blur;
    e.Params = {radii, bo.params[0], bo.params[1], bo.params[2], bo.params[3]};
    s.Effects.push_back(e);
  }
  return s;
}

const std::array<float, 4> kRound{16, 16, 16, 16};

scene::Scene panel() { return withOps(plugins::glass::blurOps(false, nullptr, true, kPanel, 60), kRound); }

scene::Scene fade() {
  ui::LinearGradient g;
  g.From = {0, 0, 0, 255};
  g.To = {0, 0, 0, 0};
  g.Angle = 180;
  return withOps(plugins::glass::blurOps(true, &g, true, kPanel, 60), {});
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// This thread's CPU time in seconds: with one worker every pass runs on the
// calling thread, so this stays true on a machine busy with other work.
double threadCPU() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// pixman's OVER of a translucent 1200 × 1800 image onto an opaque one, one
// thread; the median of several runs, in seconds.
double pixmanOver() {
  static const double t = [] {
    int w = 1200, h = 1800;
    std::vector<uint32_t> src(size_t(w) * size_t(h)), dst(src.size(), 0xfff0f0f0u);
    for (size_t i = 0; i < src.size(); i++) src[i] = 0x80402010u + uint32_t(i % 64);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, src.data(), w * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, dst.data(), w * 4);
    std::vector<double> runs;
    for (int i = 0; i < 21; i++) {
      auto t0 = Clock::now();
      pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
      runs.push_back(seconds(Clock::now() - t0));
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }();
  return t;
}

void BM_PixmanOver(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(pixmanOver());
  state.counters["ns_per_px"] = pixmanOver() * 1e9 / kArea;
}

// Times what the scene's effects add: each iteration draws the frame with
// and without them (whole frames) and counts the difference.
void added(benchmark::State& state, const scene::Scene& with) {
  scene::Scene base = content();
  raster::Renderer r;
  r.SetProcessors(int(state.range(0)));
  r.Render(with);  // warm
  double total = 0, cpu = 0;
  int64_t n = 0;
  for (auto _ : state) {
    r.Invalidate();
    double c0 = threadCPU();
    auto t0 = Clock::now();
    r.Render(base);
    auto t1 = Clock::now();
    double c1 = threadCPU();
    r.Invalidate();
    r.Render(with);
    auto t2 = Clock::now();
    double c2 = threadCPU();
    double d = std::max(seconds(t2 - t1) - seconds(t1 - t0), 0.0);
    state.SetIterationTime(d);
    total += d, n++;
    cpu += (c2 - c1) - (c1 - c0);
  }
  double mean = n ? total / double(n) : 0;
  if (state.range(0) == 1) state.counters["added_cpu_ms"] = n ? cpu / double(n) * 1e3 : 0;
  state.counters["added_ms"] = mean * 1e3;
  state.counters["ns_per_px"] = mean * 1e9 / kArea;
  state.counters["x_pixman_over"] = mean / pixmanOver();
}

void BM_Panel(benchmark::State& state) { added(state, panel()); }
void BM_Fade(benchmark::State& state) { added(state, fade()); }

// Texel reads per panel pixel on the GPU: the evaluator's count for the
// frame with the effects less the frame without.
void BM_GPUTexelReads(benchmark::State& state) {
  scene::Scene with = state.range(0) == 0 ? panel() : fade();
  auto reads = [](const scene::Scene& s) {
    testkit::gpu::Evaluator ev;
    gpu::Builder b;
    raster::Image img;
    ev.Render(b, s, img);
    return ev.TexelReads();
  };
  int64_t extra = 0;
  for (auto _ : state) extra = reads(with) - reads(content());
  state.counters["texel_reads_per_px"] = double(extra) / kArea;
}

}  // namespace

BENCHMARK(BM_PixmanOver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Panel)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fade)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
// 0: the panel, 1: the fade.
BENCHMARK(BM_GPUTexelReads)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
