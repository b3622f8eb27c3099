// Key positions: macOS virtual key codes (which name a key's place on the
// ANSI keyboard, not what it types) against Linux evdev key codes (the X
// key code less 8 under the evdev key map). Both the event translation and
// the global hot keys go through this one table, so a key is the same key
// whatever layout the user has chosen.
#pragma once

namespace compat::system {

// The macOS key code of an evdev key, -1 where the key has none. The Ctrl
// keys are the Command keys (55, 54); the Super keys are the desktop's and
// have none.
int MacKeyCode(unsigned evdev);
// The evdev key at a macOS key code's position, -1 where none is.
int EvdevKeyCode(unsigned macKeyCode);

}  // namespace compat::system
