/*
 * Checks both ends of native glass: which placements the host receives for an element with a glass
 * material, and what a hole cut by the painter does to the rendered pixels. The first test drives
 * one window through successive frames, so its call count and its switch to self-painting depend
 * on the order of those frames. The second follows a hole from the paint callback through the
 * scene's ops to rasterised alpha.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ruvo/internal/raster/raster.h"
#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

class Glass final : public NativeGlassMaterial {
 public:
  // A value offers native glass; once reset, NativeGlass answers nullopt and the material has to
  // paint itself.
  std::optional<NativeGlassSpec> look = NativeGlassSpec{};
  int painted = 0;
  Rect box;
  Radii radii{};
  void PaintMaterial(Painter&, Rect b, Radii r) override {
    painted++;
    box = b, radii = r;
  }
  std::optional<NativeGlassSpec> NativeGlass() override { return look; }
};

TEST(NativeGlass, Placements) {
  auto glass = std::make_shared<Glass>();
  Window w(200, 100);
  w.host().glassOffered = true;
  // Inside a 50-point clipping box, shifted right by shift points.
  auto page = [&](bool show, float shift) {
    // Captured by copy, since show and shift are parameters that end when page returns, before the
    // frame runs the closure.
    return [=](Context& c) {
      Box(c).Size(50, 30).Clip().Children([&] {
        if (show)
          Box(c).Size(50, 30).Shrink(0).Margin({0, 0, 0, shift}).Radius({4, 8, 0, 2}).Material(glass);
      });
    };
  };
  w.frame(page(true, 0));
  ASSERT_EQ(w.host().glass.size(), 1u);
  const platform::GlassPlacement& g = w.host().glass[0];
  // One radius stands for four: of 4, 8, 0 and 2 the largest is reported.
  EXPECT_EQ(g.CornerRadius, 8);
  EXPECT_FALSE(g.Tint) << "no tint";
  w.frame(page(true, 25));
  ASSERT_EQ(w.host().glass.size(), 1u);
  EXPECT_EQ(w.host().glass[0].Frame.X, 25);
  EXPECT_EQ(w.host().glass[0].Frame.W, 50);
  EXPECT_EQ(w.host().glass[0].Clip.X, 25);
  // The box spans 25 to 75 and the clip ends at 50, leaving 25.
  EXPECT_EQ(w.host().glass[0].Clip.W, 25) << "the visible half";
  w.frame(page(true, 60));
  EXPECT_TRUE(w.host().glass.empty()) << "scrolled fully out";
  int calls = w.host().glassCalls;
  w.frame(page(false, 0));
  w.frame(page(false, 0));
  EXPECT_EQ(w.host().glassCalls, calls) << "nothing more after the empty list";

  // A material that declines this frame paints itself and is not placed.
  glass->look.reset();
  w.frame(page(true, 0));
  EXPECT_TRUE(w.host().glass.empty());
  EXPECT_GT(glass->painted, 0);
  EXPECT_EQ(glass->box.W, 50);
  EXPECT_EQ(glass->box.H, 30);
  EXPECT_EQ(glass->radii, (Radii{4, 8, 0, 2})) << "the element's own corners, in points";
}

TEST(NativeGlass, HolesLeaveTransparentPixels) {
  Window w(40, 20);
  // Hole multiplies radii by the scale, so at 1 the op's numbers equal those passed in.
  w.host().scale = 1;
  bool supported = true;
  w.frame([&](Context& c) {
    Box(c).Size(40, 20).Background({255, 0, 0, 255}).Draw([&](Painter& p, Rect) {
      supported = p.NativeGlassSupported();
      p.Hole({10, 5, 20, 10}, {2, 2, 2, 2});
      float o = p.opacity;
      p.opacity = 0;
      p.Hole({0, 0, 5, 5}, {});
      p.opacity = o;
    });
  });
  EXPECT_FALSE(supported) << "the test host, like GTK, offers no native glass";
  const scene::Scene& s = w.rt().scene;
  size_t holes = 0;
  for (const scene::Op& o : s.Ops)
    if (o.Kind == scene::KindHole) {
      holes++;
      EXPECT_EQ(o.Rect, (scene::Rect{10, 5, 20, 10}));
      EXPECT_EQ(o.Radii, (std::array<float, 4>{2, 2, 2, 2}));
    }
  EXPECT_EQ(holes, 1u) << "a hole at opacity 0 adds nothing";
  raster::Image img;
  img.Resize(s.Width, s.Height);
  raster::Render(img, s);
  // Four bytes a pixel, alpha last.
  auto alpha = [&](int x, int y) { return img.Pix[size_t(y * img.Stride + x * 4 + 3)]; };
  EXPECT_EQ(alpha(20, 10), 0) << "see-through inside the hole";
  // This pixel also lies inside the 5 by 5 hole refused at opacity 0, so the red background must
  // survive there.
  EXPECT_EQ(alpha(2, 2), 255);
}

}  // namespace
}  // namespace ruvo::ui
