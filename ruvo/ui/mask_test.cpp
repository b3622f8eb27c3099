/*
 * Draws small element trees or painter callbacks in a test window and checks the clip operations
 * left in the scene, along with the alpha of the images they carry. The helpers each run one frame
 * and hand back the scene or its push operation, so a test reads results rather than screen
 * pixels. Tests of caching run several frames in one window, because the image cache and its
 * counter live in that window's runtime. Path coverage is compared with cairo's own clip of the
 * same outline.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/outline.h"
#include "ruvo/ui/path.h"

namespace ruvo::ui {
namespace {

// Compared with the fill colours in the scene to find where the content was painted.
constexpr Color kRed{255, 0, 0, 255};

// Returns copies, so the result stays usable after the window draws another frame.
std::vector<scene::Op> opsOf(const scene::Scene& s, uint8_t kind) {
  std::vector<scene::Op> out;
  for (const scene::Op& o : s.Ops)
    if (o.Kind == kind) out.push_back(o);
  return out;
}

// A 100 × 50 element at (5, 5) with a red child filling it, at scale 1.
const scene::Scene& clipped(Window& w, const std::function<void(Element)>& set) {
  // The reference returned belongs to the window, so the window must outlive it, and another frame
  // in that window changes what it shows.
  w.host().scale = 1;
  w.frame([&](Context& c) {
    auto child = [&] {
      Element e = Box(c).Size(100, 50).Children([&] { Box(c).Size(100, 50).Background(kRed); });
      set(e);
    };
    Box(c).Padding({5}).Children(child);
  });
  return w.rt().scene;
}

// Insets run top, right, bottom, left. An inset of 10 on the 100 × 50 box at (5, 5) gives x = 15,
// y = 15, width 100 - 20 = 80 and height 50 - 20 = 30. Ten percent is taken per axis: 10 across
// and 5 down, which gives {15, 10, 80, 40}.
TEST(SelfClip, InsetsAndGradientMasks) {
  LinearGradient g;
  g.From = {0, 0, 0, 255};
  g.To = {0, 0, 0, 0};
  g.Angle = 90;
  struct Case {
    std::string name;
    std::function<void(Element)> set;
    scene::Rect want;
    float radius;
    uint8_t paint;
  };
  std::vector<Case> cases = {
      {"inset 10, radius 4", [](Element e) { e.ClipInset(10, 10, 10, 10, 4); }, {15, 15, 80, 30}, 4, scene::PaintSolid},
      {"inset 10 %", [](Element e) { e.ClipInsetPercent(10, 10, 10, 10, 0); }, {15, 10, 80, 40}, 0, scene::PaintSolid},
      {"negative radius is 0", [](Element e) { e.ClipInset(0, 0, 0, 0, -3); }, {5, 5, 100, 50}, 0, scene::PaintSolid},
      {"gradient mask alone: the whole box", [&](Element e) { e.MaskLinearGradient(g); }, {5, 5, 100, 50}, 0,
       scene::PaintLinear},
      {"gradient mask with an inset", [&](Element e) { e.MaskLinearGradient(g).ClipInset(10, 0, 0, 0, 2); },
       {5, 15, 100, 40}, 2, scene::PaintLinear},
  };
  // A fresh window per case, so no cache or scene carries over from the case before.
  for (const Case& c : cases) {
    Window w;
    const scene::Scene& s = clipped(w, c.set);
    auto push = opsOf(s, scene::KindPushClip);
    ASSERT_EQ(push.size(), 1u) << c.name;
    EXPECT_EQ(push[0].Rect, c.want) << c.name;
    EXPECT_EQ(push[0].Radii, (std::array<float, 4>{c.radius, c.radius, c.radius, c.radius})) << c.name;
    EXPECT_EQ(push[0].Paint, c.paint) << c.name;
    EXPECT_EQ(opsOf(s, scene::KindPopClip).size(), 1u) << c.name;
    // The clip comes before the content it clips, the pop after it.
    size_t at = 0, red = 0, pop = 0;
    // All three positions start at 0, so a red fill that is missing leaves red at 0 and fails the
    // first order check below.
    for (size_t i = 0; i < s.Ops.size(); i++) {
      if (s.Ops[i].Kind == scene::KindPushClip) at = i;
      if (s.Ops[i].Kind == scene::KindFill && s.Ops[i].Color == scene::Color{255, 0, 0, 255}) red = i;
      if (s.Ops[i].Kind == scene::KindPopClip) pop = i;
    }
    EXPECT_LT(at, red) << c.name;
    EXPECT_LT(red, pop) << c.name;
  }
  // The gradient spans the whole box whether or not an inset is set.
  Window a, b;
  auto whole = opsOf(clipped(a, [&](Element e) { e.MaskLinearGradient(g); }), scene::KindPushClip);
  auto inset = opsOf(clipped(b, [&](Element e) { e.MaskLinearGradient(g).ClipInset(10, 0, 0, 0, 0); }),
                     scene::KindPushClip);
  // Equal gradient values show that the inset changed the rectangle but not the box the gradient
  // was measured on.
  EXPECT_EQ(whole[0].Gradient, inset[0].Gradient);
}

// The vertical insets of 30 + 30 exceed the height of 50, so nothing of the content may show. An
// empty layer list replaces the earlier gradient mask and leaves the element unclipped.
TEST(SelfClip, NoClipPushed) {
  LinearGradient g;
  g.From = {0, 0, 0, 255};
  struct Case {
    std::string name;
    std::function<void(Element)> set;
    bool red;  // the content is painted
  };
  std::vector<Case> cases = {
      {"insets larger than the element", [](Element e) { e.ClipInset(30, 0, 30, 0, 0); }, false},
      {"masks with no layers after a gradient", [&](Element e) { e.MaskLinearGradient(g).Masks({}); }, true},
  };
  for (const Case& c : cases) {
    Window w;
    const scene::Scene& s = clipped(w, c.set);
    bool red = false;
    for (const scene::Op& o : s.Ops) red |= o.Kind == scene::KindFill && o.Color == scene::Color{255, 0, 0, 255};
    EXPECT_EQ(red, c.red) << c.name;
    // Pushes and pops must balance in both cases, but a count of zero is demanded just where the
    // content is visible.
    size_t pushes = opsOf(s, scene::KindPushClip).size();
    EXPECT_EQ(pushes, opsOf(s, scene::KindPopClip).size()) << c.name;
    if (c.red) { EXPECT_EQ(pushes, 0u) << c.name; }
  }
}

// An inset set on text nested in text must leave no push operation in the scene.
TEST(SelfClip, InlineChildrenOfTextAreNotClipped) {
  Window w;
  w.frame([](Context& c) { Text(c, "").Children([&] { Text(c, "inline").ClipInset(1, 1, 1, 1, 0); }); });
  EXPECT_TRUE(opsOf(w.rt().scene, scene::KindPushClip).empty());
}

// ---- mask layers ----

LinearGradient flat(uint8_t a) {
  // Equal end colours make the gradient's alpha the same everywhere, so composite results can be
  // worked out by hand.
  LinearGradient g;
  g.From = g.To = {0, 0, 0, a};
  return g;
}

// The mask image pushed for the element, and the push operation.
struct Layered {
  Window w;
  // This copy shares ownership of the image. While a new frame is drawn the old image stays alive,
  // so an equal address afterwards means the same image was reused.
  scene::Op push;
  const scene::Image* image() const { return push.Image.get(); }
  // Takes fractions of the image size and clamps to the last pixel: 0.5 across a 100-pixel image
  // reads column 50, and 1.0 reads column 99.
  int alphaAt(float fx, float fy) const {
    const scene::Image& i = *push.Image;
    int x = std::clamp(int(fx * float(i.W)), 0, i.W - 1), y = std::clamp(int(fy * float(i.H)), 0, i.H - 1);
    return i.Pix[size_t((y * i.W + x) * 4 + 3)];
  }
  // The parameters hide the window member w, hence this->w below. With a border of 5 and padding
  // of 10, the padding box starts 5 points in and the content box 15.
  void frame(const std::function<void(Element)>& set, float w = 100, float h = 50) {
    w_ = w, h_ = h;
    this->w.host().scale = 1;
    this->w.frame([&](Context& c) {
      Box(c).Padding({5}).Children([&] {
        Element e = Box(c).Size(w_, h_).Padding({10}).Border(5, {0, 0, 0, 255}).Children([&] { Box(c).Size(10, 10).Background(kRed); });
        set(e);
      });
    });
    auto p = opsOf(this->w.rt().scene, scene::KindPushClip);
    // A failed assertion leaves this helper but not the calling test, and push then keeps its
    // earlier value.
    ASSERT_EQ(p.size(), 1u);
    push = p[0];
  }
  float w_ = 0, h_ = 0;
};

// The first mask in the list is the top one, and its composite says how it joins what lies below.
TEST(MaskLayers, Composites) {
  struct Case {
    MaskComposite top;
    int want;
  };
  // Two half-opaque layers (alpha 128/255).
  for (Case c : std::vector<Case>{{CompositeIntersect, 64}, {CompositeExclude, 127}, {CompositeAdd, 192}}) {
    Layered l;
    // With a = F = 128 / 255, about 0.502, intersect gives a × F × 255 = 64, exclude gives 2 × a ×
    // (1 - a) × 255 = 127.5 and add gives 192. Exclude falls on a rounding boundary, which the
    // tolerance of 1 allows for.
    l.frame([&](Element e) { e.Masks({Mask{flat(128), c.top, BorderBox}, Mask{flat(128), CompositeAdd, BorderBox}}); });
    ASSERT_TRUE(l.image());
    EXPECT_NEAR(l.alphaAt(0.5f, 0.5f), c.want, 1) << int(c.top);
  }
  // Subtract takes the layers below out of the top one: an opaque top over
  // a radial layer opaque at the centre shows the radial layer inverted.
  RadialGradient r;
  r.Stops = std::make_shared<const std::vector<GradientStop>>(
      std::vector<GradientStop>{{{0, 0, 0, 255}, 0}, {{0, 0, 0, 255}, 0.3f}, {{0, 0, 0, 0}, 0.6f}});
  Layered sub;
  sub.frame([&](Element e) { e.Masks({Mask{flat(255), CompositeSubtract, BorderBox}, Mask{r, CompositeAdd, BorderBox}}); });
  // At the centre the layer below is opaque, so 1 × (1 - 1) = 0. Near the corner it is clear, so 1
  // × (1 - 0) keeps 255.
  EXPECT_EQ(sub.alphaAt(0.5f, 0.5f), 0);
  EXPECT_EQ(sub.alphaAt(0.01f, 0.02f), 255);
  // The bottom layer's composite plays no part.
  Layered a, b;
  a.frame([&](Element e) { e.Masks({Mask{flat(255), CompositeSubtract, BorderBox}, Mask{r, CompositeAdd, BorderBox}}); });
  b.frame([&](Element e) { e.Masks({Mask{flat(255), CompositeSubtract, BorderBox}, Mask{r, CompositeExclude, BorderBox}}); });
  // Whole images are compared byte for byte, because one sample could agree by chance.
  EXPECT_EQ(a.image()->Pix, b.image()->Pix);
}

TEST(MaskLayers, BoxesSizesAndSources) {
  // One layer on the padding box is a layer stack, not a gradient mask.
  Layered pad;
  pad.frame([](Element e) { e.Masks({Mask{flat(255), CompositeAdd, PaddingBox}}); });
  ASSERT_TRUE(pad.image());
  // The image spans the border box whatever box the layer uses, and the layer's own box decides
  // where it is opaque.
  EXPECT_EQ(pad.image()->W, 100);
  EXPECT_EQ(pad.alphaAt(0.02f, 0.5f), 0) << "inside the 5-point border";
  // Column 10 is past the 5-point border. The same column is still clear for the content box,
  // which starts at 15.
  EXPECT_EQ(pad.alphaAt(0.1f, 0.5f), 255);
  Layered content;
  content.frame([](Element e) { e.Masks({Mask{flat(255), CompositeAdd, ContentBox}}); });
  EXPECT_EQ(content.alphaAt(0.1f, 0.5f), 0) << "inside the padding";
  EXPECT_EQ(content.alphaAt(0.5f, 0.5f), 255);

  // A 5000-point-tall element at scale 1 gets a 4096-pixel image stretched over it.
  Layered tall;
  tall.frame([](Element e) { e.Masks({Mask{flat(255), CompositeAdd, PaddingBox}}); }, 20, 5000);
  EXPECT_EQ(tall.image()->H, 4096);
  // The source rectangle is in image pixels and the target in device pixels, so their heights
  // differ by the same 4096 / 5000 ratio as the image.
  EXPECT_NEAR(tall.push.Src.H, tall.push.Rect.H * 4096.0f / 5000.0f, 0.01f);

  // Changing only the self-clip inset moves the source rectangle and keeps the image.
  Layered moved;
  // Two layers, so the element takes the layer path in which the self clip is applied through the
  // source rectangle.
  auto layers = [](Element e) { return e.Masks({Mask{flat(255), CompositeAdd, PaddingBox}, Mask{flat(100), CompositeAdd, BorderBox}}); };
  moved.frame([&](Element e) { layers(e).ClipInset(0, 0, 0, 0, 0); });
  moved.frame([&](Element e) { layers(e).ClipInset(0, 0, 0, 0, 0); });
  // Read after two equal frames, so the image is already cached when the inset changes.
  uint64_t made = moved.w.rt().paths.clipsMade;
  const scene::Image* before = moved.image();
  moved.frame([&](Element e) { layers(e).ClipInset(10, 0, 0, 20, 3); });
  EXPECT_EQ(moved.w.rt().paths.clipsMade, made);
  EXPECT_EQ(moved.image(), before);
  // The top inset of 10 and left inset of 20 move the source to (20, 10) and leave 80 × 40. The
  // target is the same area shifted by the parent's padding of 5.
  EXPECT_EQ(moved.push.Src, (scene::Rect{20, 10, 80, 40}));
  EXPECT_EQ(moved.push.Rect, (scene::Rect{25, 15, 80, 40}));
  EXPECT_EQ(moved.push.Radii[0], 3);
}

// ---- path clips ----

struct Drawn {
  // The window and the drawn box are both 200 × 100 points, so the clip a callback starts with is
  // the whole window.
  Window w{200, 100};
  const scene::Scene& frame(const std::function<void(Painter&)>& f, float scale = 1) {
    w.host().scale = scale;
    w.frame([&](Context& c) { Box(c).Size(200, 100).Draw([&](Painter& p, Rect) { f(p); }); });
    return w.rt().scene;
  }
  const pathScratch& paths() { return w.rt().paths; }
};

// The outline crosses itself and winds twice around the middle. The nonzero rule fills the middle
// and the even-odd rule leaves it open, so the two rules give different images.
Path star() {
  Path p;
  return p.MoveTo(50, 5).LineTo(76, 87).LineTo(8, 37).LineTo(92, 37).LineTo(24, 87).Close();
}

TEST(PathClip, EmptyPathClipsEverythingUntilThePop) {
  Drawn d;
  Rect inside, after;
  const scene::Scene& s = d.frame([&](Painter& p) {
    p.ClipPath(Path(), [&] {
      // Read inside the callback to see the narrowed clip. The value taken after ClipPath returns
      // shows that it was restored.
      inside = p.clip;
      p.Fill({0, 0, 10, 10}, kRed);
    });
    after = p.clip;
  });
  EXPECT_EQ(inside, Rect{});
  EXPECT_EQ(after, (Rect{0, 0, 200, 100}));
  auto push = opsOf(s, scene::KindPushClip);
  ASSERT_EQ(push.size(), 1u);
  // A default operation with just the kind set is the expected form of an empty clip: no area, no
  // radii and no image.
  scene::Op zero{};
  zero.Kind = scene::KindPushClip;
  EXPECT_EQ(push[0].Rect, zero.Rect);
  EXPECT_EQ(push[0].Radii, zero.Radii);
  EXPECT_EQ(push[0].Image, nullptr);
  EXPECT_EQ(opsOf(s, scene::KindPopClip).size(), 1u);
}

TEST(PathClip, CachedWhileUsedDroppedAfterTwoIdlePaints) {
  Drawn d;
  // Each call is one paint. The returned scene is a copy, so reading it does not depend on later
  // frames.
  auto withStar = [&] { return d.frame([](Painter& p) { p.ClipPath(star(), [] {}); }); };
  auto without = [&] { return d.frame([](Painter&) {}); };
  withStar();
  uint64_t made = d.paths().clipsMade;
  auto first = opsOf(withStar(), scene::KindPushClip);
  EXPECT_EQ(d.paths().clipsMade, made) << "the same clip in the next paint is not made again";
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].Image);
  // The star spans x from 8 to 92 and y from 5 to 87. One spare pixel a side gives a corner at (7,
  // 4) and a size of 86 × 84.
  EXPECT_EQ(first[0].Rect, (scene::Rect{7, 4, 86, 84}));
  // A whole-pixel shift of the path keeps its image.
  d.frame([](Painter& p) {
    Path q;
    // The star moved one pixel to the right. Its points relative to the image corner are
    // unchanged, so the key is too.
    q.MoveTo(51, 5).LineTo(77, 87).LineTo(9, 37).LineTo(93, 37).LineTo(25, 87).Close();
    p.ClipPath(q, [] {});
  });
  EXPECT_EQ(d.paths().clipsMade, made);
  // Paints without a path clip do no lookup, and eviction happens in a lookup that misses, so the
  // star stays although it is idle.
  without();
  without();
  EXPECT_EQ(d.paths().clips.size(), 1u) << "kept until a miss";
  // The circle misses. By then the star's stamp is more than one paint old, so it is dropped
  // before the circle is stored, and the count stays 1.
  d.frame([](Painter& p) { p.ClipPath(Path().Circle(20, 20, 10), [] {}); });
  EXPECT_EQ(d.paths().clips.size(), 1u) << "the miss dropped the idle star";
}

// The clip image's alpha against cairo clipping a paint to the same path.
TEST(PathClip, CoverageMatchesCairoClip) {
  for (bool evenOdd : {false, true}) {
    Drawn d;
    Path p = star();
    if (evenOdd) p.FillRule(EvenOdd);
    auto push = opsOf(d.frame([&](Painter& pt) { pt.ClipPath(p, [] {}); }), scene::KindPushClip);
    ASSERT_EQ(push.size(), 1u);
    const scene::Image& img = *push[0].Image;
    int x0 = int(push[0].Rect.X), y0 = int(push[0].Rect.Y);

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, img.W, img.H);
    cairo_t* cr = cairo_create(s);
    // Moves the image's top-left corner to the surface origin, so both buffers index the same
    // pixel by x and y.
    cairo_translate(cr, -x0, -y0);
    flatPath f;
    // These points are not snapped to quarter pixels as the clip's are, so small differences along
    // the edges are expected.
    p.flatten(f, 1);
    for (size_t i = 0; i < f.subpaths(); i++) {
      cairo_move_to(cr, f.pts[size_t(f.begin(i))].X, f.pts[size_t(f.begin(i))].Y);
      for (int j = f.begin(i) + 1; j < f.end(i); j++) cairo_line_to(cr, f.pts[size_t(j)].X, f.pts[size_t(j)].Y);
      cairo_close_path(cr);
    }
    cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    // cairo requires a flush before the surface memory is read directly.
    cairo_surface_flush(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    // A cairo row can be longer than the width because of padding, so rows are found by stride and
    // not by img.W.
    int stride = cairo_image_surface_get_stride(s), over = 0;
    long inkOurs = 0, inkTheirs = 0;
    for (int y = 0; y < img.H; y++)
      for (int x = 0; x < img.W; x++) {
        int a = img.Pix[size_t((y * img.W + x) * 4 + 3)], b = data[y * stride + x];
        // Counts pixels more than 32 levels apart. The total ink below catches a small bias spread
        // over many edge pixels, which this count would let through.
        over += std::abs(a - b) > 32;
        inkOurs += a, inkTheirs += b;
      }
    EXPECT_LE(over, 3) << evenOdd;
    EXPECT_NEAR(double(inkOurs), double(inkTheirs), 0.005 * double(inkTheirs)) << evenOdd;
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
}

// The square is 9000 points wide, or 18000 pixels at scale 2, so an image sized by the path alone
// would break each limit here.
TEST(PathClip, ImageLimitedToWhatCanShow) {
  Path huge;
  huge.MoveTo(-3000, -3000).LineTo(6000, -3000).LineTo(6000, 6000).LineTo(-3000, 6000).Close();
  struct Case {
    std::string name;
    ui::Transform t;
    int maxW, maxH;
  };
  // For the rotated case the 400 × 200 pixel clip turned by 30 degrees is bounded by about 400 ×
  // 0.866 + 200 × 0.5 = 446 by 373 pixels, and the limits leave room for the spare pixels.
  std::vector<Case> cases = {
      // The window's 200 × 100 points at scale 2, grown by a pixel a side.
      {"untransformed", {}, 402, 202},
      {"rotated", Rotation(30), 460, 400},
      // Mild perspective with every corner in front: bounded through the
      // projective inverse.
      {"perspective in front", {scene::Affine::Projective(1, 0, 0, 1, 0, 0, 0.0005f, 0), nullptr}, 450, 226},
      // The clip's far corners map behind the viewer: held to the window's
      // device size.
      {"perspective behind", {scene::Affine::Projective(1, 0, 0, 1, 0, 0, 0.01f, 0), nullptr}, 400, 200},
  };
  for (const Case& c : cases) {
    Drawn d;
    auto push = opsOf(d.frame([&](Painter& p) { p.Transform(c.t, 0, 0, [&] { p.ClipPath(huge, [] {}); }); }, 2),
                      scene::KindPushClip);
    ASSERT_EQ(push.size(), 1u) << c.name;
    ASSERT_TRUE(push[0].Image) << c.name;
    EXPECT_LE(push[0].Image->W, c.maxW) << c.name;
    EXPECT_LE(push[0].Image->H, c.maxH) << c.name;
    // A lower bound as well, so an image cut down to almost nothing does not pass.
    EXPECT_GT(push[0].Image->W, 100) << c.name;
  }
}

}  // namespace
}  // namespace ruvo::ui
