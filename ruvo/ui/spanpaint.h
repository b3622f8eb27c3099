// The spans of one text paint, shared by static text and the editor.
#pragma once

#include <algorithm>
#include <limits>
#include <vector>

#include "ruvo/internal/text/text.h"
#include "ruvo/ui/color.h"

namespace ruvo::ui {

struct Span;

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

}  // namespace ruvo::ui
