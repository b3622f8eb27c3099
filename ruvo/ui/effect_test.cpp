/*
 * Checks layer painting by running whole frames in a test window and reading the operations they
 * leave in the scene. A layered element shows up as an image operation in the window's scene, with
 * its own fill in the scene of that image, so red fills and image counts tell where it was
 * painted. Many tests go through frame, which puts the element at (10, 10); the expected
 * rectangles follow from that origin, the scale and the margin. The nested clip test instead
 * passes hand-made operations straight to eachPainted.
 */
#include "ruvo/ui/effect.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/ui/canvas.h"
#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

constexpr Color kRed{255, 0, 0, 255};

// Returns copies that share their images, so they stay usable after the window has run another
// frame.
std::vector<scene::Op> opsOf(const scene::Scene& s, uint8_t kind) {
  std::vector<scene::Op> out;
  for (const scene::Op& o : s.Ops)
    if (o.Kind == kind) out.push_back(o);
  return out;
}

// Looks at the given scene alone and does not descend into the scenes of its images. False for the
// window and true for the layer therefore means that the element was drawn only into the layer.
bool hasRedFill(const scene::Scene& s) {
  for (const scene::Op& o : s.Ops)
    if (o.Kind == scene::KindFill && o.Color == scene::Color{255, 0, 0, 255}) return true;
  return false;
}

// One frame at the scale of a view whose element at (10, 10) is set by f.
const scene::Scene& frame(Window& w, float scale, const std::function<void(Context&)>& f) {
  w.host().scale = scale;
  w.frame([&](Context& c) { Box(c).Padding({10}).Children([&] { f(c); }); });
  // This refers to the window's own scene, whose contents change with the next frame.
  return w.rt().scene;
}

TEST(Layers, BlurredElement) {
  Window w(200, 100);
  const scene::Scene& s = frame(w, 2, [](Context& c) { Box(c).Size(40, 20).Background(kRed).Blur(2); });
  // Drawn into a layer 3 × 2 points (12 px) wider than its ink on every
  // side, composited with a 4 px blur.
  EXPECT_FALSE(hasRedFill(s));
  auto img = opsOf(s, scene::KindImage);
  ASSERT_EQ(img.size(), 1u);
  // The box starts at 10 points, 20 px, and the 12 px margin moves that to 8. The size is 80 + 24
  // by 40 + 24.
  EXPECT_EQ(img[0].Rect, (scene::Rect{8, 8, 104, 64}));
  EXPECT_EQ(img[0].Src, (scene::Rect{0, 0, 104, 64}));
  EXPECT_EQ(img[0].Blur, 4);
  EXPECT_EQ(img[0].Opacity, 1);
  ASSERT_EQ(s.Canvases.size(), 1u);
  EXPECT_EQ(s.Canvases[0], img[0].Image);
  EXPECT_TRUE(img[0].Image->Transient);
  const scene::Scene& layer = *img[0].Image->Scene;
  EXPECT_EQ(layer.Drawn, (scene::IntPoint{104, 64}));
  ASSERT_TRUE(hasRedFill(layer));
  // Inside the layer the box starts at the margin, whatever its place in the window.
  for (const scene::Op& o : layer.Ops)
    if (o.Kind == scene::KindFill) { EXPECT_EQ(o.Rect, (scene::Rect{12, 12, 80, 40})); }
  EXPECT_EQ(img[0].Image->W, 128) << "rounded up to 64";
}

TEST(Layers, TooLargeOrTooFaint) {
  Window w(200, 100);
  // 4097 points at scale 2 is 8194 px (with the blur margin): no layer, painted as is.
  const scene::Scene& big = frame(w, 2, [](Context& c) { Box(c).Size(4097, 20).Shrink(0).Background(kRed).Blur(0.1f); });
  EXPECT_TRUE(opsOf(big, scene::KindImage).empty());
  EXPECT_TRUE(hasRedFill(big));
  int drawn = 0;
  const scene::Scene& faint = frame(w, 1, [&](Context& c) {
    // Exactly the limit: paintEffect treats an opacity of 0.001 or less as nothing to paint and
    // reports the element as done. The counter shows that its children are not painted directly
    // either.
    Box(c).Size(40, 20).Opacity(0.001f).Blur(1).Background(kRed).Children([&] {
      Box(c).Size(10, 10).Draw([&](Painter&, Rect) { drawn++; });
    });
  });
  EXPECT_TRUE(opsOf(faint, scene::KindImage).empty());
  EXPECT_FALSE(hasRedFill(faint));
  EXPECT_EQ(drawn, 0);
}

// An effect that draws nothing outside the box and records what it is given.
struct recording : Effect {
  int calls = 0;
  std::pair<int, int> layer;
  Point offset;
  void PaintEffect(Painter&, Rect, const Bitmap& b, Point o) override {
    calls++;
    // This is the size of the drawn part, which can be smaller than the canvas behind it.
    layer = b.Size();
    offset = o;
  }
};

