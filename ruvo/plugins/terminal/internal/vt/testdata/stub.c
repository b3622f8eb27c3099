// A stand-in for libghostty-vt for the binding's tests: it exports the
// required functions (none of the optional snapshot ones) and describes its
// types with the text of the file named by VT_STUB_MANIFEST. The few terminal
// functions a test drives are passed on to the real library named by
// VT_STUB_REAL; the rest do nothing. Built with VT_STUB_DROP_POINT it lacks
// ghostty_terminal_point_from_grid_ref.
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Exports the symbol even when the library is built with hidden visibility, so it can be found by
// name.
#define API __attribute__((visibility("default")))

// Looks a function up in the real library, which is opened on first use and then kept open, so
// terminals it created stay backed by loaded code. The lookup goes through that library's own
// handle, so it finds the real function although this one exports the same name. RTLD_LOCAL keeps
// the real symbols out of the global scope, where the two sets of names would meet. A failed open
// is tried again on the next call. The forwarders below call the result directly, so VT_STUB_REAL
// must name a library that exports them.
static void* real(const char* name) {
  static void* lib;
  if (!lib) lib = dlopen(getenv("VT_STUB_REAL"), RTLD_NOW | RTLD_LOCAL);
  return lib ? dlsym(lib, name) : NULL;
}

// The text is returned in a static buffer, so the caller must not free it, and a later call
// overwrites it. The file is read anew each time, so a test can change the manifest between calls.
API const char* ghostty_type_json(void) {
  static char buf[1 << 20];
  FILE* f = fopen(getenv("VT_STUB_MANIFEST"), "rb");
  // A manifest that can't be opened gives NULL, not empty text.
  if (!f) return NULL;
  // One byte is held back for the terminator: at most 1048575 of the 1048576 bytes are filled, and
  // a longer file is cut there.
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  return buf;
}

