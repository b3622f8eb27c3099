// Full frames of the software renderer at 2880 × 1800 (a 1440 × 900 window
// at scale 2) with 1, 2, 4 and 8 workers: many rounded bordered rectangles,
// many glyphs, a chat-like mixed scene, a one-rectangle change and an
// unchanged frame; the chat scene also with continuous corners; a grid of
// cards over blurred shadows; a column
// of translucent pictures scrolled by fractional offsets. The rectangle and
// picture scenes are also drawn with cairo as an outside reference. Each
// benchmark reports the median and worst frame.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/common/cairo_path.h"
#include "ruvo/internal/raster/internal.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/internal/scene/atlas.h"
#include "ruvo/internal/scene/scene.h"

namespace {

using namespace ruvo;
using scene::Op;
using scene::Rect;

constexpr int64_t kW = 2880, kH = 1800;

// Deterministic pseudo-random numbers.
struct rng {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint32_t next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return uint32_t(s >> 11);
  }
  float unit() { return float(next() % 1000000) / 1000000.0f; }
};

struct rectLayout {
  float x, y, w, h, r, bw;
  scene::Color fill, border;
};

std::vector<rectLayout> rectLayouts() {
  rng g;
  std::vector<rectLayout> v;
  for (int i = 0; i < 5000; i++) {
    rectLayout r;
    r.w = 40 + g.unit() * 200;
    r.h = 30 + g.unit() * 120;
    r.x = g.unit() * (float(kW) - r.w);
    r.y = g.unit() * (float(kH) - r.h);
    r.r = 4 + g.unit() * 12;
    r.bw = 2;
    r.fill = {uint8_t(g.next()), uint8_t(g.next()), uint8_t(g.next()), uint8_t(160 + g.next() % 96)};
    r.border = {uint8_t(g.next()), uint8_t(g.next()), uint8_t(g.next()), 255};
    v.push_back(r);
  }
  return v;
}

scene::Scene rectScene() {
  scene::Scene s;
  s.Reset(kW, kH, {255, 255, 255, 255});
  for (const rectLayout& r : rectLayouts()) {
    Op op;
    op.Rect = {r.x, r.y, r.w, r.h};
    op.Radii = {r.r, r.r, r.r, r.r};
    op.Color = r.fill;
    op.Border = {r.bw, r.bw, r.bw, r.bw};
    op.BorderColor = r.border;
    s.Ops.push_back(op);
  }
  return s;
}

// A mask atlas of 96 synthetic glyph cells of 14 × 22 pixels: antialiased
// rings and bars, so that cells hold partial and full coverage.
std::shared_ptr<scene::Atlas> glyphAtlas() {
  auto a = scene::NewAtlas(1, 512);
  for (int c = 0; c < 96; c++) {
    int cx = (c % 32) * 16, cy = (c / 32) * 24;
    for (int y = 0; y < 22; y++)
      for (int x = 0; x < 14; x++) {
        float dx = float(x) + 0.5f - 7, dy = float(y) + 0.5f - 12 + float(c % 5);
        float d = std::fabs(std::sqrt(dx * dx + dy * dy) - 4.5f - float(c % 3)) - 1.1f;
        if (c % 4 == 0) d = std::min(d, std::fabs(dx + float(c % 7) - 3) - 0.9f);
        float cov = std::clamp(0.5f - d, 0.0f, 1.0f);
        a->Pix[size_t((cy + y) * 512 + cx + x)] = uint8_t(cov * 255 + 0.5f);
      }
  }
  return a;
}

scene::Glyph glyphAt(int c, float x, float y, scene::Color col) {
  scene::Glyph g;
  g.X = x, g.Y = y;
  g.U = uint16_t((c % 32) * 16), g.V = uint16_t((c / 32) * 24), g.UW = 14, g.VH = 22;
  g.Color = col;
  return g;
}

// Appends a run of glyphs from (x, y) with an advance of 11 pixels.
void textRun(scene::Scene& s, rng& g, float x, float y, int n, scene::Color col) {
  Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = int32_t(s.Glyphs.size());
  for (int i = 0; i < n; i++) s.Glyphs.push_back(glyphAt(int(g.next() % 96), x + float(i) * 11, y, col));
  op.End = int32_t(s.Glyphs.size());
  op.Rect = {x, y, float(n) * 11 + 3, 22};
  s.Ops.push_back(op);
}

scene::Scene glyphScene() {
  scene::Scene s;
  s.Reset(kW, kH, {255, 255, 255, 255});
  s.MaskAtlas = glyphAtlas();
  rng g;
  for (int line = 0; line < 80; line++)
    textRun(s, g, 20, 10 + float(line) * 22, 250, {20, 20, 30, 255});
  return s;
}

