#include "hook/mux/herdr/herdr.h"

#include <cstdlib>

#include "base/path/path.h"

namespace hook::mux::herdr {

std::string ConfigPath() {
  if (const char* p = std::getenv("HERDR_CONFIG_PATH"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return "";
    base = base::path::Join(home, ".config");
  }
  return base::path::Join(base, "herdr", "config.toml");
}

}  // namespace hook::mux::herdr
