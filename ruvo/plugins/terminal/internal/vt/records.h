// The library's C records and codes as this package is compiled against
// them. They are declared here, not taken from the library's own header, so
// that the layout check at load time compares two independent descriptions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruvo::plugins::terminal::vt::c {

using Result = int32_t;
using Handle = void*;

// Three bytes with alignment 1, so it can start at any offset; RenderStateColors relies on this to
// pack colours without gaps.
struct ColorRgb {
  uint8_t r, g, b;
};

struct StyleColor {
  int32_t tag;
  // The alignment moves the value to offset 8 and the record to 16 bytes. With tag 1 the reader
  // takes value[0] as a palette index; with tag 2 it takes the first three bytes as red, green and
  // blue.
  alignas(8) uint8_t value[8];
};

// Three 16-byte colours follow size and end at 56, the eight flags fill up to 64, and underline
// starts there. Padding brings the end from 68 to 72.
struct Style {
  size_t size;
  StyleColor fg_color, bg_color, underline_color;
  bool bold, italic, faint, blink, inverse, invisible, strikethrough, overline;
  int32_t underline;
};

// The coordinates sit at 10 and 12 and the four flags at 14 to 17, so visual_style is padded to
// 20.
struct RenderStateCursor {
  size_t size;
  bool viewport_has_value;
  uint16_t viewport_x, viewport_y;
  bool wide_tail, visible, blinking, password_input;
  int32_t visual_style;
};

// The three colours end at 17, where the flag goes, and the palette starts at 18. Its 768 bytes
// end at 786, rounded up to 792.
struct RenderStateColors {
  size_t size;
  ColorRgb background, foreground, cursor;
  bool cursor_has_value;
  ColorRgb palette[256];
};

struct RenderStateRowSelection {
  size_t size;
  uint16_t start_x, end_x;
};

// A view of packed cell words that the library owns; RowCells decodes them at once and keeps no
// pointer.
struct CellsView {
  const uint64_t* ptr;
  size_t len;
};

struct String {
  const uint8_t* ptr;
  size_t len;
};

struct TerminalScrollbar {
  uint64_t total, offset, len;
};

struct TerminalScrollViewport {
  int32_t tag;
  uint64_t value[2];
};

struct TerminalModeConfig {
  uint16_t mode;
  bool value;
};

// Names a cell by a library node plus a position in it, so it means nothing without a library call
// to resolve it.
struct GridRef {
  size_t size;
  void* node;
  uint16_t x, y;
};

struct PointCoordinate {
  uint16_t x;
  uint32_t y;
};

// The tag picks the coordinate space. A PointCoordinate is 8 bytes and is copied to the start of
// value, filling only the first word.
struct Point {
  int32_t tag;
  uint64_t value[2];
};

struct Selection {
  size_t size;
  GridRef start, end;
  bool rectangle;
};

struct TerminalSelectionFormatOptions {
  size_t size;
  int32_t emit;
  bool unwrap, trim;
  const Selection* selection;
};
static_assert(sizeof(TerminalSelectionFormatOptions) == 24);

struct FormatterScreenExtra {
  size_t size;
  bool cursor, style, hyperlink, protection, kitty_keyboard, charsets;
};

// The nested screen record has a size of its own, so both sizes must be set before the options are
// passed on.
struct FormatterTerminalExtra {
  size_t size;
  bool palette, modes, scrolling_region, tabstops, pwd, keyboard;
  FormatterScreenExtra screen;
};

struct FormatterTerminalOptions {
  size_t size;
  int32_t emit;
  bool unwrap, trim;
  FormatterTerminalExtra extra;
  const Selection* selection;
};

struct SizeReportSize {
  uint16_t rows, columns;
  uint32_t cell_width, cell_height;
};

struct TerminalDesktopNotification {
  size_t size;
  String title, body;
};

struct TerminalProgressReport {
  size_t size;
  int32_t state;
  int8_t progress;
};

struct ClipboardContent {
  String mime, data;
};
struct ClipboardWriteReply {
  size_t size;
  int32_t result;
  bool remember;
};
// The reply function takes the request itself as its first argument, which gives it access to ctx.
struct ClipboardWrite {
  size_t size;
  int32_t location;
  const ClipboardContent* contents;
  size_t contents_len;
  String name;
  bool granted;
  void* ctx;
  void (*reply)(const ClipboardWrite*, const ClipboardWriteReply*);
};
struct ClipboardReadReply {
  size_t size;
  int32_t result;
  const ClipboardContent* contents;
  size_t contents_len;
  const String* available;
  size_t available_len;
  bool remember;
};
struct ClipboardRead {
  size_t size;
  int32_t location;
  const String* mimes;
  size_t mimes_len;
  bool list;
  String name;
  bool granted, can_remember;
  void* ctx;
  void (*reply)(const ClipboardRead*, const ClipboardReadReply*);
};
// Pins the reply pointer's slot: name ends at 48, granted is padded to 56 for ctx, and reply
// follows at 64.
static_assert(sizeof(ClipboardWrite) == 72 && offsetof(ClipboardWrite, reply) == 64);
static_assert(sizeof(ClipboardRead) == 80 && offsetof(ClipboardRead, can_remember) == 57);
static_assert(sizeof(ClipboardReadReply) == 56 && sizeof(ClipboardWriteReply) == 16);

struct RenderStateRowId {
  uint64_t bits[2];
};

// These figures assume 8-byte pointers and size_t. A changed field stops the build here, where
// otherwise the library and this code would read different offsets.
static_assert(sizeof(Style) == 72 && offsetof(Style, underline) == 64);
static_assert(sizeof(RenderStateCursor) == 24 && offsetof(RenderStateCursor, visual_style) == 20);
static_assert(sizeof(RenderStateColors) == 792 && offsetof(RenderStateColors, palette) == 18);
static_assert(sizeof(RenderStateRowSelection) == 16 && sizeof(CellsView) == 16 && sizeof(String) == 16);
static_assert(sizeof(TerminalScrollViewport) == 24 && sizeof(TerminalModeConfig) == 4);
static_assert(sizeof(GridRef) == 24 && offsetof(GridRef, y) == 18);
static_assert(sizeof(Point) == 24 && sizeof(PointCoordinate) == 8 && sizeof(Selection) == 64);
static_assert(offsetof(Selection, rectangle) == 56);
static_assert(sizeof(FormatterTerminalOptions) == 56 && offsetof(FormatterTerminalOptions, selection) == 48);
static_assert(sizeof(FormatterTerminalExtra) == 32 && sizeof(FormatterScreenExtra) == 16);
static_assert(sizeof(SizeReportSize) == 12 && sizeof(TerminalDesktopNotification) == 40);
static_assert(sizeof(TerminalProgressReport) == 16 && offsetof(TerminalProgressReport, progress) == 12);

}  // namespace ruvo::plugins::terminal::vt::c
static_assert(sizeof(ruvo::plugins::terminal::vt::c::StyleColor) == 16);
