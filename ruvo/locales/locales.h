// Translations of the framework's own texts (menus, dialog buttons, the
// edit and terminal menus, the clipboard prompt) for the languages the
// framework offers beyond English. An application written in one of them
// includes these so its standard menus and prompts follow its language.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace ruvo::locales {

// The languages translated here: "ja", "zh-Hans", "zh-Hant".
const std::vector<std::string>& Offered();

// Adds the translations to the framework's catalog once; later calls return
// the first call's result.
base::Error Include();

}  // namespace ruvo::locales
