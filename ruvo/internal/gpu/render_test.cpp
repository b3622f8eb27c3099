// Both renderers cover pixels alike: each scene is drawn by the software
// renderer and by Build plus the shader evaluated as a GPU would.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "ruvo/internal/gpu/gpu.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/internal/scene/atlas.h"
#include "testing/gpu/eval.h"

namespace ruvo::gpu {
namespace {

using scene::Affine;
using scene::Color;
using scene::Op;
using scene::Rect;
using scene::Scene;

// The scenes below place their shapes by hand within this size.
constexpr int kW = 320, kH = 240;

// A plain filled rectangle, which the scenes then give borders, radii or paints. With a colour of
// alpha 0 only its border shows.
Op fill(Rect r, Color c) {
  Op op;
  op.Kind = scene::KindFill;
  op.Rect = r;
  op.Color = c;
  return op;
}

// The opaque clear gives translucent shapes a known ground to mix with.
Scene base() {
  Scene s;
  s.Width = kW, s.Height = kH;
  s.Clear = {250, 248, 240, 255};
  return s;
}

// Opens a clip that lasts until the matching pop(). Pushes nest, and the scenes here close each
// one.
Op push(Rect r, std::array<float, 4> radii = {}, Affine t = {}) {
  Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = r;
  op.Radii = radii;
  op.Transform = t;
  return op;
}

Op pop() {
  Op op;
  op.Kind = scene::KindPopClip;
  return op;
}

// Draws paint numbers 0 to 9 in a grid of five columns and two rows.
Scene paints() {
  Scene s = base();
  // Ten stops from 0 to 1, of which the fourth is fully transparent, so colour and alpha have to
  // be interpolated together through a gap.
  for (int i = 0; i < 10; i++)
    s.Stops.push_back(
        {{uint8_t(25 * i), uint8_t(255 - 20 * i), uint8_t(i * i * 2), uint8_t(i == 3 ? 0 : 255)},
         float(i) / 9});
  for (int p = 0; p < 10; p++) {
    // Integer division picks the row: p = 7 lands in column 2 of row 1, at x 134 and y 120.
    float x = 10 + float(p % 5) * 62, y = 10 + float(p / 5) * 110;
    Op op = fill({x, y, 56, 100}, {200, 30, 60, 255});
    op.Color2 = {20, 90, 230, 160};
    op.Paint = uint8_t(p);
    op.Stops = {0, 10};
    // The four gradient numbers are read differently by paint: two opposite corners of the cell
    // for 1, 2, 4 and 5, a start at its centre for 6 and 7, and plain parameters for 3.
    switch (p) {
      case 1:
      case 2:
      case 4:
      case 5:
        op.Gradient = {x, y, x + 56, y + 100};
        break;
      case 3:
        op.Gradient = {0.6f, 0.8f, 4, 11};
        break;
      case 6:
      case 7:
        op.Gradient = {x + 28, y + 50, 0.7f, 0};
        break;
      default:
        op.Gradient = {x + 20, y + 40, 60, 0};
    }
    // The first radius grows with the paint number from 0 to 9, while the third corner stays
    // square.
    op.Radii = {float(p), 6, 0, 12};
    s.Ops.push_back(op);
  }
  return s;
}

// Covers four borders: uneven widths, dashes on a translucent fill, dashes with a painted border,
// and a ring without a fill.
Scene borders() {
  Scene s = base();
  // The left edge at 10.5 halves a column of pixels, so partial coverage has to agree as well.
  Op solid = fill({10.5f, 10, 140, 100}, {255, 255, 255, 255});
  solid.Border = {2, 4, 6, 1.5f};
  solid.BorderColor = {30, 30, 200, 255};
  solid.Radii = {16, 4, 0, 30};
  s.Ops.push_back(solid);
  Op dashed = fill({170, 10, 140, 100}, {240, 240, 180, 200});
  dashed.Border = {2, 2, 3, 3};
  dashed.BorderColor = {200, 30, 30, 255};
  dashed.Dashed = true;
  s.Ops.push_back(dashed);
  Op painted = fill({10, 130, 140, 100}, {255, 255, 255, 255});
  painted.Paint = scene::PaintLinear;
  painted.Color = {255, 200, 0, 255};
  painted.Color2 = {0, 120, 255, 255};
  // Runs from corner to corner of the shape: 10 + 140 = 150 and 130 + 100 = 230.
  painted.Gradient = {10, 130, 150, 230};
  painted.Border = {5, 5, 5, 5};
  painted.BorderColor = {255, 255, 255, 200};
  painted.BorderPaint = true;
  painted.Dashed = true;
  painted.Radii = {10, 10, 10, 10};
  s.Ops.push_back(painted);
  Op ring = fill({170, 130, 140, 100}, {0, 0, 0, 0});
  ring.Border = {3, 3, 3, 3};
  ring.BorderColor = {10, 140, 60, 255};
  ring.Radii = {20, 20, 20, 20};
  s.Ops.push_back(ring);
  return s;
}

// Continuous corners with equal radii, with four different ones, and on a bare ring.
Scene continuous() {
  Scene s = base();
  Op a = fill({10, 10, 180, 120}, {40, 100, 220, 255});
  a.Radii = {24, 24, 24, 24};
  a.Continuous = true;
  s.Ops.push_back(a);
  Op b = fill({200.5f, 20, 60, 50}, {220, 60, 40, 230});
  // The radius of 30 is half the width of 60, and the left edge again falls between pixels.
  b.Radii = {30, 10, 20, 5};
  b.Continuous = true;
  s.Ops.push_back(b);
  Op ring = fill({20, 150, 280, 80}, {0, 0, 0, 0});
  ring.Radii = {18, 18, 18, 18};
  ring.Continuous = true;
  ring.Border = {2, 2, 2, 2};
  ring.BorderColor = {0, 0, 0, 255};
  s.Ops.push_back(ring);
  return s;
}

// Covers four shadows: an offset cast, a blur below one pixel with square corners, an inset one,
// and one with continuous corners.
Scene shadows() {
  Scene s = base();
  auto shadow = [](Rect r, Rect cast, float blur, bool inset, float radius, bool cont) {
    Op op;
    op.Kind = scene::KindShadow;
    op.Rect = r;
    op.Cast = cast;
    op.Blur = blur;
    op.Inset = inset;
    op.Radii = {radius, radius, radius, radius};
    op.CastRadii = op.Radii;
    op.Continuous = cont;
    op.Color = {0, 0, 40, 120};
    return op;
  };
  // The cast starts at y 16, four pixels above the shape at 20, so the shadow reaches out further
  // at the top than at the bottom.
  s.Ops.push_back(shadow({20, 20, 120, 80}, {24, 16, 112, 72}, 12, false, 10, false));
  s.Ops.push_back(shadow({180, 20, 120, 80}, {180, 20, 120, 80}, 0.8f, false, 0, false));
  s.Ops.push_back(shadow({20, 130, 120, 90}, {20, 130, 120, 90}, 10, true, 12, false));
  s.Ops.push_back(shadow({180, 130, 120, 90}, {184, 134, 112, 82}, 8, false, 14, true));
  return s;
}

// Fills small atlases by hand, so no font is needed and both renderers read the same bytes.
Scene glyphs() {
  Scene s = base();
  s.MaskAtlas = scene::NewAtlas(1, 64);
  s.ColorAtlas = scene::NewAtlas(4, 64);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 12; x++) {
      s.MaskAtlas->Pix[size_t(y * 64 + x)] = uint8_t((x * 23 + y * 11) % 256);
      uint8_t* p = &s.ColorAtlas->Pix[size_t((y * 64 + x) * 4)];
      p[0] = uint8_t(x * 20), p[1] = uint8_t(y * 15), p[2] = 90, p[3] = 255;
      // A second colour tile, 16 texels to the right of the first; subpixel glyphs read this one
      // through U = 16.
      uint8_t* q = &s.ColorAtlas->Pix[size_t((y * 64 + x + 16) * 4)];
      q[0] = uint8_t(x * 21), q[1] = uint8_t(255 - y * 9), q[2] = uint8_t((x + y) * 9), q[3] = 255;
    }
  s.Text.GammaRatios = {0.02f, -0.04f, 0.05f, 0.01f};
  s.Text.Contrast = 0.4f;
  s.Text.SubpixelContrast = 0.3f;
  for (int i = 0; i < 30; i++) {
    scene::Glyph g;
    // Ten glyphs to a row, starting at a fraction of a pixel so that placement between pixels is
    // covered.
    g.X = 10.4f + float(i % 10) * 30, g.Y = 20 + float(i / 10) * 60;
    g.UW = 12, g.VH = 16;
    g.Color = {uint8_t(i * 8), 20, 80, 255};
    // The kind cycles by three and Thin by four, so within twelve glyphs each kind occurs both
    // thin and not.
    g.Colored = i % 3 == 1;
    g.Subpixel = i % 3 == 2;
    g.U = g.Subpixel ? 16 : 0;
    g.Thin = i % 4 == 0;
    s.Glyphs.push_back(g);
  }
  Op run;
  run.Kind = scene::KindGlyphs;
  // End is one past the last glyph: the 30 glyphs are split into 0 to 19 here and 20 to 29 in the
  // painted run.
  run.Start = 0, run.End = 20;
  s.Ops.push_back(run);
  Op painted = run;
  painted.Start = 20, painted.End = 30;
  painted.Paint = scene::PaintLinear;
  painted.Color = {255, 0, 0, 255};
  painted.Color2 = {0, 0, 255, 255};
  // Spans the full scene width, so glyphs take their colour from where they stand.
  painted.Gradient = {0, 0, 320, 0};
  s.Ops.push_back(painted);
  return s;
}

// Makes a checkerboard whose colours are already multiplied by alpha. The first column is half
// transparent.
std::shared_ptr<scene::Image> checker(int w, int h) {
  std::vector<uint8_t> pix(size_t(w * h * 4));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &pix[size_t((y * w + x) * 4)];
      bool on = (x + y) % 2 == 0;
      uint8_t a = uint8_t(x == 0 ? 128 : 255);
      // In the first column 220 becomes 220 * 128 / 255 = 110. In the 24 by 16 image some sums
      // pass 255 and wrap in the byte, which does not matter, as both renderers get the same
      // pixels.
      p[0] = uint8_t((on ? 220 : 30 + x * 10) * a / 255);
      p[1] = uint8_t((on ? 80 : 200) * a / 255);
      p[2] = uint8_t((y * 30) * a / 255);
      p[3] = a;
    }
  return scene::NewImageRGBA(w, h, pix);
}

