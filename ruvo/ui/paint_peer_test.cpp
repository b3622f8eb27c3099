// Group opacity, element blur and mask-layer stacks against headless
// Chromium: the same picture as a page (CSS opacity, filter: blur(),
// mask-image with mask-composite and mask-origin) screenshotted, and our
// scene rendered on the CPU, compared pixel by pixel.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ruvo/ui/chromium_test.h"

namespace ruvo::ui {
namespace {

constexpr int kW = 120, kH = 80;

TEST(PaintPeer, MatchesChromium) {
  // tol goes to peer::differing as its threshold, and the count that comes back may be at most
  // budget, so a budget of 0 accepts no differing pixel at all.
  struct Case {
    std::string name;
    std::string html;
    std::function<void(Context&)> view;
    int tol, budget;
  };
  LinearGradient fade;
  fade.Angle = 90;
  fade.From = {0, 0, 0, 255};
  fade.To = {0, 0, 0, 0};
  LinearGradient down;
  down.Angle = 180;
  down.From = {0, 0, 0, 255};
  down.To = {0, 0, 0, 0};
  std::vector<Case> cases = {
      {"overlapping children under group opacity",
       "<div style='left:10px;top:10px;width:80px;height:50px;background:#0000ff;opacity:.5'>"
       "<div style='left:10px;top:10px;width:40px;height:20px;background:#ff0000'></div>"
       "<div style='left:30px;top:20px;width:40px;height:20px;background:#00ff00'></div></div>",
       [](Context& c) {
         // Red covers x 10 to 50 and green x 30 to 70 within the parent, so they overlap over 20
         // by 10 pixels. Faded as one group, green hides red there; faded one by one, red would
         // show through.
         Box(c).Absolute().Left(10).Top(10).Size(80, 50).Background({0, 0, 255, 255}).Opacity(0.5f).Children([&] {
           Box(c).Absolute().Left(10).Top(10).Size(40, 20).Background({255, 0, 0, 255});
           Box(c).Absolute().Left(30).Top(20).Size(40, 20).Background({0, 255, 0, 255});
         });
       },
       3, 0},
      {"element blur",
       "<div style='left:30px;top:20px;width:50px;height:30px;background:#ff0000;filter:blur(3px)'></div>",
       [](Context& c) { Box(c).Absolute().Left(30).Top(20).Size(50, 30).Background({255, 0, 0, 255}).Blur(3); }, 12,
       40},
      {"mask layers: intersect, content box",
       "<div style='left:10px;top:10px;width:90px;height:60px;padding:10px;background:#0000ff;"
       "mask-image:linear-gradient(90deg,#000,transparent),linear-gradient(180deg,#000,transparent);"
       "mask-composite:intersect;mask-origin:content-box,border-box;mask-repeat:no-repeat'></div>",
       [&](Context& c) {
         // CSS ignores the operator of the last mask layer, so CompositeAdd here still matches the
         // page's single intersect. The lambda holds fade and down by reference, which works
         // because both outlive the loop below.
         Box(c).Absolute().Left(10).Top(10).Size(90, 60).Padding({10}).Background({0, 0, 255, 255}).Masks(
             {Mask{fade, CompositeIntersect, ContentBox}, Mask{down, CompositeAdd, BorderBox}});
       },
       6, 40},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> want = peer::chromium(k.html, kW, kH), got = peer::ours(k.view, kW, kH);
    // Sizes must agree before the pixels are compared; a mismatch ends the whole test, so later
    // cases do not run.
    ASSERT_EQ(want.size(), got.size()) << k.name;
    std::string where;
    int n = peer::differing(got, want, kW, k.tol, where);
    EXPECT_LE(n, k.budget) << k.name << ":" << where;
  }
}

}  // namespace
}  // namespace ruvo::ui
