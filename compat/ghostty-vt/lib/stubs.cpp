// Entry points whose features are not built yet: they exist so the binding
// loads, and decline.
#include "../ghostty_vt.h"

// Paste events (mode 5522) are not announced yet: the caller sends the text.
extern "C" GHOSTTY_API GhosttyResult ghostty_terminal_paste(GhosttyTerminal t, const GhosttyPaste* paste, bool* handled) {
  if (!t || !paste || !handled) return GHOSTTY_INVALID_VALUE;
  *handled = false;
  return GHOSTTY_SUCCESS;
}
