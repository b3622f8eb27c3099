/*
 * Turns colour texts into channel triples, mixes them, measures their contrast, and builds token
 * sets and terminal palettes from those steps. Texts go through hexToRGB, the arithmetic runs on
 * doubles, and rgbToHex rounds back to bytes, so a derivation that mixes an already mixed colour
 * starts from rounded channels. An unreadable channel travels through a mix as not-a-number and
 * becomes 0 when formatted. In DeriveWebTokens the backgrounds come first, since ink, accents and
 * syntax colours are fitted to them.
 */
#include "internal/theme/color.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/unicode.h"

namespace nadro::theme {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char kDigits[] = "0123456789abcdef";

// v must lie in 0..255, because its two halves index kDigits directly: 171 gives 10 and 11, so
// "ab".
void appendByte(std::string& out, int v) {
  out += kDigits[v >> 4];
  out += kDigits[v & 15];
}

// A channel as a byte: rounded half up, clamped, not-a-number as 0. The
// clamp comes before the conversion, which is undefined out of range.
int channelByte(double c) {
  double r = jsRound(c);
  // Not-a-number fails the comparison, so the negated form catches it together with the negatives;
  // r <= 0 would let it reach the cast.
  if (!(r > 0)) return 0;
  if (r >= 255) return 255;
  return static_cast<int>(r);
}

const RE2& colorPattern() {
  static const RE2 re("(?i)^#(?:[0-9a-f]{3}|[0-9a-f]{6})$");
  return re;
}

}  // namespace

RGB hexToRGB(std::string_view text) {
  std::string h;
  h.reserve(text.size());
  for (char c : text)
    if (c != '#') h += c;
  // The list is filled from the old h before h is replaced: "fa0" becomes "ffaa00".
  if (h.size() == 3) h = {h[0], h[0], h[1], h[1], h[2], h[2]};
  RGB out{};
  for (size_t i = 0; i < 3; ++i) {
    if (h.size() < 2 * i + 2) {
      out[i] = 0;
      continue;
    }
    int hi = hexDigit(h[2 * i]), lo = hexDigit(h[2 * i + 1]);
    out[i] = hi < 0 || lo < 0 ? kNaN : hi * 16 + lo;
  }
  return out;
}

// floor(x + 0.5) in exact arithmetic: adding 0.5 first would round
// 0.49999999999999994 up to 1.
double jsRound(double x) {
  double f = std::floor(x);
  return x - f >= 0.5 ? f + 1 : f;
}

std::string rgbToHex(double r, double g, double b) {
  std::string out = "#";
  for (double c : {r, g, b}) appendByte(out, channelByte(c));
  return out;
}

std::string MixHex(std::string_view a, std::string_view b, double t) {
  RGB x = hexToRGB(a), y = hexToRGB(b);
  RGB m;
  // t is not clamped. From "#00ff00" to "#0000ff" at 0.25, green is 191.25 and blue 63.75, which
  // format as bf and 40.
  for (size_t i = 0; i < 3; ++i) m[i] = std::fma(y[i] - x[i], t, x[i]);
  return rgbToHex(m[0], m[1], m[2]);
}

