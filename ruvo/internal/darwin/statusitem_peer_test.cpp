// Status items without a StatusNotifierWatcher on the bus: each shows as an
// icon in the display's XEmbed tray (trayer plays the desktop's tray), and
// clicks on it reach the tray handler as the watcher's host clicks do.
// With NADRO_SCREENSHOT_DIR set, the tray with its icon is saved there.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/darwin/clicks.h"
#include "testing/display/display.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

template <typename F>
bool Until(F done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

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

void Screenshot(const char* name) {
  const char* dir = std::getenv("NADRO_SCREENSHOT_DIR");
  if (!dir) return;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!pb) return;
  gdk_pixbuf_save(pb, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

class TrayFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    if (testkit::display::Shared().Run("command -v trayer >/dev/null") != 0) GTEST_SKIP() << "no trayer";
    gchar* argv[] = {const_cast<gchar*>("trayer"), const_cast<gchar*>("--edge"), const_cast<gchar*>("top"),
                     const_cast<gchar*>("--align"), const_cast<gchar*>("right"),
                     const_cast<gchar*>("--widthtype"), const_cast<gchar*>("request"),
                     const_cast<gchar*>("--height"), const_cast<gchar*>("32"), nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                          G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, &tray, nullptr));
    ASSERT_TRUE(Until([] { return TrayPanel().h > 0; }, 10000)) << "trayer did not come up";
    ASSERT_FALSE(b.Init(&app, {}));
  }
  void TearDown() override {
    if (tray) {
      kill(tray, SIGTERM);
      waitpid(tray, nullptr, 0);
    }
  }
  // Clicks the middle of the tray's icon with xdotool's button, while the
  // loop runs (a menu opened by the click runs a loop of its own).
  void clickIcon(int button) {
    Panel p = TrayPanel();
    std::string cmd = "xdotool mousemove " + std::to_string(p.x + p.w / 2) + " " + std::to_string(p.y + p.h / 2) +
                      " click " + std::to_string(button);
    bool done = false;
    std::thread t([&] {
      testkit::display::Shared().Run(cmd);
      done = true;
    });
    Until([&] { return done; });
    t.join();
  }
  GPid tray = 0;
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
  // The tray takes the icon in: its panel grows by the icon.
  ASSERT_TRUE(Until([&] { return TrayPanel().w > bare + 8; }, 10000)) << "the icon was not embedded";
  Until([] { return false; }, 300);
  Screenshot("tray-fallback");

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
  std::thread pick([] {
    testkit::display::Shared().Run("sleep 1; xdotool key Down Return");
  });
  clickIcon(1);
  Until([&] { return !app.clicked.empty(); });
  pick.join();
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
  EXPECT_TRUE(Until([&] { return TrayPanel().w < with; }, 10000)) << "the icon stayed beside the watcher";
  g_bus_unown_name(owned);
  g_dbus_connection_flush_sync(watcher, nullptr, nullptr);
  EXPECT_TRUE(Until([&] { return TrayPanel().w >= with; }, 10000)) << "the icon did not come back";

  // A destroyed item leaves the tray.
  t->Destroy();
  EXPECT_TRUE(Until([&] { return TrayPanel().w < with; }, 10000));
  g_object_unref(watcher);
}

}  // namespace
}  // namespace ruvo::darwin
