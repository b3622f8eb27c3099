// Rich-text spans in layout and painting: the layout key of a text
// element's spans, the per-paint span record and its run walker.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "ruvo/internal/text/text.h"
#include "ruvo/ui/node.h"
#include "ruvo/ui/spanpaint.h"

namespace ruvo::ui {

struct engine;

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
