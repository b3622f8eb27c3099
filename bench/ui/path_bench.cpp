// 1,000 icon-sized paths at scale 2 (fills, 1–3 pt strokes with round and
// mitred joins, a tenth dashed) drawn through the Painter: cold, every mask
// rasterised and placed in the atlas, and warm, every mask cached. The same
// paths filled and stroked by cairo into an A8 surface are the reference.
// Painter times cover the drawing calls only; the warm run reports its
// allocations and the median processor time of the drawing calls.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "bench/ui/alloc_count.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/headless.h"
#include "ruvo/ui/paint.h"
#include "ruvo/ui/outline.h"
#include "ruvo/ui/path.h"

namespace {

using namespace ruvo::ui;

constexpr float kScale = 2;

struct Icon {
  Path path;     // in window points, placed on a 28-point grid
  float width;   // 0: a fill
};

const std::vector<Icon>& icons() {
  static const std::vector<Icon> all = [] {
    std::vector<Icon> v;
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(2, 22);
    for (int i = 0; i < 1000; i++) {
      float ox = float(i % 40) * 28, oy = float(i / 40) * 28;
      auto P = [&](float x, float y) { return std::pair{ox + x, oy + y}; };
      Path p;
      switch (i % 4) {
        case 0:
          p.Circle(ox + 12, oy + 12, 4 + u(rng) / 3);
          break;
        case 1: {
          auto [x, y] = P(u(rng), u(rng));
          p.MoveTo(x, y);
          for (int k = 0; k < 5; k++) {
            auto [a, b] = P(u(rng), u(rng));
            p.LineTo(a, b);
          }
          p.Close();
          break;
        }
        case 2:
          p.MoveTo(ox + 2, oy + 12)
              .CubeTo(ox + u(rng), oy, ox + u(rng), oy + 24, ox + 22, oy + 12)
              .QuadTo(ox + 12, oy + u(rng), ox + 2, oy + 12);
          break;
        default:
          p.MoveTo(ox + 4, oy + 4).LineTo(ox + 20, oy + 4).LineTo(ox + 20, oy + 20).LineTo(ox + 4, oy + 20).Close();
          p.MoveTo(ox + 8, oy + 8).LineTo(ox + 8, oy + 16).LineTo(ox + 16, oy + 16).LineTo(ox + 16, oy + 8).Close();
          break;
      }
      float width = 0;
      if (i % 2 == 1) {
        width = 1 + float(i % 3);
        p.Join(i % 4 == 1 ? JoinMiter : JoinRound);
        if (i % 10 == 3 || i % 10 == 7) p.Dash(0, {3, 2});
      }
      v.push_back({std::move(p), width});
    }
    return v;
  }();
  return all;
}

// A headless window with a roomy atlas whose paint callback draws every
// icon and times just that.
struct Window {
  std::unique_ptr<ruvo::text::System> sys = ruvo::text::newTestSystem().first;
  std::unique_ptr<Tester> t;
  double seconds = 0;
  double cpuSeconds = 0;  // the drawing thread's processor time: steadier on a loaded machine
  uint64_t allocs = 0;
  int runs = 0;
  Window() {
    while (sys->MaskAtlas->W < 4096 && sys->MaskAtlas->Grow()) {
    }
    t = NewTester(
        [this](Context& c) {
          Box(c).Size(1200, 800).Draw([this](Painter& p, Rect) {
            const Color ink{30, 30, 40, 255};
            uint64_t a0 = gAllocs.load();
            timespec c0{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
            auto t0 = std::chrono::steady_clock::now();
            for (const Icon& ic : icons()) {
              if (ic.width > 0)
                p.StrokePath(ic.path, ic.width, ink);
              else
                p.FillPath(ic.path, ink);
            }
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            timespec c1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
            cpuSeconds = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9;
            allocs = gAllocs.load() - a0;
            runs++;
          });
        },
        1200, 800, sys.get());
    t->h->scale = kScale;
  }
};

void BM_PathsCold(benchmark::State& state) {
  for (auto _ : state) {
    Window w;  // a new text system: nothing cached
    w.t->Frame();
    state.SetIterationTime(w.seconds);
  }
}
BENCHMARK(BM_PathsCold)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PathsWarm(benchmark::State& state) {
  Window w;
  for (int i = 0; i < 3; i++) w.t->Frame();  // made, then kept
  uint64_t allocs = 0;
  int64_t frames = 0;
  std::vector<double> cpu;
  for (auto _ : state) {
    w.t->Frame();
    state.SetIterationTime(w.seconds);
    allocs += w.allocs;
    frames++;
    cpu.push_back(w.cpuSeconds);
  }
  state.counters["allocs/frame"] = double(allocs) / double(std::max<int64_t>(frames, 1));
  if (!cpu.empty()) {
    std::nth_element(cpu.begin(), cpu.begin() + long(cpu.size() / 2), cpu.end());
    state.counters["draw_cpu_ms"] = cpu[cpu.size() / 2] * 1e3;
  }
  size_t vertices = 0;
  flatPath f;
  for (const Icon& ic : icons()) {
    ic.path.flatten(f, kScale);
    vertices += f.pts.size();
  }
  state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_PathsWarm)->UseManualTime()->Unit(benchmark::kMillisecond);

// cairo: each icon filled or stroked at scale 2 into a cleared A8 surface
// of its mask's size.
void BM_PathsCairo(benchmark::State& state) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 64, 64);
  cairo_t* cr = cairo_create(s);
  for (auto _ : state) {
    for (const Icon& ic : icons()) {
      cairo_save(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      cairo_restore(cr);
      Rect b = ic.path.Bounds();
      cairo_identity_matrix(cr);
      cairo_scale(cr, kScale, kScale);
      cairo_translate(cr, -b.X + 4, -b.Y + 4);
      cairo_new_path(cr);
      for (const pathCmd& c : ic.path.cmds) {
        switch (c.op) {
          case 0: cairo_move_to(cr, c.pts[0].X, c.pts[0].Y); break;
          case 1: cairo_line_to(cr, c.pts[0].X, c.pts[0].Y); break;
          case 2: {
            double x0, y0;
            cairo_get_current_point(cr, &x0, &y0);
            cairo_curve_to(cr, x0 + 2.0 / 3 * (c.pts[0].X - x0), y0 + 2.0 / 3 * (c.pts[0].Y - y0),
                           c.pts[1].X + 2.0 / 3 * (c.pts[0].X - c.pts[1].X),
                           c.pts[1].Y + 2.0 / 3 * (c.pts[0].Y - c.pts[1].Y), c.pts[1].X, c.pts[1].Y);
            break;
          }
          case 3:
            cairo_curve_to(cr, c.pts[0].X, c.pts[0].Y, c.pts[1].X, c.pts[1].Y, c.pts[2].X, c.pts[2].Y);
            break;
          default: cairo_close_path(cr); break;
        }
      }
      if (ic.width > 0) {
        cairo_set_line_width(cr, ic.width);
        cairo_set_line_join(cr, ic.path.join == JoinMiter ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        if (!ic.path.dash.empty()) {
          double d[2] = {3, 2};
          cairo_set_dash(cr, d, 2, 0);
        } else {
          cairo_set_dash(cr, nullptr, 0, 0);
        }
        cairo_stroke(cr);
      } else {
        cairo_fill(cr);
      }
    }
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}
BENCHMARK(BM_PathsCairo)->Unit(benchmark::kMillisecond);

}  // namespace
