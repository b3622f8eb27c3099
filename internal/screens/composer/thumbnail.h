// First-frame PNG thumbnails of video files (the default videoThumbnail).
#pragma once

#include <chrono>
#include <string>
#include <utility>

namespace nadro::screens::composer {

// A PNG of the video's first frame scaled to cover 256 × 256, or "" when the
// file cannot be opened, decoded or is too large, or the attempt takes
// longer than the limit.
std::string DecodeVideoThumbnail(const std::string& path,
                                 std::chrono::nanoseconds limit = std::chrono::seconds(10));
// The thumbnail's size for a frame of w × h.
std::pair<int, int> coverSize(int w, int h);

}  // namespace nadro::screens::composer
