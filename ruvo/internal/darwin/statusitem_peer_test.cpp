// Status items without a StatusNotifierWatcher on the bus: each shows as an
// icon in the display's XEmbed tray (trayer plays the desktop's tray), and
// clicks on it reach the tray handler as the watcher's host clicks do.
// With NADRO_SCREENSHOT_DIR set, the tray with its icon is saved there.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "testing/darwin/backend.h"
#include "testing/darwin/clicks.h"
#include "testing/darwin/screenshot.h"
#include "testing/display/display.h"
#include "testing/display/until.h"

// Xlib last: its macros (None, Window, ...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtk/gtkx.h>

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

using testkit::display::Until;

class TrayEvents final : public rp::TrayHandler {
 public:
  std::vector<std::string> log;
  void AppearanceChanged() override { log.push_back("appearance"); }
  void Clicked() override { log.push_back("click"); }
  void RightClicked() override { log.push_back("right-click"); }
};

// trayer's panel: where it stands, as xdotool reports it.
struct Panel {
  int x = 0, y = 0, w = 0, h = 0;
};
Panel TrayPanel() {
  std::string out = testkit::display::Shared().Output(
      "xdotool search --name '^panel$' getwindowgeometry --shell 2>/dev/null | tr '\\n' ' '");
  Panel p;
  std::sscanf(out.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &p.x, &p.y, &p.w, &p.h);
  return p;
}

// This process's icon in the tray (the plug the tray embeds) as the X
// server has it, in root coordinates; zero until the tray has embedded and
// shown it.
Panel OurIcon() {
  Panel r;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (!GTK_IS_PLUG(l->data) || !gtk_plug_get_embedded(GTK_PLUG(l->data))) continue;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(l->data));
    XWindowAttributes wa{};
    ::Window child = 0;
    if (!gw || !XGetWindowAttributes(dpy, GDK_WINDOW_XID(gw), &wa) || wa.map_state != IsViewable) continue;
    XTranslateCoordinates(dpy, GDK_WINDOW_XID(gw), DefaultRootWindow(dpy), 0, 0, &r.x, &r.y, &child);
    r.w = wa.width;
    r.h = wa.height;
  }
  g_list_free(all);
  return r;
}

// Whether a popped-up menu is mapped.
bool MenuOnScreen() {
  bool on = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !on; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    on = child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(l->data));
  }
  g_list_free(all);
  return on;
}

// A 32 by 32 opaque red PNG.
rp::Bytes RedPNG() {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(pb, 0xff0000ff);
  gchar* buf = nullptr;
  gsize n = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &n, "png", nullptr, nullptr);
  g_object_unref(pb);
  rp::Bytes out(buf, buf + n);
  g_free(buf);
  return out;
}

// trayer at the top right of the screen, as wide as its icons, 32 pixels
// high; stopped with the fixture.
class Trayer {
 public:
  // Empty when it came up.
  std::string Start() {
    if (testkit::display::Shared().Run("command -v trayer >/dev/null") != 0) return "no trayer";
    gchar* argv[] = {const_cast<gchar*>("trayer"), const_cast<gchar*>("--edge"), const_cast<gchar*>("top"),
                     const_cast<gchar*>("--align"), const_cast<gchar*>("right"),
                     const_cast<gchar*>("--widthtype"), const_cast<gchar*>("request"),
                     const_cast<gchar*>("--height"), const_cast<gchar*>("32"), nullptr};
    if (!g_spawn_async(nullptr, argv, nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, nullptr))
      return "trayer did not start";
    if (!Until([] { return TrayPanel().h > 0; })) return "trayer did not come up";
    return "";
  }
  ~Trayer() {
    if (!pid_) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  GPid pid_ = 0;
};

class TrayFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    std::string failed = trayer.Start();
    if (failed == "no trayer") GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "");
    ASSERT_FALSE(b.Init(&app, {}));
  }
  // Clicks the middle of the tray's icon with xdotool's button, while the
  // loop runs (a menu opened by the click runs a loop of its own).
  void clickIcon(int button) {
    Panel p = OurIcon();
    std::string cmd = "xdotool mousemove " + std::to_string(p.x + p.w / 2) + " " + std::to_string(p.y + p.h / 2) +
                      " click " + std::to_string(button);
    std::atomic<bool> done = false;
    std::thread t([&] {
      testkit::display::Shared().Run(cmd);
      done = true;
    });
    Until([&] { return done.load(); });
    t.join();
  }
  Trayer trayer;
  testkit::darwin::Clicks app;
  testkit::darwin::Backend b;
};

