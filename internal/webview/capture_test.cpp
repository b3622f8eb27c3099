/*
 * Checks cropToScale from PNG to PNG: synthetic captures are built pixel by pixel, cropped, and
 * decoded again for comparison. One case takes the copying path, one the filter with transparent
 * surroundings, and one a request larger than the capture together with refused input.
 */
#include "internal/webview/capture.h"

#include <gtest/gtest.h>
#include <png.h>

#include "ruvo/ui/testimages_test.h"

namespace nadro::webview {
namespace {

using bytes = std::vector<uint8_t>;

// An RGBA PNG whose pixel (x, y) is f(x, y).
template <class F>
bytes makeRGBA(int w, int h, F f) {
  std::vector<bytes> rows(size_t(h), bytes(size_t(w) * 4));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      auto px = f(x, y);
      std::copy(px.begin(), px.end(), rows[size_t(y)].begin() + x * 4);
    }
  return ruvo::ui::testimages::makePNG(uint32_t(w), uint32_t(h), 8, PNG_COLOR_TYPE_RGBA, rows);
}

struct Decoded {
  int w = 0, h = 0;
  bytes px;
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
};
// Reads back as straight RGBA, the form in which makeRGBA writes, so pixels can be compared byte
// for byte.
Decoded decode(const bytes& png) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&pi, png.data(), png.size()));
  pi.format = PNG_FORMAT_RGBA;
  Decoded d{int(pi.width), int(pi.height), bytes(PNG_IMAGE_SIZE(pi))};
  EXPECT_TRUE(png_image_finish_read(&pi, nullptr, d.px.data(), 0, nullptr));
  return d;
}

TEST(Capture, CopiesAtTheCapturedDensity) {
  // A capture at 2 pixels per point of a 480-point window.
  auto pattern = [](int x, int y) { return std::array<uint8_t, 4>{uint8_t(x), uint8_t(y), uint8_t(x ^ y), 200}; };
  // Density 960 / 480 equals the scale of 2, so the 21 × 10 pixels must come through unchanged,
  // including colours under the partial alpha of 200.
  auto got = cropToScale(makeRGBA(960, 480, pattern), 480, 10.5, 5, 2);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  Decoded d = decode(*got);
  ASSERT_EQ(d.w, 21);
  ASSERT_EQ(d.h, 10);
  for (int y = 0; y < d.h; y++)
    for (int x = 0; x < d.w; x++) {
      auto want = pattern(x, y);
      ASSERT_EQ(bytes(d.at(x, y), d.at(x, y) + 4), bytes(want.begin(), want.end())) << x << "," << y;
    }
}

TEST(Capture, ResamplesWithoutBleedingTransparency) {
  // Density 1, asked at 2: red ink on alpha 0 stays red wherever it shows.
  auto ink = [](int x, int y) {
    return x >= 4 && x < 8 && y >= 2 && y < 6 ? std::array<uint8_t, 4>{255, 0, 0, 255}
                                              : std::array<uint8_t, 4>{0, 0, 0, 0};
  };
  // The ink at x 4 to 7 and y 2 to 5 lands on x 8 to 15 and y 4 to 11 of the doubled picture.
  // Pixel (12, 8) is far enough inside that all its samples are ink.
  auto got = cropToScale(makeRGBA(480, 240, ink), 480, 12, 8, 2);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  Decoded d = decode(*got);
  ASSERT_EQ(d.w, 24);
  ASSERT_EQ(d.h, 16);
  EXPECT_EQ(d.at(12, 8)[3], 255);  // inside the ink
  EXPECT_EQ(d.at(0, 0)[3], 0);     // far outside
  int partial = 0;
  for (int y = 0; y < d.h; y++)
    for (int x = 0; x < d.w; x++) {
      const uint8_t* p = d.at(x, y);
      if (p[3] == 0) continue;
      // Filtering without premultiplying would mix in the black of the transparent pixels and
      // darken red at the edges. The small margins allow for rounding.
      EXPECT_GE(p[0], 250) << x << "," << y;
      EXPECT_LE(p[1], 2) << x << "," << y;
      if (p[3] < 255) ++partial;
    }
  EXPECT_GT(partial, 0);  // the edges were filtered, not copied
}

TEST(Capture, ClipsToTheCaptureAndRefusesBadInput) {
  auto grey = [](int, int) { return std::array<uint8_t, 4>{128, 128, 128, 255}; };
  // The crop stops at 480 × 240 pixels and is stretched to 600 × 300; flat grey must survive that
  // up to the last corner.
  auto got = cropToScale(makeRGBA(480, 240, grey), 480, 600, 300, 1);  // larger than the window
  ASSERT_TRUE(got.ok()) << got.error().Message();
  Decoded d = decode(*got);
  EXPECT_EQ(d.w, 600);
  EXPECT_EQ(d.h, 300);
  EXPECT_EQ(d.at(599, 299)[0], 128);
  EXPECT_FALSE(cropToScale(bytes{1, 2, 3}, 480, 10, 10, 2).ok());
  // A window width of zero gives no density.
  EXPECT_FALSE(cropToScale(makeRGBA(4, 4, grey), 0, 10, 10, 2).ok());
}

}  // namespace
}  // namespace nadro::webview
