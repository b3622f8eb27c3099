/*
 * Checks icon and picture painting, from the rounding of angles to the pixels and the cache kept
 * per window. Tests that paint run frames in a fixture Window and read the result back from its
 * scene, through glyphsOf for icons and the image ops for pictures, and from the counters and the
 * picture map in the window's svgs state. That state lasts as long as its Window, so the tests of
 * reuse and dropping run several frames in one Window, while the cases listed in tables get a new
 * Window each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

// Filled with currentColor, so the colour comes from the caller and a changed tint shows in the
// pixels.
const char kSquare[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
<rect width="10" height="10" fill="currentColor"/></svg>)";
const Color kBlack{0, 0, 0, 255};
// Twice as wide as high and with a colour of its own, so a wrong fit shows in the rectangles and a
// lost colour in the pixels.
const char kRed[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">
<rect width="20" height="10" fill="#ff0000"/></svg>)";

TEST(IconAngle, RoundsToSixteenthsOfADegree) {
  struct Case {
    float in, want;
  };
  // Sixteenths are exact in binary, so plain equality works. 45.02 · 16 = 720.32 rounds to 720,
  // which is 45, while 45.06 · 16 = 720.96 rounds to 721, which is 45.0625. 359.99 and -0.01 both
  // round up to 360 and must wrap to 0, so the range is kept after the rounding too.
  const Case cases[] = {{370, 10},       {-90, 270}, {359.99f, 0}, {45.01f, 45}, {45.02f, 45},
                        {45.06f, 45.0625f}, {0, 0},     {720, 0},     {-0.01f, 0}, {-720.5f, 359.5f}};
  for (const Case& k : cases) EXPECT_EQ(iconAngle(k.in), k.want) << k.in;
}

TEST(IconAngle, CanvasHoldsTheTurnedIcon) {
  struct Case {
    int w, h;
    float a;
    std::pair<int, int> want;
  };
  // The half turn has the same bounds as the unturned icon and still gets the margin: 20 × 10
  // becomes 22 × 12. Only an angle of 0 goes without it.
  const Case cases[] = {
      {10, 10, 0, {10, 10}},
      // ceil(14.14) = 15, an odd difference from 10: 16, then the margin.
      {10, 10, 45, {18, 18}},
      {20, 10, 90, {12, 22}},
      {20, 10, 180, {22, 12}},
      {20, 10, 270, {12, 22}},
      // ceil(20·0.866 + 10·0.5) = 23 (odd difference: 24); ceil(10 + 8.66) = 19 (odd: 20).
      {20, 10, 30, {26, 22}},
  };
  for (const Case& k : cases) EXPECT_EQ(iconCanvas(k.w, k.h, k.a), k.want) << k.w << "x" << k.h << " at " << k.a;
}

// The glyphs of the frame's glyph operations, in order.
std::vector<scene::Glyph> glyphsOf(const scene::Scene& s) {
  // A glyph op holds just a range into the scene's glyphs, so the ranges are copied out one after
  // the other.
  std::vector<scene::Glyph> out;
  for (const scene::Op& op : s.Ops)
    if (op.Kind == scene::KindGlyphs)
      for (const scene::Glyph& g : s.GlyphRange(op.Start, op.End)) out.push_back(g);
  return out;
}

TEST(IconPaint, OneTintedGlyphPlacedAroundItsTurn) {
  auto sv = MustParseSVG(kSquare);
  struct Case {
    std::string name;
    float rotate, opacity;
    bool gray;
    Color color;
    scene::Glyph want;  // X, Y, W, H and Color compared
  };
  const Color teal{0, 128, 128, 255};
  // The padding puts the unturned icon at (20, 30). A turned one stays centred there: the 18 px
  // canvas starts (18 - 10) / 2 = 4 px earlier on both axes, the 12 px one 1 px earlier. Half
  // opacity scales only the alpha, 255 · 0.5 rounding to 128.
  const std::vector<Case> cases = {
      {"unturned", 0, 1, false, teal, {{}, 20, 30, 10, 10, 0, 0, 0, 0, {0, 128, 128, 255}}},
      {"45° on an 18 px canvas, 4 px up and left", 45, 1, false, teal,
       {{}, 16, 26, 18, 18, 0, 0, 0, 0, {0, 128, 128, 255}}},
      {"a quarter turn backwards", -90, 1, false, teal, {{}, 19, 29, 12, 12, 0, 0, 0, 0, {0, 128, 128, 255}}},
      {"alpha under opacity", 0, 0.5f, false, teal, {{}, 20, 30, 10, 10, 0, 0, 0, 0, {0, 128, 128, 128}}},
      {"the grey of its colour", 0, 1, true, {255, 0, 0, 255}, {{}, 20, 30, 10, 10, 0, 0, 0, 0, {54, 54, 54, 255}}},
  };
  for (const Case& k : cases) {
    Window w;
    w.frame([&](Context& c) {
      Box(c).Padding({30, 0, 0, 20}).Opacity(k.opacity).TextColor(k.color).Children([&] {
        Element e = Icon(c, sv).Size(10, 10).Rotate(k.rotate);
        if (k.gray) e.Grayscale();
      });
    });
    std::vector<scene::Glyph> gs = glyphsOf(w.rt().scene);
    // Stops the test before gs[0] is read from an empty list.
    ASSERT_EQ(gs.size(), 1u) << k.name;
    const scene::Glyph& g = gs[0];
    EXPECT_EQ((std::array<float, 4>{g.X, g.Y, g.W, g.H}),
              (std::array<float, 4>{k.want.X, k.want.Y, k.want.W, k.want.H}))
        << k.name;
    EXPECT_EQ(g.Color, k.want.Color) << k.name;
    EXPECT_EQ(g.UW, g.W) << k.name;
  }
}

TEST(IconPaint, NearAnglesShareOneMask) {
  Window w;
  auto sv = MustParseSVG(kSquare);
  // The first two angles both round to 45, the third to 45.0625, so three glyphs need two masks.
  std::vector<float> angles = {45.01f, 45.02f, 45.06f};
  w.frame([&](Context& c) {
    Box(c).TextColor(kBlack).Children([&] {
      for (float a : angles) Icon(c, sv).Size(10, 10).Rotate(a);
    });
  });
  std::vector<scene::Glyph> gs = glyphsOf(w.rt().scene);
  ASSERT_EQ(gs.size(), 3u);
  EXPECT_EQ(std::make_pair(gs[0].U, gs[0].V), std::make_pair(gs[1].U, gs[1].V));
  EXPECT_NE(std::make_pair(gs[0].U, gs[0].V), std::make_pair(gs[2].U, gs[2].V));
  EXPECT_EQ(w.rt().svgs.iconsDrawn, 2u);
  // Kept in the atlas on the next frame, then cached.
  w.t->Frame();
  // Read after one repeated frame, so a redraw in that frame is allowed; the two frames that
  // follow must add none.
  uint64_t kept = w.rt().svgs.iconsDrawn;
  w.t->Frame();
  w.t->Frame();
  EXPECT_EQ(w.rt().svgs.iconsDrawn, kept);
}

TEST(IconPaint, SidesUpTo4096DevicePixels) {
  auto sv = MustParseSVG(kSquare);
  auto red = MustParseSVG(kRed);
  struct Case {
    float w, h, scale;
    bool drawn;
  };
  // The limit holds for each side by itself and after scaling: 2048 at scale 2 is 4096 and drawn,
  // 2048.5 is 4097 and refused.
  const Case cases[] = {
      {4096, 2, 1, true}, {4097, 2, 1, false}, {2, 4097, 1, false}, {2048, 2, 2, true}, {2048.5f, 2, 2, false},
  };
  for (const Case& k : cases) {
    Window w;
    w.host().scale = k.scale;
    uint64_t before = w.rt().svgs.iconsDrawn;
    w.frame([&](Context& c) {
      Box(c).TextColor(kBlack).Children([&] {
        Icon(c, sv).Size(k.w, k.h);
        // Fill makes the picture as large as its box. Contain would shrink it to 4 × 2 in a 4097 ×
        // 2 box and never reach the limit.
        Image(c, red).Size(k.w, k.h).Fit(FitFill);
      });
    });
    std::string name = std::to_string(k.w) + "x" + std::to_string(k.h) + " at " + std::to_string(k.scale);
    EXPECT_EQ(w.rt().svgs.iconsDrawn > before, k.drawn) << name;
    int images = 0;
    for (const scene::Op& op : w.rt().scene.Ops)
      if (op.Kind == scene::KindImage) images++;
    EXPECT_EQ(images, k.drawn ? 1 : 0) << name;
  }
}

TEST(PicturePaint, FitPlacesAndCropsToTheBox) {
  auto red = MustParseSVG(kRed);  // 20 × 10
  struct Case {
    std::string name;
    Fit fit;
    // Measured from the centre, as 0.5 is added below: -0.5 is the start, 0 the middle, 0.5 the
    // end.
    std::array<float, 2> pos;
    scene::Rect rect, src;
    int iw, ih;
  };
  // The image box is 40 × 40 at (10, 10). Contain doubles the picture to 40 × 20 and leaves 20 px
  // of height, so it starts at y 20 when centred and 30 at the end. Cover scales by 4 to 80 × 40
  // and crops through src, which counts pixels of the rendered picture, not units of the document.
  const std::vector<Case> cases = {
      {"contain centres", FitContain, {0, 0}, {10, 20, 40, 20}, {0, 0, 40, 20}, 40, 20},
      {"contain at the end", FitContain, {0.5f, 0.5f}, {10, 30, 40, 20}, {0, 0, 40, 20}, 40, 20},
      {"cover crops the sides", FitCover, {0, 0}, {10, 10, 40, 40}, {20, 0, 40, 40}, 80, 40},
      {"cover from the start", FitCover, {-0.5f, 0}, {10, 10, 40, 40}, {0, 0, 40, 40}, 80, 40},
      {"fill stretches", FitFill, {0, 0}, {10, 10, 40, 40}, {0, 0, 40, 40}, 40, 40},
      {"scale down keeps its size", FitScaleDown, {0, 0}, {20, 25, 20, 10}, {0, 0, 20, 10}, 20, 10},
      {"natural size", FitNatural, {0, 0}, {20, 25, 20, 10}, {0, 0, 20, 10}, 20, 10},
  };
  for (const Case& k : cases) {
    Window w;
    w.frame([&](Context& c) {
      Box(c).Padding({10}).Children([&] {
        Image(c, red).Size(40, 40).Fit(k.fit).ObjectPosition(k.pos[0] + 0.5f, k.pos[1] + 0.5f).Radius({4});
      });
    });
    const scene::Op* img = nullptr;
    for (const scene::Op& op : w.rt().scene.Ops)
      if (op.Kind == scene::KindImage) img = &op;
    ASSERT_NE(img, nullptr) << k.name;
    EXPECT_EQ(img->Rect, k.rect) << k.name;
    EXPECT_EQ(img->Src, k.src) << k.name;
    EXPECT_EQ(img->Image->W, k.iw) << k.name;
    EXPECT_EQ(img->Image->H, k.ih) << k.name;
    EXPECT_TRUE(img->Continuous) << k.name;
    EXPECT_EQ(img->Radii, (std::array<float, 4>{4, 4, 4, 4})) << k.name;
    // The picture is drawn in full colour: opaque red in the middle.
    const auto& px = img->Image->Pix;
    // Rows are packed with four bytes a pixel: for 40 × 20 this is (10 · 40 + 20) · 4 = 1680. The
    // middle lies away from any blended edge.
    size_t mid = (size_t(k.ih / 2) * size_t(k.iw) + size_t(k.iw / 2)) * 4;
    EXPECT_EQ((std::array<uint8_t, 4>{px[mid], px[mid + 1], px[mid + 2], px[mid + 3]}),
              (std::array<uint8_t, 4>{255, 0, 0, 255}))
        << k.name;
  }
}

// The first image op, or null. It points into the scene's op list, so use it before the next frame
// is built.
const scene::Op* imageOp(const scene::Scene& s) {
  for (const scene::Op& op : s.Ops)
    if (op.Kind == scene::KindImage) return &op;
  return nullptr;
}

TEST(PicturePaint, ChangingTintReusesOneBuffer) {
  Window w;
  auto sv = MustParseSVG(kSquare);
  uint64_t id = 0;
  // The tint is part of the picture's key, so every pass asks for a new key. The same image must
  // still come back with new pixels, and the map must not grow.
  for (int i = 0; i < 5; i++) {
    w.frame([&](Context& c) { Image(c, sv).Size(10, 10).TextColor(Color{uint8_t(i * 40), 0, 0, 255}); });
    const scene::Op* op = imageOp(w.rt().scene);
    ASSERT_NE(op, nullptr);
    if (i == 0) id = op->Image->ID();
    EXPECT_EQ(op->Image->ID(), id) << i;
    EXPECT_EQ(op->Image->Pix[0], uint8_t(i * 40)) << i;
    EXPECT_EQ(w.rt().svgs.pictures.size(), 1u) << i;
  }
  // Two tints in one frame need two pictures.
  w.frame([&](Context& c) {
    Image(c, sv).Size(10, 10).TextColor(Color{1, 0, 0, 255});
    Image(c, sv).Size(10, 10).TextColor(Color{2, 0, 0, 255});
  });
  // One of the two must take over the picture left by the loop, or there would be three.
  EXPECT_EQ(w.rt().svgs.pictures.size(), 2u);
}

TEST(PicturePaint, DroppedAfterThirtyIdleFrames) {
  Window w;
  auto red = MustParseSVG(kRed);
  auto show = [&](bool shown) {
    w.frame([&](Context& c) {
      if (shown) Image(c, red).Size(20, 10);
    });
    const scene::Op* op = imageOp(w.rt().scene);
    // An ID of 0 stands for no picture. IDs are compared rather than addresses, which a new image
    // could get again after the old one is freed.
    return op ? op->Image->ID() : 0;
  };
  uint64_t first = show(true);
  ASSERT_NE(first, 0u);
  for (int i = 0; i < 29; i++) show(false);
  // Used again in the 30th frame after: kept.
  EXPECT_EQ(show(true), first);
  // Thirty idle frames reach the limit without passing it, so the picture stays; the 31st, in the
  // next loop, drops it.
  for (int i = 0; i < 30; i++) show(false);
  EXPECT_EQ(show(true), first);
  for (int i = 0; i < 31; i++) show(false);
  EXPECT_TRUE(w.rt().svgs.pictures.empty());
  uint64_t again = show(true);
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, first);
}

TEST(PicturePaint, PainterImageAndIcon) {
  Window w;
  auto sv = MustParseSVG(kSquare);
  w.frame([&](Context& c) {
    Box(c).Size(100, 100).Draw([&](Painter& p, Rect) {
      // Contain doubles the 10 × 10 square to 20 × 20, and half of the 20 px left over puts it at
      // y 10.
      p.Image(sv.get(), {0, 0, 20, 40}, FitContain);
      p.Icon(sv.get(), {50, 50, 8, 8}, Color{9, 8, 7, 255});
      // A colour with zero alpha and a null document must each add no glyph, which leaves the one
      // from the call above.
      p.Icon(sv.get(), {50, 50, 8, 8}, Color{9, 8, 7, 0});
      p.Icon(nullptr, {50, 50, 8, 8}, Color{9, 8, 7, 255});
    });
  });
  const scene::Op* op = imageOp(w.rt().scene);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Rect, (scene::Rect{0, 10, 20, 20}));
  std::vector<scene::Glyph> gs = glyphsOf(w.rt().scene);
  ASSERT_EQ(gs.size(), 1u);
  EXPECT_EQ(gs[0].Color, (scene::Color{9, 8, 7, 255}));
  EXPECT_EQ(gs[0].X, 50);
}

TEST(SVGImage, DrawsWithTheColourOrBlack) {
  auto sv = MustParseSVG(kSquare);
  // Without a colour currentColor is black. Pixel (2, 1) of a 4 px wide image starts at byte (1 ·
  // 4 + 2) · 4 = 24.
  auto black = sv->Image(4, 3);
  ASSERT_EQ(black->W, 4);
  ASSERT_EQ(black->H, 3);
  // The square, kept square, centred: pixel (2, 1) lies wholly inside.
  EXPECT_EQ((std::vector<uint8_t>(black->Pix.begin() + 24, black->Pix.begin() + 28)),
            (std::vector<uint8_t>{0, 0, 0, 255}));
  // 200 · 128 / 255 is about 100 and 100 · 128 / 255 about 50, while the alpha stays 128.
  auto half = sv->Image(2, 2, Color{200, 100, 0, 128});
  // Premultiplied.
  EXPECT_EQ((std::vector<uint8_t>(half->Pix.begin(), half->Pix.begin() + 4)), (std::vector<uint8_t>{100, 50, 0, 128}));
  // A negative side gives an empty image, not null or a failure.
  auto none = sv->Image(-3, 5);
  EXPECT_EQ(none->W, 0);
  EXPECT_TRUE(none->Pix.empty());
  // Searching backwards from position 0 can match only at the start, so this tests the message's
  // prefix.
  EXPECT_EQ(misuse([] { MustParseSVG("not a picture"); }).rfind("ui: ", 0), 0u);
}

}  // namespace
}  // namespace ruvo::ui