Op fill(Rect r, scene::Color c, float radius = 0) {
  Op op;
  op.Rect = r;
  op.Color = c;
  op.Radii = {radius, radius, radius, radius};
  return op;
}

Op pushClip(Rect r, float radius) {
  Op op = fill(r, {}, radius);
  op.Kind = scene::KindPushClip;
  return op;
}

Op popClip() {
  Op op;
  op.Kind = scene::KindPopClip;
  return op;
}

// A chat window: sidebar with a gradient and a list, header, message list
// in a clip with bubbles casting shadows, avatars in round clips, text, a
// composer with an inset shadow.
scene::Scene chatScene(bool continuous = false) {
  scene::Scene s;
  s.Reset(kW, kH, {246, 246, 248, 255});
  s.MaskAtlas = glyphAtlas();
  rng g;
  // Sidebar: an Oklab gradient, list rows, the selected one highlighted.
  Op side = fill({0, 0, 560, float(kH)}, {40, 44, 70, 255});
  side.Paint = scene::PaintLinearOklab;
  side.Color2 = {70, 40, 90, 255};
  side.Gradient = {0, 0, 0, float(kH)};
  s.Ops.push_back(side);
  for (int i = 0; i < 28; i++) {
    float y = 120 + float(i) * 60;
    if (i == 3) s.Ops.push_back(fill({12, y, 536, 52}, {255, 255, 255, 40}, 10));
    textRun(s, g, 80, y + 15, 30, {230, 230, 240, 255});
  }
  // Header with a stops gradient and a shadow below it.
  Op hs;
  hs.Kind = scene::KindShadow;
  hs.Rect = {560, 0, float(kW) - 560, 120};
  hs.Cast = hs.Rect;
  hs.Blur = 24;
  hs.Color = {0, 0, 0, 60};
  s.Ops.push_back(hs);
  s.Stops = {{{250, 250, 255, 255}, 0}, {{235, 238, 250, 255}, 0.6f}, {{225, 230, 248, 255}, 1}};
  Op head = fill({560, 0, float(kW) - 560, 120}, {});
  head.Paint = scene::PaintStops;
  head.Stops = {0, 3};
  head.Gradient = {560, 0, float(kW), 120};
  s.Ops.push_back(head);
  textRun(s, g, 600, 48, 40, {30, 30, 40, 255});
  // Avatar picture.
  std::vector<uint8_t> px(64 * 64 * 4);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      uint8_t* p = px.data() + (y * 64 + x) * 4;
      p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 4), p[2] = uint8_t(255 - x * 2), p[3] = 255;
    }
  auto avatar = scene::NewImageRGBA(64, 64, px);
  // Messages inside the scrolling clip.
  s.Ops.push_back(pushClip({560, 120, float(kW) - 560, float(kH) - 120 - 200}, 0));
  float y = 150;
  for (int i = 0; y < float(kH) - 300; i++) {
    bool mine = i % 3 == 1;
    int lines = 1 + int(g.next() % 4);
    float w = 500 + float(g.next() % 900), h = float(lines) * 30 + 36;
    float x = mine ? float(kW) - 60 - w : 720;
    Op sh;
    sh.Kind = scene::KindShadow;
    sh.Rect = {x, y + 4, w, h};
    sh.Radii = {22, 22, 22, 22};
    sh.Cast = {x, y, w, h};
    sh.CastRadii = sh.Radii;
    sh.Blur = 16;
    sh.Color = {0, 0, 0, 50};
    s.Ops.push_back(sh);
    Op b = fill({x, y, w, h}, mine ? scene::Color{60, 110, 250, 255} : scene::Color{255, 255, 255, 255}, 22);
    if (mine) {
      b.Paint = scene::PaintLinear;
      b.Color2 = {110, 70, 250, 255};
      b.Gradient = {x, y, x + w, y + h};
    } else {
      b.Border = {2, 2, 2, 2};
      b.BorderColor = {220, 222, 230, 255};
    }
    s.Ops.push_back(b);
    for (int l = 0; l < lines; l++)
      textRun(s, g, x + 24, y + 18 + float(l) * 30, int((w - 60) / 11),
              mine ? scene::Color{255, 255, 255, 255} : scene::Color{25, 25, 35, 255});
    if (!mine) {
      s.Ops.push_back(pushClip({600, y, 88, 88}, 44));
      Op im;
      im.Kind = scene::KindImage;
      im.Rect = {600, y, 88, 88};
      im.Src = {0, 0, 64, 64};
      im.Image = avatar;
      s.Ops.push_back(im);
      s.Ops.push_back(popClip());
    }
    y += h + 40;
  }
  s.Ops.push_back(popClip());
  // Composer: a rounded field with an inset shadow and placeholder text.
  Op field = fill({600, float(kH) - 170, float(kW) - 660, 130}, {255, 255, 255, 255}, 26);
  field.Border = {2, 2, 2, 2};
  field.BorderColor = {200, 204, 220, 255};
  s.Ops.push_back(field);
  Op in;
  in.Kind = scene::KindShadow;
  in.Inset = true;
  in.Cast = field.Rect;
  in.CastRadii = field.Radii;
  in.Rect = {field.Rect.X, field.Rect.Y + 3, field.Rect.W, field.Rect.H - 3};
  in.Radii = field.Radii;
  in.Blur = 10;
  in.Color = {0, 0, 0, 40};
  s.Ops.push_back(in);
  textRun(s, g, 640, float(kH) - 120, 60, {150, 150, 160, 255});
  if (continuous)
    for (Op& op : s.Ops) op.Continuous = true;
  return s;
}

