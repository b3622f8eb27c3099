#include "ruvo/ui/bitmap.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ruvo/ui/testimages_test.h"
#include "ruvo/ui/ui.h"

namespace ruvo::ui {
namespace {

using namespace testimages;

bytes pixelsOf(const std::shared_ptr<Bitmap>& b) { return b->img->Pixels(); }

TEST(DecodeBitmap, PNGKindsDecodePremultiplied) {
  struct Case {
    std::string name;
    bytes data;
    int w, h;
    bytes want;
  };
  std::vector<Case> cases = {
      {"8-bit RGBA",
       makePNG(2, 1, 8, PNG_COLOR_TYPE_RGBA, {{255, 0, 0, 128, 10, 20, 30, 255}}),
       2,
       1,
       {128, 0, 0, 128, 10, 20, 30, 255}},
      {"16-bit RGBA keeps the high byte",
       makePNG(1, 1, 16, PNG_COLOR_TYPE_RGBA, {{0x12, 0x34, 0xff, 0xff, 0x00, 0x80, 0x80, 0x00}}),
       1,
       1,
       {9, 128, 0, 128}},
      {"palette with transparency",
       makePNG(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{0, 1}}, false, {{200, 100, 50}, {0, 0, 255}}, {255, 51}),
       2,
       1,
       {200, 100, 50, 255, 0, 0, 51, 51}},
      {"interlaced grey",
       makePNG(3, 3, 8, PNG_COLOR_TYPE_GRAY, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, true),
       3,
       3,
       {1, 1,   1, 255, 2, 2,   2, 255, 3, 3,   3, 255, 4, 4,   4, 255, 5, 5,
        5, 255, 6, 6,   6, 255, 7, 7,   7, 255, 8, 8,   8, 255, 9, 9,   9, 255}},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.data.empty()) << k.name;
    auto b = DecodeBitmap(k.data);
    ASSERT_TRUE(b.ok()) << k.name << ": " << b.error().Message();
    EXPECT_EQ((*b)->Size(), (std::pair<int, int>{k.w, k.h})) << k.name;
    EXPECT_EQ(pixelsOf(*b), k.want) << k.name;
  }
}

TEST(DecodeBitmap, GIFAndWebPDecodePremultiplied) {
  // 2 × 3 frames; index 0 black, 1 red, 2 green, 3 blue.
  const bytes idx = {1, 2, 3, 0, 2, 1};
  const bytes rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255, 0, 255, 0, 255, 255, 0, 0, 255};
  // Lossless WebP keeps exact pixels; half-transparent ones come back premultiplied.
  bytes webpRGBA = {255, 0, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0, 200, 100, 50, 64};
  uint8_t* enc = nullptr;
  size_t encN = WebPEncodeLosslessRGBA(webpRGBA.data(), 2, 2, 8, &enc);
  ASSERT_GT(encN, 0u);
  bytes webp(enc, enc + encN);
  WebPFree(enc);
  struct Case {
    std::string name;
    bytes data;
    int w, h;
    bytes want;
  };
  std::vector<Case> cases = {
      {"GIF frame filling its screen", makeGIF(2, 3, 0, 0, 2, 3, idx), 2, 3, rgba},
      {"GIF interlaced", makeGIF(2, 3, 0, 0, 2, 3, idx, -1, true), 2, 3, rgba},
      {"GIF transparent index is clear",
       makeGIF(2, 3, 0, 0, 2, 3, idx, 2),
       2,
       3,
       {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255}},
      {"GIF frame placed on a larger screen, the rest clear",
       makeGIF(3, 1, 1, 0, 1, 1, {3}),
       3,
       1,
       {0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0}},
      {"GIF with two frames shows the first", makeGIF(2, 3, 0, 0, 2, 3, idx, -1, false, bytes(6, 3)), 2, 3, rgba},
      {"lossless WebP", webp, 2, 2, {128, 0, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0, 50, 25, 13, 64}},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.data.empty()) << k.name;
    auto b = DecodeBitmap(k.data);
    ASSERT_TRUE(b.ok()) << k.name << ": " << b.error().Message();
    EXPECT_EQ((*b)->Size(), (std::pair<int, int>{k.w, k.h})) << k.name;
    EXPECT_EQ(pixelsOf(*b), k.want) << k.name;
  }
  // Damaged or oversized: errors, never a crash.
  bytes gif = makeGIF(2, 3, 0, 0, 2, 3, idx);
  bytes cutGIF(gif.begin(), gif.begin() + long(gif.size() / 2));
  bytes cutWebP(webp.begin(), webp.begin() + long(webp.size() - 4));
  bytes bigGIF = makeGIF(2, 3, 0, 0, 2, 3, idx);
  bigGIF[6] = bigGIF[7] = bigGIF[8] = bigGIF[9] = 0xFF;  // a 65535 × 65535 screen
  // A frame cut inside its data, for which giflib has no error text.
  const char cutFrame[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,[\x00"
                          "\x00\x00\x01\x00\x01\x00\x00";
  bytes noText(cutFrame, cutFrame + sizeof cutFrame - 1);
  for (const bytes& d : {cutGIF, cutWebP, noText}) EXPECT_FALSE(DecodeBitmap(d).ok());
  auto big = DecodeBitmap(bigGIF);
  ASSERT_FALSE(big.ok());
  EXPECT_NE(big.error().Message().find("megapixel"), std::string::npos) << big.error().Message();
}

TEST(DecodeBitmap, RefusesOverSixtyFourMegapixelsBeforeReading) {
  // Headers alone: the pixels are never there.
  auto over = DecodeBitmap(makePNG(8192, 8193, 8, PNG_COLOR_TYPE_RGBA, {}));
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().Message().find("megapixel"), std::string::npos) << over.error().Message();
  auto huge = DecodeBitmap(makePNG(1000000, 1000000, 8, PNG_COLOR_TYPE_RGBA, {}));
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().Message().find("megapixel"), std::string::npos);
  // A JPEG whose frame header declares 10000 × 10000.
  bytes rgb(16 * 16 * 3, 100);
  bytes jpeg = makeJPEG(16, 16, rgb);
  for (size_t i = 2; i + 9 < jpeg.size(); i++)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = 0x27;
      jpeg[i + 6] = jpeg[i + 8] = 0x10;
      break;
    }
  auto bigJPEG = DecodeBitmap(jpeg);
  ASSERT_FALSE(bigJPEG.ok());
  EXPECT_NE(bigJPEG.error().Message().find("megapixel"), std::string::npos) << bigJPEG.error().Message();
  // Exactly 64 megapixels passes the limit and fails on the missing data.
  auto at = DecodeBitmap(makePNG(8192, 8192, 8, PNG_COLOR_TYPE_GRAY, {}));
  ASSERT_FALSE(at.ok());
  EXPECT_EQ(at.error().Message().find("megapixel"), std::string::npos) << at.error().Message();
}

