// Keyboard shortcuts: the browser-style key record and the mapping from the
// toolkit's key codes to it.
#pragma once

#include <string>

#include "ruvo/ui/keyboard.h"

namespace nadro::logic {

// A key press in the form of a browser keyboard event.
struct KeyLike {
  std::string Key;   // the character produced or the key's name
  std::string Code;  // the physical key's name ("KeyA", "Enter")
  bool MetaKey = false;
  bool CtrlKey = false;
  bool AltKey = false;
  bool ShiftKey = false;
  int KeyCode = 0;  // 65-90 letters, 48-57 digits, else 0
  bool IsComposing = false;

  bool operator==(const KeyLike&) const = default;
};

// The toolkit key press as a browser key record: letters, digits and F1-F12
// are computed, the named keys come from the key table, anything else is
// "Unidentified".
KeyLike KeyLikeFromUI(ruvo::ui::Modifiers mods, ruvo::ui::KeyboardKey key);

}  // namespace nadro::logic
