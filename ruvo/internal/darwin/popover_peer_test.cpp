// Flyouts shown as popovers on a real X display: placement against a
// rectangle of the parent and against a tray whose place is unknown,
// hiding and showing, and closing on outside presses.
#include "ruvo/internal/darwin/window_fixture_test.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <array>

#include <X11/Xlib.h>
#include "testing/paths.h"

namespace ruvo::darwin {
namespace {

using namespace testwin;

class NoTray final : public rp::TrayHandler {
 public:
  void AppearanceChanged() override {}
  void Clicked() override {}
  void RightClicked() override {}
};

class PopoversOnX : public WindowsOnX {
 protected:
  void SetUp() override {
    WindowsOnX::SetUp();
    if (IsSkipped()) return;
    rp::WindowOptions o = SurfaceWindow(400, 300);
    o.X = 100, o.Y = 100;
    parent = open(pp, o);
    parent->Focus();
    ASSERT_TRUE(pump([&] { return parent->IsVisible(); }));
    pumpFor(100);
  }
  rp::WindowOptions popoverOptions(rp::Flyout f, int64_t w = 120, int64_t h = 80) {
    rp::WindowOptions o;
    o.Width = w, o.Height = h;
    o.Surface = true;
    o.Parent = parent;
    f.Popover = true;
    o.Flyout = f;
    return o;
  }
  // Paints the popover's surface in a solid colour.
  void paint(Painter& p, uint32_t argb) {
    p.onFrame = [argb](Painter& q) {
      auto sz = q.surface->Size();
      int w = int(sz.Width * sz.Scale), h = int(sz.Height * sz.Scale);
      std::vector<uint8_t> px(size_t(w) * h * 4);
      for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = argb & 0xff, px[i + 1] = (argb >> 8) & 0xff, px[i + 2] = (argb >> 16) & 0xff, px[i + 3] = 0xff;
      }
      q.surface->PresentPixels(px.data(), px.size(), int64_t(w) * 4, w, h);
    };
  }
  // A picture of the screen in the build folder, to look at.
  void shoot(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    ASSERT_TRUE(pb);
    gdk_pixbuf_save(pb, (std::string(NADRO_BUILD_DIR) + "/" + name).c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
  }
  // A popover anchored at (200, 20, 40, 20), shown and visible.
  void showPopover(Painter& p, bool focusable, std::shared_ptr<rp::Window>& w) {
    rp::Flyout f;
    f.Anchor = rp::Rect{200, 20, 40, 20};
    f.Focusable = focusable;
    w = open(p, popoverOptions(f));
    w->Show();
    ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  }
  // A modal window over a popover holds it open against outside presses;
  // once the modal goes, the next outside press closes it.
  void modalHoldsThePopoverOpen() {
    Painter& p = painter();
    std::shared_ptr<rp::Window> w;
    ASSERT_NO_FATAL_FAILURE(showPopover(p, true, w));
    Painter& mp = painter();
    rp::WindowOptions mo = SurfaceWindow(100, 60);
    mo.X = 600, mo.Y = 500;
    mo.Modal = true;
    mo.Parent = w;
    auto modal = open(mp, mo);
    modal->Show();
    ASSERT_TRUE(pump([&] { return modal->IsVisible(); }));
    rp::Rect c = parent->ContentBounds();
    xdo(fmt::format("mousemove {} {} click 1", c.X + 20, c.Y + 250));
    EXPECT_EQ(p.count("Closed"), 0) << "held while the modal window shows";
    EXPECT_TRUE(w->IsVisible());
    modal->Close();
    ASSERT_TRUE(pump([&] { return mp.count("Closed") == 1; }));
    xdo(fmt::format("mousemove {} {} click 1", c.X + 30, c.Y + 250));
    ASSERT_TRUE(pump([&] { return p.count("Closed") == 1; }));
    // Closed and let go here, the popover's window record is freed.
    std::weak_ptr<rp::Window> gone = w;
    std::erase(windows, w);
    std::erase(windows, modal);  // its options name the popover as parent
    modal.reset();
    mo.Parent.reset();
    w.reset();
    EXPECT_TRUE(pump([&] { return gone.expired(); }));
  }
  Painter& pp = painter();
  std::shared_ptr<rp::Window> parent;
};

TEST_F(PopoversOnX, AZeroAnchorIsOnePointBelowWhichThePopoverCentres) {
  Painter& p = painter();
  paint(p, 0xff2060d0);
  rp::Flyout f;
  f.Anchor = rp::Rect{50, 40, 0, 0};
  f.Side = 0;
  auto w = open(p, popoverOptions(f));
  EXPECT_FALSE(w->IsVisible()) << "made hidden";
  EXPECT_TRUE(static_cast<surface*>(p.surface)->ShowsMaterial()) << "a popover shows the system's material";
  EXPECT_FALSE(static_cast<surface*>(pp.surface)->ShowsMaterial());
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  pumpFor(200);
  rp::Rect parentContent = parent->ContentBounds();
  rp::Rect b = w->Bounds();
  EXPECT_EQ(b.Width, 120);
  EXPECT_EQ(b.Height, 80);
  // Below the 1x1 anchor at (50, 40), centred on it.
  EXPECT_EQ(b.Y, parentContent.Y + 41);
  shoot("popover-below.png");
  EXPECT_NEAR(double(b.X), parentContent.X + 50.5 - 60, 0.5) << "centred on x 50.5";
  // Moving keeps the edge; above when shown again with that side.
  f.Side = 1;
  w->PlaceFlyout(f, rp::Size{120, 80});
  pumpFor(100);
  EXPECT_EQ(w->Bounds().Y, parentContent.Y + 41);
  w->Hide();
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  pumpFor(100);
  EXPECT_EQ(w->Bounds().Y, parentContent.Y + 40 - 80);
  shoot("popover-above.png");
}

TEST_F(PopoversOnX, FlipsToTheOtherEdgeWhenItDoesNotFit) {
  Painter& p = painter();
  rp::Flyout f;
  f.Anchor = rp::Rect{10, 5, 20, 10};
  f.Side = 1;  // above: the parent is 100 points from the top, the popover 150 high
  auto w = open(p, popoverOptions(f, 100, 150));
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  EXPECT_EQ(w->Bounds().Y, parent->ContentBounds().Y + 15) << "below instead";
}

TEST_F(PopoversOnX, ATrayWithoutAKnownPlaceCentresOnThePrimaryWorkArea) {
  NoTray th;
  auto t = b.NewTray(&th);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ((*t)->Bounds(), rp::Rect{}) << "no host has told where the item is";
  Painter& p = painter();
  rp::Flyout f;
  f.Tray = *t;
  auto o = popoverOptions(f, 200, 100);
  o.Parent = nullptr;
  auto w = open(p, o);
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  rp::Rect work = b.Screen().Displays().front().WorkArea;
  rp::Rect r = w->Bounds();
  EXPECT_EQ(r.X, work.X + (work.Width - 200) / 2);
  EXPECT_EQ(r.Y, work.Y + (work.Height - 100) / 2);
  w->Close();
  (*t)->Destroy();
}

TEST_F(PopoversOnX, HidingKeepsTheWindowAnOutsidePressEndsATransientOne) {
  Painter& p = painter();
  paint(p, 0xffd04020);
  std::shared_ptr<rp::Window> w;
  ASSERT_NO_FATAL_FAILURE(showPopover(p, true, w));
  w->Hide();
  ASSERT_TRUE(pump([&] { return !w->IsVisible(); }));
  EXPECT_EQ(p.count("Closed"), 0);
  w->Show();
  ASSERT_TRUE(pump([&] { return w->IsVisible(); }));
  pumpFor(200);
  // A press in the parent, outside the popover.
  rp::Rect c = parent->ContentBounds();
  xdo(fmt::format("mousemove {} {} click 1", c.X + 20, c.Y + 250));
  ASSERT_TRUE(pump([&] { return p.count("Closed") == 1; }));
  EXPECT_TRUE(nativeWindow(w.get())->closed);
}

TEST_F(PopoversOnX, AModalOverAPopoverHoldsItOpen) { modalHoldsThePopoverOpen(); }

// The same after an earlier back end (another fixture, at another address)
// held a popover and went: the press reaches the running back end.
class PopoversOnXLater : public PopoversOnX {
  std::array<char, 8192> spacer_{};  // a fixture of another size than the first
};
TEST_F(PopoversOnXLater, AModalOverAPopoverHoldsItOpen) { modalHoldsThePopoverOpen(); }

// Both in one process, as an application with a second back end (or a test
// program) runs them: the outside-press monitor, installed once, must not
// call the back end that installed it after that back end has gone.
// Runs the given tests of this program in one new process; they must all
// pass.
void runTogether(const std::string& filter, int count) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string arg = "--gtest_filter=" + filter;
  gchar* argv[] = {exe, arg.data(), nullptr};
  gchar* out = nullptr;
  gint status = -1;
  GError* err = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr,
                           &status, &err))
      << (err ? err->message : "");
  std::string text = out ? out : "";
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << text;
  EXPECT_NE(text.find(fmt::format("[  PASSED  ] {} tests", count)), std::string::npos) << text;
}

TEST(PopoverMonitor, ServesTheRunningBackEnd) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  runTogether("PopoversOnX.AModalOverAPopoverHoldsItOpen:PopoversOnXLater.AModalOverAPopoverHoldsItOpen", 2);
}

// A popover's window, gone with its popover, leaves the window list: the
// next fixture's windows are ordered without meeting it.
TEST(PopoverWindow, LeavesTheWindowListWhenFreed) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  runTogether("PopoversOnX.AModalOverAPopoverHoldsItOpen:WindowsOnX.ChildWindowsKeepTheirOrderThroughHideAndShow", 2);
}

TEST_F(PopoversOnX, AnApplicationDefinedPopoverStaysOpen) {
  Painter& p = painter();
  std::shared_ptr<rp::Window> w;
  ASSERT_NO_FATAL_FAILURE(showPopover(p, false, w));
  rp::Rect c = parent->ContentBounds();
  xdo(fmt::format("mousemove {} {} click 1", c.X + 20, c.Y + 250));
  EXPECT_EQ(p.count("Closed"), 0);
  EXPECT_TRUE(w->IsVisible());
}

}  // namespace
}  // namespace ruvo::darwin
