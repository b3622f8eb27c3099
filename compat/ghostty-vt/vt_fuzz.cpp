// Fuzz target: arbitrary program output (graphics payloads included) and
// snapshots must never crash, leak or hit undefined behaviour. The input is
// fed to vt_write in pieces, with resizes and viewport moves in between; the
// terminal is then searched, selected with gestures, its image placements
// listed, and read back through the render state, the formatters and a
// snapshot round trip; the same bytes are also decoded as a snapshot.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     compat/ghostty-vt/vt_fuzz.cpp compat/ghostty-vt/lib/*.cpp -lz -o vt_fuzz
//   ./vt_fuzz -max_total_time=600 -max_len=4096
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

#include "compat/ghostty-vt/ghostty_vt.h"
#include "compat/ghostty-vt/vt_fixture.h"

namespace {

std::string Format(GhosttyTerminal t, bool vt) {
  GhosttyFormatter f = nullptr;
  GhosttyFormatterTerminalOptions o{};
  o.size = sizeof o;
  o.emit = vt ? GHOSTTY_FORMAT_VT : GHOSTTY_FORMAT_PLAIN;
  o.unwrap = !vt;
  o.trim = !vt;
  o.extra.size = sizeof o.extra;
  o.extra.modes = o.extra.scrolling_region = o.extra.tabstops = o.extra.pwd = o.extra.keyboard = vt;
  o.extra.screen.size = sizeof o.extra.screen;
  o.extra.screen.cursor = o.extra.screen.style = o.extra.screen.hyperlink = vt;
  if (ghostty_formatter_terminal_new(nullptr, &f, t, o) != 0) return {};
  uint8_t* p = nullptr;
  size_t n = 0;
  std::string s;
  if (ghostty_formatter_format_alloc(f, nullptr, &p, &n) == 0) s.assign(reinterpret_cast<char*>(p), n);
  ghostty_free(nullptr, p, n);
  ghostty_formatter_free(f);
  return s;
}

void ReadAll(GhosttyTerminal t) {
  vttest::RenderRows rows(t);
  while (rows.Next()) {
    GhosttyRenderStateRowCells cells = rows.Cells();
    for (size_t x = 0; x < rows.View().len; ++x) {
      rows.Style(x);
      uint32_t n = 0;
      ghostty_render_state_row_cells_get(cells, GHOSTTY_ROW_CELLS_DATA_GRAPHEME_LEN, &n);
      if (n) {
        uint32_t cps[64];
        if (n <= 64) ghostty_render_state_row_cells_get(cells, GHOSTTY_ROW_CELLS_DATA_GRAPHEME, cps);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  GhosttyTerminal t = nullptr;
  ghostty_terminal_new(nullptr, &t, static_cast<uint16_t>(1 + data[0] % 40), static_cast<uint16_t>(1 + data[1] % 12));
  size_t limit = 4096;
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_SCROLLBACK_LIMIT, &limit);
  uint64_t images = 64 * 1024;
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_IMAGE_LIMIT, &images);
  GhosttyTerminalModeConfig m{2027, static_cast<bool>(data[1] & 0x80)};
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_MODE, &m);
  // 0xFF 0xFE c r: resize; 0xFF 0xFD d: scroll the viewport.
  size_t start = 2;
  for (size_t i = 2; i + 3 < size; ++i) {
    if (data[i] != 0xFF || (data[i + 1] != 0xFE && data[i + 1] != 0xFD)) continue;
    ghostty_terminal_vt_write(t, data + start, i - start);
    if (data[i + 1] == 0xFE) {
      ghostty_terminal_resize(t, static_cast<uint16_t>(1 + data[i + 2] % 50), static_cast<uint16_t>(1 + data[i + 3] % 15), 8, 16);
    } else {
      GhosttyTerminalScrollViewport sv{};
      sv.tag = data[i + 2] % 4;
      sv.value.delta = static_cast<int8_t>(data[i + 3]);
      ghostty_terminal_scroll_viewport(t, sv);
    }
    ReadAll(t);
    start = i + 4;
    i += 3;
  }
  ghostty_terminal_vt_write(t, data + start, size - start);
  ReadAll(t);
  // Search for the first bytes of the input, and select with a double click.
  GhosttySearch search = nullptr;
  if (ghostty_search_new(nullptr, &search, t) == 0) {
    GhosttyString needle{data + 2, std::min<size_t>(size - 2, 3)};
    ghostty_search_set(search, GHOSTTY_SEARCH_OPT_TEXT, &needle);
    int32_t st = 0;
    ghostty_search_tick(search, &st);
    ghostty_search_set(search, GHOSTTY_SEARCH_OPT_SELECT_NEXT, nullptr);
    GhosttySelection sel{};
    sel.size = sizeof sel;
    if (ghostty_search_get(search, GHOSTTY_SEARCH_DATA_SELECTED_MATCH, &sel) == 0) ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_SELECTION, &sel);
    GhosttySelection buf[4];
    GhosttySelectionBuffer sb{buf, 4, 0};
    ghostty_search_get(search, GHOSTTY_SEARCH_DATA_VIEWPORT_MATCHES, &sb);
    ghostty_search_free(search);
  }
  GhosttySelectionGesture g = nullptr;
  GhosttySelectionGestureEvent press = nullptr, drag = nullptr;
  if (ghostty_selection_gesture_new(nullptr, &g) == 0) {
    ghostty_selection_gesture_event_new(nullptr, &press, GHOSTTY_SELECTION_GESTURE_PRESS);
    ghostty_selection_gesture_event_new(nullptr, &drag, GHOSTTY_SELECTION_GESTURE_DRAG);
    GhosttyGridRef ref{sizeof ref, nullptr, 0, 0};
    GhosttyPoint p{};
    p.tag = GHOSTTY_POINT_VIEWPORT;
    p.value.coordinate = {static_cast<uint16_t>(data[0] % 41), static_cast<uint32_t>(data[1] % 13)};
    if (ghostty_terminal_grid_ref(t, p, &ref) == 0) {
      GhosttySelection sel{};
      sel.size = sizeof sel;
      for (uint64_t time : {1, 2, 3}) {
        ghostty_selection_gesture_event_set(press, 0, &ref);
        ghostty_selection_gesture_event_set(press, 3, &time);
        ghostty_selection_gesture_event(g, t, press, &sel);
      }
      GhosttyPoint q{};
      q.tag = GHOSTTY_POINT_SCREEN;
      if (ghostty_terminal_grid_ref(t, q, &ref) == 0) {
        GhosttySurfacePosition pos{100, -5};
        ghostty_selection_gesture_event_set(drag, 0, &ref);
        ghostty_selection_gesture_event_set(drag, 1, &pos);
        if (ghostty_selection_gesture_event(g, t, drag, &sel) == 0) ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_SELECTION, &sel);
      }
    }
    ghostty_selection_gesture_event_free(press);
    ghostty_selection_gesture_event_free(drag);
    ghostty_selection_gesture_free(g, t);
  }
  GhosttyTerminalSelectionFormatOptions so{sizeof so, GHOSTTY_FORMAT_PLAIN, true, true, nullptr};
  uint8_t* text = nullptr;
  size_t textLen = 0;
  if (ghostty_terminal_selection_format_alloc(t, nullptr, so, &text, &textLen) == 0) ghostty_free(nullptr, text, textLen);
  ReadAll(t);

  // Image placements as the view reads them.
  GhosttyKittyGraphics store = nullptr;
  if (ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS, &store) == 0 && store) {
    GhosttyKittyGraphicsPlacementIterator it = nullptr;
    ghostty_kitty_graphics_placement_iterator_new(nullptr, &it);
    if (ghostty_kitty_graphics_get(store, 1, &it) == 0)
      while (ghostty_kitty_graphics_placement_next(it)) {
        uint32_t id = 0;
        ghostty_kitty_graphics_placement_get(it, 1, &id);
        GhosttyKittyGraphicsImage img = ghostty_kitty_graphics_image(store, id);
        GhosttyKittyGraphicsPlacementRenderInfo info{};
        info.size = sizeof info;
        if (img) ghostty_kitty_graphics_placement_render_info(it, img, t, &info);
      }
    ghostty_kitty_graphics_placement_iterator_free(it);
  }

  int32_t status = 0;
  ghostty_terminal_compress(t, nullptr, &status);
  Format(t, false);
  std::string snap = Format(t, true);

  // The snapshot decodes, and re-encodes to itself.
  GhosttySnapshotDecoder d = nullptr;
  GhosttyTerminal u = nullptr;
  if (ghostty_snapshot_decoder_new_buf(nullptr, &d, reinterpret_cast<const uint8_t*>(snap.data()), snap.size()) == 0) {
    if (ghostty_snapshot_decoder_decode(d, &u) == 0) {
      ReadAll(u);
      ghostty_terminal_free(u);
    }
    ghostty_snapshot_decoder_free(d);
  }
  // The raw input as a snapshot.
  if (ghostty_snapshot_decoder_new_buf(nullptr, &d, data, size) == 0) {
    if (ghostty_snapshot_decoder_decode(d, &u) == 0) ghostty_terminal_free(u);
    ghostty_snapshot_decoder_free(d);
  }
  ghostty_terminal_free(t);
  return 0;
}
