// A 2,000-character mixed paragraph (Latin, Arabic, CJK, emoji) typeset and
// wrapped through the CoreText layer, against HarfBuzz shaping the same runs
// with nothing around it.
#include <benchmark/benchmark.h>
#include <hb.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <tuple>

#include "compat/coretext/coretext.h"
#include "compat/coretext/native.h"
#include "paragraph.h"
#include "ruvo/internal/text/coretext_darwin.h"

using namespace compat::coretext;

namespace {

using benchtext::paragraph;

FontPtr baseFont() {
  Descriptor d;
  d.family = "DejaVu Sans";
  return CreateFont(d, 14, nullptr);
}

void Typeset(benchmark::State& state) {
  std::u16string text = paragraph();
  FontPtr f = baseFont();
  for (auto _ : state) {
    AttrRange r{0, long(text.size()), {}};
    r.attrs.font = f;
    Typesetter ts(text, {r}, {});
    size_t glyphs = 0;
    for (long p = 0; p < long(text.size());) {
      long c = std::max(1L, ts.SuggestLineBreak(p, 300));
      auto line = ts.CreateLine(p, c);
      for (auto& run : line->runs) glyphs += run.glyphs.size();
      p += c;
    }
    benchmark::DoNotOptimize(glyphs);
  }
}
BENCHMARK(Typeset)->Unit(benchmark::kMicrosecond);

// The same paragraph through the text engine: a new typesetter each time
// (nothing kept from the last iteration), lines 300 points wide.
struct engineRuns {
  std::vector<char32_t> runes = benchtext::runesOf(paragraph());
  std::unique_ptr<ruvo::text::engine> eng;
  base::Error err;
  ruvo::text::Style style;

  engineRuns() {
    std::tie(eng, err) = ruvo::text::newCoreText();
    style.Family = "DejaVu Sans";
    style.Size = 14;
  }
  size_t shape() {
    auto* e = static_cast<ruvo::text::coreText*>(eng.get());
    e->releaseShaping();
    e->resetScratch();
    return e->shape(runes, style, {}, 300, false, false).size();
  }
};

void Engine(benchmark::State& state) {
  engineRuns en;
  if (en.err) {
    state.SkipWithError(en.err.Message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(en.shape());
}
BENCHMARK(Engine)->Unit(benchmark::kMicrosecond);

// The runs of the paragraph's whole line, shaped with hb_shape alone.
struct harfBuzzRuns {
  struct piece {
    hb_font_t* font;
    long a, n;
    bool rtl;
  };
  std::u16string text = paragraph();
  FontPtr font = baseFont();
  std::vector<piece> pieces;
  hb_buffer_t* buf = hb_buffer_create();

  harfBuzzRuns() {
    AttrRange r{0, long(text.size()), {}};
    r.attrs.font = font;
    Typesetter ts(text, {r}, {});
    auto whole = ts.CreateLine(0, long(text.size()));
    for (auto& run : whole->runs) pieces.push_back({run.font->face->n->hb, run.start, run.len, run.rtl});
  }
  ~harfBuzzRuns() { hb_buffer_destroy(buf); }
  size_t shape() {
    size_t glyphs = 0;
    for (auto& p : pieces) {
      hb_buffer_clear_contents(buf);
      hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), unsigned(p.a),
                          int(p.n));
      hb_buffer_guess_segment_properties(buf);
      hb_buffer_set_direction(buf, p.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      hb_shape(p.font, buf, nullptr, 0);
      glyphs += hb_buffer_get_length(buf);
    }
    return glyphs;
  }
};

void HarfBuzzAlone(benchmark::State& state) {
  harfBuzzRuns hb;
  for (auto _ : state) benchmark::DoNotOptimize(hb.shape());
  state.counters["runs"] = double(hb.pieces.size());
}
BENCHMARK(HarfBuzzAlone)->Unit(benchmark::kMicrosecond);

// Engine and HarfBuzzAlone taken in turn within each iteration, so both
// see the same load on a shared machine: the counters give each one's mean
// time and the median of the per-iteration ratios of engine to HarfBuzz.
void EngineOverHarfBuzz(benchmark::State& state) {
  engineRuns en;
  if (en.err) {
    state.SkipWithError(en.err.Message().c_str());
    return;
  }
  harfBuzzRuns hb;
  using clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  double engineSum = 0, hbSum = 0;
  for (auto _ : state) {
    clock::time_point t0 = clock::now();
    benchmark::DoNotOptimize(en.shape());
    clock::time_point t1 = clock::now();
    benchmark::DoNotOptimize(hb.shape());
    clock::time_point t2 = clock::now();
    double a = std::chrono::duration<double, std::micro>(t1 - t0).count();
    double b = std::chrono::duration<double, std::micro>(t2 - t1).count();
    engineSum += a;
    hbSum += b;
    ratios.push_back(a / b);
  }
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
  double n = double(ratios.size());
  state.counters["engine_us"] = engineSum / n;
  state.counters["hb_us"] = hbSum / n;
  state.counters["ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(EngineOverHarfBuzz)->Unit(benchmark::kMicrosecond);

}  // namespace