// Draws one image smoothly enlarged, pixelated, tinted from a part of the source, and mirrored in
// gray.
Scene images() {
  Scene s = base();
  auto img = checker(8, 6);
  auto op = [&](Rect r, Rect src) {
    Op o;
    o.Kind = scene::KindImage;
    o.Rect = r;
    o.Image = img;
    o.Src = src;
    return o;
  };
  s.Ops.push_back(op({10, 10, 80, 60}, {0, 0, 8, 6}));
  // 24 over 8 is a whole scale of 3; the next op uses 20 over 8, or 2.5, where source pixels
  // cannot all cover equally many.
  Op pix3 = op({100, 10, 24, 18}, {0, 0, 8, 6});
  pix3.Pixelated = true;
  pix3.Rect = {100, 10, 24, 18};
  s.Ops.push_back(pix3);
  Op pix25 = op({140, 10, 20, 15}, {0, 0, 8, 6});
  pix25.Pixelated = true;
  s.Ops.push_back(pix25);
  Op tinted = op({180, 10, 60, 45}, {2, 1, 4, 4});
  tinted.Color = {255, 128, 0, 200};
  tinted.Radii = {8, 8, 8, 8};
  s.Ops.push_back(tinted);
  // A negative source width reads from x 8 back to 0, which mirrors the image.
  Op gray = op({250, 10, 60, 45}, {8, 0, -8, 6});
  gray.Grayscale = true;
  gray.Opacity = 0.7f;
  s.Ops.push_back(gray);
  return s;
}

