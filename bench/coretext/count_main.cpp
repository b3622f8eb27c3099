// Instruction-count driver for callgrind: runs the Engine or HarfBuzzAlone
// loop of coretext_bench a fixed number of times, with collection switched
// on only around the measured iterations (one warm-up iteration first).
//   valgrind --tool=callgrind --collect-atstart=no bench_coretext_count engine 10
// Instructions per iteration = the reported total / the count.
//   bench_coretext_count dump
// prints every field of what the engine and the layer make of a few texts
// at several widths, both directions and with synthetic italic (fonts
// numbered in order of appearance), so a change meant only to be faster
// can be checked to give byte-identical output.
#include <hb.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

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


// Every field of the engine's lines and of the layer's lines, as text.
int dump() {
  std::vector<std::u16string> texts = {benchtext::paragraph(), u"abc\tdef ghi\u05d0\u05d1 \u05d2 (x) 12 \u0627\u0644 ok",
                                       u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 abc \u0661\u0662 def",
                                       u"e\u0301 a\u200db \U0001F468\u200d\U0001F469 \u4e00\u4e01\u3002\u3042x"};
  auto [eng, err] = ruvo::text::newCoreText();
  if (err) return 1;
  auto* e = static_cast<ruvo::text::coreText*>(eng.get());
  std::map<const void*, int> ids;
  auto id = [&](const void* p) { return ids.emplace(p, int(ids.size())).first->second; };
  for (const std::u16string& t : texts) {
    std::vector<char32_t> runes = benchtext::runesOf(t);
    for (float w : {0.0f, 37.0f, 120.0f, 300.0f, 1000.0f})
      for (bool rtl : {false, true})
        for (int italic = 0; italic < 2; italic++) {
          ruvo::text::Style style;
          style.Family = "DejaVu Sans";
          style.Size = 14;
          style.Italic = italic;
          e->releaseShaping();
          auto lines = e->shape(runes, style, {}, w, rtl, false);
          std::printf("w=%g rtl=%d it=%d lines=%zu\n", w, rtl, italic, lines.size());
          for (auto& l : lines) {
            std::printf(" L %d %d %d\n", l.start, l.end, l.mark);
            for (auto& r : l.runs) {
              std::printf("  R %d %d %d\n", id(r.font.get()), r.start, r.end);
              for (auto& g : r.glyphs)
                std::printf("   %d %u %a %a %a %a %d %d %d %d\n", id(g.Font), g.ID, g.Size, g.X, g.Y, g.Advance,
                            g.Cluster, g.Runes, g.RTL, g.Object);
            }
          }
        }
  }
  // The layer alone.
  for (const std::u16string& t : texts) {
    Descriptor d;
    d.family = "DejaVu Sans";
    FontPtr f = CreateFont(d, 14, nullptr);
    for (bool rtl : {false, true}) {
      AttrRange r{0, long(t.size()), {}};
      r.attrs.font = f;
      Typesetter ts(t, {r}, ParaStyle{rtl, 0});
      for (double w : {25.0, 300.0})
        for (long p = 0; p < long(t.size());) {
          long c = std::max(1L, ts.SuggestLineBreak(p, w));
          auto line = ts.CreateLine(p, c);
          std::printf("T %ld %ld %a\n", line->start, line->len, line->width);
          for (auto& run : line->runs) {
            std::printf(" r %s %ld %ld %d %d\n", run.font->face->family.c_str(), run.start, run.len, run.rtl, run.source);
            for (size_t k = 0; k < run.glyphs.size(); k++)
              std::printf("  %u %a %a %a %ld\n", run.glyphs[k], run.positions[k].x, run.positions[k].y,
                          run.advances[k].width, run.indices[k]);
          }
          p += c;
        }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 2 ? std::atoi(argv[2]) : 10;
  if (argc > 1 && std::strcmp(argv[1], "hb") == 0) return harfbuzz(n);
  if (argc > 1 && std::strcmp(argv[1], "dump") == 0) return dump();
  return engine(n);
}
