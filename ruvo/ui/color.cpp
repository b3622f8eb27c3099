/*
 * Parses, converts and mixes colours held as 8-bit channels with optional extended components.
 * Mixing takes an 8-bit path when neither colour has wide data, and otherwise works on extended()
 * and returns through fromWide, which decides whether the result still needs wide data. fromWide
 * gives an opaque colour, so callers that mix through it set the alpha afterwards. Oklab mixing
 * takes the extended route in every case, with a decode to linear light before it and an encode
 * after.
 */
#include "ruvo/ui/color.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/math.h"
#include "base/strconv.h"
#include "ruvo/internal/gamut/gamut.h"
#include "ruvo/ui/misuse.h"

namespace ruvo::ui {

namespace {

uint8_t quantise(float a) {
  // Written as a negation so that NaN gives 0 too; a <= 0 would let it through to the cast, which
  // is undefined for NaN.
  if (!(a > 0)) return 0;
  if (a >= 1) return 255;
  return uint8_t(a * 255 + 0.5f);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::array<float, 3> mixWide(float t, const Color& a, const Color& b) {
  auto x = a.extended(), y = b.extended();
  return {(1 - t) * x[0] + t * y[0], (1 - t) * x[1] + t * y[1], (1 - t) * x[2] + t * y[2]};
}

Color fromArray(const std::array<float, 3>& v) { return fromWide(v[0], v[1], v[2]); }

Color mixLab(float t, const Color& a, const Color& b) {
  auto x = a.extended(), y = b.extended();
  gamut::Vec3 la = gamut::Oklab(gamut::Decode(x[0]), gamut::Decode(x[1]), gamut::Decode(x[2]));
  gamut::Vec3 lb = gamut::Oklab(gamut::Decode(y[0]), gamut::Decode(y[1]), gamut::Decode(y[2]));
  // The blend runs in double and rounds to float only once the result is encoded again.
  double T = t;
  gamut::Vec3 m{la[0] + T * (lb[0] - la[0]), la[1] + T * (lb[1] - la[1]), la[2] + T * (lb[2] - la[2])};
  gamut::Vec3 lin = gamut::LinearSRGB(m[0], m[1], m[2]);
  return fromWide(float(gamut::Encode(lin[0])), float(gamut::Encode(lin[1])), float(gamut::Encode(lin[2])));
}

}  // namespace

Color RGB(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255, {}}; }

Color RGBA(uint8_t r, uint8_t g, uint8_t b, float a) { return {r, g, b, quantise(a), {}}; }

std::pair<Color, base::Error> parseHex(std::string_view arg) {
  std::string_view s = arg;
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  auto fail = [&] {
    // Quotes the argument as given, before white space and "#" were removed.
    return std::pair<Color, base::Error>{Color{}, base::Errorf("ui: invalid color {}", base::Quote(arg))};
  };
  int d[8];
  size_t n = s.size();
  // At most 8 digits are stored. A longer string passes this loop if they are valid and then fails
  // in the switch by its length.
  for (size_t i = 0; i < std::min<size_t>(n, 8); i++) {
    d[i] = hexDigit(s[i]);
    if (d[i] < 0) return fail();
  }
  Color c;
  switch (n) {
    case 3:
    case 4:
      // One digit d stands for the pair dd: d * 16 + d = d * 17, so a gives 10 * 17 = 170 = 0xaa.
      c = {uint8_t(d[0] * 17), uint8_t(d[1] * 17), uint8_t(d[2] * 17), uint8_t(n == 4 ? d[3] * 17 : 255), {}};
      break;
    case 6:
    case 8:
      c = {uint8_t(d[0] * 16 + d[1]),
           uint8_t(d[2] * 16 + d[3]),
           uint8_t(d[4] * 16 + d[5]),
           uint8_t(n == 8 ? d[6] * 16 + d[7] : 255),
           {}};
      break;
    default:
      return fail();
  }
  return {c, base::Error()};
}

Color Hex(std::string_view s) {
  auto [c, err] = parseHex(s);
  if (err) throw Misuse(err.Message());
  return c;
}

std::array<float, 3> Color::extended() const {
  if (wide.ok()) return wide.rgb();
  return {float(R) / 255, float(G) / 255, float(B) / 255};
}

Color Color::Alpha(float f) const {
  Color c = *this;
  c.A = quantise(float(A) / 255 * f);
  return c;
}

Color Color::gray() const {
  // The weights add up to 1, so white stays 255. (200, 100, 50) gives 42.5 + 71.5 + 3.6 = 117.7,
  // which rounds to 118.
  auto y = uint8_t(int(0.2126f * float(R) + 0.7152f * float(G) + 0.0722f * float(B) + 0.5f));
  return {y, y, y, A, {}};
}

Color Color::Mix(Color o, float t) const {
  t = base::Clamp01(t);
  auto lerp = [t](uint8_t a, uint8_t b) { return uint8_t(int(float(a) * (1 - t) + float(b) * t + 0.5f)); };
  uint8_t a = lerp(A, o.A);
  if (!wide.ok() && !o.wide.ok()) return {lerp(R, o.R), lerp(G, o.G), lerp(B, o.B), a, {}};
  Color c = fromArray(mixWide(t, *this, o));
  c.A = a;
  return c;
}

Color mixPremultiplied(Color a, Color b, float t, bool oklab) {
  float aa = float(a.A) / 255, ab = float(b.A) / 255;
  float alpha = aa + t * (ab - aa);
  // Nothing visible is left, and the divisions by alpha below need it above 0.
  if (alpha <= 0) return {};
  uint8_t A = alpha >= 1 ? 255 : uint8_t(int(alpha * 255 + 0.5f));
  if (oklab || a.wide.ok() || b.wide.ok()) {
    // The share of b in the premultiplied sum. If b is fully transparent, ab = 0 makes w = 0 and
    // the colour of a stays as it is while only alpha falls.
    float w = t * ab / alpha;
    Color c = oklab ? mixLab(w, a, b) : fromArray(mixWide(w, a, b));
    c.A = A;
    return c;
  }
  auto ch = [&](uint8_t x, uint8_t y) {
    // Weights each channel by its alpha, interpolates, then divides the mixed alpha out. The 0.5
    // rounds, and the clamp keeps 255.5 or a small float overshoot within a byte.
    float v = (aa * float(x) + t * (ab * float(y) - aa * float(x))) / alpha + 0.5f;
    return uint8_t(std::clamp(v, 0.0f, 255.0f));
  };
  return {ch(a.R, b.R), ch(a.G, b.G), ch(a.B, b.B), A, {}};
}

Color Color::MixOklab(Color o, float t) const { return mixPremultiplied(*this, o, base::Clamp01(t), true); }

Color Color::Over(Color o) const {
  // The more opaque this colour is, the less of o shows: A = 128 gives t = 127/255, so red over
  // blue becomes (128, 0, 127).
  Color c = Mix(o, 1 - float(A) / 255);
  c.A = o.A;
  return c;
}

Color fromWide(float r, float g, float b) {
  if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) return {0, 0, 0, 255, {}};
  auto q = [](float x) { return int16_t(std::clamp<float>(std::round(x * 8192), -32767, 32767)); };
  wideRGB w{q(r), q(g), q(b)};
  // The range test reads the rounded, stored values, so it judges the same numbers that wide data
  // would hold.
  auto v = w.rgb();
  const float lo = -1.0f / 512, hi = 1 + 1.0f / 512;
  bool inside = true;
  for (float x : v) inside = inside && x >= lo && x <= hi;
  if (inside) {
    auto ch = [](float x) { return uint8_t(int(std::clamp(x, 0.0f, 1.0f) * 255 + 0.5f)); };
    return {ch(v[0]), ch(v[1]), ch(v[2]), 255, {}};
  }
  gamut::Vec3 lab = gamut::Oklab(gamut::Decode(v[0]), gamut::Decode(v[1]), gamut::Decode(v[2]));
  gamut::Vec3 lch = gamut::Oklch(lab[0], lab[1], lab[2]);
  // Reduces the colour to one sRGB can show, for the 8-bit channels; w keeps the components from
  // before the mapping. A component outside the range is never stored as 0, so w.ok() holds here.
  gamut::Vec3 lin = gamut::Map(gamut::SRGB, lch[0], lch[1], lch[2]);
  auto enc = [](double x) { return uint8_t(int(float(gamut::Encode(x)) * 255 + 0.5f)); };
  return {enc(lin[0]), enc(lin[1]), enc(lin[2]), 255, w};
}

}  // namespace ruvo::ui