Scene holesAndClips() {
  Scene s = base();
  // Covers the whole scene, so that the hole has something to cut through.
  s.Ops.push_back(fill({0, 0, 320, 240}, {90, 160, 210, 255}));
  Op hole;
  hole.Kind = scene::KindHole;
  hole.Rect = {20.5f, 20, 80, 60};
  hole.Radii = {12, 12, 12, 12};
  s.Ops.push_back(hole);
  s.Ops.push_back(push({120.5f, 10, 180, 100}, {20, 20, 20, 20}));
  s.Ops.push_back(fill({100, 0, 220, 60}, {200, 40, 40, 255}));
  // Sits close to the outer clip's rounded corner, so both curves bound what is drawn there.
  s.Ops.push_back(push({122, 12, 60, 40}, {8, 8, 8, 8}));
  s.Ops.push_back(fill({100, 0, 220, 120}, {40, 200, 40, 200}));
  s.Ops.push_back(pop());
  s.Ops.push_back(pop());
  s.Ops.push_back(push({10, 120, 140, 100}));
  s.Ops.push_back(fill({30, 140, 60, 50}, {30, 30, 30, 255}));
  // Sticks out of the clip on the left, right and bottom: only x 10 to 150 and y 200 to 220
  // remain.
  s.Ops.push_back(fill({0, 200, 200, 60}, {230, 200, 30, 255}));
  s.Ops.push_back(pop());
  return s;
}

