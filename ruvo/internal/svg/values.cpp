/*
 * Turns SVG attribute and property text into typed values: colours, paints, lengths, dashes, view
 * boxes and computed styles. computeStyle is the main path: it starts from the parent's style,
 * resets what does not inherit, then applies the element's declarations in order through the
 * parsers below. Most parsers return false and leave their output untouched on bad text, so a
 * caller can keep the value it had. parseAspect and parseViewBox read the root's fitting
 * attributes, and viewBoxTransform turns such values into a matrix. Nothing here keeps state
 * between calls.
 */
#include "ruvo/internal/svg/values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/ascii.h"
#include "base/math.h"

namespace ruvo::svg {

namespace {

// rgb is packed as 0xRRGGBB; parseColor unpacks it with shifts.
struct namedColor {
  const char* name;
  uint32_t rgb;
};
// The included list must be sorted by strcmp and written in lower case, because parseColor runs a
// binary search on it with a lower-cased key.
constexpr namedColor kNamed[] = {
#include "ruvo/internal/svg/named_colors.inc"
};

// Letter case is ignored but blanks are not, so computeStyle trims a value before asking.
bool isCurrentColor(std::string_view v) { return base::EqualFoldASCII(v, "currentcolor"); }

// Runs of separators collapse, so no field is empty: "1,,2" gives two fields when commas count.
// The views point into s and last only as long as its storage.
std::vector<std::string_view> splitFields(std::string_view s, bool commas) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto sep = [&](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || (commas && c == ','); };
  while (i < s.size()) {
    while (i < s.size() && sep(s[i])) i++;
    size_t b = i;
    while (i < s.size() && !sep(s[i])) i++;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

}  // namespace

style initialStyle() { return style{}; }

// Copies one property, chosen by its name, from s; an unknown name changes nothing. color takes
// colorSet along, so that the flag keeps describing the colour it belongs to.
void style::inherit(std::string_view p, const style& s) {
  if (p == "fill") fill = s.fill;
  else if (p == "stroke") stroke = s.stroke;
  else if (p == "stop-color") stopColor = s.stopColor;
  else if (p == "color") color = s.color, colorSet = s.colorSet;
  else if (p == "clip-path") clipPath = s.clipPath;
  else if (p == "mask") mask = s.mask;
  else if (p == "fill-opacity") fillOpacity = s.fillOpacity;
  else if (p == "fill-rule") fillEvenOdd = s.fillEvenOdd;
  else if (p == "stroke-width") strokeWidth = s.strokeWidth;
  else if (p == "stroke-opacity") strokeOpacity = s.strokeOpacity;
  else if (p == "stroke-linecap") cap = s.cap;
  else if (p == "stroke-linejoin") join = s.join;
  else if (p == "stroke-miterlimit") miterLimit = s.miterLimit;
  else if (p == "stroke-dasharray") dashes = s.dashes;
  else if (p == "stroke-dashoffset") dashOffset = s.dashOffset;
  else if (p == "opacity") opacity = s.opacity;
  else if (p == "display") display = s.display;
  else if (p == "visibility") visible = s.visible;
  else if (p == "paint-order") strokeFirst = s.strokeFirst;
  else if (p == "clip-rule") clipEvenOdd = s.clipEvenOdd;
  else if (p == "mask-type") maskAlpha = s.maskAlpha;
  else if (p == "stop-opacity") stopOpacity = s.stopOpacity;
}

// The first of the two words decides and others are skipped: "markers stroke fill" gives true,
// while "normal" or an empty value gives false, fill first.
bool strokeFirst(std::string_view value) {
  for (auto w : splitFields(value, false)) {
    if (w == "fill") return false;
    if (w == "stroke") return true;
  }
  return false;
}

// vw and vh are the viewport size that percentages refer to. A later declaration of the same
// property overrides an earlier one, so the order of e.props matters.
style computeStyle(const elem& e, const style& parent, double vw, double vh) {
  style s = parent;
  const style init;
  // These properties do not inherit, so the copy of the parent's values must be undone. Otherwise
  // a group of opacity 0.5 would pass its 0.5 on to each child as well, and they would fade twice.
  s.opacity = init.opacity;
  s.display = init.display;
  s.clipPath.clear();
  s.mask.clear();
  s.maskAlpha = init.maskAlpha;
  s.stopColor = init.stopColor;
  s.stopOpacity = init.stopOpacity;
  // Percentages of lengths that are neither horizontal nor vertical refer to this normalised
  // diagonal. For a 300 x 400 viewport it is about 353.55, so a stroke-width of 10% is about
  // 35.36.
  const double d = std::sqrt((vw * vw + vh * vh) / 2);
  for (const decl& dc : e.props) {
    const std::string_view n = dc.name, v = dc.value;
    // Handled before the names are looked at, so it works for any property that inherit knows. It
    // reads from parent rather than s, which discards an earlier declaration on this element and
    // the resets above.
    if (v == "inherit") {
      s.inherit(n, parent);
      continue;
    }
    if (n == "fill" || n == "stroke") {
      paintRef p;
      // Parsing goes into a temporary, so an invalid paint leaves the current one in place.
      if (parsePaint(v, p)) (n == "fill" ? s.fill : s.stroke) = std::move(p);
    } else if (n == "color") {
      rgba c;
      // currentColor as the value of color itself would refer to itself, so it leaves the colour
      // as it stands.
      if (!isCurrentColor(base::TrimAsciiSpaceView(v)) && parseColor(v, c)) {
        s.color = c;
        s.colorSet = true;
      }
    } else if (n == "opacity") {
      // The current value is passed as the fallback, which makes an unreadable opacity a no-op.
      // The other opacities work alike.
      s.opacity = parseOpacity(v, s.opacity);
    } else if (n == "fill-opacity") {
      s.fillOpacity = parseOpacity(v, s.fillOpacity);
    } else if (n == "stroke-opacity") {
      s.strokeOpacity = parseOpacity(v, s.strokeOpacity);
    } else if (n == "stop-opacity") {
      s.stopOpacity = parseOpacity(v, s.stopOpacity);
    } else if (n == "display") {
      s.display = v != "none";
    } else if (n == "visibility") {
      if (v == "visible") s.visible = true;
      else if (v == "hidden" || v == "collapse") s.visible = false;
    } else if (n == "fill-rule" || n == "clip-rule") {
      bool& f = n == "fill-rule" ? s.fillEvenOdd : s.clipEvenOdd;
      if (v == "evenodd") f = true;
      else if (v == "nonzero") f = false;
    } else if (n == "mask-type") {
      s.maskAlpha = v == "alpha";
    } else if (n == "clip-path") {
      // urlID returns an empty string for "none" or other text without a local reference, which
      // removes the clip. mask follows the same rule.
      s.clipPath = urlID(v);
    } else if (n == "mask") {
      s.mask = urlID(v);
    } else if (n == "stop-color") {
      rgba c;
      // The first field is the paint kind: 0 none, 1 a plain colour, 2 currentColor, 3 a reference
      // by id. parsePaint produces the same codes.
      if (isCurrentColor(base::TrimAsciiSpaceView(v))) s.stopColor = paintRef{2, {}, "", 0};
      else if (parseColor(v, c)) s.stopColor = paintRef{1, c, "", 0};
    } else if (n == "paint-order") {
      s.strokeFirst = strokeFirst(v);
    } else if (n == "stroke-width") {
      double w;
      // Zero is a valid width; a negative one is ignored and the previous width stays.
      if (parseLength(v, d, w) && w >= 0) s.strokeWidth = w;
    } else if (n == "stroke-linecap") {
      if (v == "butt") s.cap = 0;
      else if (v == "round") s.cap = 1;
      else if (v == "square") s.cap = 2;
    } else if (n == "stroke-linejoin") {
      // miter-clip and arcs are drawn as plain miter joins.
      if (v == "miter" || v == "miter-clip" || v == "arcs") s.join = 0;
      else if (v == "round") s.join = 1;
      else if (v == "bevel") s.join = 2;
    } else if (n == "stroke-dasharray") {
      s.dashes = parseDashes(v, d);
    } else if (n == "stroke-dashoffset") {
      double o;
      if (parseLength(v, d, o)) s.dashOffset = o;
    } else if (n == "stroke-miterlimit") {
      double m;
      if (parseNumber(v, m) && m >= 1) s.miterLimit = m;
    }
  }
  return s;
}

// Extracts the id from a reference within the same document: "url('#a')" gives "a", while
// "url(b.svg#a)" gives an empty string because the content does not start with "#". Text after the
// first ")" is ignored here; parsePaint reads it as the fallback.
std::string urlID(std::string_view text) {
  text = base::TrimAsciiSpaceView(text);
  if (text.substr(0, 4) != "url(") return "";
  size_t close = text.find(')');
  if (close == std::string_view::npos) return "";
  std::string_view in = base::TrimAsciiSpaceView(text.substr(4, close - 4));
  while (!in.empty() && (in.front() == '\'' || in.front() == '"')) in.remove_prefix(1);
  while (!in.empty() && (in.back() == '\'' || in.back() == '"')) in.remove_suffix(1);
  if (in.empty() || in[0] != '#') return "";
  return std::string(in.substr(1));
}

bool parsePaint(std::string_view text, paintRef& out) {
  if (text == "none") {
    out = paintRef{};
    return true;
  }
  if (isCurrentColor(text)) {
    out = paintRef{2, {}, "", 0};
    return true;
  }
  if (text.substr(0, 4) == "url(") {
    std::string id = urlID(text);
    if (id.empty()) return false;
    // urlID found an id, so a ")" exists and the search cannot fail.
    std::string_view rest = base::TrimAsciiSpaceView(text.substr(text.find(')') + 1));
    paintRef p{3, {}, std::move(id), 0};
    if (!rest.empty()) {
      paintRef fb;
      // The fallback may be none, currentColor or a colour, but not another reference. "url(#g)
      // red" becomes kind 3 with id "g", fallback 1 and the colour red.
      if (!parsePaint(rest, fb) || fb.kind == 3) return false;
      p.fallback = fb.kind;
      p.color = fb.color;
    }
    out = std::move(p);
    return true;
  }
  rgba c;
  if (!parseColor(text, c)) return false;
  out = paintRef{1, c, "", 0};
  return true;
}

bool parseColor(std::string_view text, rgba& out) {
  text = base::TrimAsciiSpaceView(text);
  // Drops a trailing ICC part, so "#f00 icc-color(...)" is read as "#f00". At position 0 there
  // would be no colour left in front, so the text is kept and fails further down.
  if (size_t icc = text.find("icc-color("); icc != std::string_view::npos && icc > 0)
    text = base::TrimAsciiSpaceView(text.substr(0, icc));
  if (text.empty()) return false;
  if (text[0] == '#') return parseHex(text.substr(1), out);
  const std::string l = base::ToLowerASCII(text);
  size_t open = l.find('(');
  if (open != std::string::npos && open > 0 && l.back() == ')') {
    std::string_view fn = std::string_view(l).substr(0, open);
    // The 2 stands for the two brackets: "rgb(1,2,3)" has length 10 with "(" at 3, which leaves 10
    // - 3 - 2 = 5 characters, "1,2,3".
    std::string_view args = std::string_view(l).substr(open + 1, l.size() - open - 2);
    if (fn == "rgb" || fn == "rgba") return parseRGB(args, out);
    if (fn == "hsl" || fn == "hsla") return parseHSL(args, out);
    return false;
  }
  if (l == "transparent") {
    out = rgba{0, 0, 0, 0};
    return true;
  }
  auto it = std::lower_bound(std::begin(kNamed), std::end(kNamed), l,
                             [](const namedColor& c, const std::string& k) { return std::strcmp(c.name, k.c_str()) < 0; });
  // lower_bound gives the first entry not below the key, which need not be equal to it, so the
  // name is compared again.
  if (it == std::end(kNamed) || l != it->name) return false;
  out = rgba{double((it->rgb >> 16) & 255) / 255, double((it->rgb >> 8) & 255) / 255, double(it->rgb & 255) / 255, 1};
  return true;
}

bool parseHex(std::string_view s, rgba& out) {
  // Keeps the loop below within the 8 entries of v.
  if (s.size() > 8) return false;
  int v[8];
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c >= '0' && c <= '9') v[i] = c - '0';
    else if (c >= 'a' && c <= 'f') v[i] = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v[i] = c - 'A' + 10;
    else return false;
  }
  if (s.size() == 3 || s.size() == 4) {
    // Multiplying by 17 doubles a digit, as 17 is 16 + 1: "c" is 12, and 12 * 17 = 204 = 0xcc.
    // Alpha is 1 unless a fourth digit gives it.
    out = rgba{v[0] * 17 / 255.0, v[1] * 17 / 255.0, v[2] * 17 / 255.0, s.size() == 4 ? v[3] * 17 / 255.0 : 1};
    return true;
  }
  if (s.size() == 6 || s.size() == 8) {
    auto pair = [&](int i) { return (v[i] * 16 + v[i + 1]) / 255.0; };
    out = rgba{pair(0), pair(2), pair(4), s.size() == 8 ? pair(6) : 1};
    return true;
  }
  return false;
}

