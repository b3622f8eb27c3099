// The terminal's key tables: default bindings of chords to actions, the
// merge of a session's own bindings over them, the toolkit-to-library key
// translation, the typed-character lookup and the control-key fallbacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ruvo/internal/platform/surface.h"

namespace ruvo::plugins::terminal {

using Key = platform::Key;
using Modifiers = platform::Modifiers;

using Action = int;
inline constexpr Action ActionNone = 1, ActionCopy = 2, ActionPaste = 3, ActionSelectAll = 4, ActionClearScreen = 5,
                        ActionZoomIn = 6, ActionZoomOut = 7, ActionZoomReset = 8, ActionScrollPageUp = 9,
                        ActionScrollPageDown = 10, ActionScrollToTop = 11, ActionScrollToBottom = 12;

struct Keybind {
  Modifiers Mods = 0;
  platform::Key Key = 0;
  terminal::Action Action = 0;  // 0 in a session's own binding removes the chord
  bool Performable = false;
  bool operator==(const Keybind&) const = default;
};

// What a session's options say about key bindings.
struct KeybindOptions {
  std::vector<Keybind> Keybinds;
  bool NoDefaultKeybinds = false;
};

// The library's key code and the key's unshifted code point.
struct LibraryKey {
  int32_t key = 0;
  uint32_t codepoint = 0;
  bool operator==(const LibraryKey&) const = default;
};

std::vector<Keybind> defaultKeybinds(std::string_view os);
// The session's list: the "darwin" defaults (unless turned off) with the
// session's own bindings merged over them.
std::vector<Keybind> keybinds(const KeybindOptions& o);
// The first binding for exactly this chord, or null.
const Keybind* lookupKeybind(const std::vector<Keybind>& binds, Modifiers mods, Key key);

// The library key of a toolkit key; nullopt for a key the program is not
// sent.
std::optional<LibraryKey> keyTable(Key k);
// The unshifted toolkit key of a shifted character on a US layout.
std::optional<Key> shiftedKeys(uint32_t r);
struct RuneKey {
  int32_t key = 0;
  uint32_t codepoint = 0;
  bool shifted = false;
  bool operator==(const RuneKey&) const = default;
};
// The key that types a character; all zero when none does.
RuneKey keyOfRune(uint32_t r);
// The byte sent for Ctrl with a library key when the encoder gives nothing.
std::optional<uint8_t> ctrlFallback(int32_t libraryKey);

}  // namespace ruvo::plugins::terminal