// Frame times of one benchmark run, reported as median and worst.
struct frameTimes {
  std::vector<double> ms;
  void add(std::chrono::steady_clock::duration d) {
    ms.push_back(std::chrono::duration<double, std::milli>(d).count());
  }
  void report(benchmark::State& st) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    st.counters["median_ms"] = ms[ms.size() / 2];
    st.counters["worst_ms"] = ms.back();
  }
};

// A checksum of the frame's pixels (FNV-1a over 64-bit words, kept to 52
// bits so that the counter holds it exactly): equal sums at every worker
// count and before and after a change to the renderer.
double frameSum(const raster::Image& img) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int64_t y = 0; y < img.H; y++) {
    const uint8_t* row = img.Pix.data() + y * img.Stride;
    for (int64_t x = 0; x + 2 <= img.W; x += 2) {
      uint64_t w;
      std::memcpy(&w, row + 4 * x, 8);
      h = (h ^ w) * 0x100000001b3ull;
    }
    if (img.W % 2) {
      uint32_t w;
      std::memcpy(&w, row + 4 * (img.W - 1), 4);
      h = (h ^ w) * 0x100000001b3ull;
    }
  }
  return double(h & ((uint64_t(1) << 52) - 1));
}

// CPU time of every thread of the process so far, in milliseconds.
double processCPU() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Whole frames: every iteration redraws everything. cpu_ms_per_frame counts
// the CPU time of all workers: on a machine shared with other jobs the wall
// time of a frame exceeds it divided by the worker count.
// Frame n draws the scene at(n) gives; frame 0 is drawn before the timing
// (memory mapped and touched).
template <typename At>
void fullFrames(benchmark::State& st, At at) {
  raster::Renderer r;
  r.SetProcessors(int(st.range(0)));
  r.Render(at(0));
  frameTimes ft;
  double cpu0 = processCPU();
  int64_t n = 1;
  for (auto _ : st) {
    const scene::Scene& s = at(n++);
    auto t0 = std::chrono::steady_clock::now();
    r.Invalidate();
    benchmark::DoNotOptimize(r.Render(s).size());
    ft.add(std::chrono::steady_clock::now() - t0);
  }
  st.counters["cpu_ms_per_frame"] = (processCPU() - cpu0) / double(std::max<int64_t>(st.iterations(), 1));
  st.counters["frame_sum"] = frameSum(r.Image);
  ft.report(st);
}

void fullFrames(benchmark::State& st, const scene::Scene& s) {
  fullFrames(st, [&](int64_t) -> const scene::Scene& { return s; });
}

void BM_Rects(benchmark::State& st) {
  static const scene::Scene s = rectScene();
  fullFrames(st, s);
}

void BM_Glyphs(benchmark::State& st) {
  static const scene::Scene s = glyphScene();
  fullFrames(st, s);
  st.counters["glyphs"] = double(s.Glyphs.size());
}

void BM_Chat(benchmark::State& st) {
  static const scene::Scene s = chatScene();
  fullFrames(st, s);
}

