// The shell, screen and theme services on a real display and session bus:
// GIO's trash in a home of the test's own, the display's monitors, the
// pointer moved by xdotool, and the desktop portal's colour scheme played
// by the test.
#include <gio/gio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

// The trash lives under the data home: the test's own, set before GLib
// first reads it.
const std::string dataHome = [] {
  char dir[] = "/tmp/nadro-darwin-home-XXXXXX";
  std::string d = mkdtemp(dir) ? dir : "/tmp";
  setenv("XDG_DATA_HOME", d.c_str(), 1);
  return d;
}();

class Events final : public rp::AppHandler {
 public:
  int themes = 0, displays = 0;
  void Activated(bool) override {}
  void DidBecomeActive() override {}
  void DidResignActive() override {}
  void Dispatch() override {}
  void DisplaysChanged() override { displays++; }
  void HotkeyPressed(int64_t) override {}
  void LocaleChanged() override {}
  void MediaCommand(rp::MediaCommand, rp::Duration) override {}
  void MenuItemClicked(int64_t) override {}
  void NetworkChanged(rp::NetworkStatus) override {}
  void NotificationClicked(const std::string&) override {}
  void OpenFiles(const std::vector<std::string>&) override {}
  void OpenURLs(const std::vector<std::string>&) override {}
  void PowerEvent(const std::string&) override {}
  bool QuitRequested() override { return true; }
  void Ready() override {}
  void Terminating() override {}
  void ThemeChanged() override { themes++; }
};

template <typename F>
bool Until(F done, int ms = 2000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&h, {}));
  }
  testkit::darwin::Backend b;
  Events h;
};

TEST_F(Desktop, TrashItemMovesTheFileIntoTheUsersTrash) {
  std::string path = dataHome + "/notes.txt";
  std::ofstream(path) << "x";
  ASSERT_FALSE(b.Shell().TrashItem(path));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(access((dataHome + "/Trash/files/notes.txt").c_str(), F_OK), 0);
  std::ifstream info(dataHome + "/Trash/info/notes.txt.trashinfo");
  std::stringstream text;
  text << info.rdbuf();
  EXPECT_NE(text.str().find("[Trash Info]"), std::string::npos);
  EXPECT_NE(text.str().find("Path=" + path), std::string::npos) << text.str();

  // A missing file reports GIO's own reason.
  base::Error err = b.Shell().TrashItem(dataHome + "/missing.txt");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message(), "ruvo: cannot move to trash");
  EXPECT_NE(err.Message().find("missing.txt"), std::string::npos) << err.Message();
}

TEST_F(Desktop, OpenExternalNamesWhatFailed) {
  EXPECT_EQ(b.Shell().OpenExternal("not a url").Message(), "ruvo: invalid URL \"not a url\"");
  EXPECT_EQ(b.Shell().OpenExternal("nadro-nothing-handles-this:x").Message(),
            "ruvo: no application can open \"nadro-nothing-handles-this:x\"");
  EXPECT_EQ(b.Shell().DefaultApp("nadro-nothing-handles-this:x").error().Message(),
            "ruvo: no application found for \"nadro-nothing-handles-this:x\"");
  EXPECT_EQ(b.Shell().PreviewItem("/etc/hostname").Message().rfind("ruvo: cannot load Quick Look: ", 0), 0u);
}

TEST_F(Desktop, DisplaysAndThePointerInFrameworkCoordinates) {
  std::vector<rp::Display> ds = b.Screen().Displays();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_TRUE(ds[0].Primary);
  EXPECT_EQ(ds[0].Bounds, (rp::Rect{0, 0, 1280, 800}));
  EXPECT_EQ(ds[0].ScaleFactor, 1);
  EXPECT_EQ(ds[0].Rotation, 0);
  EXPECT_NE(ds[0].ID, 0);
  for (auto [x, y] : {std::pair{0, 0}, {100, 50}, {1279, 799}}) {
    testkit::display::Shared().Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    EXPECT_EQ(b.Screen().CursorPoint(), (rp::Point{x, y}));
  }
}

