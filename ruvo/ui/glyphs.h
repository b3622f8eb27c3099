// Glyph-level text for custom painters: a font record, its metrics and
// shaping into positioned glyphs that the Painter draws directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/internal/text/text.h"

namespace ruvo::ui {

struct FontMetrics {
  float Ascent = 0, Descent = 0, LineGap = 0;
  friend bool operator==(const FontMetrics&, const FontMetrics&) = default;
};

struct Font {
  std::string Family;
  float Size = 0;
  int Weight = 0;
  bool Italic = false;
  std::string Features, Lang;
  float LineHeight = 0;
  // Glyphs drawn with the thickened, or the flat greyscale, rendering.
  bool Thicken = false, Antialiased = false;

  // The natural ascent, descent and line gap of the font in the process's
  // text system.
  FontMetrics Metrics() const;
  // The text system's style with the same family, size, weight, slant,
  // line height, features and language.
  text::Style style() const;
};

// One positioned glyph of Shape.
struct Glyph {
  int Cluster = 0;  // code point index of its cluster
  int Runes = 0;    // code points of the cluster
  float X = 0;      // pen position: line x plus glyph x
  float Advance = 0;
  bool RTL = false;
  bool thick = false, flat = false;
  uint32_t id = 0;
  text::FontPtr font;  // the resolved font (after fallback)
};

// The glyphs of text on one unwrapped line (line feeds start further lines,
// whose glyphs follow), spaces kept, in visual order. Texts shaped lately
// come from the text system's layout cache.
std::vector<Glyph> Shape(std::string_view text, const Font& f);

// Shape and Metrics through a given text system.
std::vector<Glyph> shapeWith(text::System& sys, std::string_view text, const Font& f);
FontMetrics metricsWith(text::System& sys, const Font& f);

}  // namespace ruvo::ui