// A grid of 120 rounded cards, each over its blurred shadow (some cut out
// beneath the card, some plain), redrawn whole: the shadows' coverage comes
// from the masks the renderer keeps after the first frame, so the frame is
// their blends.
scene::Scene shadowScene() {
  scene::Scene s;
  s.Reset(kW, kH, {236, 238, 242, 255});
  for (int i = 0; i < 120; i++) {
    const float x = 40 + float(i % 12) * 236, y = 40 + float(i / 12) * 174, w = 190, h = 120;
    Op sh;
    sh.Kind = scene::KindShadow;
    sh.Rect = {x, y + 6, w, h};
    sh.Radii = {18, 18, 18, 18};
    if (i % 2 == 0) {
      sh.Cast = {x, y, w, h};
      sh.CastRadii = sh.Radii;
    }
    sh.Blur = i % 3 == 0 ? 32 : 16;
    sh.Color = {0, 0, 0, 48};
    s.Ops.push_back(sh);
    s.Ops.push_back(fill({x, y, w, h}, {255, 255, 255, 255}, 18));
  }
  return s;
}

void BM_Shadows(benchmark::State& st) {
  static const scene::Scene s = shadowScene();
  fullFrames(st, s);
}

// The same window with continuous corners on every rounded shape.
void BM_ChatContinuous(benchmark::State& st) {
  static const scene::Scene s = chatScene(true);
  fullFrames(st, s);
}

// One small rectangle changes colour every frame: only its damage is drawn.
void BM_ChatOneRectChange(benchmark::State& st) {
  scene::Scene s = chatScene();
  Op dot = fill({1500, 60, 24, 24}, {255, 0, 0, 255}, 12);
  s.Ops.push_back(dot);
  raster::Renderer r;
  r.SetProcessors(int(st.range(0)));
  r.Render(s);
  frameTimes ft;
  int64_t damaged = 0;
  bool red = true;
  for (auto _ : st) {
    red = !red;
    s.Ops.back().Color = red ? scene::Color{255, 0, 0, 255} : scene::Color{0, 160, 0, 255};
    auto t0 = std::chrono::steady_clock::now();
    const auto& d = r.Render(s);
    ft.add(std::chrono::steady_clock::now() - t0);
    for (const auto& rr : d) damaged += rr.Dx() * rr.Dy();
  }
  ft.report(st);
  st.counters["frame_sum"] = frameSum(r.Image);
  st.counters["damaged_px_per_frame"] = double(damaged) / double(std::max<int64_t>(st.iterations(), 1));
}

// The same scene again: nothing is redrawn, and no pixel may change.
void BM_ChatUnchanged(benchmark::State& st) {
  scene::Scene s = chatScene();
  raster::Renderer r;
  r.SetProcessors(int(st.range(0)));
  r.Render(s);
  std::vector<uint8_t> before(r.Image.Pix.begin(), r.Image.Pix.end());
  frameTimes ft;
  int64_t rects = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    rects += int64_t(r.Render(s).size());
    ft.add(std::chrono::steady_clock::now() - t0);
  }
  ft.report(st);
  bool same = std::equal(before.begin(), before.end(), r.Image.Pix.begin());
  st.counters["damage_rects"] = double(rects);
  st.counters["pixels_unchanged"] = same ? 1 : 0;
  if (!same || rects != 0) st.SkipWithError("an unchanged frame wrote pixels");
}

// Pictures of 1456 × 104 pixels at one texel a pixel and opacity 0.75, a
// column of them over the window, moved up by 37.3 pixels a frame (a
// scroll's fractional offsets: each frame samples between texel rows anew).
constexpr int kPicW = 1456, kPicH = 104, kPics = 14;
constexpr float kPicStep = 37.3f;

std::vector<uint8_t> picturePixels() {
  rng g;
  std::vector<uint8_t> px(size_t(kPicW) * kPicH * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    uint8_t a = uint8_t(128 + g.next() % 128);
    for (int k = 0; k < 3; k++) px[i + size_t(k)] = uint8_t(g.next() % (a + 1));
    px[i + 3] = a;
  }
  return px;
}

// The picture column's top at frame n, in [−2 × 128, 0).
float pictureTop(int64_t n) { return -std::fmod(float(n) * kPicStep, 256.0f); }

// Frame n of the scrolled pictures, into s.
void picturesAt(scene::Scene& s, const std::shared_ptr<scene::Image>& img, int64_t n) {
  s.Reset(kW, kH, {24, 25, 27, 255});
  const float top = pictureTop(n);
  for (int i = 0; i < kPics; i++) {
    Op op;
    op.Kind = scene::KindImage;
    op.Image = img;
    op.Rect = {712, top + float(i) * 128, float(kPicW), float(kPicH)};
    op.Src = {0, 0, float(kPicW), float(kPicH)};
    op.Opacity = 0.75f;
    s.Ops.push_back(op);
  }
}

void BM_PicturesScrolled(benchmark::State& st) {
  auto img = scene::NewImageRGBA(kPicW, kPicH, picturePixels());
  scene::Scene s;
  fullFrames(st, [&](int64_t n) -> const scene::Scene& {
    picturesAt(s, img, n);
    return s;
  });
}

