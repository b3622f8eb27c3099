// A 2,000-character mixed paragraph (Latin, Arabic, CJK, emoji) typeset and
// wrapped through the CoreText layer, against HarfBuzz shaping the same runs
// with nothing around it.
#include <benchmark/benchmark.h>
#include <hb.h>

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
void Engine(benchmark::State& state) {
  std::u16string text = paragraph();
  std::vector<char32_t> runes = benchtext::runesOf(text);
  auto [eng, err] = ruvo::text::newCoreText();
  if (err) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  auto* e = static_cast<ruvo::text::coreText*>(eng.get());
  ruvo::text::Style style;
  style.Family = "DejaVu Sans";
  style.Size = 14;
  for (auto _ : state) {
    e->releaseShaping();
    e->resetScratch();
    auto lines = e->shape(runes, style, {}, 300, false, false);
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(Engine)->Unit(benchmark::kMicrosecond);

void HarfBuzzAlone(benchmark::State& state) {
  std::u16string text = paragraph();
  FontPtr f = baseFont();
  AttrRange r{0, long(text.size()), {}};
  r.attrs.font = f;
  Typesetter ts(text, {r}, {});
  auto whole = ts.CreateLine(0, long(text.size()));
  struct piece {
    hb_font_t* font;
    long a, n;
    bool rtl;
  };
  std::vector<piece> pieces;
  for (auto& run : whole->runs) pieces.push_back({run.font->face->n->hb, run.start, run.len, run.rtl});
  hb_buffer_t* buf = hb_buffer_create();
  for (auto _ : state) {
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
    benchmark::DoNotOptimize(glyphs);
  }
  hb_buffer_destroy(buf);
  state.counters["runs"] = double(pieces.size());
}
BENCHMARK(HarfBuzzAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
