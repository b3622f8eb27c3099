// The exported C functions of the terminal, render state and formatter.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "format.h"
#include "terminal.h"

using ghostty::Cell;
using ghostty::Row;
using ghostty::Terminal;

// The type behind the opaque handle. It adds nothing to Terminal but its constructors, so
// converting between the two is a plain cast.
struct GhosttyTerminalImpl : Terminal {
  using Terminal::Terminal;
};

namespace {

// A null handle stays null, so callers test it before they use the result.
Terminal* T(GhosttyTerminal t) { return static_cast<Terminal*>(t); }

// Runs a function body and turns exceptions into result codes, since none may cross into C
// callers. A failed allocation gets its own code and anything else thrown counts as an invalid
// value.
template <class F>
GhosttyResult Guard(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return GHOSTTY_OUT_OF_MEMORY;
  } catch (...) {
    return GHOSTTY_INVALID_VALUE;
  }
}

}  // namespace

namespace ghostty {

// Packs a cell into 64 bits: the content tag lowest, then content, style id, width and link flag
// at their kCell positions. A cell without a character whose style has a background carries that
// colour in the content field instead. A blank erased with palette colour 4 thus gets the palette
// tag and content 4, and keeps its style id.
GhosttyCell Pack(const Terminal& t, const Cell& c) {
  uint64_t tag = c.grapheme ? GHOSTTY_CELL_CONTENT_CODEPOINT_GRAPHEME : GHOSTTY_CELL_CONTENT_CODEPOINT;
  // 21 bits are enough for the highest code point, 0x10FFFF.
  uint64_t content = c.cp & 0x1FFFFF;
  if (c.cp == 0 && c.style != 0) {
    const Style& s = t.StyleOf(c.style);
    if (s.bg.kind == 1) {
      tag = GHOSTTY_CELL_CONTENT_BG_COLOR_PALETTE;
      content = s.bg.index;
    } else if (s.bg.kind == 2) {
      tag = GHOSTTY_CELL_CONTENT_BG_COLOR_RGB;
      // Red is in the lowest byte, then green, then blue.
      content = uint64_t(s.bg.r) | (uint64_t(s.bg.g) << 8) | (uint64_t(s.bg.b) << 16);
    }
  }
  // The width is masked to two bits so that it cannot spill into a neighbouring field. The link is
  // reduced to a flag; its target is read with ghostty_grid_ref_hyperlink_uri.
  return tag | (content << kCellContentLsb) | (uint64_t(c.style) << kCellStyleLsb) | (uint64_t(c.wide & 3) << kCellWideLsb) |
         (uint64_t(c.link ? 1 : 0) << kCellLinkLsb);
}

// Expands a style id into the public struct. The size field is not written, so it stays the
// caller's.
void FillStyle(const Terminal& t, uint16_t id, GhosttyStyle* out) {
  const Style& s = t.StyleOf(id);
  auto col = [](const Color& c, GhosttyStyleColor& o) {
    // Zeroed first, so the value union holds no stale bytes when the colour is unset or uses fewer
    // bytes.
    o = GhosttyStyleColor{};
    // The internal kind doubles as the public tag, so the two numberings must stay equal: 1 for
    // palette, 2 for RGB.
    o.tag = c.kind;
    if (c.kind == 1) o.value.palette = c.index;
    if (c.kind == 2) o.value.rgb = {c.r, c.g, c.b};
  };
  col(s.fg, out->fg_color);
  col(s.bg, out->bg_color);
  col(s.ul, out->underline_color);
  out->bold = s.flags & kBold;
  out->italic = s.flags & kItalic;
  out->faint = s.flags & kFaint;
  out->blink = s.flags & kBlink;
  out->inverse = s.flags & kInverse;
  out->invisible = s.flags & kInvisible;
  out->strikethrough = s.flags & kStrike;
  out->overline = s.flags & kOverline;
  out->underline = s.underline;
}

}  // namespace ghostty

