/*
 * Prepares what the terminal needs for fonts and images: a normalised font key, the drawing layer
 * for an image's z value, and image pixels expanded to four bytes each. The key is built by
 * passing the feature list through featureList and then unkerned, so different spellings of the
 * same setting give equal keys.
 */
#include "ruvo/plugins/terminal/font.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "ruvo/plugins/terminal/terminal.h"

namespace ruvo::plugins::terminal {

namespace {

}  // namespace

// Joins the entries with commas, turning "-liga" into "liga=0" and "+ss01" into "ss01". Blank
// entries and a lone sign are dropped, so no empty item appears between commas.
std::string featureList(const std::vector<std::string>& features) {
  std::string out;
  for (const std::string& f : features) {
    std::string_view t = base::TrimAsciiSpaceView(f);
    std::string entry;
    if (!t.empty() && t[0] == '-') {
      std::string_view rest = base::TrimAsciiSpaceView(t.substr(1));
      if (!rest.empty()) entry = std::string(rest) + "=0";
    } else if (!t.empty() && t[0] == '+') {
      entry = std::string(base::TrimAsciiSpaceView(t.substr(1)));
    } else {
      entry = std::string(t);
    }
    if (entry.empty()) continue;
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

// Puts "kern=0" in front unless an entry already names kern, whatever its value: "liga=0" becomes
// "kern=0,liga=0", while "kern=1" is returned unchanged.
std::string unkerned(const std::string& features) {
  std::string_view all(features);
  while (!all.empty()) {
    size_t k = all.find(',');
    std::string_view one = all.substr(0, k);
    all = k == std::string_view::npos ? std::string_view{} : all.substr(k + 1);
    if (base::TrimAsciiSpaceView(one.substr(0, one.find('='))) == "kern") return features;
  }
  return features.empty() ? "kern=0" : "kern=0," + features;
}

fontKey Font::key(float scale) const {
  Font f = key();
  fontKey k;
  k.family = f.Family;
  k.size = f.Size;
  k.weight = f.Weight;
  k.features = unkerned(featureList(f.Features));
  k.cellWidth = f.CellWidth;
  k.lineHeight = f.LineHeight;
  k.thicken = f.Thicken;
  k.scale = scale;
  return k;
}

// The bound is half of INT32_MIN. That value itself belongs to layer 1, and zero to layer 2.
int imageLayer(int32_t z) {
  if (z < -1073741824) return 0;
  if (z < 0) return 1;
  return 2;
}

std::vector<uint8_t> decoded(const vt::Image& img, uint64_t limit) {
  if (img.Width <= 0 || img.Height <= 0) return {};
  // Widened before multiplying, so 65536 by 65536 does not wrap to 0 and slip under the limit,
  // which is checked before anything is allocated.
  const uint64_t pixels = uint64_t(img.Width) * uint64_t(img.Height);
  if (pixels * 4 > limit) return {};
  std::vector<uint8_t> out(size_t(pixels * 4), 0);
  const auto* src = reinterpret_cast<const uint8_t*>(img.Pixels.data());
  const size_t have = img.Pixels.size();
  auto each = [&](size_t bpp, auto put) {
    // Short data fills only its whole pixels: 8 bytes at 3 per pixel give 2. The rest stay zero,
    // hence transparent.
    size_t n = std::min<size_t>(size_t(pixels), have / bpp);
    for (size_t i = 0; i < n; i++) put(out.data() + 4 * i, src + bpp * i);
  };
  switch (img.Format) {
    case 0:
      each(3, [](uint8_t* d, const uint8_t* s) { d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255; });
      break;
    case 1:
      std::memcpy(out.data(), src, std::min<size_t>(out.size(), have / 4 * 4));
      break;
    case 3:
      each(2, [](uint8_t* d, const uint8_t* s) { d[0] = d[1] = d[2] = s[0], d[3] = s[1]; });
      break;
    case 4:
      each(1, [](uint8_t* d, const uint8_t* s) { d[0] = d[1] = d[2] = s[0], d[3] = 255; });
      break;
    // Other formats return a transparent image of full size, not an empty vector.
    default:
      break;
  }
  return out;
}

}  // namespace ruvo::plugins::terminal
