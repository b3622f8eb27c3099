/*
 * Checks frames made by newFrame, the limits of checkFrameSize and the turns of rotateFrame. The
 * turn tests number the source's bytes, so a destination value tells which source pixel it came
 * from. Source and destination both come from newFrame, because rotateFrame expects a destination
 * of the turned size.
 */
#include "internal/simplayer/frame.h"

#include <gtest/gtest.h>

namespace nadro::simplayer {
namespace {

TEST(Frame, NewFrameLayout) {
  struct Case {
    // Odd sides round up to whole chroma pairs: 101 × 57 has 51 pairs in a row, so a stride of
    // 102, and 29 chroma rows. Even 1 × 1 needs one pair, 2 bytes.
    int64_t w, h;
    int chromaStride;
    size_t lumaBytes, chromaBytes;
  } cases[] = {
      {101, 57, 102, 101 * 57, 102 * 29},
      {390, 844, 390, 390 * 844, 390 * 422},
      {1, 1, 2, 1, 2},
  };
  for (const Case& c : cases) {
    auto f = newFrame(c.w, c.h, false);
    EXPECT_EQ(f->YUV.Format, ruvo::ui::YUVFormat::NV12);
    EXPECT_EQ(f->YUV.Strides[0], c.w);
    EXPECT_EQ(f->YUV.Strides[1], c.chromaStride);
    EXPECT_EQ(f->YUV.Planes[0].size(), c.lumaBytes);
    EXPECT_EQ(f->YUV.Planes[1].size(), c.chromaBytes);
    // NV12 interleaves both chroma parts in Planes[1], which leaves the third plane without data.
    EXPECT_TRUE(f->YUV.Planes[2].empty());
    EXPECT_EQ(f->YUV.Matrix, 1);
    EXPECT_FALSE(f->YUV.FullRange);
    EXPECT_EQ(f->Size(), (std::pair<int64_t, int64_t>{c.w, c.h}));
  }
  auto r = newFrame(3, 2, true);
  ASSERT_TRUE(r->RGBA);
  EXPECT_EQ(r->RGBA->Stride, 12);
  EXPECT_EQ(r->RGBA->Pix.size(), 24u);
  EXPECT_EQ(r->Size(), (std::pair<int64_t, int64_t>{3, 2}));
}

// 8192 × 4096 is exactly kMaxPixels and passes; one more row adds 8192 pixels and fails though
// both sides are within kMaxSide.
TEST(Frame, SizeLimits) {
  struct Case {
    int64_t w, h;
    std::string err;
  } cases[] = {
      {8192, 4096, ""},
      {4096, 8192, ""},
      {1, 1, ""},
      {8193, 10, "simplayer: frame of 8193×10 pixels"},
      {10, 8193, "simplayer: frame of 10×8193 pixels"},
      {8192, 4097, "simplayer: frame of 8192×4097 pixels"},
      {0, 5, "simplayer: frame of 0×5 pixels"},
      {int64_t(1) << 40, 1, "simplayer: frame of 1099511627776×1 pixels"},
  };
  for (const Case& c : cases) {
    base::Error e = checkFrameSize(c.w, c.h);
    EXPECT_EQ(e ? e.Message() : "", c.err) << c.w << "x" << c.h;
  }
}

// Pixel (x, y) of a w × h RGBA picture holds the bytes x, y, 7, 9.
std::unique_ptr<Frame> numbered(int w, int h) {
  auto f = newFrame(w, h, true);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = f->RGBA->Pix.data() + y * f->RGBA->Stride + 4 * x;
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7, p[3] = 9;
    }
  return f;
}

// One clockwise turn of the 3 × 2 source gives 2 × 3, where destination (x, y) takes source (y, 1
// - x): (0, 0) comes from (0, 1).
TEST(Frame, RGBATurns) {
  // Each case lists the source (x, y) of the destination's pixels, row by row.
  struct Case {
    int turns;
    int w, h;
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {0, 3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
      {1, 2, 3, {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}}},
      {2, 3, 2, {{2, 1}, {1, 1}, {0, 1}, {2, 0}, {1, 0}, {0, 0}}},
      {3, 2, 3, {{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}},
  };
  auto src = numbered(3, 2);
  for (const Case& c : cases) {
    auto dst = newFrame(c.w, c.h, true);
    rotateFrame(*dst, *src, c.turns);
    std::vector<std::pair<int, int>> got;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        const uint8_t* p = dst->RGBA->Pix.data() + y * dst->RGBA->Stride + 4 * x;
        // Bytes 2 and 3 are constant, so a turn that split or reordered a pixel's four bytes would
        // show here.
        EXPECT_EQ(p[2], 7);
        EXPECT_EQ(p[3], 9);
        got.emplace_back(p[0], p[1]);
      }
    EXPECT_EQ(got, c.want) << c.turns;
  }
}

TEST(Frame, YUVTurnKeepsColourAndOddSizes) {
  // A 3 × 5 picture: luma numbered, chroma pairs numbered.
  auto src = newFrame(3, 5, false);
  for (size_t i = 0; i < src->YUV.Planes[0].size(); i++) src->YUV.Planes[0][i] = uint8_t(i);
  for (size_t i = 0; i < src->YUV.Planes[1].size(); i++) src->YUV.Planes[1][i] = uint8_t(100 + i);
  // Differs from the 1 that newFrame sets, so the last check proves that the turn copies it.
  src->YUV.Matrix = 2;
  auto dst = newFrame(5, 3, false);
  rotateFrame(*dst, *src, 1);
  // Destination (x, y) takes source (y, 4 - x).
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) EXPECT_EQ(dst->YUV.Planes[0][y * 5 + x], (4 - x) * 3 + y) << x << "," << y;
  // Destination chroma (j, i) takes the pair under source luma (2i, 4 - 2j).
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) {
      // For j = 0, i = 1 the source luma is (2, 4), its pair starts at byte 2 × 4 + 2 = 10, and
      // the destination must hold 110 and 111.
      const int sx = 2 * i, sy = 4 - 2 * j;
      const int at = (sy / 2) * 4 + (sx / 2) * 2;
      EXPECT_EQ(dst->YUV.Planes[1][i * 6 + j * 2], 100 + at) << j << "," << i;
      EXPECT_EQ(dst->YUV.Planes[1][i * 6 + j * 2 + 1], 101 + at) << j << "," << i;
    }
  EXPECT_EQ(dst->YUV.Matrix, 2);
}

}  // namespace
}  // namespace nadro::simplayer
