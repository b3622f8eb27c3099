// Fuzz target for image decoding behind DecodeBitmap (PNG, JPEG, GIF, WebP, EXIF
// orientation, halving). Built by hand in a build folder:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I.. -I/usr/include/libpng16 -DFMT_SHARED \
//     ../ruvo/ui/bitmap_fuzz.cpp ../ruvo/ui/bitmap.cpp ruvo/internal/scene/libruvo_internal_scene.a \
//     base/libbase.a base/utf/libbase_utf.a -lpng -ljpeg -lgif -lwebp -lfmt -o /tmp/bitmap_fuzz
//   /tmp/bitmap_fuzz -max_len=65536 -rss_limit_mb=4096 -max_total_time=300 /tmp/corpus
#include <cstddef>
#include <cstdint>
#include <span>

#include "ruvo/ui/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> d(data, size);
  (void)ruvo::ui::exifOrientation(d);
  (void)ruvo::ui::tiffOrientation(d);
  auto img = ruvo::ui::decodeImage(d);
  if (img.ok() && *img) (void)ruvo::ui::halve(**img);
  return 0;
}
