// A 200 × 60 monospace screen drawn the way a terminal view draws it: every
// frame each row is shaped (Shape) and painted (Painter.Glyphs) at scale 2
// with a warm atlas, the whole screen or clipped to its first 100 columns.
// The paint callback that does it is timed (the window's rasterising is
// not). Steady: the rows stay the same from frame to frame (shaping hits
// the layout cache); changing: every row differs in every frame. Beside
// it, in the same run: the same glyphs shown by cairo_show_glyphs into an
// image surface in the same font (fontconfig's "DejaVu Sans Mono").
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/glyphs.h"
#include "ruvo/ui/headless.h"

namespace {

using namespace ruvo::ui;
namespace scene = ruvo::scene;

constexpr float kScale = 2;
constexpr int kCols = 200, kRows = 60;
constexpr float kSize = 13, kLine = 16;

// Rows of terminal-like text: a prompt, paths, code and numbers.
std::vector<std::string> screen() {
  const char* const parts[] = {"$ ", "git ", "status ", "src/ruvo/ui/paint.cpp ", "if (x != y) { return 0; } ",
                               "0x7f3a ", "[ok] ", "build: ", "1234.56 ", "-- ", "make -j2 ", "PASS "};
  std::vector<std::string> rows;
  for (int r = 0; r < kRows; r++) {
    std::string s;
    for (int k = 0; s.size() < kCols; k++) s += parts[size_t(r * 5 + k * 7) % std::size(parts)];
    s.resize(kCols);
    rows.push_back(std::move(s));
  }
  return rows;
}

Font monoFont() {
  Font f;
  f.Family = "DejaVu Sans Mono";
  f.Size = kSize;
  return f;
}

struct Screen {
  std::vector<std::string> rows = screen();
  Font font = monoFont();
  float colWidth = 0;
  bool clipped = false, changing = false;
  uint64_t frame = 0;
  std::chrono::steady_clock::duration took{};
  std::unique_ptr<Tester> t;
  Screen() {
    colWidth = Shape("M", font).at(0).Advance;
    t = NewTester(
        [this](Context& c) {
          Box(c).Size(float(kCols) * colWidth, kRows * kLine).Draw([this](Painter& p, Rect) { draw(p); });
        },
        int(float(kCols) * colWidth) + 1, int(kRows * kLine) + 1, &ruvo::text::SharedSystem());
    t->h->scale = kScale;
    for (int i = 0; i < 3; i++) t->Frame();  // the atlas warm
  }
  void draw(Painter& p) {
    if (changing) {
      // A counter in each row's last columns: every row is new.
      frame++;
      for (std::string& r : rows) {
        std::string n = std::to_string(frame);
        r.replace(r.size() - n.size(), n.size(), n);
      }
    }
    auto t0 = std::chrono::steady_clock::now();
    auto rowsOut = [&] {
      for (int r = 0; r < kRows; r++) {
        std::vector<Glyph> g = Shape(rows[size_t(r)], font);
        p.Glyphs(g, 0, float(r) * kLine + 12, {220, 220, 220, 255});
      }
    };
    if (clipped)
      p.Clip({0, 0, 100 * colWidth, kRows * kLine}, 0, rowsOut);
    else
      rowsOut();
    took = std::chrono::steady_clock::now() - t0;
  }
};

// Arguments: clipped to 100 columns, rows changing every frame.
void BM_ScreenShapeAndGlyphs(benchmark::State& state) {
  Screen sc;
  sc.clipped = state.range(0) != 0;
  sc.changing = state.range(1) != 0;
  enginePeer peer(*sc.t);
  int w = int(float(kCols) * sc.colWidth) + 1, h = int(kRows * kLine) + 1;
  peer.paint(w, h, kScale);
  for (auto _ : state) {
    peer.paint(w, h, kScale);
    state.SetIterationTime(std::chrono::duration<double>(sc.took).count());
  }
  state.counters["glyphs"] = double(peer.facts().scene.Glyphs.size());
  state.SetLabel(std::string(sc.clipped ? "clipped to 100 columns" : "whole screen") +
                 (sc.changing ? ", rows changing" : ", steady rows"));
}
BENCHMARK(BM_ScreenShapeAndGlyphs)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The same glyph ids and pens shown by cairo into an ARGB32 image surface
// of the screen's size at scale 2 (whole, or clipped to 100 columns).
void BM_ScreenCairoShowGlyphs(benchmark::State& state) {
  bool clipped = state.range(0) != 0;
  std::vector<std::string> rows = screen();
  Font f = monoFont();
  float col = Shape("M", f).at(0).Advance;
  std::vector<std::vector<cairo_glyph_t>> lines;
  for (int r = 0; r < kRows; r++) {
    std::vector<cairo_glyph_t> gs;
    for (const Glyph& g : Shape(rows[size_t(r)], f))
      gs.push_back({g.id, double(g.X * kScale), double((float(r) * kLine + 12) * kScale)});
    lines.push_back(std::move(gs));
  }
  int w = int(float(kCols) * col * kScale) + 1, h = int(kRows * kLine * kScale) + 1;
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surf);
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kSize * kScale);
  cairo_set_source_rgba(cr, 220 / 255.0, 220 / 255.0, 220 / 255.0, 1);
  auto frame = [&] {
    cairo_save(cr);
    if (clipped) {
      cairo_rectangle(cr, 0, 0, 100 * col * kScale, h);
      cairo_clip(cr);
    }
    for (const auto& gs : lines) cairo_show_glyphs(cr, gs.data(), int(gs.size()));
    cairo_restore(cr);
  };
  frame();  // the glyph cache warm
  for (auto _ : state) {
    frame();
    cairo_surface_flush(surf);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
  state.SetLabel(clipped ? "clipped to 100 columns" : "whole screen");
}
BENCHMARK(BM_ScreenCairoShowGlyphs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
