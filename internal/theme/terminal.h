// The terminal's colour theme and font records as a theme hands them to a
// terminal session. They mirror the terminal plug-in's records, which this
// package gives to each session.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ruvo/ui/ui.h"

namespace nadro::theme::terminal {

// A terminal's default colours and its 16 ANSI colours; alpha 0 marks a
// colour that is not set (the terminal then uses its own choice).
struct Theme {
  ruvo::ui::Color Foreground, Background, Cursor, CursorText, Selection, SelectionText, Search, SearchText,
      SearchSelected, SearchSelectedText;
  std::array<ruvo::ui::Color, 16> Palette{};
  friend bool operator==(const Theme&, const Theme&) = default;
};

// A terminal font; zero members take the terminal's defaults.
struct Font {
  std::string Family;  // comma-separated families
  float Size = 0;
  int Weight = 0;
  std::vector<std::string> Features;
  float CellWidth = 0, LineHeight = 0;
  bool Thicken = false;
  friend bool operator==(const Font&, const Font&) = default;
};

}  // namespace nadro::theme::terminal
