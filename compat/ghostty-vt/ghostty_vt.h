// C interface of libghostty-vt: terminal emulation behind a stable C ABI.
// Every record whose first field is `size` is versioned by it: callers set
// it to sizeof the record they were compiled with.
#ifndef NADRO_COMPAT_GHOSTTY_VT_H
#define NADRO_COMPAT_GHOSTTY_VT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exports a function from the shared library even when the build hides symbols by default. A
// declaration without it may link inside the library and still be invisible to dlsym.
#define GHOSTTY_API __attribute__((visibility("default")))

// A fixed-width integer rather than an enum type, because the size of a C enum is up to the
// compiler and callers bound by symbol name have no header to check it against.
typedef int32_t GhosttyResult;
// Zero is success and failures are negative, so callers may test for != 0. Not every nonzero code
// is a fault: a query can simply have nothing to hand out, as when a single click yields no
// selection.
enum {
  GHOSTTY_SUCCESS = 0,
  GHOSTTY_OUT_OF_MEMORY = -1,
  GHOSTTY_INVALID_VALUE = -2,
  GHOSTTY_OUT_OF_SPACE = -3,
  GHOSTTY_NO_VALUE = -4,
  GHOSTTY_IO_ERROR = -5,
  GHOSTTY_LIMIT_EXCEEDED = -6,
  GHOSTTY_REJECTED = -7,
};

typedef struct GhosttyAllocator GhosttyAllocator;  // always null: default allocator
// The handles are pointers to structs that are declared but not defined here, so callers can pass
// them around but not look inside. Each has its own struct type, which lets the compiler reject a
// key encoder passed where a mouse encoder is expected. Constructors write the handle through an
// out parameter and return a result code.
typedef struct GhosttyTerminalImpl* GhosttyTerminal;
typedef struct GhosttyRenderStateImpl* GhosttyRenderState;
typedef struct GhosttyRowIteratorImpl* GhosttyRenderStateRowIterator;
typedef struct GhosttyRowCellsImpl* GhosttyRenderStateRowCells;
typedef struct GhosttyFormatterImpl* GhosttyFormatter;
typedef struct GhosttyKeyEncoderImpl* GhosttyKeyEncoder;
typedef struct GhosttyKeyEventImpl* GhosttyKeyEvent;
typedef struct GhosttyMouseEncoderImpl* GhosttyMouseEncoder;
typedef struct GhosttyMouseEventImpl* GhosttyMouseEvent;
typedef struct GhosttySnapshotDecoderImpl* GhosttySnapshotDecoder;
typedef struct GhosttySearchImpl* GhosttySearch;
typedef struct GhosttySelectionGestureImpl* GhosttySelectionGesture;
typedef struct GhosttySelectionGestureEventImpl* GhosttySelectionGestureEvent;
// The store and its images have no free function in this interface: the store comes from a
// terminal and an image from the store. Callers must not release them, nor count on them after the
// terminal is gone.
typedef struct GhosttyKittyGraphicsImpl* GhosttyKittyGraphics;
typedef struct GhosttyKittyGraphicsImageImpl* GhosttyKittyGraphicsImage;
typedef struct GhosttyKittyPlacementIteratorImpl* GhosttyKittyGraphicsPlacementIterator;
typedef uint64_t GhosttyCell;  // packed, see ghostty_type_json "GhosttyCell"
typedef uint64_t GhosttyRow;   // packed row flags, read with ghostty_row_get

typedef struct { uint8_t r, g, b; } GhosttyColorRgb;

typedef enum { GHOSTTY_STYLE_COLOR_NONE = 0, GHOSTTY_STYLE_COLOR_PALETTE = 1, GHOSTTY_STYLE_COLOR_RGB = 2 } GhosttyStyleColorTag;
// The tag decides which member of value may be read: palette for 1, rgb for 2, neither for 0.
// Palette entry 9 is tag 1 with value.palette 9. The _pad member fixes the union at 8 bytes, so
// value starts at offset 8 and the record takes 16 bytes.
typedef struct {
  int32_t tag;
  union { uint8_t palette; GhosttyColorRgb rgb; uint64_t _pad; } value;
} GhosttyStyleColor;

typedef enum {
  GHOSTTY_SGR_UNDERLINE_NONE = 0, GHOSTTY_SGR_UNDERLINE_SINGLE = 1, GHOSTTY_SGR_UNDERLINE_DOUBLE = 2,
  GHOSTTY_SGR_UNDERLINE_CURLY = 3, GHOSTTY_SGR_UNDERLINE_DOTTED = 4, GHOSTTY_SGR_UNDERLINE_DASHED = 5,
} GhosttySgrUnderline;

// underline is a number and not one more flag, since it picks one of the six GhosttySgrUnderline
// shapes. The three colours are independent, so an underline can have another colour than its
// text.
typedef struct {
  size_t size;
  GhosttyStyleColor fg_color, bg_color, underline_color;
  bool bold, italic, faint, blink, inverse, invisible, strikethrough, overline;
  int32_t underline;
} GhosttyStyle;

// A double-width character takes two columns: the WIDE cell holds it and the SPACER_TAIL after it
// is only a placeholder. SPACER_HEAD fills the last column of a row when such a character did not
// fit there and moved to the next row. Code that walks cells must not draw or copy the spacers as
// characters.
typedef enum { GHOSTTY_CELL_WIDE_NARROW = 0, GHOSTTY_CELL_WIDE_WIDE = 1, GHOSTTY_CELL_WIDE_SPACER_TAIL = 2, GHOSTTY_CELL_WIDE_SPACER_HEAD = 3 } GhosttyCellWide;
// Tells how to read the packed cell. The two BG_COLOR kinds hold a background colour in place of a
// code point, so reading text from them would turn colour bits into a character.
typedef enum {
  GHOSTTY_CELL_CONTENT_CODEPOINT = 0, GHOSTTY_CELL_CONTENT_CODEPOINT_GRAPHEME = 1,
  GHOSTTY_CELL_CONTENT_BG_COLOR_PALETTE = 2, GHOSTTY_CELL_CONTENT_BG_COLOR_RGB = 3,
} GhosttyCellContentTag;

