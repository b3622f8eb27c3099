// Selection gestures: presses counted into single, double (word) and triple
// (line) clicks, drags that grow the selection by cells, words or lines, and
// autoscroll ticks while the pointer is past the top or bottom.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "terminal.h"

using ghostty::Cell;
using ghostty::Row;
using ghostty::Terminal;

// Turns pointer events into a terminal selection. The caller creates one gesture and one or more
// events, fills an event through its numbered options and passes both to
// ghostty_selection_gesture_event. A press stores the anchor and click count in the gesture; drags
// and ticks then read that state and build a selection from the anchor to the pointer, widened to
// words or lines by the count. The anchor is kept as a row id and looked up again for each
// selection, so it still names the same row after indices shift. Drags need a prior press, and
// ticks need a drag.
struct GhosttySelectionGestureEventImpl {
  int32_t type = 0;
  std::optional<GhosttyGridRef> ref;
  GhosttySurfacePosition pos{0, 0};
  double distance = 0;
  uint64_t time = 0;
  uint64_t interval = 0;
  bool modifier = false;
  GhosttySelectionGestureGeometry geometry{1, 1, 0, 1};
  GhosttyPointCoordinate cell{0, 0};
};

// State that outlives a single event. A count of 0 means no press has been accepted yet, and the
// next one then starts at 1 whatever its time or position.
struct GhosttySelectionGestureImpl {
  int clicks = 0;
  uint64_t lastTime = 0;
  GhosttySurfacePosition pressPos{0, 0};
  double distance = 5;
  // In nanoseconds, so the default is half a second.
  uint64_t interval = 500000000;
  // The anchor: the row id and column pressed.
  uint64_t anchorRow = 0;
  uint16_t anchorX = 0;
  bool pressed = false, dragged = false;
  int32_t autoscroll = 0;  // 1 up, 2 down
};

namespace {

// Blanks, tabs, empty cells and the listed punctuation end a word; every code point from 0x80 up
// counts as part of one.
bool IsWordCell(const Cell& c) {
  uint32_t cp = c.cp;
  if (cp == 0 || cp == ' ' || cp == '\t') return false;
  static const char* kBreaks = "\"'`|()[]{}<>,;";
  return cp >= 0x80 || !std::strchr(kBreaks, static_cast<int>(cp));
}

// Word bounds around (row index, x), following soft wraps.
void WordAt(Terminal& t, size_t row, uint16_t x, size_t& r0, uint16_t& x0, size_t& r1, uint16_t& x1) {
  auto& rows = t.scr->rows;
  auto cell = [&](size_t r, int cx) { return rows[r].cell(static_cast<size_t>(cx)); };
  r0 = r1 = row;
  x0 = x1 = x;
  // The class of the starting cell decides what the run collects: word cells if it is one,
  // otherwise only blanks.
  bool word = IsWordCell(cell(row, x));
  auto same = [&](size_t r, int cx) {
    Cell c = cell(r, cx);
    // The second half of a wide character joins whatever run reaches it, so the walk does not stop
    // in the middle of that character.
    if (c.wide == GHOSTTY_CELL_WIDE_SPACER_TAIL) return true;
    return IsWordCell(c) == word && (word || c.cp == 0 || c.cp == ' ');
  };
  // Walks left, stepping into the row above only from column 0 and only if that row wraps. With 80
  // columns, (5, 0) continues at (4, 79) when row 4 has its wrap flag set.
  while (true) {
    if (x0 > 0 && same(r0, x0 - 1)) --x0;
    else if (x0 == 0 && r0 > 0 && rows[r0 - 1].wrap && same(r0 - 1, t.cols - 1)) {
      --r0;
      x0 = static_cast<uint16_t>(t.cols - 1);
    } else break;
  }
  // The mirror walk to the right. Here the current row's own flag counts, since wrap marks the row
  // that continues, not the continuation.
  while (true) {
    if (x1 + 1 < t.cols && same(r1, x1 + 1)) ++x1;
    else if (x1 + 1 == t.cols && rows[r1].wrap && r1 + 1 < rows.size() && same(r1 + 1, 0)) {
      ++r1;
      x1 = 0;
    } else break;
  }
}

// Grows a row to its whole soft-wrapped line. If rows 3 and 4 wrap and 5 does not, any of the
// three gives 3 to 5.
void LineAt(Terminal& t, size_t row, size_t& r0, size_t& r1) {
  auto& rows = t.scr->rows;
  r0 = r1 = row;
  while (r0 > 0 && rows[r0 - 1].wrap) --r0;
  while (r1 + 1 < rows.size() && rows[r1].wrap) ++r1;
}

// Writes both ends as pointers into the live row list, so the result depends on those rows staying
// in place. Row indices are checked here; columns must already be in range. The end column is part
// of the selection.
bool Fill(Terminal& t, size_t r0, uint16_t x0, size_t r1, uint16_t x1, bool rect, GhosttySelection* out) {
  auto& rows = t.scr->rows;
  if (r0 >= rows.size() || r1 >= rows.size()) return false;
  out->start = {sizeof(GhosttyGridRef), &rows[r0], x0, 0};
  out->end = {sizeof(GhosttyGridRef), &rows[r1], x1, 0};
  out->rectangle = rect;
  return true;
}

// The selection from the anchor to (row, x) in the unit the click count picks.
bool Extend(GhosttySelectionGestureImpl& g, Terminal& t, size_t row, uint16_t x, bool rect, GhosttySelection* out) {
  size_t a = 0;
  // Fails once the pressed row is gone, which callers report as no value.
  if (!t.FindRow(g.anchorRow, &a)) return false;
  uint16_t ax = g.anchorX;
  // Decides which outer edges to take, so that the word or line first clicked stays selected in
  // either direction.
  bool forward = row > a || (row == a && x >= ax);
  // With the anchor's line on rows 3 to 5, dragging down to row 8 gives 3 to 8, and dragging up to
  // row 1 gives 1 to 5.
  if (g.clicks >= 3) {
    size_t l0, l1, m0, m1;
    LineAt(t, a, l0, l1);
    LineAt(t, row, m0, m1);
    return forward ? Fill(t, l0, 0, m1, static_cast<uint16_t>(t.cols - 1), false, out)
                   : Fill(t, m0, 0, l1, static_cast<uint16_t>(t.cols - 1), false, out);
  }
  // Both ends grow to their own word; the selection runs from the earlier word's start to the
  // later word's end.
  if (g.clicks == 2) {
    size_t ar0, ar1, br0, br1;
    uint16_t ax0, ax1, bx0, bx1;
    WordAt(t, a, ax, ar0, ax0, ar1, ax1);
    WordAt(t, row, x, br0, bx0, br1, bx1);
    return forward ? Fill(t, ar0, ax0, br1, bx1, false, out) : Fill(t, br0, bx0, ar1, ax1, false, out);
  }
  // By cells, the start stays at the anchor even when the pointer is before it, so start may
  // follow end. Only this unit honours the rectangle flag.
  return Fill(t, a, ax, row, x, rect, out);
}

}  // namespace