std::vector<std::string_view> colorArgs(std::string_view text) {
  // Fields are split at blanks and commas, with "/" a field of its own.
  std::vector<std::string_view> out;
  size_t i = 0;
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; };
  while (i < text.size()) {
    while (i < text.size() && sep(text[i])) i++;
    if (i >= text.size()) break;
    if (text[i] == '/') {
      out.push_back(text.substr(i, 1));
      i++;
      continue;
    }
    size_t b = i;
    while (i < text.size() && !sep(text[i]) && text[i] != '/') i++;
    out.push_back(text.substr(b, i - b));
  }
  size_t slashes = std::count(out.begin(), out.end(), std::string_view("/"));
  if (slashes == 0) return out;
  // A slash is accepted only between the third and fourth value, and is dropped: "1 2 3 / 50%"
  // gives four fields. Other uses return an empty list, which both callers reject by its size.
  if (out.size() == 5 && out[3] == "/" && slashes == 1) return {out[0], out[1], out[2], out[4]};
  return {};
}

bool parseRGB(std::string_view args, rgba& out) {
  auto f = colorArgs(args);
  if (f.size() != 3 && f.size() != 4) return false;
  double ch[4] = {0, 0, 0, 1};
  for (size_t i = 0; i < f.size(); i++) {
    std::string_view t = f[i];
    bool pct = !t.empty() && t.back() == '%';
    if (pct) t.remove_suffix(1);
    double v;
    if (!parseNumber(t, v)) return false;
    // Each channel decides for itself whether it is a percentage. "300, 50%, 0" gives 300 / 255,
    // 0.5 and 0, and the first is clamped to 1 below. A plain alpha is already on the 0 to 1
    // scale.
    ch[i] = pct ? v / 100 : (i < 3 ? v / 255 : v);
  }
  out = rgba{base::Clamp01(ch[0]), base::Clamp01(ch[1]), base::Clamp01(ch[2]), base::Clamp01(ch[3])};
  return true;
}