typedef enum {
  GHOSTTY_CURSOR_VISUAL_BAR = 0, GHOSTTY_CURSOR_VISUAL_BLOCK = 1,
  GHOSTTY_CURSOR_VISUAL_UNDERLINE = 2, GHOSTTY_CURSOR_VISUAL_BLOCK_HOLLOW = 3,
} GhosttyRenderStateCursorVisualStyle;
// Check viewport_has_value before using viewport_x and viewport_y: the cursor can be outside the
// visible rows when the view is scrolled back. Field order is part of the ABI. On a 64-bit
// platform viewport_x sits at offset 10, after one padding byte, and visual_style at 20, after
// two, for 24 bytes in all.
typedef struct {
  size_t size;
  bool viewport_has_value;
  uint16_t viewport_x, viewport_y;
  bool wide_tail, visible, blinking, password_input;
  int32_t visual_style;
} GhosttyRenderStateCursor;

// cursor means something only when cursor_has_value is set. The palette is stored inline, 256
// entries of 3 bytes or 768 bytes, so the caller supplies the room for it and has nothing to free.
typedef struct {
  size_t size;
  GhosttyColorRgb background, foreground, cursor;
  bool cursor_has_value;
  GhosttyColorRgb palette[256];
} GhosttyRenderStateColors;

typedef struct { size_t size; uint16_t start_x, end_x; } GhosttyRenderStateRowSelection;
// A borrowed view: the pointer is const and no function here releases it.
typedef struct { const GhosttyCell* ptr; size_t len; } GhosttyCellsView;
// Pointer and length, with no promise of a terminating zero. Use len and do not pass ptr to C
// string functions.
typedef struct { const uint8_t* ptr; size_t len; } GhosttyString;
typedef struct { uint64_t total, offset, len; } GhosttyTerminalScrollbar;

typedef enum {
  GHOSTTY_SCROLL_VIEWPORT_TOP = 0, GHOSTTY_SCROLL_VIEWPORT_BOTTOM = 1,
  GHOSTTY_SCROLL_VIEWPORT_DELTA = 2, GHOSTTY_SCROLL_VIEWPORT_ROW = 3,
} GhosttyTerminalScrollViewportTag;
// tag picks the member: delta goes with DELTA and row with ROW, while TOP and BOTTOM need neither.
// delta is signed so that one tag covers both directions. The two-word _pad leaves the union at 16
// bytes, which gives a smaller or larger member room without changing how the record is passed by
// value.
typedef struct { int32_t tag; union { intptr_t delta; uint64_t row; uint64_t _pad[2]; } value; } GhosttyTerminalScrollViewport;

// mode: a DEC private mode number, or an ANSI mode number with bit 15 set.
typedef struct { uint16_t mode; bool value; } GhosttyTerminalModeConfig;
// Keeps two overlapping number ranges apart in 16 bits. ANSI mode 4 is passed as 0x8004, while the
// DEC private mode 4 is plain 0x0004; DEC mode 2004 is 0x07D4.
#define GHOSTTY_MODE_ANSI 0x8000u

// Names one cell by an opaque node plus a position, so callers obtain it from
// ghostty_terminal_grid_ref instead of filling in node themselves. Set size before the call, even
// though the rest is output.
typedef struct { size_t size; void* node; uint16_t x, y; } GhosttyGridRef;

// The same coordinates name different cells under different tags: row 0 of VIEWPORT is the top
// visible row, and after scrolling back that is no longer row 0 of ACTIVE.
typedef enum { GHOSTTY_POINT_ACTIVE = 0, GHOSTTY_POINT_VIEWPORT = 1, GHOSTTY_POINT_SCREEN = 2, GHOSTTY_POINT_HISTORY = 3 } GhosttyPointTag;
typedef struct { uint16_t x; uint32_t y; } GhosttyPointCoordinate;
// Passed by value, so its size is part of the ABI: the coordinate needs 8 bytes, y being aligned
// to offset 4, and _pad holds the union at 16.
typedef struct { int32_t tag; union { GhosttyPointCoordinate coordinate; uint64_t _pad[2]; } value; } GhosttyPoint;

// start and end each contain a size of their own in addition to the outer one. With rectangle set
// the two cells are corners of a block; otherwise the selection runs along the rows between them.
typedef struct { size_t size; GhosttyGridRef start, end; bool rectangle; } GhosttySelection;
// The caller's array and its room, cap, are kept apart from len, the number of entries in use;
// both count records, not bytes.
typedef struct { GhosttySelection* ptr; size_t cap, len; } GhosttySelectionBuffer;

typedef enum { GHOSTTY_FORMAT_PLAIN = 0, GHOSTTY_FORMAT_VT = 1 } GhosttyFormatterFormat;
// Positional initialisers depend on this field order, for instance {sizeof o,
// GHOSTTY_FORMAT_PLAIN, true, true, &sel}. unwrap joins rows that were only soft-wrapped: "hello
// brave " and "world" on two rows come out as one line.
typedef struct {
  size_t size;
  int32_t emit;
  bool unwrap, trim;
  const GhosttySelection* selection;
} GhosttyTerminalSelectionFormatOptions;

typedef struct {
  size_t size;
  bool cursor, style, hyperlink, protection, kitty_keyboard, charsets;
} GhosttyFormatterScreenExtra;
// Holds another versioned record, so a caller sets size here and in screen as well.
// GhosttyFormatterTerminalOptions nests this one in turn, which makes three size fields to fill
// in.
typedef struct {
  size_t size;
  bool palette, modes, scrolling_region, tabstops, pwd, keyboard;
  GhosttyFormatterScreenExtra screen;
} GhosttyFormatterTerminalExtra;
typedef struct {
  size_t size;
  int32_t emit;
  bool unwrap, trim;
  GhosttyFormatterTerminalExtra extra;
  const GhosttySelection* selection;
} GhosttyFormatterTerminalOptions;

typedef struct {
  size_t size;
  uint32_t screen_width, screen_height, cell_width, cell_height;
  uint32_t padding_top, padding_bottom, padding_right, padding_left;
} GhosttyMouseEncoderSize;
typedef struct { float x, y; } GhosttyMousePosition;

typedef struct {
  size_t size;
  uint32_t pixel_width, pixel_height, grid_cols, grid_rows;
  int32_t viewport_col, viewport_row;
  bool viewport_visible;
  uint32_t source_x, source_y, source_width, source_height;
} GhosttyKittyGraphicsPlacementRenderInfo;

// Has no size field, so it is not versioned: adding a field would break callers that are already
// built.
typedef struct { uint32_t width, height; uint8_t* data; size_t data_len; } GhosttySysImage;
typedef struct { uint32_t columns, cell_width, padding_left, screen_height; } GhosttySelectionGestureGeometry;
typedef struct { double x, y; } GhosttySurfacePosition;
typedef struct { uint16_t rows, columns; uint32_t cell_width, cell_height; } GhosttySizeReportSize;

