// Render state: a copy of the viewport that is read without the terminal.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "format.h"
#include "terminal.h"

using ghostty::Cell;
using ghostty::Row;
using ghostty::Terminal;

namespace {

// One viewport row as last copied. cells is the plain copy, packed holds the same cells in the
// form given to callers, and extra holds the further code points of multi-code-point cells, keyed
// by column. id and gen name the source row and its content, so an equal pair lets the next update
// keep the copied cells.
struct RsRow {
  std::vector<GhosttyCell> packed;
  std::vector<Cell> cells;
  std::vector<std::pair<uint16_t, std::u32string>> extra;
  uint64_t id = 0, gen = 0;
  GhosttyRow flags = 0;
  bool dirty = true;
  bool hasSel = false;
  uint16_t selStart = 0, selEnd = 0;
};

}  // namespace

// Two pictures are kept side by side: the one from the last update, and the clean fields that
// record what was shown when clean was last called. Dirty flags come from comparing the two, so
// several updates in a row without a clean do not lose a change.
struct GhosttyRenderStateImpl {
  int cols = 0, rows = 0;
  std::vector<RsRow> rowv;
  std::unordered_map<uint16_t, GhosttyStyle> styles;
  GhosttyRenderStateCursor cursor{};
  GhosttyRenderStateColors colors{};
  int32_t dirty = GHOSTTY_RENDER_STATE_DIRTY_FULL;
  // Held as an address to compare and not dereferenced, so reading the state needs nothing from
  // the terminal.
  const void* term = nullptr;  // the terminal of the last update
  uint64_t fullGen = 0;
  // What was shown at the last clean.
  const void* cleanTerm = nullptr;
  uint64_t cleanFullGen = 0;
  int cleanCols = 0, cleanRows = 0;
  // What makes a screen line count as changed: which row stands there, its content generation and
  // its selected columns. Scrolling by one line puts another id at each position, so the line is
  // dirty even though no row's text was edited.
  struct Key {
    uint64_t id, gen;
    bool sel;
    uint16_t s0, s1;
    bool operator==(const Key&) const = default;
  };
  std::vector<Key> cleanKeys;
  GhosttyRenderStateCursor cleanCursor{};
};

// index is -1 before the first call to next and rowv.size() after the last one; row_get refuses
// both.
struct GhosttyRowIteratorImpl {
  GhosttyRenderStateImpl* rs = nullptr;
  int index = -1;
};

// row points into rs->rowv, which an update may resize, so the handle has to be filled again
// through row_get after each update. x stays -1, and reads are refused, until a column is
// selected.
struct GhosttyRowCellsImpl {
  GhosttyRenderStateImpl* rs = nullptr;
  RsRow* row = nullptr;
  int x = -1;
};

