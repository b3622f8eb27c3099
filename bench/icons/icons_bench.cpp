// The icon start-up and drawing costs: parsing the 115 interface icons and
// agent logos, and drawing all 225 icons (with the 110 file icons) at 16 px
// on a scale-2 screen (32 x 32 pixels). librsvg parses and draws the same
// documents in the same run as the outside reference.
#include <benchmark/benchmark.h>
#include <cairo/cairo.h>
#include <librsvg/rsvg.h>

#include <string>
#include <vector>

#include "internal/fileicons/fileicons.h"
#include "internal/icons/icons.h"

namespace {

constexpr int kPixels = 32;

// Returns views, not copies, so the icon sources have to outlive the list.
std::vector<std::string_view> lineIcons() {
  std::vector<std::string_view> v;
  for (const auto& e : nadro::icons::Named()) v.push_back(e.source);
  for (const auto& e : nadro::icons::Logos()) v.push_back(e.source);
  return v;
}

// Adds the file icons after the line icons. A name "x" is looked up as "material/x.svg" and the
// result is dereferenced directly, so each listed name needs its embedded file.
std::vector<std::string_view> allIcons() {
  auto v = lineIcons();
  for (std::string_view n : nadro::fileicons::Names())
    v.push_back(*nadro::fileicons::EmbeddedFile("material/" + std::string(n) + ".svg"));
  return v;
}

// The sources are gathered before the loop, and each parsed document is dropped at once, so a pass
// covers parsing and release but no drawing.
void BM_ParseInterfaceIcons(benchmark::State& state) {
  const auto docs = lineIcons();
  for (auto _ : state)
    for (std::string_view d : docs) benchmark::DoNotOptimize(ruvo::ui::ParseSVG(d));
  state.counters["icons"] = double(docs.size());
}
BENCHMARK(BM_ParseInterfaceIcons)->Unit(benchmark::kMillisecond);

void BM_DrawAllIcons(benchmark::State& state) {
  std::vector<std::shared_ptr<ruvo::ui::SVG>> parsed;
  // Parsing happens once, outside the timed loop, which then measures only the Image calls. Each
  // document has to parse, as the result is dereferenced here.
  for (std::string_view d : allIcons()) parsed.push_back(*ruvo::ui::ParseSVG(d));
  for (auto _ : state)
    for (const auto& s : parsed) benchmark::DoNotOptimize(s->Image(kPixels, kPixels, {40, 40, 40, 255}));
  state.counters["icons"] = double(parsed.size());
}
BENCHMARK(BM_DrawAllIcons)->Unit(benchmark::kMillisecond);

// Start-up and first frame together: parse the line icons, parse and draw
// everything once.
void BM_ParseAndDrawAll(benchmark::State& state) {
  const auto docs = allIcons();
  for (auto _ : state)
    for (std::string_view d : docs) {
      // Parsed anew in each pass, so no drawing can profit from an SVG object kept from the pass
      // before.
      auto s = ruvo::ui::ParseSVG(d);
      benchmark::DoNotOptimize((*s)->Image(kPixels, kPixels, {40, 40, 40, 255}));
    }
}
BENCHMARK(BM_ParseAndDrawAll)->Unit(benchmark::kMillisecond);

// The caller owns the returned handle and releases it with g_object_unref. On a parse error
// librsvg returns null; the error is freed here and its message dropped.
RsvgHandle* rsvgParse(std::string_view d) {
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(d.data()), gsize(d.size()), &err);
  if (err) g_error_free(err);
  return h;
}

// Draws one icon on a surface that the icons share. CLEAR first makes its pixels transparent, so
// the icon before does not show through; OVER, cairo's default, is then put back before librsvg
// draws through the same context.
void rsvgDraw(RsvgHandle* h, cairo_surface_t* surface) {
  cairo_t* cr = cairo_create(surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // librsvg scales the document to fit this square, the same 32 x 32 pixels that the Image calls
  // ask for.
  const RsvgRectangle viewport{0, 0, kPixels, kPixels};
  GError* err = nullptr;
  rsvg_handle_render_document(h, cr, &viewport, &err);
  if (err) g_error_free(err);
  cairo_destroy(cr);
}

// The handle is released inside the loop, so its teardown is part of the time, as it is for the
// ParseSVG counterpart.
void BM_LibrsvgParseInterfaceIcons(benchmark::State& state) {
  const auto docs = lineIcons();
  for (auto _ : state)
    for (std::string_view d : docs) g_object_unref(rsvgParse(d));
}
BENCHMARK(BM_LibrsvgParseInterfaceIcons)->Unit(benchmark::kMillisecond);

// Handles and surface are made before the loop and released after it, leaving only the clearing
// and rendering in the measured time.
void BM_LibrsvgDrawAllIcons(benchmark::State& state) {
  std::vector<RsvgHandle*> handles;
  for (std::string_view d : allIcons()) handles.push_back(rsvgParse(d));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPixels, kPixels);
  for (auto _ : state)
    for (RsvgHandle* h : handles) rsvgDraw(h, surface);
  cairo_surface_destroy(surface);
  for (RsvgHandle* h : handles) g_object_unref(h);
}
BENCHMARK(BM_LibrsvgDrawAllIcons)->Unit(benchmark::kMillisecond);

void BM_LibrsvgParseAndDrawAll(benchmark::State& state) {
  const auto docs = allIcons();
  // One surface serves all passes, so its allocation is not timed; parsing, drawing and releasing
  // the handle are.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPixels, kPixels);
  for (auto _ : state)
    for (std::string_view d : docs) {
      RsvgHandle* h = rsvgParse(d);
      rsvgDraw(h, surface);
      g_object_unref(h);
    }
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_LibrsvgParseAndDrawAll)->Unit(benchmark::kMillisecond);

}  // namespace
