// Frames drawn on the window's render thread, met through the X server: a
// view in the framework's Window over the macOS back end on the test
// display, changed from the test's thread, and what the window shows read
// from its pixels once it is at rest, against the frame drawn whole from
// the scene it last presented.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/scope_exit.h"
#include "ruvo/darwin_app_for_test.h"
#include "ruvo/ui/ui.h"
#include "ruvo/ui/window.h"
#include "ruvo/window.h"
#include "testing/display/display.h"
#include "testing/temp_dir.h"
#include "testing/window/x11.h"

namespace ruvo::ui {
namespace {

TEST(RenderThreadOnX, TheWindowShowsTheLastFrameWholeAtRest) {
  if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  std::atomic<int> shade{30}, pos{0};
  std::mutex mu;
  std::string words = "first";
  Services services;
  std::atomic<bool> built{false};
  std::atomic<int64_t> builds{0};
  auto view = View([&](Context& c) {
    builds++;
    {
      std::lock_guard l(mu);
      services = c.Services();
    }
    built = true;
    const uint8_t s = uint8_t(shade.load());
    std::string text;
    {
      std::lock_guard l(mu);
      text = words;
    }
    Box(c).Grow(1).Background({s, uint8_t(255 - s), 120, 255}).Children([&] {
      Row(c).Children([&] {
        Box(c).Size(float(pos.load()), 10);
        Box(c).Size(60, 40).Background({250, 230, 10, 255});
      });
      Text(c, text).TextColor({10, 10, 10, 255}).FontSize(float(14 + pos.load() % 30));
    });
  });
  WindowOptions o;
  o.Title = "render thread";
  o.Width = 420, o.Height = 320;
  o.X = 40, o.Y = 40;
  auto content = std::make_shared<WindowContent>(*view);
  o.Content = content;
  auto invalidate = [&] {
    std::lock_guard l(mu);
    services.Invalidate();
  };
  // Whether no pass was built for 300 ms (frames at rest).
  auto still = [&] { return restsFor(builds); };
  testkit::TempDir dir{"ruvo-ui-render-thread"};
  DarwinTestApp x(dir.path().string());
  x.runOff([&] {
    namespace tw = testkit::window;
    WindowPtr w = NewWindow(o);
    base::ScopeExit close([&] { w->Close(); });
    unsigned long xid = tw::WindowTitled("render thread");
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(eventually([&] { return built.load(); }));
    ASSERT_TRUE(still());
    int words0 = 0;
    struct frameCase {
      const char* what;
      int frames;
      std::function<void(int)> change;  // before frame i, then the view is invalidated
    };
    std::vector<frameCase> cases = {
        {"one frame at rest", 1, [&](int) { shade = 90; }},
        {"several quick frames", 12,
         [&](int i) {
           shade = 40 + 12 * i;
           pos = 9 * i;
         }},
        {"resized between frames", 4,
         [&](int i) {
           shade = 200 - 20 * i;
           x.loop.onMain([&] { w->SetSize(420 + 30 * (i % 2), 320 + 20 * (i % 2)); });
         }},
        {"the text changing", 10,
         [&](int i) {
           shade = 60 + 15 * i;
           pos = 3 * i + 1;
           std::lock_guard l(mu);
           words = "words " + std::to_string(words0++) + " ÅÉÎØÜ ἀλφα " + std::to_string(i * 7919);
         }},
    };
    for (const frameCase& fc : cases) {
      SCOPED_TRACE(fc.what);
      for (int i = 0; i < fc.frames; i++) {
        fc.change(i);
        invalidate();
        if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(still());
      // What the window shows, read before anything else could show a
      // frame still owed, against the last scene drawn whole.
      auto [xw, xh] = tw::Size(xid);
      ASSERT_GT(xw, 48);
      ASSERT_GT(xh, 48);
      std::vector<std::array<long, 3>> shown;  // x, y, pixel
      for (int y = 1; y < xh; y += xh / 24)
        for (int xx = 1; xx < xw; xx += xw / 32) shown.push_back({xx, y, tw::PixelAt(xid, xx, y)});
      auto [cw, ch, pix] = x.loop.onMainValue([&] { return content->host()->conn->Capture(); });
      ASSERT_EQ(cw, xw);
      ASSERT_EQ(ch, xh);
      int wrong = 0, looked = 0;
      for (const auto& [xx, y, got] : shown) {
        const uint8_t* p = pix.data() + (y * cw + xx) * 4;
        long want = long(p[0]) << 16 | long(p[1]) << 8 | long(p[2]);
        looked++;
        if (got != want) wrong++;
      }
      EXPECT_EQ(wrong, 0) << "of " << looked << " pixels looked at";
      tw::Screenshot(xid, std::string("render-thread-") + fc.what);
    }
    // The frames that changed the whole window were drawn on the thread.
    EXPECT_GT(x.loop.onMainValue([&] { return content->host()->flights; }), 0u);
  });
}

}  // namespace
}  // namespace ruvo::ui