// The desktop portal's settings, served from a thread of its own.
class Portal {
 public:
  explicit Portal(uint32_t scheme) : scheme_(scheme) {
    thread_ = std::thread([this] { serve(); });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Portal() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  void Flip(uint32_t scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

 private:
  void serve() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    conn_ = g_dbus_connection_new_for_address_sync(
        testkit::display::Shared().BusAddress().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='v' direction='out'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vt = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
           GDBusMethodInvocation* inv, gpointer self) {
          auto* p = static_cast<Portal*>(self);
          g_dbus_method_invocation_return_value(
              inv, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(p->scheme_))));
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vt, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    ready_ = true;
    g_main_loop_run(loop_);
    g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }
  std::atomic<uint32_t> scheme_;
  std::atomic<bool> ready_{false};
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
};

TEST_F(Desktop, PortalColourSchemeDrivesDarkMode) {
  Portal portal(0);
  EXPECT_FALSE(b.Theme().IsDark());
  portal.Flip(1);
  EXPECT_TRUE(Until([&] { return h.themes > 0; }));
  EXPECT_TRUE(b.Theme().IsDark());
  portal.Flip(1);  // no change: no report
  Until([] { return false; }, 300);
  EXPECT_EQ(h.themes, 1);

  // A forced appearance wins over the system's, until released.
  b.Theme().SetSource("light");
  EXPECT_FALSE(b.Theme().IsDark());
  EXPECT_EQ(h.themes, 2);
  b.Theme().SetSource("system");
  EXPECT_TRUE(b.Theme().IsDark());
  portal.Flip(0);
  EXPECT_TRUE(Until([&] { return h.themes == 4; }));
  EXPECT_FALSE(b.Theme().IsDark());

  rp::Preferences p = b.Theme().Preferences();
  EXPECT_EQ(p.Accent.A, 255);  // the theme's selected colour
}

// The launcher's view of the application: LauncherEntry updates heard on
// the bus.
TEST_F(Desktop, BadgeAndAttentionGoOutAsLauncherEntryUpdates) {
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      testkit::display::Shared().BusAddress().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  struct Heard {
    std::vector<std::string> updates;
  } heard;
  guint sub = g_dbus_connection_signal_subscribe(
      c, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer d) {
        const char* uri = nullptr;
        GVariant* props = nullptr;
        g_variant_get(params, "(&s@a{sv})", &uri, &props);
        int64_t count = 0;
        gboolean visible = FALSE, urgent = FALSE;
        g_variant_lookup(props, "count", "x", &count);
        g_variant_lookup(props, "count-visible", "b", &visible);
        g_variant_lookup(props, "urgent", "b", &urgent);
        g_variant_unref(props);
        static_cast<Heard*>(d)->updates.push_back(std::string(uri) + " " + std::to_string(count) +
                                                   (visible ? " shown" : " hidden") + (urgent ? " urgent" : ""));
      },
      &heard, nullptr);
  compat::appkit::SetDesktopID("dev.nadro.Desk.desktop");
  b.App().SetBadge("5");
  ASSERT_TRUE(Until([&] { return heard.updates.size() == 1; }));
  int64_t request = b.App().Bounce(true);
  ASSERT_TRUE(Until([&] { return heard.updates.size() == 2; }));
  b.App().CancelBounce(request);
  b.App().SetBadge("");
  ASSERT_TRUE(Until([&] { return heard.updates.size() == 4; }));
  EXPECT_EQ(heard.updates, (std::vector<std::string>{
                               "application://dev.nadro.Desk.desktop 5 shown",
                               "application://dev.nadro.Desk.desktop 5 shown urgent",
                               "application://dev.nadro.Desk.desktop 5 shown",
                               "application://dev.nadro.Desk.desktop 0 hidden",
                           }));
  g_dbus_connection_signal_unsubscribe(c, sub);
  g_object_unref(c);
}

}  // namespace
}  // namespace ruvo::darwin
