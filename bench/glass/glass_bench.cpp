// The frosted panel on the CPU renderer: a 1200 × 1800-pixel contained
// panel blurred by 60 px, and a six-level fade (blur 60 to 0) over the same
// area, with 1, 2, 4 and 8 workers, over content that stays (the run put back) and
// over content that moves every frame (drawn anew). Each reports what the
// effect adds to a frame (its frame less the same frame without it), per
// panel pixel and as a multiple of pixman's single-threaded OVER of the same
// area, which runs beside them; the outside reference is pixman's separable
// Gaussian of the panel (BM_PixmanGaussian). BM_GPUTexelReads counts the
// texel reads per panel pixel of the GPU passes (backdrop passes and
// fragments) in the evaluator.
//
// Instruction counts: under callgrind (--collect-atstart=no) only the
// frames with the effects are counted, or with GLASS_COUNT=base only the
// frames without; the number of counted frames is printed at exit, so one
// benchmark at a time gives instructions per frame = the total / that
// number, and what the effects add = the two runs' difference:
//   valgrind --tool=callgrind --collect-atstart=no bench_glass
//     --benchmark_filter='^BM_FadeMoving/1/' --benchmark_min_time=0.3
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/raster/internal.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/internal/scene/scene.h"
#include "ruvo/plugins/glass/blur.h"
#include "ruvo/plugins/glass/testing.h"
#include "testing/gpu/eval.h"

