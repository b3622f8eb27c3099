// First-frame PNG thumbnails of video files (the default videoThumbnail).
#pragma once

#include <string>
#include <utility>

namespace nadro::screens::composer {

// A PNG of the video's first frame scaled to cover 256 × 256, or "" when the
// file cannot be opened, decoded or is too large.
std::string DecodeVideoThumbnail(const std::string& path);
// The thumbnail's size for a frame of w × h.
std::pair<int, int> coverSize(int w, int h);

}  // namespace nadro::screens::composer
