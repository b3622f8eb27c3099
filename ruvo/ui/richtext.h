// Rich-text spans in layout and painting: the layout key of a text
// element's spans, the per-paint span record and its run walker.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "ruvo/internal/text/text.h"
#include "ruvo/ui/element.h"

namespace ruvo::ui {

struct engine;

// The spans of one paint: the element's Span list and the text system's
// records with their rune ends.
struct spanPaint {
  const std::vector<Span>* spans = nullptr;
  const std::vector<text::Span>* styles = nullptr;

  // The span covering the rune at cluster, or -1 past the last.
  int index(int cluster) const;
  // The span's colour when it has one (explicit or not transparent).
  Color color(int i, Color fallback) const;
  // Calls step(span, first, end, left, right) for each run of consecutive
  // glyphs of line (visual order) in one span; left and right are the run's
  // extent in the paragraph (line x included).
  template <class Step>
  void runs(const text::Line& line, Step&& step) const {
    size_t n = line.Glyphs.size();
    size_t i = 0;
    while (i < n) {
      int k = index(line.Glyphs[i].Cluster);
      float left = std::numeric_limits<float>::max(), right = std::numeric_limits<float>::lowest();
      size_t j = i;
      for (; j < n; j++) {
        const text::Glyph& g = line.Glyphs[j];
        if (j > i && index(g.Cluster) != k) break;
        left = std::min(left, line.X + g.X);
        right = std::max(right, line.X + g.X + g.Advance);
      }
      step(k, int(i), int(j), left, right);
      i = j;
    }
  }
};

// Whether a span's colours are its own: the text colour, the decoration
// colour, the underline offset.
inline bool hasColor(const Span& s) { return s.colorSet || s.Color.A != 0; }
inline bool hasDecoColor(const Span& s) { return s.decoColorSet || s.DecorationColor.A != 0; }
inline bool hasOffset(const Span& s) { return s.offsetSet || s.UnderlineOffset != 0; }
// Whether a span sets a shadow or an outline of its own.
inline bool hasShadow(const Span& s) { return s.shadowSet || s.Shadow.color.A != 0; }

// The encoded spans of a text element for its layout (also stored in its
// ls.spans), merging inline children first; once per build.
const std::string& textSpans(node* n);
// The span paint of a text element, or none (spans null) when it has no
// spans or none needs painting beyond plain glyphs.
spanPaint paintSpans(node* n);
// Whether any span needs painting beyond plain glyphs.
bool spansPaint(const std::vector<Span>& spans);
// The layout request of spans at width in the theme's paragraph style,
// through the engine's eight measured entries.
const text::Params& richParams(engine* e, const Theme* t, const std::vector<Span>& spans, float width);

}  // namespace ruvo::ui
