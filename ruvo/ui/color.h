// Colour: 8-bit straight sRGB with alpha, plus extended-range components
// for colours outside sRGB (their 8-bit channels then hold a gamut-mapped
// fallback). The all-zero colour doubles as "unset".
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "ruvo/scene_types.h"

namespace ruvo::ui {

// Extended sRGB-encoded red, green and blue, fixed point with 13 fractional
// bits (stored / 8192, about ±3.9999); all zero means no wide data.
struct wideRGB {
  int16_t R = 0, G = 0, B = 0;
  bool ok() const { return R != 0 || G != 0 || B != 0; }
  std::array<float, 3> rgb() const { return {float(R) / 8192, float(G) / 8192, float(B) / 8192}; }
  friend bool operator==(const wideRGB&, const wideRGB&) = default;
};

struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  wideRGB wide;

  constexpr Color() = default;
  constexpr Color(uint8_t r, uint8_t g, uint8_t b, uint8_t a, wideRGB w = {}) : R(r), G(g), B(b), A(a), wide(w) {}

  // A becomes the quantised A/255 × f; channels and wide data stay.
  Color Alpha(float f) const;
  // Straight interpolation toward o in (extended) sRGB-encoded space; t
  // is clamped to 0 … 1.
  Color Mix(Color o, float t) const;
  // Premultiplied interpolation toward o in Oklab.
  Color MixOklab(Color o, float t) const;
  // This colour painted over o; the result has o's alpha.
  Color Over(Color o) const;
  // The sRGB fallback alone.
  Color SRGB() const { return {R, G, B, A, {}}; }
  // Grey of the same luma, without wide data.
  Color gray() const;
  // The extended components: wide data when set, else the 8-bit channels.
  std::array<float, 3> extended() const;

  bool Zero() const { return R == 0 && G == 0 && B == 0 && A == 0 && !wide.ok(); }
  // The scene's 8-bit colour.
  operator scene::Color() const { return {R, G, B, A}; }
  friend bool operator==(const Color&, const Color&) = default;
};

// The opaque colour.
Color RGB(uint8_t r, uint8_t g, uint8_t b);
// Alpha a ≤ 0 (or not a number) gives 0, a ≥ 1 gives 255, else int(a·255 + 0.5).
Color RGBA(uint8_t r, uint8_t g, uint8_t b, float a);
// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the "#" and surrounding white
// space optional); an invalid string stops the program.
Color Hex(std::string_view s);
// The parser behind Hex: the colour, or the zero colour and the error
// "ui: invalid color %q".
std::pair<Color, base::Error> parseHex(std::string_view s);

// An opaque colour from extended sRGB-encoded components: inside sRGB
// (within 1/512) plain 8-bit channels, else a gamut-mapped fallback that
// keeps the components as wide data. Not finite gives opaque black.
Color fromWide(float r, float g, float b);
// Premultiplied mixing of a toward b at t, through Oklab when oklab is set.
Color mixPremultiplied(Color a, Color b, float t, bool oklab);

}  // namespace ruvo::ui
