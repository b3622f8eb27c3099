// A terminal made through the C interface, with helpers that read it back.
#pragma once

#include <string>
#include <vector>

#include "compat/ghostty-vt/ghostty_vt.h"
#include "compat/ghostty-vt/lib/unicode.h"

namespace vttest {

// Drives a terminal through its C interface and turns what it holds into strings and values that
// can be compared. Term owns one terminal: bytes go in through Write, the answers arrive through a
// callback into replies, and the readers ask the grid point by point. FormatVt and Encode take a
// bare handle, build a formatter or a key encoder for one call and free it again. RenderRows
// updates a render state once, in its constructor, and Next must then reach a row before that
// row's cells or styles are read.
class Term {
 public:
  Term(uint16_t cols, uint16_t rows) {
    ghostty_terminal_new(nullptr, &t, cols, rows);
    // Both options take the value itself, not a pointer to it. The terminal keeps this object's
    // address for OnWrite, so the Term has to stay where it was built.
    ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_USERDATA, this);
    ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void*>(&OnWrite));
  }
  ~Term() { ghostty_terminal_free(t); }
  // A copy would free the same handle twice, and the callback would still fill the first object's
  // replies. Deleting the copy also rules out moves.
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  void Write(std::string_view s) { ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

  // The text of one row (of the viewport unless told), spacer cells left
  // out, empty cells as spaces.
  std::string Row(int y, GhosttyPointTag tag = GHOSTTY_POINT_VIEWPORT) const {
    uint16_t cols = 0;
    ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_COLS, &cols);
    std::string out;
    for (uint16_t x = 0; x < cols; ++x) {
      GhosttyCell cell = 0;
      std::string text;
      // A point off the grid ends the row, so a y outside the area gives an empty string, not an
      // error.
      if (!CellAt(x, static_cast<uint32_t>(y), cell, text, tag)) break;
      // Bits 42 and 43 tell spacers (2 and 3) from cells with content. A wide character in columns
      // 0 and 1 followed by "a" reads as the character and then "a", so an index into the result
      // is not a column.
      if (((cell >> 42) & 3) >= 2) continue;
      out += text.empty() ? " " : text;
    }
    return out;
  }
  // The packed cell at (x, y) of the viewport (or of the area named) and its
  // text (empty for an empty cell); false when the point is off the grid.
  bool CellAt(uint16_t x, uint32_t y, GhosttyCell& cell, std::string& text,
              GhosttyPointTag tag = GHOSTTY_POINT_VIEWPORT) const {
    GhosttyGridRef ref{sizeof ref, nullptr, 0, 0};
    GhosttyPoint p{};
    p.tag = tag;
    p.value.coordinate = {x, y};
    if (ghostty_terminal_grid_ref(t, p, &ref) != 0) return false;
    ghostty_grid_ref_cell(&ref, &cell);
    uint32_t cps[32];
    // With n at 0, an empty cell or a failed call adds nothing, and the function still returns
    // true: the result only says that the point exists. Text is appended, so callers pass an empty
    // string.
    size_t n = 0;
    if (ghostty_grid_ref_graphemes(&ref, cps, 32, &n) == 0)
      for (size_t i = 0; i < n; ++i) AppendUtf8(text, cps[i]);
    return true;
  }
  // Blanks that were written and cells never written both come out of Row as spaces, so both are
  // stripped.
  std::string RowTrimmed(int y, GhosttyPointTag tag = GHOSTTY_POINT_VIEWPORT) const {
    std::string s = Row(y, tag);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::pair<int, int> Cursor() const {
    uint16_t x = 0, y = 0;
    ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_CURSOR_X, &x);
    ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_CURSOR_Y, &y);
    return {x, y};
  }
  std::string Plain(bool unwrap = true, bool trim = true) const {
    GhosttyFormatter f = nullptr;
    GhosttyFormatterTerminalOptions o{};
    o.size = sizeof o;
    o.emit = GHOSTTY_FORMAT_PLAIN;
    o.unwrap = unwrap;
    o.trim = trim;
    // Each nested struct carries its own size. The extra flags stay false from the zero
    // initialisation, so no state is asked for beyond the text.
    o.extra.size = sizeof o.extra;
    o.extra.screen.size = sizeof o.extra.screen;
    if (ghostty_formatter_terminal_new(nullptr, &f, t, o) != 0) return "<error>";
    uint8_t* p = nullptr;
    size_t n = 0;
    std::string s = ghostty_formatter_format_alloc(f, nullptr, &p, &n) == 0 ? std::string(reinterpret_cast<char*>(p), n) : "<error>";
    ghostty_free(nullptr, p, n);
    ghostty_formatter_free(f);
    return s;
  }
  bool Mode(uint16_t m) const {
    // The struct carries the mode number in and the answer out; value stays false if the call does
    // not fill it.
    GhosttyTerminalModeConfig c{m, false};
    ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_MODE, &c);
    return c.value;
  }

  static void AppendUtf8(std::string& out, uint32_t cp) { ghostty::AppendUtf8(out, cp); }

  GhosttyTerminal t = nullptr;
  // Grows with each callback and is not cleared here, so a test that wants only the latest answer
  // clears it first.
  std::string replies;

 private:
  static bool OnWrite(GhosttyTerminal, void* ud, const uint8_t* p, size_t n) {
    static_cast<Term*>(ud)->replies.append(reinterpret_cast<const char*>(p), n);
    return false;
  }
};