typedef struct { GhosttyString mime, data; } GhosttyClipboardContent;
typedef enum { GHOSTTY_CLIPBOARD_WRITE_OK = 0, GHOSTTY_CLIPBOARD_WRITE_FAILED = 1, GHOSTTY_CLIPBOARD_WRITE_UNSUPPORTED = 2 } GhosttyClipboardWriteResult;
typedef struct { size_t size; int32_t result; bool remember; } GhosttyClipboardWriteReply;
// A request that carries its own way to answer. reply takes the request itself as first argument,
// and ctx travels inside it, so the handler calls w->reply(w, &answer) and needs no other handle.
// The struct has a tag because reply refers to the type before the typedef name exists. contents
// is an array of contents_len entries, each pairing a MIME type with its data.
typedef struct GhosttyClipboardWrite {
  size_t size;
  int32_t location;
  const GhosttyClipboardContent* contents;
  size_t contents_len;
  GhosttyString name;
  bool granted;
  void* ctx;
  void (*reply)(const struct GhosttyClipboardWrite*, const GhosttyClipboardWriteReply*);
} GhosttyClipboardWrite;
// contents and available are separate arrays, each with its own length: the first pairs types with
// data, the second holds type names alone. That lets a reply to a request with list set name types
// without delivering their data.
typedef struct {
  size_t size;
  int32_t result;
  const GhosttyClipboardContent* contents;
  size_t contents_len;
  const GhosttyString* available;
  size_t available_len;
  bool remember;
} GhosttyClipboardReadReply;
typedef struct GhosttyClipboardRead {
  size_t size;
  int32_t location;
  const GhosttyString* mimes;
  size_t mimes_len;
  bool list;
  GhosttyString name;
  bool granted, can_remember;
  void* ctx;
  void (*reply)(const struct GhosttyClipboardRead*, const GhosttyClipboardReadReply*);
} GhosttyClipboardRead;

// Lets the reader of a paste ask for one MIME type at a time instead of receiving each
// representation up front. At most cap bytes may be stored in buf. userdata is handed back
// unchanged as the first argument.
typedef struct {
  size_t (*read)(void* userdata, GhosttyString mime, uint8_t* buf, size_t cap);
  void* userdata;
} GhosttyMimeReader;
typedef struct {
  size_t size;
  int32_t location, source;
  const GhosttyString* mimes;
  size_t mimes_len;
  GhosttyMimeReader reader;
  bool allow_unsafe;
} GhosttyPaste;

typedef struct { size_t size; GhosttyString title, body; } GhosttyTerminalDesktopNotification;
typedef struct { size_t size; int32_t state; int8_t progress; } GhosttyTerminalProgressReport;

// A fixed array with a separate count: the first num_features entries of features are meaningful,
// so num_features must not exceed 64. There is no size field, which makes the array length part of
// the ABI. On a 64-bit platform num_features lies at offset 136, after 130 bytes of data and 6 of
// padding.
typedef struct {
  struct { uint16_t conformance_level; uint16_t features[64]; size_t num_features; } primary;
  struct { uint16_t device_type, firmware_version, rom_cartridge; } secondary;
  struct { uint32_t unit_id; } tertiary;
} GhosttyDeviceAttributes;

// A 128-bit identity in two words; compare both, since one equal half proves nothing.
typedef struct { uint64_t bits[2]; } GhosttyRenderStateRowId;

// Terminal options (ghostty_terminal_set).
typedef enum {
  // These numbers are the contract, because options travel as a plain int32. The gaps are
  // deliberate parts of the numbering in the sense that closing one would shift later options: a
  // caller that sends 21 for the selection must go on finding it there. The type of value depends
  // on the option and reaches the library as void*, so the compiler cannot catch a mismatch.
  GHOSTTY_TERMINAL_OPT_USERDATA = 0,
  GHOSTTY_TERMINAL_OPT_WRITE_PTY = 1,
  GHOSTTY_TERMINAL_OPT_BELL = 2,
  GHOSTTY_TERMINAL_OPT_TITLE_CHANGED = 5,
  GHOSTTY_TERMINAL_OPT_SIZE_REPORT = 6,
  GHOSTTY_TERMINAL_OPT_COLOR_SCHEME = 7,
  GHOSTTY_TERMINAL_OPT_DEVICE_ATTRIBUTES = 8,
  GHOSTTY_TERMINAL_OPT_COLOR_FOREGROUND = 11,
  GHOSTTY_TERMINAL_OPT_COLOR_BACKGROUND = 12,
  GHOSTTY_TERMINAL_OPT_COLOR_CURSOR = 13,
  GHOSTTY_TERMINAL_OPT_COLOR_PALETTE = 14,
  GHOSTTY_TERMINAL_OPT_IMAGE_LIMIT = 15,
  GHOSTTY_TERMINAL_OPT_SELECTION = 21,
  GHOSTTY_TERMINAL_OPT_CURSOR_STYLE = 22,
  GHOSTTY_TERMINAL_OPT_CURSOR_BLINK = 23,
  GHOSTTY_TERMINAL_OPT_PWD_CHANGED = 25,
  GHOSTTY_TERMINAL_OPT_CLIPBOARD_WRITE = 26,
  GHOSTTY_TERMINAL_OPT_SCROLLBACK_LIMIT = 27,
  GHOSTTY_TERMINAL_OPT_DESKTOP_NOTIFICATION = 29,
  GHOSTTY_TERMINAL_OPT_PROGRESS_REPORT = 30,
  GHOSTTY_TERMINAL_OPT_MODE_DEFAULT = 33,
  GHOSTTY_TERMINAL_OPT_MODE = 34,
  GHOSTTY_TERMINAL_OPT_TERMINFO_NAME = 37,
  GHOSTTY_TERMINAL_OPT_CLIPBOARD_READ = 38,
  GHOSTTY_TERMINAL_OPT_RESIZE_PULL_BACK = 40,
  GHOSTTY_TERMINAL_OPT_RENDER_HOLD = 41,
} GhosttyTerminalOption;

