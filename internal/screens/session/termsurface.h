// The terminal surface's pure rules: the chords the terminal box takes, how
// far back to the live bottom, and the header's context gauge.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ruvo/ui/keyboard.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::session {

// The bytes a chord of the terminal box sends instead of the key: Shift+Enter
// sends ESC CR; Command+Backspace, Left and Right (Ctrl+Shift in a focused
// Linux terminal) delete to the line start, go to it and to the line end.
std::optional<std::string_view> chordBytes(ruvo::ui::Modifiers mods, ruvo::ui::KeyboardKey key);

// The Page Downs that cover a copy-mode scroll position in a terminal of
// that many rows (a page is rows - 1): at least one.
int pageDowns(long long position, int rows);

// The context gauge: the shown percentage (used or left) and its colour
// level: 0 normal, 1 warn (under 40 % left), 2 danger (under 20 % left).
struct gauge {
  int shown = 0;
  int level = 0;
  bool operator==(const gauge&) const = default;
};
gauge contextGauge(double remaining, bool used);

// Whether the header offers Reconnect for an attach status.
inline bool reconnectable(std::string_view status) { return status == "closed" || status == "error"; }

}  // namespace nadro::screens::session
