// Wrapping of plain prose agrees with Pango's at the same font, size and
// width: the same line starts, except where a line comes within 0.01 pt of
// the width (the two shapers round advances differently there).
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/utf/utf.h"
#include "internal/selection/layout.h"

namespace nadro::selection {
namespace {

const char kProse[] =
    "Selecting text across many rows should feel like selecting one document. The quick brown fox jumps over "
    "the lazy dog while a patient reviewer reads every line of the transcript, copies a paragraph, and quotes "
    "it back with a short comment. Wrapping happens at break opportunities, spaces stay at the ends of lines, "
    "and punctuation such as commas, full stops and hyphenated-words follows the Unicode line breaking rules.";

// Code-point offsets where Pango starts each line.
std::vector<int> pangoStarts(const std::string& text, float width, float size) {
  PangoFontMap* fm = pango_cairo_font_map_new();
  PangoContext* ctx = pango_font_map_create_context(fm);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(ctx, fo);
  // Unhinted, unrounded advances, as the toolkit's shaping gives them.
  pango_context_set_round_glyph_positions(ctx, FALSE);
  PangoLayout* l = pango_layout_new(ctx);
  PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(d, double(size) * PANGO_SCALE);
  pango_layout_set_font_description(l, d);
  pango_layout_set_text(l, text.c_str(), int(text.size()));
  pango_layout_set_width(l, int(std::lround(double(width) * PANGO_SCALE)));
  pango_layout_set_wrap(l, PANGO_WRAP_WORD);
  std::vector<int> out;
  for (GSList* it = pango_layout_get_lines_readonly(l); it; it = it->next) {
    auto* line = static_cast<PangoLayoutLine*>(it->data);
    out.push_back(int(base::utf::RuneCount(std::string_view(text).substr(0, size_t(line->start_index)))));
  }
  pango_font_description_free(d);
  g_object_unref(l);
  cairo_font_options_destroy(fo);
  g_object_unref(ctx);
  g_object_unref(fm);
  return out;
}

TEST(PangoPeer, ProseWrapsWhereItWraps) {
  systemShaper sh;
  Block b;
  ui::Span sp;
  sp.Text = kProse;
  b.Spans.push_back(sp);
  ShapedPtr s = Shape(b, {"DejaVu Sans", 13, 0}, sh);
  int compared = 0;
  for (float w = 200; w <= 700; w += 23) {
    SCOPED_TRACE(w);
    LayoutPtr l = s->Wrap(w);
    bool close = false;
    for (const Line& ln : l->Lines)
      if (std::abs(ln.W - w) <= 0.01f) close = true;
    std::vector<int> ours;
    for (const Line& ln : l->Lines) ours.push_back(ln.Start);
    std::vector<int> theirs = pangoStarts(kProse, w, 13);
    if (close) continue;
    EXPECT_EQ(ours, theirs);
    compared++;
  }
  EXPECT_GT(compared, 15);
}

}  // namespace
}  // namespace nadro::selection