// Terminal data (ghostty_terminal_get).
typedef enum {
  // A number space of its own, apart from the options: the selection is 21 when set and 31 when
  // read. out must point to the type that belongs to the datum; a too small variable would be
  // overwritten past its end. The _DEFAULT colours are separate from the current ones, which
  // programs can change with escape sequences.
  GHOSTTY_TERMINAL_DATA_COLS = 1,
  GHOSTTY_TERMINAL_DATA_ROWS = 2,
  GHOSTTY_TERMINAL_DATA_CURSOR_X = 3,
  GHOSTTY_TERMINAL_DATA_CURSOR_Y = 4,
  GHOSTTY_TERMINAL_DATA_ACTIVE_SCREEN = 6,
  GHOSTTY_TERMINAL_DATA_KITTY_KEYBOARD_FLAGS = 8,
  GHOSTTY_TERMINAL_DATA_SCROLLBAR = 9,
  GHOSTTY_TERMINAL_DATA_MOUSE_TRACKING = 11,
  GHOSTTY_TERMINAL_DATA_TITLE = 12,
  GHOSTTY_TERMINAL_DATA_PWD = 13,
  GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS = 15,
  GHOSTTY_TERMINAL_DATA_COLOR_FOREGROUND = 18,
  GHOSTTY_TERMINAL_DATA_COLOR_BACKGROUND = 19,
  GHOSTTY_TERMINAL_DATA_COLOR_CURSOR = 20,
  GHOSTTY_TERMINAL_DATA_COLOR_PALETTE = 21,
  GHOSTTY_TERMINAL_DATA_COLOR_FOREGROUND_DEFAULT = 22,
  GHOSTTY_TERMINAL_DATA_COLOR_BACKGROUND_DEFAULT = 23,
  GHOSTTY_TERMINAL_DATA_COLOR_CURSOR_DEFAULT = 24,
  GHOSTTY_TERMINAL_DATA_COLOR_PALETTE_DEFAULT = 25,
  GHOSTTY_TERMINAL_DATA_KITTY_GRAPHICS = 30,
  GHOSTTY_TERMINAL_DATA_SELECTION = 31,
  GHOSTTY_TERMINAL_DATA_VIEWPORT_AT_BOTTOM = 32,
  GHOSTTY_TERMINAL_DATA_MODE = 37,
  GHOSTTY_TERMINAL_DATA_MOUSE_SHAPE = 41,
} GhosttyTerminalData;

typedef enum { GHOSTTY_ROW_DATA_WRAP = 1, GHOSTTY_ROW_DATA_SEMANTIC_PROMPT = 6 } GhosttyRowData;
typedef enum {
  GHOSTTY_ROW_SEMANTIC_NONE = 0, GHOSTTY_ROW_SEMANTIC_PROMPT = 1, GHOSTTY_ROW_SEMANTIC_PROMPT_CONTINUATION = 2,
  GHOSTTY_ROW_SEMANTIC_INPUT = 3, GHOSTTY_ROW_SEMANTIC_OUTPUT = 4,
} GhosttyRowSemanticPrompt;

// Ordered from nothing to everything: with PARTIAL, the DIRTY flag of each row tells which rows to
// draw again.
typedef enum { GHOSTTY_RENDER_STATE_DIRTY_FALSE = 0, GHOSTTY_RENDER_STATE_DIRTY_PARTIAL = 1, GHOSTTY_RENDER_STATE_DIRTY_FULL = 2 } GhosttyRenderStateDirty;
typedef enum {
  GHOSTTY_RENDER_STATE_DATA_COLS = 1, GHOSTTY_RENDER_STATE_DATA_ROWS = 2, GHOSTTY_RENDER_STATE_DATA_DIRTY = 3,
  GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR = 4, GHOSTTY_RENDER_STATE_DATA_CURSOR = 18, GHOSTTY_RENDER_STATE_DATA_COLORS = 19,
} GhosttyRenderStateData;
typedef enum {
  GHOSTTY_RENDER_STATE_ROW_DATA_DIRTY = 1, GHOSTTY_RENDER_STATE_ROW_DATA_RAW = 2, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS = 3,
  GHOSTTY_RENDER_STATE_ROW_DATA_SELECTION = 4, GHOSTTY_RENDER_STATE_ROW_DATA_CELLS_VIEW = 5, GHOSTTY_RENDER_STATE_ROW_DATA_ID = 7,
} GhosttyRenderStateRowData;
typedef enum {
  GHOSTTY_ROW_CELLS_DATA_STYLE = 2, GHOSTTY_ROW_CELLS_DATA_GRAPHEME_LEN = 3, GHOSTTY_ROW_CELLS_DATA_GRAPHEME = 4,
} GhosttyRenderStateRowCellsData;