extern "C" {

GhosttyResult ghostty_render_state_new(const GhosttyAllocator*, GhosttyRenderState* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyRenderStateImpl;
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_render_state_free(GhosttyRenderState rs) { delete rs; }

// Does the whole copy in one pass. The clean fields are read here but not written, so a failed
// update leaves the baseline for the next comparison as it was.
GhosttyResult ghostty_render_state_begin_update(GhosttyRenderState rs, GhosttyTerminal tt) {
  if (!rs || !tt) return GHOSTTY_INVALID_VALUE;
  try {
    Terminal& t = *reinterpret_cast<Terminal*>(tt);
    rs->cols = t.cols;
    rs->rows = t.rowsN;
    rs->rowv.resize(static_cast<size_t>(t.rowsN));
    // Filled again below from the rows in view, the unchanged ones included, so the table holds
    // just the styles the viewport uses now.
    rs->styles.clear();
    // Before the first clean cleanTerm is null, so the state starts out fully dirty. After that a
    // different terminal, a new fullGen or a new size makes each row dirty whatever its key says.
    bool full = rs->cleanTerm != &t || rs->cleanFullGen != t.fullGen || rs->cleanCols != t.cols || rs->cleanRows != t.rowsN;
    bool any = false;

    // Selection as row indexes of the active screen.
    size_t sa = 0, sb = 0;
    uint16_t sx0 = 0, sx1 = 0;
    bool sel = false, rect = false;
    // The ends are stored by row id, which has to be turned into an index in the active screen. If
    // either row can no longer be found there, nothing is shown as selected.
    if (t.selection && t.FindRow(t.selection->start.rowId, &sa) && t.FindRow(t.selection->end.rowId, &sb)) {
      sel = true;
      sx0 = t.selection->start.x;
      sx1 = t.selection->end.x;
      rect = t.selection->rect;
      // A selection dragged backwards has its end before its start; rows and columns are swapped
      // together so that each column stays with its row.
      if (sa > sb || (sa == sb && sx0 > sx1)) {
        std::swap(sa, sb);
        std::swap(sx0, sx1);
      }
      // A rectangle needs its columns in order whatever the row order. Dragged from row 3, column
      // 10 to row 5, column 2, the rows are already sorted and this swap gives columns 2 to 10.
      if (rect && sx0 > sx1) std::swap(sx0, sx1);
    }

    size_t top = t.ViewportTop();
    for (int y = 0; y < t.rowsN; ++y) {
      const Row& r = t.scr->rows[top + static_cast<size_t>(y)];
      RsRow& o = rs->rowv[static_cast<size_t>(y)];
      // A new RsRow has an empty packed, so its size differs from cols and the first copy is made
      // even if id and gen happen to match the zero defaults.
      bool changed = r.id != o.id || r.gen != o.gen || o.packed.size() != static_cast<size_t>(t.cols);
      if (changed) {
        o.cells.assign(static_cast<size_t>(t.cols), Cell{});
        for (size_t x = 0; x < static_cast<size_t>(t.cols); ++x) o.cells[x] = r.cell(x);
        o.extra = r.extra;
        o.id = r.id;
        o.gen = r.gen;
        o.flags = ghostty::PackRow(r);
      }
      o.packed.resize(static_cast<size_t>(t.cols));
      // Packing takes the terminal as well as the cell, so it is repeated for unchanged rows too.
      for (size_t x = 0; x < o.cells.size(); ++x) o.packed[x] = ghostty::Pack(t, o.cells[x]);
      for (const Cell& c : o.cells)
        if (c.style && !rs->styles.count(c.style)) {
          GhosttyStyle s{};
          ghostty::FillStyle(t, c.style, &s);
          rs->styles.emplace(c.style, s);
        }
      size_t idx = top + static_cast<size_t>(y);
      bool hs = sel && idx >= sa && idx <= sb;
      uint16_t s0 = 0, s1 = 0;
      // Both columns are inclusive. In an 80-column terminal a plain selection from row 3, column
      // 10 to row 5, column 2 gives 10 to 79, 0 to 79 and 0 to 2; a rectangle gives the same two
      // columns on each row.
      if (hs) {
        s0 = (rect || idx == sa) ? sx0 : 0;
        s1 = (rect || idx == sb) ? sx1 : static_cast<uint16_t>(t.cols - 1);
      }
      o.hasSel = hs;
      o.selStart = s0;
      o.selEnd = s1;
      size_t yi = static_cast<size_t>(y);
      GhosttyRenderStateImpl::Key key{r.id, r.gen, hs, s0, s1};
      // Compared with the last clean and not with the last update: a row that changed two updates
      // ago stays dirty until clean is called.
      o.dirty = full || yi >= rs->cleanKeys.size() || !(rs->cleanKeys[yi] == key);
      any = any || o.dirty;
    }

    // Cursor.
    GhosttyRenderStateCursor& c = rs->cursor;
    c = GhosttyRenderStateCursor{};
    c.size = sizeof c;
    size_t cy = t.scr->history() + static_cast<size_t>(t.scr->cur.y);
    c.viewport_has_value = cy >= top && cy < top + static_cast<size_t>(t.rowsN);
    if (c.viewport_has_value) {
      c.viewport_x = static_cast<uint16_t>(t.scr->cur.x);
      c.viewport_y = static_cast<uint16_t>(cy - top);
      // On the second half of a wide character the caller is told so, since that cell carries no
      // character of its own.
      Cell under = t.scr->rows[cy].cell(static_cast<size_t>(t.scr->cur.x));
      c.wide_tail = under.wide == GHOSTTY_CELL_WIDE_SPACER_TAIL;
    }
    c.visible = t.Mode(25);
    // A negative shape means none is set, and both shape and blinking then come from the defaults.
    // The default has its own numbering, translated below: 0 is a bar, 2 an underline and the rest
    // a block.
    if (t.cursorShape >= 0) {
      c.visual_style = t.cursorShape;
      c.blinking = t.cursorBlink;
    } else {
      c.visual_style = t.cursorStyleDefault == 0 ? GHOSTTY_CURSOR_VISUAL_BAR
                       : t.cursorStyleDefault == 2 ? GHOSTTY_CURSOR_VISUAL_UNDERLINE
                                                   : GHOSTTY_CURSOR_VISUAL_BLOCK;
      c.blinking = t.cursorBlinkDefault;
    }

    // Colours; reverse video swaps the defaults.
    GhosttyRenderStateColors& k = rs->colors;
    k.size = sizeof k;
    k.background = t.Mode(5) ? t.fg : t.bg;
    k.foreground = t.Mode(5) ? t.bg : t.fg;
    k.cursor = t.cursorColor;
    k.cursor_has_value = t.hasCursorColor;
    std::memcpy(k.palette, t.palette, sizeof k.palette);

    // A cursor that moved, changed shape or was hidden makes the state partly dirty even when no
    // row is, so a caller can see PARTIAL and find no dirty row.
    bool cursorMoved = std::memcmp(&c, &rs->cleanCursor, sizeof c) != 0;
    rs->dirty = full ? GHOSTTY_RENDER_STATE_DIRTY_FULL
                     : (any || cursorMoved) ? GHOSTTY_RENDER_STATE_DIRTY_PARTIAL : GHOSTTY_RENDER_STATE_DIRTY_FALSE;
    rs->term = &t;
    rs->fullGen = t.fullGen;
    return GHOSTTY_SUCCESS;
  } catch (const std::bad_alloc&) {
    return GHOSTTY_OUT_OF_MEMORY;
  }
}

// Nothing is left to do, as begin_update has finished the copy when it returns.
void ghostty_render_state_end_update(GhosttyRenderState) {}

// Makes the last update the new baseline. Call it after the rows have been read, because it also
// clears their dirty flags. The saved values come from the copy and not from the terminal, so
// output that arrived since the update still shows up as a change next time.
void ghostty_render_state_clean(GhosttyRenderState rs) {
  if (!rs) return;
  rs->cleanTerm = rs->term;
  rs->cleanFullGen = rs->fullGen;
  rs->cleanCols = rs->cols;
  rs->cleanRows = rs->rows;
  rs->cleanKeys.clear();
  for (auto& r : rs->rowv) {
    rs->cleanKeys.push_back({r.id, r.gen, r.hasSel, r.selStart, r.selEnd});
    r.dirty = false;
  }
  rs->cleanCursor = rs->cursor;
  rs->dirty = GHOSTTY_RENDER_STATE_DIRTY_FALSE;
}

GhosttyResult ghostty_render_state_get(GhosttyRenderState rs, int32_t data, void* out) {
  if (!rs || !out) return GHOSTTY_INVALID_VALUE;
  switch (data) {
    case GHOSTTY_RENDER_STATE_DATA_COLS: *static_cast<uint16_t*>(out) = static_cast<uint16_t>(rs->cols); return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_ROWS: *static_cast<uint16_t*>(out) = static_cast<uint16_t>(rs->rows); return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_DIRTY: *static_cast<int32_t*>(out) = rs->dirty; return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR: {
      // out points to a handle the caller has already created; it is bound to this state and put
      // back before the first row.
      auto* it = *static_cast<GhosttyRenderStateRowIterator*>(out);
      if (!it) return GHOSTTY_INVALID_VALUE;
      it->rs = rs;
      it->index = -1;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_RENDER_STATE_DATA_CURSOR: {
      auto* c = static_cast<GhosttyRenderStateCursor*>(out);
      // The caller sets size before the call, and a struct smaller than ours is refused because
      // the copy would write past its end.
      if (c->size < sizeof *c) return GHOSTTY_INVALID_VALUE;
      *c = rs->cursor;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_RENDER_STATE_DATA_COLORS: {
      auto* c = static_cast<GhosttyRenderStateColors*>(out);
      if (c->size < sizeof *c) return GHOSTTY_INVALID_VALUE;
      *c = rs->colors;
      return GHOSTTY_SUCCESS;
    }
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult ghostty_render_state_row_iterator_new(const GhosttyAllocator*, GhosttyRenderStateRowIterator* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyRowIteratorImpl;
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_render_state_row_iterator_free(GhosttyRenderStateRowIterator it) { delete it; }

bool ghostty_render_state_row_iterator_next(GhosttyRenderStateRowIterator it) {
  if (!it || !it->rs) return false;
  // The index is parked one past the last row, so row_get fails after the end and further calls
  // keep returning false.
  if (it->index + 1 >= static_cast<int>(it->rs->rowv.size())) {
    it->index = static_cast<int>(it->rs->rowv.size());
    return false;
  }
  ++it->index;
  return true;
}

GhosttyResult ghostty_render_state_row_get(GhosttyRenderStateRowIterator it, int32_t data, void* out) {
  if (!it || !it->rs || !out || it->index < 0 || it->index >= static_cast<int>(it->rs->rowv.size())) return GHOSTTY_INVALID_VALUE;
  RsRow& r = it->rs->rowv[static_cast<size_t>(it->index)];
  switch (data) {
    case GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY: *static_cast<bool*>(out) = r.dirty; return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_ROW_DATA_RAW: *static_cast<GhosttyRow*>(out) = r.flags; return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_ROW_DATA_CELLS: {
      auto* cells = *static_cast<GhosttyRenderStateRowCells*>(out);
      if (!cells) return GHOSTTY_INVALID_VALUE;
      cells->rs = it->rs;
      cells->row = &r;
      cells->x = -1;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_RENDER_STATE_ROW_DATA_SELECTION: {
      auto* s = static_cast<GhosttyRenderStateRowSelection*>(out);
      if (!r.hasSel) return GHOSTTY_NO_VALUE;
      s->start_x = r.selStart;
      s->end_x = r.selEnd;
      return GHOSTTY_SUCCESS;
    }
    // The view borrows the row's own buffer, which the next update rewrites, so it must be used or
    // copied before then.
    case GHOSTTY_RENDER_STATE_ROW_DATA_CELLS_VIEW:
      *static_cast<GhosttyCellsView*>(out) = {r.packed.data(), r.packed.size()};
      return GHOSTTY_SUCCESS;
    case GHOSTTY_RENDER_STATE_ROW_DATA_ID:
      *static_cast<GhosttyRenderStateRowId*>(out) = {{r.id, 0}};
      return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult ghostty_render_state_row_cells_new(const GhosttyAllocator*, GhosttyRenderStateRowCells* out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyRowCellsImpl;
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_render_state_row_cells_free(GhosttyRenderStateRowCells c) { delete c; }

GhosttyResult ghostty_render_state_row_cells_select(GhosttyRenderStateRowCells c, uint16_t x) {
  if (!c || !c->row || x >= c->row->cells.size()) return GHOSTTY_INVALID_VALUE;
  c->x = x;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_render_state_row_cells_get(GhosttyRenderStateRowCells c, int32_t data, void* out) {
  if (!c || !c->row || !out || c->x < 0 || c->x >= static_cast<int>(c->row->cells.size())) return GHOSTTY_INVALID_VALUE;
  const Cell& cell = c->row->cells[static_cast<size_t>(c->x)];
  const std::u32string* tail = nullptr;
  // extra is searched by column, and only for cells flagged as having a tail.
  if (cell.grapheme)
    for (auto& [x, t] : c->row->extra)
      if (x == c->x) tail = &t;
  switch (data) {
    case GHOSTTY_ROW_CELLS_DATA_STYLE: {
      auto* s = static_cast<GhosttyStyle*>(out);
      if (s->size < sizeof *s) return GHOSTTY_INVALID_VALUE;
      *s = GhosttyStyle{};
      s->size = sizeof *s;
      // Style 0 is not entered in the table by the update, so such a cell gets the empty style set
      // above.
      auto it = c->rs->styles.find(cell.style);
      if (it != c->rs->styles.end()) {
        *s = it->second;
        // The copied entry overwrote size as well, so it is written again.
        s->size = sizeof *s;
      }
      return GHOSTTY_SUCCESS;
    }
    // An e followed by one combining accent has a tail of 1 and gives 2; a cell with a single code
    // point gives 0, not 1.
    case GHOSTTY_ROW_CELLS_DATA_GRAPHEME_LEN:
      // The whole cluster, base first, for cells that have more than one code point.
      *static_cast<uint32_t*>(out) = tail ? static_cast<uint32_t>(tail->size() + 1) : 0;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_ROW_CELLS_DATA_GRAPHEME: {
      if (!tail) return GHOSTTY_NO_VALUE;
      // The buffer must have room for the count that GRAPHEME_LEN reports; it is not checked here.
      auto* o = static_cast<uint32_t*>(out);
      o[0] = cell.cp;
      for (size_t i = 0; i < tail->size(); ++i) o[i + 1] = (*tail)[i];
      return GHOSTTY_SUCCESS;
    }
    default: return GHOSTTY_INVALID_VALUE;
  }
}

}  // extern "C"