extern "C" {

// The allocator argument is ignored and malloc serves every request. Zero bytes are raised to one,
// so null means failure and nothing else.
void* ghostty_alloc(const GhosttyAllocator*, size_t len) { return std::malloc(len ? len : 1); }
// Must match ghostty_alloc: pointers from new or from another allocator may not be passed. Null is
// accepted.
void ghostty_free(const GhosttyAllocator*, void* ptr, size_t) { std::free(ptr); }

// A zero dimension is raised to 1 here, whereas ghostty_terminal_resize refuses it. If
// construction throws, out is left untouched.
GhosttyResult ghostty_terminal_new(const GhosttyAllocator*, GhosttyTerminal* out, uint16_t cols, uint16_t rows) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  return Guard([&]() -> GhosttyResult {
    *out = new GhosttyTerminalImpl(std::max<uint16_t>(cols, 1), std::max<uint16_t>(rows, 1));
    return GHOSTTY_SUCCESS;
  });
}

// Null is allowed. Grid references, formatters and borrowed strings from this terminal must not be
// used afterwards.
void ghostty_terminal_free(GhosttyTerminal t) { delete t; }

void ghostty_terminal_reset(GhosttyTerminal t) {
  if (t) T(t)->Reset();
}

// cw and ch are the size of a cell in pixels. Arguments are checked before anything changes, so a
// refused call leaves the grid alone.
GhosttyResult ghostty_terminal_resize(GhosttyTerminal t, uint16_t cols, uint16_t rows, uint32_t cw, uint32_t ch) {
  if (!t || cols == 0 || rows == 0) return GHOSTTY_INVALID_VALUE;
  return Guard([&]() -> GhosttyResult {
    T(t)->Resize(cols, rows, cw, ch);
    return GHOSTTY_SUCCESS;
  });
}

// Announces a paste to a program that set mode 5522; the contents reach it
// later through clipboard reads. handled is false when the mode is off, and
// the caller then sends the text itself.
GhosttyResult ghostty_terminal_paste(GhosttyTerminal t, const GhosttyPaste* paste, bool* handled) {
  // The size test refuses a caller whose struct is shorter than this one, before any later field
  // is read.
  if (!t || !paste || !handled || paste->size < sizeof(GhosttyPaste) || (paste->mimes_len && !paste->mimes))
    return GHOSTTY_INVALID_VALUE;
  std::vector<std::string> mimes;
  for (size_t i = 0; i < paste->mimes_len; ++i) {
    const GhosttyString& m = paste->mimes[i];
    // A null pointer becomes an empty string whatever its len says, because building a std::string
    // from null is undefined.
    mimes.emplace_back(m.ptr ? std::string(reinterpret_cast<const char*>(m.ptr), m.len) : std::string());
  }
  try {
    *handled = T(t)->PasteEvent(mimes);
  } catch (...) {
    return GHOSTTY_OUT_OF_MEMORY;
  }
  return GHOSTTY_SUCCESS;
}

// There is no result to return, so the catch below ends the write silently when something throws.
// Null arguments are ignored.
void ghostty_terminal_vt_write(GhosttyTerminal t, const uint8_t* bytes, size_t len) {
  if (!t || !bytes) return;
  try {
    T(t)->Write(bytes, len);
  } catch (...) {
  }
}

