// The shader's YCbCr conversion against libswscale, for BT.601, BT.709 and
// BT.2020 in limited and full range.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <vector>

#include "testing/gpu/eval.h"

namespace testkit::gpu {
namespace {

TEST(YUV, MatchesSwscale) {
  const int spaces[3] = {SWS_CS_ITU601, SWS_CS_ITU709, SWS_CS_BT2020};
  // A row of 16 luma values at each chroma pair; chroma is uniform across
  // the frame so that no upsampling filter matters.
  constexpr int W = 16, H = 2;
  // swscale reads and writes whole vectors past a row's end: rows are 64
  // bytes apart and every plane keeps spare rows.
  constexpr int S = 64, Rows = H + 4;
  int worst = 0;
  for (int full = 0; full < 2; full++) {
    for (int m = 0; m < 3; m++) {
      SwsContext* ctx = sws_getContext(W, H, AV_PIX_FMT_NV12, W, H, AV_PIX_FMT_RGB24,
                                       SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                       nullptr, nullptr);
      ASSERT_NE(ctx, nullptr);
      const int* coef = sws_getCoefficients(spaces[m]);
      ASSERT_GE(sws_setColorspaceDetails(ctx, coef, full, coef, 1, 0, 1 << 16, 1 << 16), 0);
      // Limited range takes its legal codes only: luma 16 to 235, chroma
      // 16 to 240.
      const int lo = full ? 0 : 16, yhi = full ? 255 : 235, chi = full ? 255 : 240;
      for (int cb = lo; cb <= chi; cb += (chi - lo) / 15) {
        for (int cr = lo; cr <= chi; cr += (chi - lo) / 14) {
          std::vector<uint8_t> y(S * Rows), uv(S * Rows), rgb(S * Rows);
          for (int r = 0; r < H; r++)
            for (int x = 0; x < W; x++)
              y[size_t(r * S + x)] = uint8_t(lo + x * (yhi - lo) / (W - 1));
          for (int r = 0; r < H / 2; r++)
            for (int x = 0; x < W; x += 2)
              uv[size_t(r * S + x)] = uint8_t(cb), uv[size_t(r * S + x + 1)] = uint8_t(cr);
          const uint8_t* src[4] = {y.data(), uv.data(), nullptr, nullptr};
          const int srcStride[4] = {S, S, 0, 0};
          uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
          const int dstStride[4] = {S, 0, 0, 0};
          ASSERT_EQ(sws_scale(ctx, src, srcStride, 0, H, dst, dstStride), H);
          for (int x = 0; x < W; x++) {
            auto c = ShaderYUV(y[size_t(x)] / 255.0f, cb / 255.0f, cr / 255.0f, m + 3 * full);
            for (int k = 0; k < 3; k++) {
              int got = int(std::lround(c[size_t(k)] * 255.0f));
              int want = rgb[size_t(x * 3 + k)];
              int d = std::abs(got - want);
              worst = std::max(worst, d);
              EXPECT_LE(d, 2) << "matrix " << m << (full ? " full" : " limited") << " y "
                              << int(y[size_t(x)]) << " cb " << cb << " cr " << cr << " channel "
                              << k << ": shader " << got << " swscale " << want;
            }
          }
        }
      }
      sws_freeContext(ctx);
    }
  }
  RecordProperty("worst", worst);
}

}  // namespace
}  // namespace testkit::gpu