TEST(DecodeBitmap, JPEGTurnedByItsOrientation) {
  // 16 × 8, left half red, right half blue (MCU-aligned, so flat colours survive).
  bytes rgb(16 * 8 * 3);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) {
      uint8_t* p = &rgb[(size_t(y) * 16 + size_t(x)) * 3];
      p[0] = x < 8 ? 255 : 0, p[2] = x < 8 ? 0 : 255;
    }
  bytes plain = makeJPEG(16, 8, rgb);
  for (int o = 0; o <= 9; o++)
    for (bool little : {true, false}) {
      bytes data = withOrientation(plain, uint16_t(o), little);
      EXPECT_EQ(exifOrientation(data), o >= 1 && o <= 8 ? o : 0) << o;
      auto b = DecodeBitmap(data);
      ASSERT_TRUE(b.ok()) << b.error().Message();
      bool turned = o >= 5 && o <= 8;
      EXPECT_EQ((*b)->Size(), turned ? (std::pair<int, int>{8, 16}) : (std::pair<int, int>{16, 8})) << o;
      // Where the red half went: the first pixel is red unless the picture
      // was mirrored left to right or turned so that blue comes first.
      const bytes& pix = pixelsOf(*b);
      bool redFirst = !(o == 2 || o == 3 || o == 7 || o == 8);
      EXPECT_EQ(pix[0] > 128, redFirst) << o;
    }
}

TEST(DecodeBitmap, ReleasedPixelsAreDecodedAgain) {
  auto b = DecodeBitmap(makePNG(2, 1, 8, PNG_COLOR_TYPE_RGBA, {{255, 0, 0, 128, 10, 20, 30, 255}}));
  ASSERT_TRUE(b.ok());
  (*b)->ReleasePixels();
  ASSERT_TRUE((*b)->Released());
  EXPECT_TRUE((*b)->img->Pix.empty());
  EXPECT_EQ((*b)->img->Pixels(), (bytes{128, 0, 0, 128, 10, 20, 30, 255}));
}

// Shared data: the bitmap keeps the caller's bytes (no copy) to decode
// again from after a release.
TEST(DecodeBitmap, SharedDataIsKeptToDecodeAgain) {
  auto data = std::make_shared<const bytes>(makePNG(2, 1, 8, PNG_COLOR_TYPE_RGBA, {{255, 0, 0, 128, 10, 20, 30, 255}}));
  auto b = DecodeBitmap(data);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(data.use_count(), 2) << "held by the bitmap, not copied";
  (*b)->ReleasePixels();
  EXPECT_EQ((*b)->img->Pixels(), (bytes{128, 0, 0, 128, 10, 20, 30, 255}));
  EXPECT_FALSE(DecodeBitmap(std::shared_ptr<const bytes>()).ok());
}