double wcagRelativeLuminance(std::string_view text) {
  RGB c = hexToRGB(text);
  auto lin = [](double v) {
    double x = v / 255;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}

double WCAGContrastRatio(std::string_view a, std::string_view b) {
  double la = wcagRelativeLuminance(a), lb = wcagRelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string ensureContrast(std::string_view c, std::string_view bg, double m) {
  if (WCAGContrastRatio(c, bg) >= m) return std::string(c);
  std::string target = wcagRelativeLuminance(bg) > 0.5 ? "#000000" : "#ffffff";
  // Past this line the end colour is known to pass and c to fail, which is what the search needs
  // of high = 1 and low = 0.
  if (WCAGContrastRatio(target, bg) < m) return target;
  double low = 0, high = 1;
  for (int i = 0; i < 18; ++i) {
    double mid = (low + high) / 2;
    if (WCAGContrastRatio(MixHex(c, target, mid), bg) >= m)
      high = mid;
    else
      low = mid;
  }
  // high is the end last seen to pass, judged on the same rounded text that is returned here; low
  // falls short.
  return MixHex(c, target, high);
}

std::string syntaxTint(bool dark, std::string_view c, std::string_view bg) {
  std::string tinted = dark ? MixHex(c, "#ffffff", 0.1) : std::string(c);
  return ensureContrast(tinted, bg, 3.2);
}

Tokens DeriveWebTokens(std::string_view mode, const Palette& p) {
  const bool dark = mode == "dark";
  const std::string &bg = p.Background, &fg = p.Foreground;
  Tokens t;
  t.BgDeep = dark ? MixHex(bg, "#000000", 0.22) : MixHex(bg, "#ffffff", 0.3);
  t.BgCard = dark ? MixHex(bg, "#ffffff", 0.03) : MixHex(bg, "#ffffff", 0.6);
  t.BgTerm = bg;
  // These refer to fields of t itself, so BgDeep and BgCard must be assigned before they are read,
  // as must Ink and Accent below.
  const std::string &deep = t.BgDeep, &card = t.BgCard;
  t.Ink = dark ? ensureContrast(MixHex(fg, "#ffffff", 0.5), card, 7)
               : ensureContrast(MixHex(fg, "#000000", 0.45), card, 7);
  t.Accent = ensureContrast(p.Blue, card, 3);
  const std::string &ink = t.Ink, &accent = t.Accent;
  t.InkMid = MixHex(ink, bg, 0.36);
  t.InkDim = MixHex(ink, bg, dark ? 0.66 : 0.55);
  t.InkFaint = MixHex(ink, bg, dark ? 0.76 : 0.68);
  t.Line = MixHex(deep, ink, dark ? 0.11 : 0.14);
  t.LineSoft = MixHex(deep, ink, dark ? 0.065 : 0.08);
  t.LineFrame = MixHex(deep, ink, dark ? 0.16 : 0.2);
  t.AccentDim = dark ? MixHex(accent, bg, 0.25) : ensureContrast(accent, card, 4.5);
  t.Warn = ensureContrast(p.Yellow, card, 3);
  t.Danger = ensureContrast(p.Red, card, 3);
  t.DiffAdd = dark ? MixHex(p.Green, "#ffffff", 0.35) : ensureContrast(p.Green, card, 4.5);
  t.DiffDel = dark ? MixHex(p.Red, "#ffffff", 0.35) : ensureContrast(p.Red, card, 4.5);
  t.SyntaxPurple = syntaxTint(dark, p.Magenta, card);
  t.SyntaxBlue = syntaxTint(dark, p.Blue, card);
  t.SyntaxOrange = syntaxTint(dark, MixHex(p.Red, p.Yellow, 0.5), card);
  t.SyntaxYellow = syntaxTint(dark, p.Yellow, card);
  t.SyntaxTeal = syntaxTint(dark, p.Cyan, card);
  return t;
}

std::vector<std::string> lightExtendedAnsi() {
  static constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
  std::vector<std::string> out;
  out.reserve(240);
  // Blue runs fastest, so the levels at positions r, g and b land at index 36r + 6g + b.
  for (int r : kLevels)
    for (int g : kLevels)
      for (int b : kLevels) {
        double brightness = 0.299 * r + 0.587 * g + 0.114 * b;
        double k = brightness > 200 ? 0.6 : 1;
        std::string c = "#";
        for (int level : {r, g, b}) appendByte(c, channelByte(level * k));
        out.push_back(std::move(c));
      }
  for (int i = 0; i < 24; ++i) {
    // The ramp ends at 238 - 230 = 8 for i = 23, exactly on the lower bound.
    int v = std::clamp(238 - 10 * i, 8, 238);
    std::string c = "#";
    for (int n = 0; n < 3; ++n) appendByte(c, v);
    out.push_back(std::move(c));
  }
  return out;
}

XtermTheme DeriveXtermTheme(std::string_view mode, const Palette& p) {
  XtermTheme x;
  // Assigns just the Palette part of x; ExtendedAnsi keeps its default and stays empty unless the
  // mode is "light".
  static_cast<Palette&>(x) = p;
  if (x.Cursor.empty()) x.Cursor = x.Foreground;
  if (x.CursorAccent.empty()) x.CursorAccent = x.Background;
  if (x.SelectionBackground.empty()) x.SelectionBackground = MixHex(x.Background, x.Foreground, 0.25);
  if (mode == "light") x.ExtendedAnsi = lightExtendedAnsi();
  return x;
}

std::string normalizeColor(const base::json::Value* v) {
  if (!v || !v->is_string()) return {};
  std::string_view s = jsTrim(v->string());
  // The whole trimmed text has to match, so a line break inside it is refused although one at the
  // end was trimmed away.
  if (!RE2::FullMatch(re2::StringPiece(s.data(), s.size()), colorPattern())) return {};
  return std::string(s);
}

std::string_view jsTrim(std::string_view s) { return base::TrimJS(s); }

// w is the share of a, the reverse of MixHex, where t is the share of b; hence the swapped
// receiver and argument.
ruvo::ui::Color Mix(ruvo::ui::Color a, ruvo::ui::Color b, float w) { return b.Mix(a, w); }

std::string Hex(ruvo::ui::Color c) {
  std::string out = "#";
  appendByte(out, c.R);
  appendByte(out, c.G);
  appendByte(out, c.B);
  return out;
}

}  // namespace nadro::theme
