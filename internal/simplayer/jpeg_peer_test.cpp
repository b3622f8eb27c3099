/*
 * Compares decodeJPEG with the djpeg tool on pictures made by ffmpeg, so both programs must be
 * installed. It also checks that a bad size or broken data is refused before the allocator is
 * called.
 */
#include "internal/simplayer/jpeg.h"

#include <gtest/gtest.h>

#include "internal/simplayer/clips_test.h"

namespace nadro::simplayer {
namespace {

using testclips::Bytes;

// The RGB bytes of a binary PPM (P6, maxval 255).
Bytes ppmPixels(const Bytes& ppm, int* w, int* h) {
  // sscanf needs text that ends in a zero byte, so the start of the file is copied into a string;
  // 64 bytes are ample for the header.
  std::string head(ppm.begin(), ppm.begin() + std::min<size_t>(ppm.size(), 64));
  int maxval = 0, used = 0;
  // %n stores the length read and does not count as a conversion, hence 3. For "P6 101 57 255"
  // used is 13; one whitespace byte follows, so the pixels start at 14.
  EXPECT_EQ(std::sscanf(head.c_str(), "P6 %d %d %d%n", w, h, &maxval, &used), 3);
  return Bytes(ppm.begin() + used + 1, ppm.end());
}

TEST(DecodeJPEG, EqualsDjpeg) {
  testkit::TempDir dir("simplayer-jpeg");
  struct Case {
    const char* size;
    // The three formats differ in chroma sampling (4:2:0, 4:4:4, 4:2:2), and 101 × 57 adds odd
    // sides.
    const char* pixfmt;
  } cases[] = {{"390x844", "yuvj420p"}, {"101x57", "yuvj444p"}, {"844x390", "yuvj422p"}};
  for (const Case& c : cases) {
    const std::string jpg = dir.Path(std::string(c.size) + ".jpg").string();
    ASSERT_TRUE(testclips::run(std::string("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=") + c.size +
                               " -frames:v 1 -pix_fmt " + c.pixfmt + " -c:v mjpeg " + jpg));
    ASSERT_TRUE(testclips::run("djpeg -ppm -outfile " + jpg + ".ppm " + jpg));
    int w = 0, h = 0;
    const Bytes want = ppmPixels(testclips::readFile(jpg + ".ppm"), &w, &h);
    int64_t askedW = 0, askedH = 0;
    auto f = decodeJPEG(testclips::readFile(jpg), [&](int64_t fw, int64_t fh) {
      askedW = fw, askedH = fh;
      auto fr = newFrame(fw, fh, true);
      std::fill(fr->RGBA->Pix.begin(), fr->RGBA->Pix.end(), 0x5A);  // a used frame
      return fr;
    });
    ASSERT_TRUE(f.ok()) << f.error().Message();
    EXPECT_EQ(askedW, w);
    EXPECT_EQ(askedH, h);
    const Bytes& pix = (*f)->RGBA->Pix;
    Bytes rgb;
    bool opaque = true;
    // Drops every fourth byte to match the PPM's three per pixel. This works on the whole buffer
    // because newFrame leaves no padding between rows.
    for (size_t i = 0; i < pix.size(); i += 4) {
      rgb.insert(rgb.end(), pix.begin() + i, pix.begin() + i + 3);
      opaque = opaque && pix[i + 3] == 255;
    }
    EXPECT_TRUE(rgb == want) << c.size;
    EXPECT_TRUE(opaque) << c.size;
  }
}

TEST(DecodeJPEG, RefusesBeforeAllocating) {
  // A baseline JPEG header claiming 9000 × 10 pixels, then nothing.
  testkit::TempDir dir("simplayer-jpeg");
  const std::string jpg = dir.Path("wide.jpg").string();
  ASSERT_TRUE(testclips::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i color=size=16x16 -frames:v 1 "
                             "-pix_fmt yuvj420p -c:v mjpeg " + jpg));
  Bytes b = testclips::readFile(jpg);
  // The frame header (SOF0): FF C0, length, precision, height, width.
  for (size_t i = 0; i + 8 < b.size(); i++)
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = 0, b[i + 6] = 10;                       // height 10
      // JPEG stores sizes high byte first: 9000 is 35 × 256 + 40. Only the size fields change; the
      // rest still describes the 16 × 16 picture.
      b[i + 7] = uint8_t(9000 >> 8), b[i + 8] = uint8_t(9000 & 255);  // width 9000
      break;
    }
  int calls = 0;
  auto f = decodeJPEG(b, [&](int64_t w, int64_t h) {
    calls++;
    return newFrame(w, h, true);
  });
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().Message(), "simplayer: frame of 9000×10 pixels");
  EXPECT_EQ(calls, 0);

  // These bytes lack the JPEG start marker, so reading the header already fails.
  auto bad = decodeJPEG(Bytes{1, 2, 3}, [&](int64_t w, int64_t h) {
    calls++;
    return newFrame(w, h, true);
  });
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace nadro::simplayer
