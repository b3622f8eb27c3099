// A window manager destroys a frame when it likes (a window it unmaps
// leaves its frame), so the X windows the back end walks to find a
// window's place in the stacking may be gone by the time it asks.
#include "compat/appkit/internal.h"
#include "ruvo/internal/darwin/window_fixture_test.h"

// Xlib last: its macros (None, Window, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace ruvo::darwin {
namespace {

using WindowFrames = testwin::WindowsOnX;

// The top-level window of an X window that is gone is that window: the
// walk ends there instead of with an X error, which ends the program.
TEST_F(WindowFrames, AWindowGoneMeanwhileEndsTheWalk) {
  ::Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ::Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(other, gone);
  XSync(other, False);
  XCloseDisplay(other);
  EXPECT_EQ(compat::appkit::topLevelOf(gone), gone);
  // The back end goes on talking to the X server.
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XSync(dpy, False);
  testwin::Settle(50);
}

}  // namespace
}  // namespace ruvo::darwin
