// Colour texts of window backgrounds and tints, and fit-to-content sizing.
#include <charconv>
#include <cmath>

#include "base/strconv.h"
#include "ruvo/window.h"

namespace ruvo {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims blanks at both ends and lowercases ASCII letters, so the parsers below need to match only
// lowercase text. Input made up of blanks gives an empty string.
std::string normalise(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  std::string s(text.substr(b, e - b));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

base::Error invalid(std::string_view text) {
  return base::Errorf("ruvo: invalid color {}", base::Quote(text));
}

// Knows lowercase letters only, so the text must have gone through normalise first; -1 marks a
// character that is no digit.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A decimal number as strconv.ParseFloat reads it (finite values only).
bool parseNumber(std::string_view s, double& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  // Requiring p at the end refuses trailing text such as "12px"; isfinite refuses "inf" and "nan",
  // which from_chars accepts.
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

uint8_t channel(double v) {
  // Clamping comes first because casting a double outside the range of uint8_t is undefined.
  v = std::clamp(v, 0.0, 255.0);
  return static_cast<uint8_t>(std::round(v));  // halves away from zero
}

}  // namespace

base::Result<platform::Color> parseColor(std::string_view text) {
  std::string s = normalise(text);
  if (s == "transparent") return platform::Color{0, 0, 0, 0};
  if (!s.empty() && s[0] == '#') {
    std::string hex = s.substr(1);
    // "#fa0" becomes "ffaa00" and, with the opaque alpha added below, gives 255, 170, 0, 255. Four
    // digits double to eight and so bring their own alpha.
    if (hex.size() == 3 || hex.size() == 4) {
      std::string d;
      for (char c : hex) d += {c, c};
      hex = d;
    }
    if (hex.size() == 6) hex += "ff";
    if (hex.size() != 8) return invalid(s);
    uint8_t v[4];
    for (int i = 0; i < 4; ++i) {
      int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) return invalid(s);
      v[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return platform::Color{v[0], v[1], v[2], v[3]};
  }
  size_t open = s.find('('), close = s.rfind(')');
  if (s.rfind("rgb", 0) == 0 && open != std::string::npos && close != std::string::npos && close > open) {
    std::vector<std::string_view> fields;
    std::string_view inner(s.data() + open + 1, close - open - 1);
    size_t i = 0;
    // A run of separators counts as one, so "255, 0, 0 / 50%" and "255 0 0 50%" give the same four
    // fields.
    while (i < inner.size()) {
      auto sep = [](char c) { return c == ',' || c == '/' || isBlank(c); };
      while (i < inner.size() && sep(inner[i])) ++i;
      size_t start = i;
      while (i < inner.size() && !sep(inner[i])) ++i;
      if (i > start) fields.push_back(inner.substr(start, i - start));
    }
    if (fields.size() != 3 && fields.size() != 4) return invalid(s);
    uint8_t v[4] = {0, 0, 0, 255};
    for (size_t k = 0; k < fields.size(); ++k) {
      std::string_view f = fields[k];
      bool pct = !f.empty() && f.back() == '%';
      if (pct) f.remove_suffix(1);
      double n;
      if (!parseNumber(f, n)) return invalid(s);
      // A percentage scales to 255 for colour and alpha alike, while a plain fourth value is a
      // fraction: 50% and 0.5 both give 127.5, which rounds to 128.
      if (pct) {
        n = n / 100 * 255;
      } else if (k == 3) {
        n *= 255;
      }
      v[k] = channel(n);
    }
    return platform::Color{v[0], v[1], v[2], v[3]};
  }
  return invalid(s);
}

base::Result<Background> parseBackground(std::string_view text) {
  std::string s = normalise(text);
  constexpr std::string_view kPrefix = "light-dark(";
  if (s.rfind(kPrefix, 0) != 0) {
    auto c = parseColor(s);
    if (!c.ok()) return c.error();
    return Background{*c, *c};
  }
  if (s.size() <= kPrefix.size() || s.back() != ')') return invalid(text);
  std::string_view inner(s.data() + kPrefix.size(), s.size() - kPrefix.size() - 1);
  int depth = 0;
  // Splits at a comma outside parentheses: in "light-dark(rgb(1,2,3),#000)" the commas inside rgb
  // are at depth 1 and are passed over. Blanks around either half are trimmed by parseColor.
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      auto light = parseColor(inner.substr(0, i));
      auto dark = parseColor(inner.substr(i + 1));
      if (light.ok() && dark.ok()) return Background{*light, *dark};
    }
  }
  return invalid(text);
}

namespace {
// Rounds a scaled measure up to whole points after taking off 1/128, so a
// measure a hair above an integer stays that integer; at least 1.
int64_t points(double v, double zoom) {
  double x = std::min(v * zoom, 65536.0) - 1.0 / 128;
  return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(x)));
}
}  // namespace

// Height is settled first because it decides the width: when the limit cuts the content short, sw
// is added to w. With h 500, w 200, sh and sw 15, zoom 1, limit 300 and no min or max, h0 is 515,
// so the result is 215 by 300. NaN or negative sizes give false.
std::tuple<int64_t, int64_t, bool> fitContent::fit(int64_t limit, double w, double h, double sw,
                                                   double sh, double z) const {
  if (std::isnan(w) || std::isnan(h) || w < 0 || h < 0) return {0, 0, false};
  if (std::isnan(z) || z <= 0) z = 1;
  int64_t hl = max.Height;
  if (limit > 0 && (hl == 0 || limit < hl)) hl = limit;
  int64_t h0 = points(h + (sh > 0 ? sh : 0.0), z);
  int64_t height = std::max(h0, min.Height);
  // The upper bound is applied after the minimum, so it wins when the two conflict; width follows
  // the same order.
  if (hl > 0) height = std::min(height, hl);
  if (height < h0) w += (sw > 0 ? sw : 0.0);
  int64_t width = std::max(points(w, z), min.Width);
  if (max.Width > 0) width = std::min(width, max.Width);
  return {width, height, true};
}

}  // namespace ruvo
