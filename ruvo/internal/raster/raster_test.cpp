/*
 * Checks through its public members how an Image sizes, keeps and views its bytes.
 */
#include "ruvo/internal/raster/raster.h"

#include <gtest/gtest.h>

namespace ruvo::raster {
namespace {

TEST(Image, RGBASwapsRedAndBlue) {
  Image img;
  img.Resize(2, 1);
  const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::copy(px, px + 8, img.Pix.begin());
  EXPECT_EQ(img.RGBA(), (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(Image, ResizeKeepsOrGrowsItsBuffer) {
  Image img;
  img.Resize(4, 4);
  EXPECT_EQ(img.Stride, 16);
  img.Pix[0] = 9;
  const uint8_t* before = img.Pix.data();
  // 2 by 3 pixels need 24 of the 64 bytes already owned, so the buffer stays.
  img.Resize(2, 3);
  EXPECT_EQ(img.Stride, 8);
  EXPECT_EQ(img.Pix.size(), 24u);
  EXPECT_EQ(img.Pix.data(), before);
  EXPECT_EQ(img.Pix[0], 9);
  img.Resize(40, 40);
  EXPECT_EQ(img.Pix.size(), 6400u);
  EXPECT_EQ(img.Pix[0], 0);  // a new zeroed buffer
  // A negative width is taken as 0, which leaves no pixels.
  img.Resize(-1, 5);
  EXPECT_EQ(img.W, 0);
  EXPECT_TRUE(img.Pix.empty());
}

TEST(Image, RGBAOfAViewStopsAtItsBuffer) {
  std::vector<uint8_t> mem(12, 1);
  Image img;
  img.View(2, 2, 8, mem);  // the second row is cut short
  auto out = img.RGBA();
  EXPECT_EQ(out.size(), 16u);
  EXPECT_EQ(out[0], 1);
  // mem[8] is 1, so the 0 shows that the short row's first pixel is not copied although its bytes
  // exist.
  EXPECT_EQ(out[8], 0);
}

}  // namespace
}  // namespace ruvo::raster
