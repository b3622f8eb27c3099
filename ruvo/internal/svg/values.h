// SVG presentation values: the computed style of an element and the parsers
// of paints, colours, numbers, opacities, lengths, dash arrays,
// preserveAspectRatio and viewBox.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/internal/svg/geom.h"
#include "ruvo/internal/svg/markup.h"

namespace ruvo::svg {

// Straight-alpha colour, components 0..1.
struct rgba {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const rgba&) const = default;
};

// color holds the paint for kind 1 and the fallback colour for kind 3, whose id names the target
// without its #; "url(#g) red" fills both.
struct paintRef {
  uint8_t kind = 0;  // 0 none, 1 colour, 2 currentColor, 3 reference
  rgba color;
  std::string id;
  uint8_t fallback = 0;
  bool operator==(const paintRef&) const = default;
};

struct style {
  // The braces fill paintRef by position (kind, color, id, fallback), so reordering its fields
  // changes this default, opaque black.
  paintRef fill{1, {0, 0, 0, 1}, "", 0};
  paintRef stroke;
  double fillOpacity = 1, strokeOpacity = 1;
  bool fillEvenOdd = false, clipEvenOdd = false;
  double strokeWidth = 1;
  double miterLimit = 4;
  uint8_t cap = 0, join = 0;
  std::vector<double> dashes;
  double dashOffset = 0;
  rgba color;
  bool colorSet = false;
  bool visible = true;
  bool strokeFirst = false;
  // Not inherited:
  double opacity = 1;
  bool display = true;
  std::string clipPath, mask;
  bool maskAlpha = false;
  paintRef stopColor{1, {0, 0, 0, 1}, "", 0};
  double stopOpacity = 1;

  void inherit(std::string_view prop, const style& parent);
};

struct aspect {
  bool none = false;
  double ax = 0.5, ay = 0.5;
  bool slice = false;
  bool operator==(const aspect&) const = default;
};

style initialStyle();
style computeStyle(const elem& e, const style& parent, double vw, double vh);

// An empty result means the text is not a closed url(#...); the word url must be lower case.
std::string urlID(std::string_view text);
bool parsePaint(std::string_view text, paintRef& out);
bool parseColor(std::string_view text, rgba& out);
bool parseHex(std::string_view digits, rgba& out);
std::vector<std::string_view> colorArgs(std::string_view text);
bool parseRGB(std::string_view args, rgba& out);
bool parseHSL(std::string_view args, rgba& out);
bool parseNumber(std::string_view text, double& out);
// fallback is returned for text that cannot be read; a readable value outside 0..1 is clamped
// instead.
double parseOpacity(std::string_view text, double fallback);
// reference is the length that 100% stands for and leaves absolute units untouched; out counts
// only when the result is true.
bool parseLength(std::string_view text, double reference, double& out);
// The result is empty when no dashing applies, and an odd list comes back repeated so that dashes
// and gaps pair up.
std::vector<double> parseDashes(std::string_view text, double reference);
aspect parseAspect(std::string_view text);
bool parseViewBox(std::string_view text, box& out);
matrix viewBoxTransform(bool none, bool slice, double x, double y, double w, double h, double ax, double ay,
                        double W, double H);
bool strokeFirst(std::string_view value);

}  // namespace ruvo::svg
