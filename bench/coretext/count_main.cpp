// Instruction-count driver for callgrind: runs the Engine or HarfBuzzAlone
// loop of coretext_bench a fixed number of times, with collection switched
// on only around the measured iterations (one warm-up iteration first).
//   valgrind --tool=callgrind --collect-atstart=no bench_coretext_count engine 10
// Instructions per iteration = the reported total / the count.
#include <hb.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/coretext/coretext.h"
#include "compat/coretext/native.h"
#include "paragraph.h"
#include "ruvo/internal/text/coretext_darwin.h"

using namespace compat::coretext;

namespace {

int engine(int n) {
  std::vector<char32_t> runes = benchtext::runesOf(benchtext::paragraph());
  auto [eng, err] = ruvo::text::newCoreText();
  if (err) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  auto* e = static_cast<ruvo::text::coreText*>(eng.get());
  ruvo::text::Style style;
  style.Family = "DejaVu Sans";
  style.Size = 14;
  size_t lines = 0;
  for (int i = 0; i <= n; i++) {
    if (i == 1) CALLGRIND_TOGGLE_COLLECT;
    e->releaseShaping();
    e->resetScratch();
    lines += e->shape(runes, style, {}, 300, false, false).size();
  }
  CALLGRIND_TOGGLE_COLLECT;
  std::printf("engine: %d iterations, %zu lines\n", n, lines);
  return 0;
}

int harfbuzz(int n) {
  std::u16string text = benchtext::paragraph();
  Descriptor d;
  d.family = "DejaVu Sans";
  FontPtr f = CreateFont(d, 14, nullptr);
  AttrRange r{0, long(text.size()), {}};
  r.attrs.font = f;
  Typesetter ts(text, {r}, {});
  auto whole = ts.CreateLine(0, long(text.size()));
  hb_buffer_t* buf = hb_buffer_create();
  size_t glyphs = 0;
  for (int i = 0; i <= n; i++) {
    if (i == 1) CALLGRIND_TOGGLE_COLLECT;
    for (auto& run : whole->runs) {
      hb_buffer_clear_contents(buf);
      hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()),
                          unsigned(run.start), int(run.len));
      hb_buffer_guess_segment_properties(buf);
      hb_buffer_set_direction(buf, run.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      hb_shape(run.font->face->n->hb, buf, nullptr, 0);
      glyphs += hb_buffer_get_length(buf);
    }
  }
  CALLGRIND_TOGGLE_COLLECT;
  hb_buffer_destroy(buf);
  std::printf("hb_shape: %d iterations, %zu glyphs\n", n, glyphs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 2 ? std::atoi(argv[2]) : 10;
  if (argc > 1 && std::strcmp(argv[1], "hb") == 0) return harfbuzz(n);
  return engine(n);
}
