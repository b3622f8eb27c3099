// The harness's X and AT-SPI sides, each in a file of its own (Xlib's
// macros and GLib's types stay out of the harness's header).
#pragma once

#include <sys/types.h>

#include <optional>
#include <utility>
#include <string>

namespace testkit::e2e::internal {

// The mapped top-level window whose _NET_WM_PID is pid, or 0.
unsigned long WindowOf(pid_t pid);
// The window's pixel at a point of it (0xRRGGBB), -1 when it cannot be read.
long PixelAt(unsigned long xid, int x, int y);
// Saves the window as a PNG file.
bool SavePNG(unsigned long xid, const std::string& path);
// The window manager's frame extents of the window: its title bar height.
int FrameTop(unsigned long xid);
// WM_CLASS: the instance and the class, "\n" between them.
std::string WMClass(unsigned long xid);
// The window's size, and the smallest size it asks the window manager for
// (WM_NORMAL_HINTS; 0 by 0 without one).
std::pair<int, int> Size(unsigned long xid);
std::pair<int, int> MinSize(unsigned long xid);
// Asks the window to close as the window manager's close button does
// (WM_DELETE_WINDOW).
void CloseWindow(unsigned long xid);
// The mapped top-level window with that title, or 0.
unsigned long WindowTitled(const std::string& title);
// The window's _NET_WM_PID, -1 without one.
long PidOf(unsigned long xid);
// The window's title.
std::string Title(unsigned long xid);

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
// The screen extents of the first element of pid's accessible application
// with that role name (atspi_accessible_get_role_name, e.g. "push button")
// and name; an empty role matches any.
std::optional<Rect> Find(pid_t pid, const std::string& role, const std::string& name);
// The application's tree, one indented "role: name" line per element.
std::string Tree(pid_t pid);

}  // namespace testkit::e2e::internal
