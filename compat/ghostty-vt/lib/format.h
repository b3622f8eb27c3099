// Packed cells, text and VT output of a terminal.
#pragma once

#include <optional>
#include <string>

#include "terminal.h"

namespace ghostty {

// Bit positions of the packed GhosttyCell (also reported by ghostty_type_json).
inline constexpr int kCellTagLsb = 0, kCellTagWidth = 2;
inline constexpr int kCellContentLsb = 2, kCellContentWidth = 24;
inline constexpr int kCellStyleLsb = 26, kCellStyleWidth = 16;
inline constexpr int kCellWideLsb = 42, kCellWideWidth = 2;
inline constexpr int kCellLinkLsb = 44, kCellLinkWidth = 1;

GhosttyCell Pack(const Terminal& t, const Cell& c);
// Row flags as a value: bit 63 marks it valid, bit 0 the wrap, bits 1-3 the prompt mark.
inline GhosttyRow PackRow(const Row& r) { return (uint64_t(1) << 63) | (r.wrap ? 1u : 0u) | (uint64_t(r.prompt & 7) << 1); }
void FillStyle(const Terminal& t, uint16_t id, GhosttyStyle* out);

struct FormatOptions {
  bool vt = false, unwrap = false, trim = false;
  bool palette = false, modes = false, region = false, tabstops = false, pwd = false, keyboard = false;
  bool cursor = false, style = false, hyperlink = false, charsets = false, kittyKeyboard = false;
  std::optional<SelectionState> selection;
};

// Writes the active screen (scrollback included) or the selection; false when
// the selection names rows that are gone.
bool Format(Terminal& t, const FormatOptions& o, std::string& out);
// Copies into a buffer the caller releases with ghostty_free.
GhosttyResult Export(const std::string& s, uint8_t** out, size_t* len);
// ESC [ ... m for a style, starting from a reset.
std::string Sgr(const Style& s);

}  // namespace ghostty