// Keys follow the W3C UI Events physical key codes.
typedef enum {
  GHOSTTY_KEY_UNIDENTIFIED = 0, GHOSTTY_KEY_BACKQUOTE = 1, GHOSTTY_KEY_BACKSLASH = 2, GHOSTTY_KEY_BRACKET_LEFT = 3,
  // Digits are consecutive, so digit n is 6 + n: DIGIT_7 is 13.
  GHOSTTY_KEY_BRACKET_RIGHT = 4, GHOSTTY_KEY_COMMA = 5, GHOSTTY_KEY_DIGIT_0 = 6, GHOSTTY_KEY_DIGIT_1 = 7,
  GHOSTTY_KEY_DIGIT_2 = 8, GHOSTTY_KEY_DIGIT_3 = 9, GHOSTTY_KEY_DIGIT_4 = 10, GHOSTTY_KEY_DIGIT_5 = 11,
  GHOSTTY_KEY_DIGIT_6 = 12, GHOSTTY_KEY_DIGIT_7 = 13, GHOSTTY_KEY_DIGIT_8 = 14, GHOSTTY_KEY_DIGIT_9 = 15,
  GHOSTTY_KEY_EQUAL = 16, GHOSTTY_KEY_INTL_BACKSLASH = 17, GHOSTTY_KEY_INTL_RO = 18, GHOSTTY_KEY_INTL_YEN = 19,
  // Only the ends of the alphabet are named. 20 to 45 spans exactly 26 values, so a letter's key
  // is 20 plus its position: C is 20 + 2 = 22. Other keys must keep out of that range.
  GHOSTTY_KEY_A = 20, GHOSTTY_KEY_Z = 45, GHOSTTY_KEY_MINUS = 46, GHOSTTY_KEY_PERIOD = 47, GHOSTTY_KEY_QUOTE = 48,
  GHOSTTY_KEY_SEMICOLON = 49, GHOSTTY_KEY_SLASH = 50, GHOSTTY_KEY_ALT_LEFT = 51, GHOSTTY_KEY_ALT_RIGHT = 52,
  GHOSTTY_KEY_BACKSPACE = 53, GHOSTTY_KEY_CAPS_LOCK = 54, GHOSTTY_KEY_CONTEXT_MENU = 55, GHOSTTY_KEY_CONTROL_LEFT = 56,
  GHOSTTY_KEY_CONTROL_RIGHT = 57, GHOSTTY_KEY_ENTER = 58, GHOSTTY_KEY_META_LEFT = 59, GHOSTTY_KEY_META_RIGHT = 60,
  GHOSTTY_KEY_SHIFT_LEFT = 61, GHOSTTY_KEY_SHIFT_RIGHT = 62, GHOSTTY_KEY_SPACE = 63, GHOSTTY_KEY_TAB = 64,
  GHOSTTY_KEY_DELETE = 68, GHOSTTY_KEY_END = 69, GHOSTTY_KEY_HELP = 70, GHOSTTY_KEY_HOME = 71, GHOSTTY_KEY_INSERT = 72,
  GHOSTTY_KEY_PAGE_DOWN = 73, GHOSTTY_KEY_PAGE_UP = 74, GHOSTTY_KEY_ARROW_DOWN = 75, GHOSTTY_KEY_ARROW_LEFT = 76,
  // F1 to F12 run from 121 to 132 in the same way; F5 is 125.
  GHOSTTY_KEY_ARROW_RIGHT = 77, GHOSTTY_KEY_ARROW_UP = 78, GHOSTTY_KEY_ESCAPE = 120, GHOSTTY_KEY_F1 = 121,
  GHOSTTY_KEY_F12 = 132,
} GhosttyKey;
// Key and mouse actions are numbered in opposite order: 1 is a press for a key but a release for a
// mouse button. Passing one enum's value to the other's setter compiles, since both setters take
// int32_t.
typedef enum { GHOSTTY_KEY_ACTION_RELEASE = 0, GHOSTTY_KEY_ACTION_PRESS = 1, GHOSTTY_KEY_ACTION_REPEAT = 2 } GhosttyKeyAction;
typedef enum { GHOSTTY_MOUSE_ACTION_PRESS = 0, GHOSTTY_MOUSE_ACTION_RELEASE = 1, GHOSTTY_MOUSE_ACTION_MOTION = 2 } GhosttyMouseAction;
typedef enum {
  GHOSTTY_MOUSE_BUTTON_UNKNOWN = 0, GHOSTTY_MOUSE_BUTTON_LEFT = 1, GHOSTTY_MOUSE_BUTTON_RIGHT = 2,
  GHOSTTY_MOUSE_BUTTON_MIDDLE = 3, GHOSTTY_MOUSE_BUTTON_FOUR = 4, GHOSTTY_MOUSE_BUTTON_FIVE = 5,
} GhosttyMouseButton;
typedef enum {
  GHOSTTY_KITTY_PLACEMENT_DATA_IMAGE_ID = 1, GHOSTTY_KITTY_PLACEMENT_DATA_PLACEMENT_ID = 2,
  GHOSTTY_KITTY_PLACEMENT_DATA_VIRTUAL = 3, GHOSTTY_KITTY_PLACEMENT_DATA_X_OFFSET = 4,
  GHOSTTY_KITTY_PLACEMENT_DATA_Y_OFFSET = 5, GHOSTTY_KITTY_PLACEMENT_DATA_Z = 12,
} GhosttyKittyGraphicsPlacementData;
typedef enum { GHOSTTY_KITTY_IMAGE_DATA_GENERATION = 9 } GhosttyKittyGraphicsImageData;
typedef enum {
  // Bytes per pixel follow from the format: 3 for RGB, 4 for RGBA, 2 for GRAY_ALPHA and 1 for
  // GRAY, while PNG is compressed and has no fixed ratio. These are not the format numbers of the
  // Kitty protocol, which uses 24, 32 and 100, so values from an escape sequence need translating.
  GHOSTTY_KITTY_IMAGE_FORMAT_RGB = 0, GHOSTTY_KITTY_IMAGE_FORMAT_RGBA = 1, GHOSTTY_KITTY_IMAGE_FORMAT_PNG = 2,
  GHOSTTY_KITTY_IMAGE_FORMAT_GRAY_ALPHA = 3, GHOSTTY_KITTY_IMAGE_FORMAT_GRAY = 4,
} GhosttyKittyImageFormat;
typedef enum { GHOSTTY_SYS_OPTION_USERDATA = 0, GHOSTTY_SYS_OPTION_DECODE_PNG = 1 } GhosttySysOption;
typedef enum {
  // The type is fixed when the event is created, so a caller keeps one event object for each kind
  // it sends.
  GHOSTTY_SELECTION_GESTURE_PRESS = 0, GHOSTTY_SELECTION_GESTURE_RELEASE = 1,
  GHOSTTY_SELECTION_GESTURE_DRAG = 2, GHOSTTY_SELECTION_GESTURE_TICK = 3,
} GhosttySelectionGestureEventType;
typedef enum { GHOSTTY_SEARCH_STATUS_RUNNING = 0, GHOSTTY_SEARCH_STATUS_NEED_INPUT = 1, GHOSTTY_SEARCH_STATUS_COMPLETE = 2 } GhosttySearchStatus;
typedef enum { GHOSTTY_SEARCH_OPT_TEXT = 0, GHOSTTY_SEARCH_OPT_SELECT_NEXT = 1, GHOSTTY_SEARCH_OPT_SELECT_PREV = 2, GHOSTTY_SEARCH_OPT_SCROLL = 3 } GhosttySearchOption;
typedef enum {
  GHOSTTY_SEARCH_DATA_STATUS = 0, GHOSTTY_SEARCH_DATA_TOTAL = 2, GHOSTTY_SEARCH_DATA_SELECTED_INDEX = 3,
  GHOSTTY_SEARCH_DATA_SELECTED_MATCH = 4, GHOSTTY_SEARCH_DATA_VIEWPORT_MATCHES = 6,
} GhosttySearchData;
typedef enum { GHOSTTY_SEARCH_SCROLL_AUTO = 0, GHOSTTY_SEARCH_SCROLL_NONE = 1 } GhosttySearchScroll;

