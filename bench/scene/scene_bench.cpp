// Costs of the drawing core: filling a frame-sized rectangle (solid, rounded,
// continuous, gradient), comparing a scene of many ops, and gamut mapping.
#include <benchmark/benchmark.h>

#include "ruvo/internal/gamut/gamut.h"
#include "ruvo/internal/raster/internal.h"
#include "ruvo/internal/scene/differ.h"

namespace {

using namespace ruvo;

// The caller's op is passed straight to the low-level renderer, so scene walking and damage
// tracking stay out of the timing. The scene holds no ops and only supplies the frame size. begin
// runs again in each iteration and is timed with the fill.
void fillBench(benchmark::State& st, raster::Op op) {
  raster::Image img;
  img.Resize(1920, 1080);
  scene::Scene sc;
  sc.Width = 1920, sc.Height = 1080;
  raster::renderer r;
  for (auto _ : st) {
    r.begin(&img, &sc, scene::IntRect::Of(0, 0, 1920, 1080));
    r.fill(op);
    benchmark::DoNotOptimize(img.Pix.data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * 1920 * 1080);
}

raster::Op frameFill() {
  raster::Op op;
  // The edges fall at 0.5 and 1919.5 across and at 0.5 and 1079.5 down, so all four sides cut
  // through the middle of a pixel. Alpha 200 makes the fill translucent.
  op.Rect = {0.5f, 0.5f, 1919, 1079};
  op.Color = {30, 60, 90, 200};
  return op;
}

void BM_FillSolid(benchmark::State& st) { fillBench(st, frameFill()); }
void BM_FillRounded(benchmark::State& st) {
  auto op = frameFill();
  op.Radii = {40, 40, 40, 40};
  fillBench(st, op);
}
void BM_FillContinuous(benchmark::State& st) {
  auto op = frameFill();
  op.Radii = {40, 40, 40, 40};
  op.Continuous = true;
  fillBench(st, op);
}
void BM_FillLinearOklab(benchmark::State& st) {
  auto op = frameFill();
  op.Paint = scene::PaintLinearOklab;
  op.Color2 = {200, 20, 90, 255};
  op.Gradient = {0, 0, 1920, 1080};
  fillBench(st, op);
}

void BM_DiffUnchanged(benchmark::State& st) {
  scene::Scene s;
  s.Width = 1920, s.Height = 1080;
  // A grid of 100 columns by 50 rows with one-pixel gaps. The last op, i = 4999, starts at (1881,
  // 1029) and ends at (1899, 1049), inside the frame.
  for (int i = 0; i < 5000; i++) {
    scene::Op op;
    op.Rect = {float(i % 100) * 19, float(i / 100) * 21, 18, 20};
    op.Color = {uint8_t(i), 0, 0, 255};
    s.Ops.push_back(op);
  }
  scene::Differ d;
  d.Reach = 1;
  // Remembering the scene before the loop makes even the first timed Diff a comparison of equal
  // scenes.
  d.Diff(s);
  d.Remember(s);
  for (auto _ : st) {
    auto [dmg, ok] = d.Diff(s);
    benchmark::DoNotOptimize(ok);
    d.Remember(s);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * 5000);
}

void BM_GamutMapOutside(benchmark::State& st) {
  double h = 0;
  for (auto _ : st) {
    auto v = gamut::Map(gamut::SRGB, 0.6, 0.35, h);
    benchmark::DoNotOptimize(v);
    // The hue stays in [0, 360). Step 50 reaches 365 and wraps to 5, so the second turn visits
    // other hues than the first.
    h += 7.3;
    if (h >= 360) h -= 360;
  }
}

}  // namespace

BENCHMARK(BM_FillSolid);
BENCHMARK(BM_FillRounded);
BENCHMARK(BM_FillContinuous);
BENCHMARK(BM_FillLinearOklab);
BENCHMARK(BM_DiffUnchanged);
BENCHMARK(BM_GamutMapOutside);