// BM_PicturesScrolled on one worker with the pictures' rows drawn by the
// body of the given width (raster::imageLanes: 8 the eight-pixel body, 4
// the four-pixel one, 1 pixel by pixel), so that the bodies are timed in
// one binary, in turn.
void BM_PicturesScrolledBody(benchmark::State& st) {
  auto img = scene::NewImageRGBA(kPicW, kPicH, picturePixels());
  scene::Scene s;
  raster::imageLanes = int(st.range(0));
  raster::Renderer r;
  r.SetProcessors(1);
  frameTimes ft;
  int64_t n = 0;
  for (auto _ : st) {
    picturesAt(s, img, n++);
    auto t0 = std::chrono::steady_clock::now();
    r.Invalidate();
    benchmark::DoNotOptimize(r.Render(s).size());
    ft.add(std::chrono::steady_clock::now() - t0);
  }
  raster::imageLanes = 0;
  st.counters["frame_sum"] = frameSum(r.Image);
  ft.report(st);
}

// The same frames drawn by cairo (one thread): the clear, then each picture
// painted at its place with bilinear filtering and alpha 0.75.
void BM_PicturesScrolledCairo(benchmark::State& st) {
  std::vector<uint8_t> px = picturePixels();
  // cairo's ARGB32 is premultiplied B, G, R, A in memory on little-endian.
  for (size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  cairo_surface_t* pic = cairo_image_surface_create_for_data(px.data(), CAIRO_FORMAT_ARGB32, kPicW, kPicH, kPicW * 4);
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kW), int(kH));
  cairo_t* cr = cairo_create(surf);
  frameTimes ft;
  int64_t n = 1;
  for (auto _ : st) {
    const float top = pictureTop(n++);
    auto t0 = std::chrono::steady_clock::now();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 24 / 255.0, 25 / 255.0, 27 / 255.0, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (int i = 0; i < kPics; i++) {
      const double y = double(top) + i * 128.0;
      cairo_save(cr);
      cairo_rectangle(cr, 712, y, kPicW, kPicH);
      cairo_clip(cr);
      cairo_set_source_surface(cr, pic, 712, y);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      cairo_paint_with_alpha(cr, 0.75);
      cairo_restore(cr);
    }
    cairo_surface_flush(surf);
    ft.add(std::chrono::steady_clock::now() - t0);
  }
  ft.report(st);
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
  cairo_surface_destroy(pic);
}

// The rectangle scene drawn by cairo into an ARGB32 surface (one thread).
void BM_RectsCairo(benchmark::State& st) {
  static const std::vector<rectLayout> layouts = rectLayouts();
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kW), int(kH));
  cairo_t* cr = cairo_create(surf);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  auto path = [&](double x, double y, double w, double h, double r) { benchcommon::RoundedRect(cr, x, y, w, h, r); };
  frameTimes ft;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (const rectLayout& r : layouts) {
      // The fill inside the border, then the border as an even-odd ring,
      // which is what the renderer's bordered fill draws.
      double b = r.bw;
      cairo_set_source_rgba(cr, r.fill.R / 255.0, r.fill.G / 255.0, r.fill.B / 255.0, r.fill.A / 255.0);
      path(r.x + b, r.y + b, r.w - 2 * b, r.h - 2 * b, std::max(0.0, double(r.r) - b));
      cairo_fill(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_set_source_rgba(cr, r.border.R / 255.0, r.border.G / 255.0, r.border.B / 255.0, 1);
      path(r.x, r.y, r.w, r.h, r.r);
      path(r.x + b, r.y + b, r.w - 2 * b, r.h - 2 * b, std::max(0.0, double(r.r) - b));
      cairo_fill(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }
    cairo_surface_flush(surf);
    ft.add(std::chrono::steady_clock::now() - t0);
  }
  ft.report(st);
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}

#define WORKERS ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()

BENCHMARK(BM_Rects) WORKERS;
BENCHMARK(BM_RectsCairo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PicturesScrolled)->Arg(1)->Arg(8)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PicturesScrolledBody)->Arg(8)->Arg(4)->Arg(1)->Iterations(60)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PicturesScrolledCairo)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Glyphs) WORKERS;
BENCHMARK(BM_Chat) WORKERS;
BENCHMARK(BM_Shadows) WORKERS;
BENCHMARK(BM_ChatContinuous) WORKERS;
BENCHMARK(BM_ChatOneRectChange) WORKERS;
BENCHMARK(BM_ChatUnchanged) WORKERS;

}  // namespace
