// The shared fixture of the window tests on a real X display: a window
// handler that records what it hears and can present the toolkit's
// pixels, and a back end started on Xvfb.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "compat/appkit/appkit.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"
#include "ruvo/ui/ui.h"
#include "testing/darwin/backend.h"
#include "testing/display/display.h"
#include "testing/platform/recording.h"
#include "testing/display/until.h"

#include <gdk/gdk.h>
#include <glib.h>

namespace ruvo::darwin::testwin {

namespace rp = ruvo::platform;

using testkit::display::Until;

using testkit::display::Settle;

// A handler that draws a fixed view with the toolkit's renderer on every
// frame and presents its pixels.
class Painter final : public testkit::platform::QuietWindowHandler {
 public:
  testkit::platform::RecordingWindowHandler rec;
  rp::Surface* surface = nullptr;
  int frames = 0;
  bool decline = false;
  std::function<void(Painter&)> onFrame;
  std::function<void(const rp::SurfaceEvent&)> onEvent;
  ui::RGBAImage drawn;

  bool SurfaceEvent(const rp::SurfaceEvent& e) override {
    rec.SurfaceEvent(e);
    if (onEvent) onEvent(e);
    if (e.Kind != rp::SurfaceEventKind::Frame) return true;
    frames++;
    if (onFrame) onFrame(*this);
    return decline;
  }
  // Presents the renderer's picture of view at the surface's size and scale.
  void present(ui::ViewFunc view) {
    auto sz = surface->Size();
    drawn = ui::Render(view, int(sz.Width), int(sz.Height), float(sz.Scale));
    std::vector<uint8_t> bgra(drawn.Pix.size());
    for (size_t i = 0; i + 3 < drawn.Pix.size(); i += 4) {
      bgra[i] = drawn.Pix[i + 2], bgra[i + 1] = drawn.Pix[i + 1], bgra[i + 2] = drawn.Pix[i];
      bgra[i + 3] = drawn.Pix[i + 3];
    }
    surface->PresentPixels(bgra.data(), bgra.size(), drawn.Stride, drawn.W, drawn.H);
  }

  void Blurred() override { rec.Blurred(); }
  void Closed() override { rec.Closed(); }
  void EnteredFullScreen() override { rec.EnteredFullScreen(); }
  void Focused() override { rec.Focused(); }
  void LeftFullScreen() override { rec.LeftFullScreen(); }
  void Maximized() override { rec.Maximized(); }
  void Minimized() override { rec.Minimized(); }
  void Moved() override { rec.Moved(); }
  void Resized() override { rec.Resized(); }
  void Restored() override { rec.Restored(); }
  bool ShouldClose() override { return rec.ShouldClose(); }
  void TitleBarChanged() override { rec.TitleBarChanged(); }
  void Unmaximized() override { rec.Unmaximized(); }

  int count(const std::string& call) const { return int(std::count(rec.calls.begin(), rec.calls.end(), call)); }
  int kindCount(rp::SurfaceEventKind k) const {
    return int(std::count_if(rec.surfaceEvents.begin(), rec.surfaceEvents.end(),
                             [&](const rp::SurfaceEvent& e) { return e.Kind == k; }));
  }
};

class WindowsOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(b.Init(&app, {}));
    compat::appkit::SetManualDisplayLinks(false);
  }
  void TearDown() override {
    // Inside a pool, as each turn of the loop is: closing autoreleases.
    withPool([&] {
      for (auto& w : windows)
        if (!nativeWindow(w.get())->closed) w->Close();
    });
    Settle(50);
    setSurfaceClock(nullptr);
    compat::appkit::SetManualDisplayLinks(false);
  }
 public:
  std::shared_ptr<rp::Window> openWindow(Painter& p, rp::WindowOptions o) { return open(p, std::move(o)); }
  bool pumpUntil(const std::function<bool()>& done, int ms = 5000) { return pump(done, ms); }

 protected:
  // Handlers live as long as the fixture, past the windows they hear of.
  Painter& painter() { return painters.emplace_back(); }
  std::deque<Painter> painters;
  std::shared_ptr<rp::Window> open(Painter& p, rp::WindowOptions o) {
    auto r = b.NewWindow(o, &p);
    EXPECT_TRUE(r.ok());
    windows.push_back(*r);
    p.surface = (*r)->Surface();
    return *r;
  }
  // Runs the event loop as the application does (NSEvents dispatched)
  // until done() or ms have passed.
  template <typename F>
  bool pump(F done, int ms = testkit::display::kEventuallyMs) {
    // True once done() held: a state a window manager changes again right
    // after (a stacking it redoes) is not asked a second time here.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      withPool([&] {
        id past = sendID(reinterpret_cast<id>(objcClass("NSDate")), "distantPast");
        id e = sendID(b.app, "nextEventMatchingMask:untilDate:inMode:dequeue:", ~uint64_t{0}, past,
                      nsString("kCFRunLoopDefaultMode"), boolArg(true));
        if (e) send(b.app, "sendEvent:", e);
      });
    }
    return done();
  }
  void pumpFor(int ms) {
    pump([] { return false; }, ms);
  }
  // Runs xdotool and the loop until it has ended and its events are in.
  void xdo(const std::string& args) {
    // A round trip first: the server has applied what this process asked
    // (an input shape among them) before xdotool's input reaches it. GDK
    // takes a new input shape at once, so a click the server still routes
    // by the old one is either dropped by GDK or goes to the wrong window.
    gdk_display_sync(gdk_display_get_default());
    std::string cmd = "xdotool " + args;
    GPid pid = 0;
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(cmd.c_str()), nullptr};
    bool ended = false;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr));
    g_child_watch_add(pid, [](GPid, gint, gpointer d) { *static_cast<bool*>(d) = true; }, &ended);
    // xdotool ends in well under a second when the machine is idle; a loaded
    // one can take many seconds just to start it.
    pump([&] { return ended; });
    // A round trip: the server has handled what this process asked of it
    // (window moves among them) and queued the events it owes us.
    gdk_display_sync(gdk_display_get_default());
    // Then until the events have settled: nothing new for 150 ms (at most
    // three seconds on a loaded machine).
    auto total = [&] {
      size_t n = 0;
      for (const Painter& p : painters) n += p.rec.calls.size();
      return n;
    };
    size_t last = total();
    auto quiet = std::chrono::steady_clock::now();
    pump([&] {
      size_t now = total();
      if (now != last) {
        last = now;
        quiet = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - quiet > std::chrono::milliseconds(150);
    }, 3000);
  }
  // How many surface events of a kind a handler heard.
  static int heard(const Painter& p, rp::SurfaceEventKind k) { return p.kindCount(k); }
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  std::vector<std::shared_ptr<rp::Window>> windows;
};

inline rp::WindowOptions SurfaceWindow(int64_t w, int64_t h) {
  rp::WindowOptions o;
  o.Title = "pixels";
  o.X = 40, o.Y = 40, o.Width = w, o.Height = h;
  o.UseContentSize = true;
  o.Resizable = o.Closable = o.Minimizable = o.Maximizable = o.Movable = true;
  o.Surface = true;
  return o;
}

}  // namespace ruvo::darwin::testwin
