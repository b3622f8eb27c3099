#include "internal/desk/display.h"

#include <fmt/format.h>

#include <cstdlib>

// Xlib alone: its macros (None, Window, ...) clash with the framework's names.
#include <X11/Xlib.h>

namespace nadro::desk {

std::string DisplayProblem() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return "no X display: DISPLAY is not set";
  ::Display* d = XOpenDisplay(name);
  if (!d) return fmt::format("no X display: cannot open display {}", name);
  XCloseDisplay(d);
  return "";
}

}  // namespace nadro::desk
