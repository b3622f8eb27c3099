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

namespace nadro::desk {

bool CompositingManager() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  ::Display* d = XOpenDisplay(name);
  if (!d) return false;
  // A compositing manager owns the selection _NET_WM_CM_S<screen>.
  std::string sel = fmt::format("_NET_WM_CM_S{}", DefaultScreen(d));
  Atom a = XInternAtom(d, sel.c_str(), False);
  bool owned = XGetSelectionOwner(d, a) != 0;
  XCloseDisplay(d);
  return owned;
}

}  // namespace nadro::desk