TEST_F(TrayFallback, IconInTheXEmbedTrayReportsClicksAndOpensItsMenu) {
  int bare = TrayPanel().w;
  TrayEvents ev;
  auto made = b.NewTray(&ev);
  ASSERT_TRUE(made);
  std::shared_ptr<rp::Tray> t = *made;
  ASSERT_FALSE(t->SetImage(RedPNG(), false));
  t->SetToolTip("Nadro");
  // The tray takes the icon in: its panel grows by the icon and, aligned
  // right, moves left by as much; the clicks aim at the icon only once the
  // panel stands at the screen's right edge again with the icon inside it.
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const int screenW = DisplayWidth(dpy, DefaultScreen(dpy));
  ASSERT_TRUE(Until([&] {
    Panel p = TrayPanel(), i = OurIcon();
    return p.w > bare + 8 && p.x + p.w == screenW && i.w > 0 && i.x >= p.x && i.x + i.w <= p.x + p.w;
  })) << "the icon was not embedded";
  testkit::darwin::SaveScreen("tray-fallback");

  clickIcon(1);
  ASSERT_TRUE(Until([&] { return ev.log.size() == 1; }));
  clickIcon(3);
  ASSERT_TRUE(Until([&] { return ev.log.size() == 2; }));
  EXPECT_EQ(ev.log, (std::vector<std::string>{"click", "right-click"}));
  // The item's bounds are the icon's square in the panel.
  Panel p = TrayPanel();
  rp::Rect r = t->Bounds();
  EXPECT_GT(r.Width, 0);
  EXPECT_LE(p.x, r.X + r.Width / 2);
  EXPECT_GE(p.x + p.w, r.X + r.Width / 2);
  EXPECT_LE(p.y, r.Y + r.Height / 2);
  EXPECT_GE(p.y + p.h, r.Y + r.Height / 2);

  // With a menu, a click opens it at the icon instead; picking its item
  // reports the item, not a click.
  auto quit = std::make_shared<rp::MenuItem>();
  quit->ID = 77;
  quit->Label = "Quit";
  auto menu = std::make_shared<rp::Menu>();
  menu->Items = {quit};
  t->SetMenu(menu);
  // The keys go in once the menu is on screen. The menu runs a loop of its
  // own, so a timer of the main loop looks for it.
  std::atomic<bool> shown = false;
  guint look = g_timeout_add(
      20,
      [](gpointer d) -> gboolean {
        if (MenuOnScreen()) static_cast<std::atomic<bool>*>(d)->store(true);
        return G_SOURCE_CONTINUE;
      },
      &shown);
  std::thread pick([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!shown && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    testkit::display::Shared().Run("xdotool key Down Return");
  });
  clickIcon(1);
  Until([&] { return !app.clicked.empty(); });
  pick.join();
  g_source_remove(look);
  EXPECT_TRUE(shown) << "the menu did not open";
  EXPECT_EQ(app.clicked, (std::vector<int64_t>{77}));
  EXPECT_EQ(ev.log.size(), 2u);

  // A watcher on the bus takes the item over: the tray icon goes; it comes
  // back when the watcher leaves.
  int with = TrayPanel().w;
  GDBusConnection* watcher = g_dbus_connection_new_for_address_sync(
      testkit::display::Shared().BusAddress().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(watcher, nullptr);
  guint owned = g_bus_own_name_on_connection(watcher, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                             nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(Until([&] { return TrayPanel().w < with; })) << "the icon stayed beside the watcher";
  g_bus_unown_name(owned);
  g_dbus_connection_flush_sync(watcher, nullptr, nullptr);
  EXPECT_TRUE(Until([&] { return TrayPanel().w >= with; })) << "the icon did not come back";

  // A destroyed item leaves the tray.
  t->Destroy();
  EXPECT_TRUE(Until([&] { return TrayPanel().w < with; }));
  g_object_unref(watcher);
}

// Another program's icon in the tray: a plain X window of a connection of
// its own that asks the tray to dock it (XEmbed's system-tray protocol).
class ForeignTrayIcon {
 public:
  explicit ForeignTrayIcon(unsigned long pixel) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    XSetWindowAttributes a{};
    a.background_pixel = pixel;
    a.event_mask = ButtonPressMask | ButtonReleaseMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 24, 24, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWBackPixel | CWEventMask, &a);
    XSizeHints hints{};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = hints.base_width = 24;
    hints.min_height = hints.base_height = 24;
    XSetWMNormalHints(dpy_, win_, &hints);
    Atom info = XInternAtom(dpy_, "_XEMBED_INFO", False);
    long versionAndFlags[2] = {0, 1};  // version 0, mapped
    XChangeProperty(dpy_, win_, info, info, 32, PropModeReplace, reinterpret_cast<unsigned char*>(versionAndFlags), 2);
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy_));
    ::Window tray = XGetSelectionOwner(dpy_, XInternAtom(dpy_, selection.c_str(), False));
    if (!tray) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = tray;
    e.xclient.message_type = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 0;  // request dock
    e.xclient.data.l[2] = static_cast<long>(win_);
    XSendEvent(dpy_, tray, False, NoEventMask, &e);
    XSync(dpy_, False);
  }
  ~ForeignTrayIcon() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ && win_; }
  // Its square in root coordinates once the tray shows it; zero before.
  Panel Square() {
    Panel r;
    XWindowAttributes wa{};
    ::Window child = 0;
    if (!XGetWindowAttributes(dpy_, win_, &wa) || wa.map_state != IsViewable) return r;
    XTranslateCoordinates(dpy_, win_, DefaultRootWindow(dpy_), 0, 0, &r.x, &r.y, &child);
    r.w = wa.width;
    r.h = wa.height;
    return r;
  }

 private:
  ::Display* dpy_ = nullptr;
  ::Window win_ = 0;
};

