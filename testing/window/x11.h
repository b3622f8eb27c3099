// The X side of tests that drive real windows on the test display: finding
// a top-level window, reading its properties and pixels, saving it as a
// picture, and the user's tools (xdotool, the clipboard).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

namespace testkit::window {

// The mapped top-level window whose _NET_WM_PID is pid, or 0.
unsigned long WindowOf(pid_t pid);
// The mapped top-level window with that title, or 0.
unsigned long WindowTitled(const std::string& title);
// The window's title (_NET_WM_NAME).
std::string Title(unsigned long xid);
// The window's _NET_WM_PID, -1 without one.
long PidOf(unsigned long xid);
// The window's pixel at a point of it (0xRRGGBB), -1 when it cannot be read.
long PixelAt(unsigned long xid, int x, int y);
// The name of the pointer's cursor as the display shows it now (the name
// the cursor was loaded under, such as "text" or "pointer"); empty for an
// unnamed cursor.
std::string CursorName();
// Saves the window as a PNG file.
bool SavePNG(unsigned long xid, const std::string& path);
// Saves the window as <NADRO_SCREENSHOT_DIR>/<name>.png when that is set.
void Screenshot(unsigned long xid, const std::string& name);
// The window manager's frame extents of the window: its title bar height.
int FrameTop(unsigned long xid);
// WM_CLASS: the instance and the class, "\n" between them.
std::string WMClass(unsigned long xid);
// The window's size, and the smallest size it asks the window manager for
// (WM_NORMAL_HINTS; 0 by 0 without one).
std::pair<int, int> Size(unsigned long xid);
std::pair<int, int> MinSize(unsigned long xid);

struct Placement {
  int x = 0, y = 0, w = 0, h = 0;
};
// The window's top-left corner on the screen and its size.
Placement PlacementOf(unsigned long xid);
// Asks the window to close as the window manager's close button does
// (WM_DELETE_WINDOW).
void CloseWindow(unsigned long xid);

// Runs xdotool with these arguments on the test display: empty when it
// succeeded, else the command that failed.
std::string Xdo(const std::string& args);
// The clipboard's text (xclip).
std::string Clipboard();

}  // namespace testkit::window
