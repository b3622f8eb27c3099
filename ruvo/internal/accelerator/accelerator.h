// Keyboard equivalents written as text ("Shift+CmdOrCtrl+Z"): a modifier set
// and a canonical key name. Pure; back ends map the result onto their own
// key codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ruvo::accelerator {

using Modifiers = uint8_t;
inline constexpr Modifiers Command = 1;  // the platform's primary modifier
inline constexpr Modifiers Control = 2;
inline constexpr Modifiers Alt = 4;
inline constexpr Modifiers Shift = 8;

struct Accelerator {
  Modifiers Mods = 0;
  // A single lower-case character, a name of the key table, F1..F24 or
  // Num0..Num9.
  std::string Key;

  bool Has(Modifiers m) const { return (Mods & m) == m && m != 0; }
  bool operator==(const Accelerator&) const = default;
};

// Parses text for the named platform ("darwin" makes CmdOrCtrl Command,
// every other name makes it Control).
base::Result<Accelerator> Parse(std::string_view text, std::string_view platform);

}  // namespace ruvo::accelerator
