// Rows a list builds during layout, met through the X server: a list in
// the framework's Window over the macOS back end on the test display, its
// pointer and wheel driven with xdotool, and what it shows read from the
// window's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "base/scope_exit.h"
#include "ruvo/darwin_app_for_test.h"
#include "ruvo/ui/list.h"
#include "ruvo/ui/ui.h"
#include "ruvo/ui/window.h"
#include "ruvo/window.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"
#include "testing/window/x11.h"

namespace ruvo::ui {
namespace {

struct Keys : Selector {
  mutable std::mutex mu;
  std::set<std::string> keys;
  bool clear() override {
    std::lock_guard l(mu);
    bool any = !keys.empty();
    keys.clear();
    return any;
  }
  bool has(const ui::Key& k) const override {
    std::lock_guard l(mu);
    return keys.count(k.str()) > 0;
  }
  bool set(const ui::Key& k, bool on) override {
    std::lock_guard l(mu);
    return on ? keys.insert(k.str()).second : keys.erase(k.str()) > 0;
  }
  int size() const override {
    std::lock_guard l(mu);
    return int(keys.size());
  }
  std::set<std::string> now() const {
    std::lock_guard l(mu);
    return keys;
  }
};

long rgb(Color c) { return long(c.R) << 16 | long(c.G) << 8 | long(c.B); }

// A window filled by a list of 1,000 selectable rows, opened at row 90:
// the first hundred rows are 20 points high, the rest 2, and rows not yet
// seen are estimated at 20, so the wheel, scrolling into the short rows,
// brings rows into view that the list builds during layout. Each row holds
// a blue 40-point box; while hovered, a yellow 20-point mark after it.
// The pointer rests on the list and does not move: after three wheel
// clicks down the short row under it is drawn hovered with its mark, and a
// click there chooses that row.
TEST(ListLateRowsOnX, TheWheelBringsShortRowsUnderTheRestingPointerHoveredAndAClickChoosesOne) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  const Color blue{0, 0, 255, 255}, yellow{240, 200, 0, 255};
  Theme light = LightTheme();
  auto sel = std::make_shared<Keys>();
  ListState s;
  s.Key = [](int64_t i) { return ui::Key(std::to_string(i)); };
  s.Selection = sel;
  s.ScrollTo(90, 0);
  // What the view saw, read by the test's thread.
  std::atomic<int64_t> first{-1}, hovered{-1};
  std::atomic<bool> inView{false};
  std::mutex mu;
  std::set<int64_t> late;  // rows built outside the view function
  std::atomic<int64_t> builds{0};  // build passes run
  auto view = View([&](Context& c) {
    builds++;
    c.SetTheme(&light);
    inView = true;
    hovered = -1;
    List(c, &s, 1000)
        .Rows([&](ListRow& r) {
          int64_t i = r.Index;
          if (!inView) {
            std::lock_guard l(mu);
            late.insert(i);
          }
          float h = i < 100 ? 20 : 2;
          Row(c).Grow(1).Children([&] {
            Box(c).Size(40, h).Background(blue);
            if (r.Hovered()) {
              hovered = i;
              Box(c).Size(20, h).Background(yellow);
            }
          });
        })
        .Size(320, 160);
    first = s.Visible().first;
    inView = false;
  });
  WindowOptions o;
  o.Title = "late rows";
  o.Width = 320, o.Height = 160;
  o.X = 50, o.Y = 60;
  o.Content = std::make_shared<WindowContent>(*view);
  // Whether no pass was built for 300 ms (frames at rest).
  auto still = [&] { return restsFor(builds); };
  testkit::TempDir dir{"ruvo-ui-late-rows"};
  DarwinTestApp x(dir.path().string());
  x.runOff([&] {
    namespace tw = testkit::window;
    WindowPtr w = NewWindow(o);
    base::ScopeExit close([&] { w->Close(); });
    unsigned long xid = tw::WindowTitled("late rows");
    ASSERT_NE(xid, 0u);
    tw::Placement at = tw::PlacementOf(xid);
    ASSERT_EQ(tw::Xdo("windowfocus --sync " + std::to_string(xid)), "");
    // The pointer rests 150 points down, right of the marks.
    const int px = 200, py = 150;
    ASSERT_EQ(tw::Xdo("mousemove " + std::to_string(at.x + px) + " " + std::to_string(at.y + py)), "");
    // Rows 90 to 97 show; 97 lies under the pointer.
    ASSERT_TRUE(eventually([&] { return first == 90 && hovered == 97; })) << first << " " << hovered;
    ASSERT_TRUE(eventually([&] { return tw::PixelAt(xid, px, py) == rgb(light.SurfaceHover); }))
        << std::hex << tw::PixelAt(xid, px, py);
    // The wheel glides the list into the short rows. Where the glide ends
    // is the list's affair: the test waits until no frame has been built
    // for 300 ms and takes the row the view saw hovered.
    ASSERT_EQ(tw::Xdo("click 5 click 5 click 5"), "");
    ASSERT_TRUE(eventually([&] { return first >= 95; })) << first;
    ASSERT_TRUE(still());
    const int64_t row = hovered;
    ASSERT_GE(row, 100) << "the pointer is not on a short row";
    // It is drawn hovered with its mark, and the mark is its alone: two
    // pixels high, across the pointer's line.
    EXPECT_EQ(tw::PixelAt(xid, px, py), rgb(light.SurfaceHover)) << std::hex << tw::PixelAt(xid, px, py);
    EXPECT_EQ(tw::PixelAt(xid, 50, py), rgb(yellow)) << std::hex << tw::PixelAt(xid, 50, py);
    int marked = 0;
    for (int y = 0; y < 160; y++) marked += tw::PixelAt(xid, 50, y) == rgb(yellow);
    EXPECT_EQ(marked, 2);
    tw::Screenshot(xid, "list-late-rows-hovered");
    // A click without moving the pointer chooses that row.
    ASSERT_EQ(tw::Xdo("click 1"), "");
    EXPECT_TRUE(eventually([&] { return sel->now() == std::set<std::string>{std::to_string(row)}; }))
        << sel->size();
    EXPECT_TRUE(eventually([&] { return tw::PixelAt(xid, px, py) == rgb(light.Accent); }))
        << std::hex << tw::PixelAt(xid, px, py);
    tw::Screenshot(xid, "list-late-rows-chosen");
  });
  // Short rows the wheel brought in were built during layout.
  std::lock_guard l(mu);
  EXPECT_TRUE(std::any_of(late.begin(), late.end(), [](int64_t i) { return i >= 100; }));
}

}  // namespace
}  // namespace ruvo::ui
