// Entry points whose features are not built yet: they exist so the binding
// loads, and refuse every call.
#include "../ghostty_vt.h"

#define REFUSE(name, ...) \
  extern "C" GHOSTTY_API GhosttyResult name(__VA_ARGS__) { return GHOSTTY_INVALID_VALUE; }
#define IGNORE(name, ...) \
  extern "C" GHOSTTY_API void name(__VA_ARGS__) {}

typedef void* H;

REFUSE(ghostty_terminal_paste, GhosttyTerminal, const GhosttyPaste*, bool*)
REFUSE(ghostty_kitty_graphics_get, H, int32_t, void*)
REFUSE(ghostty_kitty_graphics_image, H, uint32_t, H*)
REFUSE(ghostty_kitty_graphics_image_get, H, int32_t, void*)
REFUSE(ghostty_kitty_graphics_placement_iterator_new, const GhosttyAllocator*, H*)
IGNORE(ghostty_kitty_graphics_placement_iterator_free, H)
extern "C" GHOSTTY_API bool ghostty_kitty_graphics_placement_next(H) { return false; }
REFUSE(ghostty_kitty_graphics_placement_get, H, int32_t, void*)
REFUSE(ghostty_kitty_graphics_placement_render_info, H, GhosttyTerminal, GhosttyKittyGraphicsPlacementRenderInfo*)
REFUSE(ghostty_sys_set, int32_t, const void*)
