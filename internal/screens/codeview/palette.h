// The code views' colours: a palette derived from the app theme by mixing in
// CIE L*a*b* (D50), the editor theme re-tinted to the app's syntax colours,
// and the per-cell background and line-number colours.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "internal/highlight/theme.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/ui.h"

namespace nadro::codeview {

using ruvo::ui::Color;

struct Palette {
  std::shared_ptr<const highlight::Theme> Syntax;
  const theme::Theme* Theme = nullptr;
  Color Bg, Fg, Number, AddLine, DelLine, AddGutter, DelGutter, AddNumber, DelNumber, AddBar, DelBar, AddEmph,
      DelEmph, Separator, SeparatorFg, Buffer, Context, Hover, Selected, SelectedGutter, Modified, Header,
      HeaderBorder, HeaderText, HeaderDim;

  // The colours of one cell; kind is '+', '-' or anything else.
  Color lineBg(char kind, bool hovered, bool selected) const;
  Color gutterBg(char kind, bool selected) const;
  Color numberColor(char kind, bool selected) const;
};

// The palette of the context's app theme.
std::shared_ptr<const Palette> PaletteOf(const ruvo::ui::Context& c);
// The cached palette of a theme object, made on first use.
std::shared_ptr<const Palette> ForTheme(const theme::Theme& t);
std::shared_ptr<const Palette> NewPalette(const theme::Theme& t);

// The code font's digit advance at the code size (12) and the line-number
// size (11).
struct metrics {
  float ch = 0, numCh = 0;
};
metrics measure(const ruvo::ui::Context& c);

// t parts of a and 1 − t parts of b, mixed in L*a*b*.
Color MixLab(Color a, Color b, float t);
// The CIE L*a*b* (D50, Bradford-adapted sRGB) of an sRGB colour, as MixLab
// mixes it.
std::array<double, 3> LabOf(Color c);

// The editor theme for an app theme: the embedded one for the app's own two
// themes, else re-tinted to the theme's syntax colours.
std::shared_ptr<const highlight::Theme> syntaxOf(const theme::Theme& t);
// c with its alpha multiplied by factor, in 32-bit floats.
Color emphAlpha(Color c, float factor);
// The decimal text of a line number; numbers below 10,000 come from a table.
std::string_view numberText(int n, std::string& scratch);

}  // namespace nadro::codeview