// Terminal callbacks: every one gets the terminal and the user data first.
typedef bool (*GhosttyWritePtyFn)(GhosttyTerminal, void*, const uint8_t*, size_t);
// Carries no payload. A handler told that the title changed reads the new one with
// ghostty_terminal_get and GHOSTTY_TERMINAL_DATA_TITLE.
typedef bool (*GhosttyNotifyFn)(GhosttyTerminal, void*);
typedef bool (*GhosttyRenderHoldFn)(GhosttyTerminal, void*, bool);
// Here the library asks and the callback answers through the last, non-const pointer. The
// callbacks below with a const record deliver something instead.
typedef bool (*GhosttySizeReportFn)(GhosttyTerminal, void*, GhosttySizeReportSize*);
typedef bool (*GhosttyColorSchemeFn)(GhosttyTerminal, void*, int32_t*);
typedef bool (*GhosttyDeviceAttributesFn)(GhosttyTerminal, void*, GhosttyDeviceAttributes*);
typedef bool (*GhosttyClipboardWriteFn)(GhosttyTerminal, void*, const GhosttyClipboardWrite*);
typedef bool (*GhosttyClipboardReadFn)(GhosttyTerminal, void*, const GhosttyClipboardRead*);
typedef bool (*GhosttyDesktopNotificationFn)(GhosttyTerminal, void*, const GhosttyTerminalDesktopNotification*);
typedef bool (*GhosttyProgressReportFn)(GhosttyTerminal, void*, const GhosttyTerminalProgressReport*);

// Returned without a length, so it is a zero-terminated string. It is const and comes without the
// length ghostty_free wants, so callers do not free it.
GHOSTTY_API const char* ghostty_type_json(void);
// Releases what ghostty_alloc and the _alloc functions hand out. len must be the length that came
// with the pointer, so keep the two together; C's free is no substitute, as the allocator behind
// the pointer is the library's own business.
GHOSTTY_API void ghostty_free(const GhosttyAllocator*, void* ptr, size_t len);
GHOSTTY_API void* ghostty_alloc(const GhosttyAllocator*, size_t len);

GHOSTTY_API GhosttyResult ghostty_terminal_new(const GhosttyAllocator*, GhosttyTerminal* out, uint16_t cols, uint16_t rows);
GHOSTTY_API void ghostty_terminal_free(GhosttyTerminal);
GHOSTTY_API void ghostty_terminal_reset(GhosttyTerminal);
// Takes the cell size in pixels as well as the grid, because pixel-based features such as images
// and size reports depend on both.
GHOSTTY_API GhosttyResult ghostty_terminal_resize(GhosttyTerminal, uint16_t cols, uint16_t rows, uint32_t cell_width, uint32_t cell_height);
GHOSTTY_API GhosttyResult ghostty_terminal_set(GhosttyTerminal, int32_t option, const void* value);
GHOSTTY_API GhosttyResult ghostty_terminal_get(GhosttyTerminal, int32_t data, void* out);
// Takes a length, so zero bytes in the output pass through. It returns nothing. A line break
// normally needs "\r\n": "\n" alone moves down without going back to the first column.
GHOSTTY_API void ghostty_terminal_vt_write(GhosttyTerminal, const uint8_t* bytes, size_t len);
GHOSTTY_API GhosttyResult ghostty_terminal_paste(GhosttyTerminal, const GhosttyPaste* paste, bool* handled);
GHOSTTY_API GhosttyResult ghostty_terminal_compress(GhosttyTerminal, const void* reserved, int32_t* status);
GHOSTTY_API GhosttyResult ghostty_terminal_compression_activity(GhosttyTerminal, uint64_t* counter);
GHOSTTY_API void ghostty_terminal_scroll_viewport(GhosttyTerminal, GhosttyTerminalScrollViewport);
GHOSTTY_API GhosttyResult ghostty_terminal_grid_ref(GhosttyTerminal, GhosttyPoint, GhosttyGridRef* out);
// The inverse of ghostty_terminal_grid_ref. tag chooses the space of the answer, so the same cell
// has different y values for VIEWPORT and SCREEN.
GHOSTTY_API GhosttyResult ghostty_terminal_point_from_grid_ref(GhosttyTerminal, const GhosttyGridRef*, int32_t tag, GhosttyPointCoordinate* out);
GHOSTTY_API GhosttyResult ghostty_terminal_select_all(GhosttyTerminal, GhosttySelection* out);
// options is copied by the call, but the selection it points to is not, so that must stay alive
// until the call returns. On success the text is *out_len bytes at *out, to be released with
// ghostty_free.
GHOSTTY_API GhosttyResult ghostty_terminal_selection_format_alloc(GhosttyTerminal, const GhosttyAllocator*, GhosttyTerminalSelectionFormatOptions, uint8_t** out, size_t* out_len);

GHOSTTY_API GhosttyResult ghostty_grid_ref_hyperlink_uri(const GhosttyGridRef*, uint8_t* buf, size_t cap, size_t* out_len);
// buf holds 32-bit code points, not bytes as in the hyperlink call above: room for 16 of them
// takes 64 bytes.
GHOSTTY_API GhosttyResult ghostty_grid_ref_graphemes(const GhosttyGridRef*, uint32_t* buf, size_t cap, size_t* out_len);
GHOSTTY_API GhosttyResult ghostty_grid_ref_cell(const GhosttyGridRef*, GhosttyCell* out);
GHOSTTY_API GhosttyResult ghostty_grid_ref_row(const GhosttyGridRef*, GhosttyRow* out);
GHOSTTY_API GhosttyResult ghostty_row_get(GhosttyRow, int32_t data, void* out);

GHOSTTY_API GhosttyResult ghostty_render_state_new(const GhosttyAllocator*, GhosttyRenderState* out);
GHOSTTY_API void ghostty_render_state_free(GhosttyRenderState);
// Brackets an update together with ghostty_render_state_end_update. Only this half takes the
// terminal; the later reads take the render state alone.
GHOSTTY_API GhosttyResult ghostty_render_state_begin_update(GhosttyRenderState, GhosttyTerminal);
GHOSTTY_API void ghostty_render_state_end_update(GhosttyRenderState);
GHOSTTY_API void ghostty_render_state_clean(GhosttyRenderState);
GHOSTTY_API GhosttyResult ghostty_render_state_get(GhosttyRenderState, int32_t data, void* out);
// Created empty, apart from any render state. Fetching GHOSTTY_RENDER_STATE_DATA_ROW_ITERATOR ties
// it to one; then ghostty_render_state_row_iterator_next steps from row to row, and its bool
// result ends the loop.
GHOSTTY_API GhosttyResult ghostty_render_state_row_iterator_new(const GhosttyAllocator*, GhosttyRenderStateRowIterator* out);
GHOSTTY_API void ghostty_render_state_row_iterator_free(GhosttyRenderStateRowIterator);
GHOSTTY_API bool ghostty_render_state_row_iterator_next(GhosttyRenderStateRowIterator);
GHOSTTY_API GhosttyResult ghostty_render_state_row_get(GhosttyRenderStateRowIterator, int32_t data, void* out);
GHOSTTY_API GhosttyResult ghostty_render_state_row_cells_new(const GhosttyAllocator*, GhosttyRenderStateRowCells* out);
GHOSTTY_API void ghostty_render_state_row_cells_free(GhosttyRenderStateRowCells);
// Chooses the column that the following ghostty_render_state_row_cells_get calls read, so the
// order is: cells of a row, select, get.
GHOSTTY_API GhosttyResult ghostty_render_state_row_cells_select(GhosttyRenderStateRowCells, uint16_t x);
GHOSTTY_API GhosttyResult ghostty_render_state_row_cells_get(GhosttyRenderStateRowCells, int32_t data, void* out);

