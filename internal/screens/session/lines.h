// Text the session screen writes into an attached terminal's own stream, and
// the local sequences it feeds the terminal.
#pragma once

#include <string>
#include <string_view>

#include "internal/logic/terminal_prefs.h"

namespace nadro::screens::session {

inline constexpr size_t kDimLineMax = 512;

// Outside text (daemon errors, close reasons) made safe to write into a
// terminal: C0, DEL and C1 controls and invalid UTF-8 become U+FFFD, so an
// escape sequence in it shows as text; at most 512 bytes, cut between
// characters.
std::string printable(std::string_view text);

// CR LF, dim, the printable text, attributes reset, CR LF.
std::string dimLine(std::string_view text);

// The cursor-shape sequence (ESC [ n SP q) for a cursor style and blink:
// block 1, underline 3, bar 5 (any other style is block), plus 1 when steady.
std::string cursorShape(std::string_view style, bool blink);

}  // namespace nadro::screens::session
