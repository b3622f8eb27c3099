#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/app.h"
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

}  // namespace
}  // namespace ruvo::darwin
