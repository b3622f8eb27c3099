/*
 * Checks SVG drawing at two levels, by comparing exact pixel values on small targets. The Doc
 * tests go through Parse and Draw and cover intrinsic size, fitting, rotation, compositing,
 * currentColor and drawing from several threads. The Render tests use the premultiply, blend and
 * gradient helpers directly, or drive a renderer by hand in the order resize, layer, node,
 * release. Canvas supplies the pixel memory and its Image view, MustParse the document, and Render
 * joins the two. Expected bytes are premultiplied, so a half-transparent red reads 128, 0, 0, 128.
 */
#include "ruvo/internal/svg/svg.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ruvo/internal/svg/render.h"

namespace ruvo::svg {
namespace {

// Owns a zeroed RGBA buffer together with the Image that draws into it. px must stay declared
// before img, because members are initialised in declaration order and img takes its span from the
// finished px.
struct Canvas {
  int w, h;
  std::vector<uint8_t> px;
  Image img;
  Canvas(int w_, int h_) : w(w_), h(h_), px(size_t(w_ * h_ * 4), 0), img{px, int64_t(w_) * 4, 0, 0, w_, h_} {}
  Canvas(const Canvas&) = delete;  // img points into px
  Canvas(Canvas&&) = default;      // a moved vector keeps its storage
  // Rows are packed without padding, so w pixels of 4 bytes is also the stride given to img. The
  // caller keeps x and y inside the canvas; nothing is checked here.
  const uint8_t* at(int x, int y) const { return px.data() + (y * w + x) * 4; }
  std::vector<uint8_t> pixel(int x, int y) const { return {at(x, y), at(x, y) + 4}; }
};

// Uses EXPECT because gtest's ASSERT macros can only return from a void function, and this one
// returns the Doc.
Doc MustParse(std::string_view s) {
  auto d = Parse(s);
  EXPECT_TRUE(d.ok()) << d.error().Message();
  return std::move(d.value());
}

using Px = std::vector<uint8_t>;
const Color kBlack{0, 0, 0, 255};

// A missing or percentage width comes from the view box: height 10 with a 24 x 12 box gives 10 *
// 24 / 12 = 20. Without a view box the defaults are 300 x 150. A box of zero width is rejected, so
// the view falls back to the raw width and height, -5 and 7, while Size reports the negative width
// as 0.
TEST(Doc, IntrinsicSize) {
  struct Case {
    const char* root;
    double w, h;
    box view;
  } cases[] = {
      {R"X(<svg width="100%" viewBox="0 0 24 24">)X", 24, 24, {0, 0, 24, 24}},
      {R"X(<svg>)X", 300, 150, {0, 0, 300, 150}},
      {R"X(<svg width="48" viewBox="0 0 24 12">)X", 48, 24, {0, 0, 24, 12}},
      {R"X(<svg height="10" viewBox="0 0 24 12">)X", 20, 10, {0, 0, 24, 12}},
      {R"X(<svg width="1in" height="2cm" viewBox="0 0 1 1">)X", 96, 96 * 2 / 2.54, {0, 0, 1, 1}},
      {R"X(<svg width="-5" height="7" viewBox="0 0 0 24">)X", 0, 7, {0, 0, -5, 7}},
      {R"X(<svg width="abc" height="7">)X", 300, 7, {0, 0, 300, 7}},
  };
  for (const auto& c : cases) {
    // The cases hold only the opening tag, so the closing one is added here.
    Doc d = MustParse(std::string(c.root) + "</svg>");
    EXPECT_DOUBLE_EQ(d.Size().first, c.w) << c.root;
    EXPECT_DOUBLE_EQ(d.Size().second, c.h) << c.root;
    EXPECT_EQ(d.View(), c.view) << c.root;
  }
}

// A hidden root still reports its size, but leaves every byte of the target at zero.
TEST(Doc, DisplayNoneRoot) {
  Doc d = MustParse(R"X(<svg width="4" height="4" display="none"><rect width="4" height="4"/></svg>)X");
  EXPECT_EQ(d.Size(), (std::pair<double, double>{4, 4}));
  Canvas c(4, 4);
  d.Draw(c.img, kBlack, false);
  for (auto b : c.px) EXPECT_EQ(b, 0);
}

TEST(Doc, FitAndStretch) {
  Doc d = MustParse(R"X(<svg viewBox="0 0 24 24"><rect width="24" height="24" fill="#00f"/></svg>)X");
  Canvas fit(48, 24), st(48, 24);
  d.Draw(fit.img, kBlack, false);
  d.Draw(st.img, kBlack, true);
  for (int x = 0; x < 48; x++) {
    // Fitting 24 x 24 into 48 x 24 gives scale min(2, 1) = 1. The 24 spare columns are split
    // evenly, so the picture covers columns 12 to 35. Stretching uses scale 2 in x and covers all
    // 48.
    const bool inside = x >= 12 && x < 36;
    EXPECT_EQ(fit.pixel(x, 5), inside ? (Px{0, 0, 255, 255}) : (Px{0, 0, 0, 0})) << x;
    EXPECT_EQ(st.pixel(x, 5), (Px{0, 0, 255, 255})) << x;
  }
  // Rotation by 0 degrees in a box the size of the target equals Draw.
  Doc p = MustParse(R"X(<svg viewBox="0 0 10 10"><path d="M1 1 L9 3 L4 9 Z" fill="#c40" opacity="0.7"/></svg>)X");
  // The target is wider than the square view box, so this also compares the centring offset. Whole
  // buffers are compared, which includes the partly covered edge pixels.
  Canvas a(30, 20), b(30, 20);
  p.Draw(a.img, kBlack, false);
  p.DrawRotated(b.img, kBlack, 30, 20, 0);
  EXPECT_EQ(a.px, b.px);
  // 90 degrees turns clockwise on screen: a mark at the top-left moves to the
  // top-right.
  Doc m = MustParse(R"X(<svg viewBox="0 0 10 10"><rect width="5" height="5" fill="#fff"/></svg>)X");
  // The mark fills x 0 to 5 and y 0 to 5; after the turn it fills x 5 to 10 with the same y. Pixel
  // (8, 1) is therefore inside and (1, 1) has been vacated.
  Canvas r(10, 10);
  m.DrawRotated(r.img, kBlack, 10, 10, 90);
  EXPECT_EQ(r.pixel(8, 1)[3], 255);
  EXPECT_EQ(r.pixel(1, 1)[3], 0);
}

TEST(Doc, CompositingOntoTheTarget) {
  Doc d = MustParse(R"X(<svg viewBox="0 0 2 1"><rect width="1" height="1" fill="red" fill-opacity="0.5"/>
                        <rect x="1" width="1" height="1" fill="#0f0"/></svg>)X");
  Canvas c(2, 1);
  d.Draw(c.img, kBlack, false);
  // Half coverage is 127.5, which rounds to 128. The second draw adds what shows through: 128 +
  // 128 * 127 / 255 is about 192.
  EXPECT_EQ(c.pixel(0, 0), (Px{128, 0, 0, 128}));
  EXPECT_EQ(c.pixel(1, 0), (Px{0, 255, 0, 255}));
  d.Draw(c.img, kBlack, false);  // the second picture blends over the first
  EXPECT_EQ(c.pixel(0, 0), (Px{192, 0, 0, 192}));
  // A target that is a sub-rectangle of a larger buffer.
  std::vector<uint8_t> big(4 * 4 * 4, 0);
  // The span starts at row 1, pixel 1 of a 4 x 4 buffer, byte 4 * 4 + 4 = 20, and keeps the full
  // row of 16 bytes as stride. MinX and MinY are 1, so an index that forgot to subtract them would
  // land elsewhere.
  Image sub{std::span<uint8_t>(big).subspan(4 * 4 + 4), 16, 1, 1, 3, 2};
  d.Draw(sub, kBlack, false);
  EXPECT_EQ(big[4 * 4 + 4 + 4 + 1], 255);  // second pixel of the sub-image is green
  EXPECT_EQ(big[0], 0);
}

TEST(Doc, RejectsTargetsThatDoNotHoldTheirRectangle) {
  Doc d = MustParse(R"X(<svg viewBox="0 0 4 4"><rect width="4" height="4"/></svg>)X");
  // A 4 x 4 target needs 4 rows of 16 bytes, 64 in all. The cases are one byte too few, a stride
  // shorter than a row, a negative stride and a zero stride.
  struct Case {
    size_t len;
    int64_t stride;
  } cases[] = {{63, 16}, {64, 12}, {64, -16}, {16, 0}};
  for (auto c : cases) {
    // The buffer has 64 bytes even when the span is shorter, so a write just past the span still
    // changes a 7 that the loop below checks.
    std::vector<uint8_t> buf(64, 7);
    Image img{std::span<uint8_t>(buf.data(), c.len), c.stride, 0, 0, 4, 4};
    d.Draw(img, kBlack, false);
    for (auto b : buf) ASSERT_EQ(b, 7) << c.len << " " << c.stride;
  }
}

TEST(Doc, CurrentColor) {
  Doc open = MustParse(R"X(<svg viewBox="0 0 1 1"><rect width="1" height="1" fill="currentColor"/></svg>)X");
  Doc fixed =
      MustParse(R"X(<svg viewBox="0 0 1 1" color="red"><rect width="1" height="1" fill="currentColor"/></svg>)X");
  // A color attribute on the root binds currentColor inside the document, so the colour passed to
  // Draw no longer matters and the result stays red.
  EXPECT_TRUE(open.UsesCurrentColor());
  EXPECT_FALSE(fixed.UsesCurrentColor());
  Canvas a(1, 1), b(1, 1);
  open.Draw(a.img, Color{0, 0, 255, 255}, false);
  fixed.Draw(b.img, Color{0, 0, 255, 255}, false);
  EXPECT_EQ(a.pixel(0, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(b.pixel(0, 0), (Px{255, 0, 0, 255}));
  Canvas h(1, 1);
  // The drawing colour has straight alpha, while the target is premultiplied: white at alpha 128
  // is stored as 128 in all four bytes.
  open.Draw(h.img, Color{255, 255, 255, 128}, false);
  EXPECT_EQ(h.pixel(0, 0), (Px{128, 128, 128, 128}));
}

TEST(Doc, ConcurrentDraws) {
  Doc d = MustParse(R"X(<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" fill="currentColor" opacity="0.5"
                        stroke="#333"/></svg>)X");
  Canvas ref(48, 48);
  d.Draw(ref.img, kBlack, false);
  std::vector<std::thread> ts;
  std::vector<Canvas> outs;
  // All canvases exist before the first thread starts, because growing the vector would move
  // elements that a running thread is using. Each thread then writes to its own canvas, and only
  // the Doc is shared.
  for (int i = 0; i < 4; i++) outs.emplace_back(48, 48);
  for (int i = 0; i < 4; i++)
    ts.emplace_back([&, i] {
      for (int k = 0; k < 20; k++) {
        // Draw blends over what is there, so without clearing, the half-transparent circle would
        // grow denser with each pass and differ from ref.
        std::fill(outs[size_t(i)].px.begin(), outs[size_t(i)].px.end(), 0);
        d.Draw(outs[size_t(i)].img, kBlack, false);
      }
    });
  for (auto& t : ts) t.join();
  for (const auto& o : outs) EXPECT_EQ(o.px, ref.px);
}

// ---- the layer renderer ----

TEST(Render, PremulOverAndDiv255) {
  px4 s = premul(1, 0, 0, 1, 0.5);
  EXPECT_EQ(s.r, 128u);
  EXPECT_EQ(s.a, 128u);
  uint8_t white[4] = {255, 255, 255, 255};
  // Source-over keeps 255 - 128 = 127 of the white below: red becomes 128 + 127 = 255, green and
  // blue 127, and alpha 255.
  over(white, s.r, s.g, s.b, s.a);
  EXPECT_EQ((Px{white, white + 4}), (Px{255, 127, 127, 255}));
  // Covers every product of two bytes. As 255 is odd, no quotient falls exactly on a half, so the
  // rounding has a single right answer.
  for (uint32_t x = 0; x <= 255 * 255; x++) ASSERT_EQ(div255(x), uint32_t(std::lround(x / 255.0))) << x;
}

TEST(Render, GradientParameters) {
  gradient g;
  g.x1 = 0, g.x2 = 1;
  struct Case {
    // Spread 0 clamps, 1 reflects and 2 repeats. At x = 1.5 reflecting and repeating both give
    // 0.5, so -0.25 is needed to tell them apart: 0.25 against 0.75.
    uint8_t spread;
    double x, t;
  } cases[] = {{0, 1.5, 1}, {1, 1.5, 0.5}, {2, 1.5, 0.5}, {0, -0.25, 0}, {1, -0.25, 0.25}, {2, -0.25, 0.75}};
  for (auto c : cases) {
    g.spread = c.spread;
    double t;
    ASSERT_TRUE(gradientAt(g, c.x, 0, t));
    EXPECT_DOUBLE_EQ(t, c.t) << int(c.spread) << " " << c.x;
  }
  // When start and end coincide there is no direction to project on, and the parameter is 1, the
  // end of the gradient. A radial gradient of radius 0 does the same.
  gradient same;
  same.x1 = same.x2 = 0.5;
  double t;
  ASSERT_TRUE(gradientAt(same, 3, 3, t));
  EXPECT_EQ(t, 1);
  gradient r0;
  r0.radial = true;
  r0.r = 0;
  ASSERT_TRUE(gradientAt(r0, 3, 3, t));
  EXPECT_EQ(t, 1);
  // A focal circle larger than the outer one leaves points with no circle.
  gradient cone;
  cone.radial = true;
  // Circles run from the point (5, 0) to the unit circle at the origin, with centre 5 - 5t and
  // radius t. Reaching (5, 4) would need 25t² + 16 = t², which has no real solution.
  cone.cx = 0, cone.cy = 0, cone.r = 1, cone.fx = 5, cone.fy = 0, cone.fr = 0;
  EXPECT_FALSE(gradientAt(cone, 5, 4, t));
}

// Returning the canvas by value works although copying is deleted: if it is moved, px keeps its
// storage and img stays valid.
Canvas Render(std::string_view doc, int w, int h) {
  Canvas c(w, h);
  MustParse(doc).Draw(c.img, kBlack, false);
  return c;
}

TEST(Render, GroupOpacityAndLayers) {
  // Two overlapping opaque squares under group opacity 0.5: one alpha.
  Canvas g = Render(R"X(<svg viewBox="0 0 3 1"><g opacity="0.5"><rect width="2" height="1" fill="red"/>
                        <rect x="1" width="2" height="1" fill="red"/></g></svg>)X", 3, 1);
  // Blending each square separately at 0.5 would make the overlap 192, as in the compositing test
  // above.
  EXPECT_EQ(g.pixel(0, 0), g.pixel(1, 0));
  EXPECT_EQ(g.pixel(1, 0)[3], 128);
  // Fill and stroke under opacity: the stroke hides the fill under its inner
  // half; with only a fill, no layer is needed and the result is the same.
  Canvas fs = Render(R"X(<svg viewBox="0 0 10 10"><rect x="2" y="2" width="6" height="6" fill="#f00" stroke="#00f"
                         stroke-width="2" opacity="0.5"/></svg>)X", 10, 10);
  // The stroke is centred on the edge x = 2 and covers 1 to 3, so pixel 2 lies where stroke and
  // fill overlap. Blending them one by one would leave some red there.
  EXPECT_EQ(fs.pixel(2, 5), (Px{0, 0, 128, 128}));
  EXPECT_EQ(fs.pixel(5, 5), (Px{128, 0, 0, 128}));
  // Non-uniform scale: a stroke of width 2 is 6 px wide on vertical edges.
  Canvas sc = Render(R"X(<svg width="60" height="20" viewBox="0 0 60 20" preserveAspectRatio="none">
                         <rect x="4" y="6" width="10" height="8" fill="none" stroke="#000" stroke-width="2"
                         transform="scale(3 1)"/></svg>)X", 60, 20);
  int vertical = 0, horizontal = 0;
  for (int x = 0; x < 60; x++) vertical += sc.pixel(x, 10)[3] == 255;
  for (int y = 0; y < 20; y++) horizontal += sc.pixel(20, y)[3] == 255;
  // The vertical edges land at x = 12 and x = 42, each with a band of 2 * 3 = 6 pixels. Column 20
  // crosses the two horizontal bands, which keep their 2 pixels.
  EXPECT_EQ(vertical, 12);
  EXPECT_EQ(horizontal, 4);
}

TEST(Render, ZeroBoxesAndHugeCoordinates) {
  struct Case {
    const char* name;
    const char* doc;
  } cases[] = {
      {"bbox gradient on a horizontal line",
       R"X(<svg viewBox="0 0 10 10"><linearGradient id="g"><stop stop-color="red"/></linearGradient>
          <line x1="0" y1="5" x2="10" y2="5" stroke="url(#g)" stroke-width="4"/></svg>)X"},
      {"bbox clip on a horizontal line",
       R"X(<svg viewBox="0 0 10 10"><clipPath id="c" clipPathUnits="objectBoundingBox"><rect width="1" height="1"/>
          </clipPath><line x1="0" y1="5" x2="10" y2="5" stroke="red" stroke-width="4" clip-path="url(#c)"/></svg>)X"},
      {"coordinates beyond 2^24",
       R"X(<svg viewBox="0 0 10 10"><path d="M0 0 L 20000000 0 L 0 10 Z" fill="red"/></svg>)X"},
      {"a clip path with only a group clips everything",
       R"X(<svg viewBox="0 0 10 10"><clipPath id="c"><g><rect width="10" height="10"/></g></clipPath>
          <rect width="10" height="10" clip-path="url(#c)"/></svg>)X"},
      {"a paint with colour alpha 0",
       R"X(<svg viewBox="0 0 10 10"><rect width="10" height="10" fill="transparent"/></svg>)X"},
  };
  for (const auto& c : cases) {
    Canvas out = Render(c.doc, 10, 10);
    for (auto b : out.px) ASSERT_EQ(b, 0) << c.name;
  }
  // The paint with alpha 0 leaves the layer's dirty rectangle untouched.
  renderer r;
  r.resize(4, 4);
  auto l = r.layer();
  Doc d = MustParse(R"X(<svg viewBox="0 0 4 4"><rect width="4" height="4" fill="transparent"/></svg>)X");
  r.node(*d.Root(), *l, 1, matrix{});
  EXPECT_TRUE(l->dirty.empty());
  // A released layer goes to a free list and the next layer() call takes it from there. Resizing
  // to another size empties the list, since the old buffers no longer fit.
  r.release(std::move(l));
  EXPECT_EQ(r.freeLayers(), 1u);
  auto again = r.layer();
  EXPECT_EQ(r.freeLayers(), 0u);
  r.release(std::move(again));
  r.resize(5, 5);
  EXPECT_EQ(r.freeLayers(), 0u);
}

TEST(Render, LayerBound) {
  // 100 nested groups of opacity 0.9 each need a layer: the renderer holds
  // at most kMaxLayers at once and leaves deeper content undrawn.
  std::string doc = "<svg viewBox='0 0 4 4'><rect width='4' height='2'/>";
  for (int i = 0; i < 100; i++) doc += "<g opacity='0.9'><rect y='2' width='4' height='2'/>";
  for (int i = 0; i < 100; i++) doc += "</g>";
  Doc d = MustParse(doc + "</svg>");
  renderer r;
  r.resize(4, 4);
  auto l = r.layer();
  r.node(*d.Root(), *l, 1, matrix{});
  // The extra one allows for the base layer, which the test takes itself before calling node.
  EXPECT_LE(r.peakLayers(), kMaxLayers + 1);
  EXPECT_EQ(l->pix[3], 255);               // the top rect is drawn
  EXPECT_GT(l->pix[(2 * 4) * 4 + 3], 0);   // and the nested ones within the bound
  r.release(std::move(l));
}

TEST(Render, MasksAndClips) {
  struct Case {
    const char* maskFill;
    uint8_t alpha;
  } cases[] = {{"white", 255}, {"black", 0}, {"#808080", 128}};
  // The mask is read by luminance, and a grey of 128 gives alpha 128. Red equals alpha in the
  // result because the pixel is premultiplied.
  for (auto c : cases) {
    std::string doc = std::string(R"X(<svg viewBox="0 0 4 4"><mask id="m" maskUnits="userSpaceOnUse" x="0" y="0"
        width="4" height="4"><rect width="4" height="4" fill=")X") + c.maskFill +
                      R"X("/></mask><rect width="4" height="4" fill="#f00" mask="url(#m)"/></svg>)X";
    Canvas out = Render(doc, 4, 4);
    EXPECT_EQ(out.pixel(1, 1)[3], c.alpha) << c.maskFill;
    EXPECT_EQ(out.pixel(1, 1)[0], c.alpha) << c.maskFill;
  }
  // A clip path clipped by another intersects them; two children unite.
  Canvas k = Render(R"X(<svg viewBox="0 0 8 8">
      <clipPath id="inner"><rect x="0" y="0" width="8" height="4"/></clipPath>
      <clipPath id="outer" clip-path="url(#inner)"><rect width="2" height="8"/><rect x="6" width="2" height="8"/></clipPath>
      <rect width="8" height="8" fill="#fff" clip-path="url(#outer)"/></svg>)X", 8, 8);
  // The inner clip keeps rows 0 to 3 and the outer one columns 0, 1, 6 and 7. Pixel (4, 1) fails
  // the outer clip, and (1, 6) fails the inner one.
  EXPECT_EQ(k.pixel(1, 1)[3], 255);
  EXPECT_EQ(k.pixel(7, 1)[3], 255);
  EXPECT_EQ(k.pixel(4, 1)[3], 0);
  EXPECT_EQ(k.pixel(1, 6)[3], 0);
}

}  // namespace
}  // namespace ruvo::svg
