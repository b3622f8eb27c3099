// ghostty_type_json: the exported records' sizes and field offsets, the
// enumeration values and the packed cell's bit fields, from the compiler.
#include <cstddef>
#include <string>

#include "format.h"

namespace {

// Append-only JSON writer in which a single flag serves every nesting level, so no stack is kept.
// Opening an object sets the flag because the new object is empty, and closing one clears it
// because the parent then holds at least that one member. Open("a"), Num("x", 1), Close(),
// Num("y", 2) appends "a":{"x":1},"y":2.
struct Json {
  std::string s;
  // True while the innermost open object has no member yet, so the next key goes out without a
  // comma.
  bool first = true;
  // Puts the comma in front of a member instead of behind it, so Close never has a trailing comma
  // to take back. The name is copied without escaping and must hold no quote, backslash or control
  // character.
  void Key(const char* k) {
    if (!first) s += ",";
    first = false;
    s += "\"";
    s += k;
    s += "\":";
  }
  // Starts a nested object as a member of the current one; whatever is written next lands inside
  // it until the matching Close.
  void Open(const char* k) {
    Key(k);
    s += "{";
    // Has to come after Key, which leaves the flag false; in the other order the new object's
    // first member would begin with a comma, as in {,"x":1.
    first = true;
  }
  // Keeps no depth count, so the caller must pair each Open with exactly one Close or the braces
  // of the whole document no longer match.
  void Close() {
    s += "}";
    // Needed for empty objects too: after "a":{} the flag would still be true from Open, and the
    // next sibling would follow without its comma.
    first = false;
  }
  // Sizes, bit positions and enumeration values all come through here, converted to long long by
  // the call and written as unquoted decimal.
  void Num(const char* k, long long v) {
    Key(k);
    s += std::to_string(v);
  }
  // Neither the key nor the text is escaped, which holds for the plain words passed here,
  // "struct", "enum" and "packed". Text from elsewhere would need escaping first.
  void Str(const char* k, const char* v) {
    Key(k);
    s += "\"";
    s += v;
    s += "\"";
  }
};

// Emits "T":{"kind":"struct","size":N,"fields":{"f":{"offset":O}}} with the fields in the order
// they are listed. It writes to whatever variable named j is in scope, and it expands to several
// statements with their own semicolons, so it cannot be the unbraced body of an if. The size is
// sizeof, so it includes tail padding and can exceed the end of the last field.
#define RECORD(T, ...)                \
  j.Open(#T);                         \
  j.Str("kind", "struct");            \
  j.Num("size", sizeof(T));           \
  j.Open("fields");                   \
  for (auto [n, o] : std::initializer_list<std::pair<const char*, size_t>>{__VA_ARGS__}) { j.Open(n); j.Num("offset", static_cast<long long>(o)); j.Close(); } \
  j.Close();                          \
  j.Close();
// Name and offset come from the same token, so a field that is renamed or removed in the struct
// stops the build here instead of leaving an old entry in the output. The offset is a compile-time
// constant that already accounts for alignment padding.
#define F(T, f) std::pair<const char*, size_t>{#f, offsetof(T, f)}

// Same outline as RECORD, but the entries under "values" are bare numbers, as in "NONE":0, with no
// object around each one. The size is that of the enumeration type itself, which tells a reader
// how many bytes such a value takes in memory.
#define ENUM(T, ...)                  \
  j.Open(#T);                         \
  j.Str("kind", "enum");              \
  j.Num("size", sizeof(T));           \
  j.Open("values");                   \
  for (auto [n, v] : std::initializer_list<std::pair<const char*, long long>>{__VA_ARGS__}) j.Num(n, v); \
  j.Close();                          \
  j.Close();
// Unlike F, this takes the name as a string, so name and value are not tied together. The value
// may be an enumerator, as in the GhosttyKey list, or a plain number; a plain number is reported
// as written, so it has to be kept in step with its enumeration by hand.
#define V(name, value) std::pair<const char*, long long>{name, value}

// Describes one bit field by its lowest bit, counted from the least significant end, and its
// length. A reader gets the value as (v >> lsb) & ((1 << width) - 1): with lsb 8 and width 8,
// 0x332211 yields 0x22.
void Bits(Json& j, const char* name, int lsb, int width) {
  j.Open(name);
  j.Num("lsb", lsb);
  j.Num("width", width);
  j.Close();
}

// Writes the document strictly front to back: pointer size, then the records, the enumerations and
// the packed cell, all inside "types". Nothing is patched afterwards, so a member's place in the
// output is the place of its statement here.
std::string Build() {
  using namespace ghostty;
  // RECORD and ENUM refer to this variable by name, so it has to stay j.
  Json j;
  // The outermost object has no key, so Open cannot write its brace. The flag is still true from
  // its initializer, which is why "abi" follows without a comma.
  j.s = "{";
  j.Open("abi");
  // Offsets and sizes of records that hold pointers apply to this width only, 8 on a 64-bit target
  // and 4 on a 32-bit one, so a reader can check it before using the rest.
  j.Num("pointer_size", sizeof(void*));
  j.Close();
  // Records, enumerations and the cell share this one object, so a type name may appear only once;
  // JSON readers commonly keep just one of two equal keys.
  j.Open("types");

  // A field appears in the output only if it is listed here. One added to a struct but not listed
  // still shows up in the struct's size and in the offsets of the fields behind it.
  RECORD(GhosttyColorRgb, F(GhosttyColorRgb, r), F(GhosttyColorRgb, g), F(GhosttyColorRgb, b))
  RECORD(GhosttyStyleColor, F(GhosttyStyleColor, tag), F(GhosttyStyleColor, value))
  RECORD(GhosttyStyle, F(GhosttyStyle, size), F(GhosttyStyle, fg_color), F(GhosttyStyle, bg_color), F(GhosttyStyle, underline_color),
         F(GhosttyStyle, bold), F(GhosttyStyle, italic), F(GhosttyStyle, faint), F(GhosttyStyle, blink), F(GhosttyStyle, inverse),
         F(GhosttyStyle, invisible), F(GhosttyStyle, strikethrough), F(GhosttyStyle, overline), F(GhosttyStyle, underline))
  RECORD(GhosttyRenderStateCursor, F(GhosttyRenderStateCursor, size), F(GhosttyRenderStateCursor, viewport_has_value),
         F(GhosttyRenderStateCursor, viewport_x), F(GhosttyRenderStateCursor, viewport_y), F(GhosttyRenderStateCursor, wide_tail),
         F(GhosttyRenderStateCursor, visible), F(GhosttyRenderStateCursor, blinking), F(GhosttyRenderStateCursor, password_input),
         F(GhosttyRenderStateCursor, visual_style))
  RECORD(GhosttyRenderStateColors, F(GhosttyRenderStateColors, size), F(GhosttyRenderStateColors, background),
         F(GhosttyRenderStateColors, foreground), F(GhosttyRenderStateColors, cursor), F(GhosttyRenderStateColors, cursor_has_value),
         F(GhosttyRenderStateColors, palette))
  RECORD(GhosttyRenderStateRowSelection, F(GhosttyRenderStateRowSelection, size), F(GhosttyRenderStateRowSelection, start_x),
         F(GhosttyRenderStateRowSelection, end_x))
  RECORD(GhosttyCellsView, F(GhosttyCellsView, ptr), F(GhosttyCellsView, len))
  RECORD(GhosttyString, F(GhosttyString, ptr), F(GhosttyString, len))
  RECORD(GhosttyTerminalScrollbar, F(GhosttyTerminalScrollbar, total), F(GhosttyTerminalScrollbar, offset), F(GhosttyTerminalScrollbar, len))
  RECORD(GhosttyTerminalScrollViewport, F(GhosttyTerminalScrollViewport, tag), F(GhosttyTerminalScrollViewport, value))
  RECORD(GhosttyTerminalModeConfig, F(GhosttyTerminalModeConfig, mode), F(GhosttyTerminalModeConfig, value))
  RECORD(GhosttyGridRef, F(GhosttyGridRef, size), F(GhosttyGridRef, node), F(GhosttyGridRef, x), F(GhosttyGridRef, y))
  RECORD(GhosttyPoint, F(GhosttyPoint, tag), F(GhosttyPoint, value))
  RECORD(GhosttyPointCoordinate, F(GhosttyPointCoordinate, x), F(GhosttyPointCoordinate, y))
  RECORD(GhosttySelection, F(GhosttySelection, size), F(GhosttySelection, start), F(GhosttySelection, end), F(GhosttySelection, rectangle))
  RECORD(GhosttySelectionBuffer, F(GhosttySelectionBuffer, ptr), F(GhosttySelectionBuffer, cap), F(GhosttySelectionBuffer, len))
  RECORD(GhosttyTerminalSelectionFormatOptions, F(GhosttyTerminalSelectionFormatOptions, size), F(GhosttyTerminalSelectionFormatOptions, emit),
         F(GhosttyTerminalSelectionFormatOptions, unwrap), F(GhosttyTerminalSelectionFormatOptions, trim),
         F(GhosttyTerminalSelectionFormatOptions, selection))
  RECORD(GhosttyMouseEncoderSize, F(GhosttyMouseEncoderSize, size), F(GhosttyMouseEncoderSize, screen_width),
         F(GhosttyMouseEncoderSize, screen_height), F(GhosttyMouseEncoderSize, cell_width), F(GhosttyMouseEncoderSize, cell_height),
         F(GhosttyMouseEncoderSize, padding_top), F(GhosttyMouseEncoderSize, padding_bottom), F(GhosttyMouseEncoderSize, padding_right),
         F(GhosttyMouseEncoderSize, padding_left))
  RECORD(GhosttyMousePosition, F(GhosttyMousePosition, x), F(GhosttyMousePosition, y))
  RECORD(GhosttyKittyGraphicsPlacementRenderInfo, F(GhosttyKittyGraphicsPlacementRenderInfo, size),
         F(GhosttyKittyGraphicsPlacementRenderInfo, pixel_width), F(GhosttyKittyGraphicsPlacementRenderInfo, pixel_height),
         F(GhosttyKittyGraphicsPlacementRenderInfo, grid_cols), F(GhosttyKittyGraphicsPlacementRenderInfo, grid_rows),
         F(GhosttyKittyGraphicsPlacementRenderInfo, viewport_col), F(GhosttyKittyGraphicsPlacementRenderInfo, viewport_row),
         F(GhosttyKittyGraphicsPlacementRenderInfo, viewport_visible), F(GhosttyKittyGraphicsPlacementRenderInfo, source_x),
         F(GhosttyKittyGraphicsPlacementRenderInfo, source_y), F(GhosttyKittyGraphicsPlacementRenderInfo, source_width),
         F(GhosttyKittyGraphicsPlacementRenderInfo, source_height))
  RECORD(GhosttySysImage, F(GhosttySysImage, width), F(GhosttySysImage, height), F(GhosttySysImage, data), F(GhosttySysImage, data_len))
  RECORD(GhosttySelectionGestureGeometry, F(GhosttySelectionGestureGeometry, columns), F(GhosttySelectionGestureGeometry, cell_width),
         F(GhosttySelectionGestureGeometry, padding_left), F(GhosttySelectionGestureGeometry, screen_height))
  RECORD(GhosttySurfacePosition, F(GhosttySurfacePosition, x), F(GhosttySurfacePosition, y))
  RECORD(GhosttySizeReportSize, F(GhosttySizeReportSize, rows), F(GhosttySizeReportSize, columns), F(GhosttySizeReportSize, cell_width),
         F(GhosttySizeReportSize, cell_height))
  RECORD(GhosttyClipboardWrite, F(GhosttyClipboardWrite, size), F(GhosttyClipboardWrite, location), F(GhosttyClipboardWrite, contents),
         F(GhosttyClipboardWrite, contents_len), F(GhosttyClipboardWrite, name), F(GhosttyClipboardWrite, granted),
         F(GhosttyClipboardWrite, ctx), F(GhosttyClipboardWrite, reply))
  RECORD(GhosttyClipboardContent, F(GhosttyClipboardContent, mime), F(GhosttyClipboardContent, data))
  RECORD(GhosttyClipboardWriteReply, F(GhosttyClipboardWriteReply, size), F(GhosttyClipboardWriteReply, result),
         F(GhosttyClipboardWriteReply, remember))
  RECORD(GhosttyClipboardRead, F(GhosttyClipboardRead, size), F(GhosttyClipboardRead, location), F(GhosttyClipboardRead, mimes),
         F(GhosttyClipboardRead, mimes_len), F(GhosttyClipboardRead, list), F(GhosttyClipboardRead, name), F(GhosttyClipboardRead, granted),
         F(GhosttyClipboardRead, can_remember), F(GhosttyClipboardRead, ctx), F(GhosttyClipboardRead, reply))
  RECORD(GhosttyClipboardReadReply, F(GhosttyClipboardReadReply, size), F(GhosttyClipboardReadReply, result),
         F(GhosttyClipboardReadReply, contents), F(GhosttyClipboardReadReply, contents_len), F(GhosttyClipboardReadReply, available),
         F(GhosttyClipboardReadReply, available_len), F(GhosttyClipboardReadReply, remember))
  RECORD(GhosttyPaste, F(GhosttyPaste, size), F(GhosttyPaste, location), F(GhosttyPaste, source), F(GhosttyPaste, mimes),
         F(GhosttyPaste, mimes_len), F(GhosttyPaste, reader), F(GhosttyPaste, allow_unsafe))
  RECORD(GhosttyMimeReader, F(GhosttyMimeReader, read), F(GhosttyMimeReader, userdata))
  RECORD(GhosttyTerminalDesktopNotification, F(GhosttyTerminalDesktopNotification, size), F(GhosttyTerminalDesktopNotification, title),
         F(GhosttyTerminalDesktopNotification, body))
  RECORD(GhosttyTerminalProgressReport, F(GhosttyTerminalProgressReport, size), F(GhosttyTerminalProgressReport, state),
         F(GhosttyTerminalProgressReport, progress))
  RECORD(GhosttyDeviceAttributes, F(GhosttyDeviceAttributes, primary), F(GhosttyDeviceAttributes, secondary),
         F(GhosttyDeviceAttributes, tertiary))
  RECORD(GhosttyRenderStateRowId, F(GhosttyRenderStateRowId, bits))
  RECORD(GhosttyFormatterTerminalOptions, F(GhosttyFormatterTerminalOptions, size), F(GhosttyFormatterTerminalOptions, emit),
         F(GhosttyFormatterTerminalOptions, unwrap), F(GhosttyFormatterTerminalOptions, trim), F(GhosttyFormatterTerminalOptions, extra),
         F(GhosttyFormatterTerminalOptions, selection))
  RECORD(GhosttyFormatterTerminalExtra, F(GhosttyFormatterTerminalExtra, size), F(GhosttyFormatterTerminalExtra, palette),
         F(GhosttyFormatterTerminalExtra, modes), F(GhosttyFormatterTerminalExtra, scrolling_region),
         F(GhosttyFormatterTerminalExtra, tabstops), F(GhosttyFormatterTerminalExtra, pwd), F(GhosttyFormatterTerminalExtra, keyboard),
         F(GhosttyFormatterTerminalExtra, screen))
  RECORD(GhosttyFormatterScreenExtra, F(GhosttyFormatterScreenExtra, size), F(GhosttyFormatterScreenExtra, cursor),
         F(GhosttyFormatterScreenExtra, style), F(GhosttyFormatterScreenExtra, hyperlink), F(GhosttyFormatterScreenExtra, protection),
         F(GhosttyFormatterScreenExtra, kitty_keyboard), F(GhosttyFormatterScreenExtra, charsets))

  ENUM(GhosttyKey, V("UNIDENTIFIED", GHOSTTY_KEY_UNIDENTIFIED), V("A", GHOSTTY_KEY_A), V("Z", GHOSTTY_KEY_Z),
       V("ENTER", GHOSTTY_KEY_ENTER), V("SPACE", GHOSTTY_KEY_SPACE), V("TAB", GHOSTTY_KEY_TAB), V("BACKSPACE", GHOSTTY_KEY_BACKSPACE),
       V("ARROW_DOWN", GHOSTTY_KEY_ARROW_DOWN), V("ARROW_LEFT", GHOSTTY_KEY_ARROW_LEFT), V("ARROW_RIGHT", GHOSTTY_KEY_ARROW_RIGHT),
       V("ARROW_UP", GHOSTTY_KEY_ARROW_UP), V("ESCAPE", GHOSTTY_KEY_ESCAPE), V("F1", GHOSTTY_KEY_F1), V("F12", GHOSTTY_KEY_F12))
  ENUM(GhosttyKeyAction, V("RELEASE", 0), V("PRESS", 1), V("REPEAT", 2))
  ENUM(GhosttyMouseAction, V("PRESS", 0), V("RELEASE", 1), V("MOTION", 2))
  ENUM(GhosttyMouseButton, V("UNKNOWN", 0), V("LEFT", 1), V("RIGHT", 2), V("MIDDLE", 3), V("FOUR", 4), V("FIVE", 5))
  ENUM(GhosttyRenderStateCursorVisualStyle, V("BAR", 0), V("BLOCK", 1), V("UNDERLINE", 2), V("BLOCK_HOLLOW", 3))
  ENUM(GhosttyRenderStateDirty, V("FALSE", 0), V("PARTIAL", 1), V("FULL", 2))
  ENUM(GhosttyTerminalData, V("COLS", 1), V("ROWS", 2), V("CURSOR_X", 3), V("CURSOR_Y", 4), V("ACTIVE_SCREEN", 6),
       V("KITTY_KEYBOARD_FLAGS", 8), V("SCROLLBAR", 9), V("MOUSE_TRACKING", 11), V("TITLE", 12), V("PWD", 13),
       V("SCROLLBACK_ROWS", 15), V("COLOR_FOREGROUND", 18), V("COLOR_BACKGROUND", 19), V("COLOR_CURSOR", 20),
       V("COLOR_PALETTE", 21), V("COLOR_FOREGROUND_DEFAULT", 22), V("COLOR_BACKGROUND_DEFAULT", 23),
       V("COLOR_CURSOR_DEFAULT", 24), V("COLOR_PALETTE_DEFAULT", 25), V("KITTY_GRAPHICS", 30), V("SELECTION", 31),
       V("VIEWPORT_AT_BOTTOM", 32), V("MODE", 37), V("MOUSE_SHAPE", 41))
  ENUM(GhosttyRowData, V("WRAP", GHOSTTY_ROW_DATA_WRAP), V("SEMANTIC_PROMPT", GHOSTTY_ROW_DATA_SEMANTIC_PROMPT))
  ENUM(GhosttyRowSemanticPrompt, V("NONE", 0), V("PROMPT", 1), V("PROMPT_CONTINUATION", 2), V("INPUT", 3), V("OUTPUT", 4))
  ENUM(GhosttyRenderStateRowData, V("DIRTY", 1), V("RAW", 2), V("CELLS", 3), V("SELECTION", 4), V("CELLS_VIEW", 5), V("ID", 7))
  ENUM(GhosttyKittyGraphicsPlacementData, V("IMAGE_ID", 1), V("PLACEMENT_ID", 2), V("VIRTUAL", 3), V("X_OFFSET", 4),
       V("Y_OFFSET", 5), V("Z", 12))
  ENUM(GhosttyKittyGraphicsImageData, V("GENERATION", 9))
  ENUM(GhosttyKittyImageFormat, V("RGB", 0), V("RGBA", 1), V("PNG", 2), V("GRAY_ALPHA", 3), V("GRAY", 4))
  ENUM(GhosttySysOption, V("USERDATA", 0), V("DECODE_PNG", 1))
  ENUM(GhosttyCellWide, V("NARROW", 0), V("WIDE", 1), V("SPACER_TAIL", 2), V("SPACER_HEAD", 3))
  ENUM(GhosttyStyleColorTag, V("NONE", 0), V("PALETTE", 1), V("RGB", 2))
  ENUM(GhosttySgrUnderline, V("NONE", 0), V("SINGLE", 1), V("DOUBLE", 2), V("CURLY", 3), V("DOTTED", 4), V("DASHED", 5))
  ENUM(GhosttyTerminalScrollViewportTag, V("TOP", 0), V("BOTTOM", 1), V("DELTA", 2), V("ROW", 3))
  ENUM(GhosttyPointTag, V("ACTIVE", 0), V("VIEWPORT", 1), V("SCREEN", 2), V("HISTORY", 3))
  ENUM(GhosttyClipboardWriteResult, V("OK", 0), V("FAILED", 1), V("UNSUPPORTED", 2))
  ENUM(GhosttySelectionGestureEventType, V("PRESS", 0), V("RELEASE", 1), V("DRAG", 2), V("TICK", 3))
  ENUM(GhosttySearchStatus, V("RUNNING", 0), V("NEED_INPUT", 1), V("COMPLETE", 2))
  ENUM(GhosttySearchOption, V("TEXT", 0), V("SELECT_NEXT", 1), V("SELECT_PREV", 2), V("SCROLL", 3))
  ENUM(GhosttySearchData, V("STATUS", 0), V("TOTAL", 2), V("SELECTED_INDEX", 3), V("SELECTED_MATCH", 4), V("VIEWPORT_MATCHES", 6))
  ENUM(GhosttySearchScroll, V("AUTO", 0), V("NONE", 1))

  // The packed cell.
  j.Open("GhosttyCell");
  // A third kind beside "struct" and "enum": members are found by shifting and masking, so the
  // entry has "bits" where the others have "fields" or "values".
  j.Str("kind", "packed");
  j.Num("size", sizeof(GhosttyCell));
  j.Open("bits");
  // The cell's own positions come from the kCell constants instead of literals, so a change to
  // those constants reaches this output by recompiling.
  Bits(j, "content_tag", kCellTagLsb, kCellTagWidth);
  // Opened by hand because Bits closes its object at once, while this one needs a third member,
  // "arms", after lsb and width.
  j.Open("content");
  j.Num("lsb", kCellContentLsb);
  j.Num("width", kCellContentWidth);
  // Alternative layouts of the same content bits, which is why the ranges of the arms overlap.
  // Their positions are literals that start from 0 in each arm, whatever kCellContentLsb is.
  j.Open("arms");
  j.Open("CODEPOINT");
  j.Open("bits");
  // The highest Unicode code point, 0x10FFFF, needs 21 bits; 20 bits end at 0xFFFFF.
  Bits(j, "codepoint", 0, 21);
  j.Close();
  j.Close();
  j.Open("BG_COLOR_PALETTE");
  j.Open("bits");
  // Eight bits cover the indices 0 to 255.
  Bits(j, "index", 0, 8);
  j.Close();
  j.Close();
  j.Open("BG_COLOR_RGB");
  j.Open("bits");
  // Red is the lowest byte, so r 0x11, g 0x22 and b 0x33 are stored as 0x332211.
  Bits(j, "r", 0, 8);
  Bits(j, "g", 8, 8);
  Bits(j, "b", 16, 8);
  j.Close();
  j.Close();
  j.Close();  // arms
  j.Close();  // content
  // With "content" closed, this is again a direct member of the cell's "bits", next to
  // "content_tag".
  Bits(j, "style_id", kCellStyleLsb, kCellStyleWidth);
  // libvterm_peer_test.cpp reads the width with its own literal shift of 42 and mask of 3, so a
  // move of this field has to be repeated there.
  Bits(j, "wide", kCellWideLsb, kCellWideWidth);
  Bits(j, "hyperlink", kCellLinkLsb, kCellLinkWidth);
  j.Close();  // bits
  j.Close();  // GhosttyCell

  j.Close();  // types
  // Pairs with the brace written by hand at the start of the function.
  j.s += "}";
  return j.s;
}

}  // namespace

// Builds the text on the first call and returns the same pointer on later ones. The string belongs
// to the library: the caller must not free it, and it stays valid until static objects are
// destroyed at exit.
extern "C" const char* ghostty_type_json(void) {
  // Initialization of a function-local static runs once even when several threads make the first
  // call together, and the string is const afterwards, so the pointer from c_str stays put.
  static const std::string json = Build();
  return json.c_str();
}