// What v means depends on the option. For callbacks and userdata it is the value itself; for the
// rest it points to the value, which is read during the call. Null removes a callback, the cursor
// colour or the selection and restores the standard palette; the other pointed-to options refuse
// it.
GhosttyResult ghostty_terminal_set(GhosttyTerminal tt, int32_t option, const void* v) {
  if (!tt) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *T(tt);
  // Casts v to the exact function pointer type of the slot, which it takes from the slot itself.
  // The caller has to pass a function of that signature, as nothing here can check it.
  auto fn = [&](auto& slot) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(const_cast<void*>(v));
    return GHOSTTY_SUCCESS;
  };
  switch (option) {
    case GHOSTTY_TERMINAL_OPT_USERDATA: t.userdata = const_cast<void*>(v); return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_WRITE_PTY: return fn(t.onWrite);
    case GHOSTTY_TERMINAL_OPT_BELL: return fn(t.onBell);
    case GHOSTTY_TERMINAL_OPT_TITLE_CHANGED: return fn(t.onTitle);
    case GHOSTTY_TERMINAL_OPT_PWD_CHANGED: return fn(t.onPwd);
    case GHOSTTY_TERMINAL_OPT_RENDER_HOLD: return fn(t.onHold);
    case GHOSTTY_TERMINAL_OPT_SIZE_REPORT: return fn(t.onSize);
    case GHOSTTY_TERMINAL_OPT_COLOR_SCHEME: return fn(t.onScheme);
    case GHOSTTY_TERMINAL_OPT_DEVICE_ATTRIBUTES: return fn(t.onDA);
    case GHOSTTY_TERMINAL_OPT_CLIPBOARD_WRITE: return fn(t.onClipWrite);
    case GHOSTTY_TERMINAL_OPT_CLIPBOARD_READ: return fn(t.onClipRead);
    case GHOSTTY_TERMINAL_OPT_DESKTOP_NOTIFICATION: return fn(t.onNotify);
    case GHOSTTY_TERMINAL_OPT_PROGRESS_REPORT: return fn(t.onProgress);
    case GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND:
      if (!v) return GHOSTTY_INVALID_VALUE;
      // Current and default colour are both replaced, so a difference between them is lost.
      // fullGen goes up as it does for the other colour options.
      t.fg = t.fgDefault = *static_cast<const GhosttyColorRgb*>(v);
      ++t.fullGen;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND:
      if (!v) return GHOSTTY_INVALID_VALUE;
      t.bg = t.bgDefault = *static_cast<const GhosttyColorRgb*>(v);
      ++t.fullGen;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_COLOR_CURSOR:
      // With null both flags go false, and the two cursor colour queries then answer
      // GHOSTTY_NO_VALUE.
      t.hasCursorColor = t.hasCursorDefault = v != nullptr;
      if (v) t.cursorColor = t.cursorDefault = *static_cast<const GhosttyColorRgb*>(v);
      ++t.fullGen;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_COLOR_PALETTE:
      if (v) std::memcpy(t.paletteDefault, v, sizeof t.paletteDefault);
      else {
        GhosttyColorRgb keep[256];
        std::memcpy(keep, t.palette, sizeof keep);
        t.InitPalette();
        std::memcpy(t.palette, keep, sizeof keep);
      }
      // Whichever branch ran, the live palette ends up equal to the default, which drops changes
      // made to single entries.
      std::memcpy(t.palette, t.paletteDefault, sizeof t.palette);
      ++t.fullGen;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_IMAGE_LIMIT:
      if (!v) return GHOSTTY_INVALID_VALUE;
      t.imageLimit = *static_cast<const uint64_t*>(v);
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_SELECTION: {
      if (!v) {
        t.selection.reset();
        return GHOSTTY_SUCCESS;
      }
      auto* s = static_cast<const GhosttySelection*>(v);
      auto* a = static_cast<const Row*>(s->start.node);
      auto* b = static_cast<const Row*>(s->end.node);
      // Both rows are looked up before their ids are read, and a refusal leaves the previous
      // selection in place.
      if (!a || !b || !t.RowIndex(a) || !t.RowIndex(b)) return GHOSTTY_INVALID_VALUE;
      // The selection is kept as row ids and not as pointers, so it can be resolved again after
      // rows have moved. Columns are clamped: on 80 columns an x of 200 becomes 79.
      t.selection = ghostty::SelectionState{{a->id, std::min<uint16_t>(s->start.x, static_cast<uint16_t>(t.cols - 1))},
                                            {b->id, std::min<uint16_t>(s->end.x, static_cast<uint16_t>(t.cols - 1))},
                                            s->rectangle};
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_TERMINAL_OPT_CURSOR_STYLE:
      if (!v) return GHOSTTY_INVALID_VALUE;
      t.cursorStyleDefault = *static_cast<const int32_t*>(v);
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_CURSOR_BLINK:
      if (!v) return GHOSTTY_INVALID_VALUE;
      t.cursorBlinkDefault = *static_cast<const bool*>(v);
      // A negative cursorShape means no shape is in force, so the new default shows at once.
      // Otherwise it is only remembered.
      if (t.cursorShape < 0) t.cursorBlink = t.cursorBlinkDefault;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_SCROLLBACK_LIMIT:
      if (!v) return GHOSTTY_INVALID_VALUE;
      t.scrollbackLimit = *static_cast<const size_t*>(v);
      // A lower limit is applied right away instead of at the next scroll.
      t.TrimScrollback();
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_OPT_MODE_DEFAULT:
    case GHOSTTY_TERMINAL_OPT_MODE: {
      if (!v) return GHOSTTY_INVALID_VALUE;
      auto* m = static_cast<const GhosttyTerminalModeConfig*>(v);
      // The default option records the value for later and also sets the mode now; the plain
      // option changes the current state alone.
      if (option == GHOSTTY_TERMINAL_OPT_MODE_DEFAULT) t.modeDefaults[m->mode] = m->value;
      t.SetMode(m->mode, m->value);
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_TERMINAL_OPT_TERMINFO_NAME: {
      if (!v) return GHOSTTY_INVALID_VALUE;
      auto* s = static_cast<const GhosttyString*>(v);
      // Checked before the bytes are copied: at most 256 of them, and a null pointer passes only
      // with length 0.
      if (s->len > 256 || (s->len && !s->ptr)) return GHOSTTY_INVALID_VALUE;
      t.terminfo.assign(reinterpret_cast<const char*>(s->ptr), s->len);
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_TERMINAL_OPT_RESIZE_PULL_BACK:
      if (!v) return GHOSTTY_INVALID_VALUE;
      t.pullBack = *static_cast<const bool*>(v);
      return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

// The type behind out depends on data, and the caller must supply the matching one.
// GHOSTTY_NO_VALUE means there is nothing to report and leaves out as it was, so callers can
// preset it.
GhosttyResult ghostty_terminal_get(GhosttyTerminal tt, int32_t data, void* out) {
  if (!tt || !out) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *T(tt);
  auto u16 = [&](int v) {
    *static_cast<uint16_t*>(out) = static_cast<uint16_t>(v);
    return GHOSTTY_SUCCESS;
  };
  auto rgb = [&](GhosttyColorRgb c) {
    *static_cast<GhosttyColorRgb*>(out) = c;
    return GHOSTTY_SUCCESS;
  };
  // Hands out a pointer into the terminal's own string, not a copy. It is valid only until that
  // string changes or the terminal is freed, and its length is given separately.
  auto str = [&](const std::string& s) {
    *static_cast<GhosttyString*>(out) = {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
    return GHOSTTY_SUCCESS;
  };
  switch (data) {
    case GHOSTTY_TERMINAL_DATA_COLS: return u16(t.cols);
    case GHOSTTY_TERMINAL_DATA_ROWS: return u16(t.rowsN);
    case GHOSTTY_TERMINAL_DATA_CURSOR_X: return u16(t.scr->cur.x);
    case GHOSTTY_TERMINAL_DATA_CURSOR_Y: return u16(t.scr->cur.y);
    case GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN: *static_cast<int32_t*>(out) = t.scr->alt ? 1 : 0; return GHOSTTY_SUCCESS;
    // The last entry is the one in force. The list must never be empty, since back() on an empty
    // container is undefined.
    case GHOSTTY_TERMINAL_DATA_KITTY_KEYBOARD_FLAGS: *static_cast<uint8_t*>(out) = t.scr->kittyFlags.back(); return GHOSTTY_SUCCESS;
    // Rows are counted from the oldest one kept. With 100 rows of history on a 24-row screen, an
    // offset of 100 is the bottom, and scrolling up by 10 gives 90.
    case GHOSTTY_TERMINAL_DATA_SCROLLBAR: {
      auto* sb = static_cast<GhosttyTerminalScrollbar*>(out);
      sb->total = t.scr->rows.size();
      sb->offset = t.ViewportTop();
      sb->len = static_cast<uint64_t>(t.rowsN);
      return GHOSTTY_SUCCESS;
    }
    // True if any mouse reporting mode is on: 9 for presses, 1000 for presses and releases, 1002
    // for drags and 1003 for all motion.
    case GHOSTTY_TERMINAL_DATA_MOUSE_TRACKING:
      *static_cast<bool*>(out) = t.Mode(9) || t.Mode(1000) || t.Mode(1002) || t.Mode(1003);
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_DATA_TITLE: return str(t.title);
    case GHOSTTY_TERMINAL_DATA_PWD: return str(t.pwd);
    // Counts the primary screen's history even while the alternate screen is showing.
    case GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS: *static_cast<size_t*>(out) = t.primary.history(); return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_DATA_COLOR_FOREGROUND: return rgb(t.fg);
    case GHOSTTY_TERMINAL_DATA_COLOR_BACKGROUND: return rgb(t.bg);
    case GHOSTTY_TERMINAL_DATA_COLOR_CURSOR:
      if (!t.hasCursorColor) return GHOSTTY_NO_VALUE;
      return rgb(t.cursorColor);
    case GHOSTTY_TERMINAL_DATA_COLOR_PALETTE: std::memcpy(out, t.palette, sizeof t.palette); return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_DATA_COLOR_FOREGROUND_DEFAULT: return rgb(t.fgDefault);
    case GHOSTTY_TERMINAL_DATA_COLOR_BACKGROUND_DEFAULT: return rgb(t.bgDefault);
    case GHOSTTY_TERMINAL_DATA_COLOR_CURSOR_DEFAULT:
      if (!t.hasCursorDefault) return GHOSTTY_NO_VALUE;
      return rgb(t.cursorDefault);
    case GHOSTTY_TERMINAL_DATA_COLOR_PALETTE_DEFAULT: std::memcpy(out, t.paletteDefault, sizeof t.paletteDefault); return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_DATA_SELECTION: {
      if (!t.selection) return GHOSTTY_NO_VALUE;
      Row* a = t.FindRow(t.selection->start.rowId);
      Row* b = t.FindRow(t.selection->end.rowId);
      // A row that can no longer be found by its id makes the whole selection unavailable, though
      // the stored ids stay.
      if (!a || !b) return GHOSTTY_NO_VALUE;
      auto* s = static_cast<GhosttySelection*>(out);
      s->start = {sizeof(GhosttyGridRef), a, t.selection->start.x, 0};
      s->end = {sizeof(GhosttyGridRef), b, t.selection->end.x, 0};
      s->rectangle = t.selection->rect;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_TERMINAL_DATA_VIEWPORT_AT_BOTTOM:
      *static_cast<bool*>(out) = t.ViewportTop() == t.scr->history();
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_DATA_MODE: {
      // Used in both directions: the caller fills in mode, and value is written back.
      auto* m = static_cast<GhosttyTerminalModeConfig*>(out);
      m->value = t.Mode(m->mode);
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS:
      // The pointer returned below is borrowed from the terminal and must not be freed.
      if (!t.kitty) return GHOSTTY_NO_VALUE;
      *static_cast<void**>(out) = t.kitty.get();
      return GHOSTTY_SUCCESS;
    case GHOSTTY_TERMINAL_DATA_MOUSE_SHAPE: *static_cast<int32_t*>(out) = t.mouseShape; return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

// Shrinks the rows in the primary screen's history; the visible rows and the alternate screen are
// not touched. status becomes 1 if the byte count fell and 0 if not.
GhosttyResult ghostty_terminal_compress(GhosttyTerminal tt, const void*, int32_t* status) {
  if (!tt) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *T(tt);
  // Cold rows drop their trailing blank cells; a short row reads as blank past its end.
  size_t before = t.primary.scrollbackBytes, after = 0;
  for (size_t i = 0; i < t.primary.history(); ++i) {
    Row& r = t.primary.rows[i];
    size_t n = r.cells.size();
    while (n > 0 && r.cells[n - 1].cp == 0 && r.cells[n - 1].style == 0 && r.cells[n - 1].link == 0 && r.cells[n - 1].wide == 0) --n;
    // Trailing blanks count as removable only without style, link or width, so coloured blanks
    // survive. An 80-cell row holding just a plain "ls" keeps 2 cells. Rows with spare capacity
    // are reallocated even when no cell goes.
    if (n < r.cells.size() || r.cells.capacity() > r.cells.size()) {
      r.cells.resize(n);
      r.cells.shrink_to_fit();
    }
    after += r.bytes();
  }
  // The total is recounted from the rows, which brings the running figure back in line with their
  // real size.
  t.primary.scrollbackBytes = after;
  // Starts the count afresh, so ghostty_terminal_compression_activity reports what has happened
  // since this pass.
  t.compressActivity = 0;
  if (status) *status = after < before ? 1 : 0;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_terminal_compression_activity(GhosttyTerminal tt, uint64_t* counter) {
  if (!tt || !counter) return GHOSTTY_INVALID_VALUE;
  *counter = T(tt)->compressActivity;
  return GHOSTTY_SUCCESS;
}

void ghostty_terminal_scroll_viewport(GhosttyTerminal tt, GhosttyTerminalScrollViewport s) {
  if (!tt) return;
  // An absolute row is unsigned and is capped at INT64_MAX, as a larger one would turn negative in
  // the cast. Other tags pass the signed delta.
  int64_t v = s.tag == GHOSTTY_SCROLL_VIEWPORT_ROW ? static_cast<int64_t>(std::min<uint64_t>(s.value.row, INT64_MAX)) : s.value.delta;
  T(tt)->ScrollViewport(s.tag, v);
}

// Turns a point into a reference to a row, counting rows from the oldest one. With 100 rows of
// history, active row 3 is index 103; with the viewport scrolled up by 10, viewport row 3 is index
// 93.
GhosttyResult ghostty_terminal_grid_ref(GhosttyTerminal tt, GhosttyPoint p, GhosttyGridRef* out) {
  if (!tt || !out) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *T(tt);
  size_t y = p.value.coordinate.y, idx;
  switch (p.tag) {
    case GHOSTTY_POINT_ACTIVE: idx = t.scr->history() + y; if (y >= static_cast<size_t>(t.rowsN)) return GHOSTTY_INVALID_VALUE; break;
    case GHOSTTY_POINT_VIEWPORT: idx = t.ViewportTop() + y; if (y >= static_cast<size_t>(t.rowsN)) return GHOSTTY_INVALID_VALUE; break;
    case GHOSTTY_POINT_SCREEN: idx = y; break;
    case GHOSTTY_POINT_HISTORY: idx = y; if (y >= t.scr->history()) return GHOSTTY_INVALID_VALUE; break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  // This is the sole bound for the SCREEN tag and a second one for the others.
  if (idx >= t.scr->rows.size() || p.value.coordinate.x >= t.cols) return GHOSTTY_INVALID_VALUE;
  // A plain pointer that does not keep the row alive, so a reference should be used before the
  // terminal changes again. y is 0 because node already identifies the row.
  out->node = &t.scr->rows[idx];
  out->x = p.value.coordinate.x;
  out->y = 0;
  return GHOSTTY_SUCCESS;
}

// The reverse of ghostty_terminal_grid_ref. A row that exists but lies outside the requested area
// gives GHOSTTY_NO_VALUE, while a row the terminal does not know is an invalid value.
GhosttyResult ghostty_terminal_point_from_grid_ref(GhosttyTerminal tt, const GhosttyGridRef* ref, int32_t tag, GhosttyPointCoordinate* out) {
  if (!tt || !ref || !out || !ref->node) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *T(tt);
  auto idx = t.RowIndex(static_cast<const Row*>(ref->node));
  if (!idx) return GHOSTTY_INVALID_VALUE;
  size_t y = *idx;
  switch (tag) {
    case GHOSTTY_POINT_SCREEN: break;
    case GHOSTTY_POINT_VIEWPORT: {
      size_t top = t.ViewportTop();
      if (y < top || y >= top + static_cast<size_t>(t.rowsN)) return GHOSTTY_NO_VALUE;
      y -= top;
      break;
    }
    case GHOSTTY_POINT_ACTIVE: {
      size_t h = t.scr->history();
      // A lower bound is enough, as the active area reaches to the last row.
      if (y < h) return GHOSTTY_NO_VALUE;
      y -= h;
      break;
    }
    case GHOSTTY_POINT_HISTORY:
      if (y >= t.scr->history()) return GHOSTTY_NO_VALUE;
      break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  if (y > UINT32_MAX) return GHOSTTY_INVALID_VALUE;
  out->x = ref->x;
  out->y = static_cast<uint32_t>(y);
  return GHOSTTY_SUCCESS;
}

// Takes no terminal: it is reached through the row's owner, because Pack has to look up the style.
// The row must therefore still be alive.
GhosttyResult ghostty_grid_ref_cell(const GhosttyGridRef* ref, GhosttyCell* out) {
  if (!ref || !ref->node || !out) return GHOSTTY_INVALID_VALUE;
  auto* r = static_cast<const Row*>(ref->node);
  *out = ghostty::Pack(*r->owner->term, r->cell(ref->x));
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_grid_ref_row(const GhosttyGridRef* ref, GhosttyRow* out) {
  if (!ref || !ref->node || !out) return GHOSTTY_INVALID_VALUE;
  auto* r = static_cast<const Row*>(ref->node);
  *out = ghostty::PackRow(*r);
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_row_get(GhosttyRow row, int32_t data, void* out) {
  // The top bit marks a packed row, so a value that was only zeroed is refused. Bit 0 is the wrap
  // flag and bits 1 to 3 hold the prompt kind.
  if (!out || !(row >> 63)) return GHOSTTY_INVALID_VALUE;
  switch (data) {
    case GHOSTTY_ROW_DATA_WRAP: *static_cast<bool*>(out) = row & 1; return GHOSTTY_SUCCESS;
    case GHOSTTY_ROW_DATA_SEMANTIC_PROMPT: *static_cast<int32_t*>(out) = static_cast<int32_t>((row >> 1) & 7); return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

// Returns the base code point followed by its combining ones. The length is written before the
// capacity check, so a caller can ask with no buffer, allocate and call again. A blank cell
// succeeds with length 0, even without a buffer.
GhosttyResult ghostty_grid_ref_graphemes(const GhosttyGridRef* ref, uint32_t* buf, size_t cap, size_t* out_len) {
  if (!ref || !ref->node || !out_len) return GHOSTTY_INVALID_VALUE;
  auto* r = static_cast<const Row*>(ref->node);
  Cell c = r->cell(ref->x);
  std::u32string all;
  if (c.cp) all.push_back(c.cp);
  if (c.grapheme)
    if (auto* t = r->tail(ref->x)) all += *t;
  *out_len = all.size();
  if (all.size() > cap || (all.size() && !buf)) return GHOSTTY_OUT_OF_SPACE;
  for (size_t i = 0; i < all.size(); ++i) buf[i] = all[i];
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_grid_ref_hyperlink_uri(const GhosttyGridRef* ref, uint8_t* buf, size_t cap, size_t* out_len) {
  if (!ref || !ref->node || !out_len) return GHOSTTY_INVALID_VALUE;
  auto* r = static_cast<const Row*>(ref->node);
  Cell c = r->cell(ref->x);
  const Terminal& t = *r->owner->term;
  // Link index 0 stands for no link, and the upper bound keeps the lookup inside the table.
  if (!c.link || c.link >= t.links.size()) return GHOSTTY_NO_VALUE;
  const std::string& uri = t.links[c.link].uri;
  *out_len = uri.size();
  // The length is already set here, so a null buffer serves to ask for the size. The copy gets no
  // terminating zero.
  if (uri.size() > cap || !buf) return GHOSTTY_OUT_OF_SPACE;
  std::memcpy(buf, uri.data(), uri.size());
  return GHOSTTY_SUCCESS;
}

// Selects from the oldest row to the last one with a character, over the full width. Rows holding
// nothing but background colour count as blank, and so does a row with no cells, since all_of is
// true for an empty range. On an entirely blank screen the end stops at row 0.
GhosttyResult ghostty_terminal_select_all(GhosttyTerminal tt, GhosttySelection* out) {
  if (!tt || !out) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *T(tt);
  auto& rows = t.scr->rows;
  size_t last = rows.size() - 1;
  while (last > 0 && std::all_of(rows[last].cells.begin(), rows[last].cells.end(), [](const Cell& c) { return c.cp == 0; })) --last;
  out->start = {sizeof(GhosttyGridRef), &rows[0], 0, 0};
  out->end = {sizeof(GhosttyGridRef), &rows[last], static_cast<uint16_t>(t.cols - 1), 0};
  out->rectangle = false;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_terminal_selection_format_alloc(GhosttyTerminal tt, const GhosttyAllocator*, GhosttyTerminalSelectionFormatOptions o,
                                                      uint8_t** out, size_t* out_len) {
  if (!tt || !out || !out_len) return GHOSTTY_INVALID_VALUE;
  return Guard([&]() -> GhosttyResult {
    Terminal& t = *T(tt);
    ghostty::FormatOptions fo;
    fo.vt = o.emit == GHOSTTY_FORMAT_VT;
    fo.unwrap = o.unwrap;
    fo.trim = o.trim;
    // A selection passed in the options takes precedence over the terminal's own and leaves that
    // one unchanged. With neither there is nothing to format, and the call answers
    // GHOSTTY_NO_VALUE.
    std::optional<ghostty::SelectionState> sel;
    if (o.selection) {
      auto* a = static_cast<const Row*>(o.selection->start.node);
      auto* b = static_cast<const Row*>(o.selection->end.node);
      if (!a || !b) return GHOSTTY_INVALID_VALUE;
      sel = ghostty::SelectionState{{a->id, o.selection->start.x}, {b->id, o.selection->end.x}, o.selection->rectangle};
    } else {
      sel = t.selection;
    }
    if (!sel) return GHOSTTY_NO_VALUE;
    fo.selection = sel;
    std::string s;
    if (!ghostty::Format(t, fo, s)) return GHOSTTY_NO_VALUE;
    return ghostty::Export(s, out, out_len);
  });
}

// ---------------------------------------------------------------- formatter

struct GhosttyFormatterImpl {
  // Borrowed, so the terminal has to outlive the formatter.
  Terminal* term;
  ghostty::FormatOptions opts;
};

// Copies the options, so the caller's struct and selection may go away afterwards. No text is
// produced until ghostty_formatter_format_alloc is called.
GhosttyResult ghostty_formatter_terminal_new(const GhosttyAllocator*, GhosttyFormatter* out, GhosttyTerminal tt,
                                             GhosttyFormatterTerminalOptions o) {
  if (!out || !tt) return GHOSTTY_INVALID_VALUE;
  return Guard([&]() -> GhosttyResult {
    auto* f = new GhosttyFormatterImpl{T(tt), {}};
    f->opts.vt = o.emit == GHOSTTY_FORMAT_VT;
    f->opts.unwrap = o.unwrap;
    f->opts.trim = o.trim;
    f->opts.palette = o.extra.palette;
    f->opts.modes = o.extra.modes;
    f->opts.region = o.extra.scrolling_region;
    f->opts.tabstops = o.extra.tabstops;
    f->opts.pwd = o.extra.pwd;
    f->opts.keyboard = o.extra.keyboard;
    f->opts.cursor = o.extra.screen.cursor;
    f->opts.style = o.extra.screen.style;
    f->opts.hyperlink = o.extra.screen.hyperlink;
    f->opts.charsets = o.extra.screen.charsets;
    f->opts.kittyKeyboard = o.extra.screen.kitty_keyboard;
    if (o.selection) {
      auto* a = static_cast<const Row*>(o.selection->start.node);
      auto* b = static_cast<const Row*>(o.selection->end.node);
      if (!a || !b) {
        // f is a raw pointer, so this early return has to release it by hand.
        delete f;
        return GHOSTTY_INVALID_VALUE;
      }
      // Row ids are stored here because the rows may have moved by the time the text is produced.
      f->opts.selection = ghostty::SelectionState{{a->id, o.selection->start.x}, {b->id, o.selection->end.x}, o.selection->rectangle};
    }
    *out = f;
    return GHOSTTY_SUCCESS;
  });
}

// Reads the terminal as it is at the time of the call, so one formatter can be used repeatedly and
// its output follows the screen.
GhosttyResult ghostty_formatter_format_alloc(GhosttyFormatter f, const GhosttyAllocator*, uint8_t** out, size_t* out_len) {
  if (!f || !out || !out_len) return GHOSTTY_INVALID_VALUE;
  return Guard([&]() -> GhosttyResult {
    std::string s;
    if (!ghostty::Format(*f->term, f->opts, s)) return GHOSTTY_NO_VALUE;
    return ghostty::Export(s, out, out_len);
  });
}

// Frees the formatter alone and leaves the terminal as it is. Null is allowed.
void ghostty_formatter_free(GhosttyFormatter f) { delete f; }

}  // extern "C"