bool parseHSL(std::string_view args, rgba& out) {
  auto f = colorArgs(args);
  if (f.size() != 3 && f.size() != 4) return false;
  std::string_view h = f[0];
  double factor = 1;
  auto suffix = [&](std::string_view u, double k) {
    if (h.size() >= u.size() && h.substr(h.size() - u.size()) == u) {
      h.remove_suffix(u.size());
      factor = k;
      return true;
    }
    return false;
  };
  // grad must be tried before rad: "100grad" also ends in "rad", and stripping that would leave
  // "100g", which is no number. The || stops at the first match, so one unit at most is removed.
  suffix("deg", 1) || suffix("grad", 0.9) || suffix("rad", 57.29577951308232) || suffix("turn", 360);
  double hue;
  if (!parseNumber(h, hue)) return false;
  double sl[2];
  for (int i = 0; i < 2; i++) {
    std::string_view t = f[size_t(i) + 1];
    if (t.empty() || t.back() != '%') return false;
    t.remove_suffix(1);
    if (!parseNumber(t, sl[i])) return false;
    sl[i] = base::Clamp01(sl[i] / 100);
  }
  double a = 1;
  if (f.size() == 4) {
    std::string_view t = f[3];
    bool pct = !t.empty() && t.back() == '%';
    if (pct) t.remove_suffix(1);
    if (!parseNumber(t, a)) return false;
    a = base::Clamp01(pct ? a / 100 : a);
  }
  double H = std::fmod(hue * factor, 360);
  // fmod keeps the sign of its first operand, so a hue of -30 is still -30 here and becomes 330.
  if (H < 0) H += 360;
  const double S = sl[0], L = sl[1];
  // A is the largest distance of a channel from L. For hue 120, full saturation and L = 0.5, A is
  // 0.5; fn(0) has k = 4 and gives 0, fn(8) has k = 0 and gives 1, and fn(4) has k = 8 and gives
  // 0: pure green.
  const double A = S * std::min(L, 1 - L);
  auto fn = [&](double n) {
    double k = std::fmod(n + H / 30, 12);
    return L - A * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  out = rgba{fn(0), fn(8), fn(4), a};
  return true;
}

bool parseNumber(std::string_view text, double& out) {
  text = base::TrimAsciiSpaceView(text);
  scanner sc{text};
  double v;
  // The number must use up the whole text, so "12px" fails here and needs parseLength.
  if (!sc.number(v) || !sc.done()) return false;
  out = v;
  return true;
}

double parseOpacity(std::string_view text, double fallback) {
  text = base::TrimAsciiSpaceView(text);
  bool pct = !text.empty() && text.back() == '%';
  if (pct) text.remove_suffix(1);
  double v;
  if (!parseNumber(text, v)) return fallback;
  return base::Clamp01(pct ? v / 100 : v);
}

// Results are in pixels at 96 to the inch, so 1in is 96 and 3pt is 4. A percentage is taken of
// reference. em and rem count as 16 and ex as 8, whatever the font size.
bool parseLength(std::string_view text, double reference, double& out) {
  text = base::TrimAsciiSpaceView(text);
  scanner sc{text};
  double v;
  if (!sc.number(v)) return false;
  const std::string unit = base::ToLowerASCII(text.substr(sc.i));
  double r;
  if (unit.empty() || unit == "px") r = v;
  else if (unit == "%") r = v * reference / 100;
  else if (unit == "in") r = 96 * v;
  else if (unit == "cm") r = 96 * v / 2.54;
  else if (unit == "mm") r = 96 * v / 25.4;
  else if (unit == "q") r = 96 * v / 101.6;
  else if (unit == "pt") r = 4 * v / 3;
  else if (unit == "pc") r = 16 * v;
  else if (unit == "em" || unit == "rem") r = 16 * v;
  else if (unit == "ex") r = 8 * v;
  else return false;
  out = r;
  return true;
}

std::vector<double> parseDashes(std::string_view text, double reference) {
  if (text == "none") return {};
  std::vector<double> out;
  double sum = 0;
  for (auto f : splitFields(text, true)) {
    double v;
    // Written as !(v >= 0) so that a NaN is refused along with negative lengths.
    if (!parseLength(f, reference, v) || !(v >= 0)) return {};
    out.push_back(v);
    sum += v;
  }
  // An all-zero pattern would not advance along the path, so it means no dashes.
  if (!(sum > 0)) return {};
  if (out.size() % 2 == 1) {
    // The count is fixed before the loop, since out grows while it runs. An odd list is doubled so
    // that dashes and gaps pair up: "5 3 2" becomes 5 3 2 5 3 2.
    const size_t n = out.size();
    for (size_t i = 0; i < n; i++) out.push_back(out[i]);
  }
  return out;
}

aspect parseAspect(std::string_view text) {
  auto w = splitFields(text, false);
  size_t i = 0;
  if (i < w.size() && w[i] == "defer") i++;
  if (i < w.size() && w[i] == "none") return aspect{true, 0.5, 0.5, false};
  // Checks the shape of names such as xMidYMin: 3 letters after "x" and 3 after "Y". That example
  // gives ax 0.5 and ay 0.
  if (i < w.size() && w[i].size() == 8 && w[i][0] == 'x' && w[i][4] == 'Y') {
    auto al = [](std::string_view s, double& v) {
      if (s == "Min") v = 0;
      else if (s == "Mid") v = 0.5;
      else if (s == "Max") v = 1;
      else return false;
      return true;
    };
    aspect a;
    // If only the first half is valid, a is already partly filled, so it is dropped and the
    // default returned.
    if (al(w[i].substr(1, 3), a.ax) && al(w[i].substr(5, 3), a.ay)) {
      a.slice = i + 1 < w.size() && w[i + 1] == "slice";
      return a;
    }
  }
  return aspect{};
}

bool parseViewBox(std::string_view text, box& out) {
  auto n = numbers(text);
  // A box without a positive width and height cannot be scaled to a target, so it is refused and
  // out keeps its value.
  if (n.size() != 4 || !(n[2] > 0) || !(n[3] > 0)) return false;
  out = box{n[0], n[1], n[2], n[3]};
  return true;
}

// Maps the box at (x, y) of size w x h onto a W x H area; ax and ay share out the spare room, 0
// for the start and 1 for the end.
matrix viewBoxTransform(bool none, bool slice, double x, double y, double w, double h, double ax, double ay,
                        double W, double H) {
  if (w <= 0 || h <= 0) return matrix{};
  const double sx = W / w, sy = H / h;
  if (none) return matrix{sx, 0, 0, sy, -x * sx, -y * sy};
  const double s = slice ? std::max(sx, sy) : std::min(sx, sy);
  // For a 24 x 24 box at the origin in 48 x 24 with ax and ay 0.5, meet gives s = 1 and an x
  // offset of 0.5 * (48 - 24) = 12. With slice, s = 2 and the y offset is 0.5 * (24 - 48) = -12,
  // which crops top and bottom equally.
  return matrix{s, 0, 0, s, ax * (W - w * s) - x * s, ay * (H - h * s) - y * s};
}

}  // namespace ruvo::svg
