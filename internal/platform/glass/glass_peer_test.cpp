// Window glass on a real X display: with a compositing manager the window
// takes an alpha visual, asks the compositor for blur, names its theme
// variant and lets the desktop show through; without one nothing changes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/platform/glass/glass.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/eventually.h"
#include "testing/window/x11.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace nadro::platform::glass {
namespace {

using namespace ruvo::darwin::testwin;
namespace dw = ruvo::darwin;

Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// What xprop prints for the window's two glass properties.
std::string Props(unsigned long xid) {
  return testkit::display::Shared().Output("xprop -id " + std::to_string(xid) +
                                           " _KDE_NET_WM_BLUR_BEHIND_REGION _GTK_THEME_VARIANT 2>&1");
}

int Depth(unsigned long xid) {
  XWindowAttributes a{};
  XGetWindowAttributes(XDisplay(), xid, &a);
  return a.depth;
}

// The root window's colour at a point, as the screen shows it (R, G, B).
std::array<int, 3> RootPixel(int x, int y) {
  XSync(XDisplay(), False);
  XImage* im = XGetImage(XDisplay(), DefaultRootWindow(XDisplay()), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!im) return {-1, -1, -1};
  unsigned long p = XGetPixel(im, 0, 0);
  XDestroyImage(im);
  return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

class GlassOnX : public WindowsOnX {
 protected:
  std::shared_ptr<rp::Window> openShown(Painter& p) {
    rp::WindowOptions o = SurfaceWindow(200, 120);
    o.X = 100, o.Y = 100;
    o.Frameless = true;
    auto w = openWindow(p, o);
    w->Show();
    pumpUntil([&] { return w->IsVisible(); });
    pumpUntil([] { return false; }, 200);
    return w;
  }
  id nsWindow(rp::Window& w) { return dw::nativeWindow(&w)->win; }
};

TEST_F(GlassOnX, WithoutACompositorNothingChanges) {
  Painter& p = painter();
  auto w = openShown(p);
  EXPECT_FALSE(dw::hasClass("NSVisualEffectView"));
  EXPECT_EQ(apply(nsWindow(*w), true, "regular", true), "");
  unsigned long xid = compat::appkit::WindowXID(nsWindow(*w));
  EXPECT_EQ(Depth(xid), 24);
  std::string props = Props(xid);
  EXPECT_NE(props.find("_KDE_NET_WM_BLUR_BEHIND_REGION:  not found"), std::string::npos) << props;
  EXPECT_NE(props.find("_GTK_THEME_VARIANT:  not found"), std::string::npos) << props;
}

// The effect views are looked for once, at the first window: the run with
// a compositor is a child run of this program.
TEST(GlassOnXComposited, TheDesktopShowsThroughTheWindow) {
  if (std::getenv("NADRO_GLASS_CHILD")) GTEST_SKIP() << "the child run";
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  if (testkit::display::Shared().Run("command -v xcompmgr >/dev/null") != 0) GTEST_SKIP() << "no xcompmgr";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("NADRO_GLASS_CHILD", "1", 1);
    execl("/proc/self/exe", "glass_peer_test", "--gtest_filter=GlassComposited.*", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

class GlassComposited : public GlassOnX {
 protected:
  void SetUp() override {
    if (!std::getenv("NADRO_GLASS_CHILD")) GTEST_SKIP() << "runs as a child of GlassOnXComposited";
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    // The compositor comes before the first window.
    gchar* argv[] = {const_cast<gchar*>("xcompmgr"), nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &compositor, nullptr));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Atom cm = XInternAtom(d, "_NET_WM_CM_S0", False);
    bool owned = testkit::Eventually([&] { return XGetSelectionOwner(d, cm) != 0; });
    XCloseDisplay(d);
    ASSERT_TRUE(owned) << "xcompmgr did not take the screen";
    WindowsOnX::SetUp();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    WindowsOnX::TearDown();
    if (compositor > 0) {
      kill(compositor, SIGTERM);
      waitpid(compositor, nullptr, 0);
    }
  }
  GPid compositor = 0;
};

TEST_F(GlassComposited, OnAndOff) {
  Painter& p = painter();
  auto w = openShown(p);
  id win = nsWindow(*w);
  unsigned long xid = compat::appkit::WindowXID(win);
  EXPECT_EQ(Depth(xid), 32) << "a see-through window needs the visual with alpha";
  ASSERT_TRUE(dw::hasClass("NSVisualEffectView"));
  EXPECT_FALSE(dw::hasClass("NSGlassEffectView"));
  EXPECT_LT(appKitVersion(), 2685);
  EXPECT_EQ(apply(win, true, "regular", true), "vibrancy");
  pumpUntil([] { return false; }, 100);
  std::string props = Props(xid);
  EXPECT_NE(props.find("_KDE_NET_WM_BLUR_BEHIND_REGION(CARDINAL) ="), std::string::npos) << props;
  EXPECT_NE(props.find("_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\""), std::string::npos) << props;
  EXPECT_EQ(apply(win, true, "regular", false), "vibrancy");
  pumpUntil([] { return false; }, 100);
  EXPECT_NE(Props(xid).find("= \"light\""), std::string::npos);
  // Content half-covered in red: the desktop (as the compositor paints
  // it beside the window) shows through it.
  std::array<int, 3> desk = RootPixel(50, 50);
  std::vector<uint8_t> half(200 * 120 * 4);
  for (size_t i = 0; i < half.size(); i += 4) half[i] = 0, half[i + 1] = 0, half[i + 2] = 128, half[i + 3] = 128;
  p.surface->PresentPixels(half.data(), half.size(), 200 * 4, 200, 120);
  std::array<int, 3> px{};
  bool blended = pumpUntil([&] {
    px = RootPixel(150, 150);
    return std::abs(px[0] - (128 + desk[0] / 2)) <= 2 && std::abs(px[1] - desk[1] / 2) <= 2 &&
           std::abs(px[2] - desk[2] / 2) <= 2;
  }, 3000);
  EXPECT_TRUE(blended) << px[0] << "," << px[1] << "," << px[2] << " over " << desk[0] << "," << desk[1] << ","
                       << desk[2];
  testkit::window::Screenshot(DefaultRootWindow(XDisplay()), "glass-on");
  // Off: the view goes, both properties go, and the window paints its
  // background again (the app gives it one).
  EXPECT_EQ(apply(win, false, "regular", false), "");
  w->SetBackgroundColor({255, 255, 255, 255});
  p.surface->PresentPixels(half.data(), half.size(), 200 * 4, 200, 120);
  pumpUntil([] { return false; }, 100);
  props = Props(xid);
  EXPECT_NE(props.find("_KDE_NET_WM_BLUR_BEHIND_REGION:  not found"), std::string::npos) << props;
  EXPECT_NE(props.find("_GTK_THEME_VARIANT:  not found"), std::string::npos) << props;
  bool opaque = pumpUntil([&] {
    px = RootPixel(150, 150);
    return std::abs(px[2] - 127) <= 2 && std::abs(px[0] - 255) <= 2;
  }, 3000);
  EXPECT_TRUE(opaque) << "red over white: " << px[0] << "," << px[1] << "," << px[2];
}

}  // namespace
}  // namespace nadro::platform::glass