// The handle stored in out belongs to the real library. The other forwarders hand it back there,
// so a handle from elsewhere must not be passed to them. The cast has to match the real function's
// signature, as dlsym carries no type.
API int32_t ghostty_terminal_new(const void* a, void** out, uint16_t c, uint16_t r) {
  return ((int32_t(*)(const void*, void**, uint16_t, uint16_t))real("ghostty_terminal_new"))(a, out, c, r);
}
API void ghostty_terminal_free(void* t) { ((void (*)(void*))real("ghostty_terminal_free"))(t); }
// The option, the value and the result code pass through unchanged, so callbacks and settings
// registered here act on the real terminal.
API int32_t ghostty_terminal_set(void* t, int32_t o, const void* v) {
  return ((int32_t(*)(void*, int32_t, const void*))real("ghostty_terminal_set"))(t, o, v);
}
// Queries read the real terminal's state, including what the forwarded writes did to it.
API int32_t ghostty_terminal_get(void* t, int32_t o, void* v) {
  return ((int32_t(*)(void*, int32_t, void*))real("ghostty_terminal_get"))(t, o, v);
}
API void ghostty_terminal_vt_write(void* t, const uint8_t* p, size_t n) {
  ((void (*)(void*, const uint8_t*, size_t))real("ghostty_terminal_vt_write"))(t, p, n);
}
// From here on a function only has to exist under its name. It takes no parameters, ignores
// whatever the caller passes and returns 0, so nothing is stored through output pointers and the
// real terminal isn't touched.
API int ghostty_terminal_reset(void) { return 0; }
// Returns 0 while the real terminal keeps the dimensions it was created with, and a forwarded size
// query still reports those.
API int ghostty_terminal_resize(void) { return 0; }
API int ghostty_terminal_compress(void) { return 0; }
API int ghostty_terminal_compression_activity(void) { return 0; }
API int ghostty_terminal_scroll_viewport(void) { return 0; }
// The caller's reference is left as it was, so its contents mean nothing after this call.
API int ghostty_terminal_grid_ref(void) { return 0; }
// No handle is stored, so the caller's variable keeps the value it had before. The other _new
// functions below behave the same way.
API int ghostty_render_state_new(void) { return 0; }
API int ghostty_render_state_free(void) { return 0; }
API int ghostty_render_state_begin_update(void) { return 0; }
API int ghostty_render_state_end_update(void) { return 0; }
API int ghostty_render_state_clean(void) { return 0; }
API int ghostty_render_state_get(void) { return 0; }
API int ghostty_render_state_row_iterator_new(void) { return 0; }
API int ghostty_render_state_row_iterator_free(void) { return 0; }
// A loop that runs for as long as this returns nonzero ends before its first row.
API int ghostty_render_state_row_iterator_next(void) { return 0; }
API int ghostty_render_state_row_get(void) { return 0; }
API int ghostty_render_state_row_cells_new(void) { return 0; }
API int ghostty_render_state_row_cells_free(void) { return 0; }
API int ghostty_render_state_row_cells_select(void) { return 0; }
API int ghostty_render_state_row_cells_get(void) { return 0; }
API int ghostty_key_encoder_new(void) { return 0; }
API int ghostty_key_encoder_free(void) { return 0; }
API int ghostty_key_encoder_setopt(void) { return 0; }
API int ghostty_key_encoder_setopt_from_terminal(void) { return 0; }
// Neither an output buffer nor a length is written, so a caller sees only the values it set
// beforehand.
API int ghostty_key_encoder_encode(void) { return 0; }
API int ghostty_key_event_new(void) { return 0; }
API int ghostty_key_event_free(void) { return 0; }
API int ghostty_key_event_set_action(void) { return 0; }
API int ghostty_key_event_set_key(void) { return 0; }
API int ghostty_key_event_set_mods(void) { return 0; }
API int ghostty_key_event_set_consumed_mods(void) { return 0; }
API int ghostty_key_event_set_composing(void) { return 0; }
API int ghostty_key_event_set_utf8(void) { return 0; }
API int ghostty_key_event_set_unshifted_codepoint(void) { return 0; }
API int ghostty_mouse_encoder_new(void) { return 0; }
API int ghostty_mouse_encoder_free(void) { return 0; }
API int ghostty_mouse_encoder_setopt(void) { return 0; }
API int ghostty_mouse_encoder_setopt_from_terminal(void) { return 0; }
API int ghostty_mouse_encoder_reset(void) { return 0; }
API int ghostty_mouse_encoder_encode(void) { return 0; }
API int ghostty_mouse_event_new(void) { return 0; }
API int ghostty_mouse_event_free(void) { return 0; }
API int ghostty_mouse_event_set_action(void) { return 0; }
API int ghostty_mouse_event_set_button(void) { return 0; }
API int ghostty_mouse_event_clear_button(void) { return 0; }
API int ghostty_mouse_event_set_mods(void) { return 0; }
API int ghostty_mouse_event_set_position(void) { return 0; }
API int ghostty_focus_encode(void) { return 0; }
API int ghostty_paste_encode(void) { return 0; }
API int ghostty_terminal_paste(void) { return 0; }
// Read as a truth value this is false, whatever the text.
API int ghostty_paste_is_safe(void) { return 0; }
// Releases nothing, which fits the allocating functions here, since none of them hands out memory.
API int ghostty_free(void) { return 0; }
API int ghostty_selection_gesture_new(void) { return 0; }
API int ghostty_selection_gesture_free(void) { return 0; }
API int ghostty_selection_gesture_reset(void) { return 0; }
API int ghostty_selection_gesture_get(void) { return 0; }
API int ghostty_kitty_graphics_get(void) { return 0; }
API int ghostty_kitty_graphics_image(void) { return 0; }
API int ghostty_kitty_graphics_image_get(void) { return 0; }
API int ghostty_kitty_graphics_placement_iterator_new(void) { return 0; }
API int ghostty_kitty_graphics_placement_iterator_free(void) { return 0; }
// Like the row iterator, this never reports a placement to a caller that loops on a nonzero
// result.
API int ghostty_kitty_graphics_placement_next(void) { return 0; }
API int ghostty_kitty_graphics_placement_get(void) { return 0; }
API int ghostty_kitty_graphics_placement_render_info(void) { return 0; }
API int ghostty_sys_set(void) { return 0; }
API int ghostty_alloc(void) { return 0; }
API int ghostty_selection_gesture_event_new(void) { return 0; }
API int ghostty_selection_gesture_event_free(void) { return 0; }
API int ghostty_selection_gesture_event_set(void) { return 0; }
API int ghostty_selection_gesture_event(void) { return 0; }
API int ghostty_terminal_select_all(void) { return 0; }
// Nothing is allocated and no length is set, so the caller's pointer must already hold a value
// that it can recognize as no text.
API int ghostty_terminal_selection_format_alloc(void) { return 0; }
API int ghostty_grid_ref_hyperlink_uri(void) { return 0; }
API int ghostty_grid_ref_graphemes(void) { return 0; }
API int ghostty_grid_ref_cell(void) { return 0; }
API int ghostty_grid_ref_row(void) { return 0; }
API int ghostty_row_get(void) { return 0; }
API int ghostty_formatter_terminal_new(void) { return 0; }
API int ghostty_formatter_format_alloc(void) { return 0; }
API int ghostty_formatter_free(void) { return 0; }
API int ghostty_search_new(void) { return 0; }
API int ghostty_search_free(void) { return 0; }
API int ghostty_search_set(void) { return 0; }
API int ghostty_search_get(void) { return 0; }
API int ghostty_search_feed(void) { return 0; }
API int ghostty_search_tick(void) { return 0; }
#ifndef VT_STUB_DROP_POINT
// Leaving the symbol out at build time makes a lookup by name fail, which a function returning an
// error could not imitate.
API int ghostty_terminal_point_from_grid_ref(void) { return 0; }
#endif
