// Font registration with the process's shared text system.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ruvo::ui {

// Registers the font bytes under the family name for this process (nothing
// is installed for other programs); the font reader's error when the bytes
// are not a font. Text laid out afterwards in that family uses the face.
base::Error RegisterFont(std::string_view data, std::string_view family);

}  // namespace ruvo::ui