TEST(Layers, LayerSizesKeepSlack) {
  Window w(2000, 100);
  auto eff = std::make_shared<recording>();
  std::shared_ptr<Canvas> first;
  struct Step {
    float width;
    int want;
  };
  // The steps share one window, so each starts with the canvas of the one before. 300 does not fit
  // into 256 and is rounded up to 320; 193 leaves 127 px spare and keeps it; 192 leaves 128 and
  // gets a new size.
  for (Step st : std::vector<Step>{{256, 256}, {300, 320}, {193, 320}, {192, 192}}) {
    frame(w, 1, [&](Context& c) { Box(c).Size(st.width, 10).Background(kRed).Effect(eff); });
    ASSERT_EQ(eff->layer.first, int(st.width)) << st.width;
    auto img = w.rt().scene.Canvases;
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(img[0]->W, st.want) << st.width;
    EXPECT_EQ(img[0]->H, 64) << st.width;
  }
  EXPECT_EQ(eff->offset, (Point{0, 0}));
  EXPECT_EQ(opsOf(w.rt().scene, scene::KindImage).size(), 0u) << "the effect paints, not the layer step";
}

// An effect may draw outside the element's box: its element is never culled.
struct margined : recording {
  Point EffectMargin() override { return {20, 20}; }
};

TEST(Layers, EffectsOutsideTheClipStillPaint) {
  Window w(200, 100);
  auto eff = std::make_shared<margined>();
  w.host().scale = 1;
  w.frame([&](Context& c) {
    // The element starts 12 points to the right of the window. Its margin of 20 brings the layer's
    // left edge to 192, back inside the 200 points, so it must be painted.
    Box(c).Size(200, 100).Children([&] { Box(c).Absolute().Left(212).Top(10).Size(20, 20).Effect(eff); });
  });
  EXPECT_EQ(eff->calls, 1);
}

TEST(Layers, TransformedElementsAreLayeredUntransformed) {
  Window w(200, 100);
  const scene::Scene& s = frame(w, 1, [](Context& c) {
    Box(c).Size(40, 20).Background(kRed).Blur(1).Transform(Rotation(30));
  });
  auto img = opsOf(s, scene::KindImage);
  ASSERT_EQ(img.size(), 1u);
  EXPECT_TRUE(img[0].Transform.Set) << "the layer is composited rotated";
  ASSERT_TRUE(hasRedFill(*img[0].Image->Scene));
  // The rotation belongs to the image operation alone; a transform in here as well would turn the
  // element twice.
  for (const scene::Op& o : img[0].Image->Scene->Ops) EXPECT_FALSE(o.Transform.Set);
}

TEST(Layers, InkBeyondTheLayerGetsOneSecondPass) {
  Window w(400, 100);
  int runs = 0;
  auto view = [&](Context& c) {
    Box(c).Size(40, 20).Blur(1).Children([&] {
      // Shrink(0) keeps the child at 200 points, far outside its 40 point parent. With no ink
      // known yet, the first layer is 40 + 2 × 3 = 46 px wide.
      Box(c).Size(200, 10).Shrink(0).Background(kRed).Draw([&](Painter&, Rect) { runs++; });
    });
  };
  const scene::Scene& s = frame(w, 1, view);
  EXPECT_EQ(runs, 2) << "painted again into a layer that holds its ink";
  auto img = opsOf(s, scene::KindImage);
  ASSERT_EQ(img.size(), 1u);
  // The second layer has to hold 200 px of ink and a blur margin of 3 on both sides.
  EXPECT_GE(img[0].Rect.W, 200 + 6);
  runs = 0;
  frame(w, 1, view);
  EXPECT_EQ(runs, 1) << "the last frame's ink sizes the layer at once";
}

TEST(KeptLayers, RenderedAgainOnlyWhenTheRecordingChanges) {
  Window w(200, 100);
  Color inner = kRed;
  auto view = [&](Context& c) {
    Box(c).Size(40, 20).Cache().Children([&] { Box(c).Size(10, 10).Background(inner); });
  };
  const scene::Scene& s = frame(w, 1, view);
  auto img = opsOf(s, scene::KindImage);
  ASSERT_EQ(img.size(), 1u);
  // Holding the image itself lets the later frames be compared with the same layer through its
  // version.
  std::shared_ptr<scene::Image> layer = img[0].Image;
  EXPECT_FALSE(layer->Transient);
  EXPECT_EQ(s.Canvases.size(), 1u);
  uint64_t v = layer->Version();
  for (int i = 0; i < 2; i++) {
    frame(w, 1, view);
    // Canvases lists what was rendered in this frame, so it is empty here, while the image
    // operation that shows the kept layer is still expected.
    EXPECT_TRUE(w.rt().scene.Canvases.empty()) << "unchanged: not rendered again";
    EXPECT_EQ(layer->Version(), v);
    ASSERT_EQ(opsOf(w.rt().scene, scene::KindImage).size(), 1u);
  }
  inner = {0, 0, 255, 255};
  frame(w, 1, view);
  EXPECT_EQ(w.rt().scene.Canvases.size(), 1u) << "a changed colour renders it once";
  EXPECT_GT(layer->Version(), v);
  v = layer->Version();
  frame(w, 1, view);
  EXPECT_TRUE(w.rt().scene.Canvases.empty());
  EXPECT_EQ(layer->Version(), v);
}