// Covers a rotation, a skewed matrix, a projective transform and a turned clip.
Scene transformed() {
  Scene s = base();
  // Centred on the origin, so it turns about its own middle before it is moved to (90, 70).
  Op a = fill({-40, -25, 80, 50}, {30, 120, 200, 255});
  a.Transform = Affine::Translation(90, 70).Mul(Affine::Rotation(30));
  a.Radii = {10, 10, 10, 10};
  s.Ops.push_back(a);
  Op b = fill({0, 0, 100, 60}, {220, 60, 40, 220});
  b.Transform = Affine::Matrix(1.2f, 0.3f, -0.2f, 0.9f, 170, 30);
  b.Border = {3, 3, 3, 3};
  b.BorderColor = {0, 0, 0, 255};
  s.Ops.push_back(b);
  Op c = fill({0, 0, 120, 80}, {60, 180, 60, 255});
  c.Transform = Affine::Projective(1, 0.1f, 0, 1, 40, 140, 0.002f, 0.001f);
  s.Ops.push_back(c);
  // Turned about its own centre (240, 175), which is 180 + 60 by 130 + 45. The fill inside is not
  // turned, so the slanted clip cuts an upright shape.
  s.Ops.push_back(push({180, 130, 120, 90}, {},
                       Affine::Translation(240, 175)
                           .Mul(Affine::Rotation(15))
                           .Mul(Affine::Translation(-240, -175))));
  s.Ops.push_back(fill({150, 120, 170, 110}, {120, 40, 160, 255}));
  s.Ops.push_back(pop());
  return s;
}

