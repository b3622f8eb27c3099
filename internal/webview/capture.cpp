/*
 * Decodes a captured PNG to RGBA, cuts out its top-left part, brings that to the wanted pixel size
 * and encodes it again. When the sizes already agree the rows are copied straight; otherwise the
 * colours are premultiplied, filtered first across and then down, and divided by alpha again.
 * Errors from libpng come back as base::Error.
 */
#include "internal/webview/capture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nadro::webview {

namespace {

// Rows run from the top without padding, so pixel (x, y) starts at (y * w + x) * 4.
struct image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // straight RGBA
};

base::Result<image> decode(const std::vector<uint8_t>& data) {
  png_image pi;
  // libpng's simplified reader needs a zeroed struct with its version set before the first call.
  std::memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, data.data(), data.size()))
    return base::Error::New(std::string("capture: ") + pi.message);
  // Must be set before PNG_IMAGE_SIZE, which computes the buffer size from it. libpng converts
  // other colour types and depths to this format.
  pi.format = PNG_FORMAT_RGBA;
  image im;
  im.w = int(pi.width);
  im.h = int(pi.height);
  im.px.resize(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, im.px.data(), 0, nullptr)) {
    std::string msg = pi.message;
    png_image_free(&pi);
    return base::Error::New("capture: " + msg);
  }
  return im;
}

// libpng's write callback: appends each chunk to the vector that encode registers as the I/O
// pointer.
void sink(png_structp p, png_bytep d, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
  out->insert(out->end(), d, d + n);
}
// Nothing to do, as the output is already in memory.
void flush(png_structp) {}

