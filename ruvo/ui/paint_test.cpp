/*
 * Builds small views, runs a frame and checks the operations, order, clips, glyphs and colours
 * recorded in the scene. A view goes into Painted::frame, or through drawn for direct Painter
 * calls, and the test reads the scene which that frame leaves behind. With an opaque root,
 * operation 0 is the root's background, so checks on the view's own output start at index 1. The
 * scene is handed out by reference and refilled by the next frame, so results are read before
 * another frame runs. A few tests skip the window and drive a Painter on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/overlay.h"

namespace ruvo::ui {
namespace {

constexpr Color kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

// One frame of the view at the scale; the scene it recorded.
struct Painted {
  Window w{200, 100};
  // At the default scale of 2 the expected pixel values are twice the point values in the view.
  // The result refers to the window's own scene, so it must not outlive this object.
  const scene::Scene& frame(std::function<void(Context&)> v, float scale = 2) {
    // The scale has to be in place before the frame runs, since the operations are recorded in
    // device pixels.
    w.host().scale = scale;
    w.frame(std::move(v));
    return w.rt().scene;
  }
};

// A 10 × 20 box at (5, 5) in the window, built by f.
std::function<void(Context&)> placed(std::function<Element(Context&)> f) {
  // f is copied into the closure because the view runs after placed has returned. The size is
  // applied last, to the element f hands back, so a case sets decoration only.
  return [f](Context& c) { Box(c).Padding({5}).Children([&] { f(c).Size(10, 20); }); };
}

// Lets a struct be filled in field by field inside an expression. T has to be named at the call,
// as it cannot be deduced from a lambda through std::function.
template <class T>
T made(const std::function<void(T&)>& f) {
  T v;
  f(v);
  return v;
}

scene::Op op(const std::function<void(scene::Op&)>& f) {
  scene::Op o;
  // Opacity starts at 1 and the other fields keep their defaults, so a field that a case leaves
  // out is still checked, against its default.
  o.Opacity = 1;
  f(o);
  return o;
}

// Every field the decoration steps fill in.
void expectOp(const scene::Op& got, const scene::Op& want, const std::string& what) {
  EXPECT_EQ(got.Kind, want.Kind) << what;
  EXPECT_EQ(got.Rect, want.Rect) << what;
  EXPECT_EQ(got.Transform, want.Transform) << what;
  EXPECT_EQ(got.Radii, want.Radii) << what;
  EXPECT_EQ(got.Continuous, want.Continuous) << what;
  EXPECT_EQ(got.Color, want.Color) << what;
  EXPECT_EQ(got.Paint, want.Paint) << what;
  EXPECT_EQ(got.Color2, want.Color2) << what;
  // Gradient values come from trigonometry and square roots, so they get a few units in the last
  // place of slack; the other fields must match exactly.
  for (size_t i = 0; i < 4; i++) EXPECT_FLOAT_EQ(got.Gradient[i], want.Gradient[i]) << what << " gradient " << i;
  EXPECT_EQ(got.Border, want.Border) << what;
  EXPECT_EQ(got.BorderColor, want.BorderColor) << what;
  EXPECT_EQ(got.Dashed, want.Dashed) << what;
  EXPECT_EQ(got.BorderPaint, want.BorderPaint) << what;
  EXPECT_EQ(got.Inset, want.Inset) << what;
  EXPECT_EQ(got.Blur, want.Blur) << what;
  EXPECT_EQ(got.Cast, want.Cast) << what;
  EXPECT_EQ(got.CastRadii, want.CastRadii) << what;
  EXPECT_EQ(got.Stops, want.Stops) << what;
  EXPECT_EQ(got.Opacity, want.Opacity) << what;
}

// The list is const once built, so gradients copied from one another can share it.
StopList stopsOf(std::vector<GradientStop> v) {
  return std::make_shared<const std::vector<GradientStop>>(std::move(v));
}

// The operations of the box's decoration at scale 2: the box is (10, 10,
// 20, 40) in device pixels; the root's background comes first.
TEST(Decoration, OperationsFollowTheFormulas) {
  const scene::Rect box{10, 10, 20, 40};
  // rt5 is the way from the box's middle to a corner, with legs 10 and 20, about 22.4. far starts
  // at (15, 20), a quarter into the box, and ends at the corner (30, 50), with legs 15 and 30,
  // about 33.5.
  const float rt5 = std::sqrt(500.0f), far = std::sqrt(15.0f * 15 + 30 * 30);
  // want leaves out the root's background; an empty list means the box itself records nothing.
  struct Case {
    std::string name;
    std::function<Element(Context&)> build;
    std::vector<scene::Op> want;
  };
  std::vector<Case> cases = {
      {"transparent without border", [](Context& c) { return Box(c); }, {}},
      {"transparent with border", [](Context& c) { return Box(c).Border(1, kRed); }, {op([&](scene::Op& o) {
         // A border alone is enough to record an operation; its fill colour stays at the
         // transparent default. One point of border is 2 pixels.
         o.Rect = box, o.Continuous = true, o.Border = {2, 2, 2, 2}, o.BorderColor = kRed;
       })}},
      {"a 0.2 point border draws one pixel",
       [](Context& c) { return Box(c).Background(kBlue).Border(0.2f, kRed); },
       {op([&](scene::Op& o) {
         // 0.2 points is 0.4 pixels at scale 2, which is raised to a whole pixel so that the
         // border does not vanish.
         o.Rect = box, o.Continuous = true, o.Color = kBlue, o.Border = {1, 1, 1, 1}, o.BorderColor = kRed;
       })}},
      {"dashed", [](Context& c) { return Box(c).Border(1, kRed).BorderStyle(BorderDashed); }, {op([&](scene::Op& o) {
         o.Rect = box, o.Continuous = true, o.Border = {2, 2, 2, 2}, o.BorderColor = kRed, o.Dashed = true;
       })}},
      {"another style is solid",
       [](Context& c) { return Box(c).Border(1, kRed).BorderStyle(ui::BorderStyle(7)); },
       {op([&](scene::Op& o) {
         // Style 7 is outside the known values, and Dashed stays false.
         o.Rect = box, o.Continuous = true, o.Border = {2, 2, 2, 2}, o.BorderColor = kRed;
       })}},
      {"four radii",
       [](Context& c) {
         return Box(c).Background(kRed).Radius({1, 2, 3, 4});
       },
       {op([&](scene::Op& o) {
         o.Rect = box, o.Continuous = true, o.Color = kRed, o.Radii = {2, 4, 6, 8};
       })}},
      {"linear at 90 degrees spans the box",
       [](Context& c) {
         return Box(c).LinearGradient(made<ui::LinearGradient>([&](ui::LinearGradient& g) {
           g.From = kRed;
           g.To = kBlue;
           g.Angle = 90;
         }));
       },
       {op([&](scene::Op& o) {
         o.Rect = box, o.Continuous = true, o.Paint = scene::PaintLinear, o.Color = kRed, o.Color2 = kBlue;
         // The line is stored as x0, y0, x1, y1. At 90 degrees it runs from the middle of the left
         // edge to the middle of the right edge, at y 30.
         o.Gradient = {10, 30, 30, 30};
       })}},
      {"a band under half a pixel becomes a half-pixel ramp",
       [](Context& c) {
         return Box(c).LinearGradient(made<ui::LinearGradient>([&](ui::LinearGradient& g) {
           g.From = kRed;
           g.To = kBlue;
           g.Start = 0.5f;
           g.End = 0.51f;
           g.Oklab = true;
         }));
       },
       {op([&](scene::Op& o) {
         o.Rect = box, o.Continuous = true, o.Paint = scene::PaintLinearOklab, o.Color = kRed, o.Color2 = kBlue;
         // With the angle left at its default the line climbs from y 50 to y 10. Start 0.5 is y 30
         // and End 0.51 would be y 29.6, a band of 0.4 pixels, so the end moves to 29.5. Keeping
         // the two points apart avoids a gradient of almost no length.
         o.Gradient = {20, 30, 20, 29.5f};
       })}},
      {"linear with stops runs corner line to corner line",
       [](Context& c) {
         return Box(c).LinearGradient(made<ui::LinearGradient>([&](ui::LinearGradient& g) {
           g.Angle = 0;
           g.Stops = stopsOf({{kRed, 0}, {kBlue, 1}});
         }));
       },
       {op([&](scene::Op& o) {
         o.Rect = box, o.Continuous = true, o.Paint = scene::PaintStops, o.Gradient = {20, 50, 20, 10};
         // Stops holds a first index and an end index into the scene's shared stop list, so two
         // stops at its front are {0, 2}.
         o.Stops = {0, 2};
       })}},
      {"radial of radius 0 reaches the farthest corner from the middle",
       [](Context& c) {
         return Box(c).RadialGradient(made<ui::RadialGradient>([&](ui::RadialGradient& g) {
           g.Stops = stopsOf({{kRed, 0}, {kBlue, 1}});
         }));
       },
       {op([&](scene::Op& o) {
         // Radial gradients store the centre, the radius and an unused 0.
         o.Rect = box, o.Continuous = true, o.Paint = scene::PaintRadial, o.Gradient = {20, 30, rt5, 0};
         o.Stops = {0, 2};
       })}},
      {"radial off centre",
       [](Context& c) {
         return Box(c).RadialGradient(made<ui::RadialGradient>([&](ui::RadialGradient& g) {
           g.Stops = stopsOf({{kRed, 0}});
           g.Center = {0.25f, 0.25f};
           g.Oklab = true;
         }));
       },
       {op([&](scene::Op& o) {
         // A centre of 0.25 is a fraction of the box: 10 + 0.25 × 20 = 15 and 10 + 0.25 × 40 = 20.
         // A single stop is accepted too, giving the range {0, 1}.
         o.Rect = box, o.Continuous = true, o.Paint = scene::PaintRadialOklab, o.Gradient = {15, 20, far, 0};
         o.Stops = {0, 1};
       })}},
      {"radial with a radius",
       [](Context& c) {
         return Box(c).RadialGradient(made<ui::RadialGradient>([&](ui::RadialGradient& g) {
           g.Stops = stopsOf({{kRed, 0}});
           g.Radius = 0.1f;
         }));
       },
       {op([&](scene::Op& o) {
         // 0.1 points is 0.2 pixels, raised to a least radius of half a pixel.
         o.Rect = box, o.Continuous = true, o.Paint = scene::PaintRadial, o.Gradient = {20, 30, 0.5f, 0};
         o.Stops = {0, 1};
       })}},
      {"conic",
       [](Context& c) {
         return Box(c).ConicGradient(made<ui::ConicGradient>([&](ui::ConicGradient& g) {
           g.Stops = stopsOf({{kRed, 0}, {kBlue, 1}});
           g.Angle = 90;
           g.Oklab = true;
         }));
       },
       {op([&](scene::Op& o) {
         o.Rect = box, o.Continuous = true, o.Paint = scene::PaintConicOklab;
         // Here the third value is the start angle in radians instead of a radius.
         o.Gradient = {20, 30, float(std::numbers::pi / 2), 0};
         o.Stops = {0, 2};
       })}},
      {"conic with only transparent stops paints nothing",
       [](Context& c) {
         return Box(c).ConicGradient(made<ui::ConicGradient>([&](ui::ConicGradient& g) {
           // A default Color has zero alpha, so this fill is dropped just like a transparent
           // background.
           g.Stops = stopsOf({{Color{}, 0}});
         }));
       },
       {}},
      {"stripes", [](Context& c) { return Box(c).Background(kBlue).Stripes(kRed, 2, 3, 90); }, {op([&](scene::Op& o) {
         o.Rect = box, o.Continuous = true, o.Paint = scene::PaintStripes, o.Color = kRed, o.Color2 = kBlue;
         // Direction first, as cosine and sine of 90 degrees, then the stripe width 2 × 2 = 4 and
         // the period (2 + 3) × 2 = 10. The cosine is written out because its double value is
         // about 6e-17, and the comparison by last places would tell that from 0.
         o.Gradient = {float(std::cos(std::numbers::pi / 2)), 1, 4, 10};
       })}},
      {"a gradient border is its own operation after the fill",
       [](Context& c) {
         return Box(c).Background(kBlue).BorderWidth({1}).BorderLinearGradient(
             made<ui::LinearGradient>([&](ui::LinearGradient& g) {
               g.From = kRed;
               g.To = kGreen;
             }));
       },
       {op([&](scene::Op& o) { o.Rect = box, o.Continuous = true, o.Color = kBlue; }), op([&](scene::Op& o) {
          o.Rect = box, o.Continuous = true, o.Border = {2, 2, 2, 2}, o.BorderPaint = true;
          // Unlike a background with From and To, the border's two colours become entries in the
          // stop list, hence PaintStops and the range {0, 2}. BorderColor is opaque white and the
          // colours come from the paint.
          o.BorderColor = {255, 255, 255, 255}, o.Paint = scene::PaintStops, o.Gradient = {20, 50, 20, 10};
          o.Stops = {0, 2};
        })}},
      {"an outer shadow with spread -10 squares its corners, the casting box keeps them",
       [](Context& c) { return Box(c).Radius({4}).Shadow(1, 2, 3, -10, kBlack); },
       {op([&](scene::Op& o) {
         // Offset (2, 4) and spread -20 in pixels give x 10 + 2 + 20 = 32, y 10 + 4 + 20 = 34,
         // width 20 - 40 = -20 and height 40 - 40 = 0. The negative width is kept as it is. The
         // radius 8 - 20 falls below zero and becomes 0.
         o.Kind = scene::KindShadow, o.Continuous = true, o.Rect = {32, 34, -20, 0}, o.Color = kBlack;
         o.Blur = 6, o.Cast = box, o.CastRadii = {8, 8, 8, 8};
       })}},
      {"an outer shadow with spread grows its corners",
       [](Context& c) { return Box(c).Radius({4}).Shadow(1, 2, 3, 2, kBlack); },
       {op([&](scene::Op& o) {
         // A spread of 4 pixels gives x 10 + 2 - 4 = 8, y 10 + 4 - 4 = 10, and adds 8 to the width
         // and height. The corners grow from 8 to 12, while Cast keeps the box as it was.
         o.Kind = scene::KindShadow, o.Continuous = true, o.Rect = {8, 10, 28, 48}, o.Color = kBlack;
         o.Radii = {12, 12, 12, 12}, o.Blur = 6, o.Cast = box, o.CastRadii = {8, 8, 8, 8};
       })}},
      {"an inset shadow stays inside the border",
       [](Context& c) { return Box(c).Border(1, kRed).InsetShadow(1, 1, 2, 1, kBlack); },
       {op([&](scene::Op& o) {
          o.Rect = box, o.Continuous = true, o.Border = {2, 2, 2, 2}, o.BorderColor = kRed;
        }),
        op([&](scene::Op& o) {
          // The border leaves an inner box of (12, 12, 16, 36), which becomes Cast. Offset 2 and
          // spread 2 move the shadow's edge to 16, and the spread takes 4 off each dimension: 12
          // by 32.
          o.Kind = scene::KindShadow, o.Continuous = true, o.Inset = true, o.Rect = {16, 16, 12, 32};
          o.Color = kBlack, o.Blur = 4, o.Cast = {12, 12, 16, 36};
        })}},
  };
  for (const Case& k : cases) {
    // A fresh window for each case keeps state from one view out of the next.
    Painted p;
    const scene::Scene& s = p.frame(placed(k.build));
    // The count must be right before the loop below indexes the operations; the extra one is the
    // root's background.
    ASSERT_EQ(s.Ops.size(), k.want.size() + 1) << k.name;
    for (size_t i = 0; i < k.want.size(); i++) expectOp(s.Ops[i + 1], k.want[i], k.name + " op " + std::to_string(i));
  }
}

TEST(Decoration, StopsAreCappedAndNeverDecrease) {
  std::vector<GradientStop> v;
  // Stop 3 is set to 0, below stop 2 at 2/40, to break the rising order; the others sit at i/40.
  for (int i = 0; i < 40; i++) v.push_back({kRed, i == 3 ? 0.0f : float(i) / 40});
  Painted p;
  const scene::Scene& s = p.frame(placed([&](Context& c) {
    return Box(c).LinearGradient(made<ui::LinearGradient>([&](ui::LinearGradient& g) { g.Stops = stopsOf(v); }));
  }));
  ASSERT_EQ(s.Stops.size(), 32u);
  EXPECT_EQ(s.Ops.back().Stops, (std::array<int32_t, 2>{0, 32}));
  // The stop that stepped back is lifted to its predecessor's position, 0.05.
  EXPECT_EQ(s.Stops[3].At, s.Stops[2].At);
  // The first 32 stops survive with their own positions. The tail is cut off, not squeezed into
  // the range.
  EXPECT_EQ(s.Stops[31].At, 31.0f / 40);
}

TEST(Decoration, FocusRingAroundTheBox) {
  Painted p;
  uint64_t id = 0;
  auto view = [&](Context& c) {
    Box(c).Padding({20}).Children([&] { id = Box(c).Size(10, 20).Radius({6}).Focusable().FocusRingOffset(2).ID(); });
  };
  // This first frame exists to learn the element's id; there is nothing to focus before it has
  // run.
  p.frame(view);
  p.w.peer().focus(id);
  p.w.peer().focusVisible(true);
  const scene::Scene& s = p.frame(view);
  // The theme's ring width is 2: the ring reaches 4 points out, radius 10.
  expectOp(s.Ops.back(), op([&](scene::Op& o) {
             // The box is (40, 40, 20, 40) in pixels. Going 4 points, or 8 pixels, out on each
             // side gives (32, 32, 36, 56). The ring comes last in the scene.
             o.Rect = {32, 32, 36, 56}, o.Continuous = true, o.Radii = {20, 20, 20, 20};
             o.Border = {4, 4, 4, 4}, o.BorderColor = LightTheme().Focus;
           }),
           "ring");
  p.w.peer().windowFocused(false);
  size_t unfocused = p.frame(view).Ops.size();
  // With the window out of focus the ring goes away though the element was focused. The box has no
  // fill, so just the root's background is left.
  EXPECT_EQ(unfocused, 1u);
}

// The colours of the fill operations after the root's, in order.
std::vector<scene::Color> fillColors(const scene::Scene& s) {
  std::vector<scene::Color> out;
  for (size_t i = 1; i < s.Ops.size(); i++)
    if (s.Ops[i].Kind == scene::KindFill) out.push_back(s.Ops[i].Color);
  return out;
}

TEST(PaintOrder, InFlowThenDividersThenAbsoluteAndSticky) {
  Painted p;
  const scene::Scene& s = p.frame([](Context& c) {
    // Green, blue and green are in flow at x 0, 10 and 20 points, which leaves two places for
    // dividers. The red box comes first in the code but takes no room.
    Row(c).Dividers(1, kBlack).Children([&] {
      Box(c).Size(10, 10).Absolute().Background(kRed);
      Box(c).Size(10, 10).Background(kGreen);
      Box(c).Size(10, 10).Sticky().Background(kBlue);
      Box(c).Size(10, 10).Background(kGreen);
    });
  });
  // The sticky child stays in flow for the dividers; the absolute one has none.
  EXPECT_EQ(fillColors(s), (std::vector<scene::Color>{kGreen, kGreen, kBlack, kBlack, kRed, kBlue}));
  // Midway between neighbours, 2 pixels wide, across the row's height.
  EXPECT_EQ(s.Ops[3].Rect, (scene::Rect{19, 0, 2, 20}));
  // The second boundary is at 20 points, pixel 40; a divider 2 pixels wide centred on it starts at
  // 39.
  EXPECT_EQ(s.Ops[4].Rect, (scene::Rect{39, 0, 2, 20}));
  // Dividers are plain rectangles, whereas the box decorations above set Continuous.
  EXPECT_FALSE(s.Ops[3].Continuous);
}

TEST(PaintOrder, ZIndicesPaintAndHitInOrder) {
  Painted p;
  std::vector<uint64_t> ids;
  const scene::Scene& s = p.frame([&](Context& c) {
    // Clearing keeps ids[0] the red box even if the view is built more than once.
    ids.clear();
    Box(c).Children([&] {
      ids.push_back(Box(c).Size(50, 50).ZIndex(2).Background(kRed).ID());
      ids.push_back(Box(c).Size(50, 50).Absolute().Background(kGreen).ID());
      ids.push_back(Box(c).Size(50, 50).Absolute().ZIndex(-1).Background(kBlue).ID());
      Box(c).Size(50, 50).ZIndex(1).Background(kBlack);
    });
  });
  // Build order is red, green, blue, black; paint order follows the z-index: -1, 0 for the box
  // without one, 1, then 2.
  EXPECT_EQ(fillColors(s), (std::vector<scene::Color>{kBlue, kGreen, kBlack, kRed}));
  // All four overlap at (5, 5); the one painted last takes the pointer.
  std::vector<uint64_t> chain;
  p.w.peer().hitChain(chain, 5, 5);
  // front() on an empty vector is undefined, so this check has to stop the test first.
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.front(), ids[0]);
}

TEST(PaintOrder, OverlayStaysAboveEveryZIndex) {
  Painted p;
  bool open = true;
  const scene::Scene& s = p.frame([&](Context& c) {
    Box(c).Size(10, 10).ZIndex(2000000000).Background(kRed);
    AlertDialog(c, &open, "t", "m", {"OK"});
  });
  node* root = p.w.rt().c.root;
  const node* overlay = p.w.rt().c.overlay;
  ASSERT_NE(overlay, nullptr);
  std::vector<node*> order;
  paintOrder(root, order);
  // The children of the root are the raised box and the overlay. A z-index of two billion, close
  // to the largest 32-bit int, still sorts below the overlay.
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order.back(), overlay);
  // The raised box paints before everything the dialog paints.
  EXPECT_EQ(s.Ops[1].Color, kRed);
  // Makes sure the dialog did paint something, or the check above would prove nothing about order.
  EXPECT_GT(s.Ops.size(), 2u);
}

TEST(PaintPass, OpacityAndDimming) {
  struct Case {
    std::string name;
    std::function<void(Context&)> view;
    std::vector<float> want;  // opacity of each fill after the root's
  };
  std::vector<Case> cases = {
      {"0.0005 paints nothing, not even children",
       [](Context& c) {
         // The child has no opacity of its own; it disappears because the whole subtree is skipped
         // at or below 0.001.
         Box(c).Opacity(0.0005f).Background(kRed).Children([&] { Box(c).Size(5, 5).Background(kRed); });
       },
       {}},
      {"exactly 0.001 is skipped", [](Context& c) { Box(c).Opacity(0.001f).Size(5, 5).Background(kRed); }, {}},
      // Children that do not overlap (overlapping ones are layered as a group).
      {"half opacity is inherited",
       [](Context& c) {
         Box(c).Opacity(0.5f).Children([&] {
           Box(c).Size(5, 5).Background(kRed);
           Box(c).Size(5, 5).Background(kRed);
         });
       },
       {0.5f, 0.5f}},
      {"a disabled element dims with its children",
       [](Context& c) { Box(c).Disabled(true).Background(kRed).Children([&] { Box(c).Size(5, 5).Background(kRed); }); },
       {0.5f, 0.5f}},
      {"an undimmed disabled element keeps full opacity",
       [](Context& c) { Box(c).Disabled(true).DimDisabled(false).Size(5, 5).Background(kRed); },
       {1}},
  };
  for (const Case& k : cases) {
    Painted p;
    const scene::Scene& s = p.frame(k.view);
    std::vector<float> got;
    // Kinds are not filtered here, so a clip or layer operation would add an entry and fail the
    // case. In the disabled case the child reads 0.5 and not 0.25: dimming is applied once, then
    // inherited.
    for (size_t i = 1; i < s.Ops.size(); i++) got.push_back(s.Ops[i].Opacity);
    EXPECT_EQ(got, k.want) << k.name;
  }
}

TEST(PaintPass, RootBackgroundAndClip) {
  Painted p;
  const scene::Scene& s = p.frame([](Context& c) {
    Box(c).Size(40, 40).Clip().Radius({6}).BorderWidth({2}).BorderColor(kRed).Children(
        [&] { Box(c).Size(100, 100).Background(kBlue); });
  });
  EXPECT_EQ(s.Background, LightTheme().Background);
  // Clip to the padding box with inner radii, the child, then the border.
  ASSERT_EQ(s.Ops.size(), 5u);
  EXPECT_EQ(s.Ops[1].Kind, scene::KindPushClip);
  // A border of 2 points takes 4 pixels off each side of the 80 pixel box, leaving 72.
  EXPECT_EQ(s.Ops[1].Rect, (scene::Rect{4, 4, 72, 72}));
  // The inner radius is the outer one less the border: 12 - 4 = 8.
  EXPECT_EQ(s.Ops[1].Radii, (std::array<float, 4>{8, 8, 8, 8}));
  EXPECT_EQ(s.Ops[2].Color, kBlue);
  EXPECT_EQ(s.Ops[3].Kind, scene::KindPopClip);
  EXPECT_EQ(s.Ops[4].BorderColor, kRed);
  // Clipping one axis opens the other.
  const scene::Scene& x = p.frame(
      [](Context& c) { Box(c).Size(40, 40).ClipX().Children([&] { Box(c).Size(100, 100).Background(kBlue); }); });
  // Y runs from minus two million to plus two million pixels, in effect no limit, while x keeps
  // the box's 80 pixels. From here on s shows this second frame as well.
  EXPECT_EQ(x.Ops[1].Rect, (scene::Rect{0, -2e6f, 80, 4e6f}));
  EXPECT_EQ(x.Ops[1].Radii, (std::array<float, 4>{}));
}

TEST(PaintPass, TranslucentRootLeavesTheSceneClear) {
  Painted p;
  // Alpha 254 is a single step below opaque, and that is enough to count as translucent.
  const scene::Scene& s = p.frame([](Context& c) { c.Root().Background(Color{255, 255, 255, 254}); });
  EXPECT_EQ(s.Background, Color{});
}

TEST(PaintPass, CullingSkipsSubtreesOutsideTheClip) {
  Painted p;
  auto view = [](bool mark) {
    // mark is captured by value because the returned closure outlives the call that made it.
    return [mark](Context& c) {
      Box(c).Size(40, 40).Clip().Children([&] {
        Box(c).Size(10, 10).Background(kGreen);
        Box(c).Absolute().Left(500).Top(0).Size(10, 10).Background(kRed).Children([&] {
          // A row with dividers, even one without children, marks its ancestors as possibly
          // painting beyond their own bounds.
          if (mark) Row(c).Dividers(1, kBlack);
        });
      });
    };
  };
  // The counter runs on across frames, so both halves compare it with a value taken just before
  // their own frame.
  uint64_t before = p.w.rt().culled;
  const scene::Scene& s = p.frame(view(false));
  EXPECT_EQ(fillColors(s), (std::vector<scene::Color>{kGreen}));
  EXPECT_EQ(p.w.rt().culled, before + 1);
  // A descendant that paints outside its ink keeps the subtree.
  before = p.w.rt().culled;
  const scene::Scene& k = p.frame(view(true));
  EXPECT_EQ(p.w.rt().culled, before);
  // Walked, but the red box itself lies outside the clip and paints nothing.
  EXPECT_EQ(fillColors(k), (std::vector<scene::Color>{kGreen}));
}

TEST(PaintPass, CoverageOfOpaqueBoxesAndHoles) {
  Painter p;
  // The second number is how many holes existed when the box was added. A hole counts against a
  // box only from that index on, so the single hole spoils the first box (0) and not the second
  // (1).
  p.under = {{{0, 0, 100, 100}, 0}, {{10, 10, 20, 20}, 1}};
  p.holes = {{50, 50, 10, 10}};
  struct Case {
    Rect r;
    bool want;
  } cases[] = {
      {{0, 0, 0, 5}, true},      // empty
      {{12, 12, 5, 5}, true},    // inside the newest box, no hole since it
      {{1, 1, 5, 5}, true},      // inside the root box only
      {{55, 55, 2, 2}, false},   // a hole punched after the root box
      {{60, 60, 5, 5}, true},    // touching the hole's edge only
      {{90, 90, 20, 5}, false},  // reaching outside every box
  };
  for (const Case& k : cases) EXPECT_EQ(p.covered(k.r), k.want) << k.r.X << "," << k.r.Y;
}

TEST(PaintPass, SnapRoundsEdgesHalfAwayFromZero) {
  Painter p;
  p.scale = 1.5f;
  EXPECT_EQ(p.snap(1, 1, 1, 1), (scene::Rect{2, 2, 1, 1}));  // 1.5 → 2, 3 → 3
  // The two edges are rounded, not the size. x goes from -1.5 to -2 and the right edge from 1.5 to
  // 2, so the width is 4. y goes from 0.45 to 0 and the bottom from 1.05 to 1.
  EXPECT_EQ(p.snap(-1, 0.3f, 2, 0.4f), (scene::Rect{-2, 0, 4, 1}));
}

TEST(DebugOverlay, OutlinesMarginContentAndBorderBoxes) {
  Painted p;
  const scene::Scene& s = p.frame([](Context& c) { Box(c).Debug().Margin({2}).Padding({3}).Size(20, 20); }, 1);
  ASSERT_EQ(s.Ops.size(), 4u);
  EXPECT_EQ(s.Ops[1].BorderColor, (Color{249, 115, 22, 204}));
  // The box lies at (2, 2, 20, 20); its margin of 2 widens that to 24 each way.
  EXPECT_EQ(s.Ops[1].Rect, (scene::Rect{0, 0, 24, 24}));
  EXPECT_EQ(s.Ops[2].BorderColor, (Color{34, 197, 94, 204}));
  // The padding of 3 is taken off each side: 2 + 3 = 5 and 20 - 6 = 14.
  EXPECT_EQ(s.Ops[2].Rect, (scene::Rect{5, 5, 14, 14}));
  EXPECT_EQ(s.Ops[3].BorderColor, (Color{59, 130, 246, 230}));
  EXPECT_EQ(s.Ops[3].Border, (std::array<float, 4>{1, 1, 1, 1}));
}

TEST(TextPaint, ColourLevels) {
  EXPECT_EQ(colorLevel({255, 255, 255, 255}), 3);
  EXPECT_EQ(colorLevel({0, 0, 0, 255}), 0);
  // The middle grey falls on level 1, although 128 is just past half of 255; the levels are not
  // four equal bands, which would give 2.
  EXPECT_EQ(colorLevel({128, 128, 128, 255}), 1);
}

// A window whose text system offers subpixel glyphs.
struct SubpixelWindow {
  // Declared before t so that it is destroyed after it: the tester holds a bare pointer to this
  // text system.
  std::pair<std::unique_ptr<text::System>, text::testEngine*> sys = text::newTestSystem();
  std::function<void(Context&)> view = [](Context&) {};
  std::unique_ptr<Tester> t;
  SubpixelWindow() {
    // Switched on before the tester exists, so its frames see the setting from the start.
    sys.second->subpixelText = true;
    // The lambda reads view through this, so each frame can swap the view, and the object must
    // stay where it was built.
    t = NewTester([this](Context& c) { view(c); }, 200, 100, sys.first.get());
  }
  // The unnamed scale is ignored; it lets calls look like those of Painted::frame.
  const scene::Scene& frame(std::function<void(Context&)> v, float) {
    view = std::move(v);
    t->Frame();
    return enginePeer(*t).facts().scene;
  }
};

TEST(TextPaint, OneGlyphOperationAlphaAndSubpixel) {
  SubpixelWindow p;
  const scene::Scene& s = p.frame(
      [](Context& c) {
        Box(c).Opacity(0.5f).Children([&] { Text(c, "ab\ncd\nef").TextColor(kBlack); });
        Box(c).Background(Color{255, 255, 255, 200}).Children([&] { Text(c, "gh").TextColor(kBlack); });
      },
      1);
  std::vector<const scene::Op*> glyphOps;
  for (const scene::Op& o : s.Ops)
    if (o.Kind == scene::KindGlyphs) glyphOps.push_back(&o);
  ASSERT_EQ(glyphOps.size(), 2u);
  auto first = s.GlyphRange(glyphOps[0]->Start, glyphOps[0]->End);
  // Three lines of two letters share one operation, and the line breaks add no glyphs.
  ASSERT_EQ(first.size(), 6u);
  for (const scene::Glyph& g : first) {
    // The group's opacity is folded into the glyph colour: 255 × 0.5 = 127.5, rounded to 128.
    EXPECT_EQ(g.Color.A, 128);
    EXPECT_TRUE(g.Subpixel);  // over the opaque root
  }
  // Over a translucent background inside the root still counts as covered.
  auto second = s.GlyphRange(glyphOps[1]->Start, glyphOps[1]->End);
  ASSERT_EQ(second.size(), 2u);
  for (const scene::Glyph& g : second) EXPECT_TRUE(g.Subpixel);
  // A transparent root gives no cover: grey-scale glyphs.
  const scene::Scene& t = p.frame(
      [](Context& c) {
        // Color{} has zero alpha, so no opaque box lies beneath the text.
        c.Root().Background(Color{});
        Text(c, "ab").TextColor(kBlack);
      },
      1);
  ASSERT_EQ(t.Glyphs.size(), 2u);
  for (const scene::Glyph& g : t.Glyphs) EXPECT_FALSE(g.Subpixel);
}

TEST(TextPaint, LinesOutsideTheClipAreCulledOnlyWithoutTransform) {
  Painted p;
  auto count = [&](bool rotated) {
    const scene::Scene& s = p.frame(
        [rotated](Context& c) {
          Element b = Box(c).Size(100, 12).Clip();
          if (rotated) b.Transform(Rotation(1));
          b.Children([&] { Text(c, "a\nb\nc\nd\ne\nf\ng\nh").TextColor(kBlack); });
        },
        1);
    // Returning the count and not the scene lets both runs share one window.
    return s.Glyphs.size();
  };
  size_t plain = count(false), turned = count(true);
  // How many lines fit into 12 points depends on the line height, so the check asks just that some
  // are missing.
  EXPECT_LT(plain, 8u);
  // One degree of rotation is enough to turn line culling off, and all eight letters are recorded.
  EXPECT_EQ(turned, 8u);
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

// The operations a Draw callback records at the scale, after the root's.
std::vector<scene::Op> drawn(const std::function<void(Painter&)>& f, float scale = 1) {
  Painted p;
  const scene::Scene& s =
      p.frame([&](Context& c) { Box(c).Size(100, 100).Draw([&](Painter& pt, Rect) { f(pt); }); }, scale);
  // The operations are copied out because the window and its scene end with this function.
  return {s.Ops.begin() + 1, s.Ops.end()};
}

TEST(PainterOps, LinesStrokesAndClips) {
  auto h = drawn([](Painter& p) { p.Line(0, 0, 10, 10, 2, kRed); });
  ASSERT_EQ(h.size(), 1u);
  // Equal spans of 10 in x and y give a horizontal bar, centred on y 0 with half of the width of 2
  // on each side.
  EXPECT_EQ(h[0].Rect, (scene::Rect{0, -1, 10, 2}));
  auto v = drawn([](Painter& p) { p.Line(0, 0, 0, 10, 2, kRed); });
  EXPECT_EQ(v[0].Rect, (scene::Rect{-1, 0, 2, 10}));
  auto s = drawn([](Painter& p) { p.Stroke({0, 0, 10, 10}, kRed, 0, 0.3f); }, 2);
  // 0.3 points is 0.6 pixels, raised to one pixel as for box borders.
  EXPECT_EQ(s[0].Border, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(s[0].BorderColor, kRed);
  EXPECT_EQ(s[0].Color, scene::Color{});
  auto d = drawn([](Painter& p) { p.StrokeDashed({0, 0, 10, 10}, kRed, 2, 1); }, 2);
  EXPECT_TRUE(d[0].Dashed);
  EXPECT_EQ(d[0].Radii[0], 4);
  // A clip outside the current one still runs the drawing, clipped away.
  bool ran = false;
  auto c = drawn([&](Painter& p) {
    p.Clip({500, 500, 10, 10}, 2, [&] {
      ran = true;
      p.Fill({500, 500, 5, 5}, kBlue);
    });
  });
  EXPECT_TRUE(ran);
  // The fill is recorded between push and pop even though no part of it can show.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].Kind, scene::KindPushClip);
  EXPECT_EQ(c[2].Kind, scene::KindPopClip);
}

TEST(PainterOps, TransformAboutAnOrigin) {
  auto plain = drawn([](Painter& p) { p.Transform({}, 30, 40, [&] { p.Fill({1, 2, 3, 4}, kRed); }); });
  auto none = drawn([](Painter& p) { p.Fill({1, 2, 3, 4}, kRed); });
  EXPECT_EQ(plain[0].Rect, none[0].Rect);
  // An identity transform is left unset, and the origin (30, 40) does not shift the fill either.
  EXPECT_FALSE(plain[0].Transform.Set);
  auto turned = drawn([](Painter& p) { p.Transform(Rotation(90), 10, 10, [&] { p.Fill({0, 0, 4, 4}, kRed); }); });
  ASSERT_TRUE(turned[0].Transform.Set);
  // The origin stays where it is.
  auto [x, y] = turned[0].Transform.Point(10, 10);
  // Rotation goes through sine and cosine, so the fixed point is compared with a small tolerance.
  EXPECT_NEAR(x, 10, 1e-4);
  EXPECT_NEAR(y, 10, 1e-4);
}

TEST(PainterOps, FrameRequests) {
  Painted p;
  p.frame([&](Context& c) {
    Box(c).Size(10, 10).Draw([](Painter& pt, Rect) {
      pt.AnimationFrameRate(30);
      pt.AnimationFrameRate(60);
      pt.After(std::chrono::milliseconds(100));
      pt.After(std::chrono::milliseconds(40));
      pt.Live();
    });
  });
  EXPECT_TRUE(p.w.rt().repainting);
  EXPECT_EQ(p.w.rt().repaintRate, 60);                                            // the highest request wins
  // The delay is counted from the time held by the frame, not from the clock when the check runs.
  EXPECT_EQ(p.w.rt().repaintAt, p.w.rt().c.now + std::chrono::milliseconds(40));  // the earliest
}

TEST(PainterOps, GradientFillsAndText) {
  auto g = drawn([](Painter& p) {
    ui::LinearGradient lg;
    lg.From = kRed;
    lg.To = kBlue;
    lg.Angle = 90;
    p.FillGradient({0, 0, 10, 20}, lg, 2);
  });
  EXPECT_EQ(g[0].Paint, scene::PaintLinear);
  // At scale 1 and 90 degrees the line crosses the 10 by 20 rectangle at half its height, y 10.
  EXPECT_EQ(g[0].Gradient, (std::array<float, 4>{0, 10, 10, 10}));
  EXPECT_EQ(g[0].Radii[0], 2);
  auto t = drawn([](Painter& p) { p.Text(3, 4, "ab", 12, kBlack); });
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].Kind, scene::KindGlyphs);
  EXPECT_EQ(t[0].End - t[0].Start, 2);
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

TEST(TextPaint, DottedUnderlineSquares) {
  scene::Scene s;
  Painter p;
  p.s = &s;
  // The squares lie just above y 5, and the step is 3, so they start at 0, 3, 6 and 9; the next,
  // at 12, would be past the end at 10.
  p.dots(0, 10, 5, 1, kRed);
  std::vector<scene::Rect> got;
  for (const scene::Op& o : s.Ops) got.push_back(o.Rect);
  EXPECT_EQ(got, (std::vector<scene::Rect>{{0, 4, 1, 1}, {3, 4, 1, 1}, {6, 4, 1, 1}, {9, 4, 1, 1}}));
  // Emptied so that the count below covers the second call alone.
  s.Ops.clear();
  p.scale = 2;
  p.dots(0, 10, 5, 2.4f, kRed);  // d = 2, step max(6, 4) = 6
  ASSERT_EQ(s.Ops.size(), 2u);
  EXPECT_EQ(s.Ops[1].Rect, (scene::Rect{6, 3, 2, 2}));
}

TEST(TextPaint, UnderlineAndStrikeAreFills) {
  Painted p;
  const scene::Scene& s =
      p.frame([](Context& c) { Text(c, "ab").TextColor(kBlack).Underline().Strikethrough().DecorationColor(kRed); }, 1);
  int decorations = 0;
  for (const scene::Op& o : s.Ops)
    if (o.Kind == scene::KindFill && o.Color == kRed) decorations++;
  // Red appears nowhere else in the view, so the two fills are the underline and the
  // strikethrough.
  EXPECT_EQ(decorations, 2);
  // The glyphs come after the line's decorations.
  EXPECT_EQ(s.Ops.back().Kind, scene::KindGlyphs);
}

}  // namespace
}  // namespace ruvo::ui
