// The binding of libghostty-vt: the library is opened once per process, its
// C functions are looked up by name and its reported record layouts and
// enumeration values are checked against the ones this package is compiled
// with (records.h) before anything is called.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ruvo::plugins::terminal::vt {

// The bound functions in lookup order; the last three are optional.
#define RUVO_VT_FUNCTIONS(X)                                                                                         \
  X(terminal_new) X(terminal_free) X(terminal_reset) X(terminal_resize) X(terminal_set) X(terminal_get)               \
  X(terminal_vt_write) X(terminal_compress) X(terminal_compression_activity) X(terminal_scroll_viewport)              \
  X(terminal_grid_ref) X(render_state_new) X(render_state_free) X(render_state_begin_update)                          \
  X(render_state_end_update) X(render_state_clean) X(render_state_get) X(render_state_row_iterator_new)               \
  X(render_state_row_iterator_free) X(render_state_row_iterator_next) X(render_state_row_get)                         \
  X(render_state_row_cells_new) X(render_state_row_cells_free) X(render_state_row_cells_select)                       \
  X(render_state_row_cells_get) X(key_encoder_new) X(key_encoder_free) X(key_encoder_setopt)                          \
  X(key_encoder_setopt_from_terminal) X(key_encoder_encode) X(key_event_new) X(key_event_free)                        \
  X(key_event_set_action) X(key_event_set_key) X(key_event_set_mods) X(key_event_set_consumed_mods)                   \
  X(key_event_set_composing) X(key_event_set_utf8) X(key_event_set_unshifted_codepoint) X(mouse_encoder_new)          \
  X(mouse_encoder_free) X(mouse_encoder_setopt) X(mouse_encoder_setopt_from_terminal) X(mouse_encoder_reset)          \
  X(mouse_encoder_encode) X(mouse_event_new) X(mouse_event_free) X(mouse_event_set_action)                            \
  X(mouse_event_set_button) X(mouse_event_clear_button) X(mouse_event_set_mods) X(mouse_event_set_position)           \
  X(focus_encode) X(paste_encode) X(terminal_paste) X(paste_is_safe) X(free) X(selection_gesture_new)                 \
  X(selection_gesture_free) X(selection_gesture_reset) X(selection_gesture_get) X(kitty_graphics_get)                 \
  X(kitty_graphics_image) X(kitty_graphics_image_get) X(kitty_graphics_placement_iterator_new)                        \
  X(kitty_graphics_placement_iterator_free) X(kitty_graphics_placement_next) X(kitty_graphics_placement_get)          \
  X(kitty_graphics_placement_render_info) X(sys_set) X(alloc) X(selection_gesture_event_new)                          \
  X(selection_gesture_event_free) X(selection_gesture_event_set) X(selection_gesture_event) X(terminal_select_all)     \
  X(terminal_selection_format_alloc) X(grid_ref_hyperlink_uri) X(grid_ref_graphemes) X(grid_ref_cell)                 \
  X(grid_ref_row) X(row_get) X(type_json) X(formatter_terminal_new) X(formatter_format_alloc) X(formatter_free)       \
  X(search_new) X(search_free) X(search_set) X(search_get) X(search_feed) X(search_tick)                              \
  X(terminal_point_from_grid_ref) X(snapshot_decoder_new_buf) X(snapshot_decoder_decode) X(snapshot_decoder_free)

enum class Fn : int {
#define RUVO_VT_ENUM(n) n,
  RUVO_VT_FUNCTIONS(RUVO_VT_ENUM)
#undef RUVO_VT_ENUM
      kCount
};
inline constexpr int kFunctions = static_cast<int>(Fn::kCount);
inline constexpr int kRequired = 93;
static_assert(kFunctions == 96);

// The C name of a function ("ghostty_" and its short name).
std::string FunctionName(Fn f);

// Where one field of the packed cell lies.
struct BitField {
  unsigned lsb = 0, width = 0;
  uint64_t shift = 0, mask = 0;  // derived once: a lowest bit of 64 or more reads 0
  BitField() = default;
  BitField(unsigned l, unsigned w)
      : lsb(l), width(w), shift(l >= 64 ? 0 : l),
        mask(l >= 64 ? 0 : (w >= 64 ? ~uint64_t(0) : (uint64_t(1) << w) - 1)) {}
  uint64_t Get(uint64_t v) const { return (v >> shift) & mask; }
};
struct CellBits {
  BitField tag, style, wide, hyperlink, codepoint, paletteIndex, r, g, b;
};

// Everything one opened library provides.
struct Binding {
  std::array<void*, kFunctions> slots{};
  CellBits cell;
};

// The text of a library status ("Error of Result").
base::Error ResultError(int32_t r);
// The error of a non-zero status; none for 0.
inline base::Error Check(int32_t r) { return r == 0 ? base::Error() : ResultError(r); }

// Opens and binds the library once per process; later calls return the
// first outcome whatever path they name.
base::Error Load(const std::string& path);
bool Loaded();

// Opens the file and binds it into *out without touching the process-wide
// binding (Load's steps 2 to 6).
base::Error Bind(const std::string& path, Binding* out);
// Checks a type manifest, storing the packed cell's positions.
base::Error CheckManifest(std::string_view json, CellBits* out);

namespace detail {
extern Binding bound;
}

// Calls a bound function with its C signature. Only after Loaded.
template <class R, class... A>
inline R call(Fn f, A... args) {
  return reinterpret_cast<R (*)(A...)>(detail::bound.slots[static_cast<int>(f)])(args...);
}
inline bool has(Fn f) { return detail::bound.slots[static_cast<int>(f)] != nullptr; }
inline const CellBits& cellBits() { return detail::bound.cell; }

}  // namespace ruvo::plugins::terminal::vt
