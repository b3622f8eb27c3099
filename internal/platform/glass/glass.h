// Window glass: the main window's background made see-through, with a
// system blur view behind the whole content (the glass effect view where
// AppKit has it, else the sidebar visual-effect view). Off takes the view
// out and makes the window opaque again.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
typedef struct objc_object* id;
}

namespace nadro::platform::glass {

// Turns glass on or off for a native window (an NSWindow) with a style
// name ("regular", "clear", "sidebar"; others are "sidebar") and the
// theme's darkness. Answers "liquid" for a glass effect view, "vibrancy"
// for a visual-effect view, "" when no view was put in. Any thread.
std::string apply(id window, bool on, const std::string& style, bool dark);

// The glass view's style number of a style name.
int64_t styleNumber(const std::string& name);

// AppKit's exported version number; 0 when it cannot be found.
double appKitVersion();

}  // namespace nadro::platform::glass
