// StrokePolyline on a window that renders on the GPU: opaque or two-point
// lines become capsule fills, one per segment; anything else a mask.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/window.h"

namespace ruvo::ui {
namespace {

namespace rp = ruvo::platform;

// A surface of fixed size that ignores what it is asked to do. RequestFrame does nothing either,
// so the test drives the window by sending the events itself.
class Surface final : public rp::Surface {
 public:
  void CancelDataDrag() override {}
  rp::SurfaceNative Native() override {
    rp::SurfaceNative n;
    n.Layer = 1;
    return n;
  }
  base::Result<std::shared_ptr<rp::WebView>> NewWebView(const rp::WindowOptions&, rp::WindowHandler*) override {
    return base::Error::New("no web views");
  }
  void PlaceWebViews(const std::vector<rp::WebViewPlacement>&) override {}
  void PresentPixels(const uint8_t*, size_t, int64_t, int64_t, int64_t) override {}
  double RefreshRate() override { return 60; }
  void RequestFrame() override {}
  void SetCursor(rp::Cursor) override {}
  void SetDropFormats(const std::vector<std::string>&) override {}
  void SetTextInput(const rp::TextInputState&) override {}
  SizeInfo Size() override { return {200, 100, 1}; }
  void StartDataDrag(const rp::DragRequest&) override {}
  void UpdateAccessibility(const rp::AccessTree&) override {}
};

// A GPU renderer that draws every frame.
class Drawing final : public gpuRenderer {
 public:
  base::Error Render(const scene::Scene&) override { return {}; }
  void Release() override {}
};

TEST(Polyline, HeadlessWindowsDrawOnTheCPU) {
  Window w;
  // Starts as the opposite of the expected value, so the test also fails if the Draw callback
  // never runs.
  bool accelerated = true;
  w.frame([&](Context& c) { Box(c).Size(10, 10).Draw([&](Painter& p, Rect) { accelerated = p.Accelerated(); }); });
  EXPECT_FALSE(accelerated);
}

TEST(Polyline, CapsulesOnTheGPU) {
  // The constructor slot is shared by the whole process; the old value is kept here and put back
  // at the end.
  gpuConstructor saved = newGPURenderer();
  // Returns a renderer with an empty error, which stands for success, so no real GPU is needed.
  newGPURenderer() = [](const rp::SurfaceNative&) {
    std::pair<std::unique_ptr<gpuRenderer>, base::Error> r;
    r.first = std::make_unique<Drawing>();
    return r;
  };
  Surface surface;
  Conn conn;
  conn.Surface = &surface;
  conn.Post = [](std::function<void()>) {};
  conn.Invalidate = [] {};
  base::FakeClock clk;
  auto sys = text::newTestSystem().first;
  // The Draw callback captures these by reference, so frame can change the stroke by assigning
  // them before it sends its events.
  std::vector<Point> pts;
  Color color;
  bool accelerated = false;
  auto content = View([&](Context& c) {
    Box(c).Padding({10}).Children([&] {
      Box(c).Size(100, 50).Draw([&](Painter& p, Rect) {
        accelerated = p.Accelerated();
        p.StrokePolyline(pts, 4, color);
      });
    });
  });
  auto h = AttachContent(*content, &conn, clk, sys.get());
  // Returns the scene by value, as the lambda's deduced return type drops references. Each result
  // bound below therefore keeps its own frame's operations while later calls draw others.
  auto frame = [&](std::vector<Point> p, Color c) {
    pts = std::move(p);
    color = c;
    conn.Event(rp::SurfaceEvent{});
    conn.Event(rp::SurfaceEvent{});
    return enginePeer(*h).facts().scene;
  };
  // Tells capsules from other fills by their corner radius: the stroke is 4 wide at scale 1, so
  // the radius is 4 / 2 = 2.
  auto capsules = [](const scene::Scene& s) {
    std::vector<scene::Op> out;
    for (const scene::Op& o : s.Ops)
      if (o.Kind == scene::KindFill && o.Radii[0] == 2) out.push_back(o);
    return out;
  };
  // The view holds no text, so a glyph run in its scene can only come from a stroke drawn as a
  // mask.
  auto glyphRuns = [](const scene::Scene& s) {
    size_t n = 0;
    for (const scene::Op& o : s.Ops) n += o.Kind == scene::KindGlyphs;
    return n;
  };
  // Opaque, three points: two capsules, each turned onto its segment.
  const scene::Scene& s = frame({{0, 0}, {30, 40}, {60, 40}}, {255, 0, 0, 255});
  ASSERT_TRUE(h->accelerated());
  EXPECT_TRUE(accelerated);
  auto caps = capsules(s);
  ASSERT_EQ(caps.size(), 2u);
  // The segment from (0, 0) to (30, 40) is 50 long, and half the width at each end makes 54.
  EXPECT_EQ(caps[0].Rect, (scene::Rect{-2, -2, 54, 4}));
  EXPECT_EQ(caps[0].Radii, (std::array<float, 4>{2, 2, 2, 2}));
  ASSERT_TRUE(caps[0].Transform.Set);
  // The direction of the segment: 30 / 50 and 40 / 50.
  EXPECT_NEAR(caps[0].Transform.A, 0.6f, 1e-6);
  EXPECT_NEAR(caps[0].Transform.B, 0.8f, 1e-6);
  // The line starts at (0, 0) in its box, and the padding of 10 moves that box.
  EXPECT_NEAR(caps[0].Transform.X, 10, 1e-5) << "the segment's start in the window";
  EXPECT_NEAR(caps[0].Transform.Y, 10, 1e-5);
  // From (30, 40) to (60, 40) the length is 30, plus 4 for the two ends.
  EXPECT_EQ(caps[1].Rect, (scene::Rect{-2, -2, 34, 4}));
  EXPECT_EQ(glyphRuns(s), 0u);

  // Translucent: two points still make one capsule, three make a mask.
  EXPECT_EQ(capsules(frame({{0, 0}, {30, 0}}, {255, 0, 0, 128})).size(), 1u);
  // The segments meet at (30, 0), where two translucent capsules would show a darker joint, so the
  // whole path is painted as one mask.
  const scene::Scene& m = frame({{0, 0}, {30, 0}, {30, 30}}, {255, 0, 0, 128});
  EXPECT_TRUE(capsules(m).empty());
  EXPECT_EQ(glyphRuns(m), 1u);

  conn.Detach();
  newGPURenderer() = saved;
}

}  // namespace
}  // namespace ruvo::ui