// Draws the same planes under six colour matrices, three of them the full-range variants.
Scene video() {
  Scene s = base();
  auto frame = [](scene::YUVMatrix m) {
    // Odd sides make chroma round up: 9 pairs by 6 rows, 108 bytes.
    int w = 17, h = 11;
    std::vector<uint8_t> y(size_t(w * h)), uv(size_t(((w + 1) / 2) * 2 * ((h + 1) / 2)));
    // Luma stays within 16 to 235, as the remainder of 220 is at most 219; the chroma bytes below
    // run from 60 to 199.
    for (int r = 0; r < h; r++)
      for (int c = 0; c < w; c++) y[size_t(r * w + c)] = uint8_t(16 + (r * 17 + c * 11) % 220);
    for (size_t i = 0; i < uv.size(); i++) uv[i] = uint8_t(60 + (i * 37) % 140);
    auto surf = scene::NewSurface(scene::SurfaceFormat::NV12, m, w, h,
                                  {scene::Plane{y, w}, scene::Plane{uv, (w + 1) / 2 * 2}});
    return *scene::NewVideoImage(w, h, *surf);
  };
  scene::YUVMatrix ms[] = {scene::YUVMatrix::BT601,     scene::YUVMatrix::BT709,
                           scene::YUVMatrix::BT2020,    scene::YUVMatrix::BT601Full,
                           scene::YUVMatrix::BT709Full, scene::YUVMatrix::BT2020Full};
  for (int i = 0; i < 6; i++) {
    Op o;
    o.Kind = scene::KindImage;
    o.Rect = {10 + float(i % 3) * 100, 10 + float(i / 3) * 110, 85, 55};
    o.Image = frame(ms[i]);
    o.Src = {0, 0, 17, 11};
    // Only the fifth frame, BT709Full, is drawn in gray.
    o.Grayscale = i == 4;
    s.Ops.push_back(o);
  }
  return s;
}

Scene blurredImage() {
  Scene s = base();
  auto img = checker(24, 16);
  // Sources in whole texels of the downsampled copy: the two renderers
  // limit sampling at fractional source edges differently.
  for (float blur : {3.0f, 9.0f}) {
    Op o;
    o.Kind = scene::KindImage;
    o.Rect = {10 + (blur > 5 ? 160.0f : 0.0f), 20, 144, 96};
    o.Image = img;
    // The strong blur reads the whole image; the weak one reads a part inset from its edges, so
    // sampling must stop inside the image too.
    o.Src = blur > 5 ? Rect{0, 0, 24, 16} : Rect{2, 1, 20, 14};
    o.Blur = blur;
    s.Ops.push_back(o);
  }
  return s;
}

Scene clipModes() {
  Scene s = base();
  // A painted clip and an image-masked clip are drawn through masks.
  Op painted = push({10, 10, 140, 100}, {12, 12, 12, 12});
  painted.Paint = scene::PaintLinear;
  painted.Color = {0, 0, 0, 255};
  // Fades to nothing, so the clip lets the content through fully at x 10 and not at all at 150.
  painted.Color2 = {0, 0, 0, 0};
  painted.Gradient = {10, 10, 150, 10};
  s.Ops.push_back(painted);
  s.Ops.push_back(fill({0, 0, 200, 200}, {200, 50, 50, 255}));
  s.Ops.push_back(pop());
  Op masked = push({170, 10, 140, 100});
  masked.Image = checker(8, 6);
  masked.Src = {0, 0, 8, 6};
  s.Ops.push_back(masked);
  s.Ops.push_back(fill({160, 0, 200, 200}, {50, 50, 200, 255}));
  s.Ops.push_back(pop());
  // Mode 2: a square clip under the same rotation as its content, inside a
  // rotated clip.
  Affine r = Affine::Translation(90, 180).Mul(Affine::Rotation(20));
  // Shares its transform with the clip and the fill nested in it, which is what lets the square
  // clip line up with its content.
  s.Ops.push_back(push({-70, -50, 140, 100}, {16, 16, 16, 16}, r));
  s.Ops.push_back(push({-50, -30, 80, 60}, {}, r));
  Op inner = fill({-60, -40, 100, 70}, {30, 160, 90, 255});
  inner.Transform = r;
  s.Ops.push_back(inner);
  s.Ops.push_back(pop());
  s.Ops.push_back(pop());
  // Mode 3: a fill well inside a square clip.
  s.Ops.push_back(push({180.5f, 130, 120, 90}));
  // Lies wholly inside the clip, which covers x 180.5 to 300.5 and y 130 to 220. The fill after it
  // crosses the left and bottom edges and so still has to be clipped.
  s.Ops.push_back(fill({200, 150, 60, 40}, {240, 160, 0, 255}));
  s.Ops.push_back(fill({170, 200, 60, 40}, {0, 160, 240, 255}));
  s.Ops.push_back(pop());
  return s;
}

