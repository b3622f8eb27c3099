#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/menu.h"
#include "testing/darwin/backend.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;

// The width of the bar's blue fill along the middle row of the drawn tile.
int FillWidth() {
  auto* pb = static_cast<GdkPixbuf*>(compat::appkit::DockTilePixbuf());
  if (!pb) return -1;
  int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* row = gdk_pixbuf_read_pixels(pb) + stride * (128 - 6 - 7);
  int count = 0;
  for (int x = 0; x < gdk_pixbuf_get_width(pb); x++) {
    const guchar* p = row + x * n;
    if (std::abs(p[0] - 51) < 16 && std::abs(p[1] - 153) < 16 && std::abs(p[2] - 255) < 16) count++;
  }
  return count;
}

class Dock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(b.Init(&h, {})); }
  void TearDown() override { b.setDockProgress("", 0); }
  testkit::darwin::Backend b;
  testkit::platform::DispatchHandler h{[] {}};
};

TEST_F(Dock, BarFillNeverNarrowerThanItsHeight) {
  struct Row {
    const char* state;
    double value;
    int width;
  } rows[] = {
      {"normal", 0.01, 14}, {"normal", 0.5, 58}, {"normal", 1, 116}, {"indeterminate", 0, 116}, {"error", 0, 0},
  };
  for (const Row& r : rows) {
    b.setDockProgress(r.state, r.value);
    EXPECT_EQ(FillWidth(), r.width) << r.state << " " << r.value;
  }
  EXPECT_NE(b.dockProgress.fill, nullptr);
  b.setDockProgress("", 0);
  EXPECT_EQ(b.dockProgress.view, nullptr);
  EXPECT_EQ(sendID(sendID(b.app, "dockTile"), "contentView"), nullptr);
  // Without a bar, an empty state does not draw the tile again.
  void* before = compat::appkit::DockTilePixbuf();
  b.setDockProgress("", 0);
  EXPECT_EQ(compat::appkit::DockTilePixbuf(), before);
}

rp::Bytes Png(int w, int h) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(pb, 0x336699ff);
  gchar* buf = nullptr;
  gsize n = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &n, "png", nullptr, nullptr);
  rp::Bytes out(buf, buf + n);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

TEST_F(Dock, TrayImagesAreShownEighteenPointsHigh) {
  auto made = b.NewTray(nullptr);
  ASSERT_TRUE(made);
  auto* t = dynamic_cast<tray*>(made->get());
  ASSERT_NE(t, nullptr);
  struct Row {
    int w, h;
    double shownW, shownH;
  } rows[] = {{32, 32, 18, 18}, {64, 32, 36, 18}, {10, 40, 4.5, 18}};
  for (const Row& r : rows) {
    ASSERT_FALSE(t->SetImage(Png(r.w, r.h), true));
    NSSize s = sendTyped<NSSize>(sendID(t->button, "image"), sel("size"));
    EXPECT_EQ(s.Width, r.shownW) << r.w << "x" << r.h;
    EXPECT_EQ(s.Height, r.shownH) << r.w << "x" << r.h;
    EXPECT_TRUE(sendBool(sendID(t->button, "image"), "isTemplate"));
  }
  id shown = sendID(t->button, "image");
  EXPECT_EQ(t->SetImage({'n', 'o'}, false).Message(), "ruvo: invalid image data");
  EXPECT_EQ(sendID(t->button, "image"), shown);
  (*made)->Destroy();
}

}  // namespace
}  // namespace ruvo::darwin
