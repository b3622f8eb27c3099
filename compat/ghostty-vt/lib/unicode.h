// Cell widths and grapheme cluster boundaries (UAX #29 as of the tables).
#pragma once
#include <cstdint>
#include <string>

namespace ghostty {

enum class Gbp : uint8_t {
  Other, CR, LF, Control, Extend, ZWJ, RegionalIndicator, Prepend,
  SpacingMark, L, V, T, LV, LVT, ExtPict,
};

// Columns a code point takes on its own: 0, 1 or 2 (controls are 0).
int CodepointWidth(uint32_t cp);
Gbp BreakProperty(uint32_t cp);

// Boundary state between code points of one run of text.
struct GraphemeState {
  Gbp prev = Gbp::Control;  // a boundary before the first code point
  bool riOdd = false;       // an odd number of regional indicators precede
  bool pictRun = false;     // ExtPict Extend* seen, so ZWJ ExtPict joins
  bool pictZwj = false;     // ... followed by ZWJ
};

// Whether a boundary lies before cp; updates the state to include cp.
bool GraphemeBreak(GraphemeState& s, uint32_t cp);

// Appends cp encoded as UTF-8.
inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) out.push_back(static_cast<char>(cp));
  else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace ghostty
