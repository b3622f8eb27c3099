// The recovery screen: fills the main window when the app could not reach
// or start its local daemon (or, in the fatal mode, could not open its own
// files or fonts). It says so, shows the failure text in a scrolling box and
// offers "Retry" and "Copy diagnostics". Its texts are fixed English and its
// colours come from its own two palettes, never from the app's theme, so it
// draws the same whatever state the rest of the app is in.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "ruvo/ui/ui.h"

namespace nadro::screens::recovery {

namespace ui = ruvo::ui;

// The nine colours of one palette, by slot.
struct Palette {
  enum Slot {
    Page,       // page background
    Card,       // card background
    DiagBox,    // diagnostic box background
    Border,     // card, diagnostic box and secondary button borders
    Text,       // main text
    Secondary,  // tag line, explanation, secondary button label
    Dim,        // diagnostic and hint
    Accent,     // logo, glows, primary button tint
    Primary,    // primary button label
  };
  std::array<ui::Color, 9> colors;
  ui::Color operator[](Slot s) const { return colors[s]; }
};
const Palette& LightPalette();
const Palette& DarkPalette();

inline constexpr std::string_view kTitle = "Nadro couldn’t start";
inline constexpr std::string_view kExplanation =
    "Nadro couldn’t reach or start its local nadro-hook daemon. Try again, or quit and reopen Nadro. If the "
    "problem continues, reinstall the latest version.";
inline constexpr std::string_view kFatalExplanation =
    "Nadro couldn’t open its files or fonts. Its data folder, workspace or built-in fonts could not be "
    "opened; Retry starts the app again.";
inline constexpr std::string_view kNoDiagnostic = "No diagnostic was provided.";
inline constexpr std::string_view kCopied = "Diagnostics copied.";

// The most of a diagnostic the box shows, in bytes; the copy has it all.
inline constexpr size_t kMaxShown = 32 << 10;
// A diagnostic as the box shows it: plain text without control characters
// other than line breaks and tabs (a carriage return, an escape sequence's
// ESC, C1 controls), invalid UTF-8 as U+FFFD, cut after kMaxShown bytes
// with "…".
std::string Shown(std::string_view diagnostic);

struct Screen {
  // The failure text of the last start, as the router received it.
  std::string Diagnostic;
  // A start attempt is under way: "Retry" reads "Retrying…" and is disabled.
  bool Retrying = false;
  // A one-line status under the buttons.
  std::string Hint;
  // Starts a new attempt; without it "Retry" does nothing.
  std::function<void()> OnRetry;
  // Draw with the dark palette.
  bool Dark = false;
  // The app itself failed to start (its files or fonts), not the daemon:
  // the explanation says so.
  bool Fatal = false;
  // The embedded fonts are not registered: draw with the system's own
  // sans-serif and monospaced families.
  bool SystemFonts = false;

  void View(ui::Context& c);

  // One button of the card; never reports a click while disabled.
  bool button(ui::Context& c, std::string_view label, bool primary, bool disabled, const Palette& p);
};

}  // namespace nadro::screens::recovery
