// Entry points whose features are not built yet: they exist so the binding
// loads, and refuse every call.
#include "../ghostty_vt.h"

#define REFUSE(name, ...) \
  extern "C" GHOSTTY_API GhosttyResult name(__VA_ARGS__) { return GHOSTTY_INVALID_VALUE; }
#define IGNORE(name, ...) \
  extern "C" GHOSTTY_API void name(__VA_ARGS__) {}

typedef void* H;

REFUSE(ghostty_key_encoder_new, const GhosttyAllocator*, H*)
IGNORE(ghostty_key_encoder_free, H)
REFUSE(ghostty_key_encoder_setopt, H, int32_t, const void*)
REFUSE(ghostty_key_encoder_setopt_from_terminal, H, GhosttyTerminal)
REFUSE(ghostty_key_encoder_encode, H, H, uint8_t*, size_t, size_t*)
REFUSE(ghostty_key_event_new, const GhosttyAllocator*, H*)
IGNORE(ghostty_key_event_free, H)
IGNORE(ghostty_key_event_set_action, H, int32_t)
IGNORE(ghostty_key_event_set_key, H, int32_t)
IGNORE(ghostty_key_event_set_mods, H, uint16_t)
IGNORE(ghostty_key_event_set_consumed_mods, H, uint16_t)
IGNORE(ghostty_key_event_set_composing, H, bool)
IGNORE(ghostty_key_event_set_utf8, H, const uint8_t*, size_t)
IGNORE(ghostty_key_event_set_unshifted_codepoint, H, uint32_t)
REFUSE(ghostty_mouse_encoder_new, const GhosttyAllocator*, H*)
IGNORE(ghostty_mouse_encoder_free, H)
REFUSE(ghostty_mouse_encoder_setopt, H, int32_t, const void*)
REFUSE(ghostty_mouse_encoder_setopt_from_terminal, H, GhosttyTerminal)
IGNORE(ghostty_mouse_encoder_reset, H)
REFUSE(ghostty_mouse_encoder_encode, H, H, uint8_t*, size_t, size_t*)
REFUSE(ghostty_mouse_event_new, const GhosttyAllocator*, H*)
IGNORE(ghostty_mouse_event_free, H)
IGNORE(ghostty_mouse_event_set_action, H, int32_t)
IGNORE(ghostty_mouse_event_set_button, H, int32_t)
IGNORE(ghostty_mouse_event_clear_button, H)
IGNORE(ghostty_mouse_event_set_mods, H, uint16_t)
IGNORE(ghostty_mouse_event_set_position, H, GhosttyMousePosition)
REFUSE(ghostty_focus_encode, int32_t, uint8_t*, size_t, size_t*)
REFUSE(ghostty_paste_encode, uint8_t*, size_t, bool, uint8_t*, size_t, size_t*)
REFUSE(ghostty_terminal_paste, GhosttyTerminal, const GhosttyPaste*, bool*)
extern "C" GHOSTTY_API bool ghostty_paste_is_safe(const uint8_t*, size_t) { return false; }
REFUSE(ghostty_selection_gesture_new, const GhosttyAllocator*, H*)
IGNORE(ghostty_selection_gesture_free, H, GhosttyTerminal)
IGNORE(ghostty_selection_gesture_reset, H, GhosttyTerminal)
REFUSE(ghostty_selection_gesture_get, H, GhosttyTerminal, int32_t, void*)
REFUSE(ghostty_selection_gesture_event_new, const GhosttyAllocator*, H*, int32_t)
IGNORE(ghostty_selection_gesture_event_free, H)
REFUSE(ghostty_selection_gesture_event_set, H, int32_t, const void*)
REFUSE(ghostty_selection_gesture_event, H, GhosttyTerminal, H, GhosttySelection*)
REFUSE(ghostty_kitty_graphics_get, H, int32_t, void*)
REFUSE(ghostty_kitty_graphics_image, H, uint32_t, H*)
REFUSE(ghostty_kitty_graphics_image_get, H, int32_t, void*)
REFUSE(ghostty_kitty_graphics_placement_iterator_new, const GhosttyAllocator*, H*)
IGNORE(ghostty_kitty_graphics_placement_iterator_free, H)
extern "C" GHOSTTY_API bool ghostty_kitty_graphics_placement_next(H) { return false; }
REFUSE(ghostty_kitty_graphics_placement_get, H, int32_t, void*)
REFUSE(ghostty_kitty_graphics_placement_render_info, H, GhosttyTerminal, GhosttyKittyGraphicsPlacementRenderInfo*)
REFUSE(ghostty_sys_set, int32_t, const void*)
REFUSE(ghostty_search_new, const GhosttyAllocator*, H*, GhosttyTerminal)
IGNORE(ghostty_search_free, H)
REFUSE(ghostty_search_set, H, int32_t, const void*)
REFUSE(ghostty_search_get, H, int32_t, void*)
REFUSE(ghostty_search_feed, H)
REFUSE(ghostty_search_tick, H, int32_t*)
