// Selectable text on the real shaping path (DejaVu Sans 13): shaping and
// wrapping 64 KB of prose, re-wrapping it at 40 widths from 300 to 700,
// and 10,000 hit tests on the wrapped layout. Counters: shaped_bytes_per_cp
// is the memory the shaped text holds per code point (runes, clusters,
// glyphs, indexes). Outside reference in the same run: Pango laying out the
// same text at the same widths (unhinted, unrounded advances).
//
// BM_SteadyFrame: a headless window of 1000 × 800 points whose selection
// surface is a virtualised list of 2,000 rows (40 visible pieces), with a
// selection over 500 rows and 3,000 find hits; one steady frame (nothing
// changed) per iteration. allocs_per_frame counts heap allocations of the
// whole frame (toolkit included).
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>

#include "bench/ui/alloc_count.h"
#include "internal/selection/controller.h"
#include "internal/selection/layout.h"
#include "ruvo/ui/headless.h"

namespace {

namespace sel = nadro::selection;
namespace ui = ruvo::ui;

const std::string& prose() {
  // Built on the first call and kept for the whole process, so the returned reference stays valid.
  // Whole paragraphs are appended until 65,536 bytes are reached, so the text ends with a complete
  // paragraph and may run slightly over.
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
  // Capacities are summed instead of sizes, so memory that the vectors reserved but do not use
  // counts too. The Shaped object itself is left out.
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
    // The result lives outside the loop because the counter below reads the last one.
    s = sel::Shape(b, kStyle, sh);
    benchmark::DoNotOptimize(s);
  }
  st.counters["shaped_bytes_per_cp"] = double(shapedBytes(*s)) / double(s->Len());
}
BENCHMARK(BM_Shape)->Unit(benchmark::kMillisecond);

void BM_Rewrap40(benchmark::State& st) {
  sel::systemShaper sh;
  // Shaping happens once, before timing starts. The loop then measures wrapping alone, at widths
  // 300, 310 and so on up to 690.
  sel::ShapedPtr s = sel::Shape(block(), kStyle, sh);
  for (auto _ : st)
    for (int i = 0; i < 40; i++) benchmark::DoNotOptimize(s->Wrap(300 + 10.0f * float(i)));
  // The rate flag multiplies 40 by the iteration count and divides by the elapsed time. The invert
  // flag turns wraps per time into time per wrap. The 40 must match the inner loop's count.
  st.counters["per_wrap_ms"] = benchmark::Counter(40, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_Rewrap40)->Unit(benchmark::kMillisecond);

void BM_HitTest10000(benchmark::State& st) {
  sel::systemShaper sh;
  sel::LayoutPtr l = sel::Shape(block(), kStyle, sh)->Wrap(500);
  // x sweeps 0 to 499, inside the wrap width of 500, while y jumps by 7919 modulo the layout's
  // height, so successive hits land on distant lines. The largest product, 9999 × 7919, is about
  // 79 million and fits an int. The height must be at least 1 for the modulo.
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
  // An absolute size is in device units, so 13 means 13 pixels whatever the font map's resolution.
  // A plain size would be taken as points and scaled by it.
  pango_font_description_set_absolute_size(d, 13.0 * PANGO_SCALE);
  pango_layout_set_font_description(l, d);
  pango_layout_set_text(l, prose().c_str(), int(prose().size()));
  pango_layout_set_wrap(l, PANGO_WRAP_WORD);
  for (auto _ : st)
    for (int i = 0; i < 40; i++) {
      // Pango drops its computed lines only when the width really changes. Each width differs from
      // the one before, also when 690 is followed by 300 in the next iteration.
      pango_layout_set_width(l, (300 + 10 * i) * PANGO_SCALE);
      // Pango lays out lazily. Asking for the line count forces the work that setting the width
      // only made due.
      benchmark::DoNotOptimize(pango_layout_get_line_count(l));
    }
  pango_font_description_free(d);
  g_object_unref(l);
  cairo_font_options_destroy(fo);
  g_object_unref(ctx);
  g_object_unref(fm);
}
BENCHMARK(BM_PangoRewrap40)->Unit(benchmark::kMillisecond);

class benchRows : public sel::Doc {
 public:
  std::pair<int, bool> Index(std::string_view key) const override {
    // Accepts the five-character form that Key writes, such as r0100 for row 100. The digits are
    // copied into a string because atoi needs a terminating zero, which a string_view does not
    // promise.
    if (key.size() != 5 || key[0] != 'r') return {0, false};
    return {std::atoi(std::string(key.substr(1)).c_str()), true};
  }
  std::string Key(int row) const override {
    // Eight bytes hold the letter, four digits and the terminating zero. Padding to four digits
    // keeps the key length fixed, as Index requires.
    char buf[8];
    std::snprintf(buf, sizeof buf, "r%04d", row);
    return buf;
  }
  int Len() const override { return 2000; }
  sel::RowText Text(int row) const override {
    std::string t = text(row);
    return {t, int(t.size()), {0}};
  }
  static std::string text(int row) {
    return "Row " + std::to_string(row) + " of the transcript: the quick brown fox jumps over the lazy dog.";
  }
};

void BM_SteadyFrame(benchmark::State& st) {
  // The controller keeps a pointer to doc, and the view's lambda captures these locals by
  // reference. They are declared before the tester, so they are destroyed after it.
  benchRows doc;
  sel::Cache cache;
  sel::Controller ctl;
  ctl.Doc = &doc;
  ctl.Sel = {{"r0100", 3}, {"r0600", 5}, true};
  for (int i = 0; i < 1500; i++) {
    // Each row's text holds six occurrences of the letter o, so resize(2) trims the hits and never
    // adds empty ones. 1,500 rows with two hits each give the 3,000 hits.
    std::string t = sel::Fold(benchRows::text(i));
    ctl.Found[doc.Key(i)] = sel::FindAll(t, "o");
    ctl.Found[doc.Key(i)].resize(2);
  }
  ui::ListState ls;
  // Position 300 lies between the selection's ends, rows 100 and 600, and below the 1,500 rows
  // with hits, so the visible rows carry both kinds of highlight.
  ls.ScrollTo(300, 0);
  auto view = ui::View([&](ui::Context& c) {
    ctl.Begin(c);
    // The row builder makes its block anew whenever it runs, and the row text is too long for a
    // string's inline buffer. Such allocations count towards the frame, while the cache is keyed
    // by row.
    ui::Element list = ui::List(c, &ls, doc.Len(), {[&](int64_t i) {
                                  std::string key = doc.Key(int(i));
                                  sel::Block b;
                                  ui::Span sp;
                                  sp.Text = benchRows::text(int(i));
                                  b.Spans.push_back(std::move(sp));
                                  ctl.Text(c, key, 0, cache.Layout(key, b, kStyle, ctl.Width(1000)));
                                }});
    ctl.Surface(list.Size(1000, 800));
    ctl.End(c);
  });
  auto t = ui::coreNewTesterWith(view->view, 1000, 800, ui::Preferences{}, false);
  // Settling comes before the allocation count is read, so the work of the first frames stays out
  // of allocs_per_frame.
  t->settle();
  t->settle();
  uint64_t before = gAllocs.load();
  int64_t frames = 0;
  for (auto _ : st) {
    t->Frame();
    frames++;
  }
  st.counters["allocs_per_frame"] = double(gAllocs.load() - before) / double(std::max<int64_t>(frames, 1));
  st.counters["pieces"] = double(ctl.Painted().size());
}
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