// Turns the first 20 glyphs by 12 degrees, each about its middle: 6 and 8 are half of the 12 by 16
// tile. The painted run keeps its glyphs upright.
Scene movedGlyphs() {
  Scene s = glyphs();
  // The first run is turned glyph by glyph; the software renderer draws a
  // run holding a turned glyph wholly on its transformed path.
  for (size_t i = 0; i < 20; i++)
    s.Glyphs[i].Transform = Affine::Translation(s.Glyphs[i].X + 6, s.Glyphs[i].Y + 8)
                                .Mul(Affine::Rotation(12))
                                .Mul(Affine::Translation(-s.Glyphs[i].X - 6, -s.Glyphs[i].Y - 8));
  return s;
}

// Shapes big enough to be split, with overlaps that give culling and opaque cores something to do.
// SwitchesChangeNoPixel counts on all of this happening here.
Scene large() {
  Scene s = base();
  s.Ops.push_back(fill({30, 60, 20, 20}, {250, 0, 0, 255}));  // hidden by the next
  s.Ops.push_back(fill({5, 5, 150, 150}, {250, 250, 250, 255}));
  s.Ops.push_back(fill({10, 10, 40, 40}, {20, 20, 20, 255}));
  Op cont = fill({160, 10, 155, 130}, {70, 90, 200, 230});
  cont.Radii = {12, 12, 12, 12};
  cont.Continuous = true;
  s.Ops.push_back(cont);
  Op ring = fill({20.5f, 160, 290, 75}, {0, 0, 0, 0});
  ring.Border = {2, 2, 2, 2};
  ring.BorderColor = {200, 0, 0, 255};
  ring.Radii = {10, 10, 10, 10};
  s.Ops.push_back(ring);
  // Lies inside the continuous fill above, so its border is mixed with that colour rather than
  // with the clear.
  Op cring = ring;
  cring.Rect = {165, 20, 140, 110};
  cring.Continuous = true;
  cring.Radii = {8, 8, 8, 8};
  s.Ops.push_back(cring);
  Op shadow;
  shadow.Kind = scene::KindShadow;
  shadow.Rect = {20, 20, 130, 120};
  shadow.Cast = {24, 24, 122, 112};
  shadow.Blur = 6;
  shadow.Radii = {6, 6, 6, 6};
  shadow.CastRadii = {6, 6, 6, 6};
  shadow.Color = {0, 0, 0, 100};
  s.Ops.push_back(shadow);
  Op cshadow = shadow;
  cshadow.Rect = {170, 150, 140, 85};
  cshadow.Cast = {172, 152, 136, 81};
  cshadow.Continuous = true;
  s.Ops.push_back(cshadow);
  // Drawn last, over the shadow and the light square, so a change in painting order would show.
  s.Ops.push_back(fill({100, 100, 20, 20}, {0, 100, 0, 255}));
  return s;
}

// Nests one canvas in another and draws the outer one twice, at double its size and at its own.
Scene canvases() {
  Scene s = base();
  auto inner = scene::NewCanvas(30, 20);
  inner->Scene->Clear = {255, 255, 0, 255};
  inner->Scene->Ops.push_back(fill({5, 5, 20, 10}, {0, 0, 255, 255}));
  auto outer = scene::NewCanvas(80, 60);
  // Transparent, so the scene shows through around the rounded corners; the inner canvas has an
  // opaque clear instead.
  outer->Scene->Clear = {0, 0, 0, 0};
  Op round = fill({2.5f, 2, 75, 55}, {30, 160, 90, 230});
  round.Radii = {12, 12, 12, 12};
  outer->Scene->Ops.push_back(round);
  Op in;
  in.Kind = scene::KindImage;
  in.Rect = {20, 20, 30, 20};
  in.Image = inner;
  in.Src = {0, 0, 30, 20};
  outer->Scene->Ops.push_back(in);
  Op o;
  o.Kind = scene::KindImage;
  o.Rect = {10, 10, 160, 120};
  o.Image = outer;
  o.Src = {0, 0, 80, 60};
  s.Ops.push_back(o);
  Op p = o;
  p.Rect = {190, 100, 80, 60};
  s.Ops.push_back(p);
  return s;
}

