// The library as the binding opens it: every bound function by name, and no
// other symbol.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include "testing/paths.h"

namespace {

// Kept by hand in step with the declarations in ghostty_vt.h. Adding or dropping an exported
// function means changing this table and both counts of 96 below. A name listed here but gone from
// the library fails the lookup, while a new ghostty_ export missing here shows up only as a count
// of 97.
const char* kFunctions[] = {
    "ghostty_terminal_new", "ghostty_terminal_free", "ghostty_terminal_reset", "ghostty_terminal_resize",
    "ghostty_terminal_set", "ghostty_terminal_get", "ghostty_terminal_vt_write", "ghostty_terminal_compress",
    "ghostty_terminal_compression_activity", "ghostty_terminal_scroll_viewport", "ghostty_terminal_grid_ref",
    "ghostty_render_state_new", "ghostty_render_state_free", "ghostty_render_state_begin_update",
    "ghostty_render_state_end_update", "ghostty_render_state_clean", "ghostty_render_state_get",
    "ghostty_render_state_row_iterator_new", "ghostty_render_state_row_iterator_free",
    "ghostty_render_state_row_iterator_next", "ghostty_render_state_row_get", "ghostty_render_state_row_cells_new",
    "ghostty_render_state_row_cells_free", "ghostty_render_state_row_cells_select", "ghostty_render_state_row_cells_get",
    "ghostty_key_encoder_new", "ghostty_key_encoder_free", "ghostty_key_encoder_setopt",
    "ghostty_key_encoder_setopt_from_terminal", "ghostty_key_encoder_encode", "ghostty_key_event_new",
    "ghostty_key_event_free", "ghostty_key_event_set_action", "ghostty_key_event_set_key", "ghostty_key_event_set_mods",
    "ghostty_key_event_set_consumed_mods", "ghostty_key_event_set_composing", "ghostty_key_event_set_utf8",
    "ghostty_key_event_set_unshifted_codepoint", "ghostty_mouse_encoder_new", "ghostty_mouse_encoder_free",
    "ghostty_mouse_encoder_setopt", "ghostty_mouse_encoder_setopt_from_terminal", "ghostty_mouse_encoder_reset",
    "ghostty_mouse_encoder_encode", "ghostty_mouse_event_new", "ghostty_mouse_event_free", "ghostty_mouse_event_set_action",
    "ghostty_mouse_event_set_button", "ghostty_mouse_event_clear_button", "ghostty_mouse_event_set_mods",
    "ghostty_mouse_event_set_position", "ghostty_focus_encode", "ghostty_paste_encode", "ghostty_terminal_paste",
    "ghostty_paste_is_safe", "ghostty_free", "ghostty_selection_gesture_new", "ghostty_selection_gesture_free",
    "ghostty_selection_gesture_reset", "ghostty_selection_gesture_get", "ghostty_kitty_graphics_get",
    "ghostty_kitty_graphics_image", "ghostty_kitty_graphics_image_get", "ghostty_kitty_graphics_placement_iterator_new",
    "ghostty_kitty_graphics_placement_iterator_free", "ghostty_kitty_graphics_placement_next",
    "ghostty_kitty_graphics_placement_get", "ghostty_kitty_graphics_placement_render_info", "ghostty_sys_set",
    "ghostty_alloc", "ghostty_selection_gesture_event_new", "ghostty_selection_gesture_event_free",
    "ghostty_selection_gesture_event_set", "ghostty_selection_gesture_event", "ghostty_terminal_select_all",
    "ghostty_terminal_selection_format_alloc", "ghostty_grid_ref_hyperlink_uri", "ghostty_grid_ref_graphemes",
    "ghostty_grid_ref_cell", "ghostty_grid_ref_row", "ghostty_row_get", "ghostty_type_json",
    "ghostty_formatter_terminal_new", "ghostty_formatter_format_alloc", "ghostty_formatter_free", "ghostty_search_new",
    "ghostty_search_free", "ghostty_search_set", "ghostty_search_get", "ghostty_search_feed", "ghostty_search_tick",
    "ghostty_terminal_point_from_grid_ref", "ghostty_snapshot_decoder_new_buf", "ghostty_snapshot_decoder_decode",
    "ghostty_snapshot_decoder_free",
};

// The path contains slashes, so dlopen opens exactly this build's file and does not look through
// the system library directories.
const std::string kLibrary = std::string(NADRO_BUILD_DIR) + "/compat/ghostty-vt/libghostty-vt.so";

TEST(Exports, EveryBoundFunctionResolves) {
  // Pins the table's length first: deleting an entry would otherwise just shorten the loop below
  // and still pass.
  ASSERT_EQ(std::size(kFunctions), 96u);
  // Opened as the binding opens it: immediate binding, local symbols.
  void* h = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The lookups need a valid handle, so a failed load stops the test here. With RTLD_NOW an
  // unresolved function reference already fails the load.
  ASSERT_NE(h, nullptr) << dlerror();
  // Non-fatal, so one run reports each name that does not resolve.
  for (const char* f : kFunctions) EXPECT_NE(dlsym(h, f), nullptr) << f;
  dlclose(h);
}

TEST(Exports, OnlyGhosttySymbols) {
  // -D reads the dynamic symbol table, the one dlsym searches, and --defined-only drops what the
  // library merely imports. The quotes keep a build path with spaces as one shell argument.
  FILE* p = popen(("nm -D --defined-only '" + kLibrary + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::array<char, 512> line;
  int ours = 0;
  while (fgets(line.data(), line.size(), p)) {
    std::string s(line.data());
    // nm prints address, type letter and name, so the name follows the last space:
    // "0000000000001a20 T ghostty_free" yields "ghostty_free" plus the newline that fgets keeps,
    // which pop_back removes.
    std::string name = s.substr(s.rfind(' ') + 1);
    name.pop_back();
    if (name.rfind("ghostty_", 0) == 0) ++ours;
    else ADD_FAILURE() << "exported: " << name;
  }
  pclose(p);
  // Also catches a run without output: popen succeeds once the shell starts, so a missing nm
  // leaves the count at 0.
  EXPECT_EQ(ours, 96);
}

}  // namespace
