// Text morph pairing of a 250-cluster paragraph that changes: the old
// glyphs are taken from the old layout and the 250 new clusters paired with
// them by the common-subsequence pass (250 × 250 = 62,500 combinations),
// beside HarfBuzz shaping the same new text once (hb_shape with DejaVu
// Sans), the work every text change costs anyway. Reports the time per
// pairing and its allocations (the lists are reused from change to change).
#include <benchmark/benchmark.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <memory>
#include <string>

#include "bench/ui/alloc_count.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/morph.h"

namespace {

using namespace ruvo;

// 250 characters of words; the changed text swaps and edits some of them.
std::string paragraph(bool changed) {
  const char* words[] = {"pairing", "glyphs", "travel", "between", "layouts", "while", "others", "fade"};
  std::string s;
  for (int i = 0; s.size() < 250; i++) {
    int w = changed ? (i * 5 + 3) % 8 : (i * 3) % 8;
    if (!s.empty()) s += ' ';
    s += words[w];
  }
  s.resize(250);
  return s;
}

struct Texts {
  std::unique_ptr<text::System> sys = text::newTestSystem().first;
  text::LayoutPtr old, neu;
  Texts() {
    text::Params p;
    p.Style.Size = 14;
    p.NoWrap = true;
    p.Text = paragraph(false);
    old = sys->Layout(p);
    p.Text = paragraph(true);
    neu = sys->Layout(p);
  }
};

void BM_MorphPair(benchmark::State& st) {
  Texts t;
  ui::morphPairs p;
  ui::glyphsOf(*t.old, p.from, 0, 0, {});
  p.pair(t.neu);  // sizes the reused lists
  uint64_t before = gAllocs.load();
  for (auto _ : st) {
    ui::glyphsOf(*t.old, p.from, 0, 0, {});
    p.pair(t.neu);
  }
  st.counters["allocs/iter"] = double(gAllocs.load() - before) / double(st.iterations());
  st.counters["clusters"] = double(p.curC.size());
  st.counters["glyphs"] = double(p.from.size());
  st.counters["paired"] = double(std::count_if(p.pairs.begin(), p.pairs.end(), [](int32_t k) { return k >= 0; }));
}
BENCHMARK(BM_MorphPair)->Unit(benchmark::kMicrosecond);

void BM_HarfBuzzShape(benchmark::State& st) {
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face)) {
    st.SkipWithError("DejaVu Sans is not installed");
    return;
  }
  FT_Set_Char_Size(face, 0, 14 * 64, 72, 72);
  hb_font_t* font = hb_ft_font_create_referenced(face);
  hb_buffer_t* buf = hb_buffer_create();
  const std::string s = paragraph(true);
  for (auto _ : st) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, s.data(), int(s.size()), 0, int(s.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buf));
  }
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_HarfBuzzShape)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