// The terminal is given here and not to the format call, so keep it alive until the formatter is
// freed.
GHOSTTY_API GhosttyResult ghostty_formatter_terminal_new(const GhosttyAllocator*, GhosttyFormatter* out, GhosttyTerminal, GhosttyFormatterTerminalOptions);
GHOSTTY_API GhosttyResult ghostty_formatter_format_alloc(GhosttyFormatter, const GhosttyAllocator*, uint8_t** out, size_t* out_len);
GHOSTTY_API void ghostty_formatter_free(GhosttyFormatter);

// Modifier bits of key and mouse events.
enum { GHOSTTY_MODS_SHIFT = 1, GHOSTTY_MODS_CTRL = 2, GHOSTTY_MODS_ALT = 4, GHOSTTY_MODS_SUPER = 8,
       // Bits combine with OR: Ctrl+Shift is 2 | 1 = 3. Ctrl is 2 and Alt is 4 here, the reverse
       // of the Kitty keyboard protocol, so masks cannot be copied from one to the other.
       GHOSTTY_MODS_CAPS_LOCK = 16, GHOSTTY_MODS_NUM_LOCK = 32 };
// Key encoder options.
enum { GHOSTTY_KEY_OPT_CURSOR_APPLICATION = 1, GHOSTTY_KEY_OPT_KEYPAD_APPLICATION = 2, GHOSTTY_KEY_OPT_ALT_ESC_PREFIX = 3,
       // Key and mouse options are separate number spaces: 3 is ALT_ESC_PREFIX for the key encoder
       // but BUTTON_HELD for the mouse encoder.
       GHOSTTY_KEY_OPT_MODIFY_OTHER_KEYS = 4, GHOSTTY_KEY_OPT_KITTY_FLAGS = 5, GHOSTTY_KEY_OPT_OPTION_AS_ALT = 6 };
// Mouse encoder options.
enum { GHOSTTY_MOUSE_OPT_SIZE = 2, GHOSTTY_MOUSE_OPT_BUTTON_HELD = 3, GHOSTTY_MOUSE_OPT_SAME_CELL_MOTION_DROPPED = 4 };

GHOSTTY_API GhosttyResult ghostty_key_encoder_new(const GhosttyAllocator*, GhosttyKeyEncoder* out);
GHOSTTY_API void ghostty_key_encoder_free(GhosttyKeyEncoder);
GHOSTTY_API GhosttyResult ghostty_key_encoder_setopt(GhosttyKeyEncoder, int32_t option, const void* value);
GHOSTTY_API GhosttyResult ghostty_key_encoder_setopt_from_terminal(GhosttyKeyEncoder, GhosttyTerminal);
// Some events encode to nothing, so a successful call can leave zero bytes; send *out_len bytes,
// not cap.
GHOSTTY_API GhosttyResult ghostty_key_encoder_encode(GhosttyKeyEncoder, GhosttyKeyEvent, uint8_t* buf, size_t cap, size_t* out_len);
GHOSTTY_API GhosttyResult ghostty_key_event_new(const GhosttyAllocator*, GhosttyKeyEvent* out);
GHOSTTY_API void ghostty_key_event_free(GhosttyKeyEvent);
GHOSTTY_API void ghostty_key_event_set_action(GhosttyKeyEvent, int32_t);
GHOSTTY_API void ghostty_key_event_set_key(GhosttyKeyEvent, int32_t);
GHOSTTY_API void ghostty_key_event_set_mods(GhosttyKeyEvent, uint16_t);
GHOSTTY_API void ghostty_key_event_set_consumed_mods(GhosttyKeyEvent, uint16_t);
GHOSTTY_API void ghostty_key_event_set_composing(GhosttyKeyEvent, bool);
GHOSTTY_API void ghostty_key_event_set_utf8(GhosttyKeyEvent, const uint8_t*, size_t);
GHOSTTY_API void ghostty_key_event_set_unshifted_codepoint(GhosttyKeyEvent, uint32_t);

GHOSTTY_API GhosttyResult ghostty_mouse_encoder_new(const GhosttyAllocator*, GhosttyMouseEncoder* out);
GHOSTTY_API void ghostty_mouse_encoder_free(GhosttyMouseEncoder);
GHOSTTY_API GhosttyResult ghostty_mouse_encoder_setopt(GhosttyMouseEncoder, int32_t option, const void* value);
GHOSTTY_API GhosttyResult ghostty_mouse_encoder_setopt_from_terminal(GhosttyMouseEncoder, GhosttyTerminal);
GHOSTTY_API void ghostty_mouse_encoder_reset(GhosttyMouseEncoder);
// The outcome depends on earlier events too: dropping motion within one cell requires knowing the
// cell reported before. ghostty_mouse_encoder_reset exists for that state.
GHOSTTY_API GhosttyResult ghostty_mouse_encoder_encode(GhosttyMouseEncoder, GhosttyMouseEvent, uint8_t* buf, size_t cap, size_t* out_len);
GHOSTTY_API GhosttyResult ghostty_mouse_event_new(const GhosttyAllocator*, GhosttyMouseEvent* out);
GHOSTTY_API void ghostty_mouse_event_free(GhosttyMouseEvent);
GHOSTTY_API void ghostty_mouse_event_set_action(GhosttyMouseEvent, int32_t);
GHOSTTY_API void ghostty_mouse_event_set_button(GhosttyMouseEvent, int32_t);
// Motion without a held button is a case of its own, distinct from setting the button to UNKNOWN
// (0).
GHOSTTY_API void ghostty_mouse_event_clear_button(GhosttyMouseEvent);
GHOSTTY_API void ghostty_mouse_event_set_mods(GhosttyMouseEvent, uint16_t);
GHOSTTY_API void ghostty_mouse_event_set_position(GhosttyMouseEvent, GhosttyMousePosition);

