// H.264 decoding of simulator frames through the system's video decoder
// (VideoToolbox with CoreMedia, CoreVideo and CoreFoundation, opened at run
// time), copied into NV12 frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/error.h"
#include "internal/simplayer/frame.h"

namespace nadro::simplayer {

// Hands out a YUV frame of the given width and height (already checked).
using FrameAllocator = std::function<std::unique_ptr<Frame>(int64_t w, int64_t h)>;

struct Decoded {
  std::unique_ptr<Frame> frame;  // none when the sample gave no picture
  base::Error err;
};

class decoder {
 public:
  virtual ~decoder() = default;
  virtual void Close() = 0;
  // Takes an avcC record; a later one replaces the configuration.
  virtual base::Error Configure(std::span<const uint8_t> avcc) = 0;
  // Decodes one coded picture (NAL units with 4-byte lengths).
  virtual Decoded Decode(std::span<const uint8_t> picture, const FrameAllocator& alloc) = 0;
};

// A decoder over the system frameworks, or the error that loading them gave.
base::Result<std::unique_ptr<decoder>> newDecoder();

}  // namespace nadro::simplayer
