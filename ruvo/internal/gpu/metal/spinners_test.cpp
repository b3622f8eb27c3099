#include <gtest/gtest.h>

#include <cmath>

#include "compat/metal/metal.h"
#include "compat/objc/runtime.h"
#include "ruvo/internal/gpu/metal/metal.h"

namespace ruvo::gpu::metal {
namespace {

using scene::Op;
using scene::Rect;
using scene::Scene;

std::vector<std::array<float, 4>> flat(const std::vector<Rect>& rs) {
  std::vector<std::array<float, 4>> out;
  for (auto& r : rs) out.push_back({r.X, r.Y, r.W, r.H});
  return out;
}

TEST(Subtract, KeepsTheOutsideOfEveryOverlappedRectangle) {
  struct row {
    std::vector<Rect> in;
    Rect c;
    std::vector<std::array<float, 4>> want;
  } rows[] = {
      {{{0, 0, 10, 10}}, {20, 20, 5, 5}, {{0, 0, 10, 10}}},
      {{{0, 0, 10, 10}}, {0, 0, 10, 10}, {}},
      {{{0, 0, 10, 10}}, {3, 3, 4, 4}, {{0, 0, 10, 3}, {0, 7, 10, 3}, {0, 3, 3, 4}, {7, 3, 3, 4}}},
      // One cover over parts of two rectangles keeps both outsides.
      {{{0, 0, 10, 10}, {20, 0, 10, 10}}, {5, 0, 20, 10}, {{0, 0, 5, 10}, {25, 0, 5, 10}}},
  };
  for (auto& r : rows) {
    auto v = r.in;
    subtract(v, r.c);
    EXPECT_EQ(flat(v), r.want);
  }
}

Op spinner(Rect r, float sweep = 270, float period = 1, float start = 0) {
  Op op;
  op.Kind = scene::KindSpinner;
  op.Rect = r;
  op.Color = {0, 0, 255, 255};
  op.Border = {2, 0, 0, 0};
  op.Gradient = {start, sweep, period, 0};
  return op;
}

Op fill(Rect r, scene::Color c = {255, 255, 255, 255}) {
  Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = c;
  return op;
}

struct fixture {
  void* layer;
  std::unique_ptr<Renderer> r;
  explicit fixture(bool flipped = false) {
    compat::metal::UseRecordingDevice(true);
    layer = compat::metal::NewLayer(200, 100);
    compat::metal::SetFlipped(layer, flipped);
    r = New(static_cast<id>(layer)).first;
  }
  ~fixture() {
    r->Release();
    release(layer);
  }
  Scene frame(std::vector<Op> ops) {
    Scene s;
    s.Width = 200;
    s.Height = 100;
    s.Ops = std::move(ops);
    return s;
  }
  compat::metal::LayerLook look(id l) {
    std::lock_guard lock(compat::metal::Mutex());
    return compat::metal::LayerOf(l)->look;
  }
  std::array<double, 4> frameOf(id l) {
    std::lock_guard lock(compat::metal::Mutex());
    return compat::metal::LayerOf(l)->frame;
  }
};

TEST(Spinners, CoverHideMaskAndUnmask) {
  fixture f;
  ASSERT_TRUE(f.r->AnimatesSpinners());
  Rect box{20, 20, 40, 40};
  // Fully covered by a later panel: hidden, no mask.
  ASSERT_FALSE(f.r->Render(f.frame({spinner(box), fill({0, 0, 100, 100})})));
  ASSERT_EQ(f.r->Spinners().size(), 1u);
  const spinnerLayer& t = f.r->Spinners()[0];
  EXPECT_TRUE(f.look(t.clip).hidden);
  EXPECT_EQ(t.mask, nullptr);
  // Half covered: a mask of the visible half.
  ASSERT_FALSE(f.r->Render(f.frame({spinner(box), fill({40, 0, 100, 100})})));
  ASSERT_NE(f.r->Spinners()[0].mask, nullptr);
  EXPECT_FALSE(f.look(f.r->Spinners()[0].clip).hidden);
  auto path = compat::metal::PathOf(f.look(f.r->Spinners()[0].mask).path);
  ASSERT_TRUE(path);
  ASSERT_EQ(path->subpaths.size(), 1u);
  // In the clip's coordinates, y up: the left half, 20 wide.
  EXPECT_EQ(path->subpaths[0][0], (std::array<double, 2>{20, 100 - 20 - 40}));
  EXPECT_EQ(path->subpaths[0][1], (std::array<double, 2>{40, 40}));
  // A transparent fill with a 1-pixel border masks only the strips.
  Op bordered = fill({30, 0, 10, 100}, {0, 0, 0, 0});
  bordered.Border = {1, 1, 1, 1};
  bordered.BorderColor = {0, 0, 0, 255};
  ASSERT_FALSE(f.r->Render(f.frame({spinner(box), bordered})));
  auto strips = compat::metal::PathOf(f.look(f.r->Spinners()[0].mask).path);
  EXPECT_EQ(strips->subpaths.size(), 3u);  // left of the left strip, between, right of the right strip
  // Uncovered: the mask goes.
  ASSERT_FALSE(f.r->Render(f.frame({spinner(box)})));
  EXPECT_EQ(f.r->Spinners()[0].mask, nullptr);
  EXPECT_EQ(f.look(f.r->Spinners()[0].clip).mask, nullptr);
}

TEST(Spinners, PhaseAloneChangesNothingSweepRebuildsTheArc) {
  fixture f;
  Rect box{10, 10, 30, 30};
  ASSERT_FALSE(f.r->Render(f.frame({spinner(box, 90, 1, 0)})));
  id shape = f.r->Spinners()[0].shape;
  auto l0 = f.look(shape);
  EXPECT_EQ(l0.animations, 1);
  EXPECT_EQ(l0.animKeyPath, "transform.rotation.z");
  EXPECT_EQ(compat::metal::PathOf(l0.path)->subpaths[0].size(), 31u);  // 90 / 3 segments
  int64_t tx = compat::metal::Rec().transactions;
  ASSERT_FALSE(f.r->Render(f.frame({spinner(box, 90, 1, 45), fill({150, 0, 5, 5})})));
  EXPECT_EQ(f.look(shape).animations, 1);
  EXPECT_EQ(compat::metal::Rec().transactions, tx);
  // A new sweep: the arc is rebuilt and the rotation restarted.
  ASSERT_FALSE(f.r->Render(f.frame({spinner(box, 12, 1, 45)})));
  auto l1 = f.look(shape);
  EXPECT_EQ(l1.animations, 2);
  EXPECT_EQ(compat::metal::PathOf(l1.path)->subpaths[0].size(), 9u);  // at least 8 segments
  // NaN and huge sweeps are clamped before the segment count.
  ASSERT_FALSE(f.r->Render(f.frame({spinner(box, NAN, 1)})));
  EXPECT_EQ(compat::metal::PathOf(f.look(shape).path)->subpaths[0].size(), 9u);
  ASSERT_FALSE(f.r->Render(f.frame({spinner(box, 1e30f, 1)})));
  EXPECT_EQ(compat::metal::PathOf(f.look(shape).path)->subpaths[0].size(), 1201u);
}

TEST(Spinners, FlippedSuperlayerMirrorsFramesAndRotation) {
  Rect box{10, 20, 30, 30};
  std::array<double, 4> frames[2], shapes[2];
  double to[2];
  for (bool flipped : {false, true}) {
    fixture f(flipped);
    ASSERT_FALSE(f.r->Render(f.frame({spinner(box, 90, 2, 0)})));
    const spinnerLayer& t = f.r->Spinners()[0];
    frames[flipped] = f.frameOf(t.clip);
    shapes[flipped] = f.frameOf(t.shape);
    to[flipped] = f.look(t.shape).animTo;
  }
  // The clip is the whole frame; the box mirrors through the height.
  EXPECT_EQ(frames[0], (std::array<double, 4>{0, 0, 200, 100}));
  EXPECT_EQ(frames[1], (std::array<double, 4>{0, 0, 200, 100}));
  EXPECT_EQ(shapes[0], (std::array<double, 4>{10, 100 - 20 - 30, 30, 30}));
  EXPECT_EQ(shapes[1], (std::array<double, 4>{10, 20, 30, 30}));
  EXPECT_DOUBLE_EQ(to[0], -2 * M_PI);
  EXPECT_DOUBLE_EQ(to[1], 2 * M_PI);
}

TEST(Spinners, FewerSpinnersRemoveTheLastTrees) {
  fixture f;
  ASSERT_FALSE(f.r->Render(f.frame({spinner({0, 0, 10, 10}), spinner({20, 0, 10, 10}), spinner({40, 0, 10, 10})})));
  ASSERT_EQ(f.r->Spinners().size(), 3u);
  id third = f.r->Spinners()[2].clip;
  auto l3 = compat::metal::LayerOf(third);
  Op pulse = spinner({0, 0, 10, 10});
  pulse.Kind = scene::KindPulse;
  pulse.Gradient = {0, 0.3f, 2, 0};
  ASSERT_FALSE(f.r->Render(f.frame({pulse, spinner({20, 0, 10, 10})})));
  ASSERT_EQ(f.r->Spinners().size(), 2u);
  {
    std::lock_guard lock(compat::metal::Mutex());
    EXPECT_EQ(l3->superlayer, nullptr);
  }
  // The kind changed at the first position: the arc is gone, the pulse runs.
  auto look = f.look(f.r->Spinners()[0].shape);
  EXPECT_EQ(look.path, nullptr);
  EXPECT_FALSE(look.hasStroke);
  EXPECT_EQ(look.animKeyPath, "opacity");
  EXPECT_DOUBLE_EQ(look.animDuration, 1);
  EXPECT_TRUE(look.animAutoreverses);
}

// A layer going releases what it retained: its sublayers, its mask and its
// path (the spinner trees are let go by their top layer alone).
TEST(Layers, AGoingLayerReleasesItsSublayersMaskAndPath) {
  fixture f;
  ASSERT_FALSE(f.r->Render(f.frame({spinner({0, 0, 10, 10})})));
  ASSERT_EQ(f.r->Spinners().size(), 1u);
  id clip = f.r->Spinners()[0].clip;
  id parent = reinterpret_cast<id>(compat::metal::NewLayer(10, 10));
  id child = reinterpret_cast<id>(compat::metal::NewLayer(5, 5));
  id mask = reinterpret_cast<id>(compat::metal::NewLayer(5, 5));
  id moved = reinterpret_cast<id>(compat::metal::NewLayer(5, 5));
  auto retained = [](id o) { return objc_retainCount(static_cast<::id>(o)); };
  send(parent, "addSublayer:", child);
  send(parent, "setMask:", mask);
  send(clip, "addSublayer:", moved);
  send(parent, "addSublayer:", moved);  // leaves the clip layer first
  EXPECT_EQ(retained(child), 2u);
  EXPECT_EQ(retained(mask), 2u);
  EXPECT_EQ(retained(moved), 2u);
  auto movedRecord = compat::metal::LayerOf(moved);
  release(parent);
  EXPECT_EQ(retained(child), 1u);
  EXPECT_EQ(retained(mask), 1u);
  EXPECT_EQ(retained(moved), 1u);
  {
    std::lock_guard lock(compat::metal::Mutex());
    EXPECT_EQ(movedRecord->superlayer, nullptr);
  }
  release(child);
  release(mask);
  release(moved);
}

}  // namespace
}  // namespace ruvo::gpu::metal