GHOSTTY_API GhosttyResult ghostty_focus_encode(int32_t event, uint8_t* buf, size_t cap, size_t* out_len);
// data is not const, unlike in ghostty_paste_is_safe, so the input may be changed in place. Pass a
// buffer that nobody else still needs unmodified.
GHOSTTY_API GhosttyResult ghostty_paste_encode(uint8_t* data, size_t len, bool bracketed, uint8_t* buf, size_t cap, size_t* out_len);
GHOSTTY_API bool ghostty_paste_is_safe(const uint8_t* data, size_t len);

// Later search calls take no terminal, so the search depends on the one given here; free the
// search first.
GHOSTTY_API GhosttyResult ghostty_search_new(const GhosttyAllocator*, GhosttySearch* out, GhosttyTerminal);
GHOSTTY_API void ghostty_search_free(GhosttySearch);
GHOSTTY_API GhosttyResult ghostty_search_set(GhosttySearch, int32_t option, const void* value);
GHOSTTY_API GhosttyResult ghostty_search_get(GhosttySearch, int32_t data, void* out);
GHOSTTY_API GhosttyResult ghostty_search_feed(GhosttySearch);
GHOSTTY_API GhosttyResult ghostty_search_tick(GhosttySearch, int32_t* status);

// Selection gestures. Event options: 0 cell (GhosttyGridRef, null on release),
// 1 position (GhosttySurfacePosition), 2 drag distance (double), 3 press time
// in ns (uint64), 4 click interval in ns (uint64), 7 rectangle modifier
// (bool), 8 geometry (GhosttySelectionGestureGeometry), 9 viewport cell
// (GhosttyPointCoordinate). Data: 1 dragged (bool), 2 autoscroll (int32: 1 up, 2 down).
GHOSTTY_API GhosttyResult ghostty_selection_gesture_new(const GhosttyAllocator*, GhosttySelectionGesture* out);
// Unlike a search, a gesture receives the terminal with each call, the final one included. That is
// why it must be freed while its terminal still exists.
GHOSTTY_API void ghostty_selection_gesture_free(GhosttySelectionGesture, GhosttyTerminal);
GHOSTTY_API void ghostty_selection_gesture_reset(GhosttySelectionGesture, GhosttyTerminal);
GHOSTTY_API GhosttyResult ghostty_selection_gesture_get(GhosttySelectionGesture, GhosttyTerminal, int32_t data, void* out);
GHOSTTY_API GhosttyResult ghostty_selection_gesture_event_new(const GhosttyAllocator*, GhosttySelectionGestureEvent* out, int32_t type);
GHOSTTY_API void ghostty_selection_gesture_event_free(GhosttySelectionGestureEvent);
// The options persist in the event, so those that stay the same, such as the click interval, need
// setting once. A release without a cell passes null for option 0.
GHOSTTY_API GhosttyResult ghostty_selection_gesture_event_set(GhosttySelectionGestureEvent, int32_t option, const void* value);
// Writes a selection only on success; a nonzero result is normal after a first click. Set
// out->size beforehand.
GHOSTTY_API GhosttyResult ghostty_selection_gesture_event(GhosttySelectionGesture, GhosttyTerminal, GhosttySelectionGestureEvent,
                                                          GhosttySelection* out);

// Kitty graphics. The store is terminal datum 30. Store data: 1 fills the
// placement iterator whose address is given. Image data: 3 width, 4 height
// (uint32), 5 format (int32), 7 pixels (pointer), 8 their length, 9
// generation (uint64). Placement data: 1 image id, 2 placement id, 3 virtual
// (bool), 4-5 pixel offset in the cell, 6-9 source rectangle asked for, 10-11
// columns and rows asked for (uint32), 12 z (int32).
typedef bool (*GhosttyDecodePngFn)(void* userdata, const GhosttyAllocator*, const uint8_t* png, size_t len, GhosttySysImage* out);
// Takes no terminal, so what is set applies to the library as a whole, for example the PNG decoder
// used for images of each terminal.
GHOSTTY_API GhosttyResult ghostty_sys_set(int32_t option, const void* value);
GHOSTTY_API GhosttyResult ghostty_kitty_graphics_get(GhosttyKittyGraphics, int32_t data, void* out);
// Returns the handle directly, without a result code. The id comes from placement datum 1 when
// walking the placements.
GHOSTTY_API GhosttyKittyGraphicsImage ghostty_kitty_graphics_image(GhosttyKittyGraphics, uint32_t id);
GHOSTTY_API GhosttyResult ghostty_kitty_graphics_image_get(GhosttyKittyGraphicsImage, int32_t data, void* out);
GHOSTTY_API GhosttyResult ghostty_kitty_graphics_placement_iterator_new(const GhosttyAllocator*, GhosttyKittyGraphicsPlacementIterator* out);
GHOSTTY_API void ghostty_kitty_graphics_placement_iterator_free(GhosttyKittyGraphicsPlacementIterator);
GHOSTTY_API bool ghostty_kitty_graphics_placement_next(GhosttyKittyGraphicsPlacementIterator);
GHOSTTY_API GhosttyResult ghostty_kitty_graphics_placement_get(GhosttyKittyGraphicsPlacementIterator, int32_t data, void* out);
// Combines three sources: the iterator's current placement, its image and the terminal's present
// grid and scroll position. The answer therefore goes stale when the view scrolls.
GHOSTTY_API GhosttyResult ghostty_kitty_graphics_placement_render_info(GhosttyKittyGraphicsPlacementIterator, GhosttyKittyGraphicsImage,
                                                                      GhosttyTerminal, GhosttyKittyGraphicsPlacementRenderInfo* out);

// Snapshots: the VT formatter's whole-terminal output with modes.
GHOSTTY_API GhosttyResult ghostty_snapshot_decoder_new_buf(const GhosttyAllocator*, GhosttySnapshotDecoder* out, const uint8_t* data, size_t len);
// Produces a new terminal, which the caller owns and releases with ghostty_terminal_free,
// separately from the decoder.
GHOSTTY_API GhosttyResult ghostty_snapshot_decoder_decode(GhosttySnapshotDecoder, GhosttyTerminal* out);
GHOSTTY_API void ghostty_snapshot_decoder_free(GhosttySnapshotDecoder);

#ifdef __cplusplus
}
#endif
#endif
