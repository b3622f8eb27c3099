/*
 * Checks a canvas's size and buffer rules on their own, then its recording inside a window frame.
 * The second test draws one canvas twice in the same frame, first a scaled part and then the
 * whole. Once the frame is over it reads the frame's canvas list and the image version.
 */
#include "ruvo/ui/canvas.h"

#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

TEST(Canvas, Resizing) {
  auto c = Canvas::New(10, 10);
  c->resize(0, -5);
  EXPECT_EQ(c->Size(), (std::pair<int, int>{1, 1}));
  EXPECT_TRUE(c->img->Pix.empty()) << "a scene-backed canvas has no CPU pixels";
  EXPECT_EQ(c->Bitmap()->Size(), (std::pair<int, int>{1, 1}));

  // A CPU-backed canvas keeps its buffer unless it holds more than four
  // times what is needed.
  c->img->Pix.assign(size_t(1000) * 1000 * 4, 0);
  // A non-empty Pix makes resize manage the buffer even though the canvas still has a scene.
  c->resize(1000, 1000);
  const uint8_t* buf = c->img->Pix.data();
  uint64_t v = c->img->Version();
  c->resize(600, 600);
  EXPECT_EQ(c->img->Pix.data(), buf);
  EXPECT_EQ(c->img->Pix.size(), size_t(600) * 600 * 4);
  EXPECT_GT(c->img->Version(), v);
  c->resize(400, 400);
  EXPECT_NE(c->img->Pix.data(), buf);
  EXPECT_EQ(c->img->Pix.capacity(), size_t(400) * 400 * 4);
}

TEST(Canvas, DrawingRecordsTheNestedScene) {
  Window w;
  auto c = Canvas::New(100, 80);
  uint64_t v0 = c->img->Version();
  w.frame([&](Context& ctx) {
    Box(ctx).Size(10, 10).Draw([&](Painter& p, Rect) {
      c->drawPart(p, 50, 40, [](Painter& q) { q.Fill({0, 0, 200, 200}, {255, 0, 0, 255}); }, 2);
      // The reference stays good through the second draw, which resets and refills this same
      // scene.
      const scene::Scene& part = *c->img->Scene;
      EXPECT_EQ(part.Drawn, (scene::IntPoint{50, 40}));
      ASSERT_EQ(part.Ops.size(), 3u);
      EXPECT_EQ(part.Ops[0].Kind, scene::KindPushClip) << "clipped to the drawn part";
      // The clip is passed as 25 × 20 units and recorded in pixels at scale 2.
      EXPECT_EQ(part.Ops[0].Rect, (scene::Rect{0, 0, 50, 40}));
      EXPECT_EQ(part.Scale, 2);
      EXPECT_EQ(part.MaskAtlas, p.s->MaskAtlas);
      c->Draw(p, [](Painter& q) { q.Fill({0, 0, 5, 5}, {0, 0, 255, 255}); });
      EXPECT_EQ(part.Drawn, (scene::IntPoint{0, 0}));
      EXPECT_EQ(part.Ops.size(), 1u);
    });
  });
  const scene::Scene& s = w.rt().scene;
  ASSERT_EQ(s.Canvases.size(), 2u) << "listed once per draw";
  EXPECT_EQ(s.Canvases[0], c->img);
  // One bump comes from each drawPart call; paint adds none.
  EXPECT_EQ(c->img->Version(), v0 + 2);
}

}  // namespace
}  // namespace ruvo::ui
