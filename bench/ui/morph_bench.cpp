// Text morphs and flights.
// Pairing: text morph pairing of a 250-cluster paragraph that changes: the old
// glyphs are taken from the old layout and the 250 new clusters paired with
// them by the common-subsequence pass (250 × 250 = 62,500 combinations),
// beside HarfBuzz shaping the same new text once (hb_shape with DejaVu
// Sans), the work every text change costs anyway. Reports the time per
// pairing and its allocations (the lists are reused from change to change).
// Painting: one paint of the paragraph half way through its morph (the
// scene only, no pixels) against an ordinary paint of the same new text.
// Flights: full frames with 50 ScaleContent flights running against the
// same frames without match keys (no flights), at a scale of 1/16 so that
// drawing pixels costs next to nothing.
#include <benchmark/benchmark.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <memory>
#include <string>

#include "bench/ui/alloc_count.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/flight.h"
#include "ruvo/ui/headless.h"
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

using std::chrono::milliseconds;

// The paragraph in a 400-point wide text element, with or without a
// morphing content transition; changed once, and painted mid-morph.
struct Paragraph {
  std::unique_ptr<text::System> sys = text::newTestSystem().first;
  std::unique_ptr<ui::Tester> t;
  bool morph, changed = false;
  explicit Paragraph(bool morph) : morph(morph) {
    t = ui::NewTester([this](ui::Context& c) { view(c); }, 420, 300, sys.get());
    t->Frame();
    t->clock.Advance(milliseconds(16));
    t->Frame();
    changed = true;
    t->clock.Advance(milliseconds(16));
    t->Frame();
    t->clock.Advance(milliseconds(50));  // half way through
    paint();
  }
  void view(ui::Context& c) {
    ui::Element e = ui::Text(c, paragraph(changed)).FontSize(14).Width(400).TextColor({20, 20, 20, 255});
    if (morph) e.ContentTransition({.Morph = true, .Animation = ui::Animation{.Duration = milliseconds(100)}});
  }
  void paint() { ui::enginePeer(*t).paint(420, 300, 1); }
};

void paintRun(benchmark::State& st, bool morph) {
  Paragraph p(morph);
  uint64_t before = gAllocs.load();
  for (auto _ : st) p.paint();
  st.counters["allocs/iter"] = double(gAllocs.load() - before) / double(st.iterations());
  st.counters["glyphs"] = double(ui::enginePeer(*p.t).facts().scene.Glyphs.size());
}
void BM_MorphFrame(benchmark::State& st) { paintRun(st, true); }
void BM_TextFrame(benchmark::State& st) { paintRun(st, false); }
BENCHMARK(BM_MorphFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFrame)->Unit(benchmark::kMicrosecond);

// 50 cards in a left column move to a right one under their match keys and
// fly there for ten minutes; or the same cards without keys.
struct Cards {
  std::unique_ptr<text::System> sys = text::newTestSystem().first;
  std::unique_ptr<ui::Tester> t;
  bool match, right = false;
  explicit Cards(bool match) : match(match) {
    t = ui::NewTester([this](ui::Context& c) { view(c); }, 800, 1200, sys.get());
    t->h->scale = 1.0f / 16;
    frame();
    frame();
    right = true;
    frame();
  }
  // The closures capture two pointers at most, so that building them
  // allocates nothing and the counts are the toolkit's own.
  ui::Context* ctx = nullptr;
  int col = 0;
  void view(ui::Context& c) {
    ctx = &c;
    ui::Row(c).Children([this] {
      for (col = 0; col < 2; col++) ui::Column(*ctx).Width(300).Gap(2).Children([this] { cards(); });
    });
  }
  void cards() {
    if ((col == 1) != right) return;
    for (int i = 0; i < 50; i++) {
      ui::ElementTransition t{.Duration = std::chrono::minutes(10), .ScaleContent = true};
      if (match) t.Match = ui::Key(i);
      ui::Box(*ctx).Size(col ? 200.0f : 100.0f, 20).Radius({4}).Background({40, 110, 220, 255}).Transition(t)
          .Key(std::to_string(col) + "/" + std::to_string(i));
    }
  }
  void frame() {
    t->clock.Advance(milliseconds(16));
    t->Frame();
  }
};

void cardsRun(benchmark::State& st, bool match) {
  Cards c(match);
  uint64_t before = gAllocs.load();
  for (auto _ : st) c.frame();
  st.counters["allocs/iter"] = double(gAllocs.load() - before) / double(st.iterations());
  auto* m = dynamic_cast<const ui::matches*>(ui::enginePeer(*c.t).facts().motion.matches.get());
  st.counters["flying"] = m ? double(m->flying()) : 0;
}
void BM_FiftyFlights(benchmark::State& st) { cardsRun(st, true); }
void BM_FiftyCardsNoMatch(benchmark::State& st) { cardsRun(st, false); }
BENCHMARK(BM_FiftyFlights)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FiftyCardsNoMatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