Scene continuousClips() {
  Scene s = base();
  // A continuous clip is analytic once corners may be continuous there.
  s.Ops.push_back(push({10, 10, 140, 100}, {20, 20, 20, 20}));
  // Marks the clip that was just pushed, as push() has no parameter for it.
  s.Ops.back().Continuous = true;
  s.Ops.push_back(fill({0, 0, 200, 200}, {40, 90, 200, 255}));
  Op inner = fill({30, 30, 60, 40}, {250, 250, 250, 200});
  inner.Radii = {10, 10, 10, 10};
  inner.Continuous = true;
  s.Ops.push_back(inner);
  s.Ops.push_back(pop());
  // Nested: the inner clip meets the outer one's corner and is masked.
  s.Ops.push_back(push({170, 10, 140, 100}, {24, 24, 24, 24}));
  s.Ops.back().Continuous = true;
  s.Ops.push_back(push({172, 12, 80, 60}, {6, 6, 6, 6}));
  s.Ops.push_back(fill({160, 0, 200, 200}, {200, 60, 40, 255}));
  s.Ops.push_back(pop());
  s.Ops.push_back(pop());
  Op sh;
  sh.Kind = scene::KindShadow;
  sh.Rect = {20, 130, 280, 90};
  // Lies 10 inside the shape on each side, so the blur of 10 falls around the shape's edge.
  sh.Cast = {30, 140, 260, 70};
  sh.Blur = 10;
  sh.Radii = {16, 16, 16, 16};
  sh.CastRadii = sh.Radii;
  sh.Continuous = true;
  sh.Color = {20, 0, 60, 140};
  s.Ops.push_back(sh);
  return s;
}

struct Named {
  const char* name;
  std::function<Scene()> make;
  // Set for scenes with turned or skewed shapes or clips, for which compare() allows more
  // difference near edges.
  bool transforms;
};

// Both tests walk this table. The name "large shapes" is also looked up by SwitchesChangeNoPixel,
// so rename it in both places.
const Named kScenes[] = {
    {"paints", paints, false},
    {"borders", borders, false},
    {"continuous", continuous, false},
    {"shadows", shadows, false},
    {"glyphs", glyphs, false},
    {"images", images, false},
    {"holes and clips", holesAndClips, false},
    {"transforms", transformed, true},
    {"video", video, false},
    {"blurred images", blurredImage, false},
    {"clip modes", clipModes, true},
    {"transformed glyphs", movedGlyphs, true},
    {"large shapes", large, false},
    {"canvases", canvases, false},
    {"continuous clips", continuousClips, false},
};

// Returns an empty string when the images agree, or else the number of channels that are off and
// where the worst one is. It walks the size of want, so got must be at least as large.
std::string compare(const char* name, const raster::Image& want, const raster::Image& got,
                    bool transforms) {
  int worst = 0;
  std::string first;
  int64_t bad = 0;
  for (int64_t y = 0; y < want.H; y++)
    for (int64_t x = 0; x < want.W; x++) {
      // Leaves room for rounding in the two separate calculations.
      int tol = 2;
      if (transforms) {
        // Within a pixel of an edge one of 16 samples may differ.
        bool edge = false;
        for (int dy = -1; dy <= 1 && !edge; dy++)
          for (int dx = -1; dx <= 1 && !edge; dx++) {
            // At the border the neighbour is clamped to a pixel inside, so nothing outside the
            // image is read.
            int64_t nx = std::clamp<int64_t>(x + dx, 0, want.W - 1),
                    ny = std::clamp<int64_t>(y + dy, 0, want.H - 1);
            // A pixel counts as near an edge if any of its eight neighbours in want differs at
            // all, even by one step in one channel.
            edge = std::memcmp(&want.Pix[size_t(ny * want.Stride + 4 * nx)],
                               &want.Pix[size_t(y * want.Stride + 4 * x)], 4) != 0;
          }
        // One sample of 16 is worth 255 / 16, about 16 steps, and one more is left for rounding.
        if (edge) tol = 17;
      }
      for (int c = 0; c < 4; c++) {
        int a = want.Pix[size_t(y * want.Stride + 4 * x + c)],
            b = got.Pix[size_t(y * got.Stride + 4 * x + c)];
        int d = std::abs(a - b);
        if (d > tol) {
          bad++;
          // Strictly greater, so of several equally bad places the first one is reported.
          if (d > worst) {
            worst = d;
            first = fmt::format("{}: pixel ({}, {}) channel {}: cpu {} gpu {}", name, x, y,
                                "BGRA"[c], a, b);
          }
        }
      }
    }
  if (bad == 0) return "";
  return fmt::format("{} channels off; worst {}", bad, first);
}

