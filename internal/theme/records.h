// The colour records of a theme: its mode, the app's 21 colour tokens, a
// terminal-style palette, the xterm palette derived from it and the
// definition that names a theme. Colours are texts ("#rrggbb" or another
// form ParseColor reads); an empty text is unset.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace nadro::theme {

// The theme's mode word: "dark" or "light".
using Mode = std::string;

// The app's named colours; the JSON keys are the token names, which are also
// the CSS custom-property names.
struct Tokens {
  std::string BgDeep, BgCard, BgTerm, Line, LineSoft, LineFrame, Ink, InkMid, InkDim, InkFaint, Accent,
      AccentDim, Warn, Danger, DiffAdd, DiffDel, SyntaxPurple, SyntaxBlue, SyntaxOrange, SyntaxYellow,
      SyntaxTeal;

  struct Entry {
    std::string_view name;
    std::string Tokens::*field;
  };
  // The 21 tokens in order.
  static constexpr std::array<Entry, 21> kEntries{{
      {"bg-deep", &Tokens::BgDeep},
      {"bg-card", &Tokens::BgCard},
      {"bg-term", &Tokens::BgTerm},
      {"line", &Tokens::Line},
      {"line-soft", &Tokens::LineSoft},
      {"line-frame", &Tokens::LineFrame},
      {"ink", &Tokens::Ink},
      {"ink-mid", &Tokens::InkMid},
      {"ink-dim", &Tokens::InkDim},
      {"ink-faint", &Tokens::InkFaint},
      {"accent", &Tokens::Accent},
      {"accent-dim", &Tokens::AccentDim},
      {"warn", &Tokens::Warn},
      {"danger", &Tokens::Danger},
      {"diff-add", &Tokens::DiffAdd},
      {"diff-del", &Tokens::DiffDel},
      {"syntax-purple", &Tokens::SyntaxPurple},
      {"syntax-blue", &Tokens::SyntaxBlue},
      {"syntax-orange", &Tokens::SyntaxOrange},
      {"syntax-yellow", &Tokens::SyntaxYellow},
      {"syntax-teal", &Tokens::SyntaxTeal},
  }};

  // The token's text by its exact (case-sensitive) name; empty for any other
  // name.
  const std::string& Get(std::string_view name) const;

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    using T = Tokens;
    return j::Fields("Tokens", j::Field("bg-deep", &T::BgDeep), j::Field("bg-card", &T::BgCard),
                     j::Field("bg-term", &T::BgTerm), j::Field("line", &T::Line),
                     j::Field("line-soft", &T::LineSoft), j::Field("line-frame", &T::LineFrame),
                     j::Field("ink", &T::Ink), j::Field("ink-mid", &T::InkMid), j::Field("ink-dim", &T::InkDim),
                     j::Field("ink-faint", &T::InkFaint), j::Field("accent", &T::Accent),
                     j::Field("accent-dim", &T::AccentDim), j::Field("warn", &T::Warn),
                     j::Field("danger", &T::Danger), j::Field("diff-add", &T::DiffAdd),
                     j::Field("diff-del", &T::DiffDel), j::Field("syntax-purple", &T::SyntaxPurple),
                     j::Field("syntax-blue", &T::SyntaxBlue), j::Field("syntax-orange", &T::SyntaxOrange),
                     j::Field("syntax-yellow", &T::SyntaxYellow), j::Field("syntax-teal", &T::SyntaxTeal));
  }
  bool operator==(const Tokens&) const = default;
};

// A terminal-style colour scheme; every member is left out of JSON when
// empty.
struct Palette {
  std::string Background, Foreground, Cursor, CursorAccent, SelectionBackground, SelectionForeground;
  std::string Black, Red, Green, Yellow, Blue, Magenta, Cyan, White;
  std::string BrightBlack, BrightRed, BrightGreen, BrightYellow, BrightBlue, BrightMagenta, BrightCyan,
      BrightWhite;

  // The 16 ANSI colours by number, black (0) to bright white (15).
  static constexpr std::array<std::string Palette::*, 16> kAnsi{
      &Palette::Black,       &Palette::Red,         &Palette::Green,        &Palette::Yellow,
      &Palette::Blue,        &Palette::Magenta,     &Palette::Cyan,         &Palette::White,
      &Palette::BrightBlack, &Palette::BrightRed,   &Palette::BrightGreen,  &Palette::BrightYellow,
      &Palette::BrightBlue,  &Palette::BrightMagenta, &Palette::BrightCyan, &Palette::BrightWhite};
  std::array<std::string*, 16> ansi();
  std::array<const std::string*, 16> ansi() const;

