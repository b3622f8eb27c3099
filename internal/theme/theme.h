// The app's resolved themes: a definition's tokens and terminal palette
// parsed into colours, the derived chrome, header, segment and row colours,
// the agent brand colours, the toolkit's widget theme and the terminal's
// colour theme. Themes are built once per definition, kept for the life of
// the program and shared by every thread; a view finds its theme with Of.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/theme/records.h"
#include "internal/theme/terminal.h"
#include "ruvo/ui/ui.h"

namespace nadro::theme {

using ruvo::ui::Color;

// A definition resolved to its tokens and terminal palette.
struct Resolved {
  std::string ID, Name;
  theme::Mode Mode;
  theme::Tokens Tokens;
  XtermTheme Xterm;
};

// One brand or comment colour of a mode's table.
struct BrandColor {
  std::string_view key;
  Color color;
};

// An immutable resolved theme. Built only by this package; compare themes by
// address ("the same theme").
class Theme {
 public:
  std::string ID, Name;
  theme::Mode Mode;
  theme::Tokens Tokens;
  XtermTheme Xterm;

  Color BgDeep, BgCard, BgTerm, Line, LineSoft, LineFrame, Ink, InkMid, InkDim, InkFaint, Accent, AccentDim,
      Warn, Danger, DiffAdd, DiffDel, SyntaxPurple, SyntaxBlue, SyntaxOrange, SyntaxYellow, SyntaxTeal;
  Color CommentDiff, CommentWeb, Chrome, Header, SegmentTrack, SegmentThumb, SegmentShadow, ActiveRow, RowHover,
      Hover;

  bool Dark() const { return Mode == "dark"; }
  // False for the two token themes ("nadro", "nadro-light").
  bool FromPalette() const;
  // The toolkit widget theme, owned by this theme.
  const ruvo::ui::Theme& UI() const { return ui_; }
  // The terminal colour theme.
  const terminal::Theme& Terminal() const { return *term_; }
  // "html{color-scheme:<mode>}:root{--<token>:<text>;...}" for web views.
  std::string CSS() const;
  // A syntax colour made readable on this theme's cards.
  Color CodeColor(std::string_view colour) const;

  // The brand colour "brand-" + name, transparent when there is none.
  Color Brand(std::string_view name) const;
  // The colour of a coding agent: the four main agents have syntax
  // colours, others their brand colour, else InkMid.
  Color AgentColor(std::string_view agent) const;
  // The colour a user picked for a host tab; not found for an unknown name.
  std::pair<Color, bool> TabColor(std::string_view name) const;

  // A token by name, or a "#" colour; transparent for anything else.
  Color token(std::string_view name) const;
  // token(a) mixed with token(b) (or faded, b "transparent") by weight.
  Color mix(std::string_view a, std::string_view b, double weight) const;

  Theme(const Theme&) = default;

 private:
  Theme() = default;
  friend struct themeBuilder;
  friend const Theme& Glass(const Theme& t, int percent);

  // A brand colour by full key ("brand-gemini", "comment-diff").
  const Color* brandKey(std::string_view prefix, std::string_view name) const;
  ruvo::ui::Theme widgetTheme() const;
  terminal::Theme terminalTheme() const;

  std::shared_ptr<const std::vector<BrandColor>> brand_;
  ruvo::ui::Theme ui_;
  std::shared_ptr<const terminal::Theme> term_;
};

// The theme of an identifier among the built-in and the custom definitions
// (built-in ones first); unknown identifiers give the "nadro" theme.
const Theme& Lookup(std::string_view id, const std::vector<Definition>& custom = {});
// The "nadro" theme.
const Theme& Default();
// The first built-in definition with that identifier, else the first custom
// one.
std::optional<Definition> GetThemeDefinition(std::string_view id, const std::vector<Definition>& custom);
// The cached theme of a definition (its name is not part of the key: a
// definition that differs only in name gives the theme built first).
const Theme& FromDefinition(std::string_view id, std::string_view name, std::string_view mode,
                            const std::optional<Palette>& colors);
Resolved Resolve(std::string_view id, std::string_view name, std::string_view mode,
                 const std::optional<Palette>& colors);
// The theme a view is being built in: the theme whose widget theme is in
// force for the elements being built; Default() outside a frame, without a
// context, or under a widget theme this package did not make. The toolkit
// keeps its own copy of a window's widget theme, so it is found by value;
// of themes with equal widget themes the one built first is found.
const Theme& Of(const ruvo::ui::Context* c);
inline const Theme& Of(const ruvo::ui::Context& c) { return Of(&c); }

// "#rgb", "#rrggbb", "rgba(r,g,b,a)" (the closing bracket optional) after
// trimming; anything else is the transparent colour.
Color ParseColor(std::string_view text);

// The built-in definitions in the order of the theme list.
const std::vector<Definition>& BuiltinDefinitions();
// The hand-made token table of a mode ("dark", else light).
const Tokens& TokenTable(std::string_view mode);

// A see-through variant of t for window glass: Chrome transparent and the
// widget background t's Chrome at 100 − percent % (90 − percent in light
// mode) of its alpha. One object per theme and resulting opacity.
const Theme& Glass(const Theme& t, int percent);

}  // namespace nadro::theme