TEST(Render, BothRenderersCoverAlike) {
  for (const Named& n : kScenes) {
    Scene s = n.make();
    raster::Image want;
    want.Resize(s.Width, s.Height);
    raster::Render(want, s);
    // A new evaluator and builder for each scene, so nothing carries over from the one before.
    testkit::gpu::Evaluator ev;
    Builder b;
    // The switches that SwitchesChangeNoPixel varies are set here to their fullest use, so the
    // result compared with the software renderer is the one with splitting, cores and classes at
    // work.
    b.Classes = true;
    b.Opaque = true;
    b.ClipSkip = true;
    b.SplitCorners();
    raster::Image got;
    ev.Render(b, s, got);
    EXPECT_EQ(compare(n.name, want, got, n.transforms), "") << n.name << "\n" << b.Summary();
  }
}

// Splitting, culling, opaque cores, joining and classes only change how
// the same pixels are reached: every combination draws the same bytes.
TEST(Render, SwitchesChangeNoPixel) {
  for (const Named& n : kScenes) {
    Scene s = n.make();
    raster::Image first;
    std::string firstSummary;
    // The distinct instance counts, and the sums below, show that the switches did something;
    // equal pixels alone would also pass if they had no effect.
    std::set<size_t> counts;
    int64_t cores = 0, culled = 0;
    // Seven switches, one bit each, give 128 combinations. For example 20 is 4 + 16: corners are
    // not split and opaque cores are on.
    for (unsigned m = 0; m < 128; m++) {
      testkit::gpu::Evaluator ev;
      Builder b;
      b.NoShadowSplit = m & 1;
      b.NoRingSplit = m & 2;
      b.NoCornerSplit = m & 4;
      b.NoCull = m & 8;
      b.Opaque = m & 16;
      b.NoJoin = m & 32;
      b.Classes = m & 64;
      b.SplitCorners();
      raster::Image got;
      ev.Render(b, s, got);
      counts.insert(b.Instances.size());
      cores += b.OpaqueCores;
      culled += b.Culled;
      // The first round, with all seven bits off, is the reference for the other 127.
      if (m == 0) {
        first.Resize(got.W, got.H);
        // Copied, because got goes out of scope at the end of the round.
        std::copy(got.Pix.begin(), got.Pix.end(), first.Pix.begin());
        firstSummary = b.Summary();
        continue;
      }
      // Compares bytes with no tolerance, unlike the test against the software renderer; compare()
      // only words the message when this fails.
      ASSERT_TRUE(std::equal(got.Pix.begin(), got.Pix.end(), first.Pix.begin()))
          << n.name << " with switches " << m << ": " << compare(n.name, first, got, false) << "\n"
          << b.Summary() << "\nbeside " << firstSummary;
    }
    if (std::string(n.name) == "large shapes") {
      // The switches did change the instances of this scene.
      EXPECT_GE(counts.size(), 4u);
      // Summed over all the combinations, as any one of them may have cores or culling turned off.
      EXPECT_GT(cores, 0);
      EXPECT_GT(culled, 0);
    }
  }
}

}  // namespace
}  // namespace ruvo::gpu