TEST(KeptLayers, AreaCoversTheVisualExtent) {
  struct Case {
    std::string name;
    std::function<void(Context&)> view;
    scene::Rect want;  // the composited layer, device pixels at scale 1
  };
  // The shadow's 3, 4, 10 and 2 add up to 19, and 4 more make 23 on every side, so the 40 × 20 box
  // at (10, 10) becomes 86 × 66 at (-13, -13). The sign of an offset does not matter.
  std::vector<Case> cases = {
      {"shadow reach 3 + 4 + 10 + 2, plus 4",
       [](Context& c) { Box(c).Size(40, 20).Background(kRed).Shadow(3, -4, 10, 2, {0, 0, 0, 128}).Cache(); },
       {10 - 23, 10 - 23, 40 + 46, 20 + 46}},
      {"a clipping element covers its box and reach only",
       [](Context& c) {
         Box(c).Size(40, 20).Clip().Cache().Children([&] { Box(c).Size(300, 10).Shrink(0).Background(kRed); });
       },
       {10 - 4, 10 - 4, 48, 28}},
      {"children beyond the box are covered",
       [](Context& c) { Box(c).Size(40, 20).Cache().Children([&] { Box(c).Size(300, 10).Shrink(0).Background(kRed); }); },
       {10 - 4, 10 - 4, 300 + 8, 28}},
  };
  for (const Case& c : cases) {
    // A new window for each case, so that no ink or kept layer carries over from the one before.
    Window w(400, 300);
    const scene::Scene& s = frame(w, 1, c.view);
    auto img = opsOf(s, scene::KindImage);
    ASSERT_EQ(img.size(), 1u) << c.name;
    EXPECT_EQ(img[0].Rect, c.want) << c.name;
  }
  Window w(400, 300);
  // Wider than 8192 device pixels: no layer, painted every frame as is.
  const scene::Scene& wide = frame(w, 2, [](Context& c) { Box(c).Size(4200, 20).Shrink(0).Background(kRed).Cache(); });
  EXPECT_TRUE(opsOf(wide, scene::KindImage).empty());
  EXPECT_TRUE(hasRedFill(wide));
}

TEST(Layers, PaintedAreasUnderNestedClips) {
  scene::Scene s;
  std::vector<scene::Op> ops;
  // One clip more than eachPainted tracks, each inset by one more unit. The eighth gives {7, 7,
  // 86, 86}; the ninth would give {8, 8, 84, 84} but is not applied.
  for (int i = 0; i < 9; i++) {
    scene::Op p;
    p.Kind = scene::KindPushClip;
    p.Rect = {float(i), float(i), 100 - 2 * float(i), 100 - 2 * float(i)};
    ops.push_back(p);
  }
  scene::Op fill;
  fill.Kind = scene::KindFill;
  fill.Rect = {-50, -50, 300, 300};
  ops.push_back(fill);
  for (int i = 0; i < 9; i++) {
    scene::Op p;
    p.Kind = scene::KindPopClip;
    ops.push_back(p);
  }
  // Painted after nine pops, this fill shows that the untracked level was still counted: otherwise
  // the pops would not line up with the saved clips.
  ops.push_back(fill);
  std::vector<scene::Rect> seen;
  eachPainted(
      s, ops,
      [&](scene::Rect r, bool) {
        seen.push_back(r);
        return true;
      },
      {0, 0, 200, 200});
  // Only the two fills are visited; clip operations change the clip without being reported.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (scene::Rect{7, 7, 86, 86})) << "eight levels are tracked";
  EXPECT_EQ(seen[1], (scene::Rect{0, 0, 200, 200})) << "back to the clip it started with";
}

// A custom paint callback reads the window's preferences and the theme in
// force for its element.
TEST(Painter, PreferencesAndTheThemeInForce) {
  // Both values are tried, so a preference that merely equals its default cannot pass.
  for (bool reduce : {false, true}) {
    Window w(100, 50);
    w.host().prefs.ReduceTransparency = reduce;
    w.peer().themeChanged();  // the window's preferences changed
    Theme own = LightTheme();
    own.Text = Color{1, 2, 3, 255};
    bool seen = false;
    Color text{};
    w.frame([&](Context& c) {
      // The context receives a pointer, so the theme is declared outside the frame and outlives
      // it.
      c.SetTheme(&own);
      Box(c).Size(10, 10).Draw([&](Painter& p, Rect) {
        seen = p.UserPreferences().ReduceTransparency;
        text = p.CurrentTheme().Text;
      });
    });
    EXPECT_EQ(seen, reduce);
    EXPECT_EQ(text, own.Text);
  }
}

}  // namespace
}  // namespace ruvo::ui
