// JPEG pictures of the MJPEG stream, decoded with libjpeg-turbo.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/error.h"
#include "internal/simplayer/frame.h"

namespace nadro::simplayer {

// Reads the header first and refuses a size beyond the frame limits before
// asking alloc for an RGBA frame of the picture's size, then decodes into it
// (every pixel replaced, alpha 255).
base::Result<std::unique_ptr<Frame>> decodeJPEG(
    std::span<const uint8_t> data, const std::function<std::unique_ptr<Frame>(int64_t w, int64_t h)>& alloc);

}  // namespace nadro::simplayer