// The whole state as VT: screen, styles, cursor, modes, region, tab stops.
inline bool FormatVt(GhosttyTerminal t, std::string& out) {
  GhosttyFormatter f = nullptr;
  GhosttyFormatterTerminalOptions o{};
  // Unwrap and trim stay false here, unlike the defaults of Plain.
  o.size = sizeof o;
  o.emit = GHOSTTY_FORMAT_VT;
  o.extra.size = sizeof o.extra;
  o.extra.modes = o.extra.scrolling_region = o.extra.tabstops = o.extra.pwd = o.extra.keyboard = true;
  o.extra.screen.size = sizeof o.extra.screen;
  o.extra.screen.cursor = o.extra.screen.style = o.extra.screen.hyperlink = o.extra.screen.protection = true;
  o.extra.screen.kitty_keyboard = o.extra.screen.charsets = true;
  if (ghostty_formatter_terminal_new(nullptr, &f, t, o) != 0) return false;
  uint8_t* p = nullptr;
  size_t n = 0;
  bool ok = ghostty_formatter_format_alloc(f, nullptr, &p, &n) == 0;
  if (ok) out.assign(reinterpret_cast<char*>(p), n);
  ghostty_free(nullptr, p, n);
  ghostty_formatter_free(f);
  return ok;
}

struct Key {
  int32_t key;
  uint16_t mods;
  std::string text;
  uint32_t unshifted;
  int32_t action = GHOSTTY_KEY_ACTION_PRESS;
};

inline std::string Encode(GhosttyTerminal t, const Key& k) {
  GhosttyKeyEncoder e = nullptr;
  GhosttyKeyEvent ev = nullptr;
  ghostty_key_encoder_new(nullptr, &e);
  ghostty_key_event_new(nullptr, &ev);
  // The encoder takes its options from the terminal, so the same key can give other bytes after a
  // mode change.
  ghostty_key_encoder_setopt_from_terminal(e, t);
  ghostty_key_event_set_action(ev, k.action);
  ghostty_key_event_set_key(ev, k.key);
  ghostty_key_event_set_mods(ev, k.mods);
  ghostty_key_event_set_unshifted_codepoint(ev, k.unshifted);
  ghostty_key_event_set_utf8(ev, reinterpret_cast<const uint8_t*>(k.text.data()), k.text.size());
  uint8_t buf[128];
  size_t n = 0;
  std::string out = ghostty_key_encoder_encode(e, ev, buf, sizeof buf, &n) == 0 ? std::string(reinterpret_cast<char*>(buf), n) : "<error>";
  ghostty_key_event_free(ev);
  ghostty_key_encoder_free(e);
  return out;
}

// The render state of a terminal read row by row: Next() steps to a row,
// View() is its packed cells and Style(x) the style of cell x.
class RenderRows {
 public:
  explicit RenderRows(GhosttyTerminal t) {
    ghostty_render_state_new(nullptr, &rs_);
    ghostty_render_state_row_iterator_new(nullptr, &it_);
    ghostty_render_state_row_cells_new(nullptr, &cells_);
    ghostty_render_state_begin_update(rs_, t);
    ghostty_render_state_end_update(rs_);
    ghostty_render_state_get(rs_, GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR, &it_);
  }
  ~RenderRows() {
    ghostty_render_state_row_cells_free(cells_);
    ghostty_render_state_row_iterator_free(it_);
    ghostty_render_state_free(rs_);
  }
  RenderRows(const RenderRows&) = delete;
  RenderRows& operator=(const RenderRows&) = delete;

  bool Next() {
    if (!ghostty_render_state_row_iterator_next(it_)) return false;
    // Cleared first, so a failed read leaves an empty view and not the cells of the previous row.
    view_ = GhosttyCellsView{};
    ghostty_render_state_row_get(it_, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS_VIEW, &view_);
    ghostty_render_state_row_get(it_, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS, &cells_);
    return true;
  }
  const GhosttyCellsView& View() const { return view_; }
  // Selects cell x of the row for Cells() and returns its style.
  GhosttyStyle Style(size_t x) {
    ghostty_render_state_row_cells_select(cells_, static_cast<uint16_t>(x));
    GhosttyStyle st{};
    st.size = sizeof st;
    ghostty_render_state_row_cells_get(cells_, GHOSTTY_ROW_CELLS_DATA_STYLE, &st);
    return st;
  }
  // Borrowed: the destructor frees it. Its selected cell is the one last passed to Style, and Next
  // moves it to another row.
  GhosttyRenderStateRowCells Cells() const { return cells_; }

 private:
  GhosttyRenderState rs_ = nullptr;
  GhosttyRenderStateRowIterator it_ = nullptr;
  GhosttyRenderStateRowCells cells_ = nullptr;
  GhosttyCellsView view_{};
};

}  // namespace vttest
