// ghostty_type_json against the record layouts and values the binding checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compat/ghostty-vt/ghostty_vt.h"

namespace {

// Sizes and offsets are in bytes. A record may list just some of its fields; those left out are
// not checked.
struct Layout {
  const char* type;
  int size;
  std::vector<std::pair<const char*, int>> fields;
};

// Many records begin with an 8-byte size field, which is why their first listed offset is 8. The
// other gaps come from alignment. GhosttyStyle, for example, has three 16-byte colours at 8, 24
// and 40, eight one-byte flags from 56 to 63 and a four-byte underline at 64, and the 68 bytes
// round up to 72. In GhosttyRenderStateColors the palette takes 256*3 = 768 bytes from 18, and 786
// rounds up to 792.
const std::vector<Layout> kLayouts = {
    {"GhosttyColorRgb", 3, {{"r", 0}, {"g", 1}, {"b", 2}}},
    {"GhosttyStyleColor", 16, {{"tag", 0}, {"value", 8}}},
    {"GhosttyStyle", 72, {{"fg_color", 8}, {"bg_color", 24}, {"underline_color", 40}, {"bold", 56}, {"italic", 57}, {"faint", 58},
                          {"blink", 59}, {"inverse", 60}, {"invisible", 61}, {"strikethrough", 62}, {"overline", 63}, {"underline", 64}}},
    {"GhosttyRenderStateCursor", 24, {{"viewport_has_value", 8}, {"viewport_x", 10}, {"viewport_y", 12}, {"wide_tail", 14},
                                      {"visible", 15}, {"blinking", 16}, {"password_input", 17}, {"visual_style", 20}}},
    {"GhosttyRenderStateColors", 792, {{"background", 8}, {"foreground", 11}, {"cursor", 14}, {"cursor_has_value", 17}, {"palette", 18}}},
    {"GhosttyRenderStateRowSelection", 16, {{"start_x", 8}, {"end_x", 10}}},
    {"GhosttyCellsView", 16, {{"ptr", 0}, {"len", 8}}},
    {"GhosttyString", 16, {{"ptr", 0}, {"len", 8}}},
    {"GhosttyTerminalScrollbar", 24, {{"total", 0}, {"offset", 8}, {"len", 16}}},
    {"GhosttyTerminalScrollViewport", 24, {{"tag", 0}, {"value", 8}}},
    {"GhosttyTerminalModeConfig", 4, {{"mode", 0}, {"value", 2}}},
    {"GhosttyGridRef", 24, {{"node", 8}, {"x", 16}, {"y", 18}}},
    {"GhosttyPoint", 24, {{"tag", 0}, {"value", 8}}},
    {"GhosttyPointCoordinate", 8, {{"x", 0}, {"y", 4}}},
    {"GhosttySelection", 64, {{"start", 8}, {"end", 32}, {"rectangle", 56}}},
    {"GhosttySelectionBuffer", 24, {{"ptr", 0}, {"cap", 8}, {"len", 16}}},
    {"GhosttyTerminalSelectionFormatOptions", 24, {{"emit", 8}, {"unwrap", 12}, {"trim", 13}, {"selection", 16}}},
    {"GhosttyMouseEncoderSize", 40, {{"screen_width", 8}, {"screen_height", 12}, {"cell_width", 16}, {"cell_height", 20},
                                     {"padding_top", 24}, {"padding_left", 36}}},
    {"GhosttyMousePosition", 8, {{"x", 0}, {"y", 4}}},
    {"GhosttyKittyGraphicsPlacementRenderInfo", 56, {{"pixel_width", 8}, {"grid_rows", 20}, {"viewport_col", 24},
                                                     {"viewport_visible", 32}, {"source_x", 36}, {"source_height", 48}}},
    {"GhosttySysImage", 24, {{"width", 0}, {"height", 4}, {"data", 8}, {"data_len", 16}}},
    {"GhosttySelectionGestureGeometry", 16, {{"columns", 0}, {"cell_width", 4}, {"padding_left", 8}, {"screen_height", 12}}},
    {"GhosttySurfacePosition", 16, {{"x", 0}, {"y", 8}}},
    {"GhosttySizeReportSize", 12, {{"rows", 0}, {"columns", 2}, {"cell_width", 4}, {"cell_height", 8}}},
    {"GhosttyClipboardWrite", 72, {{"location", 8}, {"contents", 16}, {"contents_len", 24}, {"name", 32}, {"granted", 48},
                                   {"ctx", 56}, {"reply", 64}}},
    {"GhosttyClipboardContent", 32, {{"mime", 0}, {"data", 16}}},
    {"GhosttyClipboardWriteReply", 16, {{"result", 8}, {"remember", 12}}},
    {"GhosttyClipboardRead", 80, {{"location", 8}, {"mimes", 16}, {"mimes_len", 24}, {"list", 32}, {"name", 40}, {"granted", 56},
                                  {"can_remember", 57}, {"ctx", 64}, {"reply", 72}}},
    {"GhosttyClipboardReadReply", 56, {{"result", 8}, {"contents", 16}, {"contents_len", 24}, {"available", 32},
                                       {"available_len", 40}, {"remember", 48}}},
    {"GhosttyPaste", 56, {{"location", 8}, {"source", 12}, {"mimes", 16}, {"mimes_len", 24}, {"reader", 32}, {"allow_unsafe", 48}}},
    {"GhosttyMimeReader", 16, {{"read", 0}, {"userdata", 8}}},
    {"GhosttyTerminalDesktopNotification", 40, {{"title", 8}, {"body", 24}}},
    {"GhosttyTerminalProgressReport", 16, {{"state", 8}, {"progress", 12}}},
    {"GhosttyDeviceAttributes", 160, {{"primary", 0}, {"secondary", 144}, {"tertiary", 152}}},
    {"GhosttyRenderStateRowId", 16, {{"bits", 0}}},
    {"GhosttyFormatterTerminalOptions", 56, {{"emit", 8}, {"unwrap", 12}, {"trim", 13}, {"extra", 16}, {"selection", 48}}},
    {"GhosttyFormatterTerminalExtra", 32, {{"keyboard", 13}, {"screen", 16}}},
    {"GhosttyFormatterScreenExtra", 16, {{"charsets", 13}}},
};

// Each entry holds the enumeration, the name without its C prefix, and the number. This is a
// sample and not the full list: a value late in an enumeration also shifts when something is
// inserted before it, so one entry guards those ahead of it.
const std::vector<std::tuple<const char*, const char*, int>> kValues = {
    {"GhosttyKey", "A", 20}, {"GhosttyKey", "ARROW_UP", 78}, {"GhosttyKey", "ESCAPE", 120}, {"GhosttyKey", "F1", 121},
    {"GhosttyKeyAction", "REPEAT", 2}, {"GhosttyMouseAction", "MOTION", 2}, {"GhosttyMouseButton", "FIVE", 5},
    {"GhosttyRenderStateCursorVisualStyle", "BLOCK_HOLLOW", 3}, {"GhosttyRenderStateDirty", "FULL", 2},
    {"GhosttyTerminalData", "KITTY_GRAPHICS", 30}, {"GhosttyTerminalData", "COLOR_FOREGROUND", 18},
    {"GhosttyTerminalData", "COLOR_FOREGROUND_DEFAULT", 22}, {"GhosttyTerminalData", "KITTY_KEYBOARD_FLAGS", 8},
    {"GhosttyTerminalData", "SCROLLBACK_ROWS", 15}, {"GhosttyTerminalData", "MOUSE_TRACKING", 11},
    {"GhosttyTerminalData", "MOUSE_SHAPE", 41}, {"GhosttyRowData", "WRAP", 1}, {"GhosttyRowData", "SEMANTIC_PROMPT", 6},
    {"GhosttyRowSemanticPrompt", "PROMPT_CONTINUATION", 2}, {"GhosttyRenderStateRowData", "RAW", 2},
    {"GhosttyKittyGraphicsPlacementData", "Z", 12}, {"GhosttyKittyGraphicsImageData", "GENERATION", 9},
    {"GhosttyKittyImageFormat", "GRAY", 4}, {"GhosttySysOption", "DECODE_PNG", 1}, {"GhosttyCellWide", "SPACER_HEAD", 3},
    {"GhosttyStyleColorTag", "RGB", 2}, {"GhosttySgrUnderline", "DASHED", 5}, {"GhosttyTerminalScrollViewportTag", "ROW", 3},
    {"GhosttyPointTag", "VIEWPORT", 1}, {"GhosttyClipboardWriteResult", "UNSUPPORTED", 2},
    {"GhosttySelectionGestureEventType", "DRAG", 2}, {"GhosttySearchStatus", "COMPLETE", 2},
    {"GhosttySearchOption", "SELECT_PREV", 2}, {"GhosttySearchData", "VIEWPORT_MATCHES", 6}, {"GhosttySearchScroll", "NONE", 1},
    {"GhosttyPointTag", "SCREEN", 2},
};

// Parses the text anew on each call and returns an independent document. Malformed JSON throws,
// which fails the calling test.
nlohmann::json Manifest() { return nlohmann::json::parse(ghostty_type_json()); }

TEST(TypeJson, RecordLayouts) {
  auto m = Manifest();
  // The offsets in kLayouts hold for 8-byte pointers only, so this is checked ahead of them.
  EXPECT_EQ(m["abi"]["pointer_size"], 8);
  // A reference into m, which therefore has to stay alive for the whole loop.
  auto& types = m["types"];
  for (auto& l : kLayouts) {
    SCOPED_TRACE(l.type);
    // operator[] on a mutable JSON object adds a null entry for an unknown key, so presence is
    // asserted before the lookup. A missing type ends the test here.
    ASSERT_TRUE(types.contains(l.type));
    EXPECT_EQ(types[l.type]["size"], l.size);
    for (auto& [f, off] : l.fields) {
      ASSERT_TRUE(types[l.type]["fields"].contains(f)) << f;
      EXPECT_EQ(types[l.type]["fields"][f]["offset"], off) << f;
    }
  }
}

TEST(TypeJson, EnumerationValues) {
  // Copied by value, since the document returned by Manifest is gone at the end of this statement.
  auto types = Manifest()["types"];
  for (auto& [type, name, value] : kValues) {
    SCOPED_TRACE(std::string(type) + " " + name);
    ASSERT_TRUE(types[type]["values"].contains(name));
    EXPECT_EQ(types[type]["values"][name], value);
  }
}

// The packed cell decodes as the binding decodes it: content arms offset by
// the content field's lowest bit.
TEST(TypeJson, PackedCellDecodes) {
  auto cell = Manifest()["types"]["GhosttyCell"];
  ASSERT_EQ(cell["kind"], "packed");
  ASSERT_EQ(cell["size"], 8);
  auto bits = cell["bits"];
  // Extracts one field by the position and width in the manifest. A width of 2 gives the mask 3;
  // the mask works for widths below 64, as shifting a 64-bit value by 64 is undefined. base is
  // added for fields inside a content arm, whose positions count from the start of the content
  // field.
  auto field = [&](uint64_t v, const nlohmann::json& b, int base = 0) {
    int lsb = base + b["lsb"].get<int>(), w = b["width"].get<int>();
    return (v >> lsb) & ((uint64_t(1) << w) - 1);
  };
  int content = bits["content"]["lsb"];
  auto arms = bits["content"]["arms"];

  GhosttyTerminal t = nullptr;
  ASSERT_EQ(ghostty_terminal_new(nullptr, &t, 10, 2), 0);
  // A wide CJK character with a link, then a palette background erase.
  std::string s = "\x1b]8;;http://x\x1b\\\xe4\xb8\x80\x1b]8;;\x1b\\\x1b[44m\x1b[K";
  // Row 0 now has the wide character in columns 0 and 1, and blanks with background colour 4 from
  // column 2 to the end. The link is closed before the erase, so the blanks must not carry it.
  ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  // Reads a cell of the top row through a grid reference, the same way a client would. It uses
  // EXPECT because ASSERT needs a function returning void; after a failure the cell stays 0.
  auto at = [&](uint16_t x) {
    GhosttyGridRef ref{sizeof ref, nullptr, 0, 0};
    GhosttyPoint p{};
    p.tag = GHOSTTY_POINT_ACTIVE;
    p.value.coordinate = {x, 0};
    EXPECT_EQ(ghostty_terminal_grid_ref(t, p, &ref), 0);
    GhosttyCell c = 0;
    EXPECT_EQ(ghostty_grid_ref_cell(&ref, &c), 0);
    return c;
  };
  // Column 0 is the leading half of the wide character, column 1 its trailing half and column 2
  // the first erased cell.
  GhosttyCell wide = at(0), tail = at(1), bg = at(2);
  EXPECT_EQ(field(wide, bits["content_tag"]), 0u);
  // The bytes E4 B8 80 are the UTF-8 form of U+4E00.
  EXPECT_EQ(field(wide, arms["CODEPOINT"]["bits"]["codepoint"], content), 0x4E00u);
  EXPECT_EQ(field(wide, bits["wide"]), 1u);
  EXPECT_EQ(field(wide, bits["hyperlink"]), 1u);
  EXPECT_EQ(field(tail, bits["wide"]), 2u);
  // The erased cell has no character, so its content field holds the palette index and the tag
  // says so.
  EXPECT_EQ(field(bg, bits["content_tag"]), 2u);
  EXPECT_EQ(field(bg, arms["BG_COLOR_PALETTE"]["bits"]["index"], content), 4u);
  // The style id is packed as well, even though the background already sits in the content field.
  EXPECT_NE(field(bg, bits["style_id"]), 0u);
  EXPECT_EQ(field(bg, bits["hyperlink"]), 0u);
  ghostty_terminal_free(t);
}

}  // namespace