base::Result<std::vector<uint8_t>> encode(const image& im) {
  std::vector<uint8_t> out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = p ? png_create_info_struct(p) : nullptr;
  if (!p || !info) {
    png_destroy_write_struct(&p, &info);
    return base::Error::New("capture: could not encode PNG");
  }
  // Built before setjmp, like out, so that both are whole when an error in libpng jumps back there
  // and the function returns.
  std::vector<png_bytep> rows(size_t(im.h));
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return base::Error::New("capture: could not encode PNG");
  }
  png_set_write_fn(p, &out, sink, flush);
  png_set_compression_level(p, 1);
  png_set_IHDR(p, info, png_uint_32(im.w), png_uint_32(im.h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (int y = 0; y < im.h; y++) rows[size_t(y)] = const_cast<png_bytep>(&im.px[size_t(y) * size_t(im.w) * 4]);
  png_write_image(p, rows.data());
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

// Catmull-Rom weights over a support of two source pixels each side,
// widened by the scale when shrinking.
double kernel(double x) {
  // The weight is 1 at distance 0, 0.5625 at 0.5, 0 at 1, -0.0625 at 1.5 and 0 from 2 on. The
  // negative part sharpens edges but can push results out of range, hence the clamps in
  // cropToScale.
  x = std::fabs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// Resamples one axis: n source samples to m, for every line of the other axis.
void resampleAxis(const std::vector<double>& src, int n, int lines, int m, bool horizontal, int srcStride,
                  std::vector<double>& dst) {
  double ratio = double(n) / double(m);
  double support = std::max(ratio, 1.0);
  for (int i = 0; i < m; i++) {
    // Maps the middle of target pixel i to source coordinates. Doubling 12 samples to 24 gives a
    // ratio of 0.5, so pixel 0 lies at -0.25 and pixel 1 at 0.25.
    double center = (i + 0.5) * ratio - 0.5;
    int lo = int(std::floor(center - 2 * support)), hi = int(std::ceil(center + 2 * support));
    std::vector<std::pair<int, double>> ws;
    double sum = 0;
    for (int k = lo; k <= hi; k++) {
      double wgt = kernel((k - center) / support);
      if (wgt == 0) continue;
      // Positions beyond the ends use the edge sample again.
      ws.emplace_back(std::clamp(k, 0, n - 1), wgt);
      sum += wgt;
    }
    // Makes the weights add up to one, so a flat area keeps its value, also at the edges.
    for (auto& [k, wgt] : ws) wgt /= sum;
    for (int l = 0; l < lines; l++) {
      double acc[4] = {0, 0, 0, 0};
      for (auto [k, wgt] : ws) {
        size_t at = horizontal ? (size_t(l) * size_t(srcStride) + size_t(k)) * 4
                               : (size_t(k) * size_t(srcStride) + size_t(l)) * 4;
        for (int c = 0; c < 4; c++) acc[c] += src[at + size_t(c)] * wgt;
      }
      // The across pass writes rows of m pixels, the down pass rows of lines pixels.
      size_t out = horizontal ? (size_t(l) * size_t(m) + size_t(i)) * 4 : (size_t(i) * size_t(lines) + size_t(l)) * 4;
      for (int c = 0; c < 4; c++) dst[out + size_t(c)] = acc[c];
    }
  }
}

}  // namespace

base::Result<std::vector<uint8_t>> cropToScale(const std::vector<uint8_t>& png, double windowWidth, double w,
                                               double h, double scale) {
  auto got = decode(png);
  if (!got.ok()) return got.error();
  const image& cap = *got;
  // Written as a negation so that a NaN width is refused as well.
  if (!(windowWidth > 0) || cap.w <= 0) return base::Error::New("capture: empty capture");
  double density = double(cap.w) / windowWidth;
  // A capture 960 pixels wide of a 480-point window has density 2, so 10.5 points take 21 pixels.
  // The source is limited to the capture but the target size is not, so a larger request stretches
  // what there is.
  int sw = std::min(cap.w, int(std::ceil(density * w))), sh = std::min(cap.h, int(std::ceil(density * h)));
  int dw = int(std::ceil(scale * w)), dh = int(std::ceil(scale * h));
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return base::Error::New("capture: empty result");
  image out;
  out.w = dw;
  out.h = dh;
  out.px.resize(size_t(dw) * size_t(dh) * 4);
  if (sw == dw && sh == dh) {
    for (int y = 0; y < dh; y++)
      std::memcpy(&out.px[size_t(y) * size_t(dw) * 4], &cap.px[size_t(y) * size_t(cap.w) * 4], size_t(dw) * 4);
    return encode(out);
  }
  // Premultiplied while filtering, so transparent pixels lend no colour.
  std::vector<double> src(size_t(sw) * size_t(sh) * 4);
  for (int y = 0; y < sh; y++)
    for (int x = 0; x < sw; x++) {
      const uint8_t* p = &cap.px[(size_t(y) * size_t(cap.w) + size_t(x)) * 4];
      // Colours are scaled by alpha as a fraction, while the alpha channel itself stays in 0 to
      // 255.
      double a = p[3] / 255.0;
      double* q = &src[(size_t(y) * size_t(sw) + size_t(x)) * 4];
      q[0] = p[0] * a;
      q[1] = p[1] * a;
      q[2] = p[2] * a;
      q[3] = p[3];
    }
  // mid has the target width but still the source height.
  std::vector<double> mid(size_t(dw) * size_t(sh) * 4), dst(size_t(dw) * size_t(dh) * 4);
  resampleAxis(src, sw, sh, dw, true, sw, mid);
  resampleAxis(mid, sh, dw, dh, false, dw, dst);
  for (size_t i = 0; i < size_t(dw) * size_t(dh); i++) {
    double a = std::clamp(dst[i * 4 + 3], 0.0, 255.0);
    for (int c = 0; c < 3; c++) {
      // Undoes the premultiplying: red 127.5 at alpha 127.5 becomes 255 again. Alpha 0 has no
      // colour to recover and gives 0.
      double v = a > 0 ? dst[i * 4 + size_t(c)] * 255.0 / a : 0;
      out.px[i * 4 + size_t(c)] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
    }
    out.px[i * 4 + 3] = uint8_t(std::lround(a));
  }
  return encode(out);
}

}  // namespace nadro::webview
