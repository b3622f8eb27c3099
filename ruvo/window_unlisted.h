// Windows the application does not count as its own, such as a hidden
// window that only serves a page to another part of the program: they are
// left out of Windows() (and so of the window menus, the close-all at quit
// and the last-window test) and destroyed when the application quits.
#pragma once

#include "ruvo/window.h"

namespace ruvo {

// Takes w out of the window list; main thread. Destroying it later does not
// count as closing the last window.
void Unlist(const WindowPtr& w);
// The windows taken out of the list and not destroyed yet.
std::vector<WindowPtr> UnlistedWindows();

}  // namespace ruvo