TEST(DecodeBitmap, BadDataComesBackAsErrors) {
  bytes png = makePNG(2, 2, 8, PNG_COLOR_TYPE_RGB, {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}});
  bytes cut(png.begin(), png.begin() + long(png.size() / 2));
  bytes broken = png;
  broken[broken.size() / 2] ^= 0xFF;
  bytes jpegHead = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0x00};
  for (const bytes& d : {cut, broken, jpegHead, bytes{}, bytes{1, 2, 3}}) {
    auto b = DecodeBitmap(d);
    EXPECT_FALSE(b.ok());
  }
}

TEST(Exif, OffsetsCheckedWithoutOverflow) {
  auto tiff = [](bytes b) { return tiffOrientation(b); };
  // Big-endian with the first directory at 4 (inside the header): none.
  EXPECT_EQ(tiff({'M', 'M', 0, 42, 0, 0, 0, 4, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0}), 0);
  // Directory offsets at and beyond the end, and the largest 32-bit offset.
  EXPECT_EQ(tiff({'I', 'I', 42, 0, 10, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(tiff({'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0}), 0);
  // A count larger than the entries present reads only whole entries.
  EXPECT_EQ(tiff({'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0}), 0);
  EXPECT_EQ(tiff({'X', 'X', 42, 0, 8, 0, 0, 0}), 0);
  // Segment lengths that run past the data, or below 2, stop the walk.
  EXPECT_EQ(exifOrientation(bytes{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0}), 0);
  EXPECT_EQ(exifOrientation(bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xE1}), 0);
  EXPECT_EQ(exifOrientation(bytes{0x89, 'P', 'N', 'G'}), 0);
}

TEST(Exif, OrientedPixels) {
  // 3 × 2 with distinct pixels a..f (one byte each in the red channel).
  bytes pix;
  for (uint8_t v = 1; v <= 6; v++) pix.insert(pix.end(), {v, 0, 0, 255});
  auto img = scene::NewImageRGBA(3, 2, pix);
  struct Case {
    int o, w, h;
    bytes red;
  } cases[] = {
      {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}}, {4, 3, 2, {4, 5, 6, 1, 2, 3}},
      {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}}, {7, 2, 3, {6, 3, 5, 2, 4, 1}},
      {8, 2, 3, {3, 6, 2, 5, 1, 4}},
  };
  for (const Case& k : cases) {
    auto out = oriented(img, k.o);
    ASSERT_EQ(out->W, k.w);
    ASSERT_EQ(out->H, k.h);
    EXPECT_NE(out->ID(), img->ID());
    bytes red;
    for (size_t i = 0; i < out->Pix.size(); i += 4) red.push_back(out->Pix[i]);
    EXPECT_EQ(red, k.red) << k.o;
  }
  EXPECT_EQ(oriented(img, 1), img);
}

// Every byte of a halved image is the rounded mean of its 2 × 2 block, the
// last column and row of an odd source repeating their pixels; sizes cover
// single pixels, lines, odd and even sides, and pictures wide enough that
// rows are done in long runs.
TEST(Halve, EachByteTheRoundedMeanOfItsBlock) {
  struct Case {
    int w, h;
  } cases[] = {{1, 1}, {2, 1}, {1, 2}, {3, 1}, {1, 5}, {2, 2}, {3, 3}, {4, 3}, {5, 4},
               {7, 9}, {16, 2}, {17, 17}, {33, 8}, {1200, 7}, {1201, 6}, {255, 129}};
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return uint8_t(seed >> 24);
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> px(size_t(k.w) * size_t(k.h) * 4);
    for (auto& b : px) b = next();
    auto src = scene::NewImageRGBA(k.w, k.h, px);
    auto out = halve(*src);
    const int w = (k.w + 1) / 2, h = (k.h + 1) / 2;
    ASSERT_EQ(out->W, w) << k.w << "x" << k.h;
    ASSERT_EQ(out->H, h) << k.w << "x" << k.h;
    // Into an image of the same size that held other pixels.
    auto again = scene::NewImageRGBA(w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4, 0xA5));
    halveInto(*src, *again);
    auto at = [&](int x, int y, int c) {
      return unsigned(px[(size_t(std::min(y, k.h - 1)) * size_t(k.w) + size_t(std::min(x, k.w - 1))) * 4 + size_t(c)]);
    };
    int wrong = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < 4; c++) {
          const unsigned want =
              (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c) + 2) / 4;
          const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c);
          wrong += out->Pix[i] != want;
          wrong += again->Pix[i] != want;
        }
    EXPECT_EQ(wrong, 0) << k.w << "x" << k.h;
  }
}

}  // namespace
}  // namespace ruvo::ui
