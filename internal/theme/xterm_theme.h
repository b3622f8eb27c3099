// The terminal palette of a theme and the theme's mode word.
#pragma once

#include <string>
#include <vector>

#include "base/json/json.h"

namespace nadro::theme {

// The theme's mode word: "dark" for a dark theme.
using Mode = std::string;

// A terminal palette of CSS-style colour texts; an empty text is unset.
struct XtermTheme {
  std::string Background;
  std::string Foreground;
  std::string Cursor;
  std::string CursorAccent;
  std::string SelectionBackground;
  std::string SelectionForeground;
  std::string Black;
  std::string Red;
  std::string Green;
  std::string Yellow;
  std::string Blue;
  std::string Magenta;
  std::string Cyan;
  std::string White;
  std::string BrightBlack;
  std::string BrightRed;
  std::string BrightGreen;
  std::string BrightYellow;
  std::string BrightBlue;
  std::string BrightMagenta;
  std::string BrightCyan;
  std::string BrightWhite;
  std::vector<std::string> ExtendedAnsi;

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    using T = XtermTheme;
    constexpr unsigned o = j::omitempty;
    return j::Fields(
        "XtermTheme", j::Field("background", &T::Background, o),
        j::Field("foreground", &T::Foreground, o), j::Field("cursor", &T::Cursor, o),
        j::Field("cursorAccent", &T::CursorAccent, o),
        j::Field("selectionBackground", &T::SelectionBackground, o),
        j::Field("selectionForeground", &T::SelectionForeground, o), j::Field("black", &T::Black, o),
        j::Field("red", &T::Red, o), j::Field("green", &T::Green, o), j::Field("yellow", &T::Yellow, o),
        j::Field("blue", &T::Blue, o), j::Field("magenta", &T::Magenta, o), j::Field("cyan", &T::Cyan, o),
        j::Field("white", &T::White, o), j::Field("brightBlack", &T::BrightBlack, o),
        j::Field("brightRed", &T::BrightRed, o), j::Field("brightGreen", &T::BrightGreen, o),
        j::Field("brightYellow", &T::BrightYellow, o), j::Field("brightBlue", &T::BrightBlue, o),
        j::Field("brightMagenta", &T::BrightMagenta, o), j::Field("brightCyan", &T::BrightCyan, o),
        j::Field("brightWhite", &T::BrightWhite, o), j::Field("extendedAnsi", &T::ExtendedAnsi, o));
  }
  // Member by member, the extended list element by element.
  bool operator==(const XtermTheme&) const = default;
};

}  // namespace nadro::theme
