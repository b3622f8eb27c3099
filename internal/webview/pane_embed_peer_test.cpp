// The plain web pane embedded in a framework window on Xvfb: the X server
// shows its page where the window places it, a file loaded next replaces
// it, and the window's own content shows again once the pane is closed.
#include "internal/webview/pane_embed.h"

#include <fstream>

#include "ruvo/internal/darwin/window_fixture_test.h"
#include "ruvo/internal/darwin/x_pixels_test.h"
#include "testing/temp_dir.h"

namespace nadro::webview {
namespace {

namespace rp = ruvo::platform;
using namespace ruvo::darwin::testwin;

// Packed as 0xRRGGBB: kRed is the first page's #ff0000, kBlue the file's #0000ff, and kGreen has
// the 0xc8 that SetUp paints.
constexpr uint32_t kGreen = 0x00c800, kRed = 0xff0000, kBlue = 0x0000ff;

class PaneInWindow : public WindowsOnX {
 protected:
  void SetUp() override {
    WindowsOnX::SetUp();
    // A skip in the base SetUp returns only from that function, so this one must stop by itself.
    if (IsSkipped()) return;
    rp::WindowOptions o = SurfaceWindow(320, 240);
    o.X = 100, o.Y = 100;
    w = open(p, o);
    w->Focus();
    ASSERT_TRUE(pump([&] { return w->IsFocused(); })) << "the window was not shown";
    std::vector<uint8_t> green(size_t(320) * 240 * 4);
    // Four bytes a pixel with green second and alpha last; red and blue are both 0, so their order
    // does not matter here. A row is 320 * 4 = 1280 bytes.
    for (size_t i = 0; i < green.size(); i += 4) green[i] = 0, green[i + 1] = 0xc8, green[i + 2] = 0, green[i + 3] = 255;
    p.surface->PresentPixels(green.data(), green.size(), 320 * 4, 320, 240);
    xid = compat::appkit::WindowXID(reinterpret_cast<id>(w->Handle()));
    // The green frame must be on the X server before a pane covers it, or the later checks for
    // green around and after the pane would prove nothing.
    ASSERT_TRUE(pump([&] { return PixelAt(xid, 5, 5) == kGreen; })) << "the surface shows no frame";
  }
  bool shows(int x, int y, uint32_t colour) {
    // Starting WebKit's web process takes seconds on a loaded machine.
    return pump([&] { return PixelAt(xid, x, y) == colour; }, 30000);
  }
  Painter& p = painter();
  std::shared_ptr<rp::Window> w;
  unsigned long xid = 0;
  testkit::TempDir dir{"nadro-pane-embed"};
};

TEST_F(PaneInWindow, ThePageShowsWherePlacedAndLeavesOnClose) {
  auto made = EmbeddedPane::New({255, 255, 255, 255});
  ASSERT_TRUE(made.ok()) << made.error().Message();
  std::unique_ptr<EmbeddedPane> pane = std::move(*made);
  pane->LoadHTML("<body style='margin:0;background:#ff0000'></body>");

  auto* vs = dynamic_cast<rp::ViewSurface*>(p.surface);
  ASSERT_NE(vs, nullptr);
  auto embedded = vs->EmbedView(pane->Handle());
  ASSERT_TRUE(embedded.ok()) << embedded.error().Message();
  rp::WebViewPlacement pl;
  pl.WebView = *embedded;
  // The pane covers x 20 to 219 and y 30 to 179, so (100, 100) lies inside it, while (10, 10) and
  // (260, 100) lie outside.
  pl.Frame = pl.Clip = {20, 30, 200, 150};
  pl.Width = 200, pl.Height = 150;
  p.surface->PlaceWebViews({pl});

  ASSERT_TRUE(shows(100, 100, kRed)) << "the pane's page is not shown in the window";
  EXPECT_TRUE(shows(10, 10, kGreen)) << "the window's content around the pane";
  EXPECT_TRUE(shows(260, 100, kGreen));

  const std::string file = (dir.path() / "blue.html").string();
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // pane loads it.
  std::ofstream(file) << "<body style='margin:0;background:#0000ff'></body>";
  pane->LoadFile(file);
  EXPECT_TRUE(shows(100, 100, kBlue)) << "the file did not replace the page";
  SaveWindow(xid, 320, 240, "pane_in_window");

  (*embedded)->Close();
  pane->Close();
  // The same point was red, then blue; green means the window's own frame is uncovered again.
  EXPECT_TRUE(shows(100, 100, kGreen)) << "the closed pane still shows";
  EXPECT_EQ(pane->Handle(), 0u);
  EXPECT_EQ(pane->View(), nullptr);
  EXPECT_EQ(pane->pane(), nullptr);
}

}  // namespace
}  // namespace nadro::webview
