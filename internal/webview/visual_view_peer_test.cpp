// A visual page embedded in a framework window on Xvfb: the X server shows
// the page where the window places it, scrolled as asked, and the window's
// own content again once the visual is closed.
#include "internal/webview/visual_view.h"

#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "internal/webview/visual_page.h"
#include "ruvo/internal/darwin/window_fixture_test.h"
#include "ruvo/internal/darwin/x_pixels_test.h"
#include "testing/processes.h"

namespace nadro::webview {
namespace {

namespace rp = ruvo::platform;
using namespace ruvo::darwin::testwin;

constexpr uint32_t kGreen = 0x00c800, kRed = 0xff0000, kBlue = 0x0000ff;

// 300 points of red over 300 of blue.
constexpr const char* kStripes =
    "<body style='margin:0'><div style='height:300px;background:#ff0000'></div>"
    "<div style='height:300px;background:#0000ff'></div></body>";

class VisualInWindow : public WindowsOnX {
 protected:
  void SetUp() override {
    WindowsOnX::SetUp();
    if (IsSkipped()) return;
    rp::WindowOptions o = SurfaceWindow(320, 240);
    o.X = 100, o.Y = 100;
    w = open(p, o);
    w->Focus();
    ASSERT_TRUE(pump([&] { return w->IsFocused(); })) << "the window was not shown";
    std::vector<uint8_t> green(size_t(320) * 240 * 4);
    for (size_t i = 0; i < green.size(); i += 4) green[i] = 0, green[i + 1] = 0xc8, green[i + 2] = 0, green[i + 3] = 255;
    p.surface->PresentPixels(green.data(), green.size(), 320 * 4, 320, 240);
    xid = compat::appkit::WindowXID(reinterpret_cast<id>(w->Handle()));
    ASSERT_TRUE(pump([&] { return PixelAt(xid, 5, 5) == kGreen; })) << "the surface shows no frame";
  }
  bool shows(int x, int y, uint32_t colour) {
    // Starting WebKit's web process takes seconds on a loaded machine.
    return pump([&] { return PixelAt(xid, x, y) == colour; }, 30000);
  }
  // Loads the striped page into v and places it at (20, 30), 200 by 150;
  // the embedded view, to close it, or null after a failed check.
  std::shared_ptr<rp::WebView> placeStripes(EmbeddedVisual& v) {
    v.SetBackground({255, 255, 255, 255});
    v.Load(kStripes, ":root{--background:#ffffff}");
    auto* vs = dynamic_cast<rp::ViewSurface*>(p.surface);
    EXPECT_NE(vs, nullptr);
    if (!vs) return nullptr;
    auto embedded = vs->EmbedView(v.Handle());
    EXPECT_TRUE(embedded.ok()) << embedded.error().Message();
    if (!embedded.ok()) return nullptr;
    rp::WebViewPlacement pl;
    pl.WebView = *embedded;
    pl.Frame = pl.Clip = {20, 30, 200, 150};
    pl.Width = 200, pl.Height = 150;
    p.surface->PlaceWebViews({pl});
    return *embedded;
  }
  Painter& p = painter();
  std::shared_ptr<rp::Window> w;
  unsigned long xid = 0;
};

TEST_F(VisualInWindow, ThePageShowsWherePlacedScrollsAndLeavesOnClose) {
  std::atomic<float> height{0};
  auto made = EmbeddedVisual::New(base::RealClock(), [&](float h) { height = h; });
  ASSERT_TRUE(made.ok()) << made.error().Message();
  std::unique_ptr<EmbeddedVisual> v = std::move(*made);
  auto embedded = placeStripes(*v);
  ASSERT_TRUE(embedded);

  ASSERT_TRUE(shows(100, 100, kRed)) << "the page is not shown in the window";
  EXPECT_TRUE(shows(10, 10, kGreen)) << "the window's content around the page";
  EXPECT_TRUE(shows(260, 100, kGreen));
  ASSERT_TRUE(pump([&] { return height.load() >= 600; }, 30000)) << "no height reported: " << height.load();
  SaveWindow(xid, 320, 240, "visual_in_window");

  v->ScrollTo(300);
  EXPECT_TRUE(shows(100, 100, kBlue)) << "the page did not scroll";

  embedded->Close();
  v->Close();
  EXPECT_TRUE(shows(100, 100, kGreen)) << "the closed visual still shows";
  EXPECT_EQ(v->Handle(), 0u);
  EXPECT_EQ(v->View(), nullptr);
}

// Where the wheel over a placed page goes: to the page, which scrolls, or,
// for an owner that scrolls the page itself, to the window's content, which
// hears it where the pointer is while the page stays.
TEST_F(VisualInWindow, TheWheelGoesToThePageOrToTheWindow) {
  struct Case {
    bool toWindow;
    uint32_t after;
    bool windowHears;
  };
  for (const Case& tc : {Case{false, kBlue, false}, Case{true, kRed, true}}) {
    SCOPED_TRACE(tc.toWindow ? "to the window" : "to the page");
    std::atomic<float> height{0};
    auto made = EmbeddedVisual::New(base::RealClock(), [&](float h) { height = h; }, nullptr, tc.toWindow);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    std::unique_ptr<EmbeddedVisual> v = std::move(*made);
    auto embedded = placeStripes(*v);
    ASSERT_TRUE(embedded);
    ASSERT_TRUE(shows(100, 100, kRed)) << "the page is not shown in the window";
    ASSERT_TRUE(pump([&] { return height.load() >= 600; }, 30000)) << "no height reported: " << height.load();

    int scrolls = 0;
    double x = -1, y = -1, dy = 0;
    p.onEvent = [&](const rp::SurfaceEvent& e) {
      if (e.Kind != rp::SurfaceEventKind::Scroll) return;
      scrolls++;
      x = e.X, y = e.Y, dy += e.DY;
    };
    xdo("mousemove --window " + std::to_string(xid) + " 100 100 click --repeat 10 --delay 30 5");
    pumpFor(500);
    p.onEvent = nullptr;
    EXPECT_TRUE(shows(100, 100, tc.after));
    if (tc.windowHears) {
      EXPECT_GT(scrolls, 0) << "the window heard no wheel";
      EXPECT_NEAR(x, 100, 2);
      EXPECT_NEAR(y, 100, 2);
      EXPECT_GT(dy, 0) << "the wheel turned down";
    } else {
      EXPECT_EQ(scrolls, 0) << "the page's wheel reached the window";
    }
    embedded->Close();
    v->Close();
    ASSERT_TRUE(shows(100, 100, kGreen)) << "the closed visual still shows";
  }
}

// Keys inside a page scroll it by themselves; the page reports where they
// took it, and never echoes back the offsets asked for through ScrollTo.
TEST_F(VisualInWindow, KeysInsideThePageReportWhereTheyScrolledIt) {
  std::atomic<float> height{0};
  auto made = EmbeddedVisual::New(base::RealClock(), [&](float h) { height = h; }, nullptr, true);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  std::unique_ptr<EmbeddedVisual> v = std::move(*made);
  std::mutex mu;
  std::vector<float> reports;
  v->SetOnScroll([&](float y) {
    std::lock_guard lock(mu);
    reports.push_back(y);
  });
  auto reported = [&] {
    std::lock_guard lock(mu);
    return reports;
  };
  auto embedded = placeStripes(*v);
  ASSERT_TRUE(embedded);
  ASSERT_TRUE(shows(100, 100, kRed)) << "the page is not shown in the window";
  ASSERT_TRUE(pump([&] { return height.load() >= 600; }, 30000)) << "no height reported: " << height.load();

  // End after a click into the page, which takes the keys: 600 points in a
  // view of 150.
  xdo("mousemove --window " + std::to_string(xid) + " 100 100 click 1");
  ASSERT_TRUE(pump([&] { return gtk_widget_has_focus(static_cast<GtkWidget*>(v->page()->Widget())); }))
      << "the click did not give the page the keys";
  // WebKit may hand the page a key before the click that went ahead of it
  // (its mouse and key events queue apart): End again until it lands.
  bool end = false;
  for (int i = 0; i < 10 && !end; i++) {
    xdo("key End");
    end = pump([&] { return PixelAt(xid, 100, 100) == kBlue; }, 3000);
  }
  ASSERT_TRUE(end) << "End did not scroll the page";
  ASSERT_TRUE(pump([&] {
    auto r = reported();
    return !r.empty() && r.back() == 450;
  }, 30000)) << "the page's own scroll was not reported";

  // Scrolled from outside to 100 and then a line up by a key: the first
  // report after the key's End is the Up's, between the two.
  const size_t before = reported().size();
  v->ScrollTo(100);
  ASSERT_TRUE(shows(100, 100, kRed)) << "ScrollTo did not scroll the page";
  xdo("key Up");
  ASSERT_TRUE(pump([&] { return reported().size() > before; }, 30000)) << "Up was not reported";
  const float first = reported()[before];
  EXPECT_LT(first, 100) << "ScrollTo's own offset came back";
  EXPECT_GT(first, 0);
  embedded->Close();
  v->Close();
}

// The web content processes under this process, however the engine starts
// them (directly or through a sandbox launcher).
int webContentProcesses() {
  const auto ps = testkit::Processes();
  int n = 0;
  for (const auto& [pid, p] : ps)
    if (p.name.starts_with("WebKitWebProc") && testkit::Under(ps, pid, getpid())) n++;
  return n;
}

std::string selfPath() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, size_t(n)) : "";
}

