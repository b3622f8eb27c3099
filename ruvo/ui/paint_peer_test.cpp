// Group opacity, element blur and mask-layer stacks against headless
// Chromium: the same picture as a page (CSS opacity, filter: blur(),
// mask-image with mask-composite and mask-origin) screenshotted, and our
// scene rendered on the CPU, compared pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/fixture_test.h"
#include "testing/temp_dir.h"

namespace ruvo::ui {
namespace {

constexpr int kW = 120, kH = 80;

// Straight RGBA pixels of a kW × kH screenshot of the page body.
std::vector<uint8_t> chromium(const std::string& body) {
  testkit::TempDir dir("nadro-chromium-paint");
  std::string page = dir.path().string() + "/page.html", shot = dir.path().string() + "/shot.png";
  std::string profile = dir.path().string() + "/profile";
  EXPECT_TRUE(base::os::MkdirAll(profile, 0700).ok());
  {
    std::ofstream out(page);
    out << "<!doctype html><html><head><style>html,body{margin:0;background:#fff}"
           "div{position:absolute;box-sizing:border-box}</style></head><body>"
        << body << "</body></html>";
  }
  base::os::Cmd run("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                 "--force-device-scale-factor=1", "--user-data-dir=" + profile,
                                 "--window-size=" + std::to_string(kW) + "," + std::to_string(kH),
                                 "--screenshot=" + shot, "file://" + page});
  base::os::CmdOutput o = run.Output();
  EXPECT_TRUE(o.ok()) << o.err.Message();
  std::ifstream in(shot, std::ios::binary);
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto img = decodeImage(png);
  if (!img.ok() || (*img)->W < kW || (*img)->H < kH) {
    ADD_FAILURE() << "no screenshot";
    return {};
  }
  std::vector<uint8_t> px(size_t(kW * kH * 4));
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++)
      for (int c = 0; c < 4; c++) px[size_t((y * kW + x) * 4 + c)] = (*img)->Pix[size_t((y * (*img)->W + x) * 4 + c)];
  return px;
}

// Our frame of the view over a white window, as RGBA.
std::vector<uint8_t> ours(const std::function<void(Context&)>& view) {
  Window w(kW, kH);
  w.host().scale = 1;
  w.frame([&](Context& c) { Box(c).Size(kW, kH).Background({255, 255, 255, 255}).Children([&] { view(c); }); });
  const scene::Scene& s = w.rt().scene;
  raster::Image img;
  img.Resize(s.Width, s.Height);
  raster::Render(img, s);
  return img.RGBA();
}

// Pixels whose channels differ by more than tol.
int differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tol, std::string& where) {
  int n = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    bool off = false;
    for (int c = 0; c < 3; c++) off |= std::abs(int(a[i + size_t(c)]) - int(b[i + size_t(c)])) > tol;
    if (off && n++ < 3)
      where += fmt::format(" ({}, {}): ours {} {} {} chromium {} {} {};", (i / 4) % kW, (i / 4) / kW, a[i], a[i + 1],
                           a[i + 2], b[i], b[i + 1], b[i + 2]);
  }
  return n;
}

TEST(PaintPeer, MatchesChromium) {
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
         Box(c).Absolute().Left(10).Top(10).Size(90, 60).Padding({10}).Background({0, 0, 255, 255}).Masks(
             {Mask{fade, CompositeIntersect, ContentBox}, Mask{down, CompositeAdd, BorderBox}});
       },
       6, 40},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> want = chromium(k.html), got = ours(k.view);
    ASSERT_EQ(want.size(), got.size()) << k.name;
    std::string where;
    int n = differing(got, want, k.tol, where);
    EXPECT_LE(n, k.budget) << k.name << ":" << where;
  }
}

}  // namespace
}  // namespace ruvo::ui
