// The keyboard as the toolkit reports it: logical keys, the named keys and
// the held modifier bits, for code that reads key presses from the toolkit
// (key events, shortcuts) without reaching into the platform layer.
#pragma once

#include "ruvo/platform_types.h"

namespace ruvo::ui {

// A logical key (ui::Key is an element key, hence the longer name).
using KeyboardKey = platform::Key;
// The physical key as a USB HID keyboard usage.
using PhysicalKeyCode = platform::KeyCode;
// The held modifier bits.
using Modifiers = platform::Modifiers;
using platform::ModCommand;
using platform::ModControl;
using platform::ModOption;
using platform::ModShift;
// The named keys.
namespace keys = platform::keys;

}  // namespace ruvo::ui
