// Where herdr keeps its own configuration.
#pragma once

#include <string>

namespace hook::mux::herdr {

// HERDR_CONFIG_PATH, else $XDG_CONFIG_HOME (or ~/.config)/herdr/config.toml;
// "" when the home folder is needed and unknown.
std::string ConfigPath();

}  // namespace hook::mux::herdr
