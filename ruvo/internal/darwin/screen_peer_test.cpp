// The screen's gamut on a real X display: a surface's window answers wide
// gamut from the ICC profile the desktop's colour manager puts on the root
// window, as the test puts one there.
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/darwin/icc.h"

// Xlib last: its macros (None, Window, ...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace ruvo::darwin {
namespace {

using namespace testwin;

// Sets (or with no bytes removes) the root window's profile of monitor 0.
void SetRootProfile(const std::vector<uint8_t>& icc) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom prop = XInternAtom(dpy, "_ICC_PROFILE", False);
  if (icc.empty())
    XDeleteProperty(dpy, DefaultRootWindow(dpy), prop);
  else
    XChangeProperty(dpy, DefaultRootWindow(dpy), prop, XA_CARDINAL, 8, PropModeReplace, icc.data(),
                    static_cast<int>(icc.size()));
  XSync(dpy, False);
}

TEST_F(WindowsOnX, WideGamutFollowsTheScreensProfile) {
  Painter& p = painter();
  auto w = open(p, SurfaceWindow(120, 80));
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  auto* wide = dynamic_cast<rp::WideGamutSurface*>(p.surface);
  ASSERT_NE(wide, nullptr);
  auto truncated = testkit::darwin::DisplayP3Profile();
  truncated.resize(140);
  struct Case {
    const char* name;
    std::vector<uint8_t> icc;
    bool wide;
  };
  // Each case changes the answer from the one before it.
  std::vector<Case> cases = {
      {"no profile", {}, false},
      {"display P3", testkit::darwin::DisplayP3Profile(), true},
      {"sRGB", testkit::darwin::SRGBProfile(), false},
      {"display P3 again", testkit::darwin::DisplayP3Profile(), true},
      {"a profile cut short", truncated, false},
  };
  for (const Case& c : cases) {
    SetRootProfile(c.icc);
    EXPECT_EQ(wide->WideGamut(), c.wide) << c.name;
  }
  SetRootProfile({});
}

}  // namespace
}  // namespace ruvo::darwin
