// Pictures compared with headless Chromium: a page body screenshotted at
// scale 1, our scene of the same picture rendered on the CPU, and the count
// of pixels whose channels differ by more than a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/fixture_test.h"
#include "testing/temp_dir.h"

namespace ruvo::ui::peer {

// A file the page refers to by its bare name.
struct pageFile {
  std::string name;
  std::vector<uint8_t> data;
};

// Straight RGBA pixels of a w × h screenshot of the page body (absolutely
// placed, border-box divs on white).
inline std::vector<uint8_t> chromium(const std::string& body, int w, int h, const std::vector<pageFile>& files = {}) {
  testkit::TempDir dir("nadro-chromium-paint");
  std::string page = dir.path().string() + "/page.html", shot = dir.path().string() + "/shot.png";
  std::string profile = dir.path().string() + "/profile";
  EXPECT_TRUE(base::os::MkdirAll(profile, 0700).ok());
  for (const pageFile& f : files) {
    std::ofstream out(dir.path().string() + "/" + f.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data.data()), std::streamsize(f.data.size()));
  }
  {
    std::ofstream out(page);
    out << "<!doctype html><html><head><style>html,body{margin:0;background:#fff}"
           "div,img{position:absolute;box-sizing:border-box}</style></head><body>"
        << body << "</body></html>";
  }
  base::os::Cmd run("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                 "--force-device-scale-factor=1", "--user-data-dir=" + profile,
                                 "--window-size=" + std::to_string(w) + "," + std::to_string(h),
                                 "--screenshot=" + shot, "file://" + page});
  base::os::CmdOutput o = run.Output();
  EXPECT_TRUE(o.ok()) << o.err.Message();
  std::ifstream in(shot, std::ios::binary);
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto img = decodeImage(png);
  if (!img.ok() || (*img)->W < w || (*img)->H < h) {
    ADD_FAILURE() << "no screenshot";
    return {};
  }
  std::vector<uint8_t> px(size_t(w * h * 4));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++) px[size_t((y * w + x) * 4 + c)] = (*img)->Pix[size_t((y * (*img)->W + x) * 4 + c)];
  return px;
}

// Our frame of the view over a white w × h window at scale 1, as RGBA.
inline std::vector<uint8_t> ours(const std::function<void(Context&)>& view, int w, int h) {
  Window win(w, h);
  win.host().scale = 1;
  win.frame([&](Context& c) {
    Box(c).Size(float(w), float(h)).Background({255, 255, 255, 255}).Children([&] { view(c); });
  });
  const scene::Scene& s = win.rt().scene;
  raster::Image img;
  img.Resize(s.Width, s.Height);
  raster::Render(img, s);
  return img.RGBA();
}

// Pixels of two w-wide pictures whose channels differ by more than tol; the
// first three are described in where.
inline int differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int tol, std::string& where) {
  int n = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    bool off = false;
    for (int c = 0; c < 3; c++) off |= std::abs(int(a[i + size_t(c)]) - int(b[i + size_t(c)])) > tol;
    if (off && n++ < 3)
      where += fmt::format(" ({}, {}): ours {} {} {} chromium {} {} {};", (i / 4) % size_t(w), (i / 4) / size_t(w),
                           a[i], a[i + 1], a[i + 2], b[i], b[i + 1], b[i + 2]);
  }
  return n;
}

}  // namespace ruvo::ui::peer