extern "C" {

GHOSTTY_API GhosttyResult ghostty_selection_gesture_new(const GhosttyAllocator*, GhosttySelectionGestureImpl** out) {
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttySelectionGestureImpl;
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

GHOSTTY_API void ghostty_selection_gesture_free(GhosttySelectionGestureImpl* g, GhosttyTerminal) { delete g; }

// Forgets clicks, anchor and drag but keeps the tuned distance and interval.
GHOSTTY_API void ghostty_selection_gesture_reset(GhosttySelectionGestureImpl* g, GhosttyTerminal) {
  if (!g) return;
  double d = g->distance;
  uint64_t i = g->interval;
  *g = GhosttySelectionGestureImpl{};
  g->distance = d;
  g->interval = i;
}

// 1 dragged since the press (bool); 2 autoscroll direction (int32: 1 up, 2 down, 0 none).
GHOSTTY_API GhosttyResult ghostty_selection_gesture_get(GhosttySelectionGestureImpl* g, GhosttyTerminal, int32_t code, void* out) {
  if (!g || !out) return GHOSTTY_INVALID_VALUE;
  switch (code) {
    case 1: *static_cast<bool*>(out) = g->dragged; return GHOSTTY_SUCCESS;
    case 2: *static_cast<int32_t*>(out) = g->autoscroll; return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GHOSTTY_API GhosttyResult ghostty_selection_gesture_event_new(const GhosttyAllocator*, GhosttySelectionGestureEventImpl** out, int32_t type) {
  // The type is fixed at creation; no option changes it later.
  if (!out || type < 0 || type > 3) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttySelectionGestureEventImpl;
  if (!*out) return GHOSTTY_OUT_OF_MEMORY;
  (*out)->type = type;
  return GHOSTTY_SUCCESS;
}

GHOSTTY_API void ghostty_selection_gesture_event_free(GhosttySelectionGestureEventImpl* e) { delete e; }

// Options: 0 cell (GhosttyGridRef or null), 1 position (GhosttySurfacePosition),
// 2 drag distance (double), 3 press time ns (uint64), 4 click interval ns
// (uint64), 7 modifier: rectangle (bool), 8 geometry, 9 viewport cell.
GHOSTTY_API GhosttyResult ghostty_selection_gesture_event_set(GhosttySelectionGestureEventImpl* e, int32_t opt, const void* v) {
  if (!e) return GHOSTTY_INVALID_VALUE;
  // Null has a meaning only for the cell option, where it clears the reference.
  if (!v && opt != 0) return GHOSTTY_INVALID_VALUE;
  switch (opt) {
    case 0:
      if (v) e->ref = *static_cast<const GhosttyGridRef*>(v);
      else e->ref.reset();
      return GHOSTTY_SUCCESS;
    case 1: e->pos = *static_cast<const GhosttySurfacePosition*>(v); return GHOSTTY_SUCCESS;
    case 2: e->distance = *static_cast<const double*>(v); return GHOSTTY_SUCCESS;
    case 3: e->time = *static_cast<const uint64_t*>(v); return GHOSTTY_SUCCESS;
    case 4: e->interval = *static_cast<const uint64_t*>(v); return GHOSTTY_SUCCESS;
    case 7: e->modifier = *static_cast<const bool*>(v); return GHOSTTY_SUCCESS;
    case 8: e->geometry = *static_cast<const GhosttySelectionGestureGeometry*>(v); return GHOSTTY_SUCCESS;
    case 9: e->cell = *static_cast<const GhosttyPointCoordinate*>(v); return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GHOSTTY_API GhosttyResult ghostty_selection_gesture_event(GhosttySelectionGestureImpl* g, GhosttyTerminal tt, GhosttySelectionGestureEventImpl* e,
                                                          GhosttySelection* out) {
  if (!g || !tt || !e || !out) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *reinterpret_cast<Terminal*>(tt);
  // Turns the event's row pointer into a current index, failing if there is none or the row is no
  // longer found. The column is limited to the last one.
  auto refRow = [&](size_t& row, uint16_t& x) {
    if (!e->ref || !e->ref->node) return false;
    auto idx = t.RowIndex(static_cast<const Row*>(e->ref->node));
    if (!idx) return false;
    row = *idx;
    x = std::min<uint16_t>(e->ref->x, static_cast<uint16_t>(t.cols - 1));
    return true;
  };
  switch (e->type) {
    case GHOSTTY_SELECTION_GESTURE_PRESS: {
      // Zero, the event's default, leaves the gesture's current setting alone.
      if (e->distance > 0) g->distance = e->distance;
      if (e->interval > 0) g->interval = e->interval;
      size_t row;
      uint16_t x;
      // A press off the grid returns before the click count and anchor are touched.
      if (!refRow(row, x)) return GHOSTTY_INVALID_VALUE;
      double dx = e->pos.x - g->pressPos.x, dy = e->pos.y - g->pressPos.y;
      bool near = std::sqrt(dx * dx + dy * dy) <= g->distance;
      // The order test comes first because the times are unsigned and an earlier time would wrap
      // to a huge gap. Presses 400000000 apart pass the default interval.
      bool soon = g->clicks > 0 && e->time >= g->lastTime && e->time - g->lastTime <= g->interval;
      // Counts 1, 2, 3 and then 1 again, as 3 % 3 + 1 is 1.
      g->clicks = (soon && near) ? (g->clicks % 3) + 1 : 1;
      g->lastTime = e->time;
      g->pressPos = e->pos;
      g->anchorRow = t.scr->rows[row].id;
      g->anchorX = x;
      g->pressed = true;
      g->dragged = false;
      g->autoscroll = 0;
      if (g->clicks == 1) return GHOSTTY_NO_VALUE;  // a single click selects nothing yet
      return Extend(*g, t, row, x, false, out) ? GHOSTTY_SUCCESS : GHOSTTY_NO_VALUE;
    }
    case GHOSTTY_SELECTION_GESTURE_DRAG: {
      if (!g->pressed) return GHOSTTY_NO_VALUE;
      double dx = e->pos.x - g->pressPos.x, dy = e->pos.y - g->pressPos.y;
      // The threshold filters jitter on single clicks only; once passed, moving back near the
      // press still selects.
      if (!g->dragged && std::sqrt(dx * dx + dy * dy) < g->distance && g->clicks == 1) return GHOSTTY_NO_VALUE;
      g->dragged = true;
      // Set before the cell is resolved, so a pointer outside the grid with no cell still starts
      // autoscroll.
      g->autoscroll = e->pos.y < 0 ? 1 : e->pos.y >= e->geometry.screen_height ? 2 : 0;
      size_t row;
      uint16_t x;
      if (!refRow(row, x)) return GHOSTTY_NO_VALUE;
      return Extend(*g, t, row, x, e->modifier, out) ? GHOSTTY_SUCCESS : GHOSTTY_NO_VALUE;
    }
    case GHOSTTY_SELECTION_GESTURE_TICK: {
      if (!g->pressed || !g->dragged) return GHOSTTY_NO_VALUE;
      g->autoscroll = e->pos.y < 0 ? 1 : e->pos.y >= e->geometry.screen_height ? 2 : 0;
      // A tick uses the viewport cell, not the row reference: after scrolling, the same cell lies
      // over a different row, which is how the selection grows under a still pointer.
      size_t row = t.ViewportTop() + std::min<size_t>(e->cell.y, static_cast<size_t>(t.rowsN - 1));
      uint16_t x = std::min<uint16_t>(e->cell.x, static_cast<uint16_t>(t.cols - 1));
      return Extend(*g, t, row, x, e->modifier, out) ? GHOSTTY_SUCCESS : GHOSTTY_NO_VALUE;
    }
    // Click count, time and position stay, so the next press can become a double or triple click.
    // The dragged flag also stays readable until then.
    case GHOSTTY_SELECTION_GESTURE_RELEASE:
      g->pressed = false;
      g->autoscroll = 0;
      return GHOSTTY_NO_VALUE;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

}  // extern "C"