namespace {

using namespace ruvo;
using Clock = std::chrono::steady_clock;

constexpr int64_t kW = 1400, kH = 2000;
const scene::Rect kPanel{100, 100, 1200, 1800};
constexpr double kArea = 1200.0 * 1800.0;

// Coloured stripes and blocks behind the panel, moved right by `shift`.
scene::Scene content(int shift = 0) {
  scene::Scene s;
  s.Width = kW, s.Height = kH;
  s.Clear = {245, 245, 240, 255};
  for (int i = 0; i < 60; i++) {
    scene::Op o;
    o.Kind = scene::KindFill;
    o.Rect = {float(i * 23 % 1300 + shift), float(i * 31), 90, 24};
    o.Radii = {6, 6, 6, 6};
    o.Color = {uint8_t(40 * i % 255), uint8_t(90 + 3 * i), uint8_t(200 - 2 * i), 255};
    s.Ops.push_back(o);
  }
  return s;
}

scene::Scene withOps(const std::vector<plugins::glass::blurOp>& ops, const std::array<float, 4>& radii,
                     int shift = 0) {
  scene::Scene s = content(shift);
  plugins::glass::testutil::addBlur(s, ops, radii);
  return s;
}

const std::array<float, 4> kRound{16, 16, 16, 16};

scene::Scene panel(int shift = 0) {
  return withOps(plugins::glass::blurOps(false, nullptr, true, kPanel, 60), kRound, shift);
}

scene::Scene fade(int shift = 0) {
  ui::LinearGradient g;
  g.From = {0, 0, 0, 255};
  g.To = {0, 0, 0, 0};
  g.Angle = 180;
  return withOps(plugins::glass::blurOps(true, &g, true, kPanel, 60), {}, shift);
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

// pixman's separable Gaussian of the panel, made the way the renderer
// makes it: the 1200 × 1800 area averaged down by 8 (a box of 8 × 8), a
// 47-tap Gaussian across and then down (sigma 7.49 texels, the renderer's
// for a blur of 60) as two one-dimensional convolutions with the edges
// repeated, and the result scaled back up bilinearly to 1200 × 1800; one
// thread (pixman has no others). The median of several runs, in seconds.
double pixmanGaussian() {
  static const double t = [] {
    const int w = 1200, h = 1800, d = 8, sw = w / d, sh = h / d, R = 23;
    const double sigma = std::sqrt(60.0 * 60.0 - 64.0 / 12.0) / 8.0;
    std::vector<uint32_t> src(size_t(w) * size_t(h)), out(src.size());
    for (size_t i = 0; i < src.size(); i++) src[i] = 0xff000000u | uint32_t((i / 7) * 2654435761u >> 8);
    std::vector<uint32_t> small(size_t(sw) * size_t(sh)), across(small.size()), down(small.size());
    auto image = [](std::vector<uint32_t>& px, int iw, int ih) {
      return pixman_image_create_bits(PIXMAN_a8r8g8b8, iw, ih, px.data(), iw * 4);
    };
    pixman_image_t *S = image(src, w, h), *O = image(out, w, h);
    pixman_image_t *M = image(small, sw, sh), *A = image(across, sw, sh), *D = image(down, sw, sh);
    // Down by 8: a box over each texel's 8 × 8 pixels.
    pixman_transform_t scale;
    pixman_transform_init_scale(&scale, pixman_int_to_fixed(d), pixman_int_to_fixed(d));
    pixman_image_set_transform(S, &scale);
    int n = 0;
    pixman_fixed_t* box = pixman_filter_create_separable_convolution(
        &n, pixman_int_to_fixed(d), pixman_int_to_fixed(d), PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
    pixman_image_set_filter(S, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, box, n);
    free(box);
    // The Gaussian's taps, summing to one, across and then down.
    std::vector<pixman_fixed_t> taps;
    double total = 0;
    for (int i = -R; i <= R; i++) total += std::exp(-double(i * i) / (2 * sigma * sigma));
    for (int i = -R; i <= R; i++) taps.push_back(pixman_double_to_fixed(std::exp(-double(i * i) / (2 * sigma * sigma)) / total));
    std::vector<pixman_fixed_t> row{pixman_int_to_fixed(2 * R + 1), pixman_int_to_fixed(1)}, col{pixman_int_to_fixed(1), pixman_int_to_fixed(2 * R + 1)};
    row.insert(row.end(), taps.begin(), taps.end());
    col.insert(col.end(), taps.begin(), taps.end());
    pixman_image_set_filter(M, PIXMAN_FILTER_CONVOLUTION, row.data(), int(row.size()));
    pixman_image_set_repeat(M, PIXMAN_REPEAT_PAD);
    pixman_image_set_filter(A, PIXMAN_FILTER_CONVOLUTION, col.data(), int(col.size()));
    pixman_image_set_repeat(A, PIXMAN_REPEAT_PAD);
    // Up by 8, bilinear.
    pixman_transform_t up;
    pixman_transform_init_scale(&up, pixman_double_to_fixed(1.0 / d), pixman_double_to_fixed(1.0 / d));
    pixman_image_set_transform(D, &up);
    pixman_image_set_filter(D, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(D, PIXMAN_REPEAT_PAD);
    std::vector<double> runs;
    for (int i = 0; i < 7; i++) {
      auto t0 = Clock::now();
      pixman_image_composite32(PIXMAN_OP_SRC, S, nullptr, M, 0, 0, 0, 0, 0, 0, sw, sh);
      pixman_image_composite32(PIXMAN_OP_SRC, M, nullptr, A, 0, 0, 0, 0, 0, 0, sw, sh);
      pixman_image_composite32(PIXMAN_OP_SRC, A, nullptr, D, 0, 0, 0, 0, 0, 0, sw, sh);
      pixman_image_composite32(PIXMAN_OP_SRC, D, nullptr, O, 0, 0, 0, 0, 0, 0, w, h);
      runs.push_back(seconds(Clock::now() - t0));
    }
    for (pixman_image_t* im : {S, O, M, A, D}) pixman_image_unref(im);
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }();
  return t;
}

// The reference: pixman's blur of the panel, one thread, per panel pixel.
void BM_PixmanGaussian(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(pixmanGaussian());
  state.counters["ns_per_px"] = pixmanGaussian() * 1e9 / kArea;
  state.counters["x_pixman_over"] = pixmanGaussian() / pixmanOver();
}

void BM_PixmanOver(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(pixmanOver());
  state.counters["ns_per_px"] = pixmanOver() * 1e9 / kArea;
}

// Counts a frame counted under callgrind; the count is printed at exit.
void countFrame() {
  static size_t frames = [] {
    std::atexit([] { std::fprintf(stderr, "counted frames: %zu\n", frames); });
    return size_t(0);
  }();
  frames++;
}

// Times what the scene's effects add: each iteration draws the frame with
// and without them (whole frames) and counts the difference. The content
// behind stays, so the frame with the effects puts back the run drawn the
// time before; `moving` shifts the content by a pixel every frame, so the
// effects are drawn anew each time (the warm frame is the other one, so
// the first is drawn anew too).
void added(benchmark::State& state, scene::Scene (*make)(int), bool moving = false) {
  const scene::Scene withs[2] = {make(0), make(1)}, bases[2] = {content(0), content(1)};
  raster::Renderer r;
  r.SetProcessors(int(state.range(0)));
  r.Render(withs[moving ? 1 : 0]);  // warm
  const char* counted = std::getenv("GLASS_COUNT");
  const bool countBase = counted && std::strcmp(counted, "base") == 0;
  const bool counting = RUNNING_ON_VALGRIND;
  auto render = [&](const scene::Scene& sc, bool count) {
    if (counting && count) {
      countFrame();
      CALLGRIND_TOGGLE_COLLECT;
    }
    r.Render(sc);
    if (counting && count) CALLGRIND_TOGGLE_COLLECT;
  };
  double total = 0, cpu = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const int k = moving ? int(n % 2) : 0;
    const scene::Scene &base = bases[k], &with = withs[k];
    r.Invalidate();
    double c0 = threadCPU();
    auto t0 = Clock::now();
    render(base, countBase);
    auto t1 = Clock::now();
    double c1 = threadCPU();
    r.Invalidate();
    render(with, !countBase);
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

void BM_Panel(benchmark::State& state) { added(state, panel); }
void BM_Fade(benchmark::State& state) { added(state, fade); }
void BM_PanelMoving(benchmark::State& state) { added(state, panel, true); }
void BM_FadeMoving(benchmark::State& state) { added(state, fade, true); }

// The blurred backdrops alone: each effect op's copy read from the frame
// of its content (the fade's six levels, or the panel's one), as a frame
// whose content moved reads them; per panel pixel and beside pixman's
// Gaussian of the panel.
void backdrops(benchmark::State& state, scene::Scene (*make)(int)) {
  const scene::Scene s = make(0);
  raster::Image frame;
  frame.Resize(kW, kH);
  raster::Render(frame, content(0));
  raster::backdrop bd;
  bd.procs = state.range(0);
  double cpu = 0, total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    double c0 = threadCPU();
    auto t0 = Clock::now();
    for (const scene::Op& op : s.Ops) {
      if (op.Kind != scene::KindEffect) continue;
      scene::Backdrop bk = s.EffectBackdrop(s.Effects[size_t(op.Start)], kW, kH, op.Rect);
      bd.read(frame, bk.Area, bk.Down, bk.Radius, bk.Sigma);
    }
    double d = seconds(Clock::now() - t0);
    state.SetIterationTime(d);
    total += d, cpu += threadCPU() - c0, n++;
  }
  if (state.range(0) == 1) state.counters["cpu_ms"] = n ? cpu / double(n) * 1e3 : 0;
  state.counters["x_pixman_gaussian"] = n ? total / double(n) / pixmanGaussian() : 0;
}

void BM_PanelBackdrop(benchmark::State& state) { backdrops(state, panel); }
void BM_FadeBackdrops(benchmark::State& state) { backdrops(state, fade); }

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
BENCHMARK(BM_PixmanGaussian)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Panel)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fade)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelMoving)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FadeMoving)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelBackdrop)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FadeBackdrops)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
// 0: the panel, 1: the fade.
BENCHMARK(BM_GPUTexelReads)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
