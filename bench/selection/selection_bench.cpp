// Selectable text on the real shaping path (DejaVu Sans 13): shaping and
// wrapping 64 KB of prose, re-wrapping it at 40 widths from 300 to 700,
// and 10,000 hit tests on the wrapped layout. Counters: shaped_bytes_per_cp
// is the memory the shaped text holds per code point (runes, clusters,
// glyphs, indexes). Outside reference in the same run: Pango laying out the
// same text at the same widths (unhinted, unrounded advances).
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <string>

#include "internal/selection/layout.h"

namespace {

namespace sel = nadro::selection;
namespace ui = ruvo::ui;

const std::string& prose() {
  static const std::string text = [] {
    const std::string para =
        "Selecting text across many rows should feel like selecting one document. The quick brown fox jumps "
        "over the lazy dog while a patient reviewer reads every line of the transcript, copies a paragraph, "
        "and quotes it back with a short comment. ";
    std::string s;
    while (s.size() < 64 * 1024) s += para;
    return s;
  }();
  return text;
}

sel::Block block() {
  sel::Block b;
  ui::Span sp;
  sp.Text = prose();
  b.Spans.push_back(sp);
  return b;
}

const sel::Style kStyle{"DejaVu Sans", 13, 0};

size_t shapedBytes(const sel::Shaped& s) {
  size_t n = s.runes.capacity() * sizeof(char32_t) + s.clusters.capacity() * sizeof(sel::cluster) +
             s.glyphs.capacity() * sizeof(ui::Glyph) + s.ofRune.capacity() * sizeof(int) +
             s.grapheme.capacity() + s.breaks.capacity() * sizeof(sel::lineBreak) +
             s.prefix.capacity() * sizeof(float);
  return n;
}

void BM_Shape(benchmark::State& st) {
  sel::systemShaper sh;
  sel::Block b = block();
  sel::ShapedPtr s;
  for (auto _ : st) {
    s = sel::Shape(b, kStyle, sh);
    benchmark::DoNotOptimize(s);
  }
  st.counters["shaped_bytes_per_cp"] = double(shapedBytes(*s)) / double(s->Len());
}
BENCHMARK(BM_Shape)->Unit(benchmark::kMillisecond);

void BM_Rewrap40(benchmark::State& st) {
  sel::systemShaper sh;
  sel::ShapedPtr s = sel::Shape(block(), kStyle, sh);
  for (auto _ : st)
    for (int i = 0; i < 40; i++) benchmark::DoNotOptimize(s->Wrap(300 + 10.0f * float(i)));
  st.counters["per_wrap_ms"] = benchmark::Counter(40, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_Rewrap40)->Unit(benchmark::kMillisecond);

void BM_HitTest10000(benchmark::State& st) {
  sel::systemShaper sh;
  sel::LayoutPtr l = sel::Shape(block(), kStyle, sh)->Wrap(500);
  for (auto _ : st)
    for (int i = 0; i < 10000; i++)
      benchmark::DoNotOptimize(l->IndexAt(float(i % 500), float((i * 7919) % int(l->Height))));
  st.counters["per_hit_us"] = benchmark::Counter(10000, benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_HitTest10000)->Unit(benchmark::kMillisecond);

// Pango: the same text laid out at the same 40 widths.
void BM_PangoRewrap40(benchmark::State& st) {
  PangoFontMap* fm = pango_cairo_font_map_new();
  PangoContext* ctx = pango_font_map_create_context(fm);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(ctx, fo);
  pango_context_set_round_glyph_positions(ctx, FALSE);
  PangoLayout* l = pango_layout_new(ctx);
  PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(d, 13.0 * PANGO_SCALE);
  pango_layout_set_font_description(l, d);
  pango_layout_set_text(l, prose().c_str(), int(prose().size()));
  pango_layout_set_wrap(l, PANGO_WRAP_WORD);
  for (auto _ : st)
    for (int i = 0; i < 40; i++) {
      pango_layout_set_width(l, (300 + 10 * i) * PANGO_SCALE);
      benchmark::DoNotOptimize(pango_layout_get_line_count(l));
    }
  pango_font_description_free(d);
  g_object_unref(l);
  cairo_font_options_destroy(fo);
  g_object_unref(ctx);
  g_object_unref(fm);
}
BENCHMARK(BM_PangoRewrap40)->Unit(benchmark::kMillisecond);

}  // namespace
