// Whether the X display the program would open can be reached.
#pragma once

#include <string>

namespace nadro::desk {

// Empty when DISPLAY names a display that accepts a connection; otherwise
// the reason, for one log line.
std::string DisplayProblem();

// Whether a compositing manager runs on the display's default screen:
// without one, window glass shows nothing.
bool CompositingManager();

}  // namespace nadro::desk
