// The terminal font's feature settings and the pixels of inline images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ruvo/plugins/terminal/internal/vt/images.h"

namespace ruvo::plugins::terminal {

// The settings as one comma-separated string: entries trimmed, "-name"
// as "name=0", "+name" as "name", empty ones dropped.
std::string featureList(const std::vector<std::string>& features);
// Puts "kern=0" in front unless a setting names kern.
std::string unkerned(const std::string& features);

// The layer an image of this z is drawn in: 0 under the cell backgrounds,
// 1 over them and under the text, 2 over the text.
int imageLayer(int32_t z);

// The session's default image storage limit, bytes.
inline constexpr uint64_t defaultImageLimit = 335544320;

// Straight RGBA, 4 bytes per pixel, of a library image; missing pixels
// stay transparent. Empty for a size of zero or a negative one, or when
// the RGBA bytes would pass the limit.
std::vector<uint8_t> decoded(const vt::Image& img, uint64_t limit = defaultImageLimit);

}  // namespace ruvo::plugins::terminal
