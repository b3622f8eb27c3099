// Fuzz target for SVG parsing, drawing and path data. Built by hand:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. \
//     ruvo/internal/svg/svg_fuzz.cpp $(ls ruvo/internal/svg/*.cpp | grep -v _test | grep -v _fuzz) \
//     ruvo/internal/vec/raster.cpp base/error.cpp -lfmt -o /tmp/svg_fuzz
//   /tmp/svg_fuzz -max_len=4096 -max_total_time=300 /tmp/corpus ruvo/internal/svg/testdata
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ruvo/internal/svg/geom.h"
#include "ruvo/internal/svg/render.h"
#include "ruvo/internal/svg/stroke.h"
#include "ruvo/internal/svg/svg.h"

using namespace ruvo::svg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Path data: parse, flatten, stroke, dash and fill through the rasteriser.
  auto [p, err] = parsePathAt(text);
  (void)err;
  (void)p.bounds();
  polys flat, dashed, outline;
  flatten(p, true, flat, matrix{3, 0.5, -0.5, 2, 4, 4});
  dash(flat, {2, 1.5}, dashed, 1024, 0.5);
  stroker st;
  st.hw = 1.5;
  st.join = uint8_t(size % 3);
  st.cap = uint8_t((size / 3) % 3);
  st.tol = 0.1;
  st.out = &outline;
  st.stroke(dashed);
  ruvo::vec::Rasterizer z;
  z.Reset(32, 32);
  for (int64_t i = 0; i < outline.len() && i < 4096; i++) {
    auto v = outline.poly(i);
    z.MoveTo(float(v.p[0].x), float(v.p[0].y));
    for (size_t k = 1; k < v.n; k++) z.LineTo(float(v.p[k].x), float(v.p[k].y));
  }
  std::vector<uint8_t> mask(32 * 32);
  z.Mask(mask, 32);
  z.MaskEvenOdd(mask, 32);
  (void)parseTransform(text);

  // Whole documents.
  auto doc = Parse(text);
  if (doc.ok()) {
    (void)doc->Size();
    std::vector<uint8_t> px(24 * 24 * 4);
    Image img{px, 24 * 4, 0, 0, 24, 24};
    doc->Draw(img, Color{10, 20, 30, 255}, false);
    doc->DrawRotated(img, Color{10, 20, 30, 128}, 20, 12, 33);
  }
  return 0;
}