// Run apart, in a process of its own (below): any web view an earlier test
// of this program made would have started the engine already.
TEST_F(VisualInWindow, DISABLED_PreparedWithoutAWebContentProcess) {
  ASSERT_FALSE(EmbeddedVisual::Prepared()) << "not the process's first visual";
  EmbeddedVisual::Prepare();
  ASSERT_TRUE(EmbeddedVisual::Prepared());
  // What the start launches, it has launched by now.
  pumpFor(1500);
  EXPECT_EQ(webContentProcesses(), 0) << "preparing started a web content process";

  std::atomic<float> height{0};
  auto made = EmbeddedVisual::New(base::RealClock(), [&](float h) { height = h; });
  ASSERT_TRUE(made.ok()) << made.error().Message();
  std::unique_ptr<EmbeddedVisual> v = std::move(*made);
  auto embedded = placeStripes(*v);
  ASSERT_TRUE(embedded);
  ASSERT_TRUE(shows(100, 100, kRed)) << "the page is not shown in the window";
  ASSERT_TRUE(pump([&] { return height.load() >= 600; }, 30000)) << "no height reported: " << height.load();
  // The count sees the process the load started.
  EXPECT_GT(webContentProcesses(), 0) << "the shown page's web content process was not found";
  embedded->Close();
  v->Close();
  EXPECT_TRUE(shows(100, 100, kGreen)) << "the closed visual still shows";
}

TEST(VisualPrepare, StartsNoWebContentProcessAndLaterViewsShow) {
  const std::string cmd = "'" + selfPath() +
                          "' --gtest_also_run_disabled_tests"
                          " --gtest_filter=VisualInWindow.DISABLED_PreparedWithoutAWebContentProcess >&2";
  const int st = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the process apart failed: " << st;
}

}  // namespace
}  // namespace nadro::webview
