// Colour arithmetic on "#rrggbb" texts (parse, format, mix, WCAG contrast),
// the readable-colour search, and the derivations of the app's tokens and
// the xterm palette from a terminal-style palette. Pure functions, any
// thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "internal/theme/records.h"
#include "ruvo/ui/ui.h"

namespace nadro::theme {

// Red, green and blue, nominally 0 to 255; a channel that could not be read
// is not-a-number.
using RGB = std::array<double, 3>;

// Every "#" removed, 3 characters doubled, then the pairs 1-2, 3-4 and 5-6
// read as hexadecimal bytes: a pair that is not hexadecimal is not-a-number,
// a pair the text is too short for is 0.
RGB hexToRGB(std::string_view text);
// "#" and each channel rounded half up, clamped to 0..255 (not-a-number is
// 0), as two lower-case hexadecimal digits.
std::string rgbToHex(double r, double g, double b);
// The largest integer not greater than x + 0.5 (JavaScript's Math.round).
double jsRound(double x);
// a moved toward b by the fraction t (0 gives a, 1 gives b).
std::string MixHex(std::string_view a, std::string_view b, double t);
// WCAG 2 relative luminance, 0..1.
double wcagRelativeLuminance(std::string_view text);
// WCAG 2 contrast ratio, 1..21.
double WCAGContrastRatio(std::string_view a, std::string_view b);
// c unchanged when it reaches the ratio m on bg; else the least mix of c
// toward black (light bg) or white (dark bg) that does, or that end colour
// when even it falls short.
std::string ensureContrast(std::string_view c, std::string_view bg, double m);
// A syntax colour readable on bg: lightened by 10 % in dark mode, then moved
// until its contrast reaches 3.2.
std::string syntaxTint(bool dark, std::string_view c, std::string_view bg);
// The app's tokens of a palette theme ("dark" picks the dark rules, every
// other mode the light ones).
Tokens DeriveWebTokens(std::string_view mode, const Palette& p);
// The xterm palette of a palette theme: empty cursor, cursor accent and
// selection filled in, the light extended colours in mode "light".
XtermTheme DeriveXtermTheme(std::string_view mode, const Palette& p);
// The terminal's colours 16 to 255 for light backgrounds: the colour cube
// with bright colours darkened, and a grey ramp from light to dark.
std::vector<std::string> lightExtendedAnsi();
// A JSON text that, trimmed, is "#" and 3 or 6 hexadecimal digits: that
// trimmed text, case kept; anything else: the empty text.
std::string normalizeColor(const base::json::Value* v);
// String.prototype.trim: every Unicode white space and U+FEFF removed from
// both ends.
std::string_view jsTrim(std::string_view s);

// Toolkit colours: each channel, alpha included, a × w + b × (1 − w),
// rounded half up, w clamped to 0..1.
ruvo::ui::Color Mix(ruvo::ui::Color a, ruvo::ui::Color b, float w);
// "#rrggbb" of the colour; alpha is dropped.
std::string Hex(ruvo::ui::Color c);

}  // namespace nadro::theme
