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
#include "testing/darwin/bus_service.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"
#include "testing/display/until.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

using Events = testkit::platform::QuietAppHandler;

// The GNOME previewer's bus name and ShowFile method, recording the URIs.
class Previewer {
 public:
  std::vector<std::string> Shown() {
    std::lock_guard lk(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> shown_;
  testkit::darwin::BusService service_{
      "<node><interface name='org.gnome.NautilusPreviewer'><method name='ShowFile'>"
      "<arg type='s' direction='in'/><arg type='i' direction='in'/><arg type='b' direction='in'/>"
      "</method></interface></node>",
      "/org/gnome/NautilusPreviewer", "org.gnome.NautilusPreviewer",
      [this](const char*, const char*, GVariant* params, GDBusMethodInvocation* inv) {
        const char* uri = nullptr;
        gint32 xid = 0;
        gboolean close = FALSE;
        g_variant_get(params, "(&sib)", &uri, &xid, &close);
        {
          std::lock_guard lk(mu_);
          shown_.push_back(std::string(uri) + (close ? " (close)" : ""));
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
      }};
};

using testkit::display::Until;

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
