// Box decoration and image placement against headless Chromium: linear
// gradients (0° pointing up, the gradient line's length at 45°, Oklab
// interpolation), conic and farthest-corner radial gradients, outer and
// inset box shadows with spread, and object-fit with object-position over
// a flat-colour quadrant image, compared pixel by pixel.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/ui/chromium_test.h"
#include "ruvo/ui/testimages_test.h"

namespace ruvo::ui {
namespace {

constexpr int kW = 120, kH = 80;

const Color kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kYellow{255, 255, 0, 255};

StopList stops(std::vector<GradientStop> v) { return std::make_shared<const std::vector<GradientStop>>(std::move(v)); }

// A 20 × 20 PNG of four flat 10 × 10 quadrants: red, green / blue, black.
std::vector<uint8_t> quadrants() {
  std::vector<testimages::bytes> rows;
  for (int y = 0; y < 20; y++) {
    testimages::bytes r;
    for (int x = 0; x < 20; x++) {
      bool right = x >= 10, low = y >= 10;
      uint8_t px[3] = {0, 0, 0};
      if (!low && !right) px[0] = 255;
      if (!low && right) px[1] = 255;
      if (low && !right) px[2] = 255;
      r.insert(r.end(), px, px + 3);
    }
    rows.push_back(std::move(r));
  }
  return testimages::makePNG(20, 20, 8, PNG_COLOR_TYPE_RGB, rows);
}

TEST(DecorationPeer, MatchesChromium) {
  struct Case {
    std::string name;
    std::string html;
    std::function<void(Context&)> view;
    int tol, budget;
  };
  const std::vector<uint8_t> png = quadrants();
  auto decoded = DecodeBitmap(png);
  ASSERT_TRUE(decoded.ok());
  std::shared_ptr<Bitmap> quad = *decoded;
  quad->pixelated = true;  // as image-rendering: pixelated
  auto box = [](Context& c) { return Box(c).Absolute().Left(10).Top(10).Size(90, 60); };
  const char* at = "left:10px;top:10px;width:90px;height:60px;";
  auto div = [&](const std::string& style) { return "<div style='" + std::string(at) + style + "'></div>"; };
  auto img = [&](const std::string& style) {
    return "<img src='quad.png' style='" + std::string(at) + "image-rendering:pixelated;" + style + "'>";
  };
  LinearGradient oklab;
  oklab.From = kRed, oklab.To = kBlue, oklab.Angle = 90, oklab.Oklab = true;
  ConicGradient conic;
  conic.Stops = stops({{kRed, 0}, {kYellow, 0.5f}, {kBlue, 1}});
  conic.Center = {0.25f, 0.5f};
  conic.Angle = 30;
  RadialGradient radial;
  radial.Stops = stops({{kRed, 0}, {kBlue, 1}});
  radial.Center = {0.3f, 0.4f};
  std::vector<Case> cases = {
      {"linear 0° runs up", div("background:linear-gradient(0deg,#ff0000,#0000ff)"),
       [&](Context& c) { box(c).Gradient(kRed, kBlue, 0); }, 3, 0},
      {"linear 45° spans |W sin| + |H cos|", div("background:linear-gradient(45deg,#ff0000,#0000ff)"),
       [&](Context& c) { box(c).Gradient(kRed, kBlue, 45); }, 3, 0},
      {"linear in Oklab", div("background:linear-gradient(in oklab 90deg,#ff0000,#0000ff)"),
       [&](Context& c) { box(c).LinearGradient(oklab); }, 4, 0},
      {"conic from 30° off centre",
       div("background:conic-gradient(from 30deg at 25% 50%,#ff0000,#ffff00 50%,#0000ff)"),
       [&](Context& c) { box(c).ConicGradient(conic); }, 4, 40},
      {"radial to the farthest corner",
       div("background:radial-gradient(circle farthest-corner at 30% 40%,#ff0000,#0000ff)"),
       [&](Context& c) { box(c).RadialGradient(radial); }, 3, 0},
      {"outer shadow with spread", div("background:#0000ff;box-shadow:5px 6px 8px 3px rgba(0,0,0,.6)"),
       [&](Context& c) { box(c).Background(kBlue).Shadow(5, 6, 8, 3, RGBA(0, 0, 0, 0.6f)); }, 6, 30},
      // Chromium blurs a shadow ring that ends a little outside the box, so
      // near the box's edges its shadow is up to 0.035 lighter than the
      // Gaussian of an unbounded outside (ours: 50 where the Gaussian gives
      // 51.6 and Chromium 57).
      {"inset shadow with spread", div("background:#ffff00;box-shadow:inset 4px 3px 6px 5px #0000ff"),
       [&](Context& c) { box(c).Background(kYellow).InsetShadow(4, 3, 6, 5, kBlue); }, 10, 30},
      {"natural size at the bottom left", img("object-fit:none;object-position:0 100%"),
       [&](Context& c) { Image(c, quad).Absolute().Left(10).Top(10).Size(90, 60).Fit(FitNatural).ObjectPosition(0, 1); }, 3,
       0},
      {"contain at the right", img("object-fit:contain;object-position:100% 50%"),
       [&](Context& c) { Image(c, quad).Absolute().Left(10).Top(10).Size(90, 60).Fit(FitContain).ObjectPosition(1, 0.5f); },
       3, 0},
      {"cover from the top", img("object-fit:cover;object-position:50% 0"),
       [&](Context& c) { Image(c, quad).Absolute().Left(10).Top(10).Size(90, 60).Fit(FitCover).ObjectPosition(0.5f, 0); },
       3, 0},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> want = peer::chromium(k.html, kW, kH, {{"quad.png", png}});
    std::vector<uint8_t> got = peer::ours(k.view, kW, kH);
    ASSERT_EQ(want.size(), got.size()) << k.name;
    std::string where;
    int n = peer::differing(got, want, kW, k.tol, where);
    EXPECT_LE(n, k.budget) << k.name << ":" << where;
  }
}

}  // namespace
}  // namespace ruvo::ui