  struct Entry {
    std::string_view name;
    std::string Palette::*field;
  };
  // The 22 members in JSON order, with their keys.
  static constexpr std::array<Entry, 22> kEntries{{
      {"background", &Palette::Background},
      {"foreground", &Palette::Foreground},
      {"cursor", &Palette::Cursor},
      {"cursorAccent", &Palette::CursorAccent},
      {"selectionBackground", &Palette::SelectionBackground},
      {"selectionForeground", &Palette::SelectionForeground},
      {"black", &Palette::Black},
      {"red", &Palette::Red},
      {"green", &Palette::Green},
      {"yellow", &Palette::Yellow},
      {"blue", &Palette::Blue},
      {"magenta", &Palette::Magenta},
      {"cyan", &Palette::Cyan},
      {"white", &Palette::White},
      {"brightBlack", &Palette::BrightBlack},
      {"brightRed", &Palette::BrightRed},
      {"brightGreen", &Palette::BrightGreen},
      {"brightYellow", &Palette::BrightYellow},
      {"brightBlue", &Palette::BrightBlue},
      {"brightMagenta", &Palette::BrightMagenta},
      {"brightCyan", &Palette::BrightCyan},
      {"brightWhite", &Palette::BrightWhite},
  }};

  // The member table of a record that holds a palette's members inline
  // (Palette itself, XtermTheme), followed by its own members.
  template <class T, class... Extra>
  static constexpr auto Members(std::string_view type, Extra... extra) {
    namespace j = base::json;
    constexpr unsigned o = j::omitempty;
    using S = std::string;
    return j::Fields<T>(
        type, j::Field<T, S>("background", &T::Background, o), j::Field<T, S>("foreground", &T::Foreground, o),
        j::Field<T, S>("cursor", &T::Cursor, o), j::Field<T, S>("cursorAccent", &T::CursorAccent, o),
        j::Field<T, S>("selectionBackground", &T::SelectionBackground, o),
        j::Field<T, S>("selectionForeground", &T::SelectionForeground, o),
        j::Field<T, S>("black", &T::Black, o), j::Field<T, S>("red", &T::Red, o),
        j::Field<T, S>("green", &T::Green, o), j::Field<T, S>("yellow", &T::Yellow, o),
        j::Field<T, S>("blue", &T::Blue, o), j::Field<T, S>("magenta", &T::Magenta, o),
        j::Field<T, S>("cyan", &T::Cyan, o), j::Field<T, S>("white", &T::White, o),
        j::Field<T, S>("brightBlack", &T::BrightBlack, o), j::Field<T, S>("brightRed", &T::BrightRed, o),
        j::Field<T, S>("brightGreen", &T::BrightGreen, o), j::Field<T, S>("brightYellow", &T::BrightYellow, o),
        j::Field<T, S>("brightBlue", &T::BrightBlue, o), j::Field<T, S>("brightMagenta", &T::BrightMagenta, o),
        j::Field<T, S>("brightCyan", &T::BrightCyan, o), j::Field<T, S>("brightWhite", &T::BrightWhite, o),
        extra...);
  }
  static constexpr auto JsonMembers() { return Members<Palette>("Palette"); }
  bool operator==(const Palette&) const = default;
};

// An xterm-style palette: a palette's members inline plus the extended
// colours 16 to 255 (none when empty).
struct XtermTheme : Palette {
  std::vector<std::string> ExtendedAnsi;

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return Palette::Members<XtermTheme>(
        "XtermTheme", j::Field("extendedAnsi", &XtermTheme::ExtendedAnsi, j::omitempty));
  }
  // Member by member, the extended list element by element.
  bool operator==(const XtermTheme&) const = default;
};

// A theme by name: without colours a token theme (the built-in token table
// of its mode), with colours a palette theme.
struct Definition {
  std::string ID;
  std::string Name;
  theme::Mode Mode;
  std::optional<Palette> Colors;

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    using T = Definition;
    return j::Fields("Definition", j::Field("id", &T::ID), j::Field("name", &T::Name),
                     j::Field("mode", &T::Mode), j::Field("colors", &T::Colors, j::omitempty));
  }
  bool operator==(const Definition&) const = default;
};

}  // namespace nadro::theme
