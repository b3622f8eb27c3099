/*
 * Packs three build-time macros into the install sources the connect screen offers.
 */
#include "internal/screens/connect/connect.h"

namespace nadro::screens::connect {

Installers BuiltInstallers() { return {NADRO_INSTALL_SCRIPT_URL, NADRO_HOMEBREW_TAP, NADRO_TIVRA_INSTALL_URL}; }

}  // namespace nadro::screens::connect
