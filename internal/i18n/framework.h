// The framework texts the app shows (the text fields' edit menu, the
// terminal's menu and clipboard prompt) in the app's 13 languages, as an
// application catalog registered with the framework. Registering it also
// declares the 13 languages, so the framework's locale follows the system
// into them instead of staying in English.
#pragma once

#include "base/error.h"

namespace nadro::i18n {

// Registers the catalog once; later calls return the first call's result.
base::Error RegisterFrameworkCatalog();

}  // namespace nadro::i18n