// Flyouts of a status item whose icon sits in the XEmbed tray (no
// StatusNotifierWatcher on the bus).
class TrayFlyouts : public testwin::WindowsOnX {
 protected:
  void SetUp() override {
    testwin::WindowsOnX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string failed = trayer.Start();
    if (failed == "no trayer") GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "");
  }
  // A press held while the loop runs, as a person's is, then its release.
  void press(const Panel& at, const char* button) {
    xdo("mousemove " + std::to_string(at.x + at.w / 2) + " " + std::to_string(at.y + at.h / 2) + " mousedown " +
        button);
    pumpFor(200);
    xdo(std::string("mouseup ") + button);
  }
  // Opens a focused flyout anchored to the tray item and waits until it
  // has the keyboard.
  std::shared_ptr<rp::Window> openFlyout(testwin::Painter& p, std::shared_ptr<rp::Tray> t) {
    rp::WindowOptions o = testwin::SurfaceWindow(200, 100);
    rp::Flyout f;
    f.Tray = std::move(t);
    f.Focusable = true;
    o.Flyout = f;
    auto w = openWindow(p, o);
    p.onFrame = [](testwin::Painter& self) {
      self.present([](ui::Context& c) { ui::Box(c).Size(200, 100).Background({30, 90, 200, 255}); });
    };
    w->Show();
    pump([&] { return w->IsVisible() && w->IsFocused() && p.frames > 0; });
    pumpFor(100);
    return w;
  }
  Trayer trayer;
};

// The tray embeds this process's icon in its panel, another program's
// window. A press on the icon is this process's own: the item's click
// decides, and its flyout stays. A press on another program's icon in the
// same panel is a press in another application: it closes the flyout.
TEST_F(TrayFlyouts, APressOnAnotherIconInTheTrayClosesTheFlyout) {
  TrayEvents ev;
  auto made = b.NewTray(&ev);
  ASSERT_TRUE(made);
  std::shared_ptr<rp::Tray> t = *made;
  ASSERT_FALSE(t->SetImage(RedPNG(), false));
  ASSERT_TRUE(pump([] { return OurIcon().w > 0; })) << "the icon was not embedded";
  ForeignTrayIcon other(0x00cc44);
  ASSERT_TRUE(other.ok()) << "no tray to dock in";
  // The panel grows by the second icon and, aligned right, moves left by as
  // much: aim only once it stands at the screen's right edge again with
  // both icons inside it.
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const int screenW = DisplayWidth(dpy, DefaultScreen(dpy));
  ASSERT_TRUE(pump([&] {
    Panel p = TrayPanel(), i = OurIcon(), o = other.Square();
    auto inside = [&p](const Panel& q) { return q.w > 0 && q.x >= p.x && q.x + q.w <= p.x + p.w; };
    return p.x + p.w == screenW && inside(i) && inside(o);
  })) << "the other icon was not embedded";
  Panel ours = OurIcon(), theirs = other.Square();
  ASSERT_TRUE(ours.x + ours.w <= theirs.x || theirs.x + theirs.w <= ours.x) << "the icons overlap";

  // A click on the icon opens the flyout, below the icon.
  xdo("mousemove " + std::to_string(ours.x + ours.w / 2) + " " + std::to_string(ours.y + ours.h / 2) + " click 1");
  ASSERT_TRUE(pump([&] { return ev.log.size() == 1; })) << "the click did not reach our icon";
  testwin::Painter& fp = painter();
  auto w = openFlyout(fp, t);
  ASSERT_TRUE(w->IsVisible() && w->IsFocused());
  testkit::darwin::SaveScreen("tray-flyout-two-icons");
  rp::Rect at = w->Bounds();
  for (const Panel& icon : {ours, theirs})
    ASSERT_TRUE(at.Y >= icon.y + icon.h / 2 || at.X >= icon.x + icon.w / 2 || at.X + at.Width <= icon.x + icon.w / 2)
        << "the flyout covers an icon: " << at.X << "," << at.Y;


  for (const char* button : {"1", "3"}) {
    press(ours, button);
    EXPECT_EQ(fp.count("ShouldClose"), 0) << "button " << button << " on our icon";
    EXPECT_TRUE(w->IsVisible());
  }
  EXPECT_EQ(ev.log, (std::vector<std::string>{"click", "click", "right-click"})) << "the presses did not reach our icon";

  press(theirs, "1");
  EXPECT_TRUE(pump([&] { return fp.count("Closed") == 1; })) << "a press on the other icon left the flyout open";
  EXPECT_EQ(fp.count("ShouldClose"), 1);
  t->Destroy();
}

}  // namespace
}  // namespace ruvo::darwin
