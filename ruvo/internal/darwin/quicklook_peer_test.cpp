// Quick Look with the desktop's previewer played by the test on the
// private session bus: each preview shows the file named last, as one URI.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruvo/internal/darwin/app.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

using Events = testkit::platform::QuietAppHandler;

// The GNOME previewer's bus name and ShowFile method, recording the URIs.
class Previewer {
 public:
  Previewer() {
    thread_ = std::thread([this] { serve(); });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Previewer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::vector<std::string> Shown() {
    std::lock_guard lk(mu_);
    return shown_;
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
        "<node><interface name='org.gnome.NautilusPreviewer'><method name='ShowFile'>"
        "<arg type='s' direction='in'/><arg type='i' direction='in'/><arg type='b' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vt = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          auto* p = static_cast<Previewer*>(self);
          const char* uri = nullptr;
          gint32 xid = 0;
          gboolean close = FALSE;
          g_variant_get(params, "(&sib)", &uri, &xid, &close);
          {
            std::lock_guard lk(p->mu_);
            p->shown_.push_back(std::string(uri) + (close ? " (close)" : ""));
          }
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/org/gnome/NautilusPreviewer", node->interfaces[0], &vt, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.gnome.NautilusPreviewer", 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    ready_ = true;
    g_main_loop_run(loop_);
    g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }
  std::mutex mu_;
  std::vector<std::string> shown_;
  std::atomic<bool> ready_{false};
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
};

template <typename F>
bool Until(F done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(QuickLook, PreviewsGoToTheDesktopsPreviewer) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  Previewer previewer;
  testkit::darwin::Backend b;
  Events h;
  ASSERT_FALSE(b.Init(&h, {}));
  testkit::TempDir dir{"quicklook"};
  std::string first = dir.WriteFile("notes.txt", "x").string();
  // A name a shell would split or expand reaches the previewer as one URI.
  std::string second = dir.WriteFile("100% sure; $(touch pwned) é.txt", "y").string();
  ASSERT_FALSE(b.Shell().PreviewItem(first));
  ASSERT_TRUE(Until([&] { return previewer.Shown().size() == 1; }));
  ASSERT_FALSE(b.Shell().PreviewItem(second));
  ASSERT_TRUE(Until([&] { return previewer.Shown().size() == 2; }));
  // Each is the file URI of the path (the previewer decodes it back).
  std::vector<std::string> shown = previewer.Shown();
  std::vector<std::string> paths;
  for (const auto& uri : shown) {
    gchar* p = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    paths.push_back(p ? p : "not a file URI: " + uri);
    g_free(p);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{first, second}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

}  // namespace
}  // namespace ruvo::darwin
